// The save and load dialogs of result files: small modal windows ("dlg_saveresult.xml",
// "dlg_loaddata.xml") that run the writer or the reader (results/result_file.h) on a thread of
// their own and show its progress ("SaveProgress" / "LoadProgress", per mille).
//
// The thread never touches a control or shows a message: it posts its progress and, at its
// end, its status to the dialog; the UI thread shows what has to be shown and closes the
// window. "btnStop" and WM_RESULT_FILE_STOP ask the thread to stop before its next record
// ("Hint" then reads the UI text "StopRecover" and "btnStop" is disabled). Closing the window
// while the thread runs ("btnClose", the window's close) stops the thread and waits for it
// first: it stops before its next record, so the wait is short and needs no pumping.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "results/result_file.h"
#include "ui/window.h"

class CResultStore;

// Progress of the thread: wParam = records done, lParam = their count.
constexpr uint32_t WM_RESULT_FILE_PROGRESS = qx::kWmUser + 13;
// As "btnStop" (nothing in the program sends it).
constexpr uint32_t WM_RESULT_FILE_STOP = qx::kWmUser + 16;
// The thread ended; wParam = its ResultFileStatus.
constexpr uint32_t WM_RESULT_FILE_DONE = qx::kWmUser + 17;

class CResultFileDlg : public qx::ui::WindowImplBase {
 public:
  ~CResultFileDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;

  // "btnStop" and WM_RESULT_FILE_STOP.
  void StopWork();
  bool IsWorking() const { return m_thread.joinable(); }
  ResultFileStatus GetStatus() const { return m_eStatus; }

 protected:
  CResultFileDlg(std::wstring path, const wchar_t* progressName);
  // "windowinit": checks what can be checked on the UI thread and starts the thread (Start).
  virtual void OnWindowInit() = 0;
  // The thread's work; returns its status.
  virtual ResultFileStatus Work() = 0;
  // The UI thread, after the thread ended: shows what must be shown; the window closes after.
  virtual void OnWorkDone(ResultFileStatus status) = 0;
  void Start();
  // Progress from the thread: posted only when the shown per mille changes.
  void ReportProgress(uint32_t done, uint32_t total);
  void StopAndJoin();
  // Once, after the thread has ended: OnWorkDone with its status.
  void FinishWork();

  std::wstring m_strPath;
  std::atomic<int> m_bStop{0};

 private:
  const wchar_t* m_pProgressName;
  std::thread m_thread;
  qx::WindowId m_idSelf = qx::kNoWindow;
  int m_nLastPermille = -1;
  ResultFileStatus m_eStatus = ResultFileStatus::Stopped;
  std::atomic<ResultFileStatus> m_eThreadStatus{ResultFileStatus::Stopped};
  bool m_bStarted = false;
  bool m_bFinished = false;
};

// The save dialog: writes request from store into the path.
class CSaveResultDlg : public CResultFileDlg {
 public:
  CSaveResultDlg(const std::wstring& path, ResultSaveRequest request, const CResultStore* store);
  ~CSaveResultDlg() override { StopAndJoin(); }
  std::wstring GetSkinFile() override { return L"dlg_saveresult" + std::wstring(L".xml"); }

  // True when the file was written completely.
  bool m_bResult = false;

 protected:
  void OnWindowInit() override;
  ResultFileStatus Work() override;
  void OnWorkDone(ResultFileStatus status) override;

 private:
  ResultSaveRequest m_request;
  const CResultStore* m_pStore;
};

// What the load dialog needs of the main window.
struct ResultLoadHooks {
  CResultStore* results = nullptr;
  std::vector<uint8_t> key;
  // Before the thread starts (UI thread): clear the result lists and close the device of the
  // previous scan.
  std::function<void()> clearResults;
  // After a complete load (UI thread): the device reopened from the file (the window keeps
  // it), the header and the number of items loaded.
  std::function<void(qx::FileHandle device, const std::string& devicePosix, const ScanResultHeader& header,
                     uint32_t count)>
      onLoaded;
};

// The load dialog: reads the header on "windowinit", then opens the device and loads the
// records on its thread.
class CLoadDataDlg : public CResultFileDlg {
 public:
  CLoadDataDlg(const std::wstring& path, ResultLoadHooks hooks);
  ~CLoadDataDlg() override;
  std::wstring GetSkinFile() override { return L"dlg_loaddata" + std::wstring(L".xml"); }

  int m_nMode = 0;
  const ScanResultHeader& GetHeader() const { return m_header; }
  uint32_t GetLoadedCount() const { return m_counts.Kept; }

 protected:
  void OnWindowInit() override;
  ResultFileStatus Work() override;
  void OnWorkDone(ResultFileStatus status) override;

 private:
  ResultLoadHooks m_hooks;
  ScanResultHeader m_header;
  ResultLoadCounts m_counts;
  qx::FileHandle m_hDevice = qx::kInvalidHandle;
  std::string m_strDevicePosix;
};

// Shows the message of a status over parent (none for a status without one): errors of a
// load with the error icon, the others with the information icon.
void ShowResultFileMessage(ResultFileStatus status, qx::WindowId parent, bool loading);
