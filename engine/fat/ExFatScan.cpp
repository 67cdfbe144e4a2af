// The exFAT deleted-file scans (see FatScan.h). Entry sets after Microsoft's "exFAT File
// System Specification": a file entry (0x85, deleted 0x05; SecondaryCount at byte 1,
// attributes at 4, last-modified timestamp at 12), its stream extension (flags at byte 1:
// 1 FAT chain, 3 contiguous; ValidDataLength at 8, FirstCluster at 20) and its file name
// entries (15 UTF-16 characters each).
#include <algorithm>
#include <new>

#include "common/trace.h"
#include "disk/fs/exfat/ExFATCaps.h"
#include "disk/fs/exfat/ExFATEntry.h"
#include "engine/fat/ExFatSets.h"
#include "engine/fat/FatReaders.h"
#include "engine/fat/FatScan.h"
#include "engine/fat/FatScanCaps.h"

namespace {

// Walks an exFAT folder tree depth first and adds the deleted files it finds to the scan's list.
// ScanExFat starts at a given folder or the root, ScanExFatRaw at the root, and both end up in
// WalkExFatFolder, which lists a folder's clusters, sweeps their entry sets and goes back through
// IntoDir or IntoDirRaw for each subfolder it accepts. The walks share the counters, the stop
// state and the visited clusters held by m_scan and CFatScan. FindExFatFolderCluster turns a path
// into a first cluster beforehand, along with the length, storage kind and deleted state that the
// walk needs.
constexpr uint8_t kFlagsFatChain = 1;
constexpr uint8_t kFlagsContiguous = 3;

struct SetFields {
  std::wstring name;
  uint64_t length = 0;
  uint32_t first = 0;
  uint8_t flags = 0;
};

SetFields ReadSetFields(const ExFatEntrySet& set) {
  SetFields f;
  f.name = GetExFATEntryName(set.bytes, set.secondaryCount);
  f.length = GetExFATValidDataLength(set.bytes);
  f.first = GetExFATFirstCluster(set.bytes);
  f.flags = GetExFATGeneralSecondaryFlags(set.bytes);
  return f;
}

// Data clusters are numbered from 2, so a volume with 1000 usable clusters ends at cluster 1001.
// The sum is made in 64 bits so that it cannot wrap.
uint64_t LastCluster(const CExFATVolume& volume) {
  return static_cast<uint64_t>(volume.GetUsableClusterCount()) + 1;
}

// Clusters 0 and 1 hold no data. The path lookup stops at the first value outside these bounds.
bool InRange(uint32_t c) { return c >= 2 && c <= fatscan::kFat32LastDataCluster; }

// Takes off every backslash at the end, so that the caller can append exactly one: "D:\Docs\\"
// becomes "D:\Docs".
std::wstring ExFatFolderWithoutTrailingBackslashes(std::wstring s) {
  while (!s.empty() && s.back() == L'\\') s.pop_back();
  return s;
}

}  // namespace

// Gives the recoverable share in percent, or -1 when it is not known. A contiguous stream of
// length 0 skips the bitmap query.
int CFatScan::ExFatRecoverable(CExFATVolume& volume, std::span<const uint8_t> set, bool contiguous) {
  if (contiguous && GetExFATValidDataLength(set) != 0) {
    // The FAT holds nothing for a contiguous stream: its share comes from the allocation
    // bitmap, and when the bitmap cannot tell, the share is not known.
    int inUse = 0;
    // Only the success of the query counts here; the value put in inUse is not used.
    if (!volume.IsClusterInUse(GetExFATFirstCluster(set), &inUse)) return -1;
  }
  return volume.GetRecoverablePercent(set);
}

