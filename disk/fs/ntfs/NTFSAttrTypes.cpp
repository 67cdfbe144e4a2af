#include "disk/fs/ntfs/NTFSAttrTypes.h"

#include <set>
#include <utility>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "disk/fs/ntfs/ntfs_text.h"
#include "platform/qx_strings.h"

void CAttr_StdInfo::GetModifyTime(qx::FileTime* out) const {
  if (!out) return;
  const qx::FileTime utc = Value().GetU64LE(8);
  qx::FileTime local = 0;
  *out = qx::FileTimeToLocalFileTime(utc, &local) ? local : utc;
}

CAttr_VolName::CAttr_VolName(const uint8_t* header, CFileRecord* record) : CAttrResident(header, record) {
  const uint32_t units = GetValueLength() / 2;
  if (units == 0) return;
  m_strName = qx::Utf16ToWide(NtfsReadUtf16Le(GetValue(), units));
  m_strNameAnsi = qx::WideToAnsi(m_strName);
  m_nNameLength = static_cast<int>(units);
}

uint16_t CAttr_VolInfo::GetVersion() const {
  const CByteView v = Value();
  if (!v.Has(8, 2)) return 0;
  return static_cast<uint16_t>(v.GetU8(8) * 256 + v.GetU8(9));
}

void LoadAttributeListRecords(CAttrBase* list, CFileRecord* owner, CSList<CFileRecord>* loaded) {
  if (!list || !owner || !loaded || owner->GetRecordNumber() == kNtfsNoRecord) return;
  // The list lives in the base record: a record reached through a list follows none.
  if (owner->GetListDepth() >= ntfs_limits::kMaxAttrListDepth) return;
  CNTFSVolume* volume = owner->GetVolume();
  if (!volume) return;

  // Each (record, type) is loaded once: several entries naming the same record and type
  // (the extents of one attribute kept in one record) would otherwise bring its
  // attributes in several times.
  std::set<std::pair<uint64_t, uint32_t>> done;
  uint64_t offset = 0;
  uint8_t entry[ntfs_limits::kAttrListEntryMin];
  while (offset < ntfs_limits::kMaxAttrListSize) {
    uint32_t got = 0;
    if (!list->ReadData(&offset, entry, sizeof entry, &got) || got < sizeof entry) break;
    const CByteView e(entry, sizeof entry);
    const uint32_t typeIndex = NtfsTypeIndex(e.GetU32LE(0));
    const uint16_t length = e.GetU16LE(4);
    const uint64_t number = e.GetU32LE(16) | (uint64_t{e.GetU16LE(20)} << 32);
    if (typeIndex >= kNtfsAttrTypeSlots) break;
    if (number != owner->GetRecordNumber() && (owner->m_dwAttrMask & (1u << typeIndex)) &&
        done.insert({number, typeIndex}).second) {
      auto* record = new CFileRecord(volume);
      loaded->Append(record);
      record->SetListDepth(owner->GetListDepth() + 1);
      record->m_dwAttrMask = 1u << typeIndex;
      if (!record->LoadRecord(number)) break;
      record->BuildAttributes();
      CSList<CAttrBase>* from = record->GetAttributeList(static_cast<int>(typeIndex));
      CSList<CAttrBase>* to = owner->GetAttributeList(static_cast<int>(typeIndex));
      from->ForEach([&](CAttrBase* a) { to->Append(a); });
      from->Release();  // the owning record holds them now
    }
    // An entry is at least 32 bytes (type, length, name, VCN, reference, id); a shorter
    // length is a damaged list, and following it would read the list byte by byte.
    if (length < ntfs_limits::kAttrListEntryMin) break;
    offset += length;
  }
}
