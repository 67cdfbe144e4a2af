/*
 * Reads NTFS file-name indexes: turns index nodes into lists of entries, finds one entry by name
 * and walks an index in order. Lookup and walk both start at the record's index root, whose
 * entries were parsed when the attribute was built, and follow sub-node VCNs into blocks that the
 * index allocation reads on demand. Parsed entries point into the buffer of their node, so they
 * last no longer than the record or the block that holds it. Names are upcased once when an entry
 * is set, and a searched name must be upcased before it is compared.
 */
#include "disk/fs/ntfs/NTFSIndex.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "disk/fs/ntfs/ntfs_text.h"
#include "platform/qx_strings.h"

// ---- CFileName ----

void CFileName::SetFileName(const uint8_t* value, uint32_t valueLength) {
  // Only the pointer is kept, so the value's buffer must outlive this object or be replaced
  // through a new call.
  m_pValue = value;
  m_dwValueLength = value ? valueLength : 0;
  RefreshName();
}

void CFileName::RefreshName() {
  // Cleared first, so that a value with no name or a name running past its end leaves an empty
  // name, not the previous one.
  m_strUpperName.clear();
  m_nNameLength = 0;
  const CByteView v(m_pValue, m_dwValueLength);
  const uint8_t units = v.GetU8(64);
  const uint8_t* name = v.Ptr(ntfs_limits::kFileNameHeader, size_t{units} * 2);
  if (units == 0 || !name) return;
  m_strUpperName = NtfsUpcase(NtfsReadUtf16Le(name, units));
  m_nNameLength = units;
}

