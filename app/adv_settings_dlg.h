// The advanced scan settings dialog of the deep scan: a modal window over the main window,
// built from "dlg_adv_setting.xml", that edits the main window's AdvScanOptions for one
// target device of diskSize bytes.
//
//   "btnAdd"    adds the range typed in megabytes ("beginScanPos", "ScanSize"); at most one
//   "listScanPos" row   a click on its right 60 pixels (the remove icon) removes the range
//   "ScanRange" the two-thumb slider, in per cent of the device
//   "btnOk"     takes the size filter, the slider's range, the step and the renaming; closes
//   "btnScan"   takes the size filter, the step and the renaming (the typed range stays) and
//               closes with m_bStartScan set: the caller starts the deep scan
//   "btnClose"  closes; the options are no longer in force (RangeEnabled 0)
//
// Typed sizes must be whole numbers of megabytes of 0 or more; anything else is refused with
// a message and the dialog stays open (adv_settings_logic.h has the rules).
//
// The caller creates the window over its own, centres it, runs it modally, reads
// m_bStartScan and deletes the object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/adv_scan_options.h"
#include "ui/window.h"

namespace qxapp {

class CAdvSettingDlg : public qx::ui::WindowImplBase {
 public:
  CAdvSettingDlg(qx::ui::WindowImplBase* owner, uint64_t diskSize, AdvScanOptions* options);
  ~CAdvSettingDlg() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return L"dlg_adv_setting" + std::wstring(L".xml"); }

  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  void OnClose(bool& bHandled) override;
  // Escape leaves the dialog as "btnClose" does.
  bool ResponseDefaultKeyEvent(int key) override;

  // "windowinit": the controls from the options, the setting RenameFile and the device size.
  void InitControls();
  // The slider's texts: the size and per cent at each thumb.
  void UpdateRangeLabels();
  // "btnAdd".
  void AddScanRange();
  // "itemclick" on a row of "listScanPos".
  void RemoveScanRange(qx::ui::TNotifyUI& msg);
  // "btnOk" and "btnScan" first: false (with a message) when the size filter's bounds are
  // refused.
  bool ReadSizeFilter();
  void ApplySliderRange();
  void SaveStepAndRename();

  // Message boxes by key (the information icon); tests replace them.
  using MessageFn = std::function<void(const wchar_t* key)>;
  static void SetMessageFunctionForTest(MessageFn fn);

  int m_bStartScan = 0;
  qx::ui::WindowImplBase* m_pOwner;
  AdvScanOptions* m_pOptions;
  uint64_t m_ullDiskSize;

 private:
  void ShowInputMessage(const wchar_t* key);
  void CloseDialog();
};

// Runs the dialog modally over owner for a device of diskSize bytes; true when it was left
// with "btnScan".
bool RunAdvSettingDlg(qx::ui::WindowImplBase* owner, uint64_t diskSize, AdvScanOptions* options);

}  // namespace qxapp
