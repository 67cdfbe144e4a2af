// The about and feedback dialogs (see about_dlgs.h).
#include "app/about_dlgs.h"

#include "app/common_ui/message_box.h"
#include "app/common_ui/shell_functions.h"
#include "app/partner_logo.h"
#include "common/app_environment.h"
#include "common/language/ui_texts.h"
#include "common/text_functions.h"
#include "online/oem_settings.h"
#include "online/stats_client.h"
#include "ui/skin.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// Runs two modal dialogs whose button clicks arrive through Notify and are told apart by control
// name in OnClick. The about dialog fills its controls on the window-init notification and passes
// the configured site on only after a URL check. The feedback dialog reads its two edits, sends
// them, reports the result and closes. The opening functions allocate each dialog on the heap;
// after a successful Create the object deletes itself in OnFinalMessage, so only a failed Create
// is followed by delete.
constexpr unsigned kInfoIcon = 0x40;

}  // namespace

// ---- CAboutDlg ----

void CAboutDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kWindowInit) {
    InitControls();
  } else if (msg.sType == notify::kClick) {
    OnClick(msg);
  }
}

void CAboutDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(kIdOk);
  } else if (name == L"buttonSite" || name == L"buttonSiteEn") {
    OpenSite();
  }
}

void CAboutDlg::InitControls() {
  if (CControlUI* product = FindControl(L"ProductName")) product->SetText(g_strProductName);
  if (CControlUI* version = FindControl(L"LabelVersion")) version->SetText(GetOwnFileVersion());
  // With no partner logo configured, the control keeps what the skin gave it.
  if (!g_OemSettings.AboutLogo.empty()) {
    if (CControlUI* logo = FindControl(L"AboutLogo")) ApplyPartnerLogo(logo, g_OemSettings.AboutLogo);
  }
}

void CAboutDlg::OpenSite() {
  const std::wstring& site = g_OnlineSettings.SiteUrl;
  // An unset address and one that the URL check refuses get the same message, and neither reaches
  // OpenUrl.
  if (site.empty() || !IsOpenableUrl(site)) {
    ShowMessage(L"ServiceNotSetUp", GetHWND(), kInfoIcon);
    return;
  }
  OpenUrl(GetHWND(), site);
}

// ---- CFeedbackDlg ----

void CFeedbackDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kClick) OnClick(msg);
}

void CFeedbackDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(kIdCancel);
  } else if (name == L"btnSubmit") {
    Submit();
  }
}

void CFeedbackDlg::Submit() {
  CControlUI* suggestion = FindControl(L"Feedback");
  CControlUI* contactEdit = FindControl(L"contact");
  // A control missing from the skin reads as empty text, so a missing suggestion edit ends in the
  // refusal below.
  const std::wstring text = suggestion ? suggestion->GetText() : std::wstring();
  const std::wstring contact = contactEdit ? contactEdit->GetText() : std::wstring();
  if (text.empty()) {
    ShowMessage(L"inputSuggest", GetHWND(), kInfoIcon);
    if (suggestion) suggestion->SetFocus();
    return;
  }
  bool sent = false;
  {
    // The inner block ends the wait cursor's life before the result message is shown.
    CWaitCursor wait;
    sent = SendFeedback(text, contact);
  }
  ShowMessage(sent ? L"suggestOK" : L"suggestFail", GetHWND(), kInfoIcon);
  // A failed send closes the dialog too; only the result code differs.
  Close(sent ? kIdOk : kIdCancel);
}

// ---- opening ----

void ShowAboutDlg(qx::WindowId owner) {
  auto* dlg = new CAboutDlg();
  if (!dlg->Create(owner, std::wstring(), kUiWsDialog)) {
    delete dlg;
    return;
  }
  dlg->CenterWindow();
  dlg->ShowModal();
}

void ShowFeedbackDlg(qx::WindowId owner) {
  // Without a statistics service there is nowhere to send it.
  if (g_StatsClient.StatsUrl.empty()) {
    ShowMessage(L"ServiceNotSetUp", owner, kInfoIcon);
    return;
  }
  auto* dlg = new CFeedbackDlg();
  if (!dlg->Create(owner, std::wstring(), kUiWsDialog)) {
    delete dlg;
    return;
  }
  dlg->CenterWindow();
  dlg->ShowModal();
}

}  // namespace qxapp
