/*
 * Fills the two global settings objects from one profile file. OemSettings::Load runs the online
 * part first, because the fallback restore links are built by UpdateUrl from the host and scheme
 * just read. Online values are checked before they are stored, and a refused one leaves the field
 * as it was and prints a debug line; partner texts are only cut to length. Both loads return 1
 * whatever the file holds, so the result does not reveal a refused value.
 */
#include "online/oem_settings.h"

#include <cwctype>

#include "common/codec/base64.h"
#include "common/trace.h"
#include "platform/qx_profile.h"
#include "platform/qx_strings.h"

OnlineSettings g_OnlineSettings;
OemSettings g_OemSettings;

namespace {

// A DNS name is at most 253 characters; ":65535" may follow.
constexpr size_t kMaxHostChars = 253 + 6;

// The cut applies to whatever the read returns, a default included.
std::wstring ReadText(const wchar_t* section, const wchar_t* key, const std::wstring& defaultValue,
                      const std::wstring& path, size_t maxChars) {
  return qx::TruncateUtf16(qx::ReadProfileString(section, key, defaultValue, path), maxChars);
}

// The field takes the text only when the text is not empty.
void TakeIfNotEmpty(std::wstring* field, const std::wstring& text) {
  if (!text.empty()) *field = text;
}

}  // namespace

bool IsValidStatsKey(const std::wstring& text) {
  if (text.size() != kStatsKeyBytes) return false;
  // Limiting the key to ASCII makes each character one byte in UTF-8, so the length tested here is
  // also the byte length of the stored key. A space is allowed.
  for (wchar_t c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsValidHostName(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxHostChars) return false;
  const size_t colon = text.find(L':');
  // Without a colon the position is npos and the whole text becomes the host.
  const std::wstring host = text.substr(0, colon);
  if (host.empty() || host.front() == L'.' || host.front() == L'-') return false;
  for (wchar_t c : host) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'.' || c == L'-';
    if (!ok) return false;
  }
  if (colon == std::wstring::npos) return true;
  const std::wstring port = text.substr(colon + 1);
  // Five digits at most keep the sum below 100000, so it cannot overflow. A second colon lands in
  // this part and fails the digit test.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value >= 1 && value <= 65535;
}

bool IsWebSiteAddress(const std::wstring& text) {
  if (text.size() > kOemTextChars) return false;
  for (wchar_t c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  std::wstring lower = text.substr(0, 8);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  return (lower.rfind(L"http://", 0) == 0 && text.size() > 7) ||
         (lower.rfind(L"https://", 0) == 0 && text.size() > 8);
}

int OnlineSettings::Load(const std::wstring& path) {
  // An absent or empty value keeps the current one.
  std::wstring host = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"UpdateHost", L"", path));
  if (!host.empty()) {
    std::wstring scheme = L"http";
    for (const wchar_t* prefix : {L"http://", L"https://"}) {
      const std::wstring p = prefix;
      if (host.size() > p.size() && qx::EqualsNoCase(host.substr(0, p.size()), p)) {
        scheme = p.substr(0, p.size() - 3);
        host = host.substr(p.size());
        if (!host.empty() && host.back() == L'/') host.pop_back();
      }
    }
    // Host and scheme change together, so an accepted host without a prefix also sets the scheme
    // back to http.
    if (IsValidHostName(host)) {
      UpdateHost = host;
      UpdateScheme = scheme;
      UpdateHostSet = true;
    } else {
      DebugPrint(L"oem.ini: UpdateHost is not a host name; the default stays\n");
    }
  }
  // This value is not trimmed, unlike its neighbours, since blanks at its ends may belong to the
  // key.
  const std::wstring key = qx::ReadProfileString(L"Online", L"StatsKey", L"", path);
  if (!key.empty()) {
    if (IsValidStatsKey(key)) {
      StatsKey = qx::WideToUtf8(key);
    } else {
      DebugPrint(L"oem.ini: StatsKey is not 16 printable ASCII characters; the default stays\n");
    }
  }
  const std::wstring signingKey = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"SigningKey", L"", path));
  if (!signingKey.empty()) {
    // Decoding serves only to measure the key; the field keeps the Base64 text.
    if (qx::Base64DecodeString(qx::WideToUtf8(signingKey)).size() == 32) {
      SigningKey = qx::WideToUtf8(signingKey);
    } else {
      DebugPrint(L"oem.ini: SigningKey is not a Base64 Ed25519 public key; it stays unset\n");
    }
  }
  const std::wstring site = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"SiteUrl", L"", path));
  if (!site.empty()) {
    if (IsWebSiteAddress(site)) {
      SiteUrl = site;
    } else {
      DebugPrint(L"oem.ini: SiteUrl is not an http or https address; it stays unset\n");
    }
  }
  return 1;
}

std::wstring OnlineSettings::UpdateUrl(const wchar_t* path) const {
  // The path must bring its own leading slash; null gives just scheme and host.
  return UpdateScheme + L"://" + UpdateHost + (path != nullptr ? path : L"");
}

int OemSettings::Load(const std::wstring& path) {
  g_OnlineSettings.Load(path);

  // Assigned directly, so a file without an Id clears an earlier one, whereas the texts below keep
  // theirs when nothing is read.
  Id = ReadText(L"Partner", L"Id", L"", path, kOemIdChars);

  TakeIfNotEmpty(&Update, ReadText(L"Partner", L"Update", L"", path, kOemTextChars));
  // The default is a full address, so a missing key replaces the field with a link on the current
  // update host.
  TakeIfNotEmpty(&AndroidQXRestore,
                 ReadText(L"URL", L"AndroidQXRestore",
                          g_OnlineSettings.UpdateUrl(L"/QXAndroidRecoverSetup.exe"), path, kOemTextChars));
  TakeIfNotEmpty(&iPhoneQXRestore,
                 ReadText(L"URL", L"iPhoneQXRestore",
                          g_OnlineSettings.UpdateUrl(L"/QXiPhoneRecoverSetup.exe"), path, kOemTextChars));

  // Any nonzero number becomes 1. The defaults differ: a missing entry turns this flag on and the
  // next one off.
  GuideMobileRecover = qx::ReadProfileInt(L"Other", L"GuideMobileRecover", 1, path) != 0 ? 1 : 0;
  URecoverIsFirst = qx::ReadProfileInt(L"UI", L"URecoverIsFirst", 0, path) != 0 ? 1 : 0;

  TakeIfNotEmpty(&TitleLogo, ReadText(L"UI", L"TitleLogo", L"", path, kOemTextChars));
  TakeIfNotEmpty(&AboutLogo, ReadText(L"UI", L"AboutLogo", L"", path, kOemTextChars));
  TakeIfNotEmpty(&ProductName, ReadText(L"UI", L"ProductName", L"", path, kOemTextChars));
  return 1;
}