void CFatScan::ScanExFat(const wchar_t* startFolder) {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CExFATVolume> reader = OpenExFatReader(root.c_str());
  if (!reader->m_bValid) {
    ReportInvalidVolume(L"exFATInvalid");
    return;
  }
  ResetCounts();
  int deleted = 0, contiguous = 0;
  uint64_t length = 0;
  if (startFolder != nullptr && startFolder[0] != L'\0') {
    const uint32_t c = FindExFatFolderCluster(*reader, startFolder, &deleted, &length, &contiguous);
    // A path that was not found, or that names the root itself, falls through to the walk of the
    // whole volume below.
    if (InRange(c) && c != reader->m_uRootCluster) {
      // Names are appended straight to this text, so it has to end in one backslash.
      const std::wstring text = ExFatFolderWithoutTrailingBackslashes(startFolder) + L"\\";
      // The deleted state found on the path goes along: below a deleted folder even entries still
      // marked live are listed.
      IntoDir(*reader, c, text.c_str(), false, deleted, length, contiguous != 0, false);
      return;
    }
  }
  IntoDir(*reader, reader->m_uRootCluster, nullptr, true, 0, 0, false, false);
}

void CFatScan::ScanExFatRaw() {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  // The raw reader is opened by drive letter, the first character of the root, or 0 when there is
  // no target volume.
  std::unique_ptr<CExFATVolume> reader = OpenRawExFatReader(root.empty() ? L'\0' : root[0]);
  if (!reader->m_bValid) {
    ReportInvalidVolume(L"exFATInvalid");
    return;
  }
  ResetCounts();
  IntoDirRaw(*reader, reader->m_uRootCluster, nullptr, true, 0, false);
}

int CFatScan::IntoDir(CExFATVolume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot,
                      int inDeleted, uint64_t validDataLength, bool contiguous, bool recordMode) {
  return WalkExFatFolder(volume, firstCluster, text, isRoot, inDeleted, validDataLength, contiguous,
                         recordMode, false);
}

// Passes inDeleted as 0 because the raw walk lists live files in any case.
int CFatScan::IntoDirRaw(CExFATVolume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot,
                         uint64_t validDataLength, bool contiguous) {
  return WalkExFatFolder(volume, firstCluster, text, isRoot, 0, validDataLength, contiguous, false, true);
}

