// libFuzzer target: the input is a volume image. Each FAT reader variant that accepts it
// (FAT16, FAT32, RAW FAT32 from its backup boot sector) is walked the way the scans walk
// it: directories through their chains (or first cluster), long and 8.3 names, times,
// recoverable shares and the chains of files.
//   fuzz_fat_volumes -max_len=1048576 corpus/
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatNames.h"
#include "platform/qx_fakedevice.h"

namespace {

// Limits of one run, so that a single input stays fast; the readers' own limits are what
// is being tested, not these.
constexpr uint32_t kMaxClusterSize = 64 * 1024;
constexpr int kMaxDepth = 8;
constexpr int kMaxEntries = 4096;

template <class Vol, class Cluster>
struct Walker {
  explicit Walker(Vol& v) : vol(v) {}
  Vol& vol;
  int entries = 0;
  std::set<uint32_t> visited;

  void Entries(const std::vector<uint8_t>& buf, size_t start, size_t count, int depth) {
    for (size_t j = 0; j < count && entries < kMaxEntries; ++j, ++entries) {
      const size_t idx = start + j;
      if ((idx + 1) * 32 > buf.size()) return;
      std::span<const uint8_t> e(buf.data() + idx * 32, 32);
      fatfs::ByteView v(e);
      if (v.GetU8(0) == 0) return;
      const uint8_t attr = v.GetU8(11);
      if (attr == 0x0F) continue;
      std::wstring name =
          GetFatLongName(std::span<const uint8_t>(buf.data(), buf.size()), static_cast<int>(idx));
      if (name.empty()) name = GetFatShortName(e);
      (void)FormatFatTime(v.GetU16LE(24), v.GetU16LE(22));
      const uint32_t first = (static_cast<uint32_t>(v.GetU16LE(20)) << 16) | v.GetU16LE(26);
      if (attr & 0x10) {
        if (name != L"." && name != L"..") Dir(static_cast<Cluster>(first), depth + 1);
      } else {
        (void)vol.GetRecoverablePercent(e);
        std::vector<Cluster> list;
        vol.GetFileClusterList(static_cast<Cluster>(first), list, v.GetU32LE(28));
      }
    }
  }

  void Dir(Cluster first, int depth) {
    if (depth > kMaxDepth || first < 2 || !visited.insert(first).second) return;
    std::vector<Cluster> list;
    if (!vol.GetFileClusterList(first, list, 0)) list.assign(1, first);
    const uint32_t cs = vol.m_uClusterSize;
    std::vector<uint8_t> window(2 * static_cast<size_t>(cs), 0);
    for (size_t i = 0; i < list.size() && entries < kMaxEntries; ++i) {
      if (i > 0) std::memcpy(window.data(), window.data() + cs, cs);
      if (!vol.ReadClusters(list[i], window.data() + cs, cs)) continue;
      Entries(window, cs / 32, cs / 32, depth);
    }
  }
};

qx::FileHandle Fake(const uint8_t* data, size_t size) {
  qx::FakeDeviceSpec spec;
  spec.data.assign(data, data + size);
  return qx::CreateFakeDeviceHandle(std::move(spec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    CFATVolume v(fatfs::AdoptHandle{Fake(data, size)});
    if (v.m_bValid && v.m_uClusterSize <= kMaxClusterSize) {
      Walker<CFATVolume, uint16_t> w{v};
      uint16_t count = 0;
      std::vector<uint8_t> root = v.ReadRootDirectory(&count);
      w.Entries(root, 0, count, 0);
    }
  }
  {
    CFAT32Volume v(fatfs::AdoptHandle{Fake(data, size)});
    if (v.m_bValid && v.m_uClusterSize <= kMaxClusterSize) {
      Walker<CFAT32Volume, uint32_t> w{v};
      w.Dir(v.m_uRootCluster, 0);
    }
  }
  {
    CRAWFAT32Volume v(fatfs::AdoptHandle{Fake(data, size)});
    if (v.m_bValid && v.m_uClusterSize <= kMaxClusterSize) {
      Walker<CFAT32Volume, uint32_t> w{v};
      w.Dir(v.m_uRootCluster, 0);
    }
  }
  return 0;
}
