// The main window's recovery hand-over: the recover button and menu item, the checked items
// of the result lists, the choice of the target, its check against the scanned device, and
// the recovery window.
#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/recover_handover.h"
#include "app/recover_process_dlg.h"
#include "common/ScanMode.h"
#include "common/language/language.h"
#include "common/ui_format.h"
#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_strings.h"
#include "platform/qx_thread.h"

namespace qxapp {
namespace {

// Carries a recovery from the checked rows to the recovery window. RecoverChecked wraps the window
// in a view object and passes it to PrepareRecovery, which asks its questions through that view
// and fills the request; the modal recovery dialog is then built from the request. The view reads
// the checked items and the scan's state from the window at each call and keeps no copy. This
// variable holds an optional replacement for the save dialog; while it is empty, the Qt dialog is
// used.
qx::LockedValue<SaveFileChooser> g_saveChooser;

// What the scan read, as the target check needs it.
ScannedSourceState DescribeScannedSource(CMainFrame& frame, int scanMode) {
  ScannedSourceState state;
  state.scanMode = scanMode;
  // Without a scan control the source fields keep their defaults, and only the mode and the item
  // letters are filled in.
  if (CScanControl* scan = frame.GetScanControl()) {
    state.targetKind = scan->m_nTargetKind;
    state.volume = scan->m_pTargetVolume;
    state.diskNumber = scan->m_nDiskNumber;
    state.devicePath = scan->m_strTargetPath;
  }
  // Recycle-bin items can lie on several drives, so the one target volume is not enough. Each
  // letter is collected once: checked items on C, D and C again give "CD". Null items and items
  // without a letter add nothing.
  if (scanMode == SCAN_MODE_RECYCLE_BIN) {
    std::vector<FoundFileItem*> files;
    frame.GetCheckedFiles(&files, nullptr);
    for (const FoundFileItem* item : files) {
      const wchar_t letter = item ? item->GetDriveLetter() : L'\0';
      if (letter != L'\0' && state.itemLetters.find(letter) == std::wstring::npos)
        state.itemLetters += letter;
    }
  }
  return state;
}

// The hand-over's questions, answered with the main window's boxes and choosers.
class CMainFrameHandoverView final : public IRecoverHandoverView {
 public:
  // Holds a reference only, so the view must not outlive the window; RecoverChecked keeps it on
  // its stack.
  explicit CMainFrameHandoverView(CMainFrame& frame) : m_frame(frame) {}

