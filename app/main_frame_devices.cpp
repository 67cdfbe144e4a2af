// The main window's device lists and scan control: the rows of the volume, disk and
// partition lists, the choice of a scan target (a volume, a disk, a partition or a disk-image
// file), the start of a scan in the scanning state, its progress, and pause, resume and stop.
//
// Rows refer to what they show through the rows their list was built from (a row's tag is
// its index + 1 there), never through a raw record pointer: a volume row holds its volume,
// so refreshing the volume list cannot free what a row, the selected volume or the scan
// target still use.
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <utility>

#include "app/app_globals.h"
#include "app/common_ui/message_box.h"
#include "app/main_frame.h"
#include "app/main_frame_lost.h"
#include "app/main_messages.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "common/trace.h"
#include "engine/recycle/RecycleScan.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "platform/qx_thread.h"
#include "platform/qx_time.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// Message keys of the starts that this build cannot run yet.
constexpr const wchar_t* kScanNotAvailableKey = L"ScanNotAvailable";

qx::LockedValue<CMainFrame::ImageFileChooser> g_imageChooser;
qx::LockedValue<CMainFrame::PartitionScanStarter> g_partitionStarter;
// The deep-scan setup installed in the engine (the last window that installed one).
std::mutex g_deepScanLock;
CDeepScanSetup* g_pInstalledDeepScan = nullptr;

// The toolkit's open-file dialog: existing files, several at once (the last one counts).
bool RunImageFileDialog(qx::WindowId owner, std::wstring* folder, std::vector<std::wstring>* names) {
  WindowImplBase* window = WindowImplBase::FromHandle(owner);
  const QStringList files =
      QFileDialog::getOpenFileNames(window ? window->GetWidget() : nullptr, QString(), QString(), QString());
  if (files.isEmpty()) return false;
  *folder = QFileInfo(files.front()).absolutePath().toStdWString();
  for (const QString& f : files) names->push_back(QFileInfo(f).fileName().toStdWString());
  return true;
}

std::wstring UnknownShareText() {
  if (!g_strUnknow.empty()) return g_strUnknow;
  return GetUIText(L"Unknow");
}

}  // namespace

CDeviceScanState::~CDeviceScanState() {
  std::lock_guard<std::mutex> guard(g_deepScanLock);
  if (g_pInstalledDeepScan == &DeepScan) {
    InstallDeepScan(nullptr);
    g_pInstalledDeepScan = nullptr;
  }
}

void CMainFrame::SetImageFileChooser(ImageFileChooser chooser) { g_imageChooser.Set(std::move(chooser)); }

void CMainFrame::SetPartitionScanStarter(PartitionScanStarter starter) {
  g_partitionStarter.Set(std::move(starter));
}

void CMainFrame::InstallScanEngines() {
  std::lock_guard<std::mutex> guard(g_deepScanLock);
  if (g_pInstalledDeepScan == &m_devScan.DeepScan) return;
  m_devScan.DeepScan.SetRegistry(&m_registry);
  m_devScan.DeepScan.SetOptions(m_advOptions);
  m_devScan.DeepScan.SetDebugMode(g_bDebugFlag.load());
  InstallDeepScan(&m_devScan.DeepScan);
  g_pInstalledDeepScan = &m_devScan.DeepScan;
}

// ---- the lists ----

void CMainFrame::FillDeviceLists() {
  TraceHandler(L"FillDeviceLists");
  InstallScanEngines();
  m_devScan.Lists.Refresh();
  if (auto* list = FindControl<CListUI>(L"listHD")) list->RemoveAll();
  m_devScan.DiskRows = DeviceListRows();
  for (const DiskRef& disk : m_devScan.Lists.Disks()) AddPhysicalDiskRow(disk);
  FillVolumeLists();
  // The partitions each disk lost from its table, as far as the quick search finds them.
  QuickSearchLostPartitions();
}

DeviceListRows* CMainFrame::RowsOfList(const std::wstring& listName) {
  if (listName == L"listDisk") return &m_devScan.FixedRows;
  if (listName == L"listAllDisk") return &m_devScan.AllRows;
  if (listName == L"listRemoveableDisk") return &m_devScan.RemovableRows;
  if (listName == L"listHD") return &m_devScan.DiskRows;
  if (listName == L"listHDAndPart") return &m_devScan.TargetRows;
  return nullptr;
}

