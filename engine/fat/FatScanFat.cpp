// The FAT32 and FAT16 deleted-file scans (see FatScan.h). Directory entries after
// Microsoft's "FAT: General Overview of On-Disk Format": 32-byte 8.3 entries (name 0-10,
// attributes 11, first cluster high word 20, write time 22, write date 24, first cluster
// low word 26, size 28) preceded by their long-name entries (attribute 0x0F).
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/trace.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatNames.h"
#include "engine/core/EngineUi.h"
#include "engine/fat/FatReaders.h"
#include "engine/fat/FatScan.h"
#include "engine/fat/FatScanCaps.h"

namespace {

constexpr size_t kEntry = 32;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrDirectory = 0x10;
// The volume-ID bit: set only on the volume label, which is neither a file nor a folder.
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kDeletedMark = 0xE5;

// The name of the entry at index of an entry array: its long name, else its 8.3 name.
std::wstring EntryName(std::span<const uint8_t> entries, size_t index) {
  std::wstring name = GetFatLongName(entries, static_cast<int>(index));
  if (name.empty()) name = GetFatShortName(entries.subspan(index * kEntry, kEntry));
  return name;
}

// A folder's own "." and ".." entries: an 8.3 name that begins with a dot, which no other
// 8.3 name may. A folder whose long name is "." or ".." is an ordinary folder, listed under
// its name (made safe when files are written).
bool IsDotEntry(const fatfs::ByteView& e) { return e.GetU8(0) == '.'; }

uint32_t FullCluster(const fatfs::ByteView& e) {
  return (static_cast<uint32_t>(e.GetU16LE(20)) << 16) | e.GetU16LE(26);
}

template <class Vol>
constexpr bool IsFat32() {
  return std::is_base_of_v<CFAT32Volume, Vol>;
}

// The folder's cluster chain (size 0: no count limit); a chain that cannot be followed
// (the FAT entries of a deleted folder are free) gives the first cluster alone.
template <class Vol>
std::vector<uint32_t> FolderClusters(Vol& volume, uint32_t first) {
  std::vector<uint32_t> out;
  if constexpr (IsFat32<Vol>()) {
    if (!volume.GetFileClusterList(first, out, 0)) out.assign(1, first);
  } else {
    std::vector<uint16_t> list;
    if (volume.GetFileClusterList(static_cast<uint16_t>(first), list, 0)) {
      out.assign(list.begin(), list.end());
    } else {
      out.assign(1, first & 0xFFFF);
    }
  }
  return out;
}

std::wstring WithoutTrailingBackslashes(std::wstring s) {
  while (!s.empty() && s.back() == L'\\') s.pop_back();
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared pieces

std::wstring CFatScan::RootText(wchar_t driveLetter) {
  std::wstring t;
  t.push_back(driveLetter);
  t += L":\\";
  return t;
}

void CFatScan::ReportRolling(uint64_t count) {
  m_scan.ReportProgress(static_cast<int32_t>(count % fatscan::kRollingProgressTotal),
                        fatscan::kRollingProgressTotal,
                        m_scan.FormatScanningFileText(m_scan.m_nFilesFound).c_str(), 1, 1);
}

void CFatScan::ReportInvalidVolume(const wchar_t* key) {
  m_scan.SetOutcome(ScanOutcome::InvalidVolume);
  m_scan.ReportProgress(0, 0, nullptr, 0, 0);
  EngineShowMessageByKey(m_scan.GetOwnerWindow(), kMsgBoxInfo, key);
}

void CFatScan::ResetCounts() {
  // The stop flag stays as it is: a stop pressed while the reader opened is seen at once.
  m_scan.m_nEntriesSeen = 0;
  m_scan.m_nFilesFound = 0;
  m_setWalked.clear();
}

uint32_t CFatScan::HighWordSearchLimit(const CFAT32Volume& volume) const {
  const uint64_t last = static_cast<uint64_t>(volume.GetClusterCount()) + 1;
  uint64_t limit = last;
  if (m_scan.m_pTargetVolume != nullptr && m_scan.m_pTargetVolume->TotalClusters != 0)
    limit = std::min<uint64_t>(limit, m_scan.m_pTargetVolume->TotalClusters);
  return static_cast<uint32_t>(std::min<uint64_t>(limit, fatscan::kFat32LastDataCluster));
}

// ---------------------------------------------------------------------------------------
// The folder walk of both FAT forms

template <class Vol>
int CFatScan::WalkFatFolder(Vol& volume, uint32_t first, const std::wstring& folderText, bool isRoot,
                            bool inDeleted, FatWalk kind) {
  constexpr bool kFat32 = IsFat32<Vol>();
  // The RAW FAT32 walk and the FAT16 walk refuse at once while a stop is asked for; the
  // live FAT32 walk notices it at its first cluster.
  if ((kind == FatWalk::Raw || !kFat32) && Stopped()) return 0;
  if (folderText.size() > fatscan::kMaxFolderTextChars) return 0;
  DebugPrint(L"Into DIR=%ls\n", folderText.c_str());
  if (first < 2) return 0;
  if (m_setWalked.count(first) != 0) return 0;  // a folder already walked (a loop of folders)

  const std::vector<uint32_t> clusters = FolderClusters(volume, first);
  const uint32_t cs = volume.m_uClusterSize;
  const size_t perCluster = cs / kEntry;
  std::vector<uint8_t> window;
  try {
    window.assign(2 * static_cast<size_t>(cs), 0);
  } catch (const std::bad_alloc&) {
    DebugPrint(kFat32 ? L"[QXRestore] CScanDiskDlg::IntoDir - alloc space failure.\n"
                      : L"[QXRestore] CScanDiskDlg::FAT16IntoDir - alloc space failure.\n");
    return 0;
  }
  uint8_t* const second = window.data() + cs;
  const std::span<const uint8_t> all(window.data(), window.size());
  uint16_t previousHigh = static_cast<uint16_t>(first >> 16);
  int result = 1;
  if (isRoot) EnterFolder(first);

  for (size_t i = 0; i < clusters.size(); ++i) {
    ReportRolling(m_scan.m_nEntriesSeen);
    m_scan.WaitWhilePaused();
    if (Stopped()) return result;
    if (i > 0) std::memcpy(window.data(), second, cs);
    if (!volume.ReadClusters(clusters[i], second, cs)) {
      // Stale entries must not lend long names to the next cluster's entries.
      std::memset(second, 0, cs);
      // A sub-folder whose first cluster cannot be read cannot be checked: its other
      // clusters are still walked (once), but it does not count as found.
      if (i == 0 && !isRoot) {
        if (!EnterFolder(first)) return 0;
        result = 0;
      }
      continue;
    }
    if (i == 0 && !isRoot) {
      // The first entry of a folder is its own dot entry, naming the folder's cluster.
      const fatfs::ByteView dot(second, kEntry);
      if (dot.GetU8(0) != '.') {
        DebugPrint(L"[QXRestore] CScanDiskDlg::IntoDir - invalid dir = %ls.\n", folderText.c_str());
        return 0;
      }
      if (kFat32 && dot.GetU16LE(26) != (first & 0xFFFF)) return 0;
      if (!EnterFolder(first)) return 0;
    }
    for (size_t j = 0; j < perCluster; ++j) {
      if (Stopped()) break;  // the next cluster's check ends the walk
      const size_t index = perCluster + j;
      const fatfs::ByteView e(window.data() + index * kEntry, kEntry);
      const uint8_t b0 = e.GetU8(0);
      if (b0 == 0) break;  // no further entries in this cluster
      const uint8_t attr = e.GetU8(11);
      if (attr == kAttrLongName || (attr & kAttrVolumeLabel) != 0) continue;
      if (attr & kAttrDirectory) {
        FatFolderStep(volume, all, index, folderText, inDeleted, kind);
      } else {
        FatFileStep(volume, all, index, folderText, inDeleted, kind, &previousHigh);
      }
    }
  }
  return result;
}

template <class Vol>
void CFatScan::FatFolderStep(Vol& volume, std::span<const uint8_t> window, size_t index,
                             const std::wstring& folderText, bool inDeleted, FatWalk kind) {
  constexpr bool kFat32 = IsFat32<Vol>();
  const fatfs::ByteView e(window.data() + index * kEntry, kEntry);
  if (IsDotEntry(e)) return;
  const std::wstring name = EntryName(window, index);
  const uint32_t sub = kFat32 ? FullCluster(e) : e.GetU16LE(26);
  // The text of the folder being walked is tested (not the new name): a folder whose own
  // name holds a forbidden character is walked for its files, not for its sub-folders.
  if (!IsValidPathText(folderText.c_str())) return;
  const std::wstring subText = folderText + name + L"\\";
  ReportRolling(m_scan.m_nEntriesSeen);
  const bool deleted = e.GetU8(0) == kDeletedMark;
  const uint32_t size = e.GetU32LE(28);
  if (kind == FatWalk::Raw) {
    if (!deleted && size == 0 && !Stopped()) WalkFatFolder(volume, sub, subText, false, false, kind);
    return;
  }
  if (size == 0) {
    if (!Stopped()) WalkFatFolder(volume, sub, subText, false, inDeleted || deleted, kind);
    return;
  }
  if (!deleted) return;  // a live folder with a size field is not a folder to enter
  if constexpr (!kFat32) {
    WalkFatFolder(volume, sub, subText, false, true, kind);
  } else {
    if (sub >= 0x10000) {
      if (!Stopped()) WalkFatFolder(volume, sub, subText, false, true, kind);
      return;
    }
    // The deletion may have cleared the high word: try each high word until a cluster
    // whose first entry is the folder's own dot entry is found.
    const uint32_t limit = HighWordSearchLimit(volume);
    const uint32_t low = e.GetU16LE(26);
    for (uint64_t k = 0;; ++k) {
      const uint64_t candidate = (k << 16) | low;
      if (Stopped() || candidate > limit) break;
      if (candidate < 2) continue;
      if (WalkFatFolder(volume, static_cast<uint32_t>(candidate), subText, false, true, kind) == 1) break;
    }
  }
}

template <class Vol>
void CFatScan::FatFileStep(Vol& volume, std::span<const uint8_t> window, size_t index,
                           const std::wstring& folderText, bool inDeleted, FatWalk kind,
                           uint16_t* previousHigh) {
  constexpr bool kFat32 = IsFat32<Vol>();
  const std::span<const uint8_t> entry = window.subspan(index * kEntry, kEntry);
  const fatfs::ByteView e(entry);
  ++m_scan.m_nEntriesSeen;
  const bool deleted = e.GetU8(0) == kDeletedMark;
  if (kind == FatWalk::Raw) {
    if (deleted) return;
  } else if (!deleted && !inDeleted) {
    return;
  }
  const std::wstring name = EntryName(window, index);
  if (name.empty()) return;
  const std::wstring timeText = FormatFatTime(e.GetU16LE(24), e.GetU16LE(22));
  const int pct = volume.GetRecoverablePercent(entry);
  ReportRolling(m_scan.m_nEntriesSeen);
  auto* item =
      new (std::nothrow) FoundFileItem(name.c_str(), folderText.c_str(), timeText.c_str(), e.GetU32LE(28), 0);
  if (item == nullptr) return;
  item->Deleted = deleted ? 1 : 0;
  uint16_t high = e.GetU16LE(20);
  if (kFat32 && kind == FatWalk::Live) {
    // A deletion may clear the high word of the first cluster: a deleted entry without one
    // takes the high word of the folder walk's latest item (at first the folder's own).
    if (deleted && high == 0) high = *previousHigh;
    *previousHigh = high;
  }
  item->FirstCluster = (static_cast<uint32_t>(high) << 16) | e.GetU16LE(26);
  item->Recoverable = pct;
  m_scan.AddFoundFile(item);
}

// The fixed root directory of a FAT16 volume (live walk and RAW walk).
template <class Vol>
int CFatScan::FatRootWalk(Vol& volume, bool raw) {
  uint16_t count = 0;
  const std::vector<uint8_t> root = volume.ReadRootDirectory(&count);
  if (root.empty()) return 1;
  const std::wstring rootText = RootText(volume.m_chDriveLetter);
  const std::span<const uint8_t> all(root.data(), root.size());
  const size_t entries = std::min<size_t>(count, root.size() / kEntry);
  for (size_t k = 0; k < entries; ++k) {
    m_scan.WaitWhilePaused();
    if (Stopped()) break;
    const fatfs::ByteView e(root.data() + k * kEntry, kEntry);
    const uint8_t b0 = e.GetU8(0);
    if (b0 == 0) break;
    const uint8_t attr = e.GetU8(11);
    if (attr == kAttrLongName || (attr & kAttrVolumeLabel) != 0) continue;
    const bool deleted = b0 == kDeletedMark;
    if (attr & kAttrDirectory) {
      if (IsDotEntry(e)) continue;
      const std::wstring name = EntryName(all, k);
      const std::wstring subText = rootText + name + L"\\";
      // Here the new name is part of the tested text.
      if (!IsValidPathText(subText.c_str())) continue;
      ReportRolling(m_scan.m_nEntriesSeen);
      // Every root folder is entered, whatever its size field.
      WalkFatFolder(volume, e.GetU16LE(26), subText, false, raw ? false : deleted, FatWalk::Live);
      continue;
    }
    ++m_scan.m_nEntriesSeen;
    if (raw ? deleted : !deleted) continue;
    const std::wstring name = EntryName(all, k);
    if (name.empty()) continue;
    const std::wstring timeText = FormatFatTime(e.GetU16LE(24), e.GetU16LE(22));
    const int pct = volume.GetRecoverablePercent(all.subspan(k * kEntry, kEntry));
    ReportRolling(m_scan.m_nEntriesSeen);
    auto* item =
        new (std::nothrow) FoundFileItem(name.c_str(), rootText.c_str(), timeText.c_str(), e.GetU32LE(28), 0);
    if (item == nullptr) continue;
    item->Deleted = deleted ? 1 : 0;
    item->FirstCluster = FullCluster(e);
    item->Recoverable = pct;
    m_scan.AddFoundFile(item);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// FAT32

void CFatScan::ScanFat32(const wchar_t* startFolder) {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CFAT32Volume> reader = OpenFat32Reader(root.c_str());
  if (!reader->m_bValid) {
    ReportInvalidVolume(L"FAT32Invalid");
    return;
  }
  ResetCounts();
  if (startFolder != nullptr && startFolder[0] != L'\0') {
    const uint32_t c = FindFat32FolderCluster(reader.get(), startFolder);
    if (c >= 2 && c <= fatscan::kFat32LastDataCluster && c != reader->m_uRootCluster) {
      const std::wstring text = WithoutTrailingBackslashes(startFolder) + L"\\";
      if (!Stopped()) IntoDir(*reader, c, text.c_str(), false, false);
      return;
    }
  }
  if (!Stopped()) IntoDir(*reader, reader->m_uRootCluster, nullptr, true, false);
}

void CFatScan::ScanFat32Raw() {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CFAT32Volume> reader = OpenRawFat32Reader(root.empty() ? L'\0' : root[0]);
  if (!reader->m_bValid) {
    ReportInvalidVolume(L"FAT32Invalid");
    return;
  }
  ResetCounts();
  IntoDirRaw(*reader, reader->m_uRootCluster, nullptr, true);
}

int CFatScan::IntoDir(CFAT32Volume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot,
                      bool inDeleted) {
  const std::wstring folderText = text ? std::wstring(text) : RootText(volume.m_chDriveLetter);
  return WalkFatFolder(volume, firstCluster, folderText, isRoot, inDeleted, FatWalk::Live);
}

int CFatScan::IntoDirRaw(CFAT32Volume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot) {
  const std::wstring folderText = text ? std::wstring(text) : RootText(volume.m_chDriveLetter);
  return WalkFatFolder(volume, firstCluster, folderText, isRoot, false, FatWalk::Raw);
}

// The first entry named name in a folder's clusters (exact compare), whatever its
// attributes and deleted mark: its full cluster, or 0xFFFFFFFF.
template <class Vol>
uint32_t CFatScan::FindFatEntryInChain(Vol& volume, uint32_t folderCluster, const std::wstring& name) {
  std::vector<uint32_t> clusters;
  if constexpr (IsFat32<Vol>()) {
    if (!volume.GetFileClusterList(folderCluster, clusters, 0)) return fatscan::kNoCluster32;
  } else {
    std::vector<uint16_t> list;
    if (!volume.GetFileClusterList(static_cast<uint16_t>(folderCluster), list, 0))
      return fatscan::kNoCluster32;
    clusters.assign(list.begin(), list.end());
  }
  const uint32_t cs = volume.m_uClusterSize;
  const size_t perCluster = cs / kEntry;
  std::vector<uint8_t> window;
  try {
    window.assign(2 * static_cast<size_t>(cs), 0);
  } catch (const std::bad_alloc&) {
    return fatscan::kNoCluster32;
  }
  uint8_t* const second = window.data() + cs;
  const std::span<const uint8_t> all(window.data(), window.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (i > 0) std::memcpy(window.data(), second, cs);
    if (!volume.ReadClusters(clusters[i], second, cs)) {
      std::memset(second, 0, cs);
      continue;
    }
    for (size_t j = 0; j < perCluster; ++j) {
      const size_t index = perCluster + j;
      const fatfs::ByteView e(window.data() + index * kEntry, kEntry);
      if (e.GetU8(0) == 0) break;
      if (e.GetU8(11) == kAttrLongName) continue;
      if (EntryName(all, index) == name) return FullCluster(e);
    }
  }
  return fatscan::kNoCluster32;
}

uint32_t CFatScan::FindFat32EntryCluster(CFAT32Volume& volume, uint32_t folderCluster,
                                         const std::wstring& name) {
  return FindFatEntryInChain(volume, folderCluster, name);
}

uint32_t CFatScan::FindFat32FolderCluster(CFAT32Volume* volume, const wchar_t* path) {
  if (volume == nullptr || path == nullptr) return fatscan::kNoCluster32;
  std::wstring rest = std::wcslen(path) > 3 ? std::wstring(path + 3) : std::wstring();
  if (rest.size() > fatscan::kMaxFolderTextChars) rest.resize(fatscan::kMaxFolderTextChars);
  const wchar_t* cursor = rest.c_str();
  wchar_t component[fatscan::kMaxFolderTextChars + 1];
  uint32_t cluster = volume->m_uRootCluster;
  while (cluster >= 2 && cluster <= fatscan::kFat32LastDataCluster) {
    if (NextPathComponent(&cursor, component) == 0) break;
    cluster = FindFat32EntryCluster(*volume, cluster, component);
  }
  return (cluster >= 2 && cluster <= fatscan::kFat32LastDataCluster) ? cluster : fatscan::kNoCluster32;
}

// ---------------------------------------------------------------------------------------
// FAT16

void CFatScan::ScanFat(const wchar_t* startFolder) {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  // The FAT16 reader takes only a boot sector of type "FAT16": FAT12 volumes are refused.
  std::unique_ptr<CFATVolume> reader = OpenFat16Reader(root.c_str());
  if (!reader->m_bValid) {
    ReportInvalidVolume(L"FATInvalid");
    return;
  }
  ResetCounts();
  uint16_t c = fatscan::kNoCluster16;
  if (startFolder != nullptr && startFolder[0] != L'\0')
    c = FindFat16FolderCluster(reader.get(), startFolder);
  if (c >= 2 && c <= fatscan::kFat16LastDataCluster) {
    const std::wstring text = WithoutTrailingBackslashes(startFolder) + L"\\";
    FAT16IntoDir(*reader, c, text.c_str(), false);
  } else {
    FAT16IntoRoot(*reader);
  }
}

void CFatScan::ScanFatRaw() {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CFATVolume> reader = OpenRawFat16Reader(root.empty() ? L'\0' : root[0]);
  if (!reader->m_bValid) {
    ReportInvalidVolume(L"FATInvalid");
    return;
  }
  ResetCounts();
  FAT16IntoRootRaw(*reader);
}

int CFatScan::FAT16IntoDir(CFATVolume& volume, uint16_t firstCluster, const wchar_t* text, bool inDeleted) {
  const std::wstring folderText = text ? std::wstring(text) : RootText(volume.m_chDriveLetter);
  return WalkFatFolder(volume, firstCluster, folderText, false, inDeleted, FatWalk::Live);
}

int CFatScan::FAT16IntoRoot(CFATVolume& volume) { return FatRootWalk(volume, false); }

int CFatScan::FAT16IntoRootRaw(CFATVolume& volume) { return FatRootWalk(volume, true); }

uint16_t CFatScan::FindFat16EntryCluster(CFATVolume& volume, bool inRoot, uint16_t folderCluster,
                                         const std::wstring& name) {
  if (!inRoot) {
    const uint32_t c = FindFatEntryInChain(volume, folderCluster, name);
    return c == fatscan::kNoCluster32 ? fatscan::kNoCluster16 : static_cast<uint16_t>(c & 0xFFFF);
  }
  uint16_t count = 0;
  const std::vector<uint8_t> root = volume.ReadRootDirectory(&count);
  const std::span<const uint8_t> all(root.data(), root.size());
  const size_t entries = std::min<size_t>(count, root.size() / kEntry);
  for (size_t k = 0; k < entries; ++k) {
    if (Stopped()) break;
    const fatfs::ByteView e(root.data() + k * kEntry, kEntry);
    if (e.GetU8(0) == 0) break;
    const uint8_t attr = e.GetU8(11);
    if (attr == kAttrLongName || (attr & kAttrVolumeLabel) != 0) continue;
    if (EntryName(all, k) == name) return e.GetU16LE(26);
  }
  return fatscan::kNoCluster16;
}

uint16_t CFatScan::FindFat16FolderCluster(CFATVolume* volume, const wchar_t* path) {
  if (volume == nullptr || path == nullptr) return fatscan::kNoCluster16;
  std::wstring rest = std::wcslen(path) > 3 ? std::wstring(path + 3) : std::wstring();
  if (rest.size() > fatscan::kMaxFolderTextChars) rest.resize(fatscan::kMaxFolderTextChars);
  const wchar_t* cursor = rest.c_str();
  wchar_t component[fatscan::kMaxFolderTextChars + 1];
  auto inRange = [](uint32_t c) { return c >= 2 && c <= fatscan::kFat16LastDataCluster; };
  // The first component lies in the fixed root directory; a path of the root alone names
  // no cluster.
  if (NextPathComponent(&cursor, component) == 0) return fatscan::kNoCluster16;
  uint16_t cluster = FindFat16EntryCluster(*volume, true, 0, component);
  while (inRange(cluster)) {
    if (NextPathComponent(&cursor, component) == 0) break;
    cluster = FindFat16EntryCluster(*volume, false, cluster, component);
  }
  return inRange(cluster) ? cluster : fatscan::kNoCluster16;
}

// ---------------------------------------------------------------------------------------
// Names of lost folders (the formatted-partition search)

template <class Vol>
uint32_t CFatScan::PrependName(Vol* volume, uint32_t folderCluster, uint32_t childCluster,
                               std::wstring& path) {
  if (volume == nullptr) return 0;
  const uint32_t cs = volume->m_uClusterSize;
  const size_t perCluster = cs / kEntry;
  if (perCluster < 2) return 0;
  std::vector<uint8_t> window;
  try {
    window.assign(2 * static_cast<size_t>(cs), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint8_t* const second = window.data() + cs;
  if (!volume->ReadClusters(folderCluster, second, cs)) return 0;
  const fatfs::ByteView dot(second, kEntry), dotdot(second + kEntry, kEntry);
  auto isDotEntry = [](const fatfs::ByteView& e) { return e.GetU8(0) == '.' && e.GetU32LE(28) == 0; };
  if (!isDotEntry(dot) || !isDotEntry(dotdot)) return 0;
  const uint32_t self = FullCluster(dot), parent = FullCluster(dotdot);
  if (self != folderCluster || self == parent) return 0;
  const std::span<const uint8_t> all(window.data(), window.size());
  for (size_t j = 2; j < perCluster; ++j) {
    m_scan.WaitWhilePaused();
    if (Stopped()) return 0;
    const size_t index = perCluster + j;
    const fatfs::ByteView e(window.data() + index * kEntry, kEntry);
    if (e.GetU8(0) == 0) return 0;
    const uint8_t attr = e.GetU8(11);
    if (attr == kAttrLongName || (attr & kAttrDirectory) == 0) continue;
    if (FullCluster(e) != childCluster) continue;
    path = EntryName(all, index) + L"\\" + path;
    return parent;
  }
  return 0;
}

uint32_t CFatScan::PrependNameFromParent(CFAT32Volume* volume, uint32_t folderCluster, uint32_t childCluster,
                                         std::wstring& path) {
  return PrependName(volume, folderCluster, childCluster, path);
}

uint32_t CFatScan::PrependNameFromParent(CFATVolume* volume, uint32_t folderCluster, uint32_t childCluster,
                                         std::wstring& path) {
  return PrependName(volume, folderCluster, childCluster, path);
}
