// Found-file records: one FoundFileItem per file or folder a file-system scan finds, the
// fixed 2120-byte form SavedFileItem that a saved scan result stores, and the program-wide
// scan mode. The two extended forms live with their file systems: HfsFoundFileItem
// (engine/hfs) and UdfFoundFileItem (engine/udf).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ScanMode.h"

// The program-wide scan mode (ScanMode values): written by the main window (mode buttons,
// loading a saved result), read by the engine when a scan starts and when found files are
// written out or previewed.
extern std::atomic<int> g_nScanMode;

// File ids above this value are not MFT record numbers a real volume can hold; such an
// item gets size 0.
constexpr uint64_t kMaxPlausibleFileId = 0x1400000000ull;

// Text fields of the saved form: 260 UTF-16 units each, NUL-terminated, so a text of up to
// 259 units fits whole.
constexpr size_t kSavedTextUnits = 260;

// The saved form of one item, little-endian, no gaps (2120 bytes).
struct SavedFileItem {
  uint8_t Name[kSavedTextUnits * 2];  // UTF-16LE, NUL-terminated
  uint8_t Path[kSavedTextUnits * 2];
  uint8_t TimeText[kSavedTextUnits * 2];
  uint8_t TypeText[kSavedTextUnits * 2];
  uint64_t Size;
  uint64_t FileId;
  uint64_t PartitionOffset;
  uint32_t FirstCluster;
  int32_t Deleted;
  int32_t Recoverable;
  int32_t PartitionFsType;
};
static_assert(sizeof(SavedFileItem) == 2120, "the saved record is 2120 bytes");
static_assert(offsetof(SavedFileItem, Name) == 0);
static_assert(offsetof(SavedFileItem, Path) == 520);
static_assert(offsetof(SavedFileItem, TimeText) == 1040);
static_assert(offsetof(SavedFileItem, TypeText) == 1560);
static_assert(offsetof(SavedFileItem, Size) == 2080);
static_assert(offsetof(SavedFileItem, FileId) == 2088);
static_assert(offsetof(SavedFileItem, PartitionOffset) == 2096);
static_assert(offsetof(SavedFileItem, FirstCluster) == 2104);
static_assert(offsetof(SavedFileItem, Deleted) == 2108);
static_assert(offsetof(SavedFileItem, Recoverable) == 2112);
static_assert(offsetof(SavedFileItem, PartitionFsType) == 2116);

// One found file or folder. A scanner allocates it, fills it on its scan thread and hands
// it to the result store (CResultStore::AddFoundFile), which owns it from then on; after the
// hand-over only the UI thread writes to it (Checked, TypeText).
class FoundFileItem {
 public:
  // A null text counts as empty. Size is 0 when fileId is above kMaxPlausibleFileId;
  // SizeText is the size text of the stored Size; Deleted 1, everything else 0 or empty.
  FoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                uint64_t fileId);
  virtual ~FoundFileItem() = default;
  FoundFileItem(const FoundFileItem&) = delete;
  FoundFileItem& operator=(const FoundFileItem&) = delete;

  // The first character of Path (the drive letter), 0 when Path is empty.
  wchar_t GetDriveLetter() const;
  std::wstring GetPath() const { return Path; }

  // Fills every field of the saved form. Texts longer than 259 UTF-16 units are cut (a
  // surrogate pair is never split) and every text field's tail is zeroed. Returns 1.
  int ToSavedRecord(SavedFileItem* out) const;
  // An item restored from its saved form: SizeText made again, Checked, Encrypted and
  // Compressed 0, no extension. A text field without NUL ends at the field's end.
  static std::unique_ptr<FoundFileItem> FromSavedRecord(const SavedFileItem& record);

  std::wstring Name;
  std::wstring TimeText;  // "%04d-%02d-%02d  %02d:%02d" from the NTFS scans
  std::wstring SizeText;
  std::wstring TypeText;  // set when the item is added to the result store
  uint64_t Size = 0;
  uint64_t FileId = 0;      // NTFS MFT record number; 0 elsewhere
  int32_t Recoverable = 0;  // per cent of the file's clusters still free; -1 not computed
  int32_t PartitionFsType = 0;
  uint64_t PartitionOffset = 0;
  uint32_t FirstCluster = 0;
  int32_t Deleted = 1;
  int32_t Checked = 0;
  uint8_t Encrypted = 0;
  uint8_t Compressed = 0;
  std::wstring Path;  // folder holding the item, from the volume root: C:\ or C:\dir\sub\ .
};