void CMainFrame::FillRows(const wchar_t* listName, const DeviceListRows& rows) {
  if (auto* list = FindControl<CListUI>(listName)) list->RemoveAll();
  if (DeviceListRows* own = RowsOfList(listName)) *own = DeviceListRows{rows.Generation, {}};
  for (const DeviceListRow& row : rows.Rows) {
    if (std::wstring(listName) == L"listHDAndPart") {
      AddDeepScanTargetRow(row.RowKind == DeviceListRow::Kind::kDisk ? row.Disk : nullptr, row.Volume);
    } else {
      AddVolumeRow(row.Volume, listName);
    }
  }
}

void CMainFrame::FillVolumeLists() {
  const VolumeList& volumes = m_devScan.Lists.Volumes();
  FillRows(L"listDisk", BuildFixedVolumeRows(volumes));
  FillRows(L"listAllDisk", BuildAllVolumeRows(volumes));
  FillRows(L"listRemoveableDisk", BuildRemovableVolumeRows(volumes));
  FillRows(L"listHDAndPart", BuildDeepScanTargetRows(m_devScan.Lists.Disks(), volumes));
}

bool CMainFrame::AddVolumeRow(const VolumeRef& volume, const wchar_t* listName) {
  auto* list = listName ? FindControl<CListUI>(listName) : nullptr;
  DeviceListRows* rows = listName ? RowsOfList(listName) : nullptr;
  if (!list || !rows || !volume) return false;
  rows->Rows.push_back({DeviceListRow::Kind::kVolume, volume, nullptr});
  const int percent = GetVolumeUsedPercent(*volume);
  list->AddRow({MakeVolumeRowName(*volume), MakeVolumeRowInfo(*volume, GetUIText(L"DiskInfo")),
                MakeUsedPercentText(percent, UnknownShareText())},
               rows->Rows.size());
  return true;
}

bool CMainFrame::AddPhysicalDiskRow(const DiskRef& disk) {
  auto* list = FindControl<CListUI>(L"listHD");
  if (!list || !disk) return false;
  m_devScan.DiskRows.Rows.push_back({DeviceListRow::Kind::kDisk, nullptr, disk});
  list->AddRow({MakeDiskRowName(*disk)}, m_devScan.DiskRows.Rows.size());
  return true;
}

bool CMainFrame::AddDeepScanTargetRow(const DiskRef& disk, const VolumeRef& volume) {
  auto* list = FindControl<CListUI>(L"listHDAndPart");
  if (!list) return false;
  std::vector<DeviceListRow>& rows = m_devScan.TargetRows.Rows;
  if (disk) {
    rows.push_back({DeviceListRow::Kind::kDisk, nullptr, disk});
    list->AddRow({MakeDiskRowName(*disk), std::wstring(), std::wstring()}, rows.size());
    return true;
  }
  if (!volume) return false;
  rows.push_back({DeviceListRow::Kind::kVolume, volume, nullptr});
  list->AddRow({MakeVolumeRowName(*volume), MakeVolumeRowInfo(*volume, GetUIText(L"DiskInfo")),
                MakeUsedPercentText(GetVolumeUsedPercent(*volume), UnknownShareText())},
               rows.size());
  return true;
}

bool CMainFrame::AddLostPartitionRow(const PartitionEntry* partition) {
  if (partition == nullptr) return false;
  // The record belongs to the caller's array; the row gets a copy of its own, added on the
  // UI thread (a worker never touches a control).
  qx::Message msg;
  msg.payload = qx::CMessagePayload::Make(new PartitionEntry(*partition));
  if (CUiApplication::IsUiThread()) {
    OnLostPartitionRow(msg);
    return true;
  }
  return PostMessage(WM_ADD_LOST_PARTITION_ROW, 0, 0, std::move(msg.payload));
}

