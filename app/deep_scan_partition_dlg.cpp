// The partition deep-scan dialog (see deep_scan_partition_dlg.h).
#include "app/deep_scan_partition_dlg.h"

#include <memory>
#include <utility>

#include "app/common_ui/message_box.h"
#include "app/deep_scan_partition_logic.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "common/language/ui_texts.h"
#include "engine/core/EngineMessages.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_thread.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;

namespace {

constexpr int kStepDisks = 0;
constexpr int kStepPartitions = 1;
constexpr int kRowHeight = 30;
// Message flags: information, error icon, two buttons; the answer of the second button.
constexpr unsigned kFlagInfo = 0x40;
constexpr unsigned kFlagError = 0x10;
constexpr unsigned kFlagTwoButtons = 4;
constexpr int kAnswerNo = 7;

qx::LockedValue<CDeepScanPartitionDlg::MessageFn> g_messageFn;

}  // namespace

void CDeepScanPartitionDlg::SetMessageFunctionForTest(MessageFn fn) { g_messageFn.Set(std::move(fn)); }

CDeepScanPartitionDlg::CDeepScanPartitionDlg(CMainFrame* owner) : m_pOwner(owner) {
  if (m_pOwner != nullptr) {
    m_pSearch = m_pOwner->GetPartitionSearch();
    m_vecDisks = m_pOwner->GetDeviceLists().Disks();
  }
  EnableShadow(true);
}

CDeepScanPartitionDlg::~CDeepScanPartitionDlg() { HandBackReports(); }

void CDeepScanPartitionDlg::OnClose(bool& bHandled) {
  // The base destroys the window; the caller deletes the object.
  bHandled = false;
}

void CDeepScanPartitionDlg::OnDestroy() {
  // Whatever closed the dialog, a search that still runs reports to the main window again.
  HandBackReports();
}

void CDeepScanPartitionDlg::HandBackReports() {
  if (!m_bReportsHere) return;
  m_bReportsHere = false;
  if (m_pSearch != nullptr && m_pOwner != nullptr) m_pSearch->m_hNotifyWnd = m_pOwner->GetHWND();
}

void CDeepScanPartitionDlg::CloseDialog() {
  HandBackReports();
  Close(kIdOk);
}

void CDeepScanPartitionDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kWindowInit) {
    InitControls();
  } else if (msg.sType == notify::kClick) {
    OnClick(msg);
  } else if (msg.sType == notify::kItemActivate) {
    if (msg.pSender != nullptr && msg.pSender == m_pDiskListUI) {
      StartSearchInMainWindow();
    } else if (msg.pSender != nullptr && msg.pSender == m_pLostListUI) {
      ScanSelectedPartition();
    }
  }
}

void CDeepScanPartitionDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    if (ConfirmStopSearch()) CloseDialog();
  } else if (name == L"btnPrev") {
    BackToDisks();
  } else if (name == L"btnNext") {
    StartSearchInMainWindow();
  } else if (name == L"btnScan") {
    ScanSelectedPartition();
  } else if (name == L"btnStop") {
    if (IsSearchRunning()) ConfirmStopSearch();
  }
}

bool CDeepScanPartitionDlg::IsSearchRunning() const {
  return m_pSearch != nullptr && m_pSearch->IsRunning() && !m_pSearch->m_bStop.load();
}

void CDeepScanPartitionDlg::ShowSearchControls(bool running) {
  for (const wchar_t* name : {L"ScanHDProgressCtl", L"ScanHDProgressSpc", L"btnStop"}) {
    if (CControlUI* c = FindControl(name)) c->SetVisible(running);
  }
}

