// The installer windows (see install_dlgs.h).
#include "app/install_dlgs.h"

#include <chrono>
#include <thread>

#include "app/common_ui/message_box.h"
#include "app/common_ui/ui_thread_call.h"
#include "app/main_frame_commands.h"
#include "common/language/language.h"
#include "online/stats_client.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;
using qx::online::GetInstallerUrl;
using qx::online::IsSetupSourceConfigured;
using qx::online::SetupResult;

namespace {

// How long the dialogs wait for their threads when they close.
constexpr uint32_t kInstallAppWaitMs = 30000;
// Given to one wait for each of the two jobs, one after the other, which makes 1000 ms for both.
constexpr uint32_t kGuideWaitMs = 500;
// How long the guide shows a failed download before its button is offered again.
constexpr auto kGuideFailurePause = std::chrono::milliseconds(2500);
// The guide's "progress" value after a failure.
constexpr intptr_t kGuideFailedProgress = 1000;

// The guide's names only: in CInstallAppDlg kind 2 belongs to "btnIphone". A kind other than 2
// gives "btnAndroid", so callers check the kind first.
const wchar_t* GuideButtonName(int kind) { return kind == 2 ? L"btnQxRecover" : L"btnAndroid"; }
const wchar_t* GuideStateKey(int state) {
  switch (state) {
    case kGuideDownloading:
      return L"Downloading";
    case kGuideInstalled:
      return L"Run";
    case kGuideInstalling:
      return L"Installing";
    // kGuideFailed and kGuideNotInstalled both come here, so a failed product offers its install
    // text again.
    default:
      return L"InstallNow";
  }
}

// Opens an installed companion product; true when it is installed.
bool OpenInstalledCompanion(int kind) {
  // The path is looked up at each call, so a product installed a moment ago is found. The result
  // tells that a path exists, not that the program started.
  const std::wstring path = GetCompanionAppPath(kind);
  if (path.empty()) return false;
  LaunchInstalledProgram(path);
  return true;
}

}  // namespace

// ---- CInstallAppDlg ----

CInstallAppDlg::CInstallAppDlg(int kind)
    : m_nKind(kind == qx::online::kInstallDecoderPack ? kind : 0),
      m_pProgress(std::make_shared<CDownLoadAssistant>()) {
  EnableShadow(true);
}

// Sets the flag without waiting. The job holds its own reference to the progress object, so it can
// still read the flag when the dialog is gone.
CInstallAppDlg::~CInstallAppDlg() { m_pProgress->m_bCancel = 1; }

void CInstallAppDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kWindowInit) {
    // The decoder pack leaves nothing to choose, so its download starts with the window; the other
    // kinds wait for a click on a product button.
    if (m_nKind == qx::online::kInstallDecoderPack) {
      if (CControlUI* caption = FindControl(L"caption")) caption->SetText(L"Decoder");
      if (auto* tab = FindControl<CTabLayoutUI>(L"tabMain")) tab->SelectItem(1, false);
      m_strUrl = GetInstallerUrl(m_nKind);
      StartDownload();
    }
  } else if (msg.sType == notify::kClick) {
    OnClick(msg);
  }
}

void CInstallAppDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(kIdCancel);
  } else if ((name == L"btnAndroid" || name == L"btnIphone") && !IsWorking()) {
    const int kind = name == L"btnAndroid" ? 1 : 2;
    if (OpenInstalledCompanion(kind)) {
      Close(kIdOk);
      return;
    }
    // Until this click m_nKind is 0, because the constructor keeps no kind but the decoder pack's.
    m_nKind = kind;
    m_strUrl = GetInstallerUrl(kind);
    if (auto* tab = FindControl<CTabLayoutUI>(L"tabMain")) tab->SelectItem(1, false);
    StartDownload();
  }
}

void CInstallAppDlg::OnClose(bool& bHandled) {
  // Every way of closing stops the download first; the base then destroys the window.
  CancelAndWait();
  bHandled = false;
}

intptr_t CInstallAppDlg::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  if (msg.id == WM_DOWNLOAD_PROGRESS) {
    if (auto* bar = FindControl<CProgressUI>(L"progress")) bar->SetValue(static_cast<int>(msg.lParam));
    bHandled = true;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(msg, bHandled);
}

void CInstallAppDlg::ShowTitle(const std::wstring& text, bool hideProgress) {
  if (hideProgress) {
    if (CControlUI* bar = FindControl(L"progress")) bar->SetVisible(false);
  }
  if (CControlUI* title = FindControl(L"Title")) title->SetText(text);
}

