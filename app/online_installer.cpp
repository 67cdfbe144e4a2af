// The in-place companion installer (see online_installer.h).
#include "app/online_installer.h"

#include "app/main_frame_commands.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// The longest the destructor waits for the job's thread after asking it to cancel, in
// milliseconds.
constexpr uint32_t kInstallerEndWaitMs = 15000;

// Hands the download's per cent to the owner's progress bar on the UI thread, once per
// change.
class COwnerProgress : public IDownLoadCallBack {
 public:
  COwnerProgress(qx::WindowId owner, int kind, std::shared_ptr<std::atomic<int>> cancel)
      : m_owner(owner), m_kind(kind), m_cancel(std::move(cancel)) {}
  int OnStatus(int) override { return 0; }
  int OnBegin(const std::wstring&, int) override { return 0; }
  int OnComplete() override { return 0; }
  int OnProgress(int, int, uint32_t received, uint32_t length) override {
    // The flag is looked at only when progress is reported, so a cancel takes effect at the next
    // report and not at once.
    if (m_cancel->load() != 0) return 1;
    const int percent = qx::online::DownloadPercent(received, length);
    // m_last starts at -1, so a first report of 0 per cent still reaches the bar.
    if (percent == m_last) return 0;
    m_last = percent;
    // A copy, so the function handed to the UI thread doesn't refer to this object, which lives on
    // the job's stack.
    const int kind = m_kind;
    RunOnWindow(m_owner, [kind, percent](WindowImplBase& w) {
      if (auto* bar = w.FindControl<CProgressUI>(CompanionProgressName(kind))) bar->SetValue(percent);
    });
    return 0;
  }

 private:
  qx::WindowId m_owner;
  int m_kind;
  std::shared_ptr<std::atomic<int>> m_cancel;
  int m_last = -1;
};

}  // namespace

const wchar_t* CompanionButtonName(int kind) {
  return kind == 2 ? L"btnQXIPhoneRecover" : L"btnQXAndroidRecover";
}
const wchar_t* CompanionProgressName(int kind) {
  return kind == 2 ? L"InstallProgressIphone" : L"InstallProgressAndroid";
}

COnlineInstaller::~COnlineInstaller() {
  if (!IsRunning()) return;
  *m_bCancel = 1;
  WaitForInstallJob(m_hThread, kInstallerEndWaitMs);
}

bool COnlineInstaller::Start(int kind) {
  // One job at a time: a second click is refused while the thread runs, since both would share
  // m_bCancel and m_hThread.
  if (m_pOwner == nullptr || IsRunning() || (kind != 1 && kind != 2)) return false;
  m_nKind = kind;
  *m_bCancel = 0;
  const qx::WindowId owner = m_pOwner->GetHWND();
  const std::wstring url = qx::online::GetInstallerUrl(kind);
  // The job captures only copies and a share of the flag, never the installer itself. It may
  // therefore outlast the destructor's limited wait without touching freed memory.
  std::shared_ptr<std::atomic<int>> cancel = m_bCancel;
  m_hThread = StartInstallJob([owner, kind, url, cancel] {
    COwnerProgress progress(owner, kind, cancel);
    const qx::online::SetupResult result = RunInstallKind(kind, url, &progress);
    if (result.Ran()) {
      const std::wstring path = GetCompanionAppPath(kind);
      if (!path.empty()) LaunchInstalledProgram(path);
    }
    // Failures are silent here: the button simply comes back.
    RunOnWindow(owner, [kind](WindowImplBase& w) {
      if (CControlUI* button = w.FindControl(CompanionButtonName(kind))) button->SetVisible(true);
      if (CControlUI* bar = w.FindControl(CompanionProgressName(kind))) bar->SetVisible(false);
    });
  });
  return m_hThread != nullptr;
}

}  // namespace qxapp
