// Formatting of language-file templates ("%d files found", "Remaining %s", "%.2f GB").
//
// The templates come from the language files, data files that users can replace, so they
// are never handed to a printf function. Each argument is typed (UiArg: a signed or unsigned
// integer of 32 or 64 bits, a floating-point number or a text) and each conversion takes the
// next argument and writes it the way the conversion asks:
//
//   %d %i        integer, decimal (an unsigned argument prints its unsigned value)
//   %u           integer, decimal; a negative argument wraps at its own width (int: 32 bits)
//   %x %X        integer, hexadecimal (lower / upper case); '#' adds 0x / 0X
//   %f %F        floating-point (or integer) number, fixed notation, precision 6 unless given
//   %s %S        text (also written %ls, %ws, %hs)
//   %%           a percent sign
//
// Flags (- 0 + space #), a width and a precision are understood; length modifiers (h hh l ll
// L j z t I I32 I64 w) are read and ignored: the argument's own type decides. Widths and
// precisions are capped (kMaxUiFieldWidth), so a hostile template cannot ask for gigabytes.
//
// A template that does not fit its arguments is shown, not run:
//  - a conversion this formatter does not know ("%n", "%p", "%e", a truncated "%") is copied
//    to the output as it stands and takes no argument;
//  - a conversion without an argument left is copied as it stands;
//  - a conversion whose argument is of the wrong kind (a text for %d, a number for %s, a
//    floating-point number for %x) is copied as it stands and uses up that argument, so the
//    later conversions keep theirs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Widths and precisions above this are cut to it.
constexpr size_t kMaxUiFieldWidth = 256;

class UiArg {
 public:
  enum class Kind { Signed, Unsigned, Real, Text };

  UiArg(int v) : m_eKind(Kind::Signed), m_nValue(v), m_nBits(32) {}  // NOLINT: implicit on purpose
  UiArg(unsigned v) : m_eKind(Kind::Unsigned), m_nValue(static_cast<int64_t>(v)), m_nBits(32) {}  // NOLINT
  UiArg(long v) : m_eKind(Kind::Signed), m_nValue(v), m_nBits(64) {}                              // NOLINT
  UiArg(unsigned long v)
      : m_eKind(Kind::Unsigned), m_nValue(static_cast<int64_t>(v)), m_nBits(64) {}  // NOLINT
  UiArg(long long v) : m_eKind(Kind::Signed), m_nValue(v), m_nBits(64) {}           // NOLINT
  UiArg(unsigned long long v)                                                       // NOLINT
      : m_eKind(Kind::Unsigned), m_nValue(static_cast<int64_t>(v)), m_nBits(64) {}
  UiArg(double v) : m_eKind(Kind::Real), m_dValue(v) {}                      // NOLINT
  UiArg(const wchar_t* v) : m_eKind(Kind::Text), m_strValue(v ? v : L"") {}  // NOLINT
  UiArg(const std::wstring& v) : m_eKind(Kind::Text), m_strValue(v) {}       // NOLINT

  Kind GetKind() const { return m_eKind; }
  bool IsText() const { return m_eKind == Kind::Text; }
  bool IsInteger() const { return m_eKind == Kind::Signed || m_eKind == Kind::Unsigned; }
  bool IsReal() const { return m_eKind == Kind::Real; }
  // The integer value (an unsigned 64-bit value above INT64_MAX reads negative here; use
  // UnsignedNumber for it).
  int64_t Number() const { return m_nValue; }
  // The integer as the unsigned conversions see it: a negative value wrapped at the
  // argument's own width.
  uint64_t UnsignedNumber() const;
  double Real() const { return m_dValue; }
  const std::wstring& Text() const { return m_strValue; }

 private:
  Kind m_eKind;
  int64_t m_nValue = 0;
  int m_nBits = 64;
  double m_dValue = 0;
  std::wstring m_strValue;
};

std::wstring FormatUiText(const std::wstring& format, std::initializer_list<UiArg> args);
