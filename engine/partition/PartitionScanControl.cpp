// The lost-partition controller: aiming, the worker thread, sector reads and status posts.
#include "engine/partition/PartitionScanControl.h"

#include <cstring>
#include <new>
#include <thread>

#include "common/language/language.h"
#include "common/ui_format.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"

CPartitionScanControl::CPartitionScanControl(PartitionScanOwner* owner) : m_pOwner(owner) {}

CPartitionScanControl::~CPartitionScanControl() {
  // Never freed under a running worker: wake it, stop it and wait for as long as it takes
  // (through the pumped wait, so that a worker waiting on its window is answered).
  m_bStop = true;
  m_hPauseEvent.Set();
  if (!IsWorkerThread()) {
    while (!Wait(qx::kInfinite)) {
    }
  }
  if (m_hSearchDevice != qx::kInvalidHandle) qx::CloseFileHandle(m_hSearchDevice);
}

bool CPartitionScanControl::IsWorkerThread() const { return m_hThread.GetId() == std::this_thread::get_id(); }

void CPartitionScanControl::Reset(bool keepTarget) {
  if (!IsWorkerThread()) {
    if (m_hThread.IsRunning()) Stop();
    if (!m_hThread.IsRunning()) m_hThread.Join();
  }
  if (!keepTarget) {
    m_nDisk = -1;
    m_pDiskInfo = nullptr;
    m_pCurPartition = nullptr;
    m_nSectorSize = 512;
  }
}

void CPartitionScanControl::SetTargetDisk(int disk, const DiskIdentity* info) {
  m_nDisk = disk;
  if (info == nullptr) {
    m_pDiskInfo = nullptr;
    m_nSectorSize = 512;
    return;
  }
  m_diskInfo = *info;
  m_pDiskInfo = &m_diskInfo;
  // Only the sizes the partition tables and volumes use; anything else is a bad record.
  const uint32_t size = info->SectorSize;
  m_nSectorSize = (size >= 512 && size <= 4096 && (size & (size - 1)) == 0) ? size : 512;
}

void CPartitionScanControl::Pause() {
  if (!m_hThread.IsRunning()) return;
  m_hPauseEvent.Reset();
  m_bPaused = 1;
}

void CPartitionScanControl::Resume() {
  if (!m_hThread.IsRunning()) return;
  m_hPauseEvent.Set();
  m_bPaused = 0;
}

bool CPartitionScanControl::Stop(uint32_t timeoutMs) {
  m_bStop = true;
  m_hPauseEvent.Set();
  m_bPaused = 0;
  return Wait(timeoutMs);
}

bool CPartitionScanControl::Wait(uint32_t timeoutMs) {
  // The worker cannot wait for itself (a stop asked for from one of its callbacks).
  if (IsWorkerThread()) return false;
  if (m_fnPumpedWait) {
    m_fnPumpedWait([this] { return !m_hThread.IsRunning(); }, timeoutMs);
    // The body has returned once IsRunning is false; the join only collects the thread.
    return m_hThread.IsRunning() ? false : m_hThread.Join();
  }
  return m_hThread.Join(timeoutMs);
}

bool CPartitionScanControl::StartWorker(std::function<void()> body) {
  if (m_hThread.IsRunning()) return false;
  m_hThread.Join();
  m_bStop = false;
  m_bPaused = 0;
  m_hPauseEvent.Set();
  if (!m_hThread.Start(std::move(body))) {
    m_bStop = true;
    return false;
  }
  return true;
}

