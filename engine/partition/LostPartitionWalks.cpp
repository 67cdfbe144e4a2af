// FAT16, FAT32 and exFAT directory walks of a found partition.
//
// Each walk reads the folders of the volume through its lost-partition reader, descends
// into every subfolder depth first in directory order and hands one found file per file
// entry, live or deleted, to the owner. Folders are walked, never listed. Every path starts
// with the path root, so the files of two found partitions never share a folder.
//
// Bounds: a folder cluster is walked once per partition, at most lostwalk::kMaxFolderDepth
// levels deep, and (FAT32, exFAT) never with a path longer than 260 characters, so folders
// that point at an ancestor or at each other end; chains are bounded by the readers.
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/trace.h"
#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatCaps.h"
#include "disk/fs/fat/FatNames.h"
#include "engine/fat/ExFatSets.h"
#include "engine/partition/LostPartitionWalk.h"
#include "engine/partition/PartitionScanControl.h"

namespace {

// Directory entry fields (32 bytes, the FAT layout).
constexpr size_t kEntryAttr = 0x0B;
constexpr size_t kEntryHighCluster = 0x14;
constexpr size_t kEntryTime = 0x16;
constexpr size_t kEntryDate = 0x18;
constexpr size_t kEntryLowCluster = 0x1A;
constexpr size_t kEntrySize = 0x1C;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kEntryEnd = 0x00;
constexpr uint8_t kEntryDeleted = 0xE5;
// exFAT stream flags: AllocationPossible, and with it NoFatChain (contiguous data).
constexpr uint8_t kStreamChained = 1;
constexpr uint8_t kStreamContiguous = 3;

// One level deeper for the life of the object; false when the walk is too deep already.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : m_depth(depth), m_ok(depth < lostwalk::kMaxFolderDepth) {
    if (m_ok) ++m_depth;
  }
  ~DepthGuard() {
    if (m_ok) --m_depth;
  }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok() const { return m_ok; }

 private:
  int& m_depth;
  bool m_ok;
};

// The name of the 8.3 entry at index of a window of entries: its long name, else its short
// name, made safe.
std::wstring FatEntryName(std::span<const uint8_t> window, size_t index) {
  std::wstring name = GetFatLongName(window, static_cast<int>(index));
  if (name.empty())
    name = GetFatShortName(window.subspan(index * fatfs::kDirEntrySize, fatfs::kDirEntrySize));
  return name;
}

}  // namespace

