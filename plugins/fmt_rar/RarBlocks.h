// RAR archives of the 1.5 to 4.x block format: the block walk that measures an archive and
// the listing of its top-level names. Format: RAR 4 technote (block header: CRC, type, flags,
// size; long blocks carry an added size; file headers a packed size, optional high halves
// and the name). Only block headers are read; no archived data is decompressed.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace rar {

// Measures the archive whose marker stands at the reader's cursor: fills info and returns 1
// when the walk from the main header reaches the end-of-archive block, else 0. The reader's
// position is kept.
int32_t FillRarInfo(CDiskMappingPointer* reader, RawFileInfo* info);

// The archive's distinct top-level names, one per line ("\n"), in UTF-8, at most 11 and at
// most len bytes with the terminator; 1 when something was listed.
int32_t ListRarNames(CDiskMappingPointer* reader, char* buf, int32_t len);
int32_t ListRarNames(const uint8_t* data, uint64_t size, char* buf, int32_t len);

}  // namespace rar
