// The text of a found text file for thumbnails and previews: RTF through the RTF reader,
// UTF-16 converted to UTF-8, anything else copied as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>

#include "plugins/sdk/PluginSkeleton.h"

namespace text {

// A read-only stream buffer over a memory block, so that the RTF reader can read it as a
// stream. Seeks are relative to the block's start, the current position or its end; a
// target outside the block fails.
class membuf : public std::streambuf {
 public:
  membuf(const uint8_t* data, size_t size);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

// The plain text of the RTF in the first length bytes of data, its leading and trailing
// spaces removed, at most maximum bytes of it copied to out (no terminator added). 1 when
// at least one byte was copied; 0 when the data is not RTF or the reader failed.
int32_t RtfBytesToText(const uint8_t* data, char* out, uint64_t length, uint32_t maximum);

// The thumbnail or preview text of the file of size bytes in data into buf (len bytes with
// its terminator; buf holds the item's extension on entry). fromReader: the thumbnail form.
int32_t MakeTextView(const uint8_t* data, uint64_t size, char* buf, int32_t len, bool fromReader);

}  // namespace text