void CDeepScanPartitionDlg::InitControls() {
  // 1. A dialog without its owner has nothing to show.
  if (m_pOwner == nullptr || m_pSearch == nullptr) {
    CloseDialog();
    return;
  }
  // 2.
  m_pDiskListUI = FindControl<CListUI>(L"listDisk");
  m_pLostListUI = FindControl<CListUI>(L"listLostDisk");
  m_pStepTab = FindControl<CTabLayoutUI>(L"tabStep");
  m_pProgressText = FindControl(L"ScanHDProgress");
  m_pProgressBar = FindControl<CProgressUI>(L"progress");
  if (!m_pDiskListUI || !m_pLostListUI || !m_pStepTab) {
    CloseDialog();
    return;
  }
  if (m_pProgressBar) {
    m_pProgressBar->SetMinValue(0);
    m_pProgressBar->SetMaxValue(1000);
    m_pProgressBar->SetValue(0);
  }
  // 3. A running search reports here from now on (and to the main window again once the
  // dialog goes).
  m_pSearch->m_hNotifyWnd = GetHWND();
  m_bReportsHere = true;
  // 4. One row per physical disk.
  for (size_t i = 0; i < m_vecDisks.size(); ++i) {
    const DiskIdentity* disk = m_vecDisks[i].get();
    if (disk == nullptr) continue;
    const ListRowId row =
        m_pDiskListUI->AddRow({MakeSearchDiskName(*disk), MakeSearchDiskSize(*disk)}, i + 1);
    (void)row;
  }
  // A deep search that still runs (started from this dialog before) is followed on step 1,
  // with the partitions it found on its disk so far.
  const bool running = IsSearchRunning() && m_pSearch->m_bDeepSearchRunning.load() != 0;
  if (running) {
    m_pStepTab->SelectItem(kStepPartitions);
    const int disk = m_pSearch->m_nDisk;
    for (size_t i = 0; i < m_pSearch->GetFoundPartitionCount(); ++i) {
      const PartitionEntry* p = m_pSearch->GetFoundPartition(i);
      if (p != nullptr && p->Disk == disk) AddFoundPartition(p);
    }
  } else {
    m_pStepTab->SelectItem(kStepDisks);
  }
  ShowSearchControls(running);
  for (const wchar_t* name : {L"btnPrev", L"btnScan"}) {
    if (CControlUI* c = FindControl(name)) c->SetVisible(running && std::wstring(name) == L"btnPrev");
  }
  if (CControlUI* next = FindControl(L"btnNext")) next->SetVisible(!running);
}

int CDeepScanPartitionDlg::ShowDlgMessage(const wchar_t* key, unsigned flags, int count) {
  if (MessageFn fn = g_messageFn.Get()) return fn(key, flags, count);
  if (count >= 0) return ShowMessageFormat(key, UiArg(std::to_wstring(count)), GetHWND(), flags);
  return ShowMessage(key, GetHWND(), flags);
}

bool CDeepScanPartitionDlg::ConfirmStopSearch() {
  if (!IsSearchRunning()) return true;
  if (ShowDlgMessage(L"ScanningHD", kFlagTwoButtons) == kAnswerNo) return false;
  // Stop waits for the search's thread while the window's messages go on being handled.
  m_pSearch->Stop();
  return true;
}

void CDeepScanPartitionDlg::StartSearchInMainWindow() {
  // 1.
  if (!m_pStepTab || m_pStepTab->GetCurSel() != kStepDisks || !m_pDiskListUI) return;
  // 2.
  const int sel = m_pDiskListUI->GetCurSel();
  if (sel < 0) {
    ShowDlgMessage(L"SelectDisk", kFlagInfo);
    return;
  }
  // 3.
  const uintptr_t tag = m_pDiskListUI->GetItemTag(sel);
  if (tag == 0 || tag > m_vecDisks.size() || !m_vecDisks[tag - 1]) return;
  // One search at a time: one that still runs is stopped (and its thread joined) before the
  // next starts, once the user agrees.
  if (!ConfirmStopSearch()) return;
  m_pSelectedDisk = m_vecDisks[tag - 1];
  // 4., 5. The main window shows the search on its result page and receives its reports.
  HandBackReports();
  m_pOwner->StartLostPartitionSearch(m_pSelectedDisk);
  // 6.
  CloseDialog();
}

