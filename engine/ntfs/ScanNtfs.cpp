// The NTFS deleted-file scan: every MFT record that is not in use becomes a found item, its
// folder path rebuilt by climbing the parent references of the $FILE_NAME attributes.
//
// Records are read in large pieces through the $MFT's data runs and tested for the in-use
// and directory flags before they are parsed, so live records cost one flag test each.
// Folder records met on the way up are remembered, so a folder shared by many deleted files
// is read once; the cluster bitmap that weighs each file's recoverable share is read once
// per scan.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "common/app_environment.h"
#include "common/language/ui_texts.h"
#include "common/trace.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSIndex.h"
#include "disk/fs/ntfs/NTFSRecoverable.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/EngineUi.h"
#include "engine/core/ScanControl.h"
#include "engine/ntfs/NtfsReaders.h"
#include "engine/ntfs/NtfsScan.h"
#include "platform/qx_memory.h"
#include "platform/qx_time.h"

namespace {

constexpr uint64_t kNoRecord = ~uint64_t{0};
constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
// Record-header flags (u16 at byte 22).
constexpr uint16_t kRecordInUse = 1;
constexpr uint16_t kRecordIsDirectory = 2;
// Attribute masks: bit k enables attribute type (k + 1) * 0x10.
constexpr uint32_t kMaskFile = 0x87;    // $STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME, $DATA
constexpr uint32_t kMaskFolder = 0x07;  // $STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME
constexpr uint32_t kMaskSize = 0x83;    // $STANDARD_INFORMATION, $ATTRIBUTE_LIST, $DATA
constexpr uint32_t kMaskIndex = 0x303;  // ... $INDEX_ROOT, $INDEX_ALLOCATION
// Progress goes out once per this many candidates.
constexpr uint64_t kProgressEvery = 100;
// The MFT is read in pieces of this size (whole records).
constexpr uint32_t kMftPieceBytes = 1u << 20;
// A path on NTFS holds at most 32767 UTF-16 units and every folder level takes at least two
// (a name character and a backslash), so a parent chain longer than this is corrupt.
constexpr size_t kMaxPathDepth = 16384;
// AddNtfsFileRecord's progress cycles through this range.
constexpr uint64_t kRollingTotal = 20000;

// "%04d-%02d-%02d  %02d:%02d" of a local file time (all fields 0 when it cannot be
// converted).
std::wstring FormatNtfsTimeText(qx::FileTime localTime) {
  qx::SystemTime st;
  if (!qx::FileTimeToSystemTime(localTime, &st)) st = qx::SystemTime();
  // Formatted directly (every deleted file gets one): the fields are small unsigned
  // integers, each at least as wide as "%04d-%02d-%02d  %02d:%02d" asks.
  wchar_t text[48];
  wchar_t* at = text;
  auto put = [&at](unsigned value, int width) {
    wchar_t digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = L'0';
    while (n > 0) *at++ = digits[--n];
  };
  put(st.wYear, 4);
  *at++ = L'-';
  put(st.wMonth, 2);
  *at++ = L'-';
  put(st.wDay, 2);
  *at++ = L' ';
  *at++ = L' ';
  put(st.wHour, 2);
  *at++ = L':';
  put(st.wMinute, 2);
  return std::wstring(text, static_cast<size_t>(at - text));
}

// The folder name under which files with a broken parent chain are listed.
std::wstring LostFolderText() { return g_strLostDir.empty() ? std::wstring(L"LostDir") : g_strLostDir; }

// A candidate index and count as the int32 values of a progress report.
void ScaleProgress(uint64_t position, uint64_t total, int32_t* pos, int32_t* tot) {
  while (total > 0x7FFFFFFFull) {
    total >>= 1;
    position >>= 1;
  }
  *pos = static_cast<int32_t>(position);
  *tot = static_cast<int32_t>(total);
}

// What the path walk needs of a folder record: whether it qualifies (loads, builds, has a
// name and the directory flag), its name and its own parent.
struct FolderInfo {
  bool ok = false;
  std::wstring name;
  uint64_t parent = kNoRecord;
};

class CFolderCache {
 public:
  CFolderCache(CNTFSVolume* volume) : m_record(volume) {}

  const FolderInfo& Get(uint64_t number) {
    auto it = m_map.find(number);
    if (it != m_map.end()) return it->second;
    FolderInfo info;
    m_record.SetAttrMask(kMaskFolder);
    if (m_record.LoadRecord(number) && m_record.BuildAttributes()) {
      info.name = m_record.GetFileName();
      info.ok = !info.name.empty() && m_record.IsDirectory();
      info.parent = m_record.GetParentRecordRef();
      if (info.parent != kNoRecord) info.parent &= kRecordNumberMask;
    }
    return m_map.emplace(number, std::move(info)).first->second;
  }

