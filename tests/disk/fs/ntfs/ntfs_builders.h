// Builders of small NTFS structures for the reader's unit tests: file records with
// resident and non-resident attributes, $FILE_NAME and $STANDARD_INFORMATION values,
// index entries, index roots and index blocks, all protected by their update sequence as
// a formatter writes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntfstest {

inline void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutName(std::vector<uint8_t>& b, size_t off, const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) Put16(b, off + 2 * i, static_cast<uint16_t>(name[i]));
}

// Protects a multi-sector structure whose update sequence array lies at usaOffset: the
// count is one word per 512-byte stride plus the number itself, and the last word of
// every stride is saved into the array and replaced by the number.
inline void Protect(std::vector<uint8_t>& b, uint16_t usaOffset, uint16_t usn = 0x0102) {
  const auto count = static_cast<uint16_t>(b.size() / 512 + 1);
  Put16(b, 4, usaOffset);
  Put16(b, 6, count);
  Put16(b, usaOffset, usn);
  for (uint32_t i = 1; i < count; ++i) {
    const size_t end = size_t{i} * 512 - 2;
    b[usaOffset + 2 * i] = b[end];
    b[usaOffset + 2 * i + 1] = b[end + 1];
    Put16(b, end, usn);
  }
}

inline std::vector<uint8_t> FileNameValue(uint64_t parentRef, const std::u16string& name,
                                          uint8_t nameSpace = 1, uint64_t size = 0, uint32_t attrs = 0x20) {
  std::vector<uint8_t> v(66 + 2 * name.size(), 0);
  Put64(v, 0, parentRef);
  Put64(v, 8, 0x01D0000000000000ull);   // created
  Put64(v, 16, 0x01D1000000000000ull);  // modified
  Put64(v, 48, size);
  Put32(v, 56, attrs);
  v[64] = static_cast<uint8_t>(name.size());
  v[65] = nameSpace;
  PutName(v, 66, name);
  return v;
}

inline std::vector<uint8_t> StdInfoValue(uint64_t modified, uint32_t flags) {
  std::vector<uint8_t> v(72, 0);
  Put64(v, 8, modified);
  Put32(v, 32, flags);
  return v;
}

class CRecordBuilder {
 public:
  explicit CRecordBuilder(uint32_t size = 1024, uint16_t flags = 1) : m_bytes(size, 0) {
    std::memcpy(m_bytes.data(), "FILE", 4);
    m_usaOffset = 0x30;
    const size_t usaEnd = m_usaOffset + 2 * (size / 512 + 1);
    m_pos = (usaEnd + 7) & ~size_t{7};
    Put16(m_bytes, 16, 1);  // sequence number
    Put16(m_bytes, 18, 1);  // link count
    Put16(m_bytes, 20, static_cast<uint16_t>(m_pos));
    Put16(m_bytes, 22, flags);
    Put32(m_bytes, 28, size);
  }

  // Appends a resident attribute; returns its offset.
  size_t AddResident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"") {
    const size_t nameOff = 24;
    const size_t valueOff = (nameOff + 2 * name.size() + 7) & ~size_t{7};
    const size_t length = (valueOff + value.size() + 7) & ~size_t{7};
    const size_t at = Take(length);
    Put32(m_bytes, at, type);
    Put32(m_bytes, at + 4, static_cast<uint32_t>(length));
    m_bytes[at + 9] = static_cast<uint8_t>(name.size());
    Put16(m_bytes, at + 10, static_cast<uint16_t>(nameOff));
    Put16(m_bytes, at + 14, m_nextId++);
    Put32(m_bytes, at + 16, static_cast<uint32_t>(value.size()));
    Put16(m_bytes, at + 20, static_cast<uint16_t>(valueOff));
    PutName(m_bytes, at + nameOff, name);
    std::copy(value.begin(), value.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at + valueOff));
    return at;
  }

  // Appends a non-resident attribute with the given run list bytes (ended by a 0 here).
  size_t AddNonResident(uint32_t type, uint64_t startVcn, uint64_t lastVcn, uint64_t allocSize,
                        uint64_t dataSize, const std::vector<uint8_t>& runs, const std::u16string& name = u"",
                        uint16_t flags = 0) {
    const size_t nameOff = 64;
    const size_t runOff = (nameOff + 2 * name.size() + 7) & ~size_t{7};
    const size_t length = (runOff + runs.size() + 1 + 7) & ~size_t{7};
    const size_t at = Take(length);
    Put32(m_bytes, at, type);
    Put32(m_bytes, at + 4, static_cast<uint32_t>(length));
    m_bytes[at + 8] = 1;
    m_bytes[at + 9] = static_cast<uint8_t>(name.size());
    Put16(m_bytes, at + 10, static_cast<uint16_t>(nameOff));
    Put16(m_bytes, at + 12, flags);
    Put16(m_bytes, at + 14, m_nextId++);
    Put64(m_bytes, at + 16, startVcn);
    Put64(m_bytes, at + 24, lastVcn);
    Put16(m_bytes, at + 32, static_cast<uint16_t>(runOff));
    Put64(m_bytes, at + 40, allocSize);
    Put64(m_bytes, at + 48, dataSize);
    Put64(m_bytes, at + 56, dataSize);
    PutName(m_bytes, at + nameOff, name);
    std::copy(runs.begin(), runs.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at + runOff));
    return at;
  }

  // The record with its end marker, protected by its update sequence.
  std::vector<uint8_t> Finish(uint16_t usn = 0x0102) {
    std::vector<uint8_t> out = m_bytes;
    Put32(out, m_pos, 0xFFFFFFFF);
    Put32(out, 24, static_cast<uint32_t>(m_pos + 8));
    Protect(out, m_usaOffset, usn);
    return out;
  }
  // The record as it stands, end marker set, without the update sequence applied.
  std::vector<uint8_t> Plain() {
    std::vector<uint8_t> out = m_bytes;
    Put32(out, m_pos, 0xFFFFFFFF);
    return out;
  }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

 private:
  size_t Take(size_t length) {
    const size_t at = m_pos;
    m_pos += length;
    return at;
  }
  std::vector<uint8_t> m_bytes;
  uint16_t m_usaOffset;
  size_t m_pos;
  uint16_t m_nextId = 0;
};