void CDeepScanPartitionDlg::ScanSelectedPartition() {
  // 1.
  const int sel = m_pLostListUI ? m_pLostListUI->GetCurSel() : -1;
  if (sel < 0) {
    ShowDlgMessage(L"SelectLostPartition", kFlagError);
    return;
  }
  // 2.
  if (!ConfirmStopSearch()) return;
  // 3. The main window takes the partition only when it is one the search found.
  const uintptr_t tag = m_pLostListUI->GetItemTag(sel);
  if (tag == 0) return;
  m_pOwner->PostMessage(WM_SCAN_FOUND_PARTITION, tag, 0);
  // 4.
  CloseDialog();
}

void CDeepScanPartitionDlg::BackToDisks() {
  if (!m_pStepTab || m_pStepTab->GetCurSel() != kStepPartitions) return;
  if (!ConfirmStopSearch()) return;
  if (m_pLostListUI) m_pLostListUI->RemoveAll();
  m_nFoundCount = 0;
  m_pSelectedDisk = nullptr;
  m_pStepTab->SelectItem(kStepDisks);
  for (const wchar_t* name : {L"btnPrev", L"btnStop", L"btnScan"}) {
    if (CControlUI* c = FindControl(name)) c->SetVisible(false);
  }
  if (CControlUI* next = FindControl(L"btnNext")) next->SetVisible(true);
}

void CDeepScanPartitionDlg::AddFoundPartition(const PartitionEntry* entry) {
  if (entry == nullptr || m_pLostListUI == nullptr) return;
  // A partition listed when the dialog opened may be announced once more.
  const uintptr_t tag = reinterpret_cast<uintptr_t>(entry);
  for (int i = 0; i < m_pLostListUI->GetCount(); ++i) {
    if (m_pLostListUI->GetItemTag(i) == tag) return;
  }
  ++m_nFoundCount;
  m_pLostListUI->AddRow({MakeFoundPartitionName(*entry, g_strDefDiskName),
                         GetFoundPartitionFsName(entry->Type), entry->GetSizeText()},
                        tag);
}

void CDeepScanPartitionDlg::OnSearchEnd() {
  ShowSearchControls(false);
  CControlUI* scan = FindControl(L"btnScan");
  if (m_nFoundCount > 0) {
    ShowDlgMessage(L"FoundLostDrive", kFlagInfo, m_nFoundCount);
    if (scan) scan->SetVisible(true);
  } else {
    ShowDlgMessage(L"NoPartitionCanRecovered", kFlagInfo);
    if (scan) scan->SetVisible(false);
  }
}

intptr_t CDeepScanPartitionDlg::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  switch (msg.id) {
    case WM_LOSTPART_SEARCH_END:
      OnSearchEnd();
      break;
    case WM_SCAN_PROGRESS: {
      // The record is the message's payload: the bus frees it when this returns, also when
      // nothing is shown (lParam 1: a report meant for the main window).
      const ScanProgress* progress = msg.payload.As<ScanProgress>();
      if (progress != nullptr && msg.lParam == 0 && m_pProgressText && m_pProgressBar) {
        m_pProgressText->SetText(progress->Text);
        m_pProgressBar->SetValue(GetSearchProgressValue(progress->Position, progress->Total));
      }
      break;
    }
    case WM_LOSTPART_FOUND:
      AddFoundPartition(reinterpret_cast<const PartitionEntry*>(msg.wParam));
      break;
    default:
      return WindowImplBase::HandleCustomMessage(msg, bHandled);
  }
  return 0;
}

void RunDeepScanPartitionDlg(CMainFrame* owner) {
  auto dlg = std::make_unique<CDeepScanPartitionDlg>(owner);
  if (!dlg->Create(owner ? owner->GetHWND() : qx::kNoWindow, std::wstring(), kUiWsDialog)) return;
  dlg->CenterWindow();
  dlg->ShowModal();
}

}  // namespace qxapp
