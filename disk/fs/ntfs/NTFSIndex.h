// NTFS directory index: file names ($FILE_NAME values), index entries, index blocks
// ("INDX"), the $INDEX_ROOT and $INDEX_ALLOCATION attributes, the name lookup through the
// B+ tree and the walk over all entries.
//
// Layouts follow the Linux-NTFS "NTFS Documentation" (index root, index record, index
// entry, $FILE_NAME). Names are compared through the NTFS upper-case mapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/SList.h"
#include "platform/qx_time.h"

// One file name: a $FILE_NAME value (a record's attribute or an index entry's key).
class CFileName {
 public:
  CFileName() = default;
  CFileName(const uint8_t* value, uint32_t valueLength) { SetFileName(value, valueLength); }
  virtual ~CFileName() = default;

  // Keeps the value (valueLength bytes, not owned) and rebuilds the upper-case name. A
  // value too short for its name counts as a value without a name.
  void SetFileName(const uint8_t* value, uint32_t valueLength);

  // The given name against this one, both upper-cased, unit by unit as unsigned 16-bit
  // values: -1 when the given name sorts first, 0 when equal, 1 after. A name longer than
  // 259 UTF-16 units (or one that cannot be encoded) gives 1.
  int Compare(const wchar_t* name) const;
  // The same for a name in the program's ANSI code page.
  int Compare(const char* name) const;
  // The same for a name already upper-cased into UTF-16.
  int CompareUpper(const std::u16string& upperName) const;

  // The name as stored, with a terminator, into a buffer of at least 256 characters;
  // its length, 0 without a name.
  int GetFileName(wchar_t* buffer) const;
  // The name in the program's ANSI code page: its length, minus its length when the
  // buffer cannot hold it and its terminator.
  int GetFileName(char* buffer, int sizeInBytes) const;
  std::wstring GetFileNameString() const;

  uint64_t GetParentRecordRef() const;  // low 48 bits; kNtfsNoRecord without a value
  uint64_t GetFileSize() const;         // data size; 0 without a value
  uint32_t GetFileAttributes() const;   // value bytes 56..59; 0 without a value
  uint8_t GetNameSpace() const;         // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  int HasName() const { return m_nNameLength > 0 ? 1 : 0; }
  int IsWin32Name() const { return (m_pValue && m_nNameLength > 0 && GetNameSpace() != 2) ? 1 : 0; }
  // Times in local time (the stored value when the conversion fails; 0 without a value).
  void GetFileTime(qx::FileTime* modify, qx::FileTime* create = nullptr,
                   qx::FileTime* access = nullptr) const;

  const uint8_t* GetFileNameValue() const { return m_pValue; }
  uint32_t GetFileNameValueLength() const { return m_dwValueLength; }
  const std::u16string& GetUpperName() const { return m_strUpperName; }
  int GetNameLength() const { return m_nNameLength; }

 protected:
  void RefreshName();

  const uint8_t* m_pValue = nullptr;
  uint32_t m_dwValueLength = 0;
  std::u16string m_strUpperName;
  int m_nNameLength = 0;  // UTF-16 units
  int m_nCopyFlag = 0;    // this object owns a copy of its index entry (CIndexEntry)
};

// One entry of an index node.
class CIndexEntry : public CFileName {
 public:
  CIndexEntry() = default;
  // entry: entryLength bytes of a checked index entry (see the node walk).
  CIndexEntry(const uint8_t* entry, uint32_t entryLength);
  // An entry may point into its own copy: it is moved about by pointer only.
  CIndexEntry(const CIndexEntry&) = delete;
  CIndexEntry& operator=(const CIndexEntry&) = delete;

  int HasSubNode() const;
  // The sub-node's VCN (the entry's last 8 bytes); kNtfsNoSubNode without an entry.
  uint64_t GetSubNode() const;
  int IsLast() const;
  // The file reference's record number (low 48 bits); kNtfsNoRecord without an entry.
  uint64_t GetFileReference() const;
  const uint8_t* GetEntry() const { return m_pEntry; }
  uint32_t GetEntryLength() const { return m_dwEntryLength; }
  int HasCopy() const { return m_nCopyFlag; }

  // When this object's copy-on-find flag is set: takes a copy of the other entry's bytes
  // and name. Otherwise nothing changes.
  void CopyFrom(const CIndexEntry& other);

  // Set by a caller that wants a lookup to copy the found entry into this object.
  int m_nCopyOnFind = 0;

 private:
  const uint8_t* m_pEntry = nullptr;
  uint32_t m_dwEntryLength = 0;
  std::vector<uint8_t> m_vecCopy;
};

constexpr uint64_t kNtfsNoSubNode = ~uint64_t{0};

// One index block with its entries, which point into its buffer.
class CIndexBlock : public CSList<CIndexEntry> {
 public:
  ~CIndexBlock() override { Clear(); }
  std::vector<uint8_t> m_vecBuffer;
};

// Builds the entries of one index node: node holds the node header at headerOffset (its
// first-entry offset counts from there); entries are taken in order while their lengths
// add up to no more than the node's total size, until the last-entry flag. An entry that
// is too short, runs past the node or carries a key longer than itself ends the node.
void ParseIndexNode(CByteView node, size_t headerOffset, CSList<CIndexEntry>* out);

class CAttr_IndexRoot : public CAttrResident, public CSList<CIndexEntry> {
 public:
  CAttr_IndexRoot(const uint8_t* header, CFileRecord* record);
  ~CAttr_IndexRoot() override { CSList<CIndexEntry>::Clear(); }
  int IsFileNameIndex() const;
};

class CAttr_IndexAlloc : public CAttrNonResident {
 public:
  CAttr_IndexAlloc(const uint8_t* header, CFileRecord* record);

  // Reads the index block of a sub-node VCN into block. Its byte offset is VCN × cluster
  // size when a cluster is not larger than an index block, else VCN × 512.
  int ReadIndexBlock(uint64_t vcn, CIndexBlock* block);
  // Byte offset of a sub-node VCN in the attribute; false on overflow.
  bool SubNodeOffset(uint64_t vcn, uint64_t* offset) const;
  uint64_t GetBlockCount() const { return m_ullBlockCount; }

 private:
  uint64_t m_ullBlockCount = 0;
};
