// Compound files built by hand for the office plug-in's tests: sectors placed by number, the
// FAT and DIFAT as the test wants them, directory entries, and the streams inside
// (SummaryInformation property sets).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace officetest {

inline constexpr uint32_t kEnd = 0xFFFFFFFE;
inline constexpr uint32_t kFree = 0xFFFFFFFF;
inline constexpr uint32_t kFatMark = 0xFFFFFFFD;

inline void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A compound file laid out by the test: sectors placed by number, the FAT and the DIFAT as
// given. Sector n lies at (n + 1) x S.
class CompoundBuilder {
 public:
  explicit CompoundBuilder(uint16_t major = 3) : m_s(major == 3 ? 512u : 4096u) {
    m_header.assign(m_s, 0);
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(m_header.data(), sig, 8);
    PutU16(m_header, 24, 0x3E);
    PutU16(m_header, 26, major);
    PutU16(m_header, 28, 0xFFFE);
    PutU16(m_header, 30, major == 3 ? 9 : 12);
    PutU16(m_header, 32, 6);
    PutU32(m_header, 40, major == 3 ? 0 : 1);
    PutU32(m_header, 56, 4096);
    PutU32(m_header, 60, kEnd);
    PutU32(m_header, 68, kEnd);
    for (int i = 0; i < 109; ++i) PutU32(m_header, 76 + 4 * static_cast<size_t>(i), kFree);
  }
  uint32_t S() const { return m_s; }
  std::vector<uint8_t>& Header() { return m_header; }

  // The FAT sectors, in FAT order; more than 109 go into DIFAT sectors at difatAt.
  void SetFatSectors(const std::vector<uint32_t>& where, const std::vector<uint32_t>& difatAt = {}) {
    m_fatSectors = where;
    PutU32(m_header, 44, static_cast<uint32_t>(where.size()));
    for (size_t i = 0; i < where.size() && i < 109; ++i) PutU32(m_header, 76 + 4 * i, where[i]);
    const uint32_t per = m_s / 4 - 1;
    PutU32(m_header, 72, static_cast<uint32_t>(difatAt.size()));
    PutU32(m_header, 68, difatAt.empty() ? kEnd : difatAt[0]);
    size_t next = 109;
    for (size_t d = 0; d < difatAt.size(); ++d) {
      std::vector<uint8_t>& sector = Sector(difatAt[d]);
      for (uint32_t k = 0; k < per; ++k) PutU32(sector, 4 * k, next < where.size() ? where[next++] : kFree);
      PutU32(sector, 4 * per, d + 1 < difatAt.size() ? difatAt[d + 1] : kEnd);
      Fat(difatAt[d], 0xFFFFFFFC);
    }
    for (uint32_t f : where) Fat(f, kFatMark);
  }
  void Fat(uint32_t n, uint32_t value) {
    if (m_fat.size() <= n) m_fat.resize(n + 1, kFree);
    m_fat[n] = value;
  }
  // A chain over the given sectors.
  void Chain(const std::vector<uint32_t>& sectors) {
    for (size_t i = 0; i < sectors.size(); ++i)
      Fat(sectors[i], i + 1 < sectors.size() ? sectors[i + 1] : kEnd);
  }
  std::vector<uint8_t>& Sector(uint32_t n) {
    auto& s = m_sectors[n];
    if (s.empty()) s.assign(m_s, 0);
    return s;
  }
  // Directory entry index of directory sector n.
  void Entry(uint32_t n, uint32_t index, const std::u16string& name, uint8_t type, uint32_t start,
             uint32_t size, uint32_t right = kFree, uint32_t child = kFree) {
    std::vector<uint8_t>& s = Sector(n);
    const size_t at = 128 * index;
    for (size_t i = 0; i < name.size() && i < 31; ++i) PutU16(s, at + 2 * i, name[i]);
    PutU16(s, at + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
    s[at + 66] = type;
    PutU32(s, at + 68, kFree);
    PutU32(s, at + 72, right);
    PutU32(s, at + 76, child);
    PutU32(s, at + 116, start);
    PutU32(s, at + 120, size);
  }
  void Stream(const std::vector<uint32_t>& sectors, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < sectors.size(); ++i) {
      std::vector<uint8_t>& s = Sector(sectors[i]);
      const size_t from = i * m_s;
      if (from < data.size())
        std::memcpy(s.data(), data.data() + from, std::min<size_t>(m_s, data.size() - from));
    }
    Chain(sectors);
  }
  // The file up to its last placed sector (and at least through the FAT's last used entry).
  std::vector<uint8_t> Build() {
    uint32_t last = 0;
    for (const auto& [n, s] : m_sectors) last = std::max(last, n);
    for (uint32_t f : m_fatSectors) last = std::max(last, f);
    std::vector<uint8_t> out(m_header);
    out.resize((static_cast<size_t>(last) + 2) * m_s, 0);
    for (const auto& [n, s] : m_sectors)
      std::memcpy(out.data() + (static_cast<size_t>(n) + 1) * m_s, s.data(), m_s);
    const uint32_t per = m_s / 4;
    for (size_t i = 0; i < m_fatSectors.size(); ++i) {
      for (uint32_t k = 0; k < per; ++k) {
        const size_t entry = i * per + k;
        const uint32_t v = entry < m_fat.size() ? m_fat[entry] : kFree;
        PutU32(out, (static_cast<size_t>(m_fatSectors[i]) + 1) * m_s + 4 * k, v);
      }
    }
    return out;
  }