// One index entry: a $FILE_NAME key (null for the last entry of a node) and, with
// subNode != ~0, the sub-node VCN in its last 8 bytes.
inline std::vector<uint8_t> IndexEntryBytes(uint64_t fileRef, const std::vector<uint8_t>* key, bool last,
                                            uint64_t subNode = ~uint64_t{0}) {
  const bool hasSub = subNode != ~uint64_t{0};
  const size_t keyLen = key ? key->size() : 0;
  size_t length = (16 + keyLen + 7) & ~size_t{7};
  if (hasSub) length += 8;
  std::vector<uint8_t> e(length, 0);
  Put64(e, 0, fileRef);
  Put16(e, 8, static_cast<uint16_t>(length));
  Put16(e, 10, static_cast<uint16_t>(keyLen));
  Put16(e, 12, static_cast<uint16_t>((hasSub ? 1 : 0) | (last ? 2 : 0)));
  if (key) std::copy(key->begin(), key->end(), e.begin() + 16);
  if (hasSub) Put64(e, length - 8, subNode);
  return e;
}

inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// $INDEX_ROOT value over file names with the given entries.
inline std::vector<uint8_t> IndexRootValue(const std::vector<uint8_t>& entries, uint32_t blockSize = 4096,
                                           bool large = false) {
  std::vector<uint8_t> v(32, 0);
  Put32(v, 0, 0x30);
  Put32(v, 4, 1);  // collation: file names
  Put32(v, 8, blockSize);
  v[12] = 1;
  Put32(v, 16, 16);                                          // first entry, from offset 16
  Put32(v, 20, static_cast<uint32_t>(16 + entries.size()));  // total size, from offset 16
  Put32(v, 24, static_cast<uint32_t>(16 + entries.size()));
  v[28] = large ? 1 : 0;
  v.insert(v.end(), entries.begin(), entries.end());
  return v;
}

// One "INDX" block of blockSize bytes at a VCN, protected.
inline std::vector<uint8_t> IndexBlockBytes(uint32_t blockSize, uint64_t vcn,
                                            const std::vector<uint8_t>& entries, uint16_t usn = 0x0203) {
  std::vector<uint8_t> b(blockSize, 0);
  std::memcpy(b.data(), "INDX", 4);
  Put64(b, 16, vcn);
  const size_t usaOffset = 0x28;
  const size_t usaEnd = usaOffset + 2 * (blockSize / 512 + 1);
  const size_t first = ((usaEnd + 7) & ~size_t{7}) - 24;
  Put32(b, 24, static_cast<uint32_t>(first));
  Put32(b, 28, static_cast<uint32_t>(first + entries.size()));
  Put32(b, 32, blockSize - 24);
  std::copy(entries.begin(), entries.end(), b.begin() + static_cast<std::ptrdiff_t>(24 + first));
  Protect(b, static_cast<uint16_t>(usaOffset), usn);
  return b;
}

}  // namespace ntfstest
