// Operations of the main window that the dispatch already reaches and that later work fills
// in: the device lists and scan control, the result feed, rows and thumbnails, sorting and
// filters, the format list, the recovery hand-over, the other commands, the result files
// and the online services. Each marks itself in the handler trace and says in the
// diagnostic trace that it is not in this build yet; none changes what the window shows.
#include "app/main_frame.h"

namespace qxapp {

// ---- device lists and scan control ----
void CMainFrame::FillDeviceLists() { PendingHandler(L"FillDeviceLists"); }
size_t CMainFrame::GetFoundPartitionCount() const { return 0; }
void CMainFrame::AddFoundPartitionRows() { PendingHandler(L"AddFoundPartitionRows"); }
void CMainFrame::ShowScanProgress(const qx::Message&) { PendingHandler(L"ShowScanProgress"); }
void CMainFrame::ScanFoundPartition(uintptr_t) { PendingHandler(L"ScanFoundPartition"); }
void CMainFrame::UpdateRemovablePage() { PendingHandler(L"UpdateRemovablePage"); }
void CMainFrame::StartRecycleScan() { PendingHandler(L"StartRecycleScan"); }
void CMainFrame::OnPauseScanButton() { PendingHandler(L"OnPauseScanButton"); }
void CMainFrame::RefreshRemovableList() { PendingHandler(L"RefreshRemovableList"); }
void CMainFrame::ScanListedPartition(int) { PendingHandler(L"ScanListedPartition"); }
void CMainFrame::LoadVirtualDisk() { PendingHandler(L"LoadVirtualDisk"); }
void CMainFrame::StartDiskListScan() { PendingHandler(L"StartDiskListScan"); }
void CMainFrame::StartAllDiskScan() { PendingHandler(L"StartAllDiskScan"); }
void CMainFrame::StartRemovableScan() { PendingHandler(L"StartRemovableScan"); }
void CMainFrame::ScanSelectedLostPartition() { PendingHandler(L"ScanSelectedLostPartition"); }
void CMainFrame::SelectDeepScanTarget() { PendingHandler(L"SelectDeepScanTarget"); }
void CMainFrame::PauseScan() { PendingHandler(L"PauseScan"); }
void CMainFrame::ResumeScan() { PendingHandler(L"ResumeScan"); }

// ---- result feed, rows, thumbnails, sorting and filters ----
void CMainFrame::PreviewSelected() { PendingHandler(L"PreviewSelected"); }

// ---- recovery hand-over ----
void CMainFrame::RecoverChecked() { PendingHandler(L"RecoverChecked"); }


// ---- online services ----
void CMainFrame::ShowUpdateDialog() { PendingHandler(L"ShowUpdateDialog"); }
void CMainFrame::StartManualUpdateCheck() { PendingHandler(L"StartManualUpdateCheck"); }

}  // namespace qxapp
