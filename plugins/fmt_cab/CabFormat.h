// Microsoft cabinet files: the length from the cabinet header and the listing of the
// top-level names of its first file entries. Format: Microsoft's cabinet file format
// description (CFHEADER, CFFILE).
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace cab {

// Measures the cabinet at the reader's cursor by its header's cbCabinet; the position is kept.
int32_t FillCabInfo(CDiskMappingPointer* reader, RawFileInfo* info);

// The distinct top-level names of the first 10 file entries, one per line ("\r\n"), in UTF-8,
// at most len bytes with the terminator; 1 when something was listed.
int32_t ListCabNames(CDiskMappingPointer* reader, char* buf, int32_t len);
int32_t ListCabNames(const uint8_t* data, uint64_t size, char* buf, int32_t len);

}  // namespace cab
