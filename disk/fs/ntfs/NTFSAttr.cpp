/*
 * Reads attribute values, whether they lie inside the file record or in clusters on the volume.
 * The base constructor copies the volume's geometry and handle and limits the attribute's length
 * to its record. A resident value is copied straight out of the record, while a non-resident
 * attribute decodes its run list at construction; its byte reads are split into cluster reads,
 * which ReadRange maps through the runs to device reads. Header and value pointers refer to the
 * record's buffer, so an attribute must not be used after that buffer is gone.
 */
#include "disk/fs/ntfs/NTFSAttr.h"

#include <algorithm>
#include <cstring>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "disk/fs/ntfs/ntfs_text.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

bool NtfsReadDevice(qx::FileHandle handle, uint64_t partitionOffset, uint64_t volumeOffset, void* dest,
                    uint32_t length, uint32_t* got) {
  if (got) *got = 0;
  if (handle == qx::kInvalidHandle) {
    qx::SetLastErrorCode(qx::kErrInvalidHandle);
    return false;
  }
  // Subtracting keeps the sum of the two offsets from wrapping before it is compared.
  if (partitionOffset > ntfs_limits::kMaxDeviceOffset ||
      volumeOffset > ntfs_limits::kMaxDeviceOffset - partitionOffset) {
    qx::SetLastErrorCode(qx::kErrSeek);
    return false;
  }
  // Positional: one system call, and the handle's file pointer is left alone.
  return qx::ReadHandleAt(handle, static_cast<int64_t>(partitionOffset + volumeOffset), dest, length, got);
}

// ---- CAttrBase ----

CAttrBase::CAttrBase(const uint8_t* header, CFileRecord* record) : m_pHeader(header), m_pFileRecord(record) {
  CNTFSVolume* volume = record ? record->GetVolume() : nullptr;
  if (volume) {
    m_wBytesPerSector = volume->m_wBytesPerSector;
    m_dwClusterSize = volume->m_dwClusterSize;
    m_dwIndexBlockSize = volume->m_dwIndexBlockSize;
    m_hVolume = volume->m_hVolume;
    m_ullPartitionOffset = volume->GetPartitionOffset();
  }
  if (!header) return;
  // The attribute's length, cut to the bytes left in the record that holds it.
  size_t available = SIZE_MAX;
  // A header outside the record's buffer gets no bytes, and the constructor then leaves the length
  // unset; without a buffer to compare with, the stored length is taken as it is. Addresses are
  // compared as integers because C++ does not define an order for pointers into different objects.
  if (record && record->GetRecordBuffer()) {
    const auto begin = reinterpret_cast<uintptr_t>(record->GetRecordBuffer());
    const auto end = begin + record->GetRecordSize();
    const auto at = reinterpret_cast<uintptr_t>(header);
    available = (at >= begin && at < end) ? end - at : 0;
  }
  if (available < 8) return;
  const uint32_t length = static_cast<uint32_t>(header[4] | (header[5] << 8) | (header[6] << 16)) |
                          (static_cast<uint32_t>(header[7]) << 24);
  m_dwAttrLength = static_cast<uint32_t>(std::min<size_t>(length, available));
}

bool CAttrBase::ReadName(std::u16string* name) const {
  const CByteView h = Header();
  const uint8_t units = h.GetU8(9);
  const uint8_t* p = h.Ptr(h.GetU16LE(10), size_t{units} * 2);
  if (!p) return false;
  *name = NtfsReadUtf16Le(p, units);
  return true;
}

// Zero means unnamed, a positive result is the length copied, and a negative one means nothing was
// copied. For a buffer that is null or too small it is minus the length without the terminator: a
// name of 4 characters gives -4 for a size of 4 and needs 5. A name that runs outside the
// attribute gives minus its stored unit count.
int CAttrBase::GetAttrName(wchar_t* buffer, int sizeInChars) const {
  const int units = Header().GetU8(9);
  if (units == 0) return 0;
  std::u16string name;
  if (!ReadName(&name)) return -units;
  const std::wstring wide = qx::Utf16ToWide(name);
  const int len = static_cast<int>(wide.size());
  if (!buffer || sizeInChars < len + 1) return -len;
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[len] = L'\0';
  return len;
}

int CAttrBase::GetAttrName(char* buffer, int sizeInBytes) const {
  const int units = Header().GetU8(9);
  if (units == 0) return 0;
  std::u16string name;
  if (!ReadName(&name)) return -units;
  const std::string text = qx::WideToAnsi(qx::Utf16ToWide(name));
  const int len = static_cast<int>(text.size());
  if (!buffer || sizeInBytes < len + 1) return -len;
  std::memcpy(buffer, text.data(), text.size());
  buffer[len] = '\0';
  return len;
}

