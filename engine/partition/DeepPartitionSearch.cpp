// The deep search: every sector of the disk tested for a boot sector, on the worker thread.
//
// The disk is opened once and read in chunks of 32 MiB into one buffer that lives for the
// whole search; every sector of a chunk (also of the last, shorter one) is tested in memory,
// first for 0x55 0xAA at bytes 510-511, which rejects nearly all sectors at once. A candidate's
// files are listed at once; a candidate with files becomes a found partition.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <unordered_set>

#include "common/language/language.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "engine/core/EngineUi.h"
#include "engine/partition/PartitionCandidates.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"

namespace {

// One chunk: 65536 sectors of 512 bytes; disks of larger sectors read as many bytes.
constexpr uint64_t kChunkBytes = 65536ull * 512;
constexpr uint64_t kFirstSector = 63;
constexpr int64_t kStatusIntervalMs = 500;
// A chunk that cannot be read whole is read again in pieces of this size.
constexpr uint64_t kRetryBytes = 1024 * 1024;

// The time of the last progress post, shared by all searches (one runs at a time).
std::atomic<int64_t> g_lastDeepStatusMs{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Dropped candidates kept so that m_pCurPartition never names a freed record while a
// reader on another thread may still look at it.
constexpr size_t kKeptDropped = 2;

}  // namespace

bool CPartitionScanControl::StartDeepSearch() {
  if (m_pOwner == nullptr) return false;
  if (m_hThread.IsRunning()) return false;
  m_nReportMode = 0;
  const bool started = StartWorker([this] {
    m_bDeepSearchRunning = 1;
    DeepSearchPartitions();
    m_bDeepSearchRunning = 0;
  });
  if (!started) m_nReportMode = 1;
  return started;
}

bool CPartitionScanControl::ScanCandidatePartition(PartitionEntry* candidate) {
  m_nEntriesSeen = 0;
  m_nFilesFound = 0;
  m_pCurPartition = candidate;
  static const std::wstring partitionText = GetUIText(L"Partition");
  m_strPathRoot = FormatUiText(L"%s_%d", {partitionText, m_nNameCounter});
  if (m_fnCandidateWalk)
    m_fnCandidateWalk(*this);
  else
    ScanLostPartition(false);
  if (m_nFilesFound == 0) return false;
  ++m_nNameCounter;
  return true;
}

void CPartitionScanControl::DeepSearchPartitions() {
  const bool aimed = m_pDiskInfo != nullptr && m_nDisk >= 0 && m_pOwner != nullptr;
  if (aimed) {
    m_nEntriesSeen = 0;
    m_nFilesFound = 0;
    m_nNameCounter = 1;
    std::vector<VolumeRef> volumes;
    if (m_pOwner->GetVolumesOfDisk) m_pOwner->GetVolumesOfDisk(m_nDisk, volumes);
    int scheme = 1;
    const std::vector<KnownPartitionRange> known = CollectKnownPartitions(volumes, &scheme, true);

    const uint64_t sectors = m_pDiskInfo->Sectors;
    const uint32_t sectorSize = m_nSectorSize;
    const uint64_t chunkSectors = kChunkBytes / sectorSize;
    const auto progressTotal = static_cast<int32_t>(static_cast<uint32_t>(sectors / chunkSectors));
    static const std::wstring progressFormat = GetUIText(L"ScanHDTitle");

    m_hSearchDevice = qx::OpenDeviceForRead(L"\\\\.\\PhysicalDrive" + std::to_wstring(m_nDisk));
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunkBytes]);
    if (m_hSearchDevice == qx::kInvalidHandle) {
      // Another program holding the disk is worth telling; a disk that is gone is not.
      if (qx::GetLastErrorCode() == qx::kErrSharingViolation)
        EngineShowMessageByKey(m_pOwner->Window, kMsgBoxInfo, L"ErrWhenReadSector");
    } else if (chunk) {
      std::unordered_set<uint64_t> backups;
      for (uint64_t c = kFirstSector; c < sectors;) {
        m_hPauseEvent.Wait();
        if (m_bStop.load()) break;
        // The last chunk is as long as what is left of the disk.
        uint64_t count = std::min(chunkSectors, sectors - c);
        // Holes of a sparse image read as zeros and hold no boot sector: the chunk begins at
        // the next data and ends where they do.
        int64_t dataStart = 0;
        int64_t dataEnd = 0;
        if (qx::FindNextData(m_hSearchDevice, static_cast<int64_t>(c * sectorSize), &dataStart, &dataEnd)) {
          const uint64_t first = static_cast<uint64_t>(dataStart) / sectorSize;
          const uint64_t end = (static_cast<uint64_t>(dataEnd) + sectorSize - 1) / sectorSize;
          if (first > c) c = std::min(first, sectors);
          if (c >= sectors) break;
          count = std::min(chunkSectors, sectors - c);
          if (end > c && end - c < count) count = end - c;
        }
        const uint64_t usable = ReadChunk(chunk.get(), c, count);
        for (uint64_t i = 0; i < usable; ++i) {
          const uint8_t* data = chunk.get() + i * sectorSize;
          if (data[510] != 0x55 || data[511] != 0xAA) continue;
          const uint64_t s = c + i;
          auto candidate = std::unique_ptr<PartitionEntry>(new (std::nothrow) PartitionEntry);
          if (!candidate) continue;
          const size_t rest = static_cast<size_t>((usable - i) * sectorSize);
          if (!lostpart::BuildDeepCandidate(data, rest, s, candidate.get())) continue;
          // A backup boot sector of a volume met before (a known one too) is that volume
          // again: read from the backup's place its walk would find nothing or garbage.
          if (backups.count(s) != 0) continue;
          if (const uint64_t backup = lostpart::BackupBootSector(data, rest, s, candidate->Type, sectorSize))
            backups.insert(backup);
          bool isKnown = false;
          for (const KnownPartitionRange& k : known) isKnown = isKnown || k.FirstSector == s;
          if (isKnown) continue;
          candidate->Disk = m_nDisk;
          candidate->BytesPerSector = static_cast<int32_t>(sectorSize);
          if (candidate->Type == FS_TYPE_NTFS) candidate->Name = ReadNtfsVolumeLabel(s, data);
          if (!ScanCandidatePartition(candidate.get())) {
            // Dropped: nothing lists or reports it; kept a while because m_pCurPartition names it.
            KeepDroppedCandidate(std::move(candidate));
            continue;
          }
          PartitionEntry* reported =
              FindFoundPartitionByStart(m_nDisk, candidate->StartSector + candidate->HiddenSectors);
          if (reported != nullptr) {
            // Its files were listed again under this candidate's folder; the earlier entry
            // stands for it. The current partition moves to that entry before the record goes.
            m_pCurPartition = reported;
            KeepDroppedCandidate(std::move(candidate));
          } else {
            reported = AppendFoundPartition(std::move(candidate));
            if (reported == nullptr) continue;
            m_pCurPartition = reported;
            if (m_pOwner->AddLostPartitionRow) m_pOwner->AddLostPartitionRow(reported);
          }
          const qx::WindowId notify = m_hNotifyWnd.load();
          if (notify != qx::kNoWindow && m_nReportMode.load() == 0)
            qx::CMessageBus::Instance().Post(notify, WM_LOSTPART_FOUND, reinterpret_cast<uintptr_t>(reported),
                                             0);
        }
        c += count;
        const int64_t now = NowMs();
        if (now - g_lastDeepStatusMs.load() > kStatusIntervalMs) {
          // The bar follows the place on the disk (in whole chunks), also across skipped holes.
          const auto position = static_cast<int32_t>(static_cast<uint32_t>(c / chunkSectors));
          const std::wstring text =
              FormatUiText(progressFormat, {1, lostpart::DeepSearchPercent(c, sectors), 1});
          PostStatus(std::min(position, progressTotal), progressTotal, text.c_str(), true);
          g_lastDeepStatusMs = now;
        }
      }
    }
    if (m_hSearchDevice != qx::kInvalidHandle) qx::CloseFileHandle(m_hSearchDevice);
    m_hSearchDevice = qx::kInvalidHandle;
  }
  PostStatus(0, 0, nullptr, false);
  const qx::WindowId notify = m_hNotifyWnd.load();
  if (notify != qx::kNoWindow && m_nReportMode.load() == 0) {
    qx::CMessageBus::Instance().Post(notify, WM_LOSTPART_SEARCH_END, 0, 0);
    qx::CMessageBus::Instance().Post(notify, WM_SCAN_END, 0, 0);
  }
  m_bStop = true;
  m_nReportMode = 1;
  m_strPathRoot.clear();
  m_bPaused = 0;
}

