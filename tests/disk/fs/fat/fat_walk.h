// A directory walk over the FAT readers for the tests, built the way the deleted-file scan
// uses the readers: the two-cluster window, long names assembled across a cluster border,
// chains of deleted folders replaced by their first cluster. It lists every entry, live
// and deleted, with its path.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatNames.h"

namespace fattest {

struct FatItem {
  std::vector<std::wstring> comps;  // folder names then the entry's own name
  std::vector<bool> compShort;      // the component is an 8.3 name (no long name)
  std::vector<bool> compDeleted;    // the component's entry carries the deleted mark
  bool isDir = false;
  uint32_t size = 0;
  uint32_t first = 0;
  int pct = 0;
  std::wstring time;
  std::vector<uint8_t> entry;

  bool Deleted() const { return compDeleted.back(); }
};

template <class Vol>
class FatWalker {
  static constexpr bool kFat32 = std::is_base_of_v<CFAT32Volume, Vol>;
  using Cluster = std::conditional_t<kFat32, uint32_t, uint16_t>;

 public:
  explicit FatWalker(Vol& v) : m_vol(v) {}

  std::vector<FatItem> Walk() {
    m_items.clear();
    FatItem root;
    if constexpr (kFat32) {
      WalkDir(m_vol.m_uRootCluster, root, 0);
    } else {
      uint16_t count = 0;
      std::vector<uint8_t> buf = m_vol.ReadRootDirectory(&count);
      ScanEntries(buf, 0, count, root, 0);
    }
    return m_items;
  }

 private:
  void WalkDir(uint32_t first, const FatItem& parent, int depth) {
    if (depth > 32 || !m_visited.insert(first).second) return;
    std::vector<Cluster> list;
    if (!m_vol.GetFileClusterList(static_cast<Cluster>(first), list, 0))
      list.assign(1, static_cast<Cluster>(first));
    const uint32_t cs = m_vol.m_uClusterSize;
    const uint32_t perCluster = cs / 32;
    std::vector<uint8_t> window(2 * static_cast<size_t>(cs), 0);
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) std::copy(window.begin() + cs, window.end(), window.begin());
      if (!m_vol.ReadClusters(list[i], window.data() + cs, cs)) continue;
      ScanEntries(window, perCluster, perCluster, parent, depth);
    }
  }

  // Entries [start, start + count) of buf; long names may begin before start.
  void ScanEntries(const std::vector<uint8_t>& buf, uint32_t start, uint32_t count, const FatItem& parent,
                   int depth) {
    for (uint32_t j = 0; j < count; ++j) {
      const size_t idx = start + j;
      if ((idx + 1) * 32 > buf.size()) return;
      std::span<const uint8_t> e(buf.data() + idx * 32, 32);
      fatfs::ByteView v(e);
      if (v.GetU8(0) == 0) return;
      const uint8_t attr = v.GetU8(11);
      if (attr == 0x0F || attr == 0x08) continue;
      std::wstring name =
          GetFatLongName(std::span<const uint8_t>(buf.data(), buf.size()), static_cast<int>(idx));
      const bool isShort = name.empty();
      if (isShort) name = GetFatShortName(e);
      if (name == L"." || name == L"..") continue;
      FatItem it = parent;
      it.comps.push_back(name);
      it.compShort.push_back(isShort);
      it.compDeleted.push_back(v.GetU8(0) == 0xE5);
      it.isDir = (attr & 0x10) != 0;
      it.size = v.GetU32LE(28);
      it.first = kFat32 ? ((uint32_t{v.GetU16LE(20)} << 16) | v.GetU16LE(26)) : v.GetU16LE(26);
      it.pct = it.isDir ? 0 : m_vol.GetRecoverablePercent(e);
      it.time = FormatFatTime(v.GetU16LE(24), v.GetU16LE(22));
      it.entry.assign(e.begin(), e.end());
      m_items.push_back(it);
      if (it.isDir && it.size == 0 && it.first >= 2) WalkDir(it.first, it, depth + 1);
    }
  }

  Vol& m_vol;
  std::vector<FatItem> m_items;
  std::set<uint32_t> m_visited;
};

}  // namespace fattest