 private:
  CFileRecord m_record;
  std::unordered_map<uint64_t, FolderInfo> m_map;
};

struct PathWalkResult {
  std::wstring relativePath;
  bool reachedRoot = false;
  bool filterSeen = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------

bool CNtfsScan::CollectLiveNtfsRecords(wchar_t /*driveLetter*/, std::vector<uint64_t>& out) {
  // The live list comes from a volume's change journal on the system the scan was designed
  // for, and asking for it there creates the journal, a write to the scanned volume. This
  // system has no change journal to ask: the list stays empty and every record is parsed.
  out.clear();
  return false;
}

std::unique_ptr<uint8_t[]> CNtfsScan::ReadRawMftRecord(CNTFSVolume* volume, uint64_t recordNumber) {
  return ReadNtfsMftRecordBytes(volume, recordNumber);
}

uint64_t CNtfsScan::FindDirectoryRecord(CNTFSVolume* volume, const wchar_t* path) {
  wchar_t letter = (path && path[0]) ? path[0] : L'?';
  CFileRecord record(volume);
  record.SetAttrMask(kMaskIndex);
  if (!record.LoadRecord(kRootRecord)) {
    DebugPrint(L"[QXRestore] Cannot read root directory of volume %lc\n", letter);
    return kNoRecord;
  }
  if (!record.BuildAttributes()) {
    DebugPrint(L"[QXRestore] Cannot parse attributes\n");
    return kNoRecord;
  }
  if (path == nullptr || std::wcslen(path) < 3) return kNoRecord;
  wchar_t rest[260] = {};
  std::wcsncpy(rest, path + 3, 259);
  const wchar_t* cursor = rest;
  wchar_t component[261];
  uint64_t result = kNoRecord;
  bool any = false;
  while (NextPathComponent(&cursor, component) > 0) {
    any = true;
    CIndexEntry entry;
    entry.m_nCopyOnFind = 1;
    if (!record.FindIndexEntry(component, &entry)) {
      DebugPrint(L"[QXRestore] Cannot find directory %ls\n", component);
      return kNoRecord;
    }
    if (entry.GetFileNameValue() == nullptr || (entry.GetFileAttributes() & 0x10000000u) == 0) {
      DebugPrint(L"[QXRestore] %ls is not a directory\n", component);
      return kNoRecord;
    }
    uint64_t next = entry.GetFileReference() & kRecordNumberMask;
    if (!record.LoadRecord(next)) {
      DebugPrint(L"[QXRestore]Cannot read directory %ls\n", component);
      return kNoRecord;
    }
    if (!record.BuildAttributes()) {
      DebugPrint(L"[QXRestore]Cannot parse attributes\n");
      return kNoRecord;
    }
    result = next;
  }
  return any ? result : kNoRecord;
}

namespace {

// The walk of ScanNtfs and ScanNtfsRaw from a candidate's parent reference.
PathWalkResult WalkNtfsPath(CScanControl& scan, CFolderCache& folders, uint64_t firstParent, uint64_t count,
                            uint64_t filter) {
  PathWalkResult r;
  std::unordered_set<uint64_t> met;
  uint64_t parent = firstParent;
  for (size_t depth = 0; depth < kMaxPathDepth; ++depth) {
    if (!met.insert(parent).second) break;
    if (parent == filter) r.filterSeen = true;
    if (parent == kRootRecord) {
      r.reachedRoot = true;
      break;
    }
    // A parent at or past the record count lies outside the MFT.
    if (parent == kNoRecord || parent >= count) break;
    const FolderInfo& folder = folders.Get(parent);
    if (!folder.ok) break;
    r.relativePath = folder.name + L"\\" + r.relativePath;
    if (scan.IsStopped()) break;
    parent = folder.parent;
  }
  return r;
}

}  // namespace

namespace {

// The shared body of ScanNtfs and ScanNtfsRaw once the reader is open.
void WalkNtfsCandidates(CScanControl& scan, CNTFSVolume* reader, uint64_t filter,
                        const std::vector<uint64_t>& live) {
  const uint64_t count = GetScanRecordCount(reader);
  scan.m_nEntriesSeen = count;
  scan.m_nFilesFound = 0;
  const uint64_t candidates = count - std::min<uint64_t>(count, live.size());
  const std::wstring root = scan.m_pTargetVolume ? scan.m_pTargetVolume->Root : std::wstring();
  const std::wstring pathFilter = g_strPathFile;
  const uint32_t recordSize = reader->m_dwFileRecordSize;

  CFileRecord record(reader);
  CFolderCache folders(reader);
  CNtfsClusterBitmap bitmap(reader);  // read once for every file's recoverable share
  const uint32_t perPiece = std::max<uint32_t>(1, kMftPieceBytes / std::max<uint32_t>(recordSize, 1));
  // Not zeroed first: a piece is used only once its read filled it whole.
  const size_t pieceBytes = static_cast<size_t>(perPiece) * recordSize;
  std::unique_ptr<uint8_t[]> piece = std::make_unique_for_overwrite<uint8_t[]>(pieceBytes);
  qx::PrefaultForWrite(piece.get(), pieceBytes);  // filled by the first read at once
  uint64_t pieceFirst = 0, pieceCount = 0;
  bool pieceOk = false;
  size_t liveIndex = 0;
  uint64_t index = 0;  // candidate index

  for (uint64_t n = 0; n < count; ++n) {
    while (liveIndex < live.size() && live[liveIndex] < n) ++liveIndex;
    if (liveIndex < live.size() && live[liveIndex] == n) continue;
    uint64_t i = index++;
    if (i % kProgressEvery == 0) {
      int32_t pos, tot;
      ScaleProgress(i, candidates, &pos, &tot);
      scan.ReportProgress(pos, tot, scan.FormatScanningFileText(scan.m_nFilesFound).c_str(), 1, 1);
    }
    scan.WaitWhilePaused();
    if (scan.IsStopped()) break;

    // The record's bytes: from the current piece of the MFT, read anew when n leaves it.
    if (n < pieceFirst || n >= pieceFirst + pieceCount) {
      pieceFirst = n;
      pieceCount = std::min<uint64_t>(perPiece, count - n);
      const uint64_t offset = n * recordSize;
      uint32_t want = static_cast<uint32_t>(pieceCount * recordSize), got = 0;
      pieceOk = reader->m_pMftDataAttr &&
                reader->m_pMftDataAttr->ReadData(&offset, piece.get(), want, &got) && got == want;
    }
    std::unique_ptr<uint8_t[]> single;
    const uint8_t* bytes;
    if (pieceOk) {
      bytes = piece.get() + (n - pieceFirst) * recordSize;
    } else {
      // A piece that did not read whole (a bad sector) is read record by record.
      single = ReadNtfsMftRecordBytes(reader, n);
      if (!single) continue;
      bytes = single.get();
    }
    // In-use records and folders are not listed; their flags lie in the first stride,
    // untouched by the update sequence, so they are tested before the record is parsed.
    if (std::memcmp(bytes, "FILE", 4) != 0) continue;
    const uint16_t flags = static_cast<uint16_t>(bytes[22] | (bytes[23] << 8));
    if (flags & (kRecordInUse | kRecordIsDirectory)) continue;

    record.SetAttrMask(kMaskFile);
    if (!record.LoadRecordFromBuffer(n, bytes) || !record.BuildAttributes()) continue;
    const bool compressed = record.IsCompressed() != 0;
    const bool encrypted = record.IsEncrypted() != 0;
    std::wstring name = record.GetFileName();
    if (name.empty()) continue;
    CAttrBase* data = record.GetUnnamedDataAttr();
    if (data == nullptr) continue;
    const uint64_t size = data->GetDataSize(nullptr);
    const int recoverable = bitmap.RecoverablePercent(data);
    qx::FileTime modified = 0;
    record.GetModifyTime(&modified);
    const std::wstring timeText = FormatNtfsTimeText(modified);

    uint64_t parent = record.GetParentRecordRef();
    if (parent != kNoRecord) parent &= kRecordNumberMask;
    PathWalkResult walk = WalkNtfsPath(scan, folders, parent, count, filter);
    if (filter != kNoRecord && !walk.filterSeen) continue;
    std::wstring path =
        walk.reachedRoot ? root + walk.relativePath : root + LostFolderText() + L"\\" + walk.relativePath;
    if (!pathFilter.empty() && path.find(pathFilter) == std::wstring::npos) continue;

    auto* item = new FoundFileItem(name.c_str(), path.c_str(), timeText.c_str(), size, n);
    item->Recoverable = recoverable;
    item->Compressed = compressed ? 1 : 0;
    item->Encrypted = encrypted ? 1 : 0;
    scan.AddFoundFile(item);
  }
  scan.ReportProgress(0, 0, scan.FormatScanningFileText(scan.m_nFilesFound).c_str(), 0, 1);
}

}  // namespace

void CNtfsScan::ScanNtfs(const wchar_t* folderLimit) {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CNTFSVolume> reader = OpenNtfsVolumeReader(root.c_str());
  if (!reader->m_nValid) {
    m_scan.SetOutcome(ScanOutcome::InvalidVolume);
    m_scan.ReportProgress(0, 0, nullptr, 0, 0);
    EngineShowMessageByKey(m_scan.GetOwnerWindow(), kMsgBoxInfo, L"NTFSInvalid");
    return;
  }
  uint64_t filter = kNoRecord;
  if (folderLimit != nullptr && folderLimit[0] != L'\0')
    filter = FindDirectoryRecord(reader.get(), folderLimit);
  std::vector<uint64_t> live;
  CollectLiveNtfsRecords(root.empty() ? L'\0' : root[0], live);
  std::sort(live.begin(), live.end());
  WalkNtfsCandidates(m_scan, reader.get(), filter, live);
}

void CNtfsScan::ScanNtfsRaw() {
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  std::unique_ptr<CNTFSVolume> reader = OpenRawNtfsReader(root.empty() ? L'\0' : root[0]);
  if (!reader->m_nValid) {
    m_scan.SetOutcome(ScanOutcome::InvalidVolume);
    m_scan.ReportProgress(0, 0, nullptr, 0, 0);
    EngineShowMessageByKey(m_scan.GetOwnerWindow(), kMsgBoxInfo, L"NTFSInvalid");
    return;
  }
  WalkNtfsCandidates(m_scan, reader.get(), kNoRecord, std::vector<uint64_t>());
}

bool CNtfsScan::AddNtfsFileRecord(CNTFSVolume* volume, uint64_t recordNumber, const uint8_t* bytes,
                                  uint64_t parentLimit) {
  if (m_scan.IsStopped() || volume == nullptr) return false;
  CFileRecord record(volume);
  record.SetAttrMask(kMaskFile);
  if (!record.LoadRecordFromBuffer(recordNumber, bytes) || !record.BuildAttributes()) return false;
  ++m_scan.m_nEntriesSeen;
  if (record.IsDirectory() || record.IsSystem() || record.IsDeleted()) return false;
  std::wstring name = record.GetFileName();
  if (name.empty()) return false;
  qx::FileTime modified = 0;
  record.GetModifyTime(&modified);
  const std::wstring timeText = FormatNtfsTimeText(modified);
  const bool encrypted = record.IsEncrypted() != 0;
  const bool compressed = record.IsCompressed() != 0;

  const uint64_t count = parentLimit != 0 ? parentLimit : volume->GetRecordCount();
  const std::wstring scanningFormat = m_scan.FormatScanningFileText(m_scan.m_nEntriesSeen);
  std::wstring relative;
  std::unordered_set<uint64_t> met;
  CFileRecord folder(volume);
  uint64_t parent = record.GetParentRecordRef();
  for (size_t depth = 0; depth < kMaxPathDepth; ++depth) {
    m_scan.ReportProgress(static_cast<int32_t>(m_scan.m_nFilesFound % kRollingTotal),
                          static_cast<int32_t>(kRollingTotal), scanningFormat.c_str(), 1, 1);
    m_scan.WaitWhilePaused();
    if (m_scan.IsStopped()) break;
    if (parent != kNoRecord) parent &= kRecordNumberMask;
    if (!met.insert(parent).second) break;
    if (parent == kRootRecord || parent == kNoRecord || parent >= count) break;
    std::unique_ptr<uint8_t[]> raw = ReadRawMftRecord(volume, parent);
    if (!raw || std::memcmp(raw.get(), "FILE", 4) != 0) break;
    folder.SetAttrMask(kMaskFile);
    if (!folder.LoadRecordFromBuffer(parent, raw.get()) || !folder.BuildAttributes()) break;
    std::wstring folderName = folder.GetFileName();
    if (folderName.empty() || !folder.IsDirectory() || folder.IsDeleted()) break;
    relative = folderName + L"\\" + relative;
    parent = folder.GetParentRecordRef();
  }
  const std::wstring root = m_scan.m_pTargetVolume ? m_scan.m_pTargetVolume->Root : std::wstring();
  const std::wstring path = root + relative;

  uint64_t size = 0;
  CFileRecord sizeRecord(volume);
  sizeRecord.SetAttrMask(kMaskSize);
  if (sizeRecord.LoadRecordFromBuffer(recordNumber, bytes) && sizeRecord.BuildAttributes()) {
    if (CAttrBase* data = sizeRecord.GetUnnamedDataAttr()) size = data->GetDataSize(nullptr);
  }
  auto* item = new FoundFileItem(name.c_str(), path.c_str(), timeText.c_str(), size, recordNumber);
  item->Recoverable = -1;
  item->Encrypted = encrypted ? 1 : 0;
  item->Compressed = compressed ? 1 : 0;
  m_scan.AddFoundFile(item);
  return true;
}