// Returns 1 when this folder or one below it gave an item, else 0. The flags choose what is
// listed: raw takes live files too, inDeleted marks a folder below a deleted one, and recordMode
// swaps the once-per-scan folder check for VisitedClusters.
int CFatScan::WalkExFatFolder(CExFATVolume& volume, uint32_t first, const wchar_t* text, bool isRoot,
                              int inDeleted, uint64_t length, bool contiguous, bool recordMode, bool raw) {
  if (Stopped()) return 0;
  const std::wstring folderText = text ? std::wstring(text) : RootText(volume.m_chDriveLetter);
  // This also bounds the recursion, since each level adds at least one name character and a
  // backslash.
  if (folderText.size() > fatscan::kMaxFolderTextChars) return 0;
  DebugPrint(L"Into DIR=%ls\n", folderText.c_str());

  std::vector<uint32_t> clusters;
  // A contiguous folder has no chain to follow, so its clusters are counted on from the first. One
  // at or above the size limit keeps an empty list, which the sweep ends at once without finding
  // anything.
  if (contiguous && length != 0) {
    // The run is cut at the volume's last cluster, so a crafted length cannot make it grow.
    if (length < fatscan::kMaxWalkedContiguousFolderBytes)
      volume.GetContiguousClusterList(first, length, clusters);
  } else if (recordMode && first < fatscan::kRecordModeContiguousBelow) {
    if (length != 0) volume.GetContiguousClusterList(first, length, clusters);
  } else if (!volume.GetFileClusterList(first, clusters, 0)) {
    // With no usable chain, the first cluster alone is still worth sweeping.
    clusters.assign(1, first);
  }
  // A folder is walked once per scan (the record mode keeps its own list of visited
  // clusters).
  if (!recordMode && !EnterFolder(first)) return 0;

  int found = 0;
  const uint64_t lastCluster = LastCluster(volume);
  ExFatSweepHooks hooks;
  hooks.beforeCluster = [&](size_t i) {
    if (Stopped()) return false;
    ReportRolling(m_scan.m_nFilesFound);
    m_scan.WaitWhilePaused();
    // Asked again because a stop may arrive while the scan is paused.
    if (Stopped()) return false;
    if (recordMode) m_scan.VisitedClusters.Insert(clusters[i]);
    return true;
  };
  hooks.stopped = [this] { return Stopped(); };
  // Every path returns true, so a dismissed set does not end the sweep of the folder.
  hooks.onSet = [&](const ExFatEntrySet& set) {
    const SetFields f = ReadSetFields(set);
    // A first cluster past the volume's end marks a damaged or overwritten set.
    if (f.name.empty() || f.first > lastCluster) return true;
    if (recordMode && m_scan.VisitedClusters.Contains(f.first)) return true;
    if (f.flags != kFlagsFatChain && f.flags != kFlagsContiguous) return true;
    const bool setContiguous = f.flags == kFlagsContiguous;
    bool fileStep = false;
    switch (set.kind) {
      case EXFAT_ENTRY_DIRECTORY:
      case EXFAT_ENTRY_DELETED_DIRECTORY: {
        const bool deletedFolder = set.kind == EXFAT_ENTRY_DELETED_DIRECTORY;
        const std::wstring subText = folderText + f.name + L"\\";
        // Entered before the descent, so that a set further down pointing back to this folder is
        // dismissed above instead of being walked in a loop.
        if (recordMode) m_scan.VisitedClusters.Insert(f.first);
        int sub;
        if (raw && !deletedFolder) {
          sub = IntoDirRaw(volume, f.first, subText.c_str(), false, f.length, setContiguous);
        } else if (raw) {
          // Below a deleted folder the live walk lists every file.
          sub = IntoDir(volume, f.first, subText.c_str(), false, 1, f.length, setContiguous, false);
        } else {
          // Once set, inDeleted is handed down: a live folder inside a deleted one still has its
          // live files listed.
          sub = IntoDir(volume, f.first, subText.c_str(), false, deletedFolder ? 1 : inDeleted, f.length,
                        setContiguous, recordMode);
        }
        if (sub) found = 1;
        return true;
      }
      case EXFAT_ENTRY_FILE:
        ++m_scan.m_nEntriesSeen;
        // In a normal walk a live file outside deleted folders is counted as seen but not listed.
        fileStep = raw || inDeleted == 1;
        break;
      case EXFAT_ENTRY_DELETED_FILE:
        ++m_scan.m_nEntriesSeen;
        fileStep = true;
        break;
      default:
        return true;
    }
    if (!fileStep) return true;
    const std::wstring timeText = FormatExFATTime(set.bytes);
    const int pct = ExFatRecoverable(volume, set.bytes, setContiguous);
    auto* item =
        new (std::nothrow) FoundFileItem(f.name.c_str(), folderText.c_str(), timeText.c_str(), f.length, 0);
    // Without memory this one item is dropped and the sweep goes on.
    if (item == nullptr) return true;
    found = 1;
    if (recordMode) m_scan.VisitedClusters.Insert(f.first);
    item->FirstCluster = f.first;
    item->Recoverable = pct;
    // For exFAT items Deleted tells how the data are stored: 1 contiguous, 0 on a FAT chain.
    item->Deleted = setContiguous ? 1 : 0;
    // The fields are filled in before the hand-over; nothing here touches or deletes the item
    // afterwards.
    m_scan.AddFoundFile(item);
    if (!recordMode) ReportRolling(m_scan.m_nFilesFound);
    return true;
  };
  switch (SweepExFatFolder(volume, clusters, isRoot, hooks)) {
    case ExFatSweepResult::BadRootHead:
      DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - invalid dir = %ls.\n", folderText.c_str());
      break;
    case ExFatSweepResult::NoMemory:
      DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - alloc space failure.\n");
      // The window is allocated before the first set is delivered, so no find is lost by returning
      // 0.
      return 0;
    case ExFatSweepResult::Done:
      break;
  }
  return found;
}

