// The main window: construction and destruction, the window handlers, the first filling of
// the window, the end of a scan and the small page commands.
#include "app/main_frame.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame_lost.h"
#include "app/main_messages.h"
#include "app/media_kinds.h"
#include "app/mobile_page.h"
#include "app/pages.h"
#include "app/partner_logo.h"
#include "app/service_settings.h"
#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "common/language/language.h"
#include "common/trace.h"
#include "engine/core/FoundFileItem.h"
#include "online/oem_settings.h"
#include "online/update_support.h"

namespace qxapp {

using namespace qx::ui;

CMainFrame::CMainFrame(const std::wstring& programFolder) {
  // The plug-ins are loaded before the window exists; a registry without any plug-in
  // reports "InitDllFailed" through the program's error box.
  m_registry.SetErrorReporter([](const wchar_t* key) { ShowMessage(key, qx::kNoWindow, 0x10); });
  if (programFolder.empty()) {
    m_registry.LoadPlugins();
  } else {
    m_registry.LoadPlugins(programFolder);
  }
  m_registry.BuildModuleMap();
  EnableShadow(true);
}

namespace {
bool g_bQuitOnDestroy = true;
}  // namespace

void CMainFrame::SetQuitOnDestroy(bool quit) { g_bQuitOnDestroy = quit; }

CMainFrame::~CMainFrame() {
  if (g_bQuitOnDestroy) CUiApplication::PostQuitMessage(0);
  // The phone worker goes first: the window no longer takes its messages, so a command
  // still sending to it is answered at once and ends.
  m_pMobilePage.reset();
  // The lost-partition worker appends to the result lists: it goes first.
  ShutDownLostPartitions();
  // The scan controller stops and waits for its thread (at most 10 s) before the results
  // it appends to go; then the plug-ins are unloaded.
  m_pScanControl.reset();
  m_results.ClearFoundFiles();
  m_results.ClearLostPartitions();
  m_registry.Unload();
}

CControlUI* CMainFrame::CreateControl(const wchar_t* pstrClass) { return CreateMainPage(pstrClass, &m_pm); }

void CMainFrame::OnCreate() {
  // The scan controller reports to this window, so it is made once the window has its id.
  m_pScanControl = std::make_unique<CScanControl>(&m_results, GetHWND());
  // The scan thread may wait on this window (a sent progress report, a message box): every
  // wait of the UI thread for it keeps dispatching messages.
  m_pScanControl->SetPumpedWait([](const std::function<bool()>& done, uint32_t timeoutMs) {
    WaitWithMessagePump(done, timeoutMs, true);
  });
  m_bWasMaximized = IsMaximized();
  // Audio and video rows of the result list, by the media-kind table.
  SetMediaKindLookup([](const std::wstring& extension) { return LookupMediaKind(extension) != kMediaNone; });
  CreateResultTrees();
  // The phone pages report to this window too.
  CreateMobilePage();
}

void CMainFrame::OnTimer(uint32_t id) {
  if (id == kResultRefreshTimer) RefreshResults();
}

bool CMainFrame::OnSysCommand(uint32_t command) {
  DebugPrint(L"OnSysCommand = %x\n", command);
  const bool wasMaximized = IsMaximized();
  const bool done = WindowImplBase::OnSysCommand(command);
  // Minimising keeps the maximised state for the next restore.
  const bool nowMaximized = command == kScMaximize   ? true
                            : command == kScRestore  ? false
                            : command == kScMinimize ? wasMaximized
                                                     : IsMaximized();
  if (wasMaximized != nowMaximized) {
    SetControlVisible(L"btnMax", !nowMaximized);
    SetControlVisible(L"btnRestore", nowMaximized);
  }
  m_bWasMaximized = nowMaximized;
  return done;
}

void CMainFrame::OnDestroy() {
  // Later starts are no longer answered once the window goes.
  m_pInstanceNotifier.reset();
  ShutDownResultFeed();
  m_pResultList = nullptr;
  m_pMainTab = nullptr;
  m_pSearchGif = nullptr;
  m_pFilterCtl = nullptr;
}

void CMainFrame::OnFinalMessage() { delete this; }

bool CMainFrame::ResponseDefaultKeyEvent(int key) {
  // Escape is swallowed, so it never closes the main window; Return goes on to the controls.
  return key == kVkEscape;
}

// ---- "windowinit" ----

void CMainFrame::InitWindow() {
  TraceHandler(L"InitWindow");
  // 1. The customer-service hotline.
  const std::wstring phoneText =
      MakeServicePhoneText(GetServicePhone(g_ServiceSettings.Phone), GetUIText(L"KefuPhoneNumber"));
  if (CControlUI* phone = FindControl(L"KefuPhoneNumber")) {
    phone->SetText(phoneText);
    phone->SetVisible(!phoneText.empty());
  }
  // Links whose address the deployment does not set would lead nowhere.
  SetControlVisible(L"btnSite", !g_ServiceSettings.SiteUrl.empty());
  SetControlVisible(L"btnQQLine", !g_ServiceSettings.ChatPageUrl().empty());
  // 2. The busy animation; from now on the panels follow the window's size.
  m_pSearchGif = FindControl<CGifAnimUI>(L"searchGif");
  m_bInitialized = true;
  // 3.-6. Disks, volumes and the partitions found on each disk.
  FillDeviceLists();
  // 7.
  m_pResultList = FindControl<CListUI>(L"listFile");
  m_pMainTab = FindControl<CTabLayoutUI>(L"tabMain");
  // 8., 9. The partner's order of the home buttons and title logo.
  if (g_OemSettings.URecoverIsFirst) ApplyPartnerHomeOrder();
  if (!g_OemSettings.TitleLogo.empty()) ApplyPartnerTitleLogo();
  // 10. Slim scroll bars on the device and format lists.
  StyleListScrollBars();
}

void CMainFrame::ApplyPartnerHomeOrder() {
  // The removable-drive button comes first: it takes the place of the deleted-files
  // button, which takes that of the formatted-drive button, which takes the removable's.
  CControlUI* file = FindControl(L"RecoverFileButton");
  CControlUI* format = FindControl(L"FormatHDButton");
  CControlUI* removable = FindControl(L"RecoverUButton");
  if (!file || !format || !removable) return;
  auto* row = dynamic_cast<CContainerUI*>(file->GetParent());
  if (row && format->GetParent() == row && removable->GetParent() == row) {
    // In one row the places are list positions, so the order survives every resize.
    const int iFile = row->GetItemIndex(file);
    const int iFormat = row->GetItemIndex(format);
    const int iRemovable = row->GetItemIndex(removable);
    std::vector<std::pair<int, CControlUI*>> places = {
        {iFile, removable}, {iFormat, file}, {iRemovable, format}};
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, control] : places) row->SetItemIndex(control, index);
    return;
  }
  const QRect rcFile = file->GetPos();
  const QRect rcFormat = format->GetPos();
  const QRect rcRemovable = removable->GetPos();
  removable->SetPos(rcFile);
  file->SetPos(rcFormat);
  format->SetPos(rcRemovable);
}

