// gzip files: the length of the first member, found by inflating it, its extension from the
// start of its content, and that start as text. Format: RFC 1952 (member header, raw deflate
// data, CRC-32 and size trailer); inflating with zlib.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/sdk/PluginSkeleton.h"

namespace gzip {

// Measures the member whose header stands at the reader's cursor by inflating its deflate
// data to the end, through the reader's positioning; the position is kept.
int32_t FillGzipInfo(CDiskMappingPointer* reader, RawFileInfo* info);

// The start of the decompressed content of the member at the start of the bytes, as text
// ended by "\n", at most len bytes with the terminator; 0 when fewer than 16 bytes come out.
int32_t ShowGzipText(const uint8_t* data, uint64_t size, char* buf, int32_t len);

// The extension of a member whose decompressed content begins with these bytes: "tgz" for a
// tar archive, "gz" when no content test matches.
std::string_view ExtensionOfContent(std::string_view head);

}  // namespace gzip
