/*
 * Converts entry names between wide strings and UTF-16 units, and decides when two names are the
 * same and which comes first. The comparison folds each unit through the upper-case mapping, so
 * the order of a storage's tree and the test for duplicate names both rest on that mapping. No
 * function here keeps state.
 */
#include "platform/compound/compound_names.h"

#include "platform/compound/compound_format.h"

namespace qx {

std::u16string CompoundNameToUtf16(const std::wstring& name) {
  std::u16string out;
  out.reserve(name.size());
  for (wchar_t wc : name) {
    auto cp = static_cast<uint32_t>(wc);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else if (cp <= 0x10FFFF) {
      // Above U+FFFF the offset from 0x10000 has 20 bits, split ten and ten: U+1F600 leaves
      // 0xF600, which gives 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(u'\xFFFD');
    }
  }
  return out;
}

std::wstring CompoundNameFromUtf16(const std::u16string& units) {
  std::wstring out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    // A high surrogate joins only with a low one right after it; the bounds test comes before the
    // look ahead, so a high surrogate at the end stays a single unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      out.push_back(static_cast<wchar_t>(cp));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

char16_t CompoundUpperUnit(char16_t u) {
  if (u < 0x80) return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 0x20) : u;
  if (u == 0xB5) return 0x039C;  // micro sign
  // U+00F7 is the division sign; subtracting 0x20 would make it equal to the multiplication sign
  // U+00D7.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char16_t>(u - 0x20);
  if (u == 0xFF) return 0x0178;
  if (u >= 0x0100 && u <= 0x017F) {
    // Latin Extended-A: upper/lower pairs, even-odd below U+0138 and from U+014A to
    // U+0177, odd-even from U+0139 to U+0148 and from U+0179 to U+017E.
    if ((u <= 0x0137 || (u >= 0x014A && u <= 0x0177)) && (u & 1)) return static_cast<char16_t>(u - 1);
    if (((u >= 0x0139 && u <= 0x0148) || (u >= 0x0179 && u <= 0x017E)) && !(u & 1))
      return static_cast<char16_t>(u - 1);
    if (u == 0x017F) return u'S';  // long s
    return u;
  }
  if (u >= 0x03B1 && u <= 0x03CB && u != 0x03C2) return static_cast<char16_t>(u - 0x20);  // Greek
  if (u == 0x03C2) return 0x03A3;                                                         // final sigma
  if (u >= 0x0430 && u <= 0x044F) return static_cast<char16_t>(u - 0x20);                 // Cyrillic
  if (u >= 0x0450 && u <= 0x045F) return static_cast<char16_t>(u - 0x50);
  if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<char16_t>(u - 0x20);  // fullwidth
  return u;
}

int CompareCompoundNames(const std::u16string& a, const std::u16string& b) {
  // Length decides before letters, so "Z" sorts ahead of "AA".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = CompoundUpperUnit(a[i]);
    char16_t y = CompoundUpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool IsValidCompoundName(const std::u16string& name) {
  // 31 units leave room for the terminator in the 32-unit name field.
  if (name.empty() || name.size() > kCfbMaxNameUnits) return false;
  for (char16_t u : name) {
    if (u == 0 || u == u'/' || u == u'\\' || u == u':' || u == u'!') return false;
  }
  return true;
}

}  // namespace qx
