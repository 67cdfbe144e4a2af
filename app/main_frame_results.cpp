// The main window's result files: "SaveScanResultButton" saves the result of the finished
// scan, "btn_LoadData" loads a saved one and puts the window into the state of a finished
// scan (see results/result_file.h for the file, result_file_dlgs.h for the dialogs).
#include <QFileDialog>
#include <QFileInfo>
#include <cwchar>

#include "app/common_ui/message_box.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_file_dlgs.h"
#include "app/result_file_support.h"
#include "common/app_environment.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "engine/core/EngineMessages.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fsprobe.h"
#include "platform/qx_strings.h"
#include "platform/qx_thread.h"
#include "platform/qx_time.h"
#include "results/result_file.h"

namespace qxapp {

std::wstring MakeResultFileName(int year, int month, int day, int hour, int minute) {
  wchar_t name[32];
  std::swprintf(name, 32, L"%04d-%02d-%02d-%02d-%02d", year, month, day, hour, minute);
  return name;
}

std::wstring ChooseResultFile(qx::WindowId owner, bool save, const std::wstring& name) {
  auto* window = qx::ui::WindowImplBase::FromHandle(owner);
  QWidget* parent = window ? window->GetWidget() : nullptr;
  QFileDialog dialog(parent);
  dialog.setNameFilter(QStringLiteral("Scan Result File(*.srf)"));
  dialog.setDefaultSuffix(QStringLiteral("srf"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save) dialog.selectFile(QString::fromStdWString(name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::wstring();
  return dialog.selectedFiles().front().toStdWString();
}

namespace {

// The volume a device path of a result file names in the drive map, as a volume entry.
std::unique_ptr<VolumeEntry> AttachVolume(const std::wstring& devicePath, const std::string& devicePosix,
                                          wchar_t itemLetter, uint64_t size) {
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  qx::MappedVolume mapped;
  bool found = false;
  if (const wchar_t letter = ParseVolumeLetterPath(devicePath); letter != 0) {
    found = map.FindVolume(letter, &mapped);
  } else if (!ParseVolumeGuidPath(devicePath).empty()) {
    found = map.FindVolumeByGuidPath(devicePath, &mapped);
  } else {
    // An image file: the volume that maps it, else it is mapped under its items' letter
    // when that letter is free.
    for (const qx::MappedVolume& v : map.Volumes()) {
      if (v.devicePath == devicePosix) {
        mapped = v;
        found = true;
        break;
      }
    }
    if (!found && itemLetter != 0 && !map.FindVolume(itemLetter, nullptr) &&
        map.MapVolume(itemLetter, devicePosix)) {
      found = map.FindVolume(itemLetter, &mapped);
    }
  }
  if (!found) return nullptr;
  auto volume = std::make_unique<VolumeEntry>();
  volume->Root =
      !mapped.root.empty() ? mapped.root : mapped.volumeGuidPath.substr(mapped.volumeGuidPath.find(L'{'));
  volume->FileSystem = qx::ProbeFileSystemNameAt(mapped.devicePath);
  if (volume->FileSystem.empty()) volume->FileSystem = mapped.fsName;
  volume->Length = size;
  volume->DriveType = mapped.removable ? 2 : 3;
  return volume;
}

}  // namespace

CResultFileSupport& CMainFrame::GetResultFileSupport() {
  if (!m_pResultFiles) m_pResultFiles = std::make_unique<CResultFileSupport>();
  return *m_pResultFiles;
}

namespace {
qx::LockedValue<ResultFileChooser> g_defaultChooser;
}  // namespace

void SetDefaultResultFileChooser(ResultFileChooser chooser) { g_defaultChooser.Set(std::move(chooser)); }

std::wstring CMainFrame::ChooseResultPath(bool save, const std::wstring& name) {
  const ResultFileChooser chooser = g_defaultChooser.Get();
  return chooser ? chooser(GetHWND(), save, name) : ChooseResultFile(GetHWND(), save, name);
}

void CMainFrame::SaveScanResult() {
  TraceHandler(L"SaveScanResult");
  const int mode = g_nScanMode.load();
  // Nothing found, nothing to save (the button is disabled then).
  if (IsCurrentResultListEmpty()) return;
  CScanControl* scan = m_pScanControl.get();
  if (mode == SCAN_MODE_DEEP && scan != nullptr && scan->m_nTargetKind == kResultSourceImage) {
    ShowMessageByKey(g_MessageKeys.NoSupportSaveVhdResult, GetHWND(), kMsgFlagInfo);
    return;
  }
  // The request is formed before anything is asked: a result that cannot be saved is told
  // at once, on this (the UI) thread.
  ResultSaveState state;
  state.ScanMode = mode;
  const VolumeEntry* volume = scan ? scan->m_pTargetVolume : nullptr;
  if (volume != nullptr && mode != SCAN_MODE_DEEP) {
    state.VolumeRoot = &volume->Root;
    state.VolumeFileSystem = volume->FileSystem;
    state.VolumeLength = volume->Length;
  }
  if (mode == SCAN_MODE_LOST_PARTITION) {
    // The lost-partition search keeps its disk with its own controller (not in this window
    // yet): only a loaded result's disk is known here.
    const int disk = GetResultFileSupport().LoadedDiskNumber;
    qx::MappedDisk mapped;
    if (disk >= 0 && qx::CDriveMap::Instance().FindDisk(disk, &mapped)) {
      state.PartitionDiskNumber = disk;
      state.HasPartitionDisk = true;
      state.PartitionDiskBytes = static_cast<uint64_t>(mapped.length);
      state.HasCurrentPartition = true;
    }
  }
  if (mode == SCAN_MODE_DEEP && scan != nullptr) {
    state.DeepSourceKind = scan->m_nTargetKind;
    state.DeepVolumeRoot = volume ? &volume->Root : nullptr;
    state.DeepDiskNumber = scan->m_nDiskNumber;
    state.DeepDiskKnown = qx::CDriveMap::Instance().FindDisk(scan->m_nDiskNumber, nullptr);
    state.DeepDeviceLength = scan->m_nDeviceLength;
  }
  ResultSaveRequest request;
  ResultFileStatus status = BuildResultSaveRequest(state, &request);
  if (status != ResultFileStatus::Ok) {
    ShowResultFileMessage(status, GetHWND(), false);
    return;
  }
  request.Key = MakeResultFileKey(g_szProgramFolder);

  const qx::SystemTime now = qx::GetLocalTimeNow();
  const std::wstring name = MakeResultFileName(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
  std::wstring path = ChooseResultPath(true, name);
  if (path.empty()) return;
  path = qx::TruncateUtf16(path, 259);
  // A result file is never written onto the volume that was scanned.
  if (volume != nullptr && !volume->Root.empty()) {
    const std::wstring where =
        qx::PosixToWindowsPath(QFileInfo(QString::fromStdWString(path)).absolutePath().toStdString());
    if (!where.empty() && volume->CompareRoot(where.substr(0, 1) + volume->Root.substr(1)) == 0) {
      ShowMessageByKey(g_MessageKeys.RecoverDiffDrive, GetHWND(), kMsgFlagInfo);
      return;
    }
  }

  auto dlg = std::make_unique<CSaveResultDlg>(path, std::move(request), &m_results);
  if (!dlg->Create(GetHWND(), std::wstring(), qx::ui::kUiWsDialog)) return;
  dlg->CenterWindow();
  dlg->ShowModal();
  const bool saved = dlg->m_bResult;
  dlg.reset();
  if (saved) ShowMessageByKey(g_MessageKeys.SaveResultOk, GetHWND(), kMsgFlagInfo);
}

void CMainFrame::LoadScanResult() {
  TraceHandler(L"LoadScanResult");
  const int mode = g_nScanMode.load();
  if (mode < SCAN_MODE_DELETED || mode > SCAN_MODE_DEEP) return;
  std::wstring path = ChooseResultPath(false, std::wstring());
  if (path.empty()) return;
  path = qx::TruncateUtf16(path, 259);

  ResultLoadHooks hooks;
  hooks.results = &m_results;
  hooks.key = MakeResultFileKey(g_szProgramFolder);
  hooks.clearResults = [this] { ClearLoadedResults(); };
  hooks.onLoaded = [this](qx::FileHandle device, const std::string& devicePosix,
                          const ScanResultHeader& header,
                          uint32_t count) { OnResultLoaded(device, devicePosix, header, count); };
  auto dlg = std::make_unique<CLoadDataDlg>(path, std::move(hooks));
  if (!dlg->Create(GetHWND(), std::wstring(), qx::ui::kUiWsDialog)) return;
  dlg->CenterWindow();
  dlg->ShowModal();
}

void CMainFrame::ClearLoadedResults() {
  TraceHandler(L"ClearLoadedResults");
  // The view, the feed and the current mode's list; then the other list and the device of
  // the previous scan (the deep-scan list takes the device with it).
  ClearResults();
  m_results.ClearFoundFiles();
  m_results.ClearRawFoundItems();
  m_results.SetDeepScanDevice(qx::kInvalidHandle);
  CResultFileSupport& support = GetResultFileSupport();
  if (m_pScanControl && support.LoadedVolume &&
      m_pScanControl->m_pTargetVolume == support.LoadedVolume.get()) {
    m_pScanControl->m_pTargetVolume = nullptr;
  }
  support.LoadedVolume.reset();
  support.LoadedDiskNumber = -1;
}

void CMainFrame::OnResultLoaded(qx::FileHandle device, const std::string& devicePosix,
                                const ScanResultHeader& header, uint32_t count) {
  TraceHandler(L"OnResultLoaded");
  CResultFileSupport& support = GetResultFileSupport();
  // The device of a loaded result serves previews and recovery of its items as the deep
  // scan's device does; the result store keeps it and closes it when the results go.
  m_results.SetDeepScanDevice(device);
  const int mode = header.Mode;
  if (mode >= SCAN_MODE_DELETED && mode <= SCAN_MODE_REMOVABLE) {
    const FoundFileItem* first = m_results.FoundFileAt(0);
    support.LoadedVolume = AttachVolume(header.DevicePath, devicePosix,
                                        first ? first->GetDriveLetter() : L'\0', header.DeviceSize);
    if (m_pScanControl) m_pScanControl->m_pTargetVolume = support.LoadedVolume.get();
  } else if (mode == SCAN_MODE_LOST_PARTITION) {
    support.LoadedDiskNumber = ParseDiskDevicePath(header.DevicePath);
  } else if (mode == SCAN_MODE_DEEP && m_pScanControl) {
    if (header.SourceKind == kResultSourceDisk)
      m_pScanControl->m_nDiskNumber = ParseDiskDevicePath(header.DevicePath);
    if (header.SourceKind == kResultSourceImage)
      m_pScanControl->m_strTargetPath = qx::Utf8ToWide(devicePosix);
    m_pScanControl->m_nTargetKind = static_cast<int32_t>(header.SourceKind);
    m_pScanControl->m_nDeviceLength = header.DeviceSize;
  }
  g_nScanMode.store(mode);

  // The state of a finished scan, with saving disabled.
  SetControlEnabled(L"btnRestoreFiles", true);
  ShowResultPageOf(mode);
  PostMessage(WM_SCAN_END, 0, 1);
  auto* progress = new ScanProgress;
  progress->Text = m_pScanControl ? m_pScanControl->FormatScanningFileText(count) : std::wstring();
  progress->Position = static_cast<int32_t>(count);
  progress->Total = static_cast<int32_t>(count);
  progress->ShowProgress = false;
  PostMessage(WM_SCAN_PROGRESS, 0, 1, MakeScanProgressPayload(progress));
}

}  // namespace qxapp
