// The update dialog: tells the user that a newer version was announced (the description the
// update client read), downloads its setup with a progress bar when the user agrees, and
// starts the setup and closes the program when asked to.
//
//   "btnUpdate"             page 1 of "tabMain", the download starts on its own thread
//   "btnClose", "btnCancle" cancel a running download, wait for its thread, close (result 1)
//   "btnInst"               shown once the setup arrived and its signature checked out;
//                           starts it (its signature is checked once more right before) and
//                           closes the dialog and the main window
//
// The setup comes from oem.ini [Partner] "Update" when that is an http or https address,
// else from the update host; its detached signature from the same address with ".sig". It
// lands in the per-user data folder ("QXRecoverySetup.run"). A setup whose signature does not
// check out is removed and counts as a failed download.
//
// Threads: the download thread sets the progress value only; the end of the download reaches
// the dialog as WM_UPDATE_DOWNLOAD_DONE. The thread is stopped and joined before the window
// goes, so it never calls into a destroyed dialog.
//
// The main window creates the dialog with new and runs it modally; the dialog deletes itself
// when its window is gone.
#pragma once

#include <atomic>
#include <string>

#include "online/http_transport.h"
#include "platform/qx_thread.h"
#include "ui/controls.h"
#include "ui/window.h"

namespace qxapp {

// From the download thread to the dialog: wParam 1 when the setup is ready, 0 on failure.
constexpr uint32_t WM_UPDATE_DOWNLOAD_DONE = qx::kWmUser + 60;

class CUpdateDlg : public qx::ui::WindowImplBase, public IDownLoadCallBack {
 public:
  explicit CUpdateDlg(qx::WindowId mainWnd);
  ~CUpdateDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_findnewversion" + std::wstring(L".xml"); }
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;
  void OnDestroy() override;
  void OnFinalMessage() override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;

  int OnStatus(int) override { return 0; }
  int OnBegin(const std::wstring&, int) override { return 0; }
  int OnProgress(int failed, int reserved, uint32_t received, uint32_t length) override;
  int OnComplete() override { return 0; }

  // The download thread's body: true when the setup arrived and its signature checked out.
  bool DownloadSetup();
  bool IsDownloading() const { return m_downloadThread.IsRunning(); }

  // The setup's address (see the top of this file).
  static std::wstring GetSetupUrl();

  // Dialogs of the test that need the object after its window is gone keep it alive with
  // this: OnFinalMessage then leaves the deletion to them.
  bool m_bDeleteOnFinal = true;

 private:
  void StartDownload();
  // Cancels a running download and waits for its thread, the window kept painting.
  void StopDownload();
  void OnDownloadDone(bool ok);
  void InstallSetup();
  void ShowFailure();

  qx::CWorkerThread m_downloadThread;
  std::atomic<int> m_bCancel{1};
  qx::WindowId m_hMainWnd;
  qx::WindowId m_idSelf = qx::kNoWindow;
  // Looked up once on the UI thread; the download thread sets its value.
  qx::ui::CProgressUI* m_pProgress = nullptr;
  bool m_bStopping = false;
};

// Creates the dialog over the main window and runs it modally.
void RunUpdateDialog(qx::WindowId mainWnd);

}  // namespace qxapp
