// The entry-set sweep of an exFAT folder (see ExFatSets.h). Entry layout after Microsoft's
// "exFAT File System Specification": type byte (bit 7 in use, bit 6 secondary), a primary
// entry's SecondaryCount at byte 1.
#include "engine/fat/ExFatSets.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disk/fs/exfat/ExFATCaps.h"
#include "disk/fs/exfat/ExFATEntry.h"
#include "engine/fat/FatScanCaps.h"

namespace {

constexpr size_t kSetEntrySize = exfatfs::kEntrySize;
constexpr uint8_t kSecondaryBit = 0x40;

bool IsFileEntryType(uint8_t type) { return type == 0x85 || type == 0x05; }

// Primary entries whose byte 1 counts the secondary entries of their set: file entries and
// the benign primaries (volume GUID, TexFAT padding, ...), in use or not.
bool HasSecondaryCount(uint8_t type) {
  if (IsFileEntryType(type)) return true;
  const uint8_t code = type & 0x7F;
  return code >= 0x20 && code <= 0x3F;
}

}  // namespace

ExFatSweepResult SweepExFatFolder(CExFATVolume& volume, const std::vector<uint32_t>& clusters,
                                  bool checkRootHead, const ExFatSweepHooks& hooks) {
  const uint32_t cs = volume.m_uClusterSize;
  if (cs < kSetEntrySize || clusters.empty()) return ExFatSweepResult::Done;
  const uint64_t perCluster = cs / kSetEntrySize;
  std::vector<uint8_t> window;
  try {
    window.assign(2 * static_cast<size_t>(cs), 0);
  } catch (const std::bad_alloc&) {
    return ExFatSweepResult::NoMemory;
  }
  uint8_t* const w = window.data();
  uint64_t pos = 0;  // entry index, from the start of the folder, of the next set
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (hooks.beforeCluster && !hooks.beforeCluster(i)) break;
    const uint64_t base = i * perCluster;
    if (!volume.ReadClusters(clusters[i], w, cs)) {
      pos = std::max(pos, base + perCluster);
      continue;
    }
    const bool haveNext = i + 1 < clusters.size() && volume.ReadClusters(clusters[i + 1], w + cs, cs);
    if (!haveNext) std::memset(w + cs, 0, cs);
    if (i == 0 && checkRootHead) {
      auto kindAt = [&](size_t k) {
        return ClassifyExFATEntry(std::span<const uint8_t>(w + k * kSetEntrySize, kSetEntrySize));
      };
      if (kindAt(0) != EXFAT_ENTRY_LABEL || kindAt(1) != EXFAT_ENTRY_BITMAP ||
          kindAt(2) != EXFAT_ENTRY_UPCASE) {
        return ExFatSweepResult::BadRootHead;
      }
      pos = std::max<uint64_t>(pos, 3);
    }
    const uint64_t windowEnd = base + 2 * perCluster;
    while (pos < base + perCluster) {
      if (hooks.stopped && hooks.stopped()) return ExFatSweepResult::Done;
      const size_t off = static_cast<size_t>(pos - base) * kSetEntrySize;
      const uint8_t type = w[off];
      if (!HasSecondaryCount(type)) {
        ++pos;
        continue;
      }
      const uint8_t count = w[off + 1];
      if (IsFileEntryType(type) && count > fatscan::kMaxFileSecondaryCount) {
        ++pos;  // not a file set: its entries are looked at one by one
        continue;
      }
      const uint64_t end = pos + 1 + count;
      // The secondary entries that lie in the window; a set cut short by another entry is
      // passed over up to that entry.
      const uint64_t seen = std::min(end, windowEnd);
      uint64_t k = pos + 1;
      while (k < seen && (w[static_cast<size_t>(k - base) * kSetEntrySize] & kSecondaryBit) != 0) ++k;
      if (k < seen) {
        pos = k;
        continue;
      }
      if (end > windowEnd) {
        // The set runs beyond the window and cannot be read whole: the rest of this
        // cluster lies inside it.
        pos = end;
        break;
      }
      pos = end;
      if (!IsFileEntryType(type)) continue;
      const size_t length = static_cast<size_t>(1 + count) * kSetEntrySize;
      ExFatEntrySet set;
      set.kind = ClassifyExFATEntry(std::span<const uint8_t>(w + off, kSetEntrySize));
      set.secondaryCount = count;
      set.bytes = std::span<const uint8_t>(w + off, length);
      if (hooks.onSet && !hooks.onSet(set)) return ExFatSweepResult::Done;
    }
  }
  return ExFatSweepResult::Done;
}
