// Text encoding and file-name functions.
//
// Free functions for text and file-name chores: byte texts (UTF-8 from the format plug-ins
// and web replies, the program's ANSI code page, code page 936) to the wide strings of the
// user interface and back; safe, unique names for recovered files; size texts; the error
// message of a failed system call; the program's own version. None keeps state between
// calls (apart from the "Byte" unit text, set once at start-up) and all run on the caller's
// thread.
//
// "ANSI" below is the program's ANSI code page of the platform layer (qx_strings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/qx_messages.h"

// ---- Byte texts and wide strings ----

// A fixed text buffer from a plug-in, given with the buffer's size (trailing zero bytes
// allowed): decoded as UTF-8 when the bytes are well-formed UTF-8 (a leading U+FEFF is
// dropped), else in the ANSI code page; either way the text ends at its first zero. Never
// reads more than length bytes. A length of 0 or less gives an empty string.
std::wstring Utf8ToCString(const char* bytes, int length);
// A zero-terminated UTF-8 text; a null text gives an empty string.
std::wstring Utf8BufferToCString(const char* text);

// The UTF-8 form in a zero-filled array of UTF-8 length + 1 bytes, owned by the caller
// (delete[]); null when memory runs out.
char* CStringToUtf8Buffer(std::wstring text);
// The UTF-8 form; empty for a null or empty text.
std::string WideToUtf8String(const wchar_t* text);

// Rewrite an 8-bit text from code page 936 to UTF-8 and back (through the wide form).
void Cp936ToUtf8(std::string& text);
void Utf8ToCp936(std::string& text);

// One character to the ANSI code page: the bytes written (1 or 2); a character the code
// page lacks gives one '?'; 0 (nothing written) when its form needs more than two bytes.
int WideCharToAnsiChar(char out[2], wchar_t ch);
// Exactly two bytes (one double-byte character) of the ANSI code page to one character:
// 1, or 0 when the two bytes are not one character.
int AnsiCharToWideChar(wchar_t* out, const char in[2]);

// A three-byte UTF-8 sequence packed into one UTF-16 unit, low byte first, and back; plain
// bit arithmetic on 8-bit values, no validation.
void Utf8TripletToUtf16(unsigned char out[2], const unsigned char in[3]);
void Utf16ToUtf8Triplet(unsigned char out[3], const unsigned char in[2]);

// Decodes "%uXXXX" escapes: "%u" takes the leading hexadecimal digits of the next four
// characters (fewer where the text ends) as one UTF-16 unit (0 when there are none) and
// consumes up to six characters, never past the end of the text; '%' with another character
// drops both; a final '%' is dropped; any other byte gives the unit of its value. Mode 1
// counts the units; mode 2 also writes them to out (no terminator). Other modes and a null
// text give 0.
int DecodePercentU(const char* text, wchar_t* out, int mode);
// DecodePercentU of text, up to its first zero unit, in the ANSI code page; surrogate pairs
// are joined. A text that gives nothing gives an empty string.
std::string PercentUToAnsiString(const char* text);

// ---- File names ----

// A copy of name with each of \ / * ? < > | and the double quote replaced by '_'. The
// colon and control characters stay.
std::wstring ReplaceInvalidFileNameChars(const std::wstring& name);

// name made safe to join to a folder: '/', '\', NUL and the control characters U+0001 to
// U+001F and U+007F become '_', and a name that is empty, "." or ".." becomes underscores,
// so that it always names an entry inside the folder.
std::wstring MakeSafeFileName(const std::wstring& name);

// A full path in folder that does not exist yet: folder, a separator (none added when the
// folder already ends with it; '/' for a POSIX folder, '\' otherwise), and the safe form of
// name; when that exists, stem "(n)" extension for n = 1, 2, ... with the stem filtered by
// ReplaceInvalidFileNameChars (a name without '.' has an empty stem: "(1)README"). The file
// is not created. An empty or null folder gives an empty string.
std::wstring MakeUniqueFileName(const wchar_t* name, const wchar_t* folder);
std::wstring MakeUniqueFileName(const std::wstring& name, const std::wstring& folder);

// Characters of set B (U+0000..U+001F, U+007F, \ / : * ? " < |) replaced in name itself;
// the result is a copy of it.
std::wstring ReplaceFileNameCharsW(std::wstring& name, wchar_t replacement);
std::string ReplaceFileNameCharsA(std::string& name);
// Set B characters removed from name itself; the result is a copy of it.
std::string StripFileNameChars(std::string& name);

// ---- Size texts ----

constexpr size_t kSizeTextChars = 130;

// The unit text for sizes up to 1024 bytes (the UI text "Byte"); set once at start-up when
// the global UI texts are loaded, before worker threads run. At most 31 characters are used.
void SetSizeByteText(const std::wstring& text);
const std::wstring& GetSizeByteText();

// Up to 1024 bytes "<n><Byte text>"; above that "%.2f" of the size in KB, MB (above
// 0x100000) or GB (above 0x40000000 or at 4 GiB and more), computed in single precision,
// and the unit. Always 1. out holds kSizeTextChars characters.
int FormatSizeText(wchar_t out[kSizeTextChars], uint64_t size);
std::wstring FormatSizeText(uint64_t size);

// ---- Errors and version ----

// The text of a failed system call's error: " failed with error <code>: <system text>".
std::wstring FormatLastErrorMessage(uint32_t code);

// Shows FormatLastErrorMessage of code (0: the calling thread's last error; nothing when
// that is 0 too) modally over parent, caption "Error", flags 0x10, as HTML.
void ShowLastErrorMessage(qx::WindowId parent, uint32_t code);

// The message dialog the window library installs; without one the text goes to standard
// error. Returns the button code.
using MessageDialogHandler = int (*)(qx::WindowId parent, const wchar_t* text, const wchar_t* caption,
                                     unsigned flags, bool html);
void SetMessageDialogHandler(MessageDialogHandler handler);

// The program's version, four decimal numbers joined by dots.
std::wstring GetOwnFileVersion();
