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
#include "engine/hfs/HfsForkData.h"
#include "engine/udf/UdfAllocDescCopy.h"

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

// The type text of a name: the extension after the last dot of its last component (a
// backslash or a blank after the dot means there is none), without the dot and lower-cased
// (ASCII), when it has 1 to 6 UTF-16 units; otherwise "unknow".
std::wstring MakeTypeText(const std::wstring& name);

// A folder path as the items refer to it: UTF-16 units, not NUL-terminated. The result
// store keeps each distinct path once (its folder table); an item that is not in a store
// keeps its own.
struct FoundFolder {
  const char16_t* Text = nullptr;
  uint32_t Units = 0;
};

// The extra data of the extended forms; only HFS+ and UDF items carry it.
struct FoundFileExtra {
  bool HasFork = false;
  HfsForkData Fork{};
  std::unique_ptr<UdfAllocDescCopy> AllocDescs;
};

// One found file or folder.
//
// A scanner builds one on the heap (it then holds its own texts), fills it on its scan
// thread and hands it to the result store (CResultStore::AddFoundFile). The store keeps a
// compact copy: its name and time text in the store's pooled UTF-16 buffer, its folder
// path as a reference into the store's folder table, its extra data (HFS+, UDF) moved
// over; the item handed in is freed. After the hand-over only the UI thread writes to the
// stored copy (Checked, the type text).
//
// The texts are read through accessors; the numbers are plain fields. Texts are held as
// UTF-16 (what the saved form stores); a name or time text longer than 65535 units is cut
// there (a surrogate pair is never split). The size text is made from Size when asked for;
// the type text is empty until the store takes the item, then derived from the name
// (MakeTypeText) unless one was set.
class FoundFileItem {
 public:
  // A null text counts as empty. Size is 0 when fileId is above kMaxPlausibleFileId;
  // Deleted 1, everything else 0 or empty.
  FoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                uint64_t fileId);
  virtual ~FoundFileItem();
  FoundFileItem(const FoundFileItem&) = delete;
  FoundFileItem& operator=(const FoundFileItem&) = delete;

  // File name without folder.
  std::wstring GetName() const;
  // Folder holding the item, from the volume root: C:\ or C:\dir\sub\ .
  std::wstring GetPath() const;
  // Modification time as text ("%04d-%02d-%02d  %02d:%02d" from the NTFS scans).
  std::wstring GetTimeText() const;
  // Size as text (FormatSizeText of Size).
  std::wstring GetSizeText() const;
  // The type text: set (SetTypeText), derived from the name once the store took the item,
  // else empty.
  std::wstring GetTypeText() const;
  // Sets the type text (the UI thread, or the builder before the hand-over). Distinct type
  // texts are kept once for the whole process.
  void SetTypeText(const std::wstring& typeText);
  // The type text follows the name from now on (what the store does when it takes an item).
  void DeriveTypeText();

  // The first character of the path (the drive letter), 0 when the path is empty.
  wchar_t GetDriveLetter() const;
  // The name's UTF-16 units (not NUL-terminated), valid as long as the item.
  const char16_t* NameUnits() const { return m_pName; }
  size_t NameUnitCount() const { return m_nNameUnits; }
  // The folder path, kept once per store; valid as long as the item.
  const FoundFolder* GetFolder() const { return m_pFolder; }

  // HFS+ fork data and UDF allocation descriptors of the extended forms; null elsewhere.
  const HfsForkData* GetHfsForkData() const;
  const UdfAllocDescCopy* GetUdfAllocDescs() const;

  // Fills every field of the saved form. Texts longer than 259 UTF-16 units are cut (a
  // surrogate pair is never split) and every text field's tail is zeroed. Returns 1.
  int ToSavedRecord(SavedFileItem* out) const;
  // An item restored from its saved form: type text as saved, Checked, Encrypted and
  // Compressed 0, no extension. A text field without NUL ends at the field's end.
  static std::unique_ptr<FoundFileItem> FromSavedRecord(const SavedFileItem& record);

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

 protected:
  // The extra data, made when first asked for (HFS+ and UDF builders).
  FoundFileExtra& Extra();
  const FoundFileExtra* ExtraOrNull() const { return m_pExtra; }
  void SetHfsForkData(const HfsForkData& fork);
  void SetUdfAllocDescs(std::unique_ptr<UdfAllocDescCopy> descs);

 private:
  friend class CFoundFileStorage;
  enum TypeState : uint8_t { kTypeEmpty = 0, kTypeFromName = 1, kTypeSet = 2 };
  // The store's compact copy of source: name (and time text when it is not packed) at
  // pooledName, the folder from the store's table; source's extra data moves over.
  FoundFileItem(FoundFileItem& source, const char16_t* pooledName, const FoundFolder* folder);
  // Units of the time text kept after the name (0 when packed or empty).
  size_t PooledTimeUnits() const { return m_nTimeUnits; }

  uint8_t m_nTypeState = kTypeEmpty;
  uint8_t m_bOwnsTexts = 0;  // texts held by the item itself (not yet in a store)
  uint16_t m_nNameUnits = 0;
  uint16_t m_nTimeUnits = 0;   // time text units after the name when not packed
  uint32_t m_nPackedTime = 0;  // the common time text in 32 bits; 0: not packed
  const char16_t* m_pName = nullptr;
  const FoundFolder* m_pFolder = nullptr;
  FoundFileExtra* m_pExtra = nullptr;         // owned; null for most items
  const std::wstring* m_pTypeText = nullptr;  // a set type text (kept for the process)
};

// The record stays small: a deep scan of a large disk keeps ten million and more.
static_assert(sizeof(void*) != 8 || sizeof(FoundFileItem) <= 96, "a found-file record is at most 96 bytes");
