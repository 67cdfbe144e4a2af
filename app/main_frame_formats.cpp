// The main window's deep-scan format list: the rows of "listSupportType" (one per format a
// loaded plug-in supports, all checked at first), toggling them one by one or all at once,
// and starting the deep scan with the chosen formats and the advanced options.
#include <QGuiApplication>

#include "app/common_ui/message_box.h"
#include "app/main_frame.h"
#include "app/main_frame_commands.h"
#include "app/main_messages.h"
#include "common/ScanMode.h"
#include "common/language/language.h"

namespace qxapp {

using namespace qx::ui;

namespace {

constexpr const wchar_t* kFormatList = L"listSupportType";
constexpr const wchar_t* kCheckAllOption = L"ListCheckAllType";
// Events of the phone pages; a click on one of their lists is code 11.
constexpr uint32_t kWmMobileNotify = qx::kWmUser + 15;
constexpr uintptr_t kMobileListClick = 11;

}  // namespace

// ---- the state the commands keep ----

CMainFrameCommands::CMainFrameCommands() = default;

CMainFrameCommands::~CMainFrameCommands() = default;

void CMainFrame::CommandsDeleter::operator()(CMainFrameCommands* p) const { delete p; }

CMainFrameCommands& CMainFrame::Commands() const {
  if (!m_pCommands) {
    m_pCommands.reset(new CMainFrameCommands);
  }
  return *m_pCommands;
}

int CMainFrame::GetTypeCount() const { return Commands().FormatList.GetTypeCount(); }
int CMainFrame::GetCheckedTypeCount() const { return Commands().FormatList.GetCheckedTypeCount(); }
const CFormatListModel& CMainFrame::GetFormatList() const { return Commands().FormatList; }

// ---- the list ----

void CMainFrame::ShowFileTypePage(bool switchPage) {
  TraceHandler(L"ShowFileTypePage");
  if (switchPage) SelectMainTab(kPageDeepScanFormats);
  auto* list = FindControl<CListUI>(kFormatList);
  if (!list) return;
  CFormatListModel& model = Commands().FormatList;
  static const std::vector<std::wstring> kNoTags;
  model.Fill(m_pScanControl ? m_pScanControl->m_vecFormatTags : kNoTags,
             [](const std::wstring& tag) { return GetUIText(tag.c_str()); });
  list->RemoveAll();
  // A row's tag is its index in the model, which is refilled only right before the rows are
  // rebuilt.
  for (int i = 0; i < model.GetTypeCount(); ++i) {
    const FormatListRow* row = model.GetRow(i);
    list->AddRow({FormatCheckText(row->Checked), FormatNameText(row->Name)}, static_cast<uintptr_t>(i));
  }
  if (auto* all = FindControl<COptionUI>(kCheckAllOption)) all->Selected(model.IsAllChecked(), false);
}

void CMainFrame::RefreshFormatRow(int row) {
  auto* list = FindControl<CListUI>(kFormatList);
  const FormatListRow* data = Commands().FormatList.GetRow(row);
  if (list && data && row < list->GetCount()) list->SetItemText(row, 0, FormatCheckText(data->Checked));
}

void CMainFrame::OnTextRowClick(TNotifyUI& msg) {
  TraceHandler(L"OnTextRowClick");
  auto* list = dynamic_cast<CListUI*>(msg.pSender);
  if (!list) return;
  const std::wstring name = list->GetName();
  if (name == kFormatList) {
    if (msg.nItem >= 0 && msg.nItem < list->GetCount()) {
      ToggleFormatRow(static_cast<int>(list->GetItemTag(msg.nItem)));
    }
  } else if (name == L"listSQLiteSms" || name == L"listSQLiteContact" || name == L"listSQLiteCall") {
    PostMessage(kWmMobileNotify, kMobileListClick, 0);
  }
}

void CMainFrame::ToggleFormatRow(int row) {
  TraceHandler(L"ToggleFormatRow");
  CFormatListModel& model = Commands().FormatList;
  if (!model.Toggle(row)) return;
  // Rows keep the model's order, so the row's index is its tag.
  RefreshFormatRow(row);
  if (auto* all = FindControl<COptionUI>(kCheckAllOption)) all->Selected(model.IsAllChecked(), false);
}

void CMainFrame::CheckAllFormats() {
  TraceHandler(L"CheckAllFormats");
  auto* all = FindControl<COptionUI>(kCheckAllOption);
  auto* list = FindControl<CListUI>(kFormatList);
  if (!all || !list) return;
  // The click arrives before the option toggles.
  const bool check = !all->IsSelected();
  CWaitCursor wait;
  Commands().FormatList.SetAllChecked(
      check, [list](int i) { return i < list->GetCount() && list->IsRowVisible(list->GetRowAt(i)); });
  for (int i = 0; i < list->GetCount(); ++i) RefreshFormatRow(i);
}

void CMainFrame::ClearFormatList() {
  TraceHandler(L"ClearFormatList");
  if (auto* list = FindControl<CListUI>(kFormatList)) list->RemoveAll();
  Commands().FormatList.Clear();
  if (auto* all = FindControl<COptionUI>(kCheckAllOption)) all->Selected(true, false);
}

// ---- starting the deep scan ----

void CMainFrame::StartDeepScan(bool all) {
  TraceHandler(L"StartDeepScan");
  if (!m_pScanControl) return;
  std::vector<std::wstring> tags = Commands().FormatList.GetSelectedTags(all);
  m_pScanControl->m_vecSelectedTags = tags;
  if (tags.empty()) {
    ShowMessageByKey(g_MessageKeys.SelectRecoverType, GetHWND(), 0x40);
    return;
  }
  SetControlVisible(L"ShowToDeepScan", false);
  g_nScanMode = SCAN_MODE_DEEP;
  // The scanning state, the feed and the deep scan's current options come with the start.
  if (BeginScan()) ShowFilterTree(kFilterCategoryTree);
}

void CMainFrame::StartImageScan(const std::wstring& imagePath, bool databasesOnly) {
  TraceHandler(L"StartImageScan");
  if (!m_pScanControl) return;
  m_pScanControl->m_strTargetPath = imagePath;
  m_pScanControl->m_nTargetKind = 0;
  // Only the image scan's formats: tags left from an earlier deep scan would look for
  // formats nobody chose for the phone.
  m_pScanControl->m_vecSelectedTags = GetImageScanTags(databasesOnly);
  SelectMainTab(kPagePartitionScan);
  InstallScanEngines();
  m_devScan.DeepScan.SetOptions(m_advOptions);
  m_pScanControl->Start();
}

}  // namespace qxapp
