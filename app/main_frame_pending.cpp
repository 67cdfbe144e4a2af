// Operations of the main window that the dispatch already reaches and that later work fills
// in: the device lists and scan control, the result feed, rows and thumbnails, sorting and
// filters, the format list, the recovery hand-over, the other commands, the result files
// and the online services. Each marks itself in the handler trace and says in the
// diagnostic trace that it is not in this build yet; none changes what the window shows.
//
// The one exception is the close button: until the close prompt exists it closes the
// window at once, so that the program can always be left.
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
void CMainFrame::ApplyTreeSelection() { PendingHandler(L"ApplyTreeSelection"); }
void CMainFrame::ApplyTreeChecks() { PendingHandler(L"ApplyTreeChecks"); }
void CMainFrame::ShowResultMenu(TNotifyUI&) { PendingHandler(L"ShowResultMenu"); }
void CMainFrame::ApplyNameFilter() { PendingHandler(L"ApplyNameFilter"); }
void CMainFrame::SortResultList(TNotifyUI&) { PendingHandler(L"SortResultList"); }
void CMainFrame::PreviewSelected() { PendingHandler(L"PreviewSelected"); }
void CMainFrame::OnRowCheck(TNotifyUI&) { PendingHandler(L"OnRowCheck"); }
void CMainFrame::OnMultiSelectEnd() { PendingHandler(L"OnMultiSelectEnd"); }
void CMainFrame::OnCheckSelectAll() { PendingHandler(L"OnCheckSelectAll"); }
void CMainFrame::SelectFilterTree(int) { PendingHandler(L"SelectFilterTree"); }

// ---- deep-scan format list ----
void CMainFrame::OnTextRowClick(TNotifyUI&) { PendingHandler(L"OnTextRowClick"); }
void CMainFrame::ClearFormatList() { PendingHandler(L"ClearFormatList"); }
void CMainFrame::CheckAllFormats() { PendingHandler(L"CheckAllFormats"); }
void CMainFrame::StartDeepScan(bool) { PendingHandler(L"StartDeepScan"); }

// ---- other commands and dialogs ----
void CMainFrame::ConfirmClose() {
  PendingHandler(L"ConfirmClose");
  Close(qx::ui::kIdOk);
}
void CMainFrame::ShowMainMenu() { PendingHandler(L"ShowMainMenu"); }
void CMainFrame::OnMenuCommand(const wchar_t*) { PendingHandler(L"OnMenuCommand"); }
void CMainFrame::OpenCompanionProduct(int) { PendingHandler(L"OpenCompanionProduct"); }
void CMainFrame::ShowDeepScanPartitionDlg() { PendingHandler(L"ShowDeepScanPartitionDlg"); }
void CMainFrame::OpenAdvancedSettings() { PendingHandler(L"OpenAdvancedSettings"); }
void CMainFrame::LayoutPanels(int, int) {}

// ---- result files ----
void CMainFrame::LoadScanResult() { PendingHandler(L"LoadScanResult"); }
void CMainFrame::SaveScanResult() { PendingHandler(L"SaveScanResult"); }

// ---- online services ----
void CMainFrame::ShowUpdateDialog() { PendingHandler(L"ShowUpdateDialog"); }
void CMainFrame::StartManualUpdateCheck() { PendingHandler(L"StartManualUpdateCheck"); }

}  // namespace qxapp
