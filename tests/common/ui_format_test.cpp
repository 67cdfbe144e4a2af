// Formatting of language-file templates with typed arguments.
#include "common/ui_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(UiFormat, TemplatesWithTwoNumbers) {
  struct Case {
    const wchar_t* format;
    std::wstring expect;
  };
  const Case cases[] = {
      {L"Found %d files", L"Found 42 files"},
      {L"%02d:%02d:%02d", L"42:07:%02d"},  // no argument left: copied as it stands
      {L"%d of %d", L"42 of 7"},
      {L"100%% %d", L"100% 42"},
      {L"%d %d %d", L"42 7 %d"},
      {L"%n %d", L"%n 42"},  // unknown conversions are copied and take no argument
      {L"%p|%e|%c|%d", L"%p|%e|%c|42"},
      {L"%I64d / %ld", L"42 / 7"},  // length modifiers are read and ignored
      {L"%lld %llu", L"42 7"},
      {L"%5d|%-3d|", L"   42|7  |"},
      {L"%x %X", L"2a 7"},
      {L"%08X", L"0000002A"},
      {L"%#x %#X", L"0x2a 0X7"},
      {L"%+d % d", L"+42  7"},
      {L"%.4d", L"0042"},
      {L"trailing %", L"trailing %"},
      {L"%", L"%"},
      {L"%5", L"%5"},
      {L"%.", L"%."},
      {L"%l", L"%l"},
      {L"%*d", L"%*d"},  // no width from an argument
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatUiText(c.format, {42, 7}), c.expect) << c.format;
  }
}