  bool IsScanRunning() override {
    CScanControl* scan = m_frame.GetScanControl();
    // A scan that is already paused or told to stop counts as not running, although its control
    // may still report that it runs.
    return scan != nullptr && scan->IsRunning() && !scan->m_bStop.load() && !scan->m_bPaused.load();
  }
  void PauseScan() override { m_frame.PauseScan(); }
  int ShowMessageByKey(const wchar_t* key, unsigned flags) override {
    return ShowMessage(key, m_frame.GetHWND(), flags);
  }
  // Writes firstName only when there is a name to give, so the caller's string stays as it was for
  // an empty selection. In the other modes a null first entry leaves the name alone too, but still
  // counts.
  size_t CountChecked(int scanMode, std::wstring* firstName) override {
    if (scanMode == SCAN_MODE_DEEP) {
      std::vector<RawFoundItem*> items;
      m_frame.GetCheckedRawItems(&items);
      std::vector<std::wstring> names;
      m_frame.GetCheckedRawItemNames(&names);
      if (!names.empty()) *firstName = names[0];
      return items.size();
    }
    std::vector<FoundFileItem*> files;
    m_frame.GetCheckedFiles(&files, nullptr);
    if (!files.empty() && files[0] != nullptr) *firstName = files[0]->GetName();
    return files.size();
  }
  std::wstring ChooseSaveFile(const std::wstring& suggestedName) override {
    return ChooseSaveFilePath(m_frame.GetHWND(), suggestedName);
  }
  int AskLayout(size_t count, int scanMode, int* keepStructure) override {
    const std::wstring text =
        FormatUiText(GetUIText(L"RecoverFileHint"), {static_cast<unsigned long long>(count)});
    CMessageDlg dlg(text.c_str(), nullptr, kMsgFlagTwoButtons, false);
    // If the dialog cannot be created the answer is No, and keepStructure is left unwritten.
    if (!dlg.Create(m_frame.GetHWND(), std::wstring(), 0)) return kMsgResultNo;
    if (scanMode == SCAN_MODE_DEEP) {
      dlg.SetRemainFullPathText(L"RecoverFileInType");
      dlg.ShowRemainFullPath();
      dlg.SetRemainFullPathChecked(true);
    } else {
      dlg.ShowRadioGroup();
    }
    dlg.CenterWindow();
    dlg.ShowModal();
    // Deep-scan finds take the answer from the checkbox, which starts checked; the other modes
    // take it from the radio group, where choice 0 means keeping the structure. The value is
    // written whatever button closed the dialog, so the returned result decides whether it counts.
    if (scanMode == SCAN_MODE_DEEP) {
      *keepStructure = dlg.IsRemainFullPathChecked() ? 1 : 0;
    } else {
      *keepStructure = dlg.m_nSamePathChoice == 0 ? 1 : 0;
    }
    return dlg.m_nResult;
  }
  std::wstring ChooseFolder() override { return BrowseForFolder(m_frame.GetHWND()); }
  bool IsTargetOnScannedDevice(const std::wstring& target) override {
    return IsTargetOnScannedSource(target, DescribeScannedSource(m_frame, g_nScanMode.load()));
  }

 private:
  CMainFrame& m_frame;
};

}  // namespace

// An empty chooser brings the Qt dialog back.
void SetSaveFileChooserForTest(SaveFileChooser chooser) { g_saveChooser.Set(std::move(chooser)); }

std::wstring ChooseSaveFilePath(qx::WindowId owner, const std::wstring& suggestedName) {
  // The call runs on a local copy, so replacing the chooser meanwhile does not disturb it.
  if (SaveFileChooser chooser = g_saveChooser.Get()) return chooser(owner, suggestedName);
  // The active window is preferred as parent, so the dialog opens above whatever is in front; the
  // owner handle is the fallback, and with neither the dialog has no parent.
  QWidget* parent = QApplication::activeWindow();
  if (parent == nullptr) {
    if (qx::ui::WindowImplBase* window = qx::ui::WindowImplBase::FromHandle(owner))
      parent = window->GetWidget();
  }
  // The overwrite prompt is the dialog's own; no filter, no default extension.
  const QString start = QDir(QDir::homePath()).filePath(QString::fromStdWString(suggestedName));
  // Cancelling gives an empty string.
  return QFileDialog::getSaveFileName(parent, QString(), start).toStdWString();
}

bool CMainFrame::GetCheckedFiles(std::vector<FoundFileItem*>* out, int* anyEncrypted) const {
  // Cleared before the check of out, so the caller's flag is defined even when the call returns
  // false.
  if (anyEncrypted) *anyEncrypted = 0;
  if (out == nullptr) return false;
  return m_results.GetCheckedFiles(out, anyEncrypted);
}

void CMainFrame::RecoverChecked() {
  TraceHandler(L"RecoverChecked");
  if (FindControl(L"listFile") == nullptr) return;
  CMainFrameHandoverView view(*this);
  RecoverRequest request;
  // False ends the command before any recovery window is made, so the request is read only after a
  // successful hand-over.
  if (!PrepareRecovery(view, g_nScanMode.load(), &request)) return;
  // The recovery window runs modally over this one; a scan paused for it stays paused.
  CRecoverProcessDlg dlg(this, request.target, request.keepStructure, request.singleFile);
  if (!dlg.Create(GetHWND(), std::wstring(), 0)) return;
  dlg.CenterWindow();
  dlg.ShowModal();
}

}  // namespace qxapp