// A name that cannot be read comes back empty, the same as no name; JoinExtents compares pieces by
// this string.
std::wstring CAttrBase::GetAttrNameString() const {
  std::u16string name;
  if (Header().GetU8(9) == 0 || !ReadName(&name)) return std::wstring();
  return qx::Utf16ToWide(name);
}

// ---- CAttrResident ----

CAttrResident::CAttrResident(const uint8_t* header, CFileRecord* record) : CAttrBase(header, record) {
  const CByteView h = Header();
  if (!h.Has(0, ntfs_limits::kResidentHeaderSize)) return;
  const uint32_t length = h.GetU32LE(16);
  const uint16_t offset = h.GetU16LE(20);
  if (const uint8_t* value = h.Ptr(offset, length)) {
    m_pValue = value;
    m_dwValueLength = length;
  }
}

uint64_t CAttrResident::GetDataSize(uint64_t* allocSize) const {
  if (allocSize) *allocSize = m_dwValueLength;
  return m_dwValueLength;
}

// A read that crosses the end is shortened and succeeds: from a 100-byte value, 20 bytes at offset
// 90 deliver 10. Starting at the end fails, unlike ReadBytes, which returns 1 with no bytes there.
// A zero length succeeds before the other arguments are looked at.
int CAttrResident::ReadData(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (length == 0) return 1;
  if (!offset || !dest || *offset >= m_dwValueLength) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, m_dwValueLength - *offset));
  std::memcpy(dest, m_pValue + *offset, n);
  if (done) *done = n;
  return 1;
}

// ---- CAttrNonResident ----

CAttrNonResident::CAttrNonResident(const uint8_t* header, CFileRecord* record) : CAttrBase(header, record) {
  DecodeRuns();
}

// An entry is a head byte, a length and a signed LCN delta from the previous run. The bytes 21 08
// 00 10 give 1 length byte and 2 delta bytes: 8 clusters at LCN 4096, VCN 0 to 7. A following 11
// 04 F0 gives 4 clusters with delta -16, so LCN 4080, VCN 8 to 11. VCNs count from 0 in each
// extent, whatever its start VCN; AppendExtent shifts them.
void CAttrNonResident::DecodeRuns() {
  const CByteView h = Header();
  if (!h.Has(0, ntfs_limits::kNonResidentHeaderSize)) return;  // no runs, invalid
  m_ullStartVcn = h.GetU64LE(16);
  const uint64_t lastVcn = h.GetU64LE(24);
  // An attribute without clusters stores a last VCN of -1, so with start 0 this is the largest
  // 64-bit value and the span below wraps to 0.
  const uint64_t maxLast = lastVcn - m_ullStartVcn;  // highest VCN a run may reach
  m_ullVcnSpan = maxLast + 1;
  m_ullAllocSize = h.GetU64LE(40);
  m_ullDataSize = h.GetU64LE(48);

  size_t pos = h.GetU16LE(32);
  int64_t lcn = 0;
  uint64_t vcn = 0;
  m_nRunListValid = 1;
  for (uint32_t runs = 0; runs < ntfs_limits::kMaxRunsPerAttribute; ++runs) {
    if (!h.Has(pos, 1)) {  // the list runs off the attribute without its end byte
      m_nRunListValid = 0;
      return;
    }
    const uint8_t head = h.GetU8(pos);
    if (head == 0) return;
    const uint32_t lenBytes = head & 0x0F;
    const uint32_t offBytes = head >> 4;
    if (lenBytes > 8 || offBytes > 8) return;  // the runs so far stand
    if (!h.Has(pos + 1, lenBytes + offBytes)) {
      m_nRunListValid = 0;
      return;
    }
    const uint64_t length = h.GetLE(pos + 1, lenBytes);
    if (length >> 63) return;
    uint64_t rawDelta = h.GetLE(pos + 1 + lenBytes, offBytes);
    // Extends the sign of a delta shorter than 8 bytes: the single byte F0 is 240 with its top bit
    // set and becomes -16.
    if (offBytes > 0 && offBytes < 8 && (rawDelta >> (8 * offBytes - 1)) & 1)
      rawDelta |= ~uint64_t{0} << (8 * offBytes);
    const auto delta = static_cast<int64_t>(rawDelta);
    int64_t next = 0;
    if (__builtin_add_overflow(lcn, delta, &next) || next < 0) {
      m_nRunListValid = 0;  // the runs decoded so far stay
      return;
    }
    lcn = next;
    // A delta of 0 marks a hole, stored as LCN -1. The running lcn is left unchanged, so the next
    // delta still counts from the last real run.
    tagDataRun_Entry run{delta == 0 ? -1 : lcn, length, vcn, vcn + length - 1};
    vcn += length;
    // A run past the header's last VCN contradicts the header, so here the earlier runs are
    // dropped too, unlike in the other failures.
    if (run.LastVCN > maxLast) {
      m_DataRunList.Clear();
      m_nRunListValid = 0;
      return;
    }
    m_DataRunList.Append(new tagDataRun_Entry(run));
    pos += 1 + lenBytes + offBytes;
  }
  m_nRunListValid = 0;  // more runs than a record can hold
}

