// 7z archives: the length from the signature header and the listing of top-level names.
// Format: the 7z format description of the 7-Zip documentation (signature header: signature,
// version, start-header CRC, then the next header's offset, size and CRC). The names are read
// with libarchive from the bytes in memory.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace sevenzip {

// Bytes of the signature header at the archive's start.
constexpr uint64_t kSignatureHeaderBytes = 32;
// Archives of this length or more are not found: no archive this plug-in can show is as long,
// and a length that large comes from a damaged header.
constexpr uint64_t kMaxArchiveBytes = 0x280000000;  // 10 GiB

// The archive's length from its signature header: the next header's offset and size plus the
// 32 header bytes. 0 when the bytes are not a signature header, the start header's CRC does not
// match, or the length is kMaxArchiveBytes or more.
uint64_t ArchiveLength(CByteView header);

// Measures the archive at the reader's cursor (length from its signature header, checked
// against its next header where that lies on the device); the position is kept.
int32_t FillSevenZipInfo(CDiskMappingPointer* reader, RawFileInfo* info);

// The archive's top-level names, one per line ("\n"), in UTF-8, at most 11 and at most len
// bytes with the terminator. 0 with the buffer untouched when the archive does not open from
// these bytes; otherwise 1 as soon as the archive holds a file.
int32_t ListSevenZipNames(const uint8_t* data, uint64_t size, char* buf, int32_t len);

}  // namespace sevenzip
