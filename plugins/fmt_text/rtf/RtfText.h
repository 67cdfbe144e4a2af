// RTF to plain text: the text processor and the three conversion functions.
#pragma once

#include <istream>
#include <sstream>
#include <string>

#include "plugins/fmt_text/rtf/RtfFormat.h"

// The conversion functions are exports of the text plug-in.
#define QXR_RTF_EXPORT __attribute__((visibility("default")))

namespace RtfReader {

// The plain-text processor: document text words, the strings of the special characters,
// nothing for pictures, destinations, attributes and Unicode escapes.
class text : public format::processor,
             public format::utils::attributes_stack,
             public format::utils::fonts_stack {
 public:
  explicit text(std::ostream& out) : m_out(out) {}
  void WriteText(const std::string& t) override { m_out << t; }
  void WriteSpace() override { m_out << ' '; }
  int32_t WriteUnicodeChar(int32_t) override { return 1; }
  void WriteHyperlink(const std::string& t) override { m_out << t; }
  void WriteSpecialChar(int32_t type) override;
  format::picture_sink* BeginPicture(const format::picture_info&) override { return nullptr; }
  void DefineColor(int32_t, int32_t, int32_t) override {}

 private:
  std::ostream& m_out;
};

// The plain text of the RTF read from the stream's current position; false when the first
// three bytes are not "{\r" or the reader failed. On success out is replaced by the text.
QXR_RTF_EXPORT bool RtfStream2TextString(std::string& out, std::istream& in);
// The same over a copy of the string.
QXR_RTF_EXPORT bool RtfString2TextString(std::string& out, const std::string& in);
// The same over the file at path; false when it cannot be opened.
QXR_RTF_EXPORT bool RtfFile2TextString(std::string& out, const std::string& path);

// RtfStream2TextString with the reader's messages written to log instead of the standard
// error stream (the tests and the fuzz target keep them quiet).
bool RtfStream2TextStringLogged(std::string& out, std::istream& in, std::ostream& log);

}  // namespace RtfReader
