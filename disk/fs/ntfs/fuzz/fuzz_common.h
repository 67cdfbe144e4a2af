// Work shared by the NTFS fuzz targets: every accessor of a built record and bounded
// reads of its attributes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/Lznt1.h"
#include "disk/fs/ntfs/NTFSAttrTypes.h"
#include "disk/fs/ntfs/NTFSIndex.h"
#include "disk/fs/ntfs/NTFSRecoverable.h"

// Reads the attribute at a spread of offsets, both through ReadData and ReadDataRaw, and expands
// whatever the raw read delivered, so volume bytes also reach the decompressor through this path.
inline void FuzzReadAttribute(CAttrBase* attr) {
  std::vector<uint8_t> buf(65536);
  uint64_t allocated = 0;
  const uint64_t size = attr->GetDataSize(&allocated);
  uint32_t got = 0;
  // For a size of 10000 the offsets are 0, 1, 4095, 5000, 9999 and 10000, the last being just past
  // the data. The test on size keeps an empty attribute from turning size - 1 into the largest
  // 64-bit value.
  const uint64_t offsets[] = {0, 1, 4095, size / 2, size > 0 ? size - 1 : 0, size};
  for (uint64_t off : offsets) {
    attr->ReadData(&off, buf.data(), static_cast<uint32_t>(buf.size()), &got);
    attr->ReadDataRaw(&off, buf.data(), static_cast<uint32_t>(buf.size()), &got);
    std::vector<uint8_t> out(65536);
    int inLeft = 0, outLeft = 0;
    DecompressLznt1(out.data(), buf.data(), got, &inLeft, &outLeft);
  }
  wchar_t wide[300];
  char narrow[600];
  attr->GetAttrName(wide, 300);
  attr->GetAttrName(narrow, 600);
}

// The record must have its attributes built: the fuzz targets call this only after BuildAttributes
// succeeds. Results are dropped, since the calls are made for the reads they cause.
inline void FuzzRecord(CFileRecord& record) {
  wchar_t name[256];
  record.GetFileName(name);
  record.GetParentRecordRef();
  record.GetFileSize();
  qx::FileTime t = 0;
  record.GetModifyTime(&t);
  record.IsCompressed();
  record.IsEncrypted();
  record.IsDeleted();
  record.IsDirectory();
  for (int i = 0; i < kNtfsAttrTypeSlots; ++i) {
    // Pointers are collected first, so the reads start after the visit to the list has ended; the
    // list still owns the attributes.
    std::vector<CAttrBase*> attrs;
    record.GetAttributeList(i)->ForEach([&](CAttrBase* a) { attrs.push_back(a); });
    for (CAttrBase* a : attrs) FuzzReadAttribute(a);
  }
  if (CAttrBase* data = record.GetUnnamedDataAttr()) GetNtfsRecoverablePercent(record.GetVolume(), data);
  CIndexEntry found;
  found.m_nCopyOnFind = 1;
  record.FindIndexEntry(L"readme.txt", &found);
  record.FindIndexEntry(L"zzzz", &found);
  int count = 0;
  record.EnumIndexEntries([&](const CIndexEntry& e) {
    ++count;
    e.GetFileNameString();
    e.GetSubNode();
  });
}