void CMainFrame::OnLostPartitionRow(qx::Message& msg) {
  TraceHandler(L"AddLostPartitionRow");
  // The payload is the row's own copy: the result store takes it.
  std::unique_ptr<PartitionEntry> partition(msg.payload.ReleaseAs<PartitionEntry>());
  if (partition == nullptr) return;
  SetControlVisible(L"LostPartitionHint", false);
  SetControlVisible(L"LostPartitionHintTop", true);
  auto* list = FindControl<CListUI>(L"listLostDisk");
  if (!list) return;
  // The result store keeps the row's record; the row names it by its index there.
  const std::wstring name = MakeLostPartitionRowName(*partition);
  const std::wstring size = partition->GetSizeText();
  m_results.AddLostPartitionRow(partition.release());
  list->AddRow({name, size}, m_results.LostPartitionCount());
}

void CMainFrame::AddFoundPartition(const PartitionEntry& partition) {
  // The controller's list, appended to here only while no worker runs.
  CPartitionScanControl& search = LostPart().Search();
  if (search.IsRunning()) return;
  search.m_arrFoundPartitions.push_back(std::make_unique<PartitionEntry>(partition));
}

size_t CMainFrame::GetFoundPartitionCount() const {
  return m_pLostPart ? m_pLostPart->Search().GetFoundPartitionCount() : 0;
}

void CMainFrame::AddFoundPartitionRows() {
  TraceHandler(L"AddFoundPartitionRows");
  auto* list = FindControl<CListUI>(L"listFindPart");
  if (!list) return;
  CPartitionScanControl& search = LostPart().Search();
  for (size_t i = 0; i < search.GetFoundPartitionCount(); ++i) {
    if (const PartitionEntry* p = search.GetFoundPartition(i))
      list->AddRow({MakeLostPartitionRowName(*p)}, i + 1);
  }
}

// ---- removable drives ----

void CMainFrame::RefreshRemovableList() {
  TraceHandler(L"RefreshRemovableList");
  {
    CWaitCursor wait;
    m_devScan.Lists.RefreshVolumes();
    // Every volume list is rebuilt from the new volume list; rows, the selected volume and
    // the scan target of the old one keep their entries for as long as they hold them.
    FillVolumeLists();
  }
  UpdateRemovablePage();
  auto* list = FindControl<CListUI>(L"listRemoveableDisk");
  if (!list || list->GetCount() == 0) ShowMessage(L"RemoveableDiskNone", GetHWND(), 0x40);
}

void CMainFrame::UpdateRemovablePage() {
  TraceHandler(L"UpdateRemovablePage");
  auto* list = FindControl<CListUI>(L"listRemoveableDisk");
  const bool any = list && list->GetCount() > 0;
  SetControlVisible(L"DiskList", any);
  SetControlVisible(L"ScanRemoveableDiskTop", any);
  SetControlVisible(L"DiskListEmpty", !any);
}

// ---- starts ----

bool CMainFrame::RefuseWhileScanning() {
  // A running scan reads the controller's target fields: they change only between scans.
  if (m_pScanControl && m_pScanControl->IsRunning()) {
    ShowMessageByKey(g_MessageKeys.ScanningOtherHD, GetHWND(), 0x40);
    return true;
  }
  return false;
}

bool CMainFrame::StartVolumeScan(const wchar_t* listName, bool byTag) {
  if (RefuseWhileScanning()) return false;
  auto* list = FindControl<CListUI>(listName);
  const int sel = list ? list->GetCurSel() : -1;
  if (sel < 0) {
    ShowMessageByKey(g_MessageKeys.SelectDisk, GetHWND(), 0x40);
    return false;
  }
  const DeviceListRows* rows = RowsOfList(listName);
  if (!rows) return false;
  const int index = byTag ? static_cast<int>(list->GetItemTag(sel)) - 1 : sel;
  VolumeRef volume = rows->VolumeAt(index);
  if (!volume || volume->Root.empty()) return false;
  m_devScan.SelectedVolume = volume;
  if (!m_pScanControl) return false;
  // The volume is the source from now on, also for a deep scan started from its results.
  ScanSource source;
  source.Volume = volume;
  m_devScan.Source = source;
  ApplyScanSource(m_devScan.Source, *m_pScanControl);
  switch (CheckScanAvailability(g_nScanMode.load(), volume.get(), m_pScanControl->IsFileSystemSupported(),
                                true)) {
    case ScanAvailability::kUnknownFileSystem:
      ShowErrorByKey(g_MessageKeys.FileSystemUnknow, GetHWND());
      return false;
    case ScanAvailability::kNotYet:
      ShowMessage(kScanNotAvailableKey, GetHWND(), 0x40);
      return false;
    case ScanAvailability::kAvailable:
      break;
  }
  return BeginScan();
}

