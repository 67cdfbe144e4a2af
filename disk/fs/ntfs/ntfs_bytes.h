// Checked little-endian reads of on-disk NTFS structures.
//
// Every structure of a volume is read through a CByteView: each access is range-checked
// with an overflow-safe test (off <= size && len <= size - off), and an access outside
// the view reads as zero instead of touching memory past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class CByteView {
 public:
  CByteView() = default;
  CByteView(const uint8_t* data, size_t size) : m_pData(data), m_nSize(data ? size : 0) {}

  const uint8_t* Data() const { return m_pData; }
  size_t Size() const { return m_nSize; }

  bool Has(size_t off, size_t len) const { return off <= m_nSize && len <= m_nSize - off; }

  // Pointer to len bytes at off, or null when they do not lie inside the view.
  const uint8_t* Ptr(size_t off, size_t len) const { return Has(off, len) ? m_pData + off : nullptr; }

  // The bytes from off to the end of the view (empty when off lies outside).
  CByteView From(size_t off) const { return off <= m_nSize ? CByteView(m_pData + off, m_nSize - off) : CByteView(); }
  CByteView Sub(size_t off, size_t len) const { return Has(off, len) ? CByteView(m_pData + off, len) : CByteView(); }

  uint8_t U8(size_t off) const { return Has(off, 1) ? m_pData[off] : 0; }
  uint16_t U16(size_t off) const { return static_cast<uint16_t>(Le(off, 2)); }
  uint32_t U32(size_t off) const { return static_cast<uint32_t>(Le(off, 4)); }
  uint64_t U64(size_t off) const { return Le(off, 8); }
  // Little-endian unsigned value of n bytes (n <= 8).
  uint64_t Le(size_t off, size_t n) const {
    if (n > 8 || !Has(off, n)) return 0;
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | m_pData[off + i];
    return v;
  }
  bool Equals(size_t off, const char* text, size_t len) const {
    const uint8_t* p = Ptr(off, len);
    return p && std::memcmp(p, text, len) == 0;
  }

 private:
  const uint8_t* m_pData = nullptr;
  size_t m_nSize = 0;
};

// Little-endian stores into buffers the caller sized.
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
