// The advanced scan settings dialog (see adv_settings_dlg.h).
#include "app/adv_settings_dlg.h"

#include <memory>

#include "app/adv_settings_logic.h"
#include "app/common_ui/message_box.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/text_functions.h"
#include "platform/qx_thread.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// The step options, by the byte value each is named after.
constexpr const wchar_t* kStepOptions[] = {L"512",  L"1024",  L"2048",  L"4096",
                                           L"8192", L"16384", L"32768", L"65536"};
// The remove icon of the range row, drawn in the row's rightmost 60 pixels.
constexpr const wchar_t* kRemoveIconText = L"<x 4><i button/btnRemove.png 4 0>";
// RemoveScanRange tests clicks against this width, so it has to follow the icon's place in the
// row.
constexpr int kRemoveZoneWidth = 60;

// Shared by all instances of the dialog. While it is empty, ShowInputMessage shows the real
// message box.
qx::LockedValue<CAdvSettingDlg::MessageFn> g_messageFn;

std::wstring SizeText(uint64_t bytes) { return FormatSizeText(bytes); }

}  // namespace

// Passing an empty function brings the real message box back.
void CAdvSettingDlg::SetMessageFunctionForTest(MessageFn fn) { g_messageFn.Set(std::move(fn)); }

// Keeps the options pointer without owning it: edits go straight into the caller's record, which
// must outlive the dialog. diskSize is the base for the slider's per cents and for the check of a
// typed range.
CAdvSettingDlg::CAdvSettingDlg(WindowImplBase* owner, uint64_t diskSize, AdvScanOptions* options)
    : m_pOwner(owner), m_pOptions(options), m_ullDiskSize(diskSize) {
  EnableShadow(true);
}

CAdvSettingDlg::~CAdvSettingDlg() = default;

void CAdvSettingDlg::OnClose(bool& bHandled) {
  // The base destroys the window; the caller deletes the object.
  bHandled = false;
}

// Returns true for Escape alone, the one key handled here. The range is switched off, but values
// already written to the record, such as a range added with btnAdd, stay in it.
bool CAdvSettingDlg::ResponseDefaultKeyEvent(int key) {
  if (key != kVkEscape) return false;
  if (m_pOptions) m_pOptions->RangeEnabled = 0;
  CloseDialog();
  return true;
}

void CAdvSettingDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == notify::kWindowInit) {
    InitControls();
  } else if (msg.sType == notify::kClick) {
    OnClick(msg);
  } else if (msg.sType == notify::kItemClick) {
    RemoveScanRange(msg);
  } else if (msg.sType == notify::kValueChanged || msg.sType == notify::kMoveValueChanged) {
    // The texts follow the thumbs while they are dragged, too.
    UpdateRangeLabels();
  }
}

void CAdvSettingDlg::OnClick(TNotifyUI& msg) {
  // This check also covers the helpers called below, which use m_pOptions without testing it
  // again.
  if (!msg.pSender || !m_pOptions) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    m_pOptions->RangeEnabled = 0;
    CloseDialog();
  } else if (name == L"btnAdd") {
    AddScanRange();
  } else if (name == L"btnScan") {
    // The bounds come first: a refusal returns before this click has stored anything and leaves
    // the dialog open.
    if (!ReadSizeFilter()) return;
    m_pOptions->RangeEnabled = 1;
    // RunAdvSettingDlg reads this after the modal loop and turns it into its return value.
    m_bStartScan = 1;
    SaveStepAndRename();
    CloseDialog();
  } else if (name == L"btnOk") {
    if (!ReadSizeFilter()) return;
    // Replaces a range added by hand with the slider's. Thumbs left at 0 and 100 therefore store
    // begin 0 and the full device size.
    ApplySliderRange();
    SaveStepAndRename();
    m_pOptions->RangeEnabled = 1;
    CloseDialog();
  } else if (name == L"FileSizeLimit") {
    // The click comes before the option toggles: unchecked now means it is being checked.
    auto* limit = dynamic_cast<COptionUI*>(msg.pSender);
    // A sender that is not a COptionUI gives false and so disables both edits.
    const bool enable = limit && !limit->IsSelected();
    for (const wchar_t* edit : {L"minFileSize", L"maxFileSize"}) {
      if (CControlUI* c = FindControl(edit)) c->SetEnabled(enable);
    }
  }
}