void CMainFrame::StartDiskListScan() {
  TraceHandler(L"StartDiskListScan");
  StartVolumeScan(L"listDisk", true);
}

void CMainFrame::StartAllDiskScan() {
  TraceHandler(L"StartAllDiskScan");
  StartVolumeScan(L"listAllDisk", false);
}

void CMainFrame::StartRemovableScan() {
  TraceHandler(L"StartRemovableScan");
  StartVolumeScan(L"listRemoveableDisk", false);
}

bool CMainFrame::BeginScan() {
  TraceHandler(L"BeginScan");
  if (!m_pScanControl || RefuseWhileScanning()) return false;
  const int mode = g_nScanMode.load();
  if (CheckScanAvailability(mode, m_pScanControl->m_pTargetVolume, m_pScanControl->IsFileSystemSupported(),
                            true) == ScanAvailability::kNotYet) {
    ShowMessage(kScanNotAvailableKey, GetHWND(), 0x40);
    return false;
  }
  if (mode == SCAN_MODE_DEEP) {
    // The deep scan reads the range and size filter as they are now.
    InstallScanEngines();
    m_devScan.DeepScan.SetOptions(m_advOptions);
  }
  EnterScanningState();
  return m_pScanControl->Start();
}

void CMainFrame::StartRecycleScan() {
  TraceHandler(L"StartRecycleScan");
  if (RefuseWhileScanning()) return;
  if (CheckScanAvailability(SCAN_MODE_RECYCLE_BIN, nullptr, false, false) != ScanAvailability::kAvailable) {
    ShowMessage(kScanNotAvailableKey, GetHWND(), 0x40);
    return;
  }
  g_nScanMode = SCAN_MODE_RECYCLE_BIN;
  m_devScan.SelectedVolume = nullptr;
  // The scan visits the fixed volumes of the lists as they are now (it keeps its own copy).
  SetRecycleBinVolumes(m_devScan.Lists.Volumes().FixedVolumes);
  // Its items find their volumes by their letters; no volume of an earlier scan stays the target.
  if (m_pScanControl) m_pScanControl->m_pTargetVolume = nullptr;
  EnterScanningState();
  if (m_pScanControl) m_pScanControl->StartRecycleBinScan();
}

bool CMainFrame::StartPartitionScan(PartitionEntry* partition) {
  if (partition == nullptr) return false;
  if (RefuseWhileScanning()) return false;
  PartitionScanStarter starter = g_partitionStarter.Get();
  if (!starter) return StartLostPartitionScan(partition);
  // Every start of a partition's scan shows the scanning state and runs the result feed.
  EnterScanningState();
  return starter(*this, *partition);
}

void CMainFrame::ScanSelectedLostPartition() {
  TraceHandler(L"ScanSelectedLostPartition");
  auto* list = FindControl<CListUI>(L"listLostDisk");
  const int sel = list ? list->GetCurSel() : -1;
  if (sel < 0) {
    ShowMessageByKey(g_MessageKeys.SelectDisk, GetHWND(), 0x40);
    return;
  }
  const uintptr_t tag = list->GetItemTag(sel);
  if (tag == 0) return;
  StartPartitionScan(m_results.LostPartitionAt(tag - 1));
}

void CMainFrame::ScanFoundPartition(uintptr_t partition) {
  TraceHandler(L"ScanFoundPartition");
  if (partition == 0) return;
  // Only a partition of the found list is taken: the message's pointer is compared, never
  // followed, until it is known to be one of them.
  PartitionEntry* found = nullptr;
  CPartitionScanControl& search = LostPart().Search();
  for (size_t i = 0; i < search.GetFoundPartitionCount(); ++i) {
    if (reinterpret_cast<uintptr_t>(search.GetFoundPartition(i)) == partition)
      found = search.GetFoundPartition(i);
  }
  StartPartitionScan(found);
}

