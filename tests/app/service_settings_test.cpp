// Customer-service settings and the hotline text.
#include "app/service_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

// The tests write small ini files to a scratch directory, load them into a ServiceSettings and
// compare its fields and the chat address composed from them. The key check, the phone split, the
// hotline text and the string formatter are free functions and are called directly with literals.
// Loading comes before any read of the fields, and a missing file must leave them empty.
TEST(ServiceSettings, EmptyUnlessTheDeploymentSetsThem) {
  qxtest::ScratchDir dir;
  ServiceSettings s;
  s.Load(qx::Utf8ToWide((dir / "missing.ini").string()));
  EXPECT_TRUE(s.Phone.empty());
  EXPECT_TRUE(s.ChatUrl.empty());
  EXPECT_TRUE(s.ChatKey.empty());
  EXPECT_TRUE(s.SiteUrl.empty());
  EXPECT_TRUE(s.ChatPageUrl().empty());
}

TEST(ServiceSettings, ReadsSectionService) {
  qxtest::ScratchDir dir;
  std::ofstream(dir / "oem.ini")
      << "[Service]\nPhone=4001234567\nChatUrl=https://chat.example/c?lang=en\n"
         "ChatKey=0123456789abcdef0123456789abcdef\nSiteUrl=https://qxr.example/\n";
  ServiceSettings s;
  s.Load(qx::Utf8ToWide((dir / "oem.ini").string()));
  EXPECT_EQ(s.Phone, L"4001234567");
  EXPECT_EQ(s.SiteUrl, L"https://qxr.example/");
  // The address already has a query, so the key is joined with '&'. The '=' inside the ChatUrl
  // value must survive the parsing of the line.
  EXPECT_EQ(s.ChatPageUrl(), L"https://chat.example/c?lang=en&key=0123456789abcdef0123456789abcdef");
}

TEST(ServiceSettings, ChatKeyMustBe32LowerCaseHexDigits) {
  const struct {
    const wchar_t* key;
    bool ok;
  } cases[] = {
      {L"0123456789abcdef0123456789abcdef", true},  {L"0123456789ABCDEF0123456789ABCDEF", false},
      {L"0123456789abcdef0123456789abcde", false},  {L"0123456789abcdef0123456789abcdef0", false},
      {L"0123456789abcdef0123456789abcdeg", false}, {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidChatKey(c.key), c.ok) << qx::WideToUtf8(c.key);
  qxtest::ScratchDir dir;
  // A malformed key is left out of the address, and the chat page is still offered without it.
  std::ofstream(dir / "oem.ini") << "[Service]\nChatUrl=https://chat.example/c\nChatKey=NOT-A-KEY\n";
  ServiceSettings s;
  s.Load(qx::Utf8ToWide((dir / "oem.ini").string()));
  EXPECT_EQ(s.ChatPageUrl(), L"https://chat.example/c");
}

TEST(ServiceSettings, HotlineSplitsAsWritten) {
  // Characters 0-3, 3-6 and 6-10: nothing is repeated or lost.
  EXPECT_EQ(SplitServicePhone(L"4001234567"), (std::vector<std::wstring>{L"400", L"123", L"4567"}));
  // Nine or eleven characters give no parts at all, not a partial split.
  EXPECT_TRUE(SplitServicePhone(L"400123456").empty());
  EXPECT_TRUE(SplitServicePhone(L"40012345678").empty());
  EXPECT_TRUE(SplitServicePhone(L"").empty());
  EXPECT_EQ(MakeServicePhoneText(L"4001234567", L"Support hotline: %s-%s-%s"),
            L"Support hotline: 400-123-4567");
  // An empty format, or a number that does not split, gives empty text.
  EXPECT_EQ(MakeServicePhoneText(L"4001234567", L""), L"");
  EXPECT_EQ(MakeServicePhoneText(L"12345", L"Hotline %s-%s-%s"), L"");
}

TEST(ServiceSettings, FormatFillsOnlyStringConversions) {
  EXPECT_EQ(FormatWithStrings(L"%s-%s", {L"a", L"b"}), L"a-b");
  EXPECT_EQ(FormatWithStrings(L"100%% %s", {L"x"}), L"100% x");
  // More conversions than arguments, and conversions of other kinds, stay as written.
  EXPECT_EQ(FormatWithStrings(L"%s %s %s %s", {L"1", L"2", L"3"}), L"1 2 3 %s");
  // %d and %n are copied and use up no argument, so "z" is still there for the %s.
  EXPECT_EQ(FormatWithStrings(L"%d %n %s", {L"z"}), L"%d %n z");
  EXPECT_EQ(FormatWithStrings(L"end %", {}), L"end %");
}

}  // namespace