uint64_t CAttrNonResident::GetDataSize(uint64_t* allocSize) const {
  if (allocSize) *allocSize = m_ullAllocSize;
  return m_ullDataSize;
}

uint8_t* CAttrNonResident::ClusterBuffer() {
  // One per thread, kept from read to read: attributes live for one file each, and a buffer
  // of their own cost an allocation per file. A read uses it only until it returns.
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < m_dwClusterSize) buffer.resize(m_dwClusterSize);
  return buffer.data();
}

// Returns 0 only for arguments it refuses. A failed device read still returns 1, with delivered
// counting just the pieces completed before it, so callers have to compare the count. Holes read
// as zeros in plain mode and deliver nothing in raw mode.
int CAttrNonResident::ReadRange(bool raw, uint64_t vcn, uint32_t count, void* dest, uint32_t destSize,
                                uint32_t* delivered) {
  if (delivered) *delivered = 0;
  const uint64_t cs = m_dwClusterSize;
  if (cs == 0 || !dest) return 0;
  if (vcn > m_ullVcnSpan || count > m_ullVcnSpan - vcn) return 0;
  if (uint64_t{count} * cs > destSize) return 0;

  auto* out = static_cast<uint8_t*>(dest);
  uint64_t left = count;
  uint64_t done = 0;
  // One pass is enough because the runs are in VCN order and vcn only grows. The walk position is
  // kept in the list itself, so two reads of one attribute must not overlap in time.
  for (tagDataRun_Entry* run = m_DataRunList.First(); run && left > 0; run = m_DataRunList.Next()) {
    if (vcn < run->StartVCN || vcn > run->LastVCN) continue;
    // With vcn 10 in a run of VCN 8 to 11 and 5 clusters left, 2 come from this run and 3 from
    // later ones.
    const uint64_t n = std::min(left, run->LastVCN - vcn + 1);
    if (run->LCN == -1) {
      if (raw) {  // skipped: neither delivered nor counted
        vcn = run->LastVCN + 1;
        continue;
      }
      std::memset(out, 0, n * cs);
    } else {
      const uint64_t cluster = static_cast<uint64_t>(run->LCN) + (vcn - run->StartVCN);
      if (cluster < static_cast<uint64_t>(run->LCN) || cluster > ntfs_limits::kMaxDeviceOffset / cs) break;
      uint32_t got = 0;
      // Fits in 32 bits, since count * cs was checked against destSize.
      const auto bytes = static_cast<uint32_t>(n * cs);
      if (!NtfsReadDevice(m_hVolume, m_ullPartitionOffset, cluster * cs, out, bytes, &got) || got != bytes)
        break;
    }
    done += n;
    left -= n;
    out += n * cs;
    vcn += n;
  }
  if (delivered) *delivered = static_cast<uint32_t>(done * cs);
  return 1;
}

int CAttrNonResident::ReadVcnRange(uint64_t vcn, uint32_t count, void* dest, uint32_t destSize,
                                   uint32_t* delivered) {
  return ReadRange(false, vcn, count, dest, destSize, delivered);
}

int CAttrNonResident::ReadVcnRangeRaw(uint64_t vcn, uint32_t count, void* dest, uint32_t destSize,
                                      uint32_t* delivered) {
  return ReadRange(true, vcn, count, dest, destSize, delivered);
}

