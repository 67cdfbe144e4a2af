// Measuring a ZIP candidate: the walk over its local and central headers to the end of the
// central directory, and the extension chosen on the way from the entries' names and the
// "mimetype" entry's content.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/fmt_zip/ZipRecords.h"

namespace zip {

struct ZipMeasure {
  uint64_t Size = 0;      // 0: not recognised
  std::string Extension;  // empty when no rule decided it (the caller then says "zip")
};

// The walk over source from offset 0. Sizes are 64-bit (ZIP64 archives and archives over
// 2 GiB are walked to their end); a candidate cut short gets the size of its front part up to
// the end of the device, and one whose first entry alone runs past the device is not
// recognised.
ZipMeasure MeasureZip(CZipByteSource& source);

// The extension a "mimetype" entry's content gives; content holds at least the entry's
// compressed size of bytes when they are readable, fewer when not.
std::string ExtensionOfMimetype(std::string_view content, uint64_t compressedSize);

// The extension a central directory entry's name gives, or empty.
std::string ExtensionOfEntryName(std::string_view name);

// GetRawFileInfo's body: always 1; Size, Valid and the title only when a size was found.
int32_t FillZipInfo(CDiskMappingPointer* reader, RawFileInfo* info);

// GetFileSizeAtOnce's body: the same walk over the candidate bytes the program guarantees
// (kCandidateReadableBytes) up to the end record; 0 (cannot tell) when it meets anything else
// first or the records run past those bytes.
uint64_t MeasureCandidateBytes(const uint8_t* candidate);

}  // namespace zip
