/*
 * Turns the raw bytes of one MFT record into attribute objects and answers questions about the
 * file from them. A load puts the record into a private buffer, checks its signature and undoes
 * the update sequence; BuildAttributes then walks that buffer, sorts the attributes into lists by
 * type index and joins split ones. The attribute objects point into the buffer, so a load empties
 * the lists before it replaces the bytes. The volume bootstrap takes the same path for records 3
 * and 0, and later loads from record 16 on read through the data attribute it keeps.
 */
#include "disk/fs/ntfs/FileRecord.h"

#include <cstring>
#include <vector>

#include "disk/fs/ntfs/NTFSAttrTypes.h"
#include "disk/fs/ntfs/NTFSIndex.h"
#include "disk/fs/ntfs/ntfs_bytes.h"
#include "disk/fs/ntfs/ntfs_limits.h"

// The count includes the sequence number, so a 1024-byte record with count 3 has two strides and
// two saved words, which start 2 bytes into the array. A count of 1 changes nothing and succeeds.
bool ApplyNtfsUpdateSequence(uint8_t* buffer, uint32_t size) {
  const CByteView v(buffer, size);
  const uint16_t arrayOffset = v.GetU16LE(4);
  const uint16_t count = v.GetU16LE(6);  // the update sequence number and one word per stride
  if (count == 0 || !v.Has(arrayOffset, size_t{count} * 2)) return false;
  const uint32_t strides = count - 1u;
  if (uint64_t{strides} * ntfs_limits::kFixupStride > size) return false;
  // The saved words are copied first: a crafted array may overlap a stride end.
  std::vector<uint8_t> saved(buffer + arrayOffset + 2, buffer + arrayOffset + 2 + size_t{strides} * 2);
  return CFileRecord::ApplyFixups(buffer, size, strides, v.GetU16LE(arrayOffset), saved.data());
}

// Works in place and stops at the first stride that does not end in the number, so after a false
// return earlier strides may already be restored; TakeImage drops the buffer in that case. For i =
// 1 the stride ends at byte 1024 and the word checked is bytes 1022 and 1023.
bool CFileRecord::ApplyFixups(uint8_t* buffer, uint32_t bufferSize, uint32_t sectorCount,
                              uint16_t updateSequence, const uint8_t* savedWords) {
  if (!buffer || (sectorCount > 0 && !savedWords)) return false;
  for (uint32_t i = 0; i < sectorCount; ++i) {
    const uint64_t end = uint64_t{i + 1} * ntfs_limits::kFixupStride;
    if (end > bufferSize) return false;
    uint8_t* word = buffer + end - 2;
    if ((word[0] | (word[1] << 8)) != updateSequence) return false;
    word[0] = savedWords[2 * i];
    word[1] = savedWords[2 * i + 1];
  }
  return true;
}

CFileRecord::CFileRecord(CNTFSVolume* volume) : m_pVolume(volume) {}

CFileRecord::~CFileRecord() { ClearAttributeLists(); }

void CFileRecord::ClearAttributeLists() {
  // The attribute list owns the records whose attributes were moved into the other
  // lists: those go first, the list last.
  for (int i = 0; i < kNtfsAttrTypeSlots; ++i) {
    if (i != 1) m_AttrLists[i].Clear();
  }
  m_AttrLists[1].Clear();
}

bool CFileRecord::LoadRecord(uint64_t recordNumber) {
  ClearAttributeLists();
  m_pRecord.reset();
  const uint32_t size = m_pVolume ? m_pVolume->m_dwFileRecordSize : 0;
  auto fail = [this] {
    m_pRecord.reset();
    m_ullRecordNumber = kNtfsNoRecord;
    return false;
  };
  if (size == 0) return fail();
  m_pRecord.reset(new uint8_t[size]);
  m_dwRecordSize = size;
  uint32_t got = 0;
  // The data attribute maps offsets within $MFT through its runs, which a fragmented MFT needs:
  // record 20 of 1024 bytes is at stream offset 20480. Lower numbers are read from the MFT's start
  // on the volume, since records 3 and 0 must load before that attribute exists.
  if (recordNumber >= 16 && m_pVolume->m_pMftDataAttr) {
    if (recordNumber > UINT64_MAX / size) return fail();
    const uint64_t offset = recordNumber * size;
    if (!m_pVolume->m_pMftDataAttr->ReadData(&offset, m_pRecord.get(), size, &got) || got != size)
      return fail();
  } else {
    if (recordNumber > (ntfs_limits::kMaxDeviceOffset - m_pVolume->m_ullMftOffset) / size) return fail();
    if (!m_pVolume->ReadVolumeBytes(m_pVolume->m_ullMftOffset + recordNumber * size, m_pRecord.get(), size,
                                    &got) ||
        got != size) {
      return fail();
    }
  }
  return TakeImage(recordNumber);
}

