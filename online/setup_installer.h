// Downloading and running the setup of a further product: the video decoder pack (kind 3)
// and the two companion products (kinds 1 and 2).
//
// One scheme serves every installer: the setup is downloaded into a private folder of ours
// (made with mkdtemp, mode 0700, removed when the run ends) under a file name made safe from
// the address's last segment; its detached signature is downloaded from the same address
// with ".sig" appended and checked against the deployment's public key (signature.h). A
// setup whose signature does not check out is deleted and never started. The check is made
// again immediately before the setup starts; it is started with posix_spawn from an
// argument vector (no shell) and waited for.
//
// "Silent" for our Linux setups is the single argument kSilentSetupArgument: the setup then
// asks nothing and shows no window.
//
// Nothing is downloaded when the product's address is empty or not http/https, or when no
// public key is configured (nothing could ever be started then).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "online/http_transport.h"
#include "online/signature.h"

namespace qx::online {

// The install kinds.
enum InstallKind : int {
  kInstallAndroidCompanion = 1,
  kInstallSecondCompanion = 2,
  kInstallDecoderPack = 3,
};

// The file name of a setup whose address has no usable last segment.
constexpr const wchar_t* kDefaultSetupFileName = L"downloadinstall.exe";
// The longest setup file name kept (the rest of the name is cut).
constexpr size_t kMaxSetupFileNameChars = 100;
// The argument that runs one of our setups without questions or windows.
constexpr const char* kSilentSetupArgument = "--silent";
// The path of the decoder pack on the update host.
constexpr const wchar_t* kDecoderPackPath = L"/decode.exe";

// The setup address of a kind: the partner settings "AndroidQXRestore" (1) and
// "iPhoneQXRestore" (2), the update host's decoder pack (3); empty for any other kind.
std::wstring GetInstallerUrl(int kind);

// The last segment of url's path (query and fragment dropped), with every character but
// ASCII letters, digits, '.', '-' and '_' replaced by '_', a leading '.' replaced by '_', cut
// to kMaxSetupFileNameChars; kDefaultSetupFileName when that leaves nothing.
std::wstring MakeSetupFileName(const std::wstring& url);

// True when a setup may be fetched from url: an http or https address and a configured
// public key.
bool IsSetupSourceConfigured(const std::wstring& url);

// A private folder in the temporary folder (GetTempFolder), made with mkdtemp (mode 0700),
// removed with everything in it when the object goes.
class CPrivateTempFolder {
 public:
  CPrivateTempFolder();
  ~CPrivateTempFolder();
  CPrivateTempFolder(const CPrivateTempFolder&) = delete;
  CPrivateTempFolder& operator=(const CPrivateTempFolder&) = delete;

  bool Ok() const { return !m_path.empty(); }
  // The folder, without a trailing '/'; empty when it could not be made.
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

enum class SetupOutcome {
  kNotConfigured,     // no address or no public key: nothing was sent
  kDownloadFailed,    // the setup or its signature could not be fetched (or was cancelled)
  kSignatureRefused,  // the signature did not check out; the setup was deleted
  kNotStarted,        // the setup could not be started (or failed its last check)
  kFinished,          // the setup ran and ended
};

struct SetupResult {
  SetupOutcome Outcome = SetupOutcome::kNotConfigured;
  // The setup's exit status once kFinished (128 + the signal for a killed setup).
  int ExitCode = -1;
  bool Ran() const { return Outcome == SetupOutcome::kFinished; }
  // The outcomes the installers report as a failed download.
  bool FailedBeforeRun() const {
    return Outcome != SetupOutcome::kFinished && Outcome != SetupOutcome::kNotStarted;
  }
};

// Starts setup (its signature in signatureFile checked once more first) with arguments and
// waits for it to end. False, with nothing started, when the check fails or the process
// cannot be made; *exitCode gets the exit status otherwise.
bool RunVerifiedSetup(const std::string& setup, const std::string& signatureFile,
                      const std::vector<std::string>& arguments, int* exitCode);

// The whole scheme for url: download (progress to the callback, which may cancel; may be
// null), signature check, then beforeRun (may be empty; it gets the setup's path, called on
// this thread just before the last check), then the run with arguments. Blocks until the
// setup ended; the private folder is removed before it returns.
SetupResult DownloadAndRunSetup(const std::wstring& url, IDownLoadCallBack* progress,
                                const std::vector<std::string>& arguments,
                                const std::function<void(const std::string& setup)>& beforeRun = {});

// The per cent of a download: received * 100 / length in single precision, truncated; 0 for
// an unknown length, at most 100.
int DownloadPercent(uint32_t received, uint32_t length);

}  // namespace qx::online

// Relays download progress to a window as WM_DOWNLOAD_PROGRESS (wParam the identifier the
// window gave, lParam the per cent). The owner clears m_bCancel before each download and sets
// it to end the download at its next progress report. Safe to share with the downloading
// thread; posting to a window that is gone does nothing.
class CDownLoadAssistant : public IDownLoadCallBack {
 public:
  CDownLoadAssistant() = default;
  void Init(int id, qx::WindowId window) {
    m_nId = id;
    m_hWnd = window;
  }
  int OnStatus(int) override { return 0; }
  int OnBegin(const std::wstring&, int) override { return 0; }
  int OnProgress(int failed, int reserved, uint32_t received, uint32_t length) override;
  int OnComplete() override { return 0; }

  int m_nId = 0;
  qx::WindowId m_hWnd = qx::kNoWindow;
  std::atomic<int> m_bCancel{0};
};
