// Addresses and numbers of the maker's customer service, shown on the home page and in the
// dialog of a missing skin: settings of the deployment, empty unless "oem.ini" (beside the
// program) names them in section "Service":
//
//   [Service]
//   Phone=4001234567          the hotline, shown when it has exactly 10 characters
//   ChatUrl=https://...       the customer-service chat page
//   ChatKey=<32 hex digits>   the key the chat page expects in its query ("key=")
//   SiteUrl=https://...       the product web site
#pragma once

#include <string>
#include <vector>

// The chat key is 32 lower-case hexadecimal characters.
constexpr size_t kServiceChatKeyChars = 32;
// The hotline is shown only with exactly this many characters.
constexpr size_t kServicePhoneChars = 10;

struct ServiceSettings {
  std::wstring Phone;
  std::wstring ChatUrl;
  std::wstring ChatKey;
  std::wstring SiteUrl;

  // Reads section "Service" of an ini file; missing values stay empty, a chat key that is
  // not 32 lower-case hexadecimal characters is dropped.
  void Load(const std::wstring& path);
  // The chat page's address with its key ("key=" added to the query); empty without a
  // chat page.
  std::wstring ChatPageUrl() const;
};

extern ServiceSettings g_ServiceSettings;

// The three pieces of a 10-character hotline as it is written: characters 0-3, 3-6 and
// 6-10. Empty when the number does not have exactly 10 characters.
std::vector<std::wstring> SplitServicePhone(const std::wstring& phone);

// Fills the "%s" conversions of a text from the language file with args in order ("%%" is
// a percent sign). Any other conversion, or a "%s" beyond the arguments, is copied as it
// stands, so a damaged text can never read arguments that are not there.
std::wstring FormatWithStrings(const std::wstring& format, const std::vector<std::wstring>& args);

// The hotline text of the home page: the UI text "KefuPhoneNumber" filled with the three
// pieces; empty when the number or the text is missing.
std::wstring MakeServicePhoneText(const std::wstring& phone, const std::wstring& format);

bool IsValidChatKey(const std::wstring& key);
