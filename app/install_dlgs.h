// The installer windows: CInstallAppDlg installs one product (the decoder pack from the media
// window, or a companion product the user picks), CInstallGuideDlg is the guide of the start
// switch "/install-guide" that offers both companion products side by side.
//
// Each download and setup run happens on a thread of its own (install_support.h); the window
// only starts it and takes its progress (WM_DOWNLOAD_PROGRESS) and its results on the UI
// thread. A product whose address or signing key is not set up is not fetched: the window
// says the service is not set up.
#pragma once

#include <memory>
#include <string>

#include "app/install_support.h"
#include "online/setup_installer.h"
#include "ui/window.h"

namespace qxapp {

class CInstallAppDlg : public qx::ui::WindowImplBase {
 public:
  // kind 3: the decoder pack, downloaded as soon as the window opens; 0: the user chooses a
  // companion product ("btnAndroid" 1, "btnIphone" 2).
  explicit CInstallAppDlg(int kind);
  ~CInstallAppDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_install_app" + std::wstring(L".xml"); }
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;

  // Starts the download of m_strUrl for m_nKind (page 1 shown).
  void StartDownload();
  // Cancels a running download and waits up to 30 s for its thread.
  void CancelAndWait();
  bool IsWorking() const { return IsInstallJobRunning(m_hThread); }

  std::wstring m_strUrl;
  int m_nKind;
  // The progress relay of the download; its m_bCancel ends the download.
  std::shared_ptr<CDownLoadAssistant> m_pProgress;
  InstallJobPtr m_hThread;

 private:
  void ShowTitle(const std::wstring& text, bool hideProgress);
};

// Runs the installer of the decoder pack modally over parent; true when the pack is
// installed afterwards.
bool RunDecoderInstaller(qx::WindowId parent);

// A product button's states and their UI text keys.
enum GuideButtonState : int {
  kGuideNotInstalled = 0,  // "InstallNow"
  kGuideDownloading = 1,   // "Downloading"
  kGuideInstalled = 2,     // "Run"
  kGuideInstalling = 3,    // "Installing"
  kGuideFailed = 4,        // "InstallNow", while the failure is reported
};

class CInstallGuideDlg : public qx::ui::WindowImplBase {
 public:
  CInstallGuideDlg();
  ~CInstallGuideDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_install_guide" + std::wstring(L".xml"); }
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;

  void InitControls();
  // A product button (kind 1 or 2) was pressed.
  void OfferProduct(int kind);
  void SetButtonState(int kind, int state);
  int GetButtonState(int kind) const;
  bool IsWorking(int kind) const {
    return IsInstallJobRunning(kind == 1 ? m_hAndroidThread : m_hSecondThread);
  }

  // Read by the start-up after the guide closed; never cleared.
  int m_bContinue = 1;
  std::wstring m_strUrl;
  InstallJobPtr m_hAndroidThread;
  InstallJobPtr m_hSecondThread;
  std::shared_ptr<CDownLoadAssistant> m_AndroidAssistant;
  std::shared_ptr<CDownLoadAssistant> m_SecondAssistant;

 private:
  // The thread's end, on the UI thread: the caption again, the thread forgotten, the button
  // enabled.
  void OnThreadEnded(int kind);
  int m_nStates[2] = {kGuideNotInstalled, kGuideNotInstalled};
};

// Shows the guide modally without a parent; returns its m_bContinue.
int RunInstallGuide();

}  // namespace qxapp