// Shows the record's state: the typed range only when HasShownRange agrees, the step only when it
// equals one of kStepOptions, and the filter's bounds only while the filter is on. Controls
// missing from the skin are passed over.
void CAdvSettingDlg::InitControls() {
  if (!m_pOptions) return;
  const AdvScanOptions& o = *m_pOptions;
  if (CControlUI* size = FindControl(L"logicalDiskSize")) {
    size->SetText(GetUIText(L"LogicalDiskSize") + SizeText(m_ullDiskSize));
  }
  if (HasShownRange(o)) {
    // FormatMegabytes rounds down, so a begin of 1,572,864 bytes, which a slider range can
    // produce, is shown as 1.
    if (CControlUI* begin = FindControl(L"beginScanPos")) begin->SetText(FormatMegabytes(o.BeginPos));
    if (auto* list = FindControl<CListUI>(L"listScanPos")) {
      list->AddRow(
          {FormatMegabytes(o.BeginPos) + L" MB", FormatMegabytes(o.ScanSize) + L" MB", kRemoveIconText});
    }
    if (CControlUI* length = FindControl(L"ScanSize")) length->SetText(FormatMegabytes(o.ScanSize));
  }
  if (auto* rename = FindControl<COptionUI>(L"RenameFile"))
    rename->Selected(g_ConfigSettings.RenameFile != 0, false);
  for (const wchar_t* step : kStepOptions) {
    // A step of 4096 selects the option named 4096; a value outside the list leaves the skin's
    // selection alone.
    if (std::to_wstring(o.StepSize) != step) continue;
    if (auto* option = FindControl<COptionUI>(step)) option->Selected(true, false);
  }
  if (o.SizeFilterEnabled == 1) {
    if (auto* limit = FindControl<COptionUI>(L"FileSizeLimit")) limit->Selected(true, false);
    if (CControlUI* mn = FindControl(L"minFileSize")) {
      mn->SetEnabled(true);
      mn->SetText(FormatMegabytes(o.MinFileSize));
    }
    if (CControlUI* mx = FindControl(L"maxFileSize")) {
      mx->SetEnabled(true);
      mx->SetText(FormatMegabytes(o.MaxFileSize));
    }
  }
  if (auto* slider = FindControl<CSliderRangeUI>(L"ScanRange")) {
    const SliderThumbs thumbs = GetInitialThumbs(o, m_ullDiskSize);
    slider->SetRange(0, 100);
    // The end is set both before and after the start, so the final thumbs do not depend on whether
    // the slider limits one thumb by the other.
    slider->SetEndValue(thumbs.End);
    slider->SetStartValue(thumbs.Start);
    slider->SetEndValue(thumbs.End);
    // Called directly, so the first texts do not rely on the setters sending a notification.
    UpdateRangeLabels();
  }
}

// Uses BytesAtPercent, as the storing of the slider's range does, so the positions shown match
// those btnOk takes. On a 200 GiB device a thumb at 25 stands for 50 GiB.
void CAdvSettingDlg::UpdateRangeLabels() {
  auto* slider = FindControl<CSliderRangeUI>(L"ScanRange");
  if (!slider) return;
  const int s = slider->GetStartValue();
  const int e = slider->GetEndValue();
  if (CControlUI* c = FindControl(L"StartScan")) c->SetText(SizeText(BytesAtPercent(s, m_ullDiskSize)));
  if (CControlUI* c = FindControl(L"StartScanPercent")) c->SetText(std::to_wstring(s) + L"%");
  if (CControlUI* c = FindControl(L"StartEnd")) c->SetText(SizeText(BytesAtPercent(e, m_ullDiskSize)));
  if (CControlUI* c = FindControl(L"EndScanPercent")) c->SetText(std::to_wstring(e) + L"%");
}

// Checks both typed numbers together and only then changes the list and the record. An accepted
// range is written at once, before the dialog is left; RangeEnabled is settled later by the button
// that closes it.
void CAdvSettingDlg::AddScanRange() {
  CControlUI* beginEdit = FindControl(L"beginScanPos");
  CControlUI* sizeEdit = FindControl(L"ScanSize");
  const std::wstring beginText = beginEdit ? beginEdit->GetText() : std::wstring();
  const std::wstring sizeText = sizeEdit ? sizeEdit->GetText() : std::wstring();
  auto* list = FindControl<CListUI>(L"listScanPos");
  uint64_t begin = 0;
  uint64_t length = 0;
  // A row in the list stands for a range already added, so otherwise valid input is then answered
  // with kOnlyOne.
  const AdvInputError error =
      CheckScanRange(beginText, sizeText, m_ullDiskSize, list && list->GetCount() > 0, &begin, &length);
  if (error != AdvInputError::kNone) {
    ShowInputMessage(GetAdvInputMessageKey(error));
    // Only the two empty-field errors name a single field; the other refusals do not, so they move
    // no focus.
    if (error == AdvInputError::kEmptyBegin && beginEdit) beginEdit->SetFocus();
    if (error == AdvInputError::kEmptySize && sizeEdit) sizeEdit->SetFocus();
    return;
  }
  // The row shows the numbers as they were read, not the typed text.
  if (list)
    list->AddRow({FormatMegabytes(begin) + L" MB", FormatMegabytes(length) + L" MB", kRemoveIconText});
  m_pOptions->BeginPos = begin;
  m_pOptions->ScanSize = length;
}

