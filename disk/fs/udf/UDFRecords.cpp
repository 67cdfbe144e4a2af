// UDF records: tags, timestamps, names, extended file entries and file identifier
// descriptors (ECMA-167 3/7.2, 1/7.3, 4/14.4, 4/14.17; OSTA UDF 2.1.1 for names).
#include "disk/fs/udf/UDFRecords.h"

#include <cstdio>

#include "disk/fs/udf/UDFLimits.h"
#include "platform/qx_bytes.h"

namespace {
qx::CByteView View(std::span<const uint8_t> d) { return qx::CByteView(d.data(), d.size()); }
}  // namespace

uint16_t GetUdfTagId(std::span<const uint8_t> d) { return d.size() < 16 ? 0 : View(d).GetU16LE(0); }

bool IsUdfTagChecksumRight(std::span<const uint8_t> d) {
  if (d.size() < 16) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  }
  return sum == d[4];
}

UDFTimestamp ReadUdfTimestamp(std::span<const uint8_t> d, size_t off) {
  UDFTimestamp t;
  const qx::CByteView v = View(d);
  if (!v.Has(off, 12)) return t;
  t.Year = v.GetU16LE(off + 2);
  t.Month = v.GetU8(off + 4);
  t.Day = v.GetU8(off + 5);
  t.Hour = v.GetU8(off + 6);
  t.Minute = v.GetU8(off + 7);
  return t;
}

std::wstring FormatUdfTime(const UDFTimestamp& t) {
  wchar_t buf[32];
  // The fields come from disk unchecked, yet the widest result, 65535-255-255 255:255, takes 21
  // characters and fits the buffer with its terminator.
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%04u-%02u-%02u %02u:%02u", t.Year, t.Month, t.Day, t.Hour,
                t.Minute);
  return buf;
}

std::wstring DecodeUdfName(std::span<const uint8_t> id) {
  std::wstring name;
  if (id.empty()) return name;
  const uint8_t comp = id[0];
  if (comp == 8 || comp == 254) {
    for (size_t i = 1; i < id.size(); ++i) name += static_cast<wchar_t>(id[i]);
  } else if (comp == 16 || comp == 255) {
    // A last byte without a partner is dropped: 16, 0x00, 0x41, 0x00 gives "A".
    for (size_t i = 1; i + 1 < id.size(); i += 2) name += static_cast<wchar_t>((id[i] << 8) | id[i + 1]);
  }
  return name;
}

bool UDFFileEntry::Parse(std::span<const uint8_t> d) {
  if (d.size() < 216 || !IsUdfTagChecksumRight(d)) return false;
  const qx::CByteView v = View(d);
  const uint32_t lea = v.GetU32LE(208);
  // From a 512-byte sector the two areas may take 512 - 216 = 296 bytes together. With L_EA 0 and
  // L_AD 16 the record holds two short descriptors and is 232 bytes long.
  const uint32_t lad = v.GetU32LE(212);
  // Both areas must lie inside the bytes read (64-bit sum: the lengths may be crafted).
  if (uint64_t{216} + lea + lad > d.size()) return false;
  m_uTagId = v.GetU16LE(0);
  m_uIcbFlags = v.GetU16LE(34);
  m_uObjectSize = v.GetU64LE(64);
  m_tModified = ReadUdfTimestamp(d, 92);
  m_uUniqueId = v.GetU64LE(200);
  m_uLengthAD = lad;
  // Clearing first keeps a reused object from holding the previous entry's area when L_AD is 0 or
  // above the cap. m_uLengthAD is set in either case, so a nonzero length does not prove that the
  // area is filled.
  m_vAllocArea.clear();
  if (lad >= 1 && lad <= udffs::kMaxAreaBytes)
    m_vAllocArea.assign(d.begin() + 216 + lea, d.begin() + 216 + lea + lad);
  m_uTotalLength = 216 + lea + lad;
  return true;
}

bool UDFFileIdentifier::Parse(std::span<const uint8_t> d) {
  if (d.size() < 38 || !IsUdfTagChecksumRight(d)) return false;
  const qx::CByteView v = View(d);
  const uint8_t lfi = v.GetU8(19);
  const uint16_t liu = v.GetU16LE(36);
  // The implementation use area of L_IU bytes lies between the fixed 38 bytes and the name. The
  // sum cannot overflow: 38 + 65535 + 255 is 65828. Padding after the name is not counted, so
  // whoever walks a chain must step over it.
  const uint32_t total = 38u + liu + lfi;
  if (total > d.size()) return false;
  // The tag identifier is stored without being tested here; WalkIdentifiers compares it.
  m_uTagId = v.GetU16LE(0);
  m_uCharacteristics = v.GetU8(18);
  m_uLengthFI = lfi;
  m_uIcbBlock = v.GetU32LE(24);
  m_vIdentifier.assign(d.begin() + 38 + liu, d.begin() + total);
  m_uTotalLength = total;
  return true;
}
