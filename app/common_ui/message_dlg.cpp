// The message dialog (see message_dlg.h).
#include "app/common_ui/message_dlg.h"

#include <cstdio>
#include <memory>

#include "app/common_ui/ui_thread_call.h"
#include "common/language/language.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "platform/qx_strings.h"
#include "ui/application.h"
#include "ui/label.h"
#include "ui/paint_manager.h"

using qx::ui::CButtonUI;
using qx::ui::CCheckBoxUI;
using qx::ui::CControlUI;
using qx::ui::CLabelUI;
using qx::ui::TNotifyUI;

// Builds the message window from its skin, runs it modally and turns the button that closed it
// into a result code. The constructor stores the texts and flags; the controls are filled later by
// InitWindow, when Notify reports the window's creation. Clicks arrive through the same Notify and
// OnClick maps control names to results. The answers are kept in members because the controls are
// gone once OnClose has run, while the object lives on until its creator has read them.
// ShowMessageDlg takes a request to the UI thread, or to standard error when there is no window
// system.
CMessageDlg::CMessageDlg(const wchar_t* message, const wchar_t* title, unsigned flags, bool showHtml)
    : m_strMessage(message ? message : L""),
      m_strTitle(title ? title : L""),
      m_uFlags(flags),
      m_bShowHtml(showHtml) {
  EnableShadow(true);
}

CMessageDlg::~CMessageDlg() = default;

void CMessageDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == qx::ui::notify::kWindowInit) {
    InitWindow();
  } else if (msg.sType == qx::ui::notify::kClick) {
    OnClick(msg);
  }
}

void CMessageDlg::InitWindow() {
  if (auto* caption = FindControl<CLabelUI>(L"caption")) caption->SetText(m_strTitle);
  if (auto* context = FindControl<CLabelUI>(L"context")) {
    context->SetShowHtml(m_bShowHtml);
    context->SetText(m_strMessage);
  }
  // One icon: information wins over error, error over warning; none of them set: information.
  const wchar_t* logo = L"infoLogo";
  // The tests run in order of rank, so one icon shows even if several bits are set: flags 0x34 (4,
  // 0x10 and 0x20) fail here, pass the error test and show "errorLogo".
  if (m_uFlags & kMsgFlagInfo) {
    logo = L"infoLogo";
  } else if (m_uFlags & kMsgFlagError) {
    logo = L"errorLogo";
  } else if (m_uFlags & kMsgFlagWarning) {
    logo = L"warnLogo";
  }
  if (CControlUI* icon = FindControl(logo)) icon->SetVisible(true);

  auto* btnYes = FindControl<CButtonUI>(L"btnYes");
  auto* btnClose = FindControl<CButtonUI>(L"btnClose");
  if (btnYes != nullptr && btnClose != nullptr) {
    // The single button answers 6, while closing the window in another way still gives 7, so a
    // caller can tell the two apart even in a plain notice.
    if (!(m_uFlags & kMsgFlagTwoButtons)) {
      // One button: "btnYes" takes the place of "btnClose".
      const QRect place = btnClose->GetPos();
      btnClose->SetVisible(false);
      btnYes->SetPos(place);
    }
    if (!m_strYesText.empty()) btnYes->SetText(m_strYesText);
    if (!m_strCloseText.empty()) btnClose->SetText(m_strCloseText);
  }
  if (!m_strLeftText.empty()) {
    if (auto* btnLeft = FindControl<CButtonUI>(L"btnLeft")) {
      btnLeft->SetVisible(true);
      btnLeft->SetText(m_strLeftText);
    }
  }
}

// The three buttons end the dialog, the two radio options just record the choice and leave it
// open. Other names are ignored.
void CMessageDlg::OnClick(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    CloseWith(kMsgResultNo);
  } else if (name == L"btnYes") {
    CloseWith(kMsgResultYes);
  } else if (name == L"btnLeft") {
    CloseWith(kMsgResultLeft);
  } else if (name == L"RemainPath") {
    m_nSamePathChoice = 0;
  } else if (name == L"OnSamePath") {
    m_nSamePathChoice = 1;
  }
}

