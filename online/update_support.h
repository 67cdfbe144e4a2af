// What the update client and the update dialog share: the update service's settings and
// paths, the registry values, version texts, tagged replies, the partner id, and the signed
// downloads and the start of a downloaded setup.
//
// Nothing downloaded runs or loads unless its detached signature (the same address with
// ".sig", see online/signature.h) checks out. Downloads go only into the per-user data folder,
// and only while that folder is private (ours, not writable by group or others).
//
// The deployment names the services in oem.ini, section "Online":
//
//   [Online]
//   UpdateHost=https://dl.example:8443   the update host (online/oem_settings.h); without it
//                                        nothing is asked of it
//   ReportUrl=https://report.example     the report host's base address; without it the
//                                        report of an installed update is not sent
//   CheckWord=<text>                     the word the report's check value is made with
#pragma once

#include <sys/types.h>

#include <string>

#include "online/http_transport.h"
#include "online/signature.h"

// Registry key and values (HKEY_CURRENT_USER, the installer name under HKEY_LOCAL_MACHINE).
constexpr const wchar_t* kUpdateProductKey = L"Software\\QXRecovery";
constexpr const wchar_t* kUpdateDayValue = L"UpdateDay";
constexpr const wchar_t* kPartnerValue = L"partner";
constexpr const wchar_t* kSendInstallMessageValue = L"SendInstallMessage";
constexpr const wchar_t* kDownloadedUpdateVersionValue = L"DownloadedUpdateVersion";
constexpr const wchar_t* kPatchVersionValue = L"patch";
constexpr const wchar_t* kInstallerNameValue = L"InstallerName";

// Files in the per-user data folder.
constexpr const wchar_t* kChannelFileName = L"cd.dat";
constexpr const wchar_t* kPatchFileName = L"patch.so";
constexpr const wchar_t* kSetupFileName = L"QXRecoverySetup.run";
// A detached signature lies beside its file, and on the server beside its address.
using qx::online::kSignatureSuffix;

// Paths on the update host.
constexpr const wchar_t* kChannelFilePath = L"/cd.cab";
constexpr const wchar_t* kPatchVersionPath = L"/update/patchversion.htm";
constexpr const wchar_t* kPatchPath = L"/update/patch.so.cab";
constexpr const wchar_t* kNewVersionPath = L"/update/newversionex.htm";
constexpr const wchar_t* kSetupPath = L"/update/QXRecoverySetup.run";

// The check word when the deployment names none.
constexpr const char* kDefaultCheckWord = "qexora2013";

struct UpdateSettings {
  // The report host's base address without a trailing '/'; empty: no report is sent.
  std::wstring ReportUrl;
  std::string CheckWord = kDefaultCheckWord;
  // Reads section "Online" (see the top of this file); unusable values are dropped. Always 1.
  int Load(const std::wstring& path);
};

extern UpdateSettings g_UpdateSettings;

// True when the deployment named the update host.
bool IsUpdateServiceSetUp();

// True when candidate is a later version than current: the texts are split at '.', and the
// parts compared from the left as numbers (a missing part counts as 0; a part that is no
// number compares as text after its leading digits). "2.1.0.10" is newer than "2.1.0.9".
bool IsNewerVersion(const std::wstring& candidate, const std::wstring& current);

// text without the carriage returns and line feeds at its end.
std::wstring StripLineEnds(std::wstring text);

// The value of key in a reply: the key's first occurrence, one separator character, "<#",
// then the value up to the first "#>". Empty in every other case.
std::wstring ParseTaggedValue(const std::wstring& text, const std::wstring& key);

// The partner id: HKCU "partner"; else the text after the first '_' of the file name (without
// folders and extension) of HKLM "InstallerName", stored as HKCU "partner" when not empty;
// else empty.
std::wstring GetPartnerId();

// [Other] "Phone" of the channel file, or fallback when the file or the value is missing.
std::wstring GetServicePhone(const std::wstring& fallback);

// text as UTF-8, every byte but letters, digits and "-._~" percent-encoded.
std::string UrlEncode(const std::wstring& text);

// The path of name in the per-user data folder; empty while that folder is unknown or not
// private (then nothing is downloaded into it).
std::wstring GetPrivateDataPath(const wchar_t* name);

// Checks path against path + ".sig" once more and, when it is valid, starts it as a new
// process (in a session of its own) with no arguments. A setup that fails the check is
// deleted with its signature. True with *pid (when given) once the process started.
bool StartVerifiedSetup(const std::wstring& path, pid_t* pid = nullptr);

// Removes a file and its signature; false when the file was there and stayed.
bool RemoveWithSignature(const std::wstring& path);
