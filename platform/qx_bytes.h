// Checked little- and big-endian reads over a byte range of known length: the one byte view
// through which the disk readers, the boot-sector recogniser and the format plug-ins read
// every on-disk or in-file structure.
//
// Each access is range-checked with a test that cannot overflow (off <= size && len <=
// size - off). Two forms of each read:
//   GetU16LE(off)        the value, or 0 when the bytes are not all inside the view;
//   GetU16LE(off, &out)  true with *out set, or false with *out left alone.
//
// Header-only and free of dependencies beyond the C++ standard library, so that a format
// plug-in compiles it in without linking anything of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qx {

class CByteView {
 public:
  CByteView() = default;
  CByteView(const uint8_t* data, size_t size) : m_pData(data), m_uSize(data ? size : 0) {}
  explicit CByteView(std::span<const uint8_t> s) : CByteView(s.data(), s.size()) {}

  const uint8_t* Data() const { return m_pData; }
  size_t Size() const { return m_uSize; }

  // True when [off, off + len) lies inside the view.
  bool Has(size_t off, size_t len) const { return off <= m_uSize && len <= m_uSize - off; }

  // Pointer to len bytes at off, or null when they do not all lie inside the view.
  const uint8_t* Ptr(size_t off, size_t len) const { return Has(off, len) ? m_pData + off : nullptr; }

  // The bytes [off, off + len), or an empty view when they do not all fit.
  CByteView Sub(size_t off, size_t len) const {
    return Has(off, len) ? CByteView(m_pData + off, len) : CByteView();
  }
  // The bytes from off on, at most maxLen of them (empty when off lies outside).
  CByteView From(size_t off, size_t maxLen = SIZE_MAX) const {
    if (off > m_uSize) return {};
    const size_t rest = m_uSize - off;
    return CByteView(m_pData + off, maxLen < rest ? maxLen : rest);
  }

  // True when the len bytes at off equal expected.
  bool Equals(size_t off, const void* expected, size_t len) const {
    return Has(off, len) && (len == 0 || std::memcmp(m_pData + off, expected, len) == 0);
  }
  // True when the len bytes at off are all zero.
  bool IsZero(size_t off, size_t len) const {
    if (!Has(off, len)) return false;
    for (size_t i = 0; i < len; ++i) {
      if (m_pData[off + i] != 0) return false;
    }
    return true;
  }

  // Unsigned value of n bytes (n <= 8) at off, least significant byte first; 0 outside.
  uint64_t GetLE(size_t off, size_t n) const {
    if (n > 8 || !Has(off, n)) return 0;
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | m_pData[off + i];
    return v;
  }
  // The same, most significant byte first.
  uint64_t GetBE(size_t off, size_t n) const {
    if (n > 8 || !Has(off, n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | m_pData[off + i];
    return v;
  }

  uint8_t GetU8(size_t off) const { return Has(off, 1) ? m_pData[off] : 0; }
  uint16_t GetU16LE(size_t off) const { return static_cast<uint16_t>(GetLE(off, 2)); }
  uint32_t GetU32LE(size_t off) const { return static_cast<uint32_t>(GetLE(off, 4)); }
  uint64_t GetU64LE(size_t off) const { return GetLE(off, 8); }
  uint16_t GetU16BE(size_t off) const { return static_cast<uint16_t>(GetBE(off, 2)); }
  uint32_t GetU32BE(size_t off) const { return static_cast<uint32_t>(GetBE(off, 4)); }
  uint64_t GetU64BE(size_t off) const { return GetBE(off, 8); }

  bool GetU8(size_t off, uint8_t* out) const { return Checked(off, 1, GetU8(off), out); }
  bool GetU16LE(size_t off, uint16_t* out) const { return Checked(off, 2, GetU16LE(off), out); }
  bool GetU32LE(size_t off, uint32_t* out) const { return Checked(off, 4, GetU32LE(off), out); }
  bool GetU64LE(size_t off, uint64_t* out) const { return Checked(off, 8, GetU64LE(off), out); }
  bool GetU16BE(size_t off, uint16_t* out) const { return Checked(off, 2, GetU16BE(off), out); }
  bool GetU32BE(size_t off, uint32_t* out) const { return Checked(off, 4, GetU32BE(off), out); }
  bool GetU64BE(size_t off, uint64_t* out) const { return Checked(off, 8, GetU64BE(off), out); }

 private:
  template <class T>
  bool Checked(size_t off, size_t len, T value, T* out) const {
    if (out == nullptr || !Has(off, len)) return false;
    *out = value;
    return true;
  }

  const uint8_t* m_pData = nullptr;
  size_t m_uSize = 0;
};

}  // namespace qx