void CInstallAppDlg::StartDownload() {
  // Two jobs at once would share one progress object and its cancel flag.
  if (IsWorking()) return;
  if (!IsSetupSourceConfigured(m_strUrl)) {
    ShowTitle(GetUIText(L"ServiceNotSetUp"), true);
    return;
  }
  if (CControlUI* bar = FindControl(L"progress")) bar->SetVisible(true);
  ShowTitle(GetUIText(L"Downloading"), false);
  m_pProgress->Init(0, GetHWND());
  // Cleared before the job exists; clearing it later could wipe out the cancel request of a
  // closing window.
  m_pProgress->m_bCancel = 0;
  // The thread has its own copies: it may outlive the dialog while a setup runs.
  const qx::WindowId window = GetHWND();
  const int kind = m_nKind;
  const std::wstring url = m_strUrl;
  std::shared_ptr<CDownLoadAssistant> progress = m_pProgress;
  m_hThread = StartInstallJob([window, kind, url, progress] {
    const SetupResult result = RunInstallKind(kind, url, progress.get(), [window](const std::string&) {
      // The job reaches the window by its handle and never through a captured dialog pointer,
      // which could outlive the dialog.
      RunOnWindow(window, [](WindowImplBase& w) {
        if (CControlUI* title = w.FindControl(L"Title")) title->SetText(GetUIText(L"Installing"));
      });
    });
    if (result.FailedBeforeRun()) {
      // A cancelled download also ends here, without an error text.
      if (progress->m_bCancel != 0) return;  // the dialog is closing
      RunOnWindow(window, [](WindowImplBase& w) {
        if (CControlUI* bar = w.FindControl(L"progress")) bar->SetVisible(false);
        if (CControlUI* title = w.FindControl(L"Title")) title->SetText(GetUIText(L"DownloadErr"));
      });
      return;
    }
    // The decoder pack has no program to open. For a companion the path is looked up again; when
    // there is none, nothing opens and the dialog still closes with kIdOk.
    if (kind != qx::online::kInstallDecoderPack) OpenInstalledCompanion(kind);
    RunOnWindow(window, [](WindowImplBase& w) { w.Close(kIdOk); });
  });
  // No job was started, so the "Downloading" title set above is replaced and the bar hidden again.
  if (!m_hThread) ShowTitle(GetUIText(L"DownloadErr"), true);
}

void CInstallAppDlg::CancelAndWait() {
  if (!m_hThread) return;
  // The flag comes before the wait, or the download would run on while this thread waits for it.
  // The reset afterwards drops only the dialog's reference and turns a second call into a no-op.
  m_pProgress->m_bCancel = 1;
  WaitForInstallJob(m_hThread, kInstallAppWaitMs);
  m_hThread.reset();
}

bool RunDecoderInstaller(qx::WindowId parent) {
  auto dlg = std::make_unique<CInstallAppDlg>(qx::online::kInstallDecoderPack);
  if (dlg->Create(parent, std::wstring(), kUiWsDialog)) {
    dlg->CenterWindow();
    dlg->ShowModal();
  }
  // The answer comes from what is installed, not from how the dialog ended: a user who cancels but
  // already has the pack gets true, and so does a caller whose dialog could not be created.
  return IsDecoderPackInstalled();
}

// ---- CInstallGuideDlg ----

CInstallGuideDlg::CInstallGuideDlg()
    : m_AndroidAssistant(std::make_shared<CDownLoadAssistant>()),
      m_SecondAssistant(std::make_shared<CDownLoadAssistant>()) {
  EnableShadow(true);
}

CInstallGuideDlg::~CInstallGuideDlg() {
  m_AndroidAssistant->m_bCancel = 1;
  m_SecondAssistant->m_bCancel = 1;
}

void CInstallGuideDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kWindowInit) {
    InitControls();
  } else if (msg.sType == notify::kClick) {
    OnClick(msg);
  }
}

void CInstallGuideDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  // Here "btnIphone" only closes the guide; it picks no product as it does in CInstallAppDlg.
  if (name == L"btnClose" || name == L"btnIphone") {
    Close(kIdOk);
  } else if (name == L"btnAndroid") {
    OfferProduct(1);
  } else if (name == L"btnQxRecover") {
    OfferProduct(2);
  }
}

void CInstallGuideDlg::OnClose(bool& bHandled) {
  // Running downloads stop at their next progress report; a thread whose setup still runs
  // finishes by itself.
  m_AndroidAssistant->m_bCancel = 1;
  m_SecondAssistant->m_bCancel = 1;
  // Both flags are set before the first wait, so the second download can already stop while the
  // first is waited for.
  WaitForInstallJob(m_hAndroidThread, kGuideWaitMs);
  WaitForInstallJob(m_hSecondThread, kGuideWaitMs);
  bHandled = false;
}

intptr_t CInstallGuideDlg::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  if (msg.id == WM_DOWNLOAD_PROGRESS) {
    // Here wParam 1 stands for kind 2 and 0 for kind 1, the same numbers the failure branch of
    // OfferProduct posts.
    const wchar_t* name = msg.wParam == 1 ? L"progress_PC" : L"progress_Android";
    if (auto* bar = FindControl<CProgressUI>(name)) bar->SetValue(static_cast<int>(msg.lParam));
    bHandled = true;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(msg, bHandled);
}

void CInstallGuideDlg::InitControls() {
  if (CControlUI* caption = FindControl(L"caption")) caption->SetText(GetUIText(L"ProductName"));
  for (int kind : {1, 2}) {
    SetButtonState(kind, GetCompanionAppPath(kind).empty() ? kGuideNotInstalled : kGuideInstalled);
  }
  // Done here and not in the constructor, because the window handle exists only after Create.
  m_AndroidAssistant->Init(0, GetHWND());
  m_SecondAssistant->Init(1, GetHWND());
}

