/*
 * Turns a product kind or address into a finished setup run: settings give the address, the
 * address gives a local file name, and the downloaded file is verified, started and waited for.
 * DownloadAndRunSetup drives this sequence and owns the private folder, so the files exist only
 * until it returns. RunVerifiedSetup does its own check and does not rely on the one made after
 * the download. Addresses and signing key come from g_OemSettings and g_OnlineSettings, which must
 * be loaded first. CDownLoadAssistant links back to the caller: progress leaves as window
 * messages, a cancel arrives through its atomic flag.
 */
#include "online/setup_installer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/trace.h"
#include "online/oem_settings.h"
#include "online/signature.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"

extern char** environ;

namespace qx::online {

namespace {

// Compares ranges instead of calling iswalnum, whose answer depends on the locale: a letter such
// as 'é' must not pass.
bool IsSafeNameChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
         c == L'-' || c == L'_';
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

std::wstring GetInstallerUrl(int kind) {
  switch (kind) {
    case kInstallAndroidCompanion:
      return g_OemSettings.AndroidQXRestore;
    case kInstallSecondCompanion:
      return g_OemSettings.iPhoneQXRestore;
    case kInstallDecoderPack:
      return g_OnlineSettings.UpdateUrl(kDecoderPackPath);
    default:
      return std::wstring();
  }
}

std::wstring MakeSetupFileName(const std::wstring& url) {
  std::wstring path = url;
  // Cut first, since a '/' inside a query would otherwise be taken for the last slash of the path.
  const size_t cut = path.find_first_of(L"?#");
  if (cut != std::wstring::npos) path.resize(cut);
  // The name comes from the path, never from the host: an address without a '/' after its
  // host (or without any '/') names no file.
  const size_t scheme = path.find(L"://");
  const size_t pathStart = scheme == std::wstring::npos ? 0 : path.find(L'/', scheme + 3);
  const size_t slash = pathStart == std::wstring::npos ? std::wstring::npos : path.rfind(L'/');
  std::wstring name =
      slash == std::wstring::npos || slash < pathStart ? std::wstring() : path.substr(slash + 1);
  if (name.size() > kMaxSetupFileNameChars) name.resize(kMaxSetupFileNameChars);
  for (wchar_t& c : name) {
    if (!IsSafeNameChar(c)) c = L'_';
  }
  // No hidden file, and never "." or "..".
  if (!name.empty() && name[0] == L'.') name[0] = L'_';
  return name.empty() ? std::wstring(kDefaultSetupFileName) : name;
}

bool IsSetupSourceConfigured(const std::wstring& url) {
  if (url.empty() || g_OnlineSettings.SigningKey.empty()) return false;
  HttpUrlParts parts;
  return CrackHttpUrl(url, &parts);
}

CPrivateTempFolder::CPrivateTempFolder() {
  // mkdtemp replaces the six X in place and so needs a writable buffer. m_path is set only on
  // success; left empty, it tells Ok and the destructor that there is no folder.
  std::string pattern = qx::GetTempFolder() + "/qxr-setup-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

CPrivateTempFolder::~CPrivateTempFolder() {
  if (m_path.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

bool RunVerifiedSetup(const std::string& setup, const std::string& signatureFile,
                      const std::vector<std::string>& arguments, int* exitCode) {
  const SignatureCheck check = VerifyFileSignature(qx::Utf8ToWide(setup), qx::Utf8ToWide(signatureFile));
  if (check != SignatureCheck::Valid) {
    DebugPrint(L"setup refused before its start: %s\n", SignatureCheckText(check));
    RemoveFile(setup);
    return false;
  }
  std::vector<std::string> args;
  args.push_back(setup);
  args.insert(args.end(), arguments.begin(), arguments.end());
  // argv points into the strings of args, so args must be complete before this loop and stay
  // unchanged until posix_spawn has returned.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The setup starts with the default signal handling and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The handling of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, setup.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself; errno is not the place to look.
  if (rc != 0) {
    DebugPrint(L"setup could not be started (error %d)\n", rc);
    return false;
  }
  int status = 0;
  pid_t done = -1;
  // A signal handled by this process can interrupt the wait. Without the retry the setup would
  // still be running while its status was lost.
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  // Stays -1 when waitpid fails; the function still returns true then, because the setup did
  // start. A setup ended by SIGKILL (9) gives 128 + 9 = 137.
  int code = -1;
  if (done == pid) {
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  if (exitCode != nullptr) *exitCode = code;
  return true;
}

SetupResult DownloadAndRunSetup(const std::wstring& url, IDownLoadCallBack* progress,
                                const std::vector<std::string>& arguments,
                                const std::function<void(const std::string& setup)>& beforeRun) {
  SetupResult result;
  if (!IsSetupSourceConfigured(url)) {
    result.Outcome = SetupOutcome::kNotConfigured;
    return result;
  }
  CPrivateTempFolder folder;
  // Set in advance for the early returns: a folder that cannot be made and a failed or cancelled
  // download both report this outcome.
  result.Outcome = SetupOutcome::kDownloadFailed;
  if (!folder.Ok()) return result;
  const std::string setup = folder.Path() + "/" + qx::WideToUtf8(MakeSetupFileName(url));
  const std::string signature = setup + qx::WideToUtf8(kSignatureSuffix);

  switch (DownloadSignedFile(url, qx::Utf8ToWide(setup), progress)) {
    case SignedDownload::kOk:
      break;
    case SignedDownload::kDownloadFailed:
      return result;
    case SignedDownload::kSignatureRefused:
      result.Outcome = SetupOutcome::kSignatureRefused;
      return result;
  }
  // Only our own user may run it; the folder admits nobody else anyway.
  ::chmod(setup.c_str(), 0700);
  // Runs ahead of the second check, so a change that beforeRun makes to the file is caught as
  // well.
  if (beforeRun) beforeRun(setup);
  int code = -1;
  if (!RunVerifiedSetup(setup, signature, arguments, &code)) {
    result.Outcome = SetupOutcome::kNotStarted;
    return result;
  }
  result.Outcome = SetupOutcome::kFinished;
  result.ExitCode = code;
  return result;
}

// Float, because received * 100 in 32 bits would wrap from about 43 MB on. 999 of 1000 bytes give
// 99.9, thus 99; 300 of 200 give 150, clamped to 100.
int DownloadPercent(uint32_t received, uint32_t length) {
  if (length == 0) return 0;
  const float percent = static_cast<float>(received) * 100.0f / static_cast<float>(length);
  const int value = static_cast<int>(percent);
  return value > 100 ? 100 : (value < 0 ? 0 : value);
}

}  // namespace qx::online

// The cancel flag is tested before posting, so the call that sees it sends no more progress. The
// nonzero return ends the download.
int CDownLoadAssistant::OnProgress(int /*failed*/, int /*reserved*/, uint32_t received, uint32_t length) {
  if (m_bCancel.load() != 0) return 1;
  if (m_hWnd != qx::kNoWindow) {
    qx::CMessageBus::Instance().Post(m_hWnd, WM_DOWNLOAD_PROGRESS, static_cast<uintptr_t>(m_nId),
                                     qx::online::DownloadPercent(received, length));
  }
  return 0;
}