// Resolves one component at a time: for "D:\Docs\Old" it looks up "Docs" in the root, then "Old"
// in the cluster found. *length and *contiguous carry over, each lookup reading them as the
// description of the folder it searches, so the caller must pass them in as 0 for the root.
uint32_t CFatScan::FindExFatFolderCluster(CExFATVolume& volume, const wchar_t* path, int* deleted,
                                          uint64_t* length, int* contiguous) {
  if (path == nullptr || deleted == nullptr || length == nullptr || contiguous == nullptr)
    return fatscan::kNoCluster32;
  // Skips the drive part, "D:\"; a path of three characters or fewer leaves nothing to look up and
  // gives the root cluster.
  std::wstring rest = std::wcslen(path) > 3 ? std::wstring(path + 3) : std::wstring();
  // Cutting the text here keeps a component within the buffer below, which has one more place for
  // the terminator.
  if (rest.size() > fatscan::kMaxFolderTextChars) rest.resize(fatscan::kMaxFolderTextChars);
  const wchar_t* cursor = rest.c_str();
  wchar_t component[fatscan::kMaxFolderTextChars + 1];
  uint32_t c = volume.m_uRootCluster;
  bool firstComponent = true;
  while (InRange(c)) {
    if (NextPathComponent(&cursor, component) == 0) break;
    c = FindExFatEntryCluster(volume, c, component, firstComponent, deleted, length, contiguous);
    firstComponent = false;
  }
  return InRange(c) ? c : fatscan::kNoCluster32;
}

uint32_t CFatScan::FindExFatEntryCluster(CExFATVolume& volume, uint32_t folderCluster,
                                         const std::wstring& name, bool firstComponent, int* deleted,
                                         uint64_t* length, int* contiguous) {
  std::vector<uint32_t> clusters;
  // These still describe folderCluster; a match overwrites them with the values of the entry
  // found.
  if (*contiguous != 0 && *length != 0) {
    // The run is capped by the volume and by the largest folder exFAT allows.
    volume.GetContiguousClusterList(folderCluster, std::min(*length, exfatfs::kMaxDirectoryBytes), clusters);
  } else if (!volume.GetFileClusterList(folderCluster, clusters, 0)) {
    clusters.assign(1, folderCluster);
  }
  const uint64_t lastCluster = LastCluster(volume);
  uint32_t result = fatscan::kNoCluster32;
  ExFatSweepHooks hooks;
  hooks.stopped = [this] { return Stopped(); };
  hooks.onSet = [&](const ExFatEntrySet& set) {
    const SetFields f = ReadSetFields(set);
    // Stricter than the walk: an entry of length 0 is passed over as well. The name must match
    // exactly, including case.
    const bool candidate = f.length != 0 && !f.name.empty() && f.first <= lastCluster &&
                           (f.flags == kFlagsFatChain || f.flags == kFlagsContiguous);
    if (!candidate || f.name != name) return true;
    *length = f.length;
    *contiguous = f.flags == kFlagsContiguous ? 1 : 0;
    // Set but not cleared, so one deleted component marks the whole rest of the path as deleted.
    if (set.kind == EXFAT_ENTRY_DELETED_DIRECTORY || set.kind == EXFAT_ENTRY_DELETED_FILE) *deleted = 1;
    result = f.first;
    // Ends the sweep at the first match; the sweep still reports Done, so the result is kept.
    return false;
  };
  if (SweepExFatFolder(volume, clusters, firstComponent, hooks) != ExFatSweepResult::Done)
    return fatscan::kNoCluster32;
  return result;
}