// Splits a byte range at cluster borders. With 4096-byte clusters, 10000 bytes at offset 5000
// start 904 bytes into VCN 1: 3192 bytes come through the buffer, 4096 go straight to the
// destination and the last 2712 use the buffer again. On failure done still holds the bytes copied
// by then.
int CAttrNonResident::ReadBytes(bool raw, const uint64_t* offset, void* dest, uint32_t length,
                                uint32_t* done) {
  if (done) *done = 0;
  if (length == 0) return 1;
  const uint32_t cs = m_dwClusterSize;
  if (!offset || !dest || cs == 0) return 0;
  const uint64_t off = *offset;
  if (off > m_ullDataSize) return 0;
  // Plain reads end at the data size. Raw reads deliver stored clusters and end with the
  // attribute's clusters instead: the LZNT1 chunks of a file's last compression unit can
  // run past its data size (a nearly incompressible tail), and cutting them there would
  // leave that unit undecodable.
  uint64_t end = m_ullDataSize;
  if (raw && m_ullVcnSpan <= UINT64_MAX / cs) end = std::max(end, m_ullVcnSpan * cs);
  if (length > end - off) length = static_cast<uint32_t>(end - off);
  if (length == 0) return 1;

  uint64_t vcn = off / cs;
  const uint32_t skip = static_cast<uint32_t>(off % cs);
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t total = 0;
  uint32_t got = 0;
  auto finish = [&](int result) {
    if (done) *done = total;
    return result;
  };

  // A partial first cluster goes through the cluster buffer.
  if (skip != 0) {
    uint8_t* buf = ClusterBuffer();
    if (!ReadRange(raw, vcn, 1, buf, cs, &got)) return finish(0);
    const uint32_t n = std::min(cs - skip, length);
    if (!raw) {
      // Plain reads count holes as delivered, so a short count means that a device read failed or
      // that no run covers the cluster.
      if (got != cs) return finish(0);
      std::memcpy(out, buf + skip, n);
      total += n;
    } else {
      const uint32_t avail = got > skip ? std::min(got - skip, n) : 0;
      std::memcpy(out, buf + skip, avail);
      total += avail;
    }
    out += n;
    length -= n;
    ++vcn;
  }

  // Whole clusters straight into the destination.
  const uint32_t whole = length / cs;
  if (whole > 0) {
    const uint32_t bytes = whole * cs;
    if (!ReadRange(raw, vcn, whole, out, bytes, &got)) return finish(0);
    if (!raw && got != bytes) return finish(0);
    total += got;
    out += bytes;
    length -= bytes;
    vcn += whole;
  }

  // A partial last cluster through the buffer.
  if (length > 0) {
    uint8_t* buf = ClusterBuffer();
    if (!ReadRange(raw, vcn, 1, buf, cs, &got)) return finish(0);
    if (!raw) {
      if (got != cs) return finish(0);
      std::memcpy(out, buf, length);
      total += length;
    } else {
      const uint32_t avail = std::min(got, length);
      std::memcpy(out, buf, avail);
      total += avail;
    }
  }
  return finish(1);
}

int CAttrNonResident::ReadData(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) {
  return ReadBytes(false, offset, dest, length, done);
}

int CAttrNonResident::ReadDataRaw(const uint64_t* offset, void* dest, uint32_t length, uint32_t* done) {
  return ReadBytes(true, offset, dest, length, done);
}

// The extent must start exactly where this attribute ends. With a span of 100, an extent that
// starts at 100 and has a run at VCN 0 to 49 adds it as 100 to 149, and the span becomes 150. The
// runs are copied, so the caller may delete the extent afterwards. The data and allocated sizes
// stay those of the head, and an invalid run list in the extent makes the joined one invalid.
bool CAttrNonResident::AppendExtent(const CAttrNonResident& extent) {
  const uint64_t shift = extent.m_ullStartVcn - m_ullStartVcn;
  if (extent.m_ullStartVcn < m_ullStartVcn || shift != m_ullVcnSpan) return false;
  if (extent.m_ullVcnSpan > UINT64_MAX - m_ullVcnSpan) return false;
  if (static_cast<uint64_t>(m_DataRunList.GetCount()) + extent.m_DataRunList.GetCount() >
      ntfs_limits::kMaxRunsPerAttribute * 16ull) {
    return false;
  }
  extent.m_DataRunList.ForEach([&](const tagDataRun_Entry* run) {
    m_DataRunList.Append(
        new tagDataRun_Entry{run->LCN, run->Clusters, run->StartVCN + shift, run->LastVCN + shift});
  });
  m_ullVcnSpan += extent.m_ullVcnSpan;
  if (!extent.m_nRunListValid) m_nRunListValid = 0;
  return true;
}