bool CFileRecord::LoadRecordFromBuffer(uint64_t recordNumber, const uint8_t* image) {
  ClearAttributeLists();
  m_pRecord.reset();
  const uint32_t size = m_pVolume ? m_pVolume->m_dwFileRecordSize : 0;
  if (!image || size == 0) {
    m_ullRecordNumber = kNtfsNoRecord;
    return false;
  }
  m_pRecord.reset(new uint8_t[size]);
  m_dwRecordSize = size;
  // The fixups are applied in place, so they work on a copy and the caller's image stays
  // unchanged.
  std::memcpy(m_pRecord.get(), image, size);
  return TakeImage(recordNumber);
}

bool CFileRecord::TakeImage(uint64_t recordNumber) {
  m_ullRecordNumber = recordNumber;
  if (!CByteView(m_pRecord.get(), m_dwRecordSize).Equals(0, "FILE", 4) ||
      !ApplyNtfsUpdateSequence(m_pRecord.get(), m_dwRecordSize)) {
    m_pRecord.reset();
    return false;
  }
  return true;
}

// A damaged length ends the walk but not the build: the attributes found so far stay and the
// result is true. False means that no record is loaded or that an enabled type has no slot.
bool CFileRecord::BuildAttributes() {
  ClearAttributeLists();
  if (!m_pRecord) return false;
  const uint8_t* buffer = m_pRecord.get();
  const CByteView record(buffer, m_dwRecordSize);
  uint64_t offset = record.GetU16LE(20);
  // Each step moves on by at least one header, so the walk ends within the record.
  while (record.Has(offset, 4)) {
    const uint32_t type = record.GetU32LE(offset);
    if (type == kAttrEnd || !record.Has(offset, 8)) break;
    const uint32_t length = record.GetU32LE(offset + 4);
    if (length > m_dwRecordSize - offset) break;      // passes the end of the record
    if (length < ntfs_limits::kMinAttrHeader) break;  // 0 ends the walk; shorter is no header
    const uint32_t index = NtfsTypeIndex(type);
    // With the default mask a type beyond the last slot fails the build; where its mask bit is
    // clear it is skipped like any disabled type.
    if (m_dwAttrMask & (1u << (index % 32))) {
      if (index >= static_cast<uint32_t>(kNtfsAttrTypeSlots)) return false;
      AttrCallback callback = m_pfnAttrCallbacks[index];
      // The record's own callback goes before the volume's. One that sets handled keeps the
      // attribute out of the lists.
      if (!callback && m_pVolume) callback = m_pVolume->GetAttrCallback(index);
      int handled = 0;
      if (callback) callback(buffer + offset, &handled);
      if (!handled) m_AttrLists[index].Append(CreateAttribute(buffer + offset));
    }
    offset += length;
  }
  // Pieces from other records can only arrive through an attribute list, so without one there is
  // nothing to join.
  if (m_AttrLists[1].GetCount() > 0) JoinExtents();
  return true;
}

// The caller owns the result, which keeps pointers to the header and to this record, so both must
// outlive it.
CAttrBase* CFileRecord::CreateAttribute(const uint8_t* attrHeader) {
  const CByteView h(attrHeader, attrHeader ? 16 : 0);
  const bool nonResident = h.GetU8(8) != 0;
  switch (h.GetU32LE(0)) {
    case kAttrStandardInformation:
      return new CAttr_StdInfo(attrHeader, this);
    case kAttrAttributeList:
      if (nonResident) return new CAttr_AttrList<CAttrNonResident>(attrHeader, this);
      return new CAttr_AttrList<CAttrResident>(attrHeader, this);
    case kAttrFileName:
      return new CAttr_FileName(attrHeader, this);
    case kAttrVolumeName:
      return new CAttr_VolName(attrHeader, this);
    case kAttrVolumeInformation:
      return new CAttr_VolInfo(attrHeader, this);
    case kAttrData:
      if (nonResident) return new CAttr_Data<CAttrNonResident>(attrHeader, this);
      return new CAttr_Data<CAttrResident>(attrHeader, this);
    case kAttrIndexRoot:
      return new CAttr_IndexRoot(attrHeader, this);
    case kAttrIndexAllocation:
      return new CAttr_IndexAlloc(attrHeader, this);
    case kAttrBitmap:
      if (nonResident) return new CAttr_Bitmap<CAttrNonResident>(attrHeader, this);
      return new CAttr_Bitmap<CAttrResident>(attrHeader, this);
    default:
      if (nonResident) return new CAttrNonResident(attrHeader, this);
      return new CAttrResident(attrHeader, this);
  }
}