void CMainFrame::ApplyPartnerTitleLogo() {
  if (CControlUI* logo = FindControl(L"TitleLogo")) ApplyPartnerLogo(logo, g_OemSettings.TitleLogo);
}

void CMainFrame::StyleListScrollBars() {
  for (const wchar_t* name : {L"listSupportType", L"listAllDisk", L"listDisk", L"listLostDisk", L"listHD",
                              L"listRemoveableDisk", L"listHDAndPart"}) {
    auto* list = FindControl<CListUI>(name);
    if (!list) continue;
    CScrollBarUI* bar = list->GetVerticalScrollBar();
    if (!bar) continue;
    bar->SetShowButton1(false);
    bar->SetShowButton2(false);
    bar->SetThumbNormalImage(L"file='control/scroll_nor.png' corner='0,12,0,12'");
    bar->SetThumbPushedImage(L"file='control/scroll_nor.png' corner='0,12,0,12'");
    bar->SetThumbHotImage(L"file='control/scroll_hot.png' corner='0,12,0,12'");
    bar->SetFixedWidth(12);
  }
}

// ---- the end of a scan ----

size_t CMainFrame::GetRawFoundItemCount() const { return m_results.RawFoundItemCount(); }

bool CMainFrame::IsCurrentResultListEmpty() const {
  if (g_nScanMode.load() == SCAN_MODE_DEEP) return GetRawFoundItemCount() == 0;
  return m_results.FoundFileCount() == 0;
}

