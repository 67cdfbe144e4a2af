// The lost-partition controller: finds partitions of a physical disk that no longer have a
// table entry, and lists the files of a found partition.
//
// One object, a member of the main window, is aimed at one physical disk at a time. The
// quick search (QuickParsePartition) runs on the caller's thread: the partitions the disk
// is known to hold are laid out by first sector and the gaps between them are probed for a
// boot sector at a few likely offsets. The deep search (StartDeepSearch) reads the whole
// disk on the worker thread and takes every NTFS, FAT16, FAT32 or exFAT boot sector outside
// the known partitions as a candidate, whose files are listed at once; a candidate with files
// becomes a found partition. The file scan of one found partition (StartScanPartition) also
// runs on the worker thread.
//
// Sector numbers are in the disk's logical sectors (512, or 4096 on 4Kn disks): the sector
// size is taken from the disk record when the object is aimed at a disk, and every found
// PartitionEntry carries it as BytesPerSector. The volume's boot sector is sector
// StartSector + HiddenSectors, its byte offset (StartSector + HiddenSectors) x sector size.
//
// Threads: the object owns its one worker thread. The worker never closes or frees it: a run
// ends by leaving the body, and Stop, Reset, the next start and the destructor join it.
// Found partitions are owned by the object and kept until it goes (the found-partition
// message and the window's rows may refer to them); the list is guarded by a lock because
// the deep search appends while the UI thread reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/PartitionEntry.h"
#include "disk/identity/PhysicalDiskList.h"
#include "disk/volumes/VolumeList.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/FoundFileItem.h"
#include "platform/qx_fileio.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"

class CLostFATVolume;
class CLostFAT32Volume;
class CLostExFATVolume;

// To the window that follows a deep search (m_hNotifyWnd).
constexpr uint32_t WM_LOSTPART_SEARCH_END = qx::kWmUser + 1;  // the search ended; no record
// wParam: the accepted PartitionEntry*, owned by the controller and valid while it lives (the
// receiver never frees it).
constexpr uint32_t WM_LOSTPART_FOUND = qx::kWmUser + 33;

// What the controller needs of the main window, as hooks so that the engine links no window
// code. Every hook may be empty (it then does nothing or finds nothing).
struct PartitionScanOwner {
  // Receives the status of file scans (WM_SCAN_PROGRESS, lParam 1) and their WM_SCAN_END;
  // parent of the message boxes.
  qx::WindowId Window = qx::kNoWindow;
  // Takes over one found item (called on the worker thread).
  std::function<void(FoundFileItem* item)> AddFoundFile;
  // A newly found partition's row (called on the worker thread; the record stays ours).
  std::function<bool(const PartitionEntry* partition)> AddLostPartitionRow;
  // Appends the logical volumes that lie on that physical disk.
  std::function<void(int disk, std::vector<VolumeRef>& out)> GetVolumesOfDisk;
  // The record of that physical disk, or null.
  std::function<const DiskIdentity*(int disk)> FindDiskIdentity;
};

// One partition the disk is known to hold.
struct KnownPartitionRange {
  uint64_t FirstSector = 0;
  uint64_t SectorCount = 0;
  uint32_t HiddenSectors = 0;
};

// A stretch of the disk outside every known partition.
struct PartitionGap {
  uint64_t FirstSector = 0;
  uint64_t SectorCount = 0;
};

class CPartitionScanControl {
 public:
  // Waits until done() is true or timeoutMs has passed (kInfinite: no limit), dispatching
  // the calling thread's messages meanwhile.
  using PumpedWaitFn = std::function<void(const std::function<bool()>& done, uint32_t timeoutMs)>;

  explicit CPartitionScanControl(PartitionScanOwner* owner);
  ~CPartitionScanControl();
  CPartitionScanControl(const CPartitionScanControl&) = delete;
  CPartitionScanControl& operator=(const CPartitionScanControl&) = delete;

  // ---- Aiming and run control (UI thread) ----

  // keepTarget false: forgets the disk, its record and the current partition. Both forms
  // join a finished worker thread (a running one is stopped first).
  void Reset(bool keepTarget);
  // Aims the object at a disk: number, record (copied) and its logical sector size.
  void SetTargetDisk(int disk, const DiskIdentity* info);
  void Pause();
  void Resume();
  // Wakes a paused worker, asks it to stop and waits for it (through the pumped wait when
  // one is installed) up to timeoutMs. True when no worker runs afterwards.
  bool Stop(uint32_t timeoutMs = qx::kInfinite);
  void SetPumpedWait(PumpedWaitFn wait) { m_fnPumpedWait = std::move(wait); }
  bool IsRunning() const { return m_hThread.IsRunning(); }
  // Waits up to timeoutMs for the worker to end by itself (command-line drivers, tests).
  bool Wait(uint32_t timeoutMs = qx::kInfinite);

  // ---- Sector reads and status ----

  // count sectors at firstSector of disk m_nDisk, zero-filled before the read; null on any
  // failure (open, seek, a short read, no memory). While a deep search runs it reads
  // through the search's open device.
  std::unique_ptr<uint8_t[]> ReadSectors(uint64_t firstSector, uint32_t count);
  // A ScanProgress to the owner (mode 1, lParam 1) or the notify window (mode 0, lParam 0).
  void PostStatus(int position, int total, const wchar_t* text, bool showProgress);
  // The UI text "ScanningFile" with the count.
  std::wstring FormatScanningFileText(int count);

  // ---- Quick search (caller's thread) ----

