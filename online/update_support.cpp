/*
 * Holds the helpers the update checks build on: the report settings, version comparison, parsing
 * of the host's replies, the partner id, and the handling of downloaded files. The helpers for
 * text keep no state, while Load fills the shared settings and GetPartnerId remembers its result
 * in the registry. A download asks GetPrivateDataPath for its target first, and a downloaded setup
 * is launched through StartVerifiedSetup, which checks the signature and removes a file that
 * fails.
 */
#include "online/update_support.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/app_environment.h"
#include "common/trace.h"
#include "online/oem_settings.h"
#include "online/signature.h"
#include "platform/qx_dylib.h"
#include "platform/qx_profile.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

extern char** environ;

UpdateSettings g_UpdateSettings;

namespace {

constexpr size_t kChannelTextChars = 259;
constexpr size_t kMaxCheckWordChars = 64;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Returns at least one part: an empty text gives one empty part, and "1..2" gives "1", "" and "2".
std::vector<std::wstring> SplitVersion(const std::wstring& text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find(L'.', start);
    parts.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return parts;
}

// <0, 0, >0 as a is below, equal to or above b; digits first by value, then the rest as text.
int ComparePart(const std::wstring& a, const std::wstring& b) {
  size_t da = 0, db = 0;
  while (da < a.size() && IsDigit(a[da])) ++da;
  while (db < b.size() && IsDigit(b[db])) ++db;
  // Leading zeros do not make a number larger.
  size_t za = 0, zb = 0;
  while (za + 1 < da && a[za] == L'0') ++za;
  while (zb + 1 < db && b[zb] == L'0') ++zb;
  // Without leading zeros the longer run of digits is the larger number, and runs of equal length
  // compare as text, so no conversion can overflow. For "010" and "9" the runs are "10" and "9": 2
  // characters against 1 gives 1. "000" keeps its last zero.
  const std::wstring na = a.substr(za, da - za), nb = b.substr(zb, db - zb);
  if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
  if (const int c = na.compare(nb); c != 0) return c;
  return a.substr(da).compare(b.substr(db));
}

// "http://" or "https://", a host, an optional port and nothing after it but '/'.
bool TakeBaseUrl(const std::wstring& text, std::wstring* base) {
  HttpUrlParts parts;
  if (!CrackHttpUrl(text, &parts) || parts.Path != "/") return false;
  // The slash is dropped because callers append paths that begin with one, as in ReportUrl
  // followed by "/update.php".
  std::wstring trimmed = text;
  while (!trimmed.empty() && trimmed.back() == L'/') trimmed.pop_back();
  *base = trimmed;
  return true;
}

bool IsUsableCheckWord(const std::wstring& word) {
  if (word.empty() || word.size() > kMaxCheckWordChars) return false;
  for (wchar_t c : word) {
    // Blanks inside the word are refused as well; the accepted range is 0x21 to 0x7E, so each
    // character is one byte in UTF-8.
    if (c <= 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string Os(const std::wstring& path) { return qx::WideToUtf8(path); }

}  // namespace

// A missing or refused entry leaves the member as it was; it is not cleared.
int UpdateSettings::Load(const std::wstring& path) {
  const std::wstring report = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"ReportUrl", L"", path));
  if (!report.empty()) {
    std::wstring base;
    if (TakeBaseUrl(report, &base)) {
      ReportUrl = base;
    } else {
      DebugPrint(L"oem.ini: ReportUrl is not an http or https base address; no update report is sent\n");
    }
  }
  const std::wstring word = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"CheckWord", L"", path));
  if (!word.empty()) {
    if (IsUsableCheckWord(word)) {
      CheckWord = qx::WideToUtf8(word);
    } else {
      DebugPrint(L"oem.ini: CheckWord is not 1 to 64 printable ASCII characters; the default stays\n");
    }
  }
  return 1;
}

bool IsUpdateServiceSetUp() { return g_OnlineSettings.UpdateHostSet; }

bool IsNewerVersion(const std::wstring& candidate, const std::wstring& current) {
  const std::vector<std::wstring> a = SplitVersion(candidate), b = SplitVersion(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A missing part counts as "0", so "1.2" and "1.2.0" are equal and neither is newer. "1.10" is
    // newer than "1.9" because the parts compare as numbers.
    const std::wstring pa = i < a.size() ? a[i] : L"0";
    const std::wstring pb = i < b.size() ? b[i] : L"0";
    if (const int c = ComparePart(pa, pb); c != 0) return c > 0;
  }
  return false;
}

