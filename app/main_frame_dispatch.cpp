// The main window's notification and click dispatch: which notification or control leads to
// which action. Controls are addressed by their skin names; a name that matches nothing is
// ignored.
#include <string>

#include "app/common_ui/message_box.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/mobile_page.h"
#include "app/service_settings.h"
#include "common/ScanMode.h"
#include "engine/core/FoundFileItem.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// A notification without a sender gives an empty string. That equals none of the names tested in
// this file, and OnClick leaves early on it.
std::wstring SenderName(const TNotifyUI& msg) {
  return msg.pSender ? msg.pSender->GetName() : std::wstring();
}

// Each device list and the next button of its page.
struct ListNextButton {
  // The skin name of the list, compared with the name of the list whose row was activated.
  const wchar_t* List;
  // The skin name handed to RaiseClick, so activating a row takes the same path as pressing that
  // button.
  const wchar_t* Button;
};
// Lists may share a button: listLostDisk and listHD both lead to btnNext_HDListCtrl. A new device
// list needs an entry here, or activating its rows does nothing.
constexpr ListNextButton kListNextButtons[] = {
    {L"listDisk", L"btnNext_DiskListCtrl"},
    {L"listAllDisk", L"btnNext_AllDiskListCtrl"},
    {L"listRemoveableDisk", L"btnNext_RemoveableCtrl"},
    {L"listLostDisk", L"btnNext_HDListCtrl"},
    {L"listHD", L"btnNext_HDListCtrl"},
    {L"listFindPart", L"btnNext_ScanLostPart"},
    {L"listMobileDisk", L"btnNext_MoblieDiskCtrl"},
    {L"listHDAndPart", L"btnNext_HDPartListCtrl"},
};

}  // namespace

// Routes by notification type first, then by the sender's name where only one control matters. The
// name is copied before any handler runs, so the later tests do not depend on what a handler does
// to the control.
void CMainFrame::Notify(TNotifyUI& msg) {
  const std::wstring& type = msg.sType;
  const std::wstring sender = SenderName(msg);
  if (type == notify::kWindowInit) {
    InitWindow();
  } else if (type == notify::kClick) {
    OnClick(msg);
  } else if (type == notify::kMenu) {
    // Menu requests from controls other than the result list are dropped.
    if (sender == L"listFile") ShowResultMenu(msg);
  } else if (type == notify::kItemClick) {
    OnTextRowClick(msg);
  } else if (type == notify::kTextChanged) {
    if (sender == L"NameFilter") ApplyNameFilter();
  } else if (type == notify::kItemActivate) {
    OnItemActivate(msg);
  } else if (type == notify::kScroll) {
    // Scrolling brings other rows into view, and their thumbnails may not be made yet.
    // RestartThumbnails itself returns at once in list view, so no view test is needed here.
    if (sender == L"listFile") RestartThumbnails();
  } else if (type == notify::kHeaderClick) {
    SortResultList(msg);
  } else if (type == L"thumbpreview") {
    if (sender == L"listFile") OnThumbPreview(msg);
  } else if (type == L"thumbcheck") {
    OnRowCheck(msg);
  } else if (type == notify::kMultiSelectEnd) {
    OnMultiSelectEnd();
  } else if (type == notify::kSelectChanged) {
    // The phone rows' deleted-rows filter follows its box.
    if (sender == L"check_ShowDelete") PostMessage(WM_MOBILE_NOTIFY, 12, 0);
  }
  // Every other type ("tabselect", "itemselect", ...) is not acted on.
}

// Treats activating a row as a shortcut for the page's main action: a preview in the result list,
// the next button in a device list. Activating a row of listDisk, for example, raises
// btnNext_DiskListCtrl, which OnClick answers with StartDiskListScan.
void CMainFrame::OnItemActivate(TNotifyUI& msg) {
  TraceHandler(L"OnItemActivate");
  // Rows are records of their list, so the sender is the list itself.
  auto* list = dynamic_cast<CListUI*>(msg.pSender);
  // The cast also yields null for a null sender, so this one test covers no sender, a sender that
  // is not a list, and a list without a selection.
  if (!list || list->GetCurSel() < 0) return;
  const std::wstring name = list->GetName();
  if (name == L"listFile") {
    // Posted rather than called, so that the preview does not run inside the list's own
    // notification.
    PostMessage(WM_CLICK_REVIEW, 0, 0);
    return;
  }
  // A list that is missing from the table falls out of the loop, and the activation is ignored.
  for (const ListNextButton& entry : kListNextButtons) {
    if (name == entry.List) {
      RaiseClick(entry.Button);
      return;
    }
  }
}