 private:
  uint32_t m_s;
  std::vector<uint8_t> m_header;
  std::vector<uint32_t> m_fatSectors;
  std::vector<uint32_t> m_fat;
  std::map<uint32_t, std::vector<uint8_t>> m_sectors;
};

struct NamedStream {
  std::u16string Name;
  std::vector<uint8_t> Data;  // empty: an entry with no data
};

// A version-3 file: FAT in sector 0, the directory from sector 1 (root and the streams as
// one chain of right siblings), stream data behind. Streams of 4096 bytes or more only.
inline std::vector<uint8_t> SimpleCompound(const std::vector<NamedStream>& streams) {
  CompoundBuilder b;
  b.SetFatSectors({0});
  const uint32_t entries = static_cast<uint32_t>(streams.size()) + 1;
  const uint32_t dirSectors = (entries + 3) / 4;
  std::vector<uint32_t> dir;
  for (uint32_t i = 0; i < dirSectors; ++i) dir.push_back(1 + i);
  b.Chain(dir);
  PutU32(b.Header(), 48, 1);
  b.Entry(1, 0, u"Root Entry", 5, kEnd, 0, kFree, streams.empty() ? kFree : 1);
  uint32_t next = 1 + dirSectors;
  for (uint32_t i = 0; i < streams.size(); ++i) {
    const uint32_t id = i + 1;
    const auto& s = streams[i];
    const uint32_t count = static_cast<uint32_t>((s.Data.size() + 511) / 512);
    std::vector<uint32_t> sectors;
    for (uint32_t k = 0; k < count; ++k) sectors.push_back(next++);
    if (!sectors.empty()) b.Stream(sectors, s.Data);
    b.Entry(1 + id / 4, id % 4, s.Name, 2, sectors.empty() ? 0 : sectors[0],
            static_cast<uint32_t>(s.Data.size()), id + 1 < entries ? id + 1 : kFree);
  }
  return b.Build();
}

// A SummaryInformation stream (4096 bytes, so it lies in regular sectors) whose section
// holds the properties given: id and the value bytes (type first).
inline std::vector<uint8_t> SummaryStream(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& properties) {
  std::vector<uint8_t> s(4096, 0);
  PutU16(s, 0, 0xFFFE);
  PutU32(s, 24, 1);
  const uint8_t fmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                             0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  std::memcpy(s.data() + 28, fmtid, 16);
  const size_t section = 48;
  PutU32(s, 44, section);
  PutU32(s, section + 4, static_cast<uint32_t>(properties.size()));
  size_t value = 8 + 8 * properties.size();
  for (size_t i = 0; i < properties.size(); ++i) {
    PutU32(s, section + 8 + 8 * i, properties[i].first);
    PutU32(s, section + 12 + 8 * i, static_cast<uint32_t>(value));
    std::memcpy(s.data() + section + value, properties[i].second.data(), properties[i].second.size());
    value += (properties[i].second.size() + 3) / 4 * 4;
  }
  return s;
}

inline std::vector<uint8_t> String8(const std::string& text, uint32_t storedLength) {
  std::vector<uint8_t> v(8 + text.size(), 0);
  PutU32(v, 0, 30);
  PutU32(v, 4, storedLength);
  std::memcpy(v.data() + 8, text.data(), text.size());
  return v;
}

inline std::vector<uint8_t> String16(const std::u16string& text) {
  std::vector<uint8_t> v(8 + 2 * (text.size() + 1), 0);
  PutU32(v, 0, 31);
  PutU32(v, 4, static_cast<uint32_t>(text.size() + 1));
  for (size_t i = 0; i < text.size(); ++i) PutU16(v, 8 + 2 * i, text[i]);
  return v;
}

inline const std::u16string kSummaryName = u"\u0005SummaryInformation";

}  // namespace officetest
