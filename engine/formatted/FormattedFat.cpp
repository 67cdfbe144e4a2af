// The FAT32 and FAT16 lost-folder search of the formatted-partition scan (see
// FormattedScan.h). Directory entries after Microsoft's "FAT: General Overview of On-Disk
// Format": 8.3 name 0-10, attributes 11, creation time 14 and date 16, last access date 18,
// first cluster high word 20 (FAT32), write time 22 and date 24, first cluster low word 26,
// size 28; long-name entries (attribute 0x0F) keep 0 in byte 12 and at 26.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "common/trace.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatNames.h"
#include "engine/fat/FatScan.h"
#include "engine/formatted/FormattedCaps.h"
#include "engine/formatted/FormattedScan.h"

namespace {

constexpr size_t kFatEntry = 32;
constexpr uint8_t kAttrLongNameMark = 0x0F;
// Folder, volume label, system and the two high bits: not a file of the search.
constexpr uint8_t kAttrNotAFile = 0xDC;
constexpr uint8_t kDeletedFirstByte = 0xE5;

bool IsPlausibleTime(uint16_t t) { return (t & 0x1F) <= 29 && ((t >> 5) & 0x3F) <= 59 && (t >> 11) <= 23; }

bool IsPlausibleDate(uint16_t d) {
  const unsigned day = d & 0x1F, month = (d >> 5) & 0x0F, year = d >> 9;
  return day >= 1 && month >= 1 && month <= 12 && year != 0;
}

// The cluster an entry names: both words on FAT32, the low word on FAT16 (whose high word
// is not a cluster field).
template <class Vol>
uint32_t EntryCluster(const fatfs::ByteView& e) {
  if constexpr (std::is_base_of_v<CFAT32Volume, Vol>) {
    return (static_cast<uint32_t>(e.GetU16LE(20)) << 16) | e.GetU16LE(26);
  } else {
    return e.GetU16LE(26);
  }
}

// A "." or ".." entry of a folder: its 8.3 name begins with a dot and its size is 0.
bool IsDotEntryOfFolder(const fatfs::ByteView& e) { return e.GetU8(0) == '.' && e.GetU32LE(28) == 0; }

}  // namespace

bool IsPlausibleFatEntry(std::span<const uint8_t> entry) {
  if (entry.size() < kFatEntry) return false;
  const fatfs::ByteView e(entry.data(), kFatEntry);
  return IsPlausibleTime(e.GetU16LE(14)) && IsPlausibleTime(e.GetU16LE(22)) &&
         IsPlausibleDate(e.GetU16LE(16)) && IsPlausibleDate(e.GetU16LE(18)) &&
         IsPlausibleDate(e.GetU16LE(24));
}

int CFormattedScan::FAT32_SearchLostDir(CFAT32Volume& volume) { return SearchLostDir(volume); }

int CFormattedScan::FAT16_SearchLostDir(CFATVolume& volume) { return SearchLostDir(volume); }

