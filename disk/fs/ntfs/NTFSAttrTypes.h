// The typed NTFS attributes that a file record builds, chosen by the attribute type:
// $STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME, $VOLUME_NAME, $VOLUME_INFORMATION,
// $DATA and $BITMAP (the index attributes are in NTFSIndex.h).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSIndex.h"
#include "disk/fs/ntfs/SList.h"
#include "platform/qx_time.h"

class CFileRecord;

// Attribute types.
enum : uint32_t {
  kAttrStandardInformation = 0x10,
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrObjectId = 0x40,
  kAttrSecurityDescriptor = 0x50,
  kAttrVolumeName = 0x60,
  kAttrVolumeInformation = 0x70,
  kAttrData = 0x80,
  kAttrIndexRoot = 0x90,
  kAttrIndexAllocation = 0xA0,
  kAttrBitmap = 0xB0,
  kAttrLoggedUtilityStream = 0x100,
  kAttrEnd = 0xFFFFFFFF,
};

// Type index of an attribute type: type / 16 - 1 (unsigned: type 0 gives 0xFFFFFFFF).
constexpr uint32_t NtfsTypeIndex(uint32_t type) { return type / 16 - 1; }

class CAttr_StdInfo : public CAttrResident {
 public:
  using CAttrResident::CAttrResident;
  // Modification time (value bytes 8..15) in local time; the stored value when the
  // conversion fails.
  void GetModifyTime(qx::FileTime* out) const;
  uint32_t GetFileAttributes() const { return Value().GetU32LE(32); }
};

// Loads the records an attribute list names and hands their attributes to the owning
// record (see CFileRecord::BuildAttributes). Shared by both forms of the list.
void LoadAttributeListRecords(CAttrBase* list, CFileRecord* owner, CSList<CFileRecord>* loaded);

template <typename Base>
class CAttr_AttrList : public Base {
 public:
  CAttr_AttrList(const uint8_t* header, CFileRecord* record) : Base(header, record) {
    LoadAttributeListRecords(this, record, &m_Records);
  }
  // The records this list loaded (owned); their attributes moved to the owning record.
  CSList<CFileRecord>& GetLoadedRecords() { return m_Records; }

 private:
  CSList<CFileRecord> m_Records;
};

class CAttr_FileName : public CAttrResident, public CFileName {
 public:
  CAttr_FileName(const uint8_t* header, CFileRecord* record) : CAttrResident(header, record) {
    SetFileName(GetValue(), GetValueLength());
  }
};

class CAttr_VolName : public CAttrResident {
 public:
  CAttr_VolName(const uint8_t* header, CFileRecord* record);
  const std::wstring& GetName() const { return m_strName; }
  const std::string& GetNameAnsi() const { return m_strNameAnsi; }
  int GetNameLength() const { return m_nNameLength; }

 private:
  std::wstring m_strName;
  std::string m_strNameAnsi;
  int m_nNameLength = 0;  // UTF-16 units
};

class CAttr_VolInfo : public CAttrResident {
 public:
  using CAttrResident::CAttrResident;
  // Major version * 256 + minor version (value bytes 8 and 9); 0 for a short value.
  uint16_t GetVersion() const;
};

template <typename Base>
class CAttr_Data : public Base {
 public:
  using Base::Base;
};

template <typename Base>
class CAttr_Bitmap : public Base {
 public:
  CAttr_Bitmap(const uint8_t* header, CFileRecord* record) : Base(header, record) {
    m_ullBitmapSize = this->GetDataSize(nullptr);
    if constexpr (std::is_same_v<Base, CAttrResident>) {
      const CByteView v = this->Value();
      m_vecBuffer.assign(v.Data(), v.Data() + v.Size());
    }
  }
  uint64_t GetBitmapSize() const { return m_ullBitmapSize; }
  // Resident: a copy of the value. Non-resident: empty until a cluster is cached.
  const std::vector<uint8_t>& GetBuffer() const { return m_vecBuffer; }

 private:
  uint64_t m_ullBitmapSize = 0;
  std::vector<uint8_t> m_vecBuffer;
  int64_t m_llCachedCluster = -1;  // cluster held in the buffer (non-resident); -1 none
};
