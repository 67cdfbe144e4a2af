// The program's message box: a small modal window built from the skin layout
// "dlg_message.xml". It shows a title, a text (plain or mark-up), one of three icons and one
// or two buttons, and tells which button closed it. The same dialog serves as the prompt that
// asks, before a recovery, how the target folders are laid out: its creators show the radio
// group "RadioGroup" or the check box "checkRemainFullPath", which stay hidden otherwise.
//
// Controls the dialog addresses by name: "caption" (title), "context" (text), "infoLogo",
// "errorLogo", "warnLogo" (icons, hidden until one is shown), "btnYes", "btnClose", "btnLeft"
// (buttons; "btnLeft" hidden unless it has a text), "RadioGroup" (a hidden container with
// the options "RemainPath" and "OnSamePath"), "checkRemainFullPath" (a hidden check box).
// A control missing from the layout is skipped.
//
// Results: 6 (kMsgResultYes) for "btnYes", 12 (kMsgResultLeft) for "btnLeft", 7
// (kMsgResultNo) for "btnClose" and for every other way of closing the window.
//
// Windows live on the UI thread: create, show and delete the dialog there. ShowMessageDlg
// may be called from any thread; from a worker it runs the dialog on the UI thread and waits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qx_messages.h"
#include "ui/window.h"

// Message flags (bits may be combined; other bits are ignored).
constexpr unsigned kMsgFlagTwoButtons = 0x04;  // "btnYes" and "btnClose"; without it "btnYes" alone
constexpr unsigned kMsgFlagError = 0x10;
constexpr unsigned kMsgFlagWarning = 0x20;
constexpr unsigned kMsgFlagInfo = 0x40;

// Results.
constexpr int kMsgResultYes = 6;
constexpr int kMsgResultNo = 7;
constexpr int kMsgResultLeft = 12;

class CMessageDlg : public qx::ui::WindowImplBase {
 public:
  // message and title may be null (empty texts).
  CMessageDlg(const wchar_t* message, const wchar_t* title, unsigned flags, bool showHtml);
  ~CMessageDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_message.xml"; }

  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;

  // Fills the controls from the texts and flags (on "windowinit", before the first show).
  void InitWindow();

  // The state of "checkRemainFullPath"; after the window has closed, its state at closing.
  // False when the control is missing.
  bool IsRemainFullPathChecked() const;
  // The text of "checkRemainFullPath" becomes the UI text of key.
  void SetRemainFullPathText(const wchar_t* key);
  void SetRemainFullPathChecked(bool selected);
  void ShowRemainFullPath();
  void ShowRadioGroup();

  // Texts of the three buttons; an empty text keeps the skin's label ("btnLeft" stays
  // hidden while its text is empty).
  void SetButtonTexts(const std::wstring& yes, const std::wstring& close, const std::wstring& left);

  int m_nResult = kMsgResultNo;
  int m_nSamePathChoice = 0;  // 0 "RemainPath", 1 "OnSamePath"

 private:
  void CloseWith(int result);

  std::wstring m_strMessage;
  std::wstring m_strTitle;
  std::wstring m_strYesText;
  std::wstring m_strCloseText;
  std::wstring m_strLeftText;
  unsigned m_uFlags;
  bool m_bShowHtml;
  // "checkRemainFullPath" as it was when the window closed (its controls go with it).
  bool m_bRemainFullPathChecked = false;
};

// Creates the dialog over parent (kNoWindow: none), centres it, runs it modally and returns
// its result (6, 7 or 12). Without a window system or a skin the text goes to standard error
// and the result is 7.
int ShowMessageDlg(qx::WindowId parent, const wchar_t* message, const wchar_t* title, unsigned flags,
                   bool showHtml);

// Makes the message dialog the box of the common services: ShowLastErrorMessage's dialog and
// the trace's error box (the engine's boxes by key are installed with
// InstallEngineMessageBoxHandler, message_box.h). Call once on the UI thread after the
// window library is set up.
void InstallMessageDialogHandlers();
