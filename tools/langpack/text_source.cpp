#include "tools/langpack/text_source.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "common/language/language_format.h"

namespace langpack {

namespace {

// Decodes one UTF-8 code point at pos; false on a malformed, overlong or surrogate sequence
// or a value above U+10FFFF.
bool DecodeUtf8(const std::string& text, size_t* pos, char32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(*pos);
  size_t length = 0;
  char32_t value = 0;
  if (b0 < 0x80) {
    *cp = b0;
    ++*pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    value = b0 & 0x07;
  } else {
    return false;
  }
  if (text.size() - *pos < length) return false;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(*pos + i);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *pos += length;
  return true;
}

void AppendUtf16(std::u16string* out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decodes the raw value of a line (escapes, UTF-8). False with a reason.
bool DecodeValue(const std::string& raw, std::u16string* value, std::string* reason) {
  if (raw.empty()) {
    *reason = "empty value";
    return false;
  }
  if (IsBlank(raw.front()) || IsBlank(raw.back())) {
    *reason = "value begins or ends with a blank (write \\s)";
    return false;
  }
  value->clear();
  size_t pos = 0;
  while (pos < raw.size()) {
    if (raw[pos] == '\\') {
      if (pos + 1 >= raw.size()) {
        *reason = "backslash at the end of the value";
        return false;
      }
      switch (raw[pos + 1]) {
        case 'n':
          value->push_back(u'\n');
          break;
        case 't':
          value->push_back(u'\t');
          break;
        case 's':
          value->push_back(u' ');
          break;
        case '\\':
          value->push_back(u'\\');
          break;
        default:
          *reason = std::string("unknown escape \\") + raw[pos + 1];
          return false;
      }
      pos += 2;
      continue;
    }
    char32_t cp = 0;
    if (!DecodeUtf8(raw, &pos, &cp)) {
      *reason = "invalid UTF-8";
      return false;
    }
    if (cp == 0 || (cp < 0x20 && cp != '\t')) {
      *reason = "control character in the value";
      return false;
    }
    AppendUtf16(value, cp);
  }
  return true;
}

}  // namespace

bool GetFormatSignature(const std::u16string& value, std::string* signature, std::string* reason) {
  signature->clear();
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    if (value[i] != u'%') {
      ++i;
      continue;
    }
    ++i;
    if (i < n && value[i] == u'%') {
      ++i;
      continue;
    }
    while (i < n &&
           (value[i] == u'-' || value[i] == u'+' || value[i] == u' ' || value[i] == u'#' || value[i] == u'0'))
      ++i;
    while (i < n && value[i] >= u'0' && value[i] <= u'9') ++i;
    if (i < n && value[i] == u'.') {
      ++i;
      while (i < n && value[i] >= u'0' && value[i] <= u'9') ++i;
    }
    if (i < n && value[i] == u'*') {
      *reason = "'*' in a conversion";
      return false;
    }
    std::string length;
    static const char* const kLengths[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "z", "j", "t"};
    for (const char* candidate : kLengths) {
      const std::string text(candidate);
      if (n - i >= text.size()) {
        bool match = true;
        for (size_t k = 0; k < text.size(); ++k)
          match = match && value[i + k] == static_cast<char16_t>(text[k]);
        if (match) {
          length = text;
          i += text.size();
          break;
        }
      }
    }
    if (i >= n) {
      *reason = "conversion cut at the end of the value";
      return false;
    }
    const char16_t conversion = value[i++];
    static const std::u16string kConversions = u"diouxXeEfFgGaAcCsS";
    if (kConversions.find(conversion) == std::u16string::npos) {
      *reason = "unknown or unsafe conversion";
      return false;
    }
    if (!signature->empty()) signature->push_back('|');
    *signature += length;
    signature->push_back(static_cast<char>(conversion));
  }
  return true;
}

bool ReadTextSource(const std::string& path, TextSource* source, std::vector<std::string>* errors) {
  source->strPath = path;
  source->vEntries.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors->push_back(path + ": cannot be read");
    return false;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

  const size_t errorsBefore = errors->size();
  std::set<std::string> keys;
  std::istringstream lines(content);
  std::string line;
  size_t lineNumber = 0;
  while (std::getline(lines, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fail = [&](const std::string& what) {
      errors->push_back(path + ":" + std::to_string(lineNumber) + ": " + what);
    };
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      fail("no '=' in the line");
      continue;
    }
    TextEntry entry;
    entry.strKey = line.substr(0, equals);
    entry.nLine = lineNumber;
    bool keyOk = !entry.strKey.empty();
    for (char c : entry.strKey) keyOk = keyOk && IsKeyChar(c);
    if (!keyOk) {
      fail("bad key \"" + entry.strKey + "\" (letters, digits and '_' only)");
      continue;
    }
    std::string reason;
    if (!DecodeValue(line.substr(equals + 1), &entry.strValue, &reason)) {
      fail(entry.strKey + ": " + reason);
      continue;
    }
    if (entry.strValue.size() > kLanguageValueMaxUnits) {
      fail(entry.strKey + ": value longer than " + std::to_string(kLanguageValueMaxUnits) + " UTF-16 units");
      continue;
    }
    if (!GetFormatSignature(entry.strValue, &entry.strSignature, &reason)) {
      fail(entry.strKey + ": " + reason);
      continue;
    }
    if (!keys.insert(entry.strKey).second) {
      fail("key \"" + entry.strKey + "\" given twice");
      continue;
    }
    source->vEntries.push_back(std::move(entry));
  }
  return errors->size() == errorsBefore;
}

std::vector<unsigned char> BuildStreamBytes(const std::vector<TextEntry>& entries) {
  std::vector<unsigned char> bytes;
  const auto put = [&bytes](char16_t unit) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  };
  for (const TextEntry& entry : entries) {
    for (char c : entry.strKey) put(static_cast<char16_t>(static_cast<unsigned char>(c)));
    put(u'=');
    for (char16_t unit : entry.strValue) put(unit);
    put(u'\0');
  }
  put(u'\0');
  ScrambleLanguageWords(bytes.size(), bytes.data());
  return bytes;
}

}  // namespace langpack
