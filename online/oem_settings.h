// Partner settings ("oem.ini" beside the program) and the deployment settings of the online
// services.
//
// A distribution partner ships "oem.ini" to name itself, point downloads elsewhere and brand
// the windows. g_OemSettings holds its values for the whole run: defaults at construction
// (every text empty), the file's values after Load, unchanged afterwards. Without the file
// every setting keeps its default.
//
// The same file may carry a section "Online" with the deployment's values for the online
// services (g_OnlineSettings): the update host and the statistics key, which the statistics
// service must decrypt with. Their defaults are built in; OemSettings::Load reads them first.
#pragma once

#include <string>

#include "common/codec/aes.h"

// "Id" is read into a 16-character buffer: at most 15 characters.
constexpr size_t kOemIdChars = 15;
// Other texts are read into 260-character buffers: at most 259 characters.
constexpr size_t kOemTextChars = 259;

// The statistics key is 16 bytes of printable ASCII.
constexpr size_t kStatsKeyBytes = 16;
// The update host when the deployment names none.
constexpr const wchar_t* kDefaultUpdateHost = L"update.qxrecovery.example";

class OnlineSettings {
 public:
  // Reads section "Online" of an ini file: "UpdateHost" (a host name: letters, digits, '.',
  // '-' and an optional ":port", optionally after "http://" or "https://"), "StatsKey"
  // (exactly 16 printable ASCII characters), "SigningKey" (Base64 of a 32-byte Ed25519
  // public key) and "SiteUrl" (an http or https address). A missing or unusable value keeps
  // the current one. Always 1.
  int Load(const std::wstring& path);

  // The update host's scheme ("http://" or "https://"), the host, then path (which begins
  // with '/').
  std::wstring UpdateUrl(const wchar_t* path) const;

  std::wstring UpdateHost = kDefaultUpdateHost;
  // "https" when the deployment named the host with "https://", else "http".
  std::wstring UpdateScheme = L"http";
  // True once the deployment named a usable update host. The built-in host only forms the
  // default addresses of the companion downloads: without a named host the update client
  // sends nothing and says the service is not set up.
  bool UpdateHostSet = false;
  // The AES-128 key of the statistics request bodies; by default the key the statistics
  // service has always used.
  std::string StatsKey = qx::kAesStatsKeyDefault;
  // The Ed25519 public key that downloaded code must be signed with, as Base64 of its 32 raw
  // bytes ("SigningKey"); empty: nothing downloaded is ever run or loaded.
  std::string SigningKey;
  // The maker's web site that the about dialog opens ("SiteUrl", an http or https address);
  // empty: none is set up.
  std::wstring SiteUrl;
};

class OemSettings {
 public:
  // Fills the fields from the file (and g_OnlineSettings from its "Online" section).
  // Always 1.
  int Load(const std::wstring& path);

  // [Partner]
  std::wstring Id;
  std::wstring Update;
  // [URL]
  std::wstring AndroidQXRestore;
  std::wstring iPhoneQXRestore;
  // [Other]
  int GuideMobileRecover = 1;
  // [UI]
  int URecoverIsFirst = 0;
  std::wstring TitleLogo;
  std::wstring AboutLogo;
  std::wstring ProductName;
};

extern OnlineSettings g_OnlineSettings;
extern OemSettings g_OemSettings;

// True when text is usable as a statistics key / update host (see OnlineSettings::Load).
bool IsValidStatsKey(const std::wstring& text);
bool IsValidHostName(const std::wstring& text);
// True for an http:// or https:// address without blanks or control characters that fits
// the partner texts' length.
bool IsWebSiteAddress(const std::wstring& text);