void CInstallGuideDlg::SetButtonState(int kind, int state) {
  if (kind != 1 && kind != 2) return;
  // Kind 1 uses element 0 and kind 2 element 1, hence the test above. The state is stored even
  // when the skin lacks the button.
  m_nStates[kind - 1] = state;
  if (CControlUI* button = FindControl(GuideButtonName(kind)))
    button->SetText(GetUIText(GuideStateKey(state)));
}

int CInstallGuideDlg::GetButtonState(int kind) const {
  return kind == 1 || kind == 2 ? m_nStates[kind - 1] : kGuideNotInstalled;
}

void CInstallGuideDlg::OfferProduct(int kind) {
  if (kind != 1 && kind != 2) return;
  // Queued for each click, also when the product is installed already or its download is running.
  QueueStatEvent(kind == 1 ? L"RozazuzUroruzir" : L"QxReocery", 0, nullptr);
  if (OpenInstalledCompanion(kind)) return;
  if (IsWorking(kind)) return;  // its download runs already
  const std::wstring url = GetInstallerUrl(kind);
  if (!IsSetupSourceConfigured(url)) {
    ShowMessage(L"ServiceNotSetUp", GetHWND(), 0x40);
    return;
  }
  // The button stays disabled until OnThreadEnded, which is called both at the end of the job and
  // when no job could be started.
  if (CControlUI* button = FindControl(GuideButtonName(kind))) button->SetEnabled(false);
  SetButtonState(kind, kGuideDownloading);
  // Each product has its own progress object and cancel flag, so both downloads can run side by
  // side.
  std::shared_ptr<CDownLoadAssistant> progress = kind == 1 ? m_AndroidAssistant : m_SecondAssistant;
  progress->m_bCancel = 0;
  // A click on the other product overwrites this field, so the job works with its own copy of the
  // address.
  m_strUrl = url;
  const qx::WindowId window = GetHWND();
  auto setState = [window, kind](int state) {
    RunOnWindow(window, [kind, state](WindowImplBase& w) {
      // The cast makes sure that the window behind the handle is a guide before its state is
      // changed.
      if (auto* guide = dynamic_cast<CInstallGuideDlg*>(&w)) guide->SetButtonState(kind, state);
    });
  };
  InstallJobPtr job = StartInstallJob([window, kind, url, progress, setState] {
    const SetupResult result = RunInstallKind(
        kind, url, progress.get(), [&setState](const std::string&) { setState(kGuideInstalling); });
    if (result.FailedBeforeRun()) {
      // After a cancel, the message and the pause are skipped, so a closing guide is not held up
      // by them.
      if (progress->m_bCancel == 0) {
        setState(kGuideFailed);
        // Reported over the guide only while it is there.
        CallOnUiThread<bool>(
            [window] {
              if (WindowImplBase::FromHandle(window) == nullptr) return false;
              ShowMessage(L"DownloadErr", window, 0x10);
              return true;
            },
            false);
        // This holds up the job's thread, not the window. The button stays disabled meanwhile,
        // since OnThreadEnded is requested only after the pause.
        std::this_thread::sleep_for(kGuideFailurePause);
      }
      setState(kGuideNotInstalled);
      qx::CMessageBus::Instance().Post(window, WM_DOWNLOAD_PROGRESS, kind == 2 ? 1 : 0, kGuideFailedProgress);
    } else {
      OpenInstalledCompanion(kind);
      setState(kGuideInstalled);
    }
    RunOnWindow(window, [kind](WindowImplBase& w) {
      if (auto* guide = dynamic_cast<CInstallGuideDlg*>(&w)) guide->OnThreadEnded(kind);
    });
  });
  (kind == 1 ? m_hAndroidThread : m_hSecondThread) = job;
  // With a null job, OnThreadEnded turns kGuideDownloading back into kGuideNotInstalled and
  // enables the button, so the user can try again.
  if (!job) OnThreadEnded(kind);
}

void CInstallGuideDlg::OnThreadEnded(int kind) {
  if (CControlUI* caption = FindControl(L"caption")) caption->SetText(GetUIText(L"ProductName"));
  InstallJobPtr& job = kind == 1 ? m_hAndroidThread : m_hSecondThread;
  // The job requests this call as its own last step and may still count as running; its handle is
  // then kept.
  if (job && !IsInstallJobRunning(job)) job.reset();
  if (!job && GetButtonState(kind) == kGuideDownloading) SetButtonState(kind, kGuideNotInstalled);
  if (CControlUI* button = FindControl(GuideButtonName(kind))) button->SetEnabled(true);
}

int RunInstallGuide() {
  auto guide = std::make_unique<CInstallGuideDlg>();
  if (!guide->Create(qx::kNoWindow, std::wstring(), kUiWsDialog)) return 1;
  guide->CenterWindow();
  guide->ShowModal();
  // The guide object outlives its window here, so the field can be read after ShowModal has
  // returned.
  return guide->m_bContinue;
}

}  // namespace qxapp