std::wstring MakeSafeFoundName(const std::wstring& name) {
  if (name == L".") return L"_";
  if (name == L"..") return L"__";
  std::wstring safe = name;
  for (wchar_t& c : safe) {
    if (c == L'\\' || c == L'/' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = L'_';
  }
  return safe;
}

void CPartitionScanControl::PostWalkStatus() {
  const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
  if (m_nLastWalkStatusMs != 0 && now - m_nLastWalkStatusMs < lostwalk::kStatusEveryMs) return;
  m_nLastWalkStatusMs = now;
  PostStatus(static_cast<int>(m_nEntriesSeen % lostwalk::kRollingTotal), lostwalk::kRollingTotal,
             FormatScanningFileText(static_cast<int>(m_nFilesFound)).c_str(), true);
}

namespace {

// The steps of the FAT16 and FAT32 walks that do not depend on the FAT's width.
template <class Volume>
class CFatFolderWalk {
 public:
  static constexpr bool kIsFat32 = Volume::kIsFat32;

  CFatFolderWalk(CPartitionScanControl& control, Volume& volume) : m_c(control), m_volume(volume) {}

  // One 32-byte entry at index of window (the entries before it in the window are read for
  // its long name). False at the end mark: the rest of the cluster is not examined.
  bool Entry(std::span<const uint8_t> window, size_t index, const std::wstring& path) {
    const std::span<const uint8_t> entry = window.subspan(index * fatfs::kDirEntrySize, fatfs::kDirEntrySize);
    const fatfs::ByteView e(entry.data(), entry.size());
    const uint8_t first = e.GetU8(0);
    const uint8_t attr = e.GetU8(kEntryAttr);
    if (first == kEntryEnd) return false;
    if (attr == kAttrLongName) return true;
    // A volume label is no file (a long-name part carries the same bit and was passed over).
    if ((attr & kAttrVolumeLabel) != 0 && (attr & kAttrFolder) == 0) return true;
    const uint32_t cluster =
        (static_cast<uint32_t>(e.GetU16LE(kEntryHighCluster)) << 16) | e.GetU16LE(kEntryLowCluster);
    const std::wstring rawName = FatEntryName(window, index);
    if ((attr & kAttrFolder) != 0) {
      if (rawName == L"." || rawName == L".." || rawName.empty()) return true;
      const std::wstring sub = path + MakeSafeFoundName(rawName) + L"\\";
      m_c.PostWalkStatus();
      // A folder with a size is not a folder the system wrote.
      if (e.GetU32LE(kEntrySize) != 0) return true;
      if constexpr (kIsFat32) {
        m_c.FAT32IntoDir(m_volume, cluster, sub.c_str(), false);
      } else {
        m_c.FAT16IntoDir(m_volume, static_cast<uint16_t>(cluster), sub);
      }
      return true;
    }
    ++m_c.m_nEntriesSeen;
    if (rawName.empty()) return true;
    const int recoverable = m_volume.GetRecoverablePercent(entry);
    const std::wstring time = FormatFatTime(e.GetU16LE(kEntryDate), e.GetU16LE(kEntryTime));
    auto* item = new (std::nothrow) FoundFileItem(MakeSafeFoundName(rawName).c_str(), path.c_str(),
                                                  time.c_str(), e.GetU32LE(kEntrySize), 0);
    if (item == nullptr) return true;
    item->FirstCluster = cluster;
    item->Deleted = first == kEntryDeleted ? 1 : 0;
    item->Recoverable = recoverable;
    m_c.PostWalkStatus();
    m_c.AddFoundFile(item);
    ++m_c.m_nFilesFound;
    return true;
  }

  // The folder whose chain begins at firstCluster. waitEachEntry: wait for the pause event
  // before every entry (FAT32); checkDot: the first cluster must begin with the folder's
  // own "." entry.
  int Folder(uint32_t firstCluster, const std::wstring& path, bool checkDot, bool waitEachEntry) {
    std::vector<std::conditional_t<kIsFat32, uint32_t, uint16_t>> chain;
    if (!m_volume.GetFileClusterList(firstCluster, chain, 0) || chain.empty()) return 0;
    const uint32_t clusterSize = m_volume.m_uClusterSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[2 * static_cast<size_t>(clusterSize)]);
    if (!buffer) {
      DebugPrint(kIsFat32 ? L"[QXRestore] CPartitionScanControl::FAT32IntoDir - alloc space failure.\n"
                          : L"[QXRestore] CScanDiskDlg::FAT16IntoDir - alloc space failure.\n");
      return 0;
    }
    std::memset(buffer.get(), 0, 2 * static_cast<size_t>(clusterSize));
    const std::span<const uint8_t> window(buffer.get(), 2 * static_cast<size_t>(clusterSize));
    const size_t perCluster = clusterSize / fatfs::kDirEntrySize;
    for (size_t k = 0; k < chain.size() && !m_c.IsStopped(); ++k) {
      if (k > 0) std::memcpy(buffer.get(), buffer.get() + clusterSize, clusterSize);
      if (!m_volume.ReadClusters(chain[k], buffer.get() + clusterSize, clusterSize)) {
        // The stale half must not pass for this cluster's entries.
        std::memset(buffer.get() + clusterSize, 0, clusterSize);
        continue;
      }
      if (k == 0 && checkDot && buffer[clusterSize] != '.') {
        DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - invalid dir = %ls.\n", path.c_str());
        return 0;
      }
      for (size_t i = 0; i < perCluster; ++i) {
        if (waitEachEntry) m_c.WaitWhilePaused();
        if (m_c.IsStopped()) break;
        if (!Entry(window, perCluster + i, path)) break;
      }
    }
    return 1;
  }

 private:
  CPartitionScanControl& m_c;
  Volume& m_volume;
};

}  // namespace

void CPartitionScanControl::ScanFat16Root(CLostFATVolume& volume) {
  uint16_t count = 0;
  const std::vector<uint8_t> root = volume.ReadRootDirectory(&count);
  if (root.empty()) return;
  const std::wstring path = m_strPathRoot + L"\\";
  const std::span<const uint8_t> entries(root.data(), root.size());
  CFatFolderWalk<CLostFATVolume> walk(*this, volume);
  const size_t n = root.size() / fatfs::kDirEntrySize;
  for (size_t i = 0; i < n; ++i) {
    WaitWhilePaused();
    if (IsStopped()) break;
    if (!walk.Entry(entries, i, path)) break;
  }
}

int CPartitionScanControl::FAT16IntoDir(CLostFATVolume& volume, uint16_t firstCluster,
                                        const std::wstring& path) {
  if (IsStopped()) return 0;
  DebugPrint(L"Into DIR=%ls\n", path.c_str());
  DepthGuard depth(m_nWalkDepth);
  if (!depth.ok() || !m_setWalkedFolders.insert(firstCluster).second) return 0;
  CFatFolderWalk<CLostFATVolume> walk(*this, volume);
  return walk.Folder(firstCluster, path, true, false);
}