void CAdvSettingDlg::RemoveScanRange(TNotifyUI& msg) {
  auto* list = dynamic_cast<CListUI*>(msg.pSender);
  if (!list || list->GetName() != L"listScanPos" || msg.nItem < 0 || msg.nItem >= list->GetCount()) return;
  const int x = msg.ptMouse.x() - msg.rcItem.left();
  const int w = msg.rcItem.width();
  // x counts from the row's left edge. In a row 400 pixels wide, 341 to 399 removes the range and
  // 340 does not.
  if (!(x > w - kRemoveZoneWidth && x < w)) return;
  list->RemoveAt(msg.nItem);
  // Begin and size both 0 mean that no range is set: GetInitialThumbs then gives 0 and 100.
  m_pOptions->BeginPos = 0;
  m_pOptions->ScanSize = 0;
}

// Unchecking the filter switches it off but keeps the old bounds in the record. Without the
// FileSizeLimit control the record stays as it is and the answer is true, so the dialog can still
// be left.
bool CAdvSettingDlg::ReadSizeFilter() {
  auto* limit = FindControl<COptionUI>(L"FileSizeLimit");
  if (!limit) return true;
  if (!limit->IsSelected()) {
    m_pOptions->SizeFilterEnabled = 0;
    return true;
  }
  CControlUI* mnEdit = FindControl(L"minFileSize");
  CControlUI* mxEdit = FindControl(L"maxFileSize");
  uint64_t mn = 0;
  uint64_t mx = 0;
  const AdvInputError error = CheckSizeFilter(mnEdit ? mnEdit->GetText() : std::wstring(),
                                              mxEdit ? mxEdit->GetText() : std::wstring(), &mn, &mx);
  if (error != AdvInputError::kNone) {
    // The record keeps its previous values, the filter's switch included.
    ShowInputMessage(GetAdvInputMessageKey(error));
    return false;
  }
  m_pOptions->SizeFilterEnabled = 1;
  m_pOptions->MinFileSize = mn;
  m_pOptions->MaxFileSize = mx;
  return true;
}

void CAdvSettingDlg::ApplySliderRange() {
  auto* slider = FindControl<CSliderRangeUI>(L"ScanRange");
  // Without a slider the whole device is taken.
  const int s = slider ? slider->GetStartValue() : 0;
  const int e = slider ? slider->GetEndValue() : 100;
  // The qualifier picks the free function; the bare name would find this method instead.
  qxapp::ApplySliderRange(s, e, m_ullDiskSize, m_pOptions);
}

// The first selected step wins; with none selected, StepSize keeps its value. The renaming choice
// goes to the global settings and not to the record.
void CAdvSettingDlg::SaveStepAndRename() {
  for (const wchar_t* step : kStepOptions) {
    auto* option = FindControl<COptionUI>(step);
    if (option && option->IsSelected()) {
      m_pOptions->StepSize = std::stoi(step);
      break;
    }
  }
  if (auto* rename = FindControl<COptionUI>(L"RenameFile"))
    g_ConfigSettings.SetRenameFile(rename->IsSelected() ? 1 : 0);
}

void CAdvSettingDlg::ShowInputMessage(const wchar_t* key) {
  // GetAdvInputMessageKey gives null for kNone, which has nothing to show.
  if (!key) return;
  if (MessageFn fn = g_messageFn.Get()) {
    fn(key);
    return;
  }
  ShowMessage(key, GetHWND(), 0x40);
}

// Escape, btnClose, btnScan and btnOk all end here with the same result code, so callers have to
// tell them apart by m_bStartScan and RangeEnabled.
void CAdvSettingDlg::CloseDialog() { Close(kIdOk); }

// The object belongs to this function and not to its window, as the class does not delete itself
// in OnFinalMessage; that keeps m_bStartScan readable after ShowModal. A failed Create returns
// false, just like leaving without btnScan.
bool RunAdvSettingDlg(WindowImplBase* owner, uint64_t diskSize, AdvScanOptions* options) {
  auto dlg = std::make_unique<CAdvSettingDlg>(owner, diskSize, options);
  if (!dlg->Create(owner ? owner->GetHWND() : qx::kNoWindow, std::wstring(), kUiWsDialog)) return false;
  dlg->CenterWindow();
  dlg->ShowModal();
  return dlg->m_bStartScan != 0;
}

}  // namespace qxapp