bool CMainFrame::IsFrontWindow() const {
  // No dialog of the program is open over this window.
  for (WindowImplBase* w : WindowImplBase::GetAllWindows()) {
    if (w != this && w->IsWindowVisible()) return false;
  }
  return true;
}

void CMainFrame::OnScanEnd(bool savingDisabled) {
  TraceHandler(L"OnScanEnd");
  const int mode = g_nScanMode.load();
  if (mode != SCAN_MODE_LOST_PARTITION && m_pScanControl) m_pScanControl->StopAndWait();
  // A phone deep scan's image scan hands its finds to the carving, which shows its own page.
  const bool phoneCarving = m_pMobilePage && m_pMobilePage->OnImageScanEnded();
  if (m_pSearchGif) m_pSearchGif->PauseGif();
  if (auto* scanTab = FindControl<CTabLayoutUI>(L"ScanTab")) scanTab->SelectItem(1);
  SetControlVisible(L"btnStop", false);
  SetControlVisible(L"btnPause", false);
  SetControlVisible(L"btnResume", false);
  if (mode == SCAN_MODE_DEEP) {
    if (auto* typeFilter = FindControl<COptionUI>(L"optTypeFilter")) typeFilter->Selected(true);
  }
  for (const wchar_t* name : {L"optPathFilter", L"optTimeFilter", L"FilePath", L"LastModify"}) {
    SetControlVisible(name, mode != SCAN_MODE_DEEP);
  }
  SetControlEnabled(L"SaveScanResultButton", true);
  SetControlEnabled(L"btnPrev_ScanResult", true);
  if (!phoneCarving && IsCurrentResultListEmpty() && IsFrontWindow()) {
    ShowMessageByKey(g_MessageKeys.NoFileCanRecovered, GetHWND(), 0x40);
    SetControlEnabled(L"SaveScanResultButton", false);
  } else {
    SetControlEnabled(L"btnReview", true);
  }
  if (savingDisabled) SetControlEnabled(L"SaveScanResultButton", false);
  DebugPrint(L"San completed!\n");
}

// ---- scan control ----

void CMainFrame::StopScan() {
  TraceHandler(L"StopScan");
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    // Waits for the search's thread while dispatching messages; its WM_SCAN_END ends the
    // scanning state.
    if (m_pLostPart) m_pLostPart->Search().Stop();
    return;
  }
  // Wakes a paused scan and waits up to 5 s for it, dispatching messages meanwhile; the rest
  // of the stop follows from the WM_SCAN_END the ending thread posts.
  if (m_pScanControl) m_pScanControl->Stop();
}

// ---- pages ----

void CMainFrame::SelectMainTab(int page) {
  TraceHandler(L"SelectMainTab");
  if (auto* tab = m_pMainTab ? m_pMainTab : FindControl<CTabLayoutUI>(L"tabMain")) tab->SelectItem(page);
}

void CMainFrame::ShowLostPartitionsPage() {
  TraceHandler(L"ShowLostPartitionsPage");
  SelectMainTab(kPageFoundPartitions);
  const bool any = GetFoundPartitionCount() > 0;
  SetControlVisible(L"LostPartList", any);
  SetControlVisible(L"NotLostPart", !any);
  SetControlVisible(L"btnNext_ScanLostPart", any);
  SetControlVisible(L"btnNext_DeepScan", false);
  if (any) {
    if (auto* list = FindControl<CListUI>(L"listFindPart")) list->RemoveAll();
    AddFoundPartitionRows();
  }
}

void CMainFrame::HighlightModeTab(int scanMode) {
  TraceHandler(L"HighlightModeTab");
  const wchar_t* page = nullptr;
  const wchar_t* option = nullptr;
  switch (scanMode) {
    case SCAN_MODE_DELETED:
      page = L"PAGE_DISKLIST";
      option = L"tabDeletedFileRy";
      break;
    case SCAN_MODE_FORMATTED:
      page = L"PAGE_PARTITIONFORMAT";
      option = L"tabFormattedRy";
      break;
    case SCAN_MODE_REMOVABLE:
      page = L"PAGE_REMOVEABLEDISKLIST";
      option = L"tabUSBRy";
      break;
    case SCAN_MODE_LOST_PARTITION:
      page = L"PAGE_PARTITIONRECV";
      option = L"tabPartMissRy";
      break;
    case SCAN_MODE_DEEP:
      page = L"PAGE_SUPERRECV";
      option = L"tabDeepRy";
      break;
    default:
      return;
  }
  if (auto* opt = dynamic_cast<COptionUI*>(FindInside(page, option))) opt->Selected(true);
}