uint64_t CPartitionScanControl::ReadChunk(uint8_t* buffer, uint64_t firstSector, uint64_t count) {
  const uint64_t bytes = count * m_nSectorSize;
  uint32_t got = 0;
  if (qx::ReadHandleAt(m_hSearchDevice, static_cast<int64_t>(firstSector * m_nSectorSize), buffer,
                       static_cast<uint32_t>(bytes), &got) &&
      got == bytes)
    return count;
  // A chunk with an unreadable stretch is read again in pieces, so that one bad sector does
  // not hide 32 MiB; what cannot be read stays zero and holds no boot sector.
  std::memset(buffer, 0, bytes);
  for (uint64_t done = 0; done < bytes; done += kRetryBytes) {
    if (m_bStop.load()) break;
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kRetryBytes, bytes - done));
    uint32_t pieceGot = 0;
    if (!qx::ReadHandleAt(m_hSearchDevice, static_cast<int64_t>(firstSector * m_nSectorSize + done),
                          buffer + done, piece, &pieceGot) ||
        pieceGot < piece)
      std::memset(buffer + done, 0, piece);
  }
  return count;
}

void CPartitionScanControl::KeepDroppedCandidate(std::unique_ptr<PartitionEntry> candidate) {
  if (m_pCurPartition == candidate.get()) m_pCurPartition = nullptr;
  m_arrDropped.push_back(std::move(candidate));
  while (m_arrDropped.size() > kKeptDropped) m_arrDropped.erase(m_arrDropped.begin());
}
