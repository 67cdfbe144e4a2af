// The formatted-partition scan: the thread body, the NTFS record search and the
// registration (see FormattedScan.h).
#include "engine/formatted/FormattedScan.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "common/trace.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineUi.h"
#include "engine/fat/FatReaders.h"
#include "engine/formatted/FormattedCaps.h"
#include "engine/ntfs/NtfsReaders.h"
#include "engine/ntfs/NtfsScan.h"
#include "platform/qx_fileio.h"
#include "platform/qx_messages.h"

namespace {

std::atomic<CFormattedScan::SteadyClockFn> g_pfnSteadyClock{nullptr};

uint64_t SystemSteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsFileRecord(const uint8_t* record) { return record != nullptr && std::memcmp(record, "FILE", 4) == 0; }

}  // namespace

void CFormattedScan::SetSteadyClock(SteadyClockFn clock) { g_pfnSteadyClock.store(clock); }

void CFormattedScan::ReportExFatProgress(uint64_t cluster, uint64_t total) {
  const SteadyClockFn clock = g_pfnSteadyClock.load();
  const uint64_t now = clock ? clock() : SystemSteadyMs();
  if (m_exFatReported && now - m_lastExFatReportMs < formattedscan::kExFatProgressIntervalMs) return;
  m_exFatReported = true;
  m_lastExFatReportMs = now;
  // Positions are reported as int32: a volume of more than 2^31 clusters is scaled down.
  while (total > 0x7FFFFFFFull) {
    total >>= 1;
    cluster >>= 1;
  }
  m_scan.ReportProgress(static_cast<int32_t>(cluster), static_cast<int32_t>(total),
                        m_scan.FormatScanningFileText(m_scan.m_nFilesFound).c_str(), 1, 1);
}

void CFormattedScan::ScanFormattedVolume() {
  const std::wstring fs = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->FileSystem : std::wstring();
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  m_scan.SetOutcome(ScanOutcome::Completed);
  // The stop flag stays as Start left it: a stop pressed while a reader opens is seen at
  // the search's first check.
  m_scan.m_nEntriesSeen = 0;
  m_scan.m_nFilesFound = 0;
  if (fs == L"NTFS") {
    ScanNtfsRecords();
  } else if (fs == L"FAT32") {
    std::unique_ptr<CFAT32Volume> reader = OpenFat32Reader(root.c_str());
    if (reader->m_bValid) {
      FAT32_SearchLostDir(*reader);
    } else {
      m_scan.SetOutcome(ScanOutcome::InvalidVolume);
    }
  } else if (fs == L"FAT") {
    std::unique_ptr<CFATVolume> reader = OpenFat16Reader(root.c_str());
    if (reader->m_bValid) {
      FAT16_SearchLostDir(*reader);
    } else {
      m_scan.SetOutcome(ScanOutcome::InvalidVolume);
    }
  } else if (fs == L"exFAT") {
    std::unique_ptr<CExFATVolume> reader = OpenExFatReader(root.c_str());
    if (reader->m_bValid) {
      ExFAT_SearchEntry(*reader);
    } else {
      m_scan.SetOutcome(ScanOutcome::InvalidVolume);
    }
  } else {
    DebugPrint(L"[QXRestore] no formatted-partition search for %ls volumes\n", fs.c_str());
    m_scan.SetOutcome(ScanOutcome::NotSupported);
  }
  if (m_scan.IsStopped() && m_scan.GetOutcome() == ScanOutcome::Completed)
    m_scan.SetOutcome(ScanOutcome::Stopped);
  m_scan.m_bStop.store(true);
  m_scan.ReportProgress(0, 0, m_scan.FormatScanningFileText(m_scan.m_nFilesFound).c_str(), 0, 1);
  if (m_scan.GetOwnerWindow() != qx::kNoWindow)
    qx::CMessageBus::Instance().Post(m_scan.GetOwnerWindow(), WM_SCAN_END, 0, 0);
}

void CFormattedScan::ScanNtfsRecords() {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CNTFSVolume> reader = OpenNtfsVolumeReader(root.c_str());
  if (!reader->m_nValid) {
    m_scan.SetOutcome(ScanOutcome::InvalidVolume);
    m_scan.ReportProgress(0, 0, nullptr, 0, 0);
    EngineShowMessageByKey(m_scan.GetOwnerWindow(), kMsgBoxInfo, L"NTFSInvalid");
    return;
  }
  CNtfsScan ntfs(m_scan);
  // Records beyond the end of the device cannot be read; without a known length the run
  // of missing records ends the search.
  uint64_t end = UINT64_MAX;
  int64_t length = 0;
  const uint32_t recordSize = reader->m_dwFileRecordSize;
  if (recordSize != 0 && qx::GetDeviceLength(reader->m_hVolume, &length) && length > 0) {
    const uint64_t bytes = static_cast<uint64_t>(length);
    end = bytes > reader->m_ullMftOffset ? (bytes - reader->m_ullMftOffset) / recordSize : 0;
  }
  // The old records lie behind the new MFT's last record, and so do their folders: the
  // climb through the parent references is not held to the new MFT's record count.
  uint64_t missing = 0;
  for (uint64_t n = reader->GetRecordCount(); n < end; ++n) {
    m_scan.WaitWhilePaused();
    if (m_scan.IsStopped()) break;
    const std::unique_ptr<uint8_t[]> record = ntfs.ReadRawMftRecord(reader.get(), n);
    if (!IsFileRecord(record.get())) {
      if (++missing > formattedscan::kMaxMissingMftRecordRun) break;
      continue;
    }
    missing = 0;
    ntfs.AddNtfsFileRecord(reader.get(), n, record.get(), UINT64_MAX);
  }
}

void RegisterFormattedEngine() {
  CScanControl::SetScanBody(CScanControl::ScanBody::Formatted,
                            [](CScanControl& scan) { CFormattedScan(scan).ScanFormattedVolume(); });
}