std::unique_ptr<uint8_t[]> CPartitionScanControl::ReadSectors(uint64_t firstSector, uint32_t count) {
  if (count == 0 || m_nDisk < 0) return nullptr;
  const uint64_t length = static_cast<uint64_t>(count) * m_nSectorSize;
  if (length > UINT32_MAX || firstSector > static_cast<uint64_t>(INT64_MAX) / m_nSectorSize) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
  if (!buffer) return nullptr;
  std::memset(buffer.get(), 0, length);
  // The deep search's open disk serves its own thread only; any other caller opens the disk.
  qx::FileHandle h = std::this_thread::get_id() == m_hThread.GetId() ? m_hSearchDevice : qx::kInvalidHandle;
  const bool own = h == qx::kInvalidHandle;
  if (own) {
    h = qx::OpenDeviceForRead(L"\\\\.\\PhysicalDrive" + std::to_wstring(m_nDisk));
    if (h == qx::kInvalidHandle) return nullptr;
  }
  uint32_t got = 0;
  const bool ok = qx::ReadHandleAt(h, static_cast<int64_t>(firstSector * m_nSectorSize), buffer.get(),
                                   static_cast<uint32_t>(length), &got) &&
                  got == length;
  if (own) {
    const uint32_t error = qx::GetLastErrorCode();
    qx::CloseFileHandle(h);
    qx::SetLastErrorCode(error);
  }
  if (!ok) return nullptr;
  return buffer;
}

void CPartitionScanControl::PostStatus(int position, int total, const wchar_t* text, bool showProgress) {
  auto* record = new (std::nothrow) ScanProgress;
  if (record == nullptr) return;
  record->Position = position;
  record->Total = total;
  record->Text = text ? text : L"";
  record->ShowProgress = showProgress;
  const int mode = m_nReportMode.load();
  qx::WindowId target = qx::kNoWindow;
  if (mode == 1 && m_pOwner != nullptr)
    target = m_pOwner->Window;
  else if (mode == 0)
    target = m_hNotifyWnd.load();
  if (target == qx::kNoWindow) {
    FreeScanProgress(record);
    return;
  }
  // The bus frees the record when it cannot be delivered.
  qx::CMessageBus::Instance().Post(target, WM_SCAN_PROGRESS, 0, mode == 1 ? 1 : 0,
                                   MakeScanProgressPayload(record));
}

std::wstring CPartitionScanControl::FormatScanningFileText(int count) {
  static const std::wstring format = GetUIText(L"ScanningFile");
  return FormatUiText(format, {count});
}

void CPartitionScanControl::AddFoundFile(FoundFileItem* item) {
  if (item == nullptr) return;
  if (m_pOwner == nullptr || !m_pOwner->AddFoundFile) {
    delete item;
    return;
  }
  m_pOwner->AddFoundFile(item);
}

uint64_t CPartitionScanControl::GetPartitionOffset() const {
  const PartitionEntry* p = m_pCurPartition;
  if (p == nullptr) return 0;
  return (p->StartSector + p->HiddenSectors) * m_nSectorSize;
}

size_t CPartitionScanControl::GetFoundPartitionCount() const {
  std::lock_guard<std::mutex> guard(m_lockFound);
  return m_arrFoundPartitions.size();
}

PartitionEntry* CPartitionScanControl::GetFoundPartition(size_t index) const {
  std::lock_guard<std::mutex> guard(m_lockFound);
  return index < m_arrFoundPartitions.size() ? m_arrFoundPartitions[index].get() : nullptr;
}

PartitionEntry* CPartitionScanControl::FindFoundPartitionByStart(int disk, uint64_t bootSector) {
  std::lock_guard<std::mutex> guard(m_lockFound);
  for (const auto& p : m_arrFoundPartitions)
    if (p->Disk == disk && p->StartSector + p->HiddenSectors == bootSector) return p.get();
  return nullptr;
}

PartitionEntry* CPartitionScanControl::AppendFoundPartition(std::unique_ptr<PartitionEntry> entry) {
  if (!entry) return nullptr;
  std::lock_guard<std::mutex> guard(m_lockFound);
  try {
    m_arrFoundPartitions.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return nullptr;  // a failed growth drops the element being added
  }
  return m_arrFoundPartitions.back().get();
}
