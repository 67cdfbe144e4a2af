// File scan of a found partition: the start, the dispatch by file system and the NTFS walk.
//
// The partition has no drive letter, so every path is built from the partition alone: the
// path root (empty for a scan the user started, "Partition_N" during the deep search), then
// the folders from the volume's root down. Live and deleted entries are listed alike.
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>

#include "common/trace.h"
#include "disk/FileSystemType.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/EngineUi.h"
#include "engine/ntfs/NtfsReaders.h"
#include "engine/partition/LostPartitionWalk.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_bytes.h"
#include "platform/qx_time.h"

namespace {

// The NTFS walk loads file records with $STANDARD_INFORMATION, $ATTRIBUTE_LIST,
// $FILE_NAME and $DATA (bit i enables attribute type (i + 1) x 16).
constexpr uint32_t kNtfsFileMask = 0x87;
// Records 0 to 15 are the volume's own metadata files.
constexpr uint64_t kFirstUserRecord = 16;
// The root folder's record.
constexpr uint64_t kRootRecord = 5;
// Progress goes out once per this many records.
constexpr uint64_t kNtfsProgressEvery = 100;
// A path on NTFS holds at most 32767 UTF-16 units and every folder level takes at least two
// (a name character and a backslash), so a parent chain longer than this is corrupt.
constexpr size_t kMaxNtfsParentDepth = 16384;
// Flags of a file record header (u16 at byte 0x16): bit 1 marks a folder.
constexpr uint16_t kRecordIsFolder = 0x0002;

// "%04d-%02d-%02d  %02d:%02d" of a local file time (all fields 0 when it cannot be
// converted).
std::wstring FormatRecordTime(qx::FileTime localTime) {
  qx::SystemTime st;
  if (!qx::FileTimeToSystemTime(localTime, &st)) st = qx::SystemTime();
  wchar_t text[48];
  const int n = std::swprintf(text, 48, L"%04d-%02d-%02d  %02d:%02d", static_cast<int>(st.wYear),
                              static_cast<int>(st.wMonth), static_cast<int>(st.wDay),
                              static_cast<int>(st.wHour), static_cast<int>(st.wMinute));
  return n > 0 ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

bool IsFolderRecord(const CFileRecord& record) {
  qx::CByteView header(record.GetRecordBuffer(), record.GetRecordSize());
  return (header.GetU16LE(0x16) & kRecordIsFolder) != 0;
}

}  // namespace

uint64_t LostPartitionByteOffset(const PartitionEntry& partition, uint32_t fallbackSectorSize) {
  // The found-file records locate the volume with the partition's own sector size; the scan
  // must use the same one so that recovery reads what the scan listed.
  const uint32_t bps = static_cast<uint32_t>(partition.BytesPerSector);
  const uint64_t sectorSize = (bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0)
                                  ? bps
                                  : (fallbackSectorSize ? fallbackSectorSize : 512);
  const uint64_t sector = partition.StartSector + partition.HiddenSectors;
  if (sector < partition.StartSector || sector > static_cast<uint64_t>(INT64_MAX) / sectorSize) {
    return kNoPartitionOffset;
  }
  return sector * sectorSize;
}

bool CPartitionScanControl::StartScanPartition(PartitionEntry* partition) {
  if (m_pOwner == nullptr || partition == nullptr || m_hThread.IsRunning()) return false;
  if (partition->Disk >= 0) m_nDisk = partition->Disk;
  m_nEntriesSeen = 0;
  m_nFilesFound = 0;
  m_pCurPartition = partition;
  m_strPathRoot.clear();
  return StartWorker([this] {
    ScanLostPartition(true);
    m_bStop = true;
    m_bPaused = 0;
  });
}

void CPartitionScanControl::ScanLostPartition(bool withEnd) {
  const PartitionEntry* partition = m_pCurPartition;
  if (partition == nullptr) return;
  m_setWalkedFolders.clear();
  m_nWalkDepth = 0;
  const uint64_t offset = LostPartitionByteOffset(*partition, m_nSectorSize);
  if (offset != kNoPartitionOffset) {
    switch (partition->Type) {
      case FS_TYPE_NTFS:
        ScanLostPartitionNTFS();
        break;
      case FS_TYPE_FAT32: {
        DebugPrint(L"ScanLostPartitionFAT32 %lld, %lld.\n", static_cast<long long>(partition->StartSector),
                   static_cast<long long>(partition->HiddenSectors));
        CLostFAT32Volume volume(m_nDisk, offset);
        if (volume.m_bValid) FAT32IntoDir(volume, volume.m_uRootCluster, nullptr, true);
        break;
      }
      case FS_TYPE_FAT16: {
        CLostFATVolume volume(m_nDisk, offset);
        if (volume.m_bValid) ScanFat16Root(volume);
        break;
      }
      case FS_TYPE_EXFAT: {
        DebugPrint(L"ScanLostPartitionExFAT %lld, %lld.\n", static_cast<long long>(partition->StartSector),
                   static_cast<long long>(partition->HiddenSectors));
        CLostExFATVolume volume(m_nDisk, offset);
        if (volume.m_bValid) ExFATIntoDir(volume, volume.m_uRootCluster, nullptr, true, 0, false);
        break;
      }
      default:
        break;
    }
  }
  m_setWalkedFolders.clear();
  if (!withEnd) return;
  if (m_pOwner != nullptr && m_pOwner->Window != qx::kNoWindow) {
    qx::CMessageBus::Instance().Post(m_pOwner->Window, WM_SCAN_END, 0, 0);
  }
  PostStatus(0, 0, FormatScanningFileText(static_cast<int>(m_nFilesFound)).c_str(), false);
}

void CPartitionScanControl::ScanLostPartitionNTFS() {
  const PartitionEntry* partition = m_pCurPartition;
  if (partition == nullptr) return;
  DebugPrint(L"[QXRestore] ScanLostPartitionNTFS start \n");
  const uint64_t offset = LostPartitionByteOffset(*partition, m_nSectorSize);
  std::unique_ptr<CNTFSVolume> volume;
  if (offset != kNoPartitionOffset) volume = OpenLostNtfsReader(m_nDisk, offset);
  if (!volume || !volume->m_nValid) {
    PostStatus(0, 0, nullptr, false);
    if (m_bDeepSearchRunning.load() == 0) {
      EngineShowMessageByKey(m_pOwner ? m_pOwner->Window : qx::kNoWindow, kMsgBoxInfo, L"NTFSInvalid");
    }
    return;
  }
  DebugPrint(L"[QXRestore] ScanLostPartitionNTFS step1 \n");
  // The record count is capped by what the device holds, so a forged $MFT size cannot
  // make a walk of 2^50 records.
  const uint64_t count = GetScanRecordCount(volume.get());
  DebugPrint(L"[QXRestore] ScanLostPartitionNTFS RecordCount=%d\n", static_cast<int>(count));

  CFileRecord file(volume.get());
  CFileRecord folder(volume.get());
  for (uint64_t r = kFirstUserRecord; r < count; ++r) {
    if (r % kNtfsProgressEvery == 0) {
      PostStatus(static_cast<int>(static_cast<uint32_t>(r - 15)),
                 static_cast<int>(static_cast<uint32_t>(count - 16)),
                 FormatScanningFileText(static_cast<int>(m_nFilesFound)).c_str(), true);
    }
    if (IsStopped()) break;
    file.ClearAttributeLists();
    file.SetAttrMask(kNtfsFileMask);
    if (!file.LoadRecord(r) || !file.BuildAttributes() || IsFolderRecord(file)) continue;
    const std::wstring name = file.GetFileName();
    if (name.empty()) continue;
    qx::FileTime modified{};
    file.GetModifyTime(&modified);
    const std::wstring timeText = FormatRecordTime(modified);

    // The folders above the record, climbed through the parent references of the
    // $FILE_NAME attributes. The climb ends at the root, at a reference it met before (a
    // cycle), at one outside the MFT (at or past the record count), at a record that is
    // not a folder or cannot be read, and after kMaxNtfsParentDepth levels.
    std::wstring folders;
    std::unordered_set<uint64_t> met;
    WaitWhilePaused();
    if (IsStopped()) break;
    uint64_t parent = file.GetParentRecordRef();
    for (size_t depth = 0; depth < kMaxNtfsParentDepth; ++depth) {
      if (parent != kNtfsNoRecord) parent &= kNtfsRecordNumberMask;
      if (!met.insert(parent).second) break;
      if (parent == kRootRecord || parent == kNtfsNoRecord || parent >= count) break;
      folder.ClearAttributeLists();
      folder.SetAttrMask(kNtfsFileMask);
      if (!folder.LoadRecord(parent) || !folder.BuildAttributes() || !IsFolderRecord(folder)) break;
      const std::wstring folderName = folder.GetFileName();
      if (folderName.empty()) break;
      folders = MakeSafeFoundName(folderName) + L"\\" + folders;
      WaitWhilePaused();
      if (IsStopped()) break;
      parent = folder.GetParentRecordRef();
    }
    if (IsStopped()) break;

    CAttrBase* data = file.GetUnnamedDataAttr();
    if (data == nullptr) continue;
    const std::wstring path = m_strPathRoot + L"\\" + folders;
    auto* item = new (std::nothrow) FoundFileItem(MakeSafeFoundName(name).c_str(), path.c_str(),
                                                  timeText.c_str(), data->GetDataSize(nullptr), r);
    if (item == nullptr) continue;
    item->Recoverable = -1;
    item->Deleted = 1;
    item->FirstCluster = 0;
    item->Encrypted = file.IsEncrypted() ? 1 : 0;
    item->Compressed = file.IsCompressed() ? 1 : 0;
    AddFoundFile(item);
    ++m_nFilesFound;
  }
}