void CMainFrame::ScanListedPartition(int index) {
  TraceHandler(L"ScanListedPartition");
  PartitionEntry* partition =
      index >= 0 ? LostPart().Search().GetFoundPartition(static_cast<size_t>(index)) : nullptr;
  if (partition == nullptr) return;
  SetControlVisible(L"ShowToDeepScan", false);
  StartPartitionScan(partition);
}

// ---- the deep scan's target ----

void CMainFrame::ResetScanRange() {
  m_advOptions = AdvScanOptions();
  m_advOptions.RangeEnabled = 0;
  m_advOptions.SizeFilterEnabled = 1;
  m_advOptions.StepSize = kDefaultScanStep;
  m_advOptions.MinFileSize = kDefaultMinFileSize;
  m_advOptions.MaxFileSize = kDefaultMaxFileSize;
  m_advOptions.BeginPos = 0;
  m_advOptions.ScanSize = 0;
}

void CMainFrame::SelectDeepScanTarget() {
  TraceHandler(L"SelectDeepScanTarget");
  if (RefuseWhileScanning()) return;
  auto* list = FindControl<CListUI>(L"listHDAndPart");
  const int sel = list ? list->GetCurSel() : -1;
  if (sel < 0) {
    ShowMessageByKey(g_MessageKeys.SelectDisk, GetHWND(), 0x40);
    return;
  }
  const int index = static_cast<int>(list->GetItemTag(sel)) - 1;
  switch (ChooseDeepScanTarget(m_devScan.TargetRows, index, &m_devScan.Source)) {
    case TargetChoice::kChosen:
      break;
    case TargetChoice::kNoSelection:
    case TargetChoice::kRecordMissing:
      // The row names nothing that can be read: the earlier choice must not be scanned in
      // its place.
      ShowMessageByKey(g_MessageKeys.SelectDisk, GetHWND(), 0x40);
      return;
  }
  if (m_devScan.Source.Kind == kSourceVolume) m_devScan.SelectedVolume = m_devScan.Source.Volume;
  if (m_pScanControl) ApplyScanSource(m_devScan.Source, *m_pScanControl);
  ResetScanRange();
  if (m_pScanControl) EnumPluginFormats(&m_pScanControl->m_vecFormatTags);
  // The format page shows the formats just listed.
  ShowFileTypePage(true);
}

bool CMainFrame::ChooseImageFile() {
  TraceHandler(L"ChooseImageFile");
  std::wstring folder;
  std::vector<std::wstring> names;
  ImageFileChooser chooser = g_imageChooser.Get();
  const bool chosen =
      chooser ? chooser(GetHWND(), &folder, &names) : RunImageFileDialog(GetHWND(), &folder, &names);
  if (!chosen) return false;
  const std::wstring path = JoinChosenImagePath(folder, names);
  if (path.empty()) return false;
  ChooseImageSource(path, &m_devScan.Source);
  if (m_pScanControl) ApplyScanSource(m_devScan.Source, *m_pScanControl);
  ResetScanRange();
  return true;
}

void CMainFrame::LoadVirtualDisk() {
  TraceHandler(L"LoadVirtualDisk");
  if (RefuseWhileScanning()) return;
  if (!ChooseImageFile()) return;
  if (m_pScanControl) EnumPluginFormats(&m_pScanControl->m_vecFormatTags);
  // The format page shows the formats just listed.
  ShowFileTypePage(true);
}

// ---- the scanning state ----

void CMainFrame::EnterScanningState() {
  TraceHandler(L"EnterScanningState");
  const int mode = g_nScanMode.load();
  SetThumbnailStop(false);
  SetControlVisible(L"btnStop", true);
  SetControlVisible(L"btnPause", true);
  SetControlVisible(L"btnResume", false);
  for (const wchar_t* name : {L"optPathFilter", L"optTimeFilter", L"FilePath", L"LastModify"}) {
    SetControlVisible(name, mode != SCAN_MODE_DEEP);
  }
  SetControlEnabled(L"SaveScanResultButton", false);
  SetControlEnabled(L"btnPrev_ScanResult", false);
  ShowResultPageOf(mode);
  m_devScan.Throttle.Reset();
  if (m_pSearchGif) m_pSearchGif->PlayGif();
  if (auto* scanTab = FindControl<CTabLayoutUI>(L"ScanTab")) scanTab->SelectItem(0);
}