void CMessageDlg::CloseWith(int result) {
  // The result is stored before Close because RunMessageDlg reads this member, not what ShowModal
  // returns.
  m_nResult = result;
  Close(result);
}

void CMessageDlg::OnClose(bool& bHandled) {
  // Closed by a button or from outside: the window goes at once; m_nResult keeps what a
  // button set (7 otherwise). The check box's state is kept for the creator, who reads it
  // after the modal run, when the controls are gone.
  auto* check = FindControl<CCheckBoxUI>(L"checkRemainFullPath");
  m_bRemainFullPathChecked = check != nullptr && check->GetCheck();
  DestroyWindow();
  bHandled = true;
}

bool CMessageDlg::IsRemainFullPathChecked() const {
  if (!IsWindow()) return m_bRemainFullPathChecked;
  auto* check = FindControl<CCheckBoxUI>(L"checkRemainFullPath");
  return check != nullptr && check->GetCheck();
}

// This and the next four lines of access work on the live control and store nothing, so a call
// that finds no control is lost. SetButtonTexts is different: it stores.
void CMessageDlg::SetRemainFullPathText(const wchar_t* key) {
  if (auto* check = FindControl<CCheckBoxUI>(L"checkRemainFullPath")) check->SetText(GetUIText(key));
}

void CMessageDlg::SetRemainFullPathChecked(bool selected) {
  if (auto* check = FindControl<CCheckBoxUI>(L"checkRemainFullPath")) check->SetCheck(selected, false);
}

void CMessageDlg::ShowRemainFullPath() {
  if (CControlUI* check = FindControl(L"checkRemainFullPath")) check->SetVisible(true);
}

void CMessageDlg::ShowRadioGroup() {
  if (CControlUI* group = FindControl(L"RadioGroup")) group->SetVisible(true);
}

// The texts reach the buttons in InitWindow, so call this before the window is created; a later
// call changes nothing on screen.
void CMessageDlg::SetButtonTexts(const std::wstring& yes, const std::wstring& close,
                                 const std::wstring& left) {
  m_strYesText = yes;
  m_strCloseText = close;
  m_strLeftText = left;
}

namespace {

// Where no dialog can be shown (no window system, no skin), the text still reaches the user.
int PrintMessage(const std::wstring& message, const std::wstring& title) {
  // Title "Error" and text "No disk" give "Error: No disk"; without a title the text stands alone.
  const std::string line = qx::WideToUtf8(title.empty() ? message : title + L": " + message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Nobody can answer here, so a question counts as declined.
  return kMsgResultNo;
}

int RunMessageDlg(qx::WindowId parent, const std::wstring& message, const std::wstring& title, unsigned flags,
                  bool showHtml) {
  auto dlg = std::make_unique<CMessageDlg>(message.c_str(), title.c_str(), flags, showHtml);
  // The skin is checked first, so Create is not tried without one; a failed Create ends in the
  // same printed text.
  if (!qx::ui::CPaintManagerUI::IsResourceLoaded() || !dlg->Create(parent, std::wstring(), 0)) {
    return PrintMessage(message, title);
  }
  dlg->CenterWindow();
  dlg->ShowModal();
  return dlg->m_nResult;
}

void ShowErrorBox(const wchar_t* text, const wchar_t* caption) {
  ShowMessageDlg(qx::kNoWindow, text, caption, kMsgFlagError, false);
}

}  // namespace

int ShowMessageDlg(qx::WindowId parent, const wchar_t* message, const wchar_t* title, unsigned flags,
                   bool showHtml) {
  // Null becomes an empty text before a string is built from it, and the lambda below captures
  // these copies rather than the caller's pointers.
  const std::wstring text = message ? message : L"";
  const std::wstring caption = title ? title : L"";
  if (!qx::ui::CUiApplication::IsInitialized()) return PrintMessage(text, caption);
  return CallOnUiThread<int>([=] { return RunMessageDlg(parent, text, caption, flags, showHtml); },
                             kMsgResultNo);
}

void InstallMessageDialogHandlers() {
  SetMessageDialogHandler(&ShowMessageDlg);
  SetErrorBoxHandler(&ShowErrorBox);
}
