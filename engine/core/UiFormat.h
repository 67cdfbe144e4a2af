// Formatting of language-file templates ("%d files found", "Remaining %s").
//
// The templates come from a file the program reads, so they are never handed to a printf
// function: each conversion (%d %i %u %s %ls %S, with flags, width, precision and the
// length modifiers h l ll I64) takes the next argument, a number or a text, and is written
// the way the conversion asks; a number given to %s is written in decimal, a text given to
// %d as it stands. "%%" is a percent sign. A conversion without an argument left, or one
// this formatter does not know, is copied to the output as it stands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

class UiArg {
 public:
  UiArg(int v) : m_bText(false), m_nValue(v) {}       // NOLINT: implicit on purpose
  UiArg(unsigned v) : m_bText(false), m_nValue(v) {}  // NOLINT
  UiArg(long v) : m_bText(false), m_nValue(v) {}      // NOLINT
  UiArg(unsigned long v) : m_bText(false), m_nValue(static_cast<int64_t>(v)) {}       // NOLINT
  UiArg(long long v) : m_bText(false), m_nValue(v) {}                                 // NOLINT
  UiArg(unsigned long long v) : m_bText(false), m_nValue(static_cast<int64_t>(v)) {}  // NOLINT
  UiArg(const wchar_t* v) : m_bText(true), m_strValue(v ? v : L"") {}                 // NOLINT
  UiArg(const std::wstring& v) : m_bText(true), m_strValue(v) {}                      // NOLINT

  bool IsText() const { return m_bText; }
  int64_t Number() const { return m_nValue; }
  const std::wstring& Text() const { return m_strValue; }

 private:
  bool m_bText;
  int64_t m_nValue = 0;
  std::wstring m_strValue;
};

std::wstring FormatUiText(const std::wstring& format, std::initializer_list<UiArg> args);