template <class Vol>
int CFormattedScan::SearchLostDir(Vol& volume) {
  std::wstring rootText;
  rootText.push_back(volume.m_chDriveLetter);
  rootText += L":\\";
  DebugPrint(L"Into DIR=%ls\n", rootText.c_str());
  const uint32_t cs = volume.m_uClusterSize;
  const size_t perCluster = cs / kFatEntry;
  std::vector<uint8_t> window;
  try {
    window.assign(2 * static_cast<size_t>(cs), 0);
  } catch (const std::bad_alloc&) {
    DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - alloc space failure.\n");
    return 0;
  }
  if (perCluster == 0) return 1;
  uint8_t* const second = window.data() + cs;
  const std::span<const uint8_t> all(window.data(), window.size());
  // Every data cluster, 2 up to the last one, is searched.
  const uint32_t last = volume.GetClusterCount() + 1;
  const int32_t total = static_cast<int32_t>(std::min<uint64_t>(uint64_t{last} + 1, INT32_MAX));
  const std::wstring catchAll = rootText + L"LostDir1\\";
  CFatScan names(m_scan);
  std::vector<uint32_t> lostTops;
  std::unordered_set<uint32_t> topsMet;

  for (uint64_t c = 2; c <= last; ++c) {
    const uint32_t cluster = static_cast<uint32_t>(c);
    if (cluster % formattedscan::kFatProgressEveryClusters == 0)
      m_scan.ReportProgress(static_cast<int32_t>(std::min<uint64_t>(c, INT32_MAX)), total,
                            m_scan.FormatScanningFileText(m_scan.m_nFilesFound).c_str(), 1, 1);
    m_scan.WaitWhilePaused();
    if (m_scan.IsStopped()) return 0;
    std::memcpy(window.data(), second, cs);
    if (!volume.ReadClusters(cluster, second, cs)) {
      // Stale entries must not lend long names to the next cluster's entries.
      std::memset(second, 0, cs);
      continue;
    }

    // Which lost folder the cluster's files belong to.
    std::wstring folderText = catchAll;
    const fatfs::ByteView dot(second, kFatEntry), dotdot(second + kFatEntry, kFatEntry);
    if (perCluster >= 2 && IsDotEntryOfFolder(dot) && IsDotEntryOfFolder(dotdot)) {
      uint32_t top = EntryCluster<Vol>(dot);
      uint32_t parent = EntryCluster<Vol>(dotdot);
      std::wstring namePath;
      // The climb ends below the root, at a parent that does not hold the child in its
      // first cluster, at a folder met before (".." entries that form a cycle), or once the
      // names reach the longest path FAT allows.
      std::unordered_set<uint32_t> climbed{top};
      while (parent != 0 && !m_scan.IsStopped()) {
        if (!climbed.insert(parent).second || namePath.size() > formattedscan::kMaxClimbNameChars) break;
        const uint32_t grand = names.PrependNameFromParent(&volume, parent, top, namePath);
        top = parent;
        parent = grand;
      }
      if (topsMet.insert(top).second) lostTops.push_back(top);
      if (!namePath.empty()) {
        const size_t index =
            static_cast<size_t>(std::find(lostTops.begin(), lostTops.end(), top) - lostTops.begin());
        folderText = rootText + L"LostDir" + std::to_wstring(index) + L"\\" + namePath;
      }
    }

    for (size_t k = 0; k < perCluster; ++k) {
      if (m_scan.IsStopped()) break;
      const size_t index = perCluster + k;
      const std::span<const uint8_t> entry = all.subspan(index * kFatEntry, kFatEntry);
      const fatfs::ByteView e(entry.data(), kFatEntry);
      const uint8_t b0 = e.GetU8(0);
      if (b0 == 0) break;  // no further entries in this cluster
      const uint8_t attr = e.GetU8(11);
      if (attr == kAttrLongNameMark) {
        if (e.GetU8(12) != 0 || e.GetU16LE(26) != 0) break;  // not a long-name entry: not a folder cluster
        continue;
      }
      if (EntryCluster<Vol>(e) > last || !IsPlausibleFatEntry(entry)) break;
      if (attr == 0 || (attr & kAttrNotAFile) != 0) continue;
      ++m_scan.m_nEntriesSeen;
      std::wstring name = GetFatLongName(all, static_cast<int>(index));
      if (name.empty()) name = GetFatShortName(entry);
      if (name.empty()) continue;
      const std::wstring timeText = FormatFatTime(e.GetU16LE(24), e.GetU16LE(22));
      auto* item = new (std::nothrow)
          FoundFileItem(name.c_str(), folderText.c_str(), timeText.c_str(), e.GetU32LE(28), 0);
      if (item == nullptr) continue;
      item->FirstCluster = EntryCluster<Vol>(e);
      item->Deleted = b0 == kDeletedFirstByte ? 1 : 0;
      item->Recoverable = -1;
      m_scan.AddFoundFile(item);
    }
  }
  return 1;
}
