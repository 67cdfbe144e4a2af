// The main window's lost-partition mode: the controller and its hooks, the quick search of
// every disk while the lists are filled, the deep search of one disk (from the partition
// search dialog), the file scan of a found partition, and the search's own messages.
#include "app/main_frame_lost.h"

#include <utility>

#include "app/common_ui/shell_functions.h"
#include "app/deep_scan_partition_dlg.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "common/ScanMode.h"
#include "ui/ui.h"

namespace qxapp {

using namespace qx::ui;

CMainFrameLost::CMainFrameLost(CMainFrame* frame) : m_pFrame(frame) {
  m_owner.Window = frame->GetHWND();
  m_owner.AddFoundFile = [frame](FoundFileItem* item) { frame->GetResults().AddFoundFile(item); };
  m_owner.AddLostPartitionRow = [frame](const PartitionEntry* p) { return frame->AddLostPartitionRow(p); };
  // The worker reads only the copies taken when the controller was aimed.
  m_owner.GetVolumesOfDisk = [this](int disk, std::vector<VolumeRef>& out) {
    if (m_pSearch && disk == m_pSearch->m_nDisk)
      out.insert(out.end(), m_vecVolumes.begin(), m_vecVolumes.end());
  };
  m_owner.FindDiskIdentity = [this](int disk) -> const DiskIdentity* {
    if (!m_pSearch || disk != m_pSearch->m_nDisk) return nullptr;
    return m_pSearch->m_pDiskInfo;
  };
  m_pSearch = std::make_unique<CPartitionScanControl>(&m_owner);
  // Stop waits for the worker while the window goes on handling its messages (the worker
  // may be waiting for a message box of this thread).
  m_pSearch->SetPumpedWait([](const std::function<bool()>& done, uint32_t timeoutMs) {
    WaitWithMessagePump(done, timeoutMs, true);
  });
  // Found files of the lost-partition mode carry the partition they came from.
  CPartitionScanControl* search = m_pSearch.get();
  frame->GetResults().SetCurrentPartitionSource(
      [search]() -> const PartitionEntry* { return search->m_pCurPartition; });
}

CMainFrameLost::~CMainFrameLost() {
  m_pFrame->GetResults().SetCurrentPartitionSource(nullptr);
  m_pSearch->Stop();
  m_pSearch.reset();
}

void CMainFrameLost::AimAt(int diskNumber, const DiskIdentity* disk, const std::vector<VolumeRef>& volumes) {
  m_pSearch->Stop();
  m_pSearch->Reset(false);
  m_vecVolumes = volumes;
  m_pSearch->SetTargetDisk(diskNumber, disk);
}

void CMainFrame::LostPartDeleter::operator()(CMainFrameLost* part) const { delete part; }

CMainFrameLost& CMainFrame::LostPart() {
  if (!m_pLostPart) m_pLostPart.reset(new CMainFrameLost(this));
  return *m_pLostPart;
}

CPartitionScanControl* CMainFrame::GetPartitionSearch() { return &LostPart().Search(); }

void CMainFrame::ShutDownLostPartitions() {
  // Before the result lists go: the worker appends to them.
  m_pLostPart.reset();
}

namespace {

// The volumes the lists place on a disk, and the disk's record, by its drive number.
std::vector<VolumeRef> VolumesOfDisk(const CDeviceLists& lists, int disk) {
  std::vector<VolumeRef> volumes;
  lists.Volumes().GetVolumesOfDisk(disk, volumes);
  return volumes;
}

DiskRef DiskOfNumber(const CDeviceLists& lists, int disk) {
  for (const DiskRef& d : lists.Disks()) {
    if (d && d->DriveIndex == disk) return d;
  }
  return nullptr;
}

}  // namespace

void CMainFrame::QuickSearchLostPartitions() {
  TraceHandler(L"QuickSearchLostPartitions");
  CPartitionScanControl& search = LostPart().Search();
  // The quick search runs here, on the UI thread, while no worker runs.
  if (search.IsRunning()) return;
  for (const DiskRef& disk : m_devScan.Lists.Disks()) {
    if (!disk) continue;
    const std::vector<VolumeRef> volumes = VolumesOfDisk(m_devScan.Lists, disk->DriveIndex);
    LostPart().AimAt(disk->DriveIndex, disk.get(), volumes);
    if (volumes.empty()) continue;
    const size_t before = search.GetFoundPartitionCount();
    if (!search.QuickParsePartition(volumes)) continue;
    // One row for each partition this disk's search added.
    for (size_t i = before; i < search.GetFoundPartitionCount(); ++i)
      AddLostPartitionRow(search.GetFoundPartition(i));
  }
  search.Reset(false);
}

bool CMainFrame::StartLostPartitionSearch(const DiskRef& disk) {
  TraceHandler(L"StartLostPartitionSearch");
  if (!disk || RefuseWhileScanning()) return false;
  CPartitionScanControl& search = LostPart().Search();
  // One run at a time: a search or a partition scan that still runs is stopped and its
  // thread joined before the next starts; its last messages are handled first, so its end
  // cannot end the new run on the window.
  LostPart().AimAt(disk->DriveIndex, disk.get(), VolumesOfDisk(m_devScan.Lists, disk->DriveIndex));
  qx::CMessageBus::Instance().DispatchPending(GetHWND());
  // The result page shows this search's finds only.
  if (m_results.FoundFileCount() > 0) ResetResultView(false);
  // Recovery and previews read the items of the search from its disk.
  if (m_pScanControl) m_pScanControl->m_nDiskNumber = disk->DriveIndex;
  g_nScanMode = SCAN_MODE_LOST_PARTITION;
  EnterScanningState();
  search.m_hNotifyWnd = GetHWND();
  if (search.StartDeepSearch()) return true;
  // No thread: the window leaves its scanning state as at the end of a search.
  OnScanEnd(true);
  return false;
}

bool CMainFrame::StartLostPartitionScan(PartitionEntry* partition) {
  TraceHandler(L"StartLostPartitionScan");
  if (partition == nullptr) return false;
  CPartitionScanControl& search = LostPart().Search();
  const DiskRef disk = DiskOfNumber(m_devScan.Lists, partition->Disk);
  LostPart().AimAt(partition->Disk, disk.get(), VolumesOfDisk(m_devScan.Lists, partition->Disk));
  qx::CMessageBus::Instance().DispatchPending(GetHWND());
  // The result page shows this partition's files only.
  if (m_results.FoundFileCount() > 0) ResetResultView(false);
  if (m_pScanControl) m_pScanControl->m_nDiskNumber = partition->Disk;
  g_nScanMode = SCAN_MODE_LOST_PARTITION;
  EnterScanningState();
  if (search.StartScanPartition(partition)) return true;
  OnScanEnd(true);
  return false;
}

void CMainFrame::OnLostPartitionFound(uintptr_t partition) {
  // The row of "listLostDisk" came through AddLostPartitionRow already; the message only
  // names the partition.
  (void)partition;
  TraceHandler(L"OnLostPartitionFound");
}

void CMainFrame::OnLostPartitionSearchEnd() {
  // WM_SCAN_END follows and ends the scanning state.
  TraceHandler(L"OnLostPartitionSearchEnd");
}

void CMainFrame::ShowDeepScanPartitionDlg() {
  TraceHandler(L"ShowDeepScanPartitionDlg");
  RunDeepScanPartitionDlg(this);
}

}  // namespace qxapp