void CMainFrame::ShowResultPageOf(int mode) {
  // The stored view mode, and the tree the mode shows with its option selected (the folder
  // tree, the category tree for a deep scan).
  PostMessage(WM_SET_VIEW_MODE, static_cast<uintptr_t>(g_ConfigSettings.ViewMode.load()), 0);
  const bool deep = mode == SCAN_MODE_DEEP;
  if (auto* option = FindControl<COptionUI>(deep ? L"optTypeFilter" : L"optPathFilter"))
    option->Selected(true);
  ShowFilterTree(deep ? kFilterCategoryTree : kFilterFolderTree);
  SetControlVisible(L"ShowToDeepScan",
                    mode == SCAN_MODE_DELETED || mode == SCAN_MODE_FORMATTED || mode == SCAN_MODE_REMOVABLE);
  // The result feed: one tick a second moves the new finds into the list.
  StartResultFeed();
  SelectMainTab(kPageScanResults);
}

void CMainFrame::ShowScanProgress(const qx::Message& msg) {
  TraceHandler(L"ShowScanProgress");
  // The record travels as the message's payload: the message frees it on every path.
  const ScanProgress* progress = msg.payload.As<ScanProgress>();
  if (progress == nullptr) return;
  CControlUI* panel = FindControl(L"scanProgressCtl");
  const bool changes = panel && panel->IsVisible() != progress->ShowProgress;
  if (!m_devScan.Throttle.Admit(changes, qx::GetTickCount64())) return;
  if (changes) {
    panel->SetVisible(progress->ShowProgress);
    PostMessage(kWmSize, 0, 0);
  }
  auto* bar = FindControl<CProgressUI>(L"scanProgress");
  if (!bar) return;
  bar->SetValue(GetProgressBarValue(progress->Position, progress->Total));
  bar->SetText(MakeProgressText(*progress, GetUIText(L"RemainTime"), GetUIText(L"ScanProgressText")));
}

// ---- pause, resume, stop ----

void CMainFrame::PauseScan() {
  TraceHandler(L"PauseScan");
  SetControlVisible(L"btnPause", false);
  SetControlVisible(L"btnResume", true);
  if (auto* scanTab = FindControl<CTabLayoutUI>(L"ScanTab"); scanTab && scanTab->GetCurSel() == 1) {
    SetControlEnabled(L"SaveScanResultButton", true);
  }
  if (m_pSearchGif) m_pSearchGif->PauseGif();
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    if (m_pLostPart) m_pLostPart->Search().Pause();
  } else if (m_pScanControl) {
    m_pScanControl->Pause();
  }
}

void CMainFrame::ResumeScan() {
  TraceHandler(L"ResumeScan");
  SetControlVisible(L"btnPause", true);
  SetControlVisible(L"btnResume", false);
  SetControlEnabled(L"SaveScanResultButton", false);
  if (m_pSearchGif) m_pSearchGif->PlayGif();
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    if (m_pLostPart) m_pLostPart->Search().Resume();
  } else if (m_pScanControl) {
    m_pScanControl->Resume();
  }
}

void CMainFrame::OnPauseScanButton() {
  TraceHandler(L"OnPauseScanButton");
  if (!m_pScanControl) return;
  if (g_nScanMode.load() == SCAN_MODE_DEEP) {
    // The deep scan ends here; what it found stays.
    m_pScanControl->m_bStop.store(true);
    m_pScanControl->m_evPause.Set();
    return;
  }
  if (m_pSearchGif) m_pSearchGif->PauseGif();
  if (auto* scanTab = FindControl<CTabLayoutUI>(L"ScanTab")) scanTab->SelectItem(1);
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    if (m_pLostPart) m_pLostPart->Search().Pause();
  } else {
    m_pScanControl->Pause();
  }
}

bool CMainFrame::IsScanRunning() const {
  if (!m_pScanControl) return false;
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    if (!m_pLostPart) return false;
    const CPartitionScanControl& search = m_pLostPart->Search();
    return search.IsRunning() && !search.m_bStop.load() && search.m_bPaused.load() == 0;
  }
  return m_pScanControl->IsRunning() && !m_pScanControl->IsStopped() && !m_pScanControl->m_bPaused.load();
}

}  // namespace qxapp
