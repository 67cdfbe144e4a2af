// Customer-service settings.
#include "app/service_settings.h"

#include "platform/qx_profile.h"
#include "platform/qx_strings.h"

// Holds the customer-service settings and builds the chat address and the hotline text from them.
// Load replaces all four values at once, while the formatting functions work on their arguments
// alone. A malformed chat key or phone number raises no error: the address goes out without a key,
// and the hotline text comes back empty.
ServiceSettings g_ServiceSettings;

void ServiceSettings::Load(const std::wstring& path) {
  Phone = qx::TrimBlanks(qx::ReadProfileString(L"Service", L"Phone", L"", path));
  ChatUrl = qx::TrimBlanks(qx::ReadProfileString(L"Service", L"ChatUrl", L"", path));
  ChatKey = qx::TrimBlanks(qx::ReadProfileString(L"Service", L"ChatKey", L"", path));
  SiteUrl = qx::TrimBlanks(qx::ReadProfileString(L"Service", L"SiteUrl", L"", path));
  // Checked after trimming, so blanks around a good key do not cost it.
  if (!IsValidChatKey(ChatKey)) ChatKey.clear();
}

std::wstring ServiceSettings::ChatPageUrl() const {
  if (ChatUrl.empty()) return {};
  if (ChatKey.empty()) return ChatUrl;
  // "page" becomes "page?key=...", while "page?id=1" becomes "page?id=1&key=...".
  const wchar_t joint = ChatUrl.find(L'?') == std::wstring::npos ? L'?' : L'&';
  return ChatUrl + joint + L"key=" + ChatKey;
}

bool IsValidChatKey(const std::wstring& key) {
  if (key.size() != kServiceChatKeyChars) return false;
  for (wchar_t c : key) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

std::vector<std::wstring> SplitServicePhone(const std::wstring& phone) {
  if (phone.size() != kServicePhoneChars) return {};
  // "0123456789" gives "012", "345" and "6789".
  return {phone.substr(0, 3), phone.substr(3, 3), phone.substr(6, 4)};
}

std::wstring FormatWithStrings(const std::wstring& format, const std::vector<std::wstring>& args) {
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      if (format[i + 1] == L'%') {
        out += L'%';
        ++i;
        continue;
      }
      if (format[i + 1] == L's' && next < args.size()) {
        // Inserted text is not scanned again, so a percent sign inside an argument stays as it is.
        // With the single argument "a", "%s-%s" gives "a-%s".
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::wstring MakeServicePhoneText(const std::wstring& phone, const std::wstring& format) {
  const std::vector<std::wstring> pieces = SplitServicePhone(phone);
  if (pieces.empty() || format.empty()) return {};
  return FormatWithStrings(format, pieces);
}