// Formats with trusted printf as the second opinion: our formatter must agree wherever the
// template and the argument fit.
TEST(UiFormat, AgreesWithPrintfOnWellFormedTemplates) {
  const wchar_t* intFormats[] = {L"%d", L"%i", L"%5d", L"%-5d|", L"%05d", L"%+d",   L"% d",  L"%.3d",
                                 L"%u", L"%x", L"%X",  L"%08X",  L"%#x",  L"%#08x", L"%8.3x"};
  const int ints[] = {
      0, 1, -1, 42, -42, 255, 65535, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  for (const wchar_t* f : intFormats) {
    for (int v : ints) {
      wchar_t expect[128];
      std::swprintf(expect, 128, f, v);
      EXPECT_EQ(FormatUiText(f, {v}), expect) << f << " " << v;
    }
  }
  const wchar_t* llFormats[] = {L"%lld", L"%llu", L"%I64d", L"%llx"};
  const wchar_t* llPrintf[] = {L"%lld", L"%llu", L"%lld", L"%llx"};
  const long long lls[] = {0, -1, 1LL << 40, std::numeric_limits<long long>::min(),
                           std::numeric_limits<long long>::max()};
  for (size_t k = 0; k < std::size(llFormats); ++k) {
    for (long long v : lls) {
      wchar_t expect[128];
      std::swprintf(expect, 128, llPrintf[k], v);
      EXPECT_EQ(FormatUiText(llFormats[k], {v}), expect) << llFormats[k] << " " << v;
    }
  }
  const unsigned long long big = std::numeric_limits<unsigned long long>::max();
  EXPECT_EQ(FormatUiText(L"%llu", {big}), L"18446744073709551615");
  EXPECT_EQ(FormatUiText(L"%d", {big}), L"18446744073709551615");  // an unsigned argument stays unsigned
  EXPECT_EQ(FormatUiText(L"%u", {4294967295u}), L"4294967295");

  const wchar_t* realFormats[] = {L"%f",     L"%.2f",  L"%.0f",  L"%8.2f|", L"%-8.2f|",
                                  L"%08.2f", L"%+.1f", L"%.10f", L"%F"};
  const double reals[] = {0.0, 1.0, -1.5, 3.14159, 99.995, 1e10, 12345.678, -0.001};
  for (const wchar_t* f : realFormats) {
    for (double v : reals) {
      wchar_t expect[128];
      std::swprintf(expect, 128, f, v);
      EXPECT_EQ(FormatUiText(f, {v}), expect) << f << " " << v;
    }
  }
  // An integer given to %f is widened; texts of the language files use it this way.
  EXPECT_EQ(FormatUiText(L"%.2f GB", {3}), L"3.00 GB");
  EXPECT_EQ(FormatUiText(L"%.2f%%", {12.5}), L"12.50%");
  EXPECT_EQ(FormatUiText(L"%f", {std::numeric_limits<double>::infinity()}), L"inf");
  EXPECT_EQ(FormatUiText(L"%05f", {-std::numeric_limits<double>::infinity()}), L" -inf");

  // (The wide printf takes a wide text with %ls only; the language files write %s.)
  const wchar_t* textFormats[] = {L"%s", L"%ls", L"%10s|", L"%-10s|", L"%.3s", L"%8.2s|"};
  const wchar_t* textPrintf[] = {L"%ls", L"%ls", L"%10ls|", L"%-10ls|", L"%.3ls", L"%8.2ls|"};
  for (size_t k = 0; k < std::size(textFormats); ++k) {
    wchar_t expect[128];
    std::swprintf(expect, 128, textPrintf[k], L"abcdef");
    EXPECT_EQ(FormatUiText(textFormats[k], {L"abcdef"}), expect) << textFormats[k];
  }
  EXPECT_EQ(FormatUiText(L"%S and %ws", {L"a", std::wstring(L"b")}), L"a and b");
}

// Templates that a replaced language file might hold: they are shown, never run.
TEST(UiFormat, HostileTemplatesAreShownNotRun) {
  EXPECT_EQ(FormatUiText(L"%n", {1}), L"%n");
  EXPECT_EQ(FormatUiText(L"%hn%lln", {1}), L"%hn%lln");
  EXPECT_EQ(FormatUiText(L"%s%s%s", {L"x"}), L"x%s%s");
  EXPECT_EQ(FormatUiText(L"%s%s%s", {}), L"%s%s%s");
  EXPECT_EQ(FormatUiText(L"%999999d", {1}).size(), kMaxUiFieldWidth);
  EXPECT_EQ(FormatUiText(L"%99999999999999999999999d", {1}).size(), kMaxUiFieldWidth);
  EXPECT_EQ(FormatUiText(L"%.999999d", {1}).size(), kMaxUiFieldWidth);
  EXPECT_EQ(FormatUiText(L"%.999999f", {1.5}).size(), 2 + kMaxUiFieldWidth);  // "1." and the capped digits
  EXPECT_EQ(FormatUiText(L"%999999s", {L"a"}).size(), kMaxUiFieldWidth);
  EXPECT_EQ(FormatUiText(L"%f", {1e308}).size(), 309 + 7u);
  EXPECT_EQ(FormatUiText(L"50%", {1}), L"50%");
  EXPECT_EQ(FormatUiText(L"%-", {1}), L"%-");
  EXPECT_EQ(FormatUiText(L"%I6", {1}), L"%I6");
}

// A conversion whose argument is of another kind is copied as it stands and uses up that
// argument, so the conversions after it keep theirs.
TEST(UiFormat, MismatchedArgumentsAreCopied) {
  EXPECT_EQ(FormatUiText(L"Lost partitions found: %s.", {3}), L"Lost partitions found: %s.");
  EXPECT_EQ(FormatUiText(L"Lost partitions found: %s.", {L"3"}), L"Lost partitions found: 3.");
  EXPECT_EQ(FormatUiText(L"%d files", {L"many"}), L"%d files");
  EXPECT_EQ(FormatUiText(L"%08X", {L"x"}), L"%08X");
  EXPECT_EQ(FormatUiText(L"%x", {1.5}), L"%x");
  EXPECT_EQ(FormatUiText(L"%.2f", {L"1.5"}), L"%.2f");
  EXPECT_EQ(FormatUiText(L"%s took %d s", {5, 7}), L"%s took 7 s");
  EXPECT_EQ(FormatUiText(L"%-8s|%d", {2.5, 9}), L"%-8s|9");
}

TEST(UiFormat, ArgumentsKeepTheirOwnWidth) {
  EXPECT_EQ(FormatUiText(L"%u", {-1}), L"4294967295");  // an int wraps at 32 bits
  EXPECT_EQ(FormatUiText(L"%x", {-1}), L"ffffffff");
  EXPECT_EQ(FormatUiText(L"%llu", {-1LL}), L"18446744073709551615");
  EXPECT_EQ(FormatUiText(L"%u", {-1L}), L"18446744073709551615");  // long is 64 bits here
  EXPECT_EQ(FormatUiText(L"%d", {static_cast<short>(-3)}), L"-3");
  EXPECT_EQ(FormatUiText(L"%d", {static_cast<unsigned char>(200)}), L"200");
  EXPECT_EQ(FormatUiText(L"%.1f", {2.25f}), L"2.2");  // a float is a number
}

}  // namespace