  bool QuickParsePartition(const std::vector<VolumeRef>& volumes);
  // One probe per gap; found partitions go to m_arrFoundPartitions.
  bool FindLostPartition(const std::vector<PartitionGap>& gaps, const std::vector<uint32_t>& offsets,
                         int scheme);
  std::unique_ptr<PartitionEntry> CheckPartitionIsValid(uint64_t start, uint32_t hidden);
  // boot: one sector (m_nSectorSize bytes) read at bootSector.
  std::wstring ReadNtfsVolumeLabel(uint64_t bootSector, const uint8_t* boot);
  // The first found partition of that disk whose volume begins at that sector (StartSector +
  // HiddenSectors), or null. The place of the volume decides, not StartSector alone: every
  // primary partition whose hidden sectors count from the disk's start has StartSector 0.
  PartitionEntry* FindFoundPartitionByStart(int disk, uint64_t bootSector);

  // ---- Deep search (worker thread) ----

  bool StartDeepSearch();
  void DeepSearchPartitions();
  bool ScanCandidatePartition(PartitionEntry* candidate);
  // Replaces the file walk the deep search runs on each candidate (null: ScanLostPartition
  // without the end notice). The walk counts what it finds in m_nFilesFound.
  void SetCandidateWalk(std::function<void(CPartitionScanControl&)> walk) {
    m_fnCandidateWalk = std::move(walk);
  }

  // ---- File scan of a found partition (worker thread) ----

  bool StartScanPartition(PartitionEntry* partition);
  void ScanLostPartition(bool withEnd);
  void ScanLostPartitionNTFS();

  // ---- FAT and exFAT walks of a found partition (worker thread) ----

  void ScanFat16Root(CLostFATVolume& volume);
  int FAT16IntoDir(CLostFATVolume& volume, uint16_t firstCluster, const std::wstring& path);
  int FAT32IntoDir(CLostFAT32Volume& volume, uint32_t firstCluster, const wchar_t* path, bool isRoot);
  int ExFATIntoDir(CLostExFATVolume& volume, uint32_t firstCluster, const wchar_t* path, bool isRoot,
                   uint64_t dataLength, bool contiguous);

  // ---- Helpers of the walks (worker thread) ----

  // Blocks while paused; returns at once when running or stopped.
  void WaitWhilePaused() { m_hPauseEvent.Wait(); }
  bool IsStopped() const { return m_bStop.load(); }
  // Hands an item to the owner (frees it when there is none).
  void AddFoundFile(FoundFileItem* item);
  // Byte offset of the current partition's volume; 0 without one.
  uint64_t GetPartitionOffset() const;

  // ---- Found partitions (any thread) ----

  size_t GetFoundPartitionCount() const;
  PartitionEntry* GetFoundPartition(size_t index) const;

  // ---- Fields, in the order the main window knows them ----

  int m_nDisk = -1;
  PartitionEntry* m_pCurPartition = nullptr;
  std::vector<std::unique_ptr<PartitionEntry>> m_arrFoundPartitions;  // guarded by m_lockFound
  uint32_t m_nSectorSize = 512;
  // Set by the UI thread (the dialog hands it back and forth) while the worker posts to it.
  std::atomic<qx::WindowId> m_hNotifyWnd{qx::kNoWindow};
  const DiskIdentity* m_pDiskInfo = nullptr;  // points at m_diskInfo once aimed
  PartitionScanOwner* m_pOwner;
  qx::CWorkerThread m_hThread;
  qx::CEvent m_hPauseEvent{true};  // set while the worker may run
  qx::StopFlag m_bStop{true};      // 1 also while idle
  std::atomic<int> m_bPaused{0};
  std::atomic<int> m_bDeepSearchRunning{0};
  std::atomic<int> m_nReportMode{1};
  uint64_t m_nEntriesSeen = 0;
  uint64_t m_nFilesFound = 0;
  int m_nNameCounter = 1;
  std::wstring m_strPathRoot;

 private:
  bool StartWorker(std::function<void()> body);
  bool IsWorkerThread() const;
  // Appends a found partition under the lock; returns the record kept.
  PartitionEntry* AppendFoundPartition(std::unique_ptr<PartitionEntry> entry);
  // Keeps a candidate the deep search dropped for a while (m_pCurPartition may have named it).
  void KeepDroppedCandidate(std::unique_ptr<PartitionEntry> candidate);
  // Reads count sectors at firstSector through the deep search's open disk into buffer; a
  // stretch that cannot be read is left zero. Returns the sectors to test.
  uint64_t ReadChunk(uint8_t* buffer, uint64_t firstSector, uint64_t count);
  // The partitions the disk is known to hold: from its volumes, else from its table.
  std::vector<KnownPartitionRange> CollectKnownPartitions(const std::vector<VolumeRef>& volumes, int* scheme,
                                                          bool stopAware);

  mutable std::mutex m_lockFound;
  DiskIdentity m_diskInfo;  // the copy m_pDiskInfo points at
  qx::FileHandle m_hSearchDevice =
      qx::kInvalidHandle;  // the deep search's open disk; kInvalidHandle otherwise
  std::vector<std::unique_ptr<PartitionEntry>> m_arrDropped;  // candidates m_pCurPartition may still name
  PumpedWaitFn m_fnPumpedWait;
  std::function<void(CPartitionScanControl&)> m_fnCandidateWalk;

  // ---- found-partition walks ----
 public:
  // The rolling progress status of the walks, at most once per lostwalk::kStatusEveryMs.
  void PostWalkStatus();
  // Folder clusters walked in the current partition (a folder that points at an ancestor or
  // at itself is walked once) and the depth of the folder being walked.
  std::unordered_set<uint32_t> m_setWalkedFolders;
  int m_nWalkDepth = 0;
  uint64_t m_nLastWalkStatusMs = 0;  // steady-clock time of the last walk status
};