// An attribute too long for one record is split into extents kept in other records and
// named by the attribute list; each extent counts its runs from its own start VCN. The
// extents are joined here onto the one that starts at VCN 0, in VCN order, so that the
// attribute reads as one: without this the first $DATA of such a file would be whichever
// extent the list named first, with the sizes of none and the data of one piece only.
void CFileRecord::JoinExtents() {
  for (auto& list : m_AttrLists) {
    if (list.GetCount() < 2) continue;
    std::vector<CAttrBase*> items;
    list.ForEach([&](CAttrBase* a) { items.push_back(a); });
    std::vector<bool> joined(items.size(), false);
    bool any = false;
    for (size_t h = 0; h < items.size(); ++h) {
      auto* head = dynamic_cast<CAttrNonResident*>(items[h]);
      if (!head || joined[h] || head->GetStartVcn() != 0) continue;
      const std::wstring name = head->GetAttrNameString();
      // Each round looks for the piece that starts where the head now ends, so list order does not
      // matter. With a head spanning 100 VCNs, a piece that starts at 100 and spans 50 is joined,
      // and the next round looks for 150. A gap or a refused join ends the chain, and the
      // remaining pieces stay separate attributes.
      for (size_t round = 0; round < items.size(); ++round) {
        size_t found = items.size();
        for (size_t k = 0; k < items.size(); ++k) {
          auto* ext = dynamic_cast<CAttrNonResident*>(items[k]);
          if (!ext || k == h || joined[k] || ext->GetStartVcn() == 0) continue;
          if (ext->GetStartVcn() != head->GetVcnSpan() || ext->GetAttrNameString() != name) continue;
          found = k;
          break;
        }
        if (found == items.size() || !head->AppendExtent(*dynamic_cast<CAttrNonResident*>(items[found])))
          break;
        joined[found] = true;
        any = true;
      }
    }
    if (!any) continue;
    // The list must give up its items without deleting them, because they are either deleted or
    // appended again below. A joined piece can go since AppendExtent copied its runs.
    list.Release();
    for (size_t k = 0; k < items.size(); ++k) {
      if (joined[k]) {
        delete items[k];
      } else {
        list.Append(items[k]);
      }
    }
  }
}

int CFileRecord::SetAttrCallback(uint32_t type, AttrCallback callback) {
  const uint32_t index = NtfsTypeIndex(type);
  if (index >= static_cast<uint32_t>(kNtfsAttrTypeSlots)) return 0;
  m_pfnAttrCallbacks[index] = callback;
  return 1;
}

void CFileRecord::ClearAttrCallbacks() {
  for (auto& cb : m_pfnAttrCallbacks) cb = nullptr;
}

void CFileRecord::ForEachAttribute(void (*callback)(CAttrBase* attr, void* context, int* stop),
                                   void* context) {
  if (!callback) return;
  for (int i = 0; i < kNtfsAttrTypeSlots; ++i) {
    if (!(m_dwAttrMask & (1u << i))) continue;
    // The pointers are copied first, so the walk does not depend on the list while the callback
    // runs; the callback must not delete attributes still to be visited.
    std::vector<CAttrBase*> items;
    m_AttrLists[i].ForEach([&](CAttrBase* a) { items.push_back(a); });
    for (CAttrBase* a : items) {
      int stop = 0;
      callback(a, context, &stop);
      if (stop) return;
    }
  }
}

CAttrBase* CFileRecord::FirstAttribute(int typeIndex) {
  return (typeIndex >= 0 && typeIndex < kNtfsAttrTypeSlots) ? m_AttrLists[typeIndex].First() : nullptr;
}

CAttrBase* CFileRecord::NextAttribute(int typeIndex) {
  return (typeIndex >= 0 && typeIndex < kNtfsAttrTypeSlots) ? m_AttrLists[typeIndex].Next() : nullptr;
}

CSList<CAttrBase>* CFileRecord::GetAttributeList(int typeIndex) {
  return (typeIndex >= 0 && typeIndex < kNtfsAttrTypeSlots) ? &m_AttrLists[typeIndex] : nullptr;
}

namespace {

template <typename T>
T* FirstOf(const CSList<CAttrBase>& list) {
  T* found = nullptr;
  list.ForEach([&](CAttrBase* a) {
    if (!found) found = dynamic_cast<T*>(a);
  });
  return found;
}

}  // namespace

