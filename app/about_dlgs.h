// The about and feedback dialogs of the main menu ("menuAbout", "menuFeedback").
//
// CAboutDlg shows the product name, the program's version and the partner's logo, and opens
// the maker's web site (the setting SiteUrl, http or https only) with the desktop's opener.
// CFeedbackDlg sends a suggestion and an optional contact to the statistics service; an
// empty suggestion is refused. Without a site or a statistics service the command says the
// service is not set up and nothing is sent.
//
// Both are modal over the main window and delete themselves when their window is gone: the
// caller creates, centres and runs them, and does not delete them.
#pragma once

#include <functional>
#include <string>

#include "ui/window.h"

namespace qxapp {

class CAboutDlg : public qx::ui::WindowImplBase {
 public:
  CAboutDlg() { EnableShadow(true); }

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_about.xml"; }
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnFinalMessage() override { delete this; }

  void InitControls();
  void OpenSite();
};

class CFeedbackDlg : public qx::ui::WindowImplBase {
 public:
  CFeedbackDlg() { EnableShadow(true); }

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_feedback.xml"; }
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnFinalMessage() override { delete this; }

  void Submit();
};

// Runs each dialog modally over owner.
void ShowAboutDlg(qx::WindowId owner);
void ShowFeedbackDlg(qx::WindowId owner);

}  // namespace qxapp