std::wstring StripLineEnds(std::wstring text) {
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return text;
}

std::wstring ParseTaggedValue(const std::wstring& text, const std::wstring& key) {
  if (key.empty()) return {};
  const size_t at = text.find(key);
  if (at == std::wstring::npos) return {};
  // One character after the key is skipped unseen, normally '='. In "version=<#1.2#>" open is 8
  // and close is 13, so the 3 characters from 10 on, "1.2", are returned. The size test also keeps
  // compare from throwing on a text that ends early.
  const size_t open = at + key.size() + 1;
  if (open + 2 > text.size() || text.compare(open, 2, L"<#") != 0) return {};
  const size_t close = text.find(L"#>", open + 2);
  if (close == std::wstring::npos) return {};
  return text.substr(open + 2, close - open - 2);
}

std::wstring GetPartnerId() {
  std::wstring partner;
  // A stored partner is returned as it is; the installer's name is consulted only when there is
  // none.
  if (qx::RegReadString(qx::RegistryHive::CurrentUser, kUpdateProductKey, kPartnerValue, &partner))
    return partner;
  std::wstring installer;
  if (!qx::RegReadString(qx::RegistryHive::LocalMachine, kUpdateProductKey, kInstallerNameValue, &installer))
    return {};
  const size_t slash = installer.find_last_of(L"/\\");
  // An installer called "C:\get\setup_abc.exe" becomes "setup_abc" and yields "abc". The cut is at
  // the first underscore, so "setup_a_b.exe" yields "a_b".
  std::wstring name = slash == std::wstring::npos ? installer : installer.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  const size_t underscore = name.find(L'_');
  if (underscore == std::wstring::npos) return {};
  partner = name.substr(underscore + 1);
  if (partner.empty()) return {};
  qx::RegWriteString(qx::RegistryHive::CurrentUser, kUpdateProductKey, kPartnerValue, partner);
  return partner;
}

std::wstring GetServicePhone(const std::wstring& fallback) {
  const std::wstring path = GetAppDataPath(kChannelFileName);
  if (path.empty()) return fallback;
  const std::wstring phone =
      qx::TruncateUtf16(qx::ReadProfileString(L"Other", L"Phone", L"", path), kChannelTextChars);
  return phone.empty() ? fallback : phone;
}

std::string UrlEncode(const std::wstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes are needed: with a negative char the shift below would index outside kHex.
  // U+00E9 is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char c : qx::WideToUtf8(text)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An empty result means that nothing may be written there; callers must test for it before a
// download.
std::wstring GetPrivateDataPath(const wchar_t* name) {
  if (g_strAppDataFolder.empty()) return {};
  const std::string problem = qx::DescribeUntrustedPath(Os(g_strAppDataFolder), true);
  if (!problem.empty()) {
    DebugPrint(L"Update: the data folder %ls, nothing is downloaded into it\n",
               qx::Utf8ToWide(problem).c_str());
    return {};
  }
  return GetAppDataPath(name);
}

bool RemoveWithSignature(const std::wstring& path) {
  ::unlink(Os(path + kSignatureSuffix).c_str());
  // The result speaks for the file alone, and a file that was already gone counts as removed.
  return ::unlink(Os(path).c_str()) == 0 || errno == ENOENT;
}

bool StartVerifiedSetup(const std::wstring& path, pid_t* pid) {
  const std::string os = Os(path);
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused here even when it leads to a
  // regular file.
  if (path.empty() || ::lstat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Checked right before the start: what runs is what was signed.
  const qx::online::SignatureCheck check = qx::online::VerifyFileSignature(path, path + kSignatureSuffix);
  if (check != qx::online::SignatureCheck::Valid) {
    DebugPrint(L"Update: setup %ls refused (%s); it is removed\n", path.c_str(),
               qx::online::SignatureCheckText(check));
    RemoveWithSignature(path);
    return false;
  }
  // Only the owner may run (and change) it.
  if (::chmod(os.c_str(), 0700) != 0) return false;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The setup gets a session of its own, so it does not hang on the session of the program that is
  // about to end.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg0 = os;
  char* argv[] = {arg0.data(), nullptr};
  pid_t child = -1;
  // posix_spawn returns the error number itself and does not report through errno. A 0 means that
  // the process was created, not that the setup succeeded.
  const int rc = posix_spawn(&child, os.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    DebugPrint(L"Update: setup %ls did not start (error %d)\n", path.c_str(), rc);
    return false;
  }
  if (pid != nullptr) *pid = child;
  return true;
}
