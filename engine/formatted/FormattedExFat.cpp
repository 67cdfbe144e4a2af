// The exFAT entry-set search of the formatted-partition scan (see FormattedScan.h). Entry
// sets after Microsoft's "exFAT File System Specification", stepped through by the sweep
// the exFAT walks share (engine/fat/ExFatSets.h).
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/trace.h"
#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "engine/fat/ExFatSets.h"
#include "engine/fat/FatScan.h"
#include "engine/formatted/FormattedScan.h"

namespace {

constexpr uint8_t kStreamOnFatChain = 1;
constexpr uint8_t kStreamContiguous = 3;

// What the search needs of a file or folder set.
struct FormattedSetFields {
  std::wstring name;
  uint64_t length = 0;
  uint32_t first = 0;
  bool contiguous = false;
  bool usable = false;  // a name, a first cluster on the volume, a known stream kind
};

FormattedSetFields ReadFormattedSet(const ExFatEntrySet& set, uint64_t lastCluster) {
  FormattedSetFields f;
  f.name = GetExFATEntryName(set.bytes, set.secondaryCount);
  f.length = GetExFATValidDataLength(set.bytes);
  f.first = GetExFATFirstCluster(set.bytes);
  const uint8_t flags = GetExFATGeneralSecondaryFlags(set.bytes);
  f.contiguous = flags == kStreamContiguous;
  f.usable =
      !f.name.empty() && f.first <= lastCluster && (flags == kStreamOnFatChain || flags == kStreamContiguous);
  return f;
}

bool IsFolderSet(int kind) { return kind == EXFAT_ENTRY_DIRECTORY || kind == EXFAT_ENTRY_DELETED_DIRECTORY; }

}  // namespace

int CFormattedScan::ExFAT_SearchEntry(CExFATVolume& volume) {
  std::wstring rootText;
  rootText.push_back(volume.m_chDriveLetter);
  rootText += L":\\";
  // Every data cluster, 2 up to the last one, is searched.
  const uint32_t last = volume.GetUsableClusterCount() + 1;
  m_scan.VisitedClusters.Reset(last);
  CFatScan walks(m_scan);

  // The clusters of the new root directory, and the first clusters of the folders listed
  // in it, are not searched as lost clusters.
  std::unordered_set<uint32_t> rootList;
  std::vector<uint32_t> rootChain;
  if (!volume.GetFileClusterList(volume.m_uRootCluster, rootChain, 0))
    rootChain.assign(1, volume.m_uRootCluster);
  rootList.insert(rootChain.begin(), rootChain.end());
  ExFatSweepHooks rootHooks;
  rootHooks.beforeCluster = [this](size_t) {
    m_scan.WaitWhilePaused();
    return !m_scan.IsStopped();
  };
  rootHooks.stopped = [this] { return m_scan.IsStopped(); };
  rootHooks.onSet = [&](const ExFatEntrySet& set) {
    const FormattedSetFields f = ReadFormattedSet(set, last);
    if (f.usable && IsFolderSet(set.kind)) rootList.insert(f.first);
    return true;
  };
  if (SweepExFatFolder(volume, rootChain, false, rootHooks) == ExFatSweepResult::NoMemory) {
    DebugPrint(L"[QXRestore] CScanDiskDlg::ExFAT_SearchEntry - alloc space failure.\n");
    return 0;
  }
  if (m_scan.IsStopped()) return 0;
  DebugPrint(L"Total cluster size %u\n", last);

  unsigned folderCounter = 0;
  for (uint64_t c = 2; c <= last && !m_scan.IsStopped(); ++c) {
    const uint32_t cluster = static_cast<uint32_t>(c);
    ReportExFatProgress(c, last);
    if (m_scan.VisitedClusters.Contains(cluster) || rootList.count(cluster) != 0) continue;
    // The cluster and the one after it, so that a set running over its end is read whole;
    // only the sets that begin in this cluster are taken.
    std::vector<uint32_t> pair{cluster};
    if (c + 1 <= last) pair.push_back(cluster + 1);
    ExFatSweepHooks hooks;
    hooks.beforeCluster = [](size_t i) { return i == 0; };
    hooks.stopped = [this] {
      m_scan.WaitWhilePaused();
      return m_scan.IsStopped();
    };
    hooks.onSet = [&](const ExFatEntrySet& set) {
      const FormattedSetFields f = ReadFormattedSet(set, last);
      if (!f.usable) return true;
      if (IsFolderSet(set.kind)) {
        const std::wstring text = rootText + L"Dir" + std::to_wstring(folderCounter) + L"\\" + f.name + L"\\";
        m_scan.VisitedClusters.Insert(f.first);
        if (walks.IntoDir(volume, f.first, text.c_str(), false, 1, f.length, f.contiguous, true) == 1)
          ++folderCounter;
        return true;
      }
      if (set.kind != EXFAT_ENTRY_FILE && set.kind != EXFAT_ENTRY_DELETED_FILE) return true;
      ++m_scan.m_nEntriesSeen;
      // A file whose data a folder walk has listed already is not listed again.
      if (m_scan.VisitedClusters.Contains(f.first)) return true;
      const std::wstring timeText = FormatExFATTime(set.bytes);
      const int pct = f.contiguous ? -1 : volume.GetRecoverablePercent(set.bytes);
      auto* item =
          new (std::nothrow) FoundFileItem(f.name.c_str(), rootText.c_str(), timeText.c_str(), f.length, 0);
      if (item == nullptr) return true;
      item->FirstCluster = f.first;
      item->Recoverable = pct;
      // For exFAT items Deleted tells how the data are stored; a deleted set counts as
      // contiguous.
      item->Deleted = set.kind == EXFAT_ENTRY_DELETED_FILE || f.contiguous ? 1 : 0;
      m_scan.AddFoundFile(item);
      ReportExFatProgress(c, last);
      return true;
    };
    if (SweepExFatFolder(volume, pair, false, hooks) == ExFatSweepResult::NoMemory) {
      DebugPrint(L"[QXRestore] CScanDiskDlg::ExFAT_SearchEntry - alloc space failure.\n");
      return 0;
    }
  }
  return m_scan.IsStopped() ? 0 : 1;
}
