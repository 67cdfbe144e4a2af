// Names of compound-file entries: UTF-16 conversion, the format's upper-case comparison
// and the rules a name must follow.
#pragma once

#include <string>

namespace qx {

// UTF-16 code units of a wide string (one code point per wchar_t); code points above
// U+10FFFF become U+FFFD. Lone surrogates pass as their own unit.
std::u16string CompoundNameToUtf16(const std::wstring& name);
// Wide string of UTF-16 units: pairs become one code point, lone surrogates stay as units.
std::wstring CompoundNameFromUtf16(const std::u16string& units);

// The simple upper-case mapping of one unit used by name comparison: Latin (ASCII,
// Latin-1, Latin Extended-A), Greek, Cyrillic and fullwidth Latin letters; every other
// unit maps to itself.
char16_t CompoundUpperUnit(char16_t unit);

// Order of names within a storage: the shorter name first; names of equal length compare
// unit by unit after upper-casing. Negative, zero or positive. Zero means the same name.
int CompareCompoundNames(const std::u16string& a, const std::u16string& b);

// A name that may be stored: 1 to 31 UTF-16 units, none of them '/', '\\', ':', '!' or 0.
bool IsValidCompoundName(const std::u16string& name);

}  // namespace qx
