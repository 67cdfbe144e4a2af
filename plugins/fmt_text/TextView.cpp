// The text of a found text file for thumbnails and previews.
#include "plugins/fmt_text/TextView.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

#include "plugins/fmt_text/rtf/RtfText.h"

namespace text {
namespace {

// UTF-8 of one code point into out (room for 4 bytes); the byte count.
size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// UTF-16 text (mark included, up to its first zero unit) as UTF-8 into out, whole
// characters only, at most room bytes; the byte count. bigEndian: units high byte first.
size_t Utf16ToUtf8(const uint8_t* data, uint64_t size, bool bigEndian, char* out, size_t room) {
  auto unitAt = [&](uint64_t i) -> uint32_t {
    const uint8_t a = data[2 * i];
    const uint8_t b = data[2 * i + 1];
    return bigEndian ? (uint32_t{a} << 8 | b) : (uint32_t{b} << 8 | a);
  };
  const uint64_t units = size / 2;
  size_t written = 0;
  for (uint64_t i = 0; i < units; ++i) {
    uint32_t cp = unitAt(i);
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
      const uint32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    char encoded[4];
    const size_t n = EncodeUtf8(cp, encoded);
    if (written + n > room) break;
    std::memcpy(out + written, encoded, n);
    written += n;
  }
  return written;
}

// The RTF text of data, trimmed of spaces at both ends; false when it is not RTF.
bool RtfText(const uint8_t* data, uint64_t length, std::string* text) {
  if (data == nullptr || length == 0) return false;
  membuf buffer(data, static_cast<size_t>(length));
  std::istream stream(&buffer);
  std::string out;
  if (!RtfReader::RtfStream2TextString(out, stream)) return false;
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    text->clear();
    return true;
  }
  const size_t last = out.find_last_not_of(' ');
  *text = out.substr(first, last - first + 1);
  return true;
}

}  // namespace

membuf::membuf(const uint8_t* data, size_t size) {
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));  // read-only: no put area
  setg(begin, begin, begin + size);
}

membuf::pos_type membuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur) base = gptr() - eback();
  if (dir == std::ios_base::end) base = egptr() - eback();
  const off_type target = base + off;
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

membuf::pos_type membuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

int32_t RtfBytesToText(const uint8_t* data, char* out, uint64_t length, uint32_t maximum) {
  if (data == nullptr || out == nullptr || length == 0 || maximum == 0) return 0;
  std::string text;
  if (!RtfText(data, length, &text)) return 0;
  const size_t n = std::min<size_t>(text.size(), maximum);
  std::memcpy(out, text.data(), n);
  return n > 0 ? 1 : 0;
}

int32_t MakeTextView(const uint8_t* data, uint64_t size, char* buf, int32_t len, bool fromReader) {
  if (buf == nullptr || len <= 0) return 0;
  // Room for the text and its terminator inside the caller's len bytes.
  const size_t room = static_cast<size_t>(len) - 1;
  if (data == nullptr) size = 0;

  if (std::strncmp(buf, "rtf", 4) == 0) {
    std::string text;
    if (room > 0 && RtfText(data, size, &text) && !text.empty()) {
      const size_t n = std::min(text.size(), room);
      std::memcpy(buf, text.data(), n);
      buf[n] = '\0';
      return 1;
    }
    // Not RTF after all: the raw copy below.
  }

  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, room));
  if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
    const size_t written = Utf16ToUtf8(data, size, data[0] == 0xFE, buf, n);
    buf[written] = '\0';
    return 1;
  }
  if (fromReader && size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    // A thumbnail of UTF-8 text with its mark shows the text after the mark.
    const size_t rest = static_cast<size_t>(std::min<uint64_t>(size - 3, room));
    std::memmove(buf, data + 3, rest);
    buf[rest] = '\0';
    return 1;
  }
  if (n > 0) std::memmove(buf, data, n);
  buf[n] = '\0';
  return 1;
}

}  // namespace text