void CMainFrame::OnThumbPreview(TNotifyUI& msg) {
  TraceHandler(L"OnThumbPreview");
  auto* list = dynamic_cast<CListUI*>(msg.pSender);
  // The row number comes with the message, so it is checked against the current count: with 3
  // rows, 0 to 2 pass, while -1 and 3 are dropped.
  if (!list || msg.nItem < 0 || msg.nItem >= list->GetCount()) return;
  // PreviewSelected takes no row and works from the selection, so the row must be selected first.
  list->SelectItem(msg.nItem, false);
  PreviewSelected();
}

// Offers the click to the phone page first and stops if that page takes it, so a name used there
// hides the same name in the chain below. In the chain the first match wins, and an unknown name
// falls through without effect.
void CMainFrame::OnClick(TNotifyUI& msg) {
  const std::wstring name = SenderName(msg);
  if (name.empty()) return;
  // The phone pages' own controls.
  if (m_pMobilePage && m_pMobilePage->OnClick(name)) {
    TraceHandler(name.c_str());
    return;
  }

  if (name == L"btnClose") {
    ConfirmClose();
  } else if (name == L"btnMax") {
    // The window buttons go through system commands, so they take the same route as the window's
    // own maximize, minimize and restore.
    SendMessage(kWmSysCommand, kScMaximize);
  } else if (name == L"btnMin") {
    SendMessage(kWmSysCommand, kScMinimize);
  } else if (name == L"btnRestore") {
    SendMessage(kWmSysCommand, kScRestore);
  } else if (name == L"btnMen") {
    ShowMainMenu();
  } else if (name == L"RecoverFileButton") {
    SelectModeDeleted();
  } else if (name == L"RecoverUButton") {
    SelectModeRemovable();
  } else if (name == L"FormatHDButton") {
    SelectModeFormatted();
  } else if (name == L"PartitionLostButton") {
    SelectModeLostPartition();
  } else if (name == L"btnPrevToHome") {
    SelectMainTab(kPageHome);
  } else if (name == L"btnPrev_LostDiskListCtrl") {
    SelectMainTab(kPageHome);
  } else if (name == L"btnPrevToPartRecv") {
    SelectMainTab(kPageLostPartitionDisks);
  } else if (name == L"RecoverRecycleButton") {
    StartRecycleScan();
  } else if (name == L"btnPrev_ScanResult") {
    // The scan control may not exist, hence the test. The way back from the type list below sets
    // the same value, so both returns leave the target kind at 1.
    if (m_pScanControl) m_pScanControl->m_nTargetKind = 1;
    // With false the results are dropped and the page belonging to the current scan mode is shown;
    // ToDeepScan passes true to start a deep scan straight away.
    ResetResultView(false);
  } else if (name == L"ToDeepScan") {
    ResetResultView(true);
  } else if (name == L"btnRestoreFiles") {
    RecoverChecked();
  } else if (name == L"btnQXIPhoneRecover") {
    OpenCompanionProduct(2);
  } else if (name == L"btnQXAndroidRecover") {
    OpenCompanionProduct(1);
  } else if (name == L"btnMainMenu") {
    ShowMainMenu();
  } else if (name == L"btnReview") {
    PreviewSelected();
  } else if (name == L"btnPauseScan") {
    OnPauseScanButton();
  } else if (name == L"ScanRemoveableDiskTop" || name == L"ScanRemoveableDisk") {
    RefreshRemovableList();
  } else if (name == L"btnNext_ScanLostPart") {
    TraceHandler(L"btnNext_ScanLostPart");
    auto* list = FindControl<CListUI>(L"listFindPart");
    // A missing list and a list without a selection both become -1, so both end in the message
    // asking for a choice.
    const int sel = list ? list->GetCurSel() : -1;
    if (sel < 0) {
      ShowMessageByKey(g_MessageKeys.SelectDisk, GetHWND(), 0x40);
    } else {
      ScanListedPartition(sel);
    }
  } else if (name == L"btnSite") {
    TraceHandler(L"btnSite");
    // Without a configured address the click does nothing.
    if (!g_ServiceSettings.SiteUrl.empty()) OpenUrl(GetHWND(), g_ServiceSettings.SiteUrl);
  } else if (name == L"btnQQLine") {
    TraceHandler(L"btnQQLine");
    // The address is fetched once, so the value tested for emptiness is the value opened.
    const std::wstring chat = g_ServiceSettings.ChatPageUrl();
    if (!chat.empty()) OpenUrl(GetHWND(), chat);
  } else if (name == L"QxReocverButton") {
    SelectModeDeep();
  } else if (name == L"btnUpdate") {
    StartManualUpdateCheck();
  } else if (name == L"btnNext_DiskList") {
    SelectMainTab(kPageDeletedVolumes);
  } else if (name == L"btn_LoadVirtualDisk") {
    LoadVirtualDisk();
  } else if (name == L"btnPrev_TypeList") {
    SelectMainTab(kPageDeepScanTargets);
    if (m_pScanControl) m_pScanControl->m_nTargetKind = 1;
    ClearFormatList();
  } else if (name == L"ListCheckAllType") {
    CheckAllFormats();
  } else if (name == L"btnNext_TypeList") {
    StartDeepScan(false);
  } else if (name == L"checkSelectAll") {
    OnCheckSelectAll();
  } else if (name == L"btnNext_DiskListCtrl") {
    StartDiskListScan();
  } else if (name == L"btnNext_AllDiskListCtrl") {
    StartAllDiskScan();
  } else if (name == L"btnNext_RemoveableCtrl") {
    StartRemovableScan();
  } else if (name == L"btnNext_LostDiskListCtrl") {
    TraceHandler(L"btnNext_LostDiskListCtrl");
    auto* list = FindControl<CListUI>(L"listLostDisk");
    if (!list || list->GetCurSel() < 0) ShowMessageByKey(g_MessageKeys.SelectDisk, GetHWND(), 0x40);
  } else if (name == L"btnNext_HDListCtrl") {
    ScanSelectedLostPartition();
  } else if (name == L"btnNext_HDPartListCtrl") {
    SelectDeepScanTarget();
  } else if (name == L"btnDeepScanPart") {
    ShowDeepScanPartitionDlg();
  } else if (name == L"optThumbView" || name == L"optListView") {
    // Both view buttons share one handler, which needs the whole message because it tells them
    // apart by the sender's name.
    SetViewMode(msg);
  } else if (name == L"optTypeFilter") {
    SelectFilterTree(kFilterCategoryTree);
  } else if (name == L"optPathFilter") {
    SelectFilterTree(kFilterFolderTree);
  } else if (name == L"optTimeFilter") {
    SelectFilterTree(kFilterDateTree);
  } else if (name == L"btnPause") {
    PauseScan();
  } else if (name == L"btnResume") {
    ResumeScan();
  } else if (name == L"btnStop") {
    StopScan();
  } else if (name == L"btn_LoadData") {
    LoadScanResult();
  } else if (name == L"btn_AdvSetting") {
    OpenAdvancedSettings();
  } else if (name == L"btnNext_DeepScan") {
    // Nothing.
  } else if (name == L"SaveScanResultButton") {
    SaveScanResult();
  } else if (name == L"tabDeletedFileRy") {
    // The tab shortcuts go to the home page before choosing a mode, so a page change made by the
    // mode's own handler comes last and stays in effect.
    SelectMainTab(kPageHome);
    SelectModeDeleted();
  } else if (name == L"tabUSBRy") {
    SelectMainTab(kPageHome);
    SelectModeRemovable();
  } else if (name == L"tabFormattedRy") {
    SelectMainTab(kPageHome);
    SelectModeFormatted();
  } else if (name == L"tabPartMissRy") {
    SelectMainTab(kPageHome);
    SelectModeLostPartition();
  } else if (name == L"tabDeepRy") {
    SelectMainTab(kPageHome);
    SelectModeDeep();
  }
}

}  // namespace qxapp
