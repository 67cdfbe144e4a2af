// The recovery window: runs the recovery of the checked results (engine/core/RecoverProcess)
// and shows which item is written, a progress bar, a Stop button and, at the end, a report
// of what was written, what failed and what was not come to, with a button that opens the
// target folder.
//
// Threads: the run's worker never touches a control. It reports through CRecoverDlgLink,
// which posts to this window: the progress of the copies (WM_RECOVER_PROGRESS, posted by the
// engine), the two texts (coalesced: one WM_RECOVER_TEXTS stands for any number of
// changes) and its end (WM_RECOVER_DONE). Its questions run on the UI thread while the
// worker waits (CallOnUiThread); a question whose window is gone is answered "cancel" at once.
//
// Lifetime: the main window creates the dialog, runs it modally and deletes it. Closing the
// window while the run goes on stops the run and waits for it, dispatching messages, at most
// kCloseWaitMs; a worker that is still busy then (a device that hangs in a read) is handed
// with its run to a thread of its own that frees both when it ends, so the window never
// waits without limit and the worker never uses freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/VolumeEntry.h"
#include "engine/core/RecoverProcess.h"
#include "platform/qx_messages.h"
#include "ui/ui.h"

namespace qxapp {

class CMainFrame;

// Messages of the recovery window besides the engine's WM_RECOVER_PROGRESS and
// WM_RECOVER_ERROR.
constexpr uint32_t WM_RECOVER_TEXTS = qx::kWmUser + 50;  // the two texts changed
constexpr uint32_t WM_RECOVER_DONE = qx::kWmUser + 52;   // the run has ended

// The run's view: what the worker shows, handed to the window as posted messages, and what
// it asks. Made shared (std::make_shared): a question holds the link while it waits.
class CRecoverDlgLink final : public IRecoverRunView, public std::enable_shared_from_this<CRecoverDlgLink> {
 public:
  explicit CRecoverDlgLink(qx::WindowId window) : m_window(window) {}

  void SetFileCountText(const std::wstring& text) override;
  void SetFileNameText(const std::wstring& text) override;
  int ShowMessageByKey(unsigned flags, const wchar_t* key) override;
  std::wstring BrowseForFolder() override;
  void OnFileFailed(const RecoverFailure& failure) override;
  int ShowSuccess(const std::wstring& text, const std::wstring& title) override;
  void CloseDialog() override;

  // The window is going: questions get "cancel", nothing more is posted.
  void Detach();
  // The texts as the worker set them last; clears the "texts posted" mark.
  void TakeTexts(std::wstring* count, std::wstring* name);
  std::wstring SuccessText() const;

 private:
  void PostTexts();

  const qx::WindowId m_window;
  std::atomic<bool> m_bDetached{false};
  std::atomic<bool> m_bTextsPosted{false};
  mutable std::mutex m_lock;
  std::wstring m_strCount;
  std::wstring m_strName;
  std::wstring m_strSuccess;
};

// Opens the target folder at the end of a run (the desktop's file manager); tests replace it
// (null restores the file manager).
using FolderOpener = std::function<void(const std::string& posixFolder)>;
void SetFolderOpenerForTest(FolderOpener opener);

class CRecoverProcessDlg : public qx::ui::WindowImplBase {
 public:
  // How long closing the window waits for a running worker.
  static constexpr uint32_t kCloseWaitMs = 10000;
  // How long the start waits for the main window's thumbnail worker (deep-scan finds).
  static constexpr uint32_t kThumbnailWaitMs = 5000;

  CRecoverProcessDlg(CMainFrame* mainWindow, const std::wstring& targetPath, int keepStructure,
                     bool singleFile);
  // For tests and other owners: the run's inputs without a main window (the setup's
  // results, scan controller, scan mode, volume and partition disk; the rest is filled here).
  CRecoverProcessDlg(RecoverRunSetup source, const std::wstring& targetPath, int keepStructure,
                     bool singleFile);
  ~CRecoverProcessDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_recovering" + std::wstring(L".xml"); }

  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;
  void OnClose(bool& bHandled) override;

  // Stop button and WM_RECOVER_ERROR: the run ends at its next item or piece.
  void StopRun();

  // ---- state, for the owner and tests ----
  bool IsRunning() const;
  bool IsFinished() const { return m_bFinished; }
  const CRecoverProcess* GetRun() const { return m_pRun.get(); }
  std::wstring GetTargetPath() const { return m_setup.targetPath; }

 private:
  void OnWindowInit();
  void OnRecoverProgress(int perMille);
  void ShowTexts();
  // The run has ended: the end report replaces the progress.
  void ShowReport();
  void OpenTarget();
  void SetText(const wchar_t* name, const std::wstring& text);

  CMainFrame* m_pMainFrame = nullptr;
  // The run's inputs but its window and its volume finder.
  RecoverRunSetup m_setup;
  bool m_bFinished = false;
  bool m_bStopPressed = false;
  bool m_bClosing = false;
  bool m_bThumbnailsStopped = false;
  qx::ui::CProgressUI* m_pProgress = nullptr;
  std::shared_ptr<CRecoverDlgLink> m_pLink;
  std::unique_ptr<CRecoverProcess> m_pRun;
  // Volumes of recycle-bin items, by letter; asked by the worker.
  std::shared_ptr<std::mutex> m_pVolumesLock = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<wchar_t, std::unique_ptr<VolumeEntry>>> m_pVolumes =
      std::make_shared<std::map<wchar_t, std::unique_ptr<VolumeEntry>>>();
};

}  // namespace qxapp
