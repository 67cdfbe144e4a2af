// A directory walk over the exFAT reader for the tests: every entry set of every folder,
// live and deleted, with its path. Folders are read whole (contiguous runs or chains), and
// a set is passed over whole (1 + its secondary count entries).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/exfat/ExFATVolume.h"

namespace exfattest {

// What the walk keeps of one entry set. comps is the path from the root with the item's own name
// last, and set is a copy of the raw bytes, so an item outlives the folder buffer it came from.
struct ExItem {
  std::vector<std::wstring> comps;
  bool deleted = false;
  bool isDir = false;
  uint8_t flags = 0;
  uint64_t length = 0;
  uint32_t first = 0;
  int pct = 0;
  std::wstring time;
  std::vector<uint8_t> set;
};

// Walk reads the root and passes it to Scan, which records the sets and calls ReadFolder and
// itself for subfolders. The volume is held by reference and must outlive the walker.
class ExWalker {
 public:
  explicit ExWalker(CExFATVolume& v) : m_vol(v) {}

  // rootKindsOk: the root begins with the label, bitmap and up-case entries.
  std::vector<ExItem> Walk(bool* rootKindsOk = nullptr) {
    m_items.clear();
    // The root has no entry set giving flags or a length, so it is read through its FAT chain.
    std::vector<uint8_t> root = ReadFolder(m_vol.m_uRootCluster, false, 0);
    if (rootKindsOk) {
      *rootKindsOk =
          root.size() >= 96 &&
          ClassifyExFATEntry(std::span<const uint8_t>(root.data(), 32)) == EXFAT_ENTRY_LABEL &&
          ClassifyExFATEntry(std::span<const uint8_t>(root.data() + 32, 32)) == EXFAT_ENTRY_BITMAP &&
          ClassifyExFATEntry(std::span<const uint8_t>(root.data() + 64, 32)) == EXFAT_ENTRY_UPCASE;
    }
    ExItem top;
    Scan(root, top, 0);
    return m_items;
  }

  std::vector<uint8_t> ReadFolder(uint32_t first, bool contiguous, uint64_t length) {
    std::vector<uint32_t> list;
    if (contiguous) {
      // The result is not checked: a run that passes the volume's end still leaves its valid part
      // in the list.
      m_vol.GetContiguousClusterList(first, length, list);
    } else if (!m_vol.GetFileClusterList(first, list, 0)) {
      // A broken chain leaves the list empty, so the first cluster alone is read and its entries
      // are still found.
      list.assign(1, first);
    }
    const uint32_t cs = m_vol.m_uClusterSize;
    std::vector<uint8_t> out(list.size() * static_cast<size_t>(cs), 0);
    for (size_t i = 0; i < list.size(); ++i) m_vol.ReadClusters(list[i], out.data() + i * cs, cs);
    return out;
  }

 private:
  void Scan(const std::vector<uint8_t>& buf, const ExItem& parent, int depth) {
    size_t i = 0;
    const size_t n = buf.size() / 32;
    while (i < n) {
      std::span<const uint8_t> rest(buf.data() + i * 32, buf.size() - i * 32);
      const int kind = ClassifyExFATEntry(rest.first(32));
      // An end entry closes the folder, even if more clusters follow in the buffer.
      if (kind == EXFAT_ENTRY_END) return;
      const bool fileSet = kind == EXFAT_ENTRY_FILE || kind == EXFAT_ENTRY_DELETED_FILE ||
                           kind == EXFAT_ENTRY_DIRECTORY || kind == EXFAT_ENTRY_DELETED_DIRECTORY;
      if (!fileSet) {
        ++i;
        continue;
      }
      const uint8_t sc = GetExFATSecondaryCount(rest);
      // The secondary count comes from the disk and can ask for up to 256 * 32 = 8192 bytes, more
      // than the folder may have left.
      const size_t setBytes = std::min<size_t>((1 + sc) * 32, rest.size());
      std::span<const uint8_t> set = rest.first(setBytes);
      // The copy brings the parent's path; the other fields are all overwritten below.
      ExItem it = parent;
      it.comps.push_back(GetExFATEntryName(set, sc));
      it.deleted = kind == EXFAT_ENTRY_DELETED_FILE || kind == EXFAT_ENTRY_DELETED_DIRECTORY;
      it.isDir = kind == EXFAT_ENTRY_DIRECTORY || kind == EXFAT_ENTRY_DELETED_DIRECTORY;
      it.flags = GetExFATGeneralSecondaryFlags(set);
      it.length = GetExFATValidDataLength(set);
      it.first = GetExFATFirstCluster(set);
      it.time = FormatExFATTime(set);
      it.set.assign(set.begin(), set.end());
      it.pct = it.isDir ? 0 : m_vol.GetRecoverablePercent(set);
      m_items.push_back(it);
      // The insert comes last, so only folders really entered are marked. Each first cluster is
      // entered once, which stops folder loops, and the depth limit bounds the recursion.
      if (it.isDir && depth < 32 && it.first >= 2 && m_visited.insert(it.first).second) {
        std::vector<uint8_t> sub = ReadFolder(it.first, it.flags == 3, it.length);
        // it is a local copy, so it stays valid as the parent while the recursion grows m_items.
        Scan(sub, it, depth + 1);
      }
      i += 1 + sc;  // the whole set
    }
  }

  CExFATVolume& m_vol;
  std::vector<ExItem> m_items;
  std::set<uint32_t> m_visited;
};

}  // namespace exfattest
