// The partition deep-scan dialog: a modal window over the main window, built from
// "dlg_deepscanpartition.xml", that searches a physical disk for partitions whose table
// entries are lost.
//
//   step 0 ("tabStep" page 0)  "listDisk": the main window's physical disks. "btnNext" (or a
//        double click on a disk) hands the search of the chosen disk to the main window,
//        which shows its progress and its finds on its result page, and closes the dialog.
//   step 1 ("tabStep" page 1)  "listLostDisk": the partitions of a search that reports to
//        the dialog, with its progress ("ScanHDProgress", "progress"). A search started
//        earlier that still runs when the dialog opens reports here, and the dialog opens on
//        this step with what it found so far. "btnScan" (or a double click on a partition)
//        hands the chosen partition to the main window for a file scan and closes; "btnPrev"
//        goes back to step 0; "btnStop" stops the search.
//   "btnClose"  closes.
//
// Every way of leaving that would stop a running search asks first ("ScanningHD"); No keeps
// the search and the dialog as they are. However the dialog goes, the search reports to the
// main window again from then on, so nothing is ever posted to a closed dialog.
//
// The caller creates the window over its own, centres it, runs it modally and deletes the
// object (RunDeepScanPartitionDlg).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/device_lists.h"
#include "ui/ui.h"

class CPartitionScanControl;
struct PartitionEntry;

namespace qxapp {

class CMainFrame;

class CDeepScanPartitionDlg : public qx::ui::WindowImplBase {
 public:
  explicit CDeepScanPartitionDlg(CMainFrame* owner);
  ~CDeepScanPartitionDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_deepscanpartition" + std::wstring(L".xml"); }

  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;
  void OnDestroy() override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;

  // "windowinit": the controls, the disk rows, and the dialog as the search's report window.
  void InitControls();
  // True when no search runs, or when the user agreed to stop it (it is stopped then).
  bool ConfirmStopSearch();
  // "btnNext" / a double click on a disk (step 0 only).
  void StartSearchInMainWindow();
  // "btnScan" / a double click on a found partition.
  void ScanSelectedPartition();
  // WM_LOSTPART_FOUND: one row of "listLostDisk" (null: nothing).
  void AddFoundPartition(const PartitionEntry* entry);
  // WM_LOSTPART_SEARCH_END.
  void OnSearchEnd();
  // "btnPrev" on step 1.
  void BackToDisks();

  int GetFoundCount() const { return m_nFoundCount; }
  bool IsSearchRunning() const;

  // Message boxes (key, flags, a count for "FoundLostDrive" or -1) and their answers; tests
  // replace them (null restores the message dialog).
  using MessageFn = std::function<int(const wchar_t* key, unsigned flags, int count)>;
  static void SetMessageFunctionForTest(MessageFn fn);

  int m_nFoundCount = 0;
  CMainFrame* m_pOwner;
  CPartitionScanControl* m_pSearch = nullptr;
  // The disks the rows of "listDisk" stand for (a row's tag is its index + 1).
  std::vector<DiskRef> m_vecDisks;
  DiskRef m_pSelectedDisk;
  qx::ui::CListUI* m_pDiskListUI = nullptr;
  qx::ui::CListUI* m_pLostListUI = nullptr;
  qx::ui::CTabLayoutUI* m_pStepTab = nullptr;
  qx::ui::CControlUI* m_pProgressText = nullptr;
  qx::ui::CProgressUI* m_pProgressBar = nullptr;

 private:
  int ShowDlgMessage(const wchar_t* key, unsigned flags, int count = -1);
  void ShowSearchControls(bool running);
  // The search reports to the main window again (the dialog is going).
  void HandBackReports();
  void CloseDialog();
  bool m_bReportsHere = false;
};

// Runs the dialog modally over the main window.
void RunDeepScanPartitionDlg(CMainFrame* owner);

}  // namespace qxapp