int CPartitionScanControl::FAT32IntoDir(CLostFAT32Volume& volume, uint32_t firstCluster, const wchar_t* path,
                                        bool isRoot) {
  if (IsStopped()) return 0;
  const std::wstring text = path != nullptr ? std::wstring(path) : m_strPathRoot + L"\\";
  if (text.size() > lostwalk::kMaxFolderPathChars) return 0;
  DepthGuard depth(m_nWalkDepth);
  if (!depth.ok() || !m_setWalkedFolders.insert(firstCluster).second) return 0;
  CFatFolderWalk<CLostFAT32Volume> walk(*this, volume);
  return walk.Folder(firstCluster, text, !isRoot, true);
}

int CPartitionScanControl::ExFATIntoDir(CLostExFATVolume& volume, uint32_t firstCluster, const wchar_t* path,
                                        bool isRoot, uint64_t dataLength, bool contiguous) {
  if (IsStopped()) return 0;
  const std::wstring text = path != nullptr ? std::wstring(path) : m_strPathRoot + L"\\";
  if (text.size() > lostwalk::kMaxFolderPathChars) return 0;
  DebugPrint(L"Into DIR=%ls\n", text.c_str());
  DepthGuard depth(m_nWalkDepth);
  if (!depth.ok() || !m_setWalkedFolders.insert(firstCluster).second) return 0;

  std::vector<uint32_t> clusters;
  if (contiguous && dataLength > 0) {
    if (dataLength >= lostwalk::kMaxContiguousFolderBytes) return 1;
    // Cut at the volume's last cluster: a crafted length cannot make the list grow.
    volume.GetContiguousClusterList(firstCluster, dataLength, clusters);
  } else if (!volume.GetFileClusterList(firstCluster, clusters, 0)) {
    clusters.assign(1, firstCluster);
  }

  bool tooManySecondaries = false;
  const uint64_t lastCluster = static_cast<uint64_t>(volume.GetUsableClusterCount()) + 1;
  ExFatSweepHooks hooks;
  hooks.beforeCluster = [this](size_t) {
    WaitWhilePaused();
    return !IsStopped();
  };
  hooks.stopped = [this] { return IsStopped(); };
  hooks.onSet = [&](const ExFatEntrySet& set) {
    if (set.secondaryCount > lostwalk::kMaxExFatSecondaryCount) {
      tooManySecondaries = true;
      return false;
    }
    const std::wstring name = GetExFATEntryName(set.bytes, set.secondaryCount);
    const uint32_t first = GetExFATFirstCluster(set.bytes);
    const uint64_t length = GetExFATValidDataLength(set.bytes);
    const uint8_t flags = GetExFATGeneralSecondaryFlags(set.bytes);
    if (name.empty() || first > lastCluster || (flags != kStreamChained && flags != kStreamContiguous))
      return true;
    const bool setContiguous = flags == kStreamContiguous;
    switch (set.kind) {
      case EXFAT_ENTRY_DIRECTORY:
      case EXFAT_ENTRY_DELETED_DIRECTORY: {
        const std::wstring sub = text + MakeSafeFoundName(name) + L"\\";
        ExFATIntoDir(volume, first, sub.c_str(), false, length, setContiguous);
        break;
      }
      case EXFAT_ENTRY_FILE:
      case EXFAT_ENTRY_DELETED_FILE: {
        ++m_nEntriesSeen;
        const std::wstring time = FormatExFATTime(set.bytes);
        auto* item = new (std::nothrow)
            FoundFileItem(MakeSafeFoundName(name).c_str(), text.c_str(), time.c_str(), length, 0);
        if (item == nullptr) break;
        item->FirstCluster = first;
        // For exFAT items Deleted tells how the data lies: 1 contiguous, 0 on a FAT chain
        // (a deleted file's chain is gone, so its data is read as contiguous).
        item->Deleted = set.kind == EXFAT_ENTRY_DELETED_FILE || setContiguous ? 1 : 0;
        item->Recoverable = setContiguous ? -1 : volume.GetRecoverablePercent(set.bytes);
        PostWalkStatus();
        AddFoundFile(item);
        ++m_nFilesFound;
        break;
      }
      default:
        break;
    }
    return !IsStopped();
  };
  const ExFatSweepResult result = SweepExFatFolder(volume, clusters, isRoot, hooks);
  if (result == ExFatSweepResult::BadRootHead) {
    DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - invalid dir = %ls.\n", text.c_str());
    return 0;
  }
  if (result == ExFatSweepResult::NoMemory) {
    DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - alloc space failure.\n");
    return 0;
  }
  return tooManySecondaries ? 0 : 1;
}
