// Recognising and measuring RIFF files: "RIFF", a 32-bit little-endian chunk size (bytes after
// the 8-byte chunk header), a four-character form type, then the form's chunks. The form type
// tells the extension; the length is the sum of the RIFF chunks chained one after another (an
// AVI beyond its first gigabyte continues in further "RIFF" chunks of form "AVIX").
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/sdk/PluginSkeleton.h"

namespace riff {

// A RIFF chunk header with its form type: identifier, size, form type.
constexpr uint64_t kRiffHeaderBytes = 12;
// A walk over chained chunks ends after this many: a real file chains one chunk per gigabyte
// or so, and a disk filled with tiny crafted chunks must not hold the scan for each of them.
constexpr uint32_t kMaxChainedChunks = 65536;

// True when the four bytes look like a form type: three capitals, then a capital, a space or
// a digit.
bool IsFormTypeShape(const uint8_t* formType);

// The extension of the form type at bytes 8-11 of a RIFF header (bytes 12-15 are looked at
// for the "IDF " form only; a view of 12 bytes then gives no "idf"); empty when the form is
// not one of ours.
std::string_view ExtensionOfForm(const CByteView& header);

// GetRawFileInfo's body: extension from the form type, size from the chunk walk (cut at the
// device's end). Returns 0 only for a candidate whose form type has not the shape of one;
// a well-shaped form type that is not ours gives 1 without Valid.
int32_t FillRiffInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace riff
