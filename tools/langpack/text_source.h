// Text sources of the language files: one UTF-8 file per language and stream, kept in the
// repository (common/language/texts/<language>/UI.txt and Message.txt).
//
// Format, one item per line:
//   # a comment (the line begins with '#')
//   Key=Value
// Blank lines are skipped; a CR before the line end and a byte-order mark at the start of
// the file are ignored. A key is ASCII letters, digits and '_'. A value is one line of
// UTF-8 text, not empty, at most 259 UTF-16 units once decoded, with these escapes:
//   \n new line   \t tab   \s space   \\ backslash
// A value may not begin or end with a plain blank (editors drop trailing blanks silently):
// write \s there. Any other backslash sequence, a line without '=', a bad key, a key given
// twice, invalid UTF-8 or a bad printf conversion is an error that names the file and line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace langpack {

struct TextEntry {
  std::string strKey;
  std::u16string strValue;   // decoded, in UTF-16 units
  std::string strSignature;  // the value's printf conversions, e.g. "d|s"
  size_t nLine = 0;
};

struct TextSource {
  std::string strPath;
  std::vector<TextEntry> vEntries;  // in file order
};

// Reads and checks one source file. On failure returns false and appends one message per
// problem ("path:line: what") to errors.
bool ReadTextSource(const std::string& path, TextSource* source, std::vector<std::string>* errors);

// The printf conversions of a value, by their length modifier and conversion letter ("%5.2f"
// gives "f", "%lld" gives "lld"), joined by '|'; "%%" is no conversion. False (with a reason)
// for a conversion that is cut, consumes an extra argument ('*'), writes to memory ('n') or
// is unknown.
bool GetFormatSignature(const std::u16string& value, std::string* signature, std::string* reason);

// The stream bytes of a list of entries: each "key=value" in UTF-16LE followed by a zero
// unit, the list closed by one more zero unit, scrambled.
std::vector<unsigned char> BuildStreamBytes(const std::vector<TextEntry>& entries);

}  // namespace langpack