void CMainFrame::SelectModeDeleted() {
  TraceHandler(L"SelectModeDeleted");
  g_nScanMode = SCAN_MODE_DELETED;
  SelectMainTab(kPageDeletedVolumes);
  PostMessage(WM_HIGHLIGHT_MODE_TAB, SCAN_MODE_DELETED);
}

void CMainFrame::SelectModeFormatted() {
  TraceHandler(L"SelectModeFormatted");
  g_nScanMode = SCAN_MODE_FORMATTED;
  SelectMainTab(kPageFormattedVolumes);
  PostMessage(WM_HIGHLIGHT_MODE_TAB, SCAN_MODE_FORMATTED);
}

void CMainFrame::SelectModeRemovable() {
  TraceHandler(L"SelectModeRemovable");
  g_nScanMode = SCAN_MODE_REMOVABLE;
  SelectMainTab(kPageRemovableVolumes);
  UpdateRemovablePage();
  PostMessage(WM_HIGHLIGHT_MODE_TAB, SCAN_MODE_REMOVABLE);
}

void CMainFrame::SelectModeLostPartition() {
  TraceHandler(L"SelectModeLostPartition");
  g_nScanMode = SCAN_MODE_LOST_PARTITION;
  SelectMainTab(kPageLostPartitionDisks);
  PostMessage(WM_HIGHLIGHT_MODE_TAB, SCAN_MODE_LOST_PARTITION);
}

void CMainFrame::SelectModeDeep() {
  TraceHandler(L"SelectModeDeep");
  g_nScanMode = SCAN_MODE_DEEP;
  SelectMainTab(kPageDeepScanTargets);
  PostMessage(WM_HIGHLIGHT_MODE_TAB, SCAN_MODE_DEEP);
}

// ---- a second start ----

void CMainFrame::ListenForOtherStarts(CSingleInstance* instance) {
  if (!instance || !instance->IsAcquired()) return;
  m_pInstanceNotifier = std::make_unique<QSocketNotifier>(instance->ListenFd(), QSocketNotifier::Read);
  QObject::connect(m_pInstanceNotifier.get(), &QSocketNotifier::activated, m_pInstanceNotifier.get(),
                   [this, instance] { HandleInstanceRequest(instance->AcceptRequest()); });
}

void CMainFrame::HandleInstanceRequest(InstanceRequest request) {
  TraceHandler(L"HandleInstanceRequest");
  switch (request) {
    case InstanceRequest::kActivate:
      if (IsMinimized()) SendMessage(kWmSysCommand, kScRestore);
      ShowWindow(true, true);
      if (QWidget* w = GetWidget(); w && QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        w->raise();
        w->activateWindow();
      }
      break;
    case InstanceRequest::kClose:
      // As the window manager's close button would: the window closes, the program ends.
      PostMessage(kWmClose, kIdCancel);
      break;
    case InstanceRequest::kNone:
      break;
  }
}

// ---- helpers ----

void CMainFrame::TraceHandler(const wchar_t* name) {
  if (m_bTraceHandlers) m_vecHandlerTrace.emplace_back(name);
}

void CMainFrame::PendingHandler(const wchar_t* name) {
  TraceHandler(name);
  DebugPrint(L"%ls: not in this build yet\n", name);
}

void CMainFrame::RaiseClick(const wchar_t* controlName) { RaiseClick(FindControl(controlName)); }

void CMainFrame::RaiseClick(CControlUI* control) {
  if (control) m_pm.SendNotify(control, notify::kClick);
}

CControlUI* CMainFrame::FindInside(const wchar_t* container, const wchar_t* name) const {
  CControlUI* page = FindControl(container);
  return page ? page->FindSubControl(name) : nullptr;
}

void CMainFrame::SetControlVisible(const wchar_t* name, bool visible) {
  if (CControlUI* c = FindControl(name)) c->SetVisible(visible);
}

void CMainFrame::SetControlEnabled(const wchar_t* name, bool enabled) {
  if (CControlUI* c = FindControl(name)) c->SetEnabled(enabled);
}

}  // namespace qxapp
