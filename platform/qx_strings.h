// Text encodings: UTF-16LE, UTF-8 and the program's ANSI code page.
//
// Wide strings (std::wstring, 32-bit wchar_t on Linux) hold one Unicode code point per
// element. Everything that reads or writes bytes says which encoding it uses:
//  - UTF-16LE for on-disk names, the language files and the result file;
//  - UTF-8 for POSIX paths, plug-in texts and our own text files;
//  - the program's ANSI code page (936 unless changed) for every "ANSI" conversion.
//
// Rules shared by every function here:
//  - invalid input never fails and never crashes: a broken UTF-8 or UTF-16 sequence becomes
//    U+FFFD, a byte sequence that is invalid in the ANSI code page becomes '?', and a
//    character that the ANSI code page cannot represent becomes '?';
//  - an unpaired UTF-16 surrogate read from disk is kept as its own code unit in the wide
//    string, so that a name read from a volume is written back (UTF-16) unchanged; such a
//    unit becomes U+FFFD when the text is turned into UTF-8 or the ANSI code page;
//  - lengths that are given in "wide characters" (buffer sizes, name limits) are counted in
//    UTF-16 code units (Utf16Length, TruncateUtf16).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

constexpr wchar_t kReplacementChar = 0xFFFD;

// ---- UTF-16 ----

// Decodes UTF-16 code units. With stopAtNul the text ends at the first zero unit.
std::wstring Utf16ToWide(const char16_t* units, size_t count, bool stopAtNul = false);
std::wstring Utf16ToWide(const std::u16string& units);

// Decodes UTF-16LE bytes. An odd last byte becomes U+FFFD. With stopAtNul the text ends
// at the first zero unit (fixed-size name fields).
std::wstring Utf16LeBytesToWide(const void* bytes, size_t byteCount, bool stopAtNul = false);

// Encodes to UTF-16 code units. Code points above U+10FFFF and negative values become U+FFFD.
std::u16string WideToUtf16(const std::wstring& text);

// Encodes to UTF-16LE bytes (no terminator, no byte-order mark).
std::vector<uint8_t> WideToUtf16LeBytes(const std::wstring& text);
void AppendUtf16Le(std::vector<uint8_t>* out, const std::wstring& text);

// Writes text as UTF-16LE into a fixed field of unitCapacity code units, cut so that it
// and a zero unit fit (a surrogate pair is never split); the rest of the field is zeroed.
// Returns the units written before the terminator. A field of 0 units gets nothing.
size_t WriteUtf16LeField(uint8_t* field, size_t unitCapacity, const std::wstring& text);

// Length of text in UTF-16 code units (what a Windows wide-string length would be).
size_t Utf16Length(const std::wstring& text);

// The longest prefix of text that fits in maxUnits UTF-16 code units, never splitting a
// surrogate pair.
std::wstring TruncateUtf16(const std::wstring& text, size_t maxUnits);

// ---- UTF-8 ----

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::wstring Utf8ToWide(const char* bytes, size_t count);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(const char* bytes, size_t count);

// ---- The program's ANSI code page ----

constexpr uint32_t kCodePageAnsi = 0;  // "the program code page" in the calls below
constexpr uint32_t kCodePageUtf8 = 65001;
constexpr uint32_t kDefaultAnsiCodePage = 936;

// The process-wide code page of every ANSI conversion (936 until changed). Setting a code
// page this system cannot convert fails and keeps the current one.
bool SetAnsiCodePage(uint32_t codePage);
uint32_t GetAnsiCodePage();

// True when conversions in this code page are available (936, 950, 932, 949, 437, 850,
// 874, 1250..1258, 20127, 28591, 54936, 65001, ...).
bool IsCodePageSupported(uint32_t codePage);

// Converts with a code page; kCodePageAnsi (0) means the program's code page. An
// unsupported code page converts as plain ASCII ('?' for everything else).
std::string WideToAnsi(const std::wstring& text, uint32_t codePage = kCodePageAnsi);
std::wstring AnsiToWide(const std::string& bytes, uint32_t codePage = kCodePageAnsi);
std::wstring AnsiToWide(const char* bytes, size_t count, uint32_t codePage = kCodePageAnsi);

// ---- Small helpers on wide text ----

// ASCII-only case folding, the way names of settings and registry keys are compared.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
wchar_t FoldAsciiCase(wchar_t c);

// Without leading and trailing blanks (space, tab, CR, LF, VT, FF).
std::wstring TrimBlanks(const std::wstring& text);

}  // namespace qx