// The sign describes the argument: negative when upperName sorts before this name, positive when
// after. Units are compared as unsigned 16-bit numbers, and a name that is a prefix of the other
// sorts first: "AB" against a stored "ABC" gives -1. An overlong argument counts as sorting after
// everything.
int CFileName::CompareUpper(const std::u16string& upperName) const {
  if (upperName.size() > ntfs_limits::kMaxCompareNameUnits) return 1;
  const size_t n = std::min(upperName.size(), m_strUpperName.size());
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<uint16_t>(upperName[i]);
    const auto b = static_cast<uint16_t>(m_strUpperName[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (upperName.size() == m_strUpperName.size()) return 0;
  return upperName.size() < m_strUpperName.size() ? -1 : 1;
}

int CFileName::Compare(const wchar_t* name) const {
  if (!name) return 1;
  for (const wchar_t* p = name; *p; ++p) {
    // Where wchar_t has 32 bits it can hold values beyond Unicode, which have no UTF-16 form; such
    // a name equals no entry.
    if (static_cast<uint32_t>(*p) > 0x10FFFF) return 1;
  }
  return CompareUpper(NtfsUpcase(qx::WideToUtf16(name)));
}

int CFileName::Compare(const char* name) const {
  if (!name) return 1;
  const std::wstring wide = qx::AnsiToWide(std::string(name));
  return Compare(wide.c_str());
}

std::wstring CFileName::GetFileNameString() const {
  if (m_nNameLength == 0) return std::wstring();
  const uint8_t* name =
      CByteView(m_pValue, m_dwValueLength).Ptr(ntfs_limits::kFileNameHeader, size_t(m_nNameLength) * 2);
  return name ? qx::Utf16ToWide(NtfsReadUtf16Le(name, static_cast<size_t>(m_nNameLength))) : std::wstring();
}

int CFileName::GetFileName(wchar_t* buffer) const {
  if (!buffer) return 0;
  const std::wstring name = GetFileNameString();
  // At most 255 UTF-16 units: never more than 255 characters, so 256 always hold it.
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = L'\0';
  return static_cast<int>(name.size());
}

int CFileName::GetFileName(char* buffer, int sizeInBytes) const {
  if (m_nNameLength == 0) return 0;
  const std::string text = qx::WideToAnsi(GetFileNameString());
  const int len = static_cast<int>(text.size());
  // A negative result gives the length needed without the terminator: a 5-byte text with
  // sizeInBytes 5 returns -5 and leaves the buffer untouched, while 6 is enough.
  if (!buffer || sizeInBytes < len + 1) return -len;
  std::memcpy(buffer, text.data(), text.size());
  buffer[len] = '\0';
  return len;
}

uint64_t CFileName::GetParentRecordRef() const {
  if (!m_pValue) return kNtfsNoRecord;
  // A file reference carries a sequence number above the record number; the mask leaves the record
  // number alone.
  return CByteView(m_pValue, m_dwValueLength).GetU64LE(0) & kNtfsRecordNumberMask;
}

uint64_t CFileName::GetFileSize() const { return CByteView(m_pValue, m_dwValueLength).GetU64LE(48); }

uint32_t CFileName::GetFileAttributes() const { return CByteView(m_pValue, m_dwValueLength).GetU32LE(56); }

uint8_t CFileName::GetNameSpace() const { return CByteView(m_pValue, m_dwValueLength).GetU8(65); }

// Each output may be null. A time that cannot be converted to local time is returned as stored, in
// UTC. Bytes 24..31 hold the time of the record's own change, which is not reported.
void CFileName::GetFileTime(qx::FileTime* modify, qx::FileTime* create, qx::FileTime* access) const {
  const CByteView v(m_pValue, m_dwValueLength);
  auto local = [](qx::FileTime utc) {
    qx::FileTime out = 0;
    return qx::FileTimeToLocalFileTime(utc, &out) ? out : utc;
  };
  if (modify) *modify = local(v.GetU64LE(16));
  if (create) *create = local(v.GetU64LE(8));
  if (access) *access = local(v.GetU64LE(32));
}

// ---- CIndexEntry ----

CIndexEntry::CIndexEntry(const uint8_t* entry, uint32_t entryLength)
    : m_pEntry(entry), m_dwEntryLength(entryLength) {
  const CByteView e(entry, entryLength);
  const uint16_t keyLength = e.GetU16LE(10);
  // The key follows the 16-byte entry header. An entry without a key, as the last one of a node,
  // or with a key reaching past its end gets no name.
  if (keyLength != 0 && e.Has(16, keyLength)) SetFileName(entry + 16, keyLength);
}

int CIndexEntry::HasSubNode() const {
  return (CByteView(m_pEntry, m_dwEntryLength).GetU16LE(12) & 1) ? 1 : 0;
}

int CIndexEntry::IsLast() const { return (CByteView(m_pEntry, m_dwEntryLength).GetU16LE(12) & 2) ? 1 : 0; }

uint64_t CIndexEntry::GetSubNode() const {
  // The sub-node VCN fills the last 8 bytes of the entry, so a 96-byte entry has it at byte 88.
  // Below 24 bytes it would overlap the 16-byte header. The flag is not tested here; callers ask
  // HasSubNode first.
  if (!m_pEntry || m_dwEntryLength < 24) return kNtfsNoSubNode;
  return CByteView(m_pEntry, m_dwEntryLength).GetU64LE(m_dwEntryLength - 8);
}

uint64_t CIndexEntry::GetFileReference() const {
  if (!m_pEntry) return kNtfsNoRecord;
  return CByteView(m_pEntry, m_dwEntryLength).GetU64LE(0) & kNtfsRecordNumberMask;
}

// Gives the result its own bytes, because a matching entry may point into a block that is
// destroyed when the search returns. Does nothing unless copying on find is switched on.
void CIndexEntry::CopyFrom(const CIndexEntry& other) {
  if (!m_nCopyOnFind || !other.m_pEntry || &other == this) return;
  m_vecCopy.assign(other.m_pEntry, other.m_pEntry + other.m_dwEntryLength);
  m_nCopyFlag = 1;
  m_pEntry = m_vecCopy.data();
  m_dwEntryLength = other.m_dwEntryLength;
  // The value pointer must be moved into the copy as well; the key lies at byte 16 there, as in
  // the source.
  m_pValue = other.m_pValue ? m_vecCopy.data() + 16 : nullptr;
  m_dwValueLength = other.m_pValue ? other.m_dwValueLength : 0;
  m_strUpperName = other.m_strUpperName;
  m_nNameLength = other.m_nNameLength;
}

// ---- Index nodes ----

void ParseIndexNode(CByteView node, size_t headerOffset, CSList<CIndexEntry>* out) {
  if (!node.Has(headerOffset, 8)) return;
  const uint64_t first = node.GetU32LE(headerOffset);
  const uint64_t total = node.GetU32LE(headerOffset + 4);
  // The first-entry offset counts from the node header, not from the start of the node: header at
  // 16 and offset 16 put the first entry at byte 32.
  uint64_t pos = headerOffset + first;
  uint64_t sum = 0;
  while (node.Has(pos, ntfs_limits::kMinIndexEntry)) {
    const uint32_t length = node.GetU16LE(pos + 8);
    const uint32_t keyLength = node.GetU16LE(pos + 10);
    const uint16_t flags = node.GetU16LE(pos + 12);
    // The minimum length also guarantees that pos advances. On a damaged entry parsing stops, but
    // the entries appended before it stay in the list.
    if (length < ntfs_limits::kMinIndexEntry || !node.Has(pos, length)) return;
    if (keyLength > length - ntfs_limits::kMinIndexEntry) return;
    if ((flags & 1) && length < ntfs_limits::kMinIndexEntry + 8) return;  // no room for the sub-node VCN
    sum += length;
    if (sum > total) return;
    out->Append(new CIndexEntry(node.Data() + pos, length));
    if (flags & 2) return;
    pos += length;
  }
}

CAttr_IndexRoot::CAttr_IndexRoot(const uint8_t* header, CFileRecord* record) : CAttrResident(header, record) {
  // Other indexes have keys that are not file names, so their entries are not parsed and the list
  // stays empty.
  if (!IsFileNameIndex()) return;
  ParseIndexNode(Value(), 16, this);
}

int CAttr_IndexRoot::IsFileNameIndex() const {
  return Value().Has(0, 4) && Value().GetU32LE(0) == 0x30 ? 1 : 0;
}

CAttr_IndexAlloc::CAttr_IndexAlloc(const uint8_t* header, CFileRecord* record)
    : CAttrNonResident(header, record) {
  const uint64_t size = GetDataSize(nullptr);
  // Otherwise the block count stays 0, which makes ReadIndexBlock refuse every VCN.
  if (m_dwIndexBlockSize != 0 && size % m_dwIndexBlockSize == 0 && IsDataRunValid()) {
    m_ullBlockCount = size / m_dwIndexBlockSize;
  }
}

bool CAttr_IndexAlloc::SubNodeOffset(uint64_t vcn, uint64_t* offset) const {
  // Sub-node numbers count clusters, or 512-byte units when a cluster is larger than an
  // index block.
  const uint64_t unit = m_dwClusterSize <= m_dwIndexBlockSize ? m_dwClusterSize : 512;
  // With 4096-byte clusters and blocks, VCN 3 lies at byte 12288; with 8192-byte clusters and
  // 4096-byte blocks the unit is 512 and VCN 8 lies at byte 4096. The division rejects a VCN whose
  // product would overflow.
  if (unit == 0 || vcn > UINT64_MAX / unit) return false;
  *offset = vcn * unit;
  return true;
}

int CAttr_IndexAlloc::ReadIndexBlock(uint64_t vcn, CIndexBlock* block) {
  if (!block || m_dwIndexBlockSize == 0) return 0;
  uint64_t offset = 0;
  if (!SubNodeOffset(vcn, &offset)) return 0;
  const uint64_t size = m_ullBlockCount * m_dwIndexBlockSize;
  // The whole block must lie inside the counted blocks; subtracting from size avoids the overflow
  // that offset plus block size could give.
  if (offset >= size || m_dwIndexBlockSize > size - offset) return 0;

  // The old entries point into the buffer, so they go before it is refilled.
  block->Clear();
  block->m_vecBuffer.assign(m_dwIndexBlockSize, 0);
  uint32_t got = 0;
  if (!ReadData(&offset, block->m_vecBuffer.data(), m_dwIndexBlockSize, &got) || got != m_dwIndexBlockSize)
    return 0;
  const CByteView view(block->m_vecBuffer.data(), block->m_vecBuffer.size());
  if (!view.Equals(0, "INDX", 4)) return 0;
  // The update sequence must be undone before parsing: on disk the last two bytes of each sector
  // are replaced by a check number, which would otherwise be read as entry data.
  if (!ApplyNtfsUpdateSequence(block->m_vecBuffer.data(), m_dwIndexBlockSize)) return 0;
  ParseIndexNode(view, 24, block);
  return 1;
}

// ---- Lookup and walk ----

namespace {

CAttr_IndexRoot* FirstIndexRoot(CFileRecord* record) {
  // Slot 8 is the type index of $INDEX_ROOT: 0x90 / 16 - 1.
  CSList<CAttrBase>* list = record->GetAttributeList(8);
  CAttr_IndexRoot* root = nullptr;
  list->ForEach([&](CAttrBase* a) {
    if (!root) root = dynamic_cast<CAttr_IndexRoot*>(a);
  });
  return root;
}

CAttr_IndexAlloc* FirstIndexAlloc(CFileRecord* record) {
  // Slot 9 is $INDEX_ALLOCATION. A small directory may have none; null then makes every block read
  // of the descent fail.
  CSList<CAttrBase>* list = record->GetAttributeList(9);
  CAttr_IndexAlloc* alloc = nullptr;
  list->ForEach([&](CAttrBase* a) {
    if (!alloc) alloc = dynamic_cast<CAttr_IndexAlloc*>(a);
  });
  return alloc;
}

// One lookup or walk: each block is read at most once, and the descent is bounded.
class CIndexDescent {
 public:
  explicit CIndexDescent(CFileRecord* record) : m_pAlloc(FirstIndexAlloc(record)) {}

  // Reads the block of a sub-node VCN; false when it cannot be read, was read already by
  // this descent, or lies too deep.
  bool ReadBlock(uint64_t vcn, uint32_t depth, CIndexBlock* block) {
    if (!m_pAlloc || depth >= ntfs_limits::kMaxIndexDepth) return false;
    // The VCN is recorded before the read, so a block that failed is not tried again. Without this
    // set, a damaged sub-node pointing back to an ancestor would be followed over and over.
    if (m_visited.size() >= ntfs_limits::kMaxIndexBlocksPerWalk || !m_visited.insert(vcn).second)
      return false;
    return m_pAlloc->ReadIndexBlock(vcn, block) != 0;
  }

 private:
  CAttr_IndexAlloc* m_pAlloc;
  std::unordered_set<uint64_t> m_visited;
};

bool SearchNode(CSList<CIndexEntry>& entries, const std::u16string& upper, uint32_t depth,
                CIndexDescent& descent, CIndexEntry* result);

bool SearchBlock(uint64_t vcn, const std::u16string& upper, uint32_t depth, CIndexDescent& descent,
                 CIndexEntry* result) {
  CIndexBlock block;
  if (!descent.ReadBlock(vcn, depth, &block)) return false;
  return SearchNode(block, upper, depth + 1, descent, result);
}

bool SearchNode(CSList<CIndexEntry>& entries, const std::u16string& upper, uint32_t depth,
                CIndexDescent& descent, CIndexEntry* result) {
  // The entries are copied out first: the list's cursor is not kept across the descent.
  std::vector<CIndexEntry*> items;
  entries.ForEach([&](CIndexEntry* e) { items.push_back(e); });
  for (CIndexEntry* e : items) {
    // A nameless entry, normally the last of its node, has nothing to compare; its sub-node holds
    // the names sorting after all the named entries.
    if (!e->HasName()) {
      if (e->HasSubNode() && SearchBlock(e->GetSubNode(), upper, depth, descent, result)) return true;
      continue;
    }
    const int c = e->CompareUpper(upper);
    if (c == 0) {
      if (result) result->CopyFrom(*e);
      return true;
    }
    // Entries are in ascending order. Searching "C" among "B" and "D" passes "B" (c is 1) and
    // stops at "D" (c is -1), where only the sub-node of "D" can hold it; without a sub-node the
    // name is absent.
    if (c > 0) continue;
    if (!e->HasSubNode()) return false;
    if (SearchBlock(e->GetSubNode(), upper, depth, descent, result)) return true;
  }
  return false;
}

void WalkNode(CSList<CIndexEntry>& entries, uint32_t depth, CIndexDescent& descent,
              const std::function<void(const CIndexEntry&)>& callback) {
  std::vector<CIndexEntry*> items;
  entries.ForEach([&](CIndexEntry* e) { items.push_back(e); });
  for (CIndexEntry* e : items) {
    // The sub-node holds names that sort before this entry, so it is walked first and the
    // callbacks come in index order. An unreadable block is skipped and the walk goes on.
    if (e->HasSubNode()) {
      CIndexBlock block;
      if (descent.ReadBlock(e->GetSubNode(), depth, &block)) WalkNode(block, depth + 1, descent, callback);
    }
    // For an entry from a block the reference is valid only during the callback, since the block
    // is a local of the calling level.
    if (e->HasName()) callback(*e);
  }
}

}  // namespace

int CFileRecord::FindIndexEntry(const wchar_t* name, CIndexEntry* result) {
  CAttr_IndexRoot* root = FirstIndexRoot(this);
  if (!root || !root->IsFileNameIndex() || !name) return 0;
  for (const wchar_t* p = name; *p; ++p) {
    if (static_cast<uint32_t>(*p) > 0x10FFFF) return 0;
  }
  const std::u16string upper = NtfsUpcase(qx::WideToUtf16(name));
  // CompareUpper would place such a name after every entry, so the search could only descend in
  // vain.
  if (upper.size() > ntfs_limits::kMaxCompareNameUnits) return 0;
  CIndexDescent descent(this);
  return SearchNode(*root, upper, 0, descent, result) ? 1 : 0;
}

void CFileRecord::EnumIndexEntries(const std::function<void(const CIndexEntry&)>& callback) {
  CAttr_IndexRoot* root = FirstIndexRoot(this);
  // An empty std::function would throw when called, so it is turned away before the walk.
  if (!root || !root->IsFileNameIndex() || !callback) return;
  CIndexDescent descent(this);
  WalkNode(*root, 0, descent, callback);
}
