// NTFS file records: loading one MFT record (live or deleted), its update sequence, and
// its attributes in 16 lists by attribute type, following the attribute list into other
// records; the answers the engine asks of a record (name, parent, size, times, flags).
//
// Layouts follow the Linux-NTFS "NTFS Documentation" (FILE record, update sequence,
// attribute list).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/SList.h"
#include "platform/qx_time.h"

class CIndexEntry;

// Record number of a record that is not loaded.
constexpr uint64_t kNtfsNoRecord = ~uint64_t{0};
// Low 48 bits of a file reference: the record number without the sequence number.
constexpr uint64_t kNtfsRecordNumberMask = 0x0000FFFFFFFFFFFFull;

// Applies the update sequence of a multi-sector structure (file record, index block) in
// place: the array at the offset stored at byte 4 holds the update sequence number and
// then one saved word per 512-byte stride, as many strides as the count at byte 6 gives
// (that count includes the number itself). The last word of every stride must equal the
// number and is replaced by its saved word. False when the array does not lie inside the
// buffer, the strides do not fit, or a stride does not end in the number.
bool ApplyNtfsUpdateSequence(uint8_t* buffer, uint32_t size);

class CFileRecord {
 public:
  explicit CFileRecord(CNTFSVolume* volume);
  virtual ~CFileRecord();
  CFileRecord(const CFileRecord&) = delete;
  CFileRecord& operator=(const CFileRecord&) = delete;

  void ClearAttributeLists();

  // Loads record n (the 48-bit record number): from 16 on through the $MFT data
  // attribute when the volume holds one, else directly at the MFT offset.
  bool LoadRecord(uint64_t recordNumber);
  // As LoadRecord, with the record copied from the caller's image (file record size
  // bytes). A null image sets the record number to -1 and fails.
  bool LoadRecordFromBuffer(uint64_t recordNumber, const uint8_t* image);

  // Puts back the saved words of sectorCount 512-byte strides of buffer (bufferSize bytes).
  static bool ApplyFixups(uint8_t* buffer, uint32_t bufferSize, uint32_t sectorCount, uint16_t updateSequence,
                          const uint8_t* savedWords);

  bool BuildAttributes();
  CAttrBase* CreateAttribute(const uint8_t* attrHeader);

  void SetAttrMask(uint32_t mask) { m_dwAttrMask = mask | 3; }
  int SetAttrCallback(uint32_t type, AttrCallback callback);
  void ClearAttrCallbacks();

  // For each enabled type index in order and each attribute of its list: callback
  // (attribute, context, &stop); a nonzero stop ends the whole walk.
  void ForEachAttribute(void (*callback)(CAttrBase* attr, void* context, int* stop), void* context);
  CAttrBase* FirstAttribute(int typeIndex);
  CAttrBase* NextAttribute(int typeIndex);
  CSList<CAttrBase>* GetAttributeList(int typeIndex);

  // Name of the first $FILE_NAME that is not empty and not the DOS name, with a
  // terminator, into a buffer of at least 256 characters; its length, 0 without one.
  int GetFileName(wchar_t* buffer) const;
  std::wstring GetFileName() const;
  // Parent directory (low 48 bits) of the first $FILE_NAME; kNtfsNoRecord without one.
  uint64_t GetParentRecordRef() const;
  // Data size recorded in the first $FILE_NAME; 0 without one.
  uint64_t GetFileSize() const;
  // Modification time of the first $STANDARD_INFORMATION in local time (the stored UTC
  // value when the conversion fails); 0 without the attribute.
  void GetModifyTime(qx::FileTime* out) const;
  int IsCompressed() const { return StdInfoFlag(0x800); }
  int IsEncrypted() const { return StdInfoFlag(0x4000); }
  int IsSystem() const { return StdInfoFlag(0x4); }
  int IsDeleted() const;
  int IsDirectory() const;
  CAttrBase* GetUnnamedDataAttr() const;

  // Directory index (NTFSIndex.cpp).
  int FindIndexEntry(const wchar_t* name, CIndexEntry* result);
  void EnumIndexEntries(const std::function<void(const CIndexEntry&)>& callback);

  CNTFSVolume* GetVolume() const { return m_pVolume; }
  uint64_t GetRecordNumber() const { return m_ullRecordNumber; }
  const uint8_t* GetRecordBuffer() const { return m_pRecord.get(); }
  uint32_t GetRecordSize() const { return m_pRecord ? m_dwRecordSize : 0; }
  // Records loaded through an attribute list sit one level below their base record.
  void SetListDepth(uint32_t depth) { m_dwListDepth = depth; }
  uint32_t GetListDepth() const { return m_dwListDepth; }

  // Bit i enables the attribute type (i + 1) * 16; all bits after construction.
  uint32_t m_dwAttrMask = 0xFFFFFFFF;

 private:
  bool TakeImage(uint64_t recordNumber);
  int StdInfoFlag(uint32_t flag) const;
  void JoinExtents();

  CNTFSVolume* m_pVolume;
  std::unique_ptr<uint8_t[]> m_pRecord;  // one record with its fixups applied
  uint32_t m_dwRecordSize = 0;
  uint64_t m_ullRecordNumber = kNtfsNoRecord;
  AttrCallback m_pfnAttrCallbacks[kNtfsAttrTypeSlots] = {};
  CSList<CAttrBase> m_AttrLists[kNtfsAttrTypeSlots];
  uint32_t m_dwListDepth = 0;
};
