// The update dialog (see update_dlg.h).
#include "app/update_dlg.h"

#include "common/app_environment.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/trace.h"
#include "online/oem_settings.h"
#include "online/update_client.h"
#include "online/update_support.h"
#include "platform/qx_registry.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;

CUpdateDlg::CUpdateDlg(qx::WindowId mainWnd) : m_hMainWnd(mainWnd) { EnableShadow(true); }

CUpdateDlg::~CUpdateDlg() {
  // Never left running: the thread reports to this object.
  m_bCancel.store(1);
  m_downloadThread.Join();
}

void CUpdateDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kWindowInit) {
    m_idSelf = GetHWND();
    m_pProgress = FindControl<CProgressUI>(L"progress");
    if (CControlUI* content = FindControl(L"updateContent")) content->SetText(g_Update.GetInformation());
  }
  WindowImplBase::Notify(msg);
}

void CUpdateDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose" || name == L"btnCancle") {
    StopDownload();
    Close(1);
  } else if (name == L"btnUpdate") {
    StartDownload();
  } else if (name == L"btnInst") {
    InstallSetup();
  }
}

void CUpdateDlg::OnClose(bool& bHandled) {
  // However the window closes, the download thread ends before it goes.
  StopDownload();
  bHandled = false;
}

void CUpdateDlg::OnDestroy() {
  // A window destroyed without closing (its owner went first) still ends the thread before its
  // controls go: the thread sets the progress bar.
  m_bCancel.store(1);
  m_downloadThread.Join();
  m_pProgress = nullptr;
}

void CUpdateDlg::OnFinalMessage() {
  if (m_bDeleteOnFinal) delete this;
}

intptr_t CUpdateDlg::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  if (msg.id == WM_UPDATE_DOWNLOAD_DONE) {
    bHandled = true;
    m_downloadThread.Join();
    OnDownloadDone(msg.wParam != 0);
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(msg, bHandled);
}

int CUpdateDlg::OnProgress(int /*failed*/, int /*reserved*/, uint32_t received, uint32_t length) {
  if (m_bCancel.load() != 0) return 1;
  // Progress values are the one thing a worker sets on a control directly.
  if (m_pProgress != nullptr && length != 0) {
    m_pProgress->SetValue(
        static_cast<int>(static_cast<float>(received) * 100.0f / static_cast<float>(length)));
  }
  return 0;
}

std::wstring CUpdateDlg::GetSetupUrl() {
  const std::wstring& partner = g_OemSettings.Update;
  if (partner.compare(0, 4, L"http") == 0) return partner;
  if (!IsUpdateServiceSetUp()) return {};
  return g_OnlineSettings.UpdateUrl(kSetupPath);
}

void CUpdateDlg::StartDownload() {
  if (m_downloadThread.IsRunning()) return;
  if (auto* tab = FindControl<CTabLayoutUI>(L"tabMain")) tab->SelectItem(1);
  if (CControlUI* update = FindControl(L"btnUpdate")) update->SetVisible(false);
  m_bCancel.store(0);
  if (!m_downloadThread.Start([this] {
        const bool ok = DownloadSetup();
        qx::CMessageBus::Instance().Post(m_idSelf, WM_UPDATE_DOWNLOAD_DONE, ok ? 1 : 0);
      })) {
    ShowFailure();
  }
}

bool CUpdateDlg::DownloadSetup() {
  const std::wstring url = GetSetupUrl();
  const std::wstring target = GetPrivateDataPath(kSetupFileName);
  if (url.empty() || target.empty()) {
    DebugPrint(L"Update: no setup address or no private data folder; nothing is downloaded\n");
    return false;
  }
  // The old setup goes first; only a setup whose signature checks out stays.
  if (qx::online::DownloadSignedFile(url, target, this) != qx::online::SignedDownload::kOk) return false;
  g_ConfigSettings.WriteInt(L"main", L"HasNewInstaller", 1);
  const std::wstring version = g_Update.GetNewVersion();
  if (!version.empty()) {
    qx::RegWriteString(qx::RegistryHive::CurrentUser, kUpdateProductKey, kDownloadedUpdateVersionValue,
                       version);
  }
  return true;
}

void CUpdateDlg::StopDownload() {
  if (m_bStopping || !m_downloadThread.IsRunning()) {
    m_downloadThread.Join(0);
    return;
  }
  m_bStopping = true;
  m_bCancel.store(1);
  {
    // The transfer ends at its next step, or by its stall limit when nothing arrives.
    CWaitCursor wait;
    CUiApplication::WaitWithPump([this] { return !m_downloadThread.IsRunning(); }, qx::kInfinite);
  }
  m_downloadThread.Join();
  m_bStopping = false;
}

void CUpdateDlg::ShowFailure() {
  if (CControlUI* progress = FindControl(L"progress")) progress->SetVisible(false);
  if (CControlUI* title = FindControl(L"Title")) title->SetText(GetUIText(L"DownloadErr"));
}

void CUpdateDlg::OnDownloadDone(bool ok) {
  if (!ok) {
    ShowFailure();
    return;
  }
  if (CControlUI* inst = FindControl(L"btnInst")) inst->SetVisible(true);
  if (CControlUI* cancel = FindControl(L"btnCancle")) cancel->SetVisible(false);
  if (CControlUI* title = FindControl(L"Title")) title->SetText(GetUIText(L"NowInstUpdate"));
}

void CUpdateDlg::InstallSetup() {
  // The signature is checked once more right before the start.
  if (!StartVerifiedSetup(GetAppDataPath(kSetupFileName))) {
    if (CControlUI* inst = FindControl(L"btnInst")) inst->SetVisible(false);
    ShowFailure();
    return;
  }
  qx::CMessageBus::Instance().Post(m_hMainWnd, qx::ui::kWmClose);
  Close(1);
}

void RunUpdateDialog(qx::WindowId mainWnd) {
  auto* dlg = new CUpdateDlg(mainWnd);
  if (!dlg->Create(mainWnd, std::wstring(), kUiWsDialog)) {
    delete dlg;
    return;
  }
  dlg->CenterWindow();
  dlg->ShowModal();  // the dialog deletes itself once its window is gone
}

}  // namespace qxapp