int CFileRecord::GetFileName(wchar_t* buffer) const {
  if (!buffer) return 0;
  buffer[0] = L'\0';
  const CAttr_FileName* chosen = nullptr;
  m_AttrLists[2].ForEach([&](CAttrBase* a) {
    auto* fn = dynamic_cast<CAttr_FileName*>(a);
    if (!chosen && fn && fn->HasName() && fn->GetNameSpace() != 2) chosen = fn;
  });
  return chosen ? chosen->CFileName::GetFileName(buffer) : 0;
}

std::wstring CFileRecord::GetFileName() const {
  wchar_t buffer[ntfs_limits::kMaxNameUnits + 1];
  const int n = GetFileName(buffer);
  return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

// Uses the first $FILE_NAME of any name space, while GetFileName passes over DOS and empty names,
// so with several names the two may answer from different attributes.
uint64_t CFileRecord::GetParentRecordRef() const {
  const auto* fn = FirstOf<CAttr_FileName>(m_AttrLists[2]);
  return fn ? fn->GetParentRecordRef() : kNtfsNoRecord;
}

uint64_t CFileRecord::GetFileSize() const {
  const auto* fn = FirstOf<CAttr_FileName>(m_AttrLists[2]);
  return fn ? fn->GetFileSize() : 0;
}

void CFileRecord::GetModifyTime(qx::FileTime* out) const {
  if (!out) return;
  const auto* si = FirstOf<CAttr_StdInfo>(m_AttrLists[0]);
  if (si) {
    si->GetModifyTime(out);
  } else {
    *out = 0;
  }
}

// Returns the masked bits themselves, for example 0x4000 for an encrypted file, so test the result
// for nonzero and not for 1.
int CFileRecord::StdInfoFlag(uint32_t flag) const {
  const auto* si = FirstOf<CAttr_StdInfo>(m_AttrLists[0]);
  return si ? static_cast<int>(si->GetFileAttributes() & flag) : 0;
}

int CFileRecord::IsDeleted() const {
  if (!m_pRecord) return 0;
  // Bit 0 of the flags at byte 22 marks a record in use. Without a loaded record the answer is 0,
  // the same as for a live file.
  return (CByteView(m_pRecord.get(), m_dwRecordSize).GetU16LE(22) & 1) ? 0 : 1;
}

int CFileRecord::IsDirectory() const {
  if (!m_pRecord) return 0;
  // Gives 2, not 1, for a directory.
  return CByteView(m_pRecord.get(), m_dwRecordSize).GetU16LE(22) & 2;
}

CAttrBase* CFileRecord::GetUnnamedDataAttr() const {
  CAttrBase* found = nullptr;
  m_AttrLists[7].ForEach([&](CAttrBase* a) {
    if (!found && a->IsUnnamed()) found = a;
  });
  return found;
}

// ---- Volume bootstrap ----

void CNTFSVolume::LoadMftRecord() {
  // The data attribute belongs to the record deleted here, so both pointers are cleared before
  // anything is loaded.
  delete m_pMftRecord;
  m_pMftRecord = nullptr;
  m_pMftDataAttr = nullptr;
  {
    // $Volume (record 3): the NTFS version.
    CFileRecord volumeRecord(this);
    // Bits 0, 1, 5 and 6 enable types 0x10, 0x20, 0x60 and 0x70; the last, in slot 6, carries the
    // version.
    volumeRecord.m_dwAttrMask = 0x63;
    if (volumeRecord.LoadRecord(3)) volumeRecord.BuildAttributes();
    const auto* info = FirstOf<CAttr_VolInfo>(*volumeRecord.GetAttributeList(6));
    if (!info) return;
    m_wVersion = info->GetVersion();
    // A version below 3.0 is recorded but does not mark the volume valid, and the MFT record is
    // not loaded.
    if (m_wVersion < 0x0300) return;
    m_nValid = 1;
  }
  // $MFT (record 0), kept: its data attribute finds every record from 16 on.
  m_pMftRecord = new CFileRecord(this);
  // Bits 0, 1 and 7: the attribute list has to be enabled beside $DATA so that a split $MFT data
  // attribute is joined.
  m_pMftRecord->m_dwAttrMask = 0x83;
  if (!m_pMftRecord->LoadRecord(0)) return;
  m_pMftRecord->BuildAttributes();
  m_pMftDataAttr = m_pMftRecord->FirstAttribute(7);
  if (!m_pMftDataAttr) {
    delete m_pMftRecord;
    m_pMftRecord = nullptr;
  }
}

uint64_t CNTFSVolume::GetRecordCount() const {
  if (!m_pMftDataAttr || m_dwFileRecordSize == 0) return 0;
  return m_pMftDataAttr->GetDataSize(nullptr) / m_dwFileRecordSize;
}
