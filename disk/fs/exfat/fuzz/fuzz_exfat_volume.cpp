// libFuzzer target: the input is a volume image. The exFAT reader and its RAW variant
// (backup boot region) are walked the way the scans walk them: entry sets of every folder
// (contiguous runs or chains), names, times, recoverable shares and file chains.
//   fuzz_exfat_volume -max_len=1048576 corpus/
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "platform/qx_fakedevice.h"

namespace {

// Limits of one run, so that a single input stays fast.
constexpr uint32_t kMaxClusterSize = 64 * 1024;
// With the cluster size limit this keeps one folder buffer at 4 MiB or less.
constexpr size_t kMaxFolderClusters = 64;
constexpr int kMaxDepth = 8;
// Counted over the whole walk, not per folder.
constexpr int kMaxSets = 4096;

// Walks folders recursively; the set count and the visited clusters are shared by all levels of
// one walk.
struct Walker {
  explicit Walker(CExFATVolume& v) : vol(v) {}
  CExFATVolume& vol;
  int sets = 0;
  std::set<uint32_t> visited;

  void Folder(uint32_t first, bool contiguous, uint64_t length, int depth) {
    // Folders are known by their first cluster, so one that leads back to itself or a parent is
    // not entered again. Depths 0 to 8 are read.
    if (depth > kMaxDepth || !visited.insert(first).second) return;
    std::vector<uint32_t> list;
    if (contiguous) {
      vol.GetContiguousClusterList(first, length, list);
    } else if (!vol.GetFileClusterList(first, list, 0)) {
      // A broken chain still yields its first cluster, the same fallback FindBitmap uses for the
      // root.
      list.assign(1, first);
    }
    if (list.size() > kMaxFolderClusters) list.resize(kMaxFolderClusters);
    const uint32_t cs = vol.m_uClusterSize;
    std::vector<uint8_t> buf(list.size() * static_cast<size_t>(cs), 0);
    // Results are ignored: where nothing was read the buffer stays zero, and a zero type byte ends
    // the folder.
    for (size_t i = 0; i < list.size(); ++i) vol.ReadClusters(list[i], buf.data() + i * cs, cs);
    size_t i = 0;
    while (i < buf.size() / 32 && sets < kMaxSets) {
      std::span<const uint8_t> rest(buf.data() + i * 32, buf.size() - i * 32);
      const int kind = ClassifyExFATEntry(rest);
      if (kind == EXFAT_ENTRY_END) return;
      if (kind != EXFAT_ENTRY_FILE && kind != EXFAT_ENTRY_DELETED_FILE && kind != EXFAT_ENTRY_DIRECTORY &&
          kind != EXFAT_ENTRY_DELETED_DIRECTORY) {
        ++i;
        continue;
      }
      ++sets;
      const uint8_t sc = GetExFATSecondaryCount(rest);
      // A count of 5 makes a 192-byte set, cut short where the buffer ends, so incomplete sets
      // reach the decoders too.
      std::span<const uint8_t> set = rest.first(std::min<size_t>((1 + sc) * 32, rest.size()));
      (void)GetExFATEntryName(set, sc);
      (void)FormatExFATTime(set);
      (void)vol.GetRecoverablePercent(set);
      const uint32_t fc = GetExFATFirstCluster(set);
      const uint64_t vdl = GetExFATValidDataLength(set);
      const bool contig = GetExFATGeneralSecondaryFlags(set) == 3;
      if (kind == EXFAT_ENTRY_DIRECTORY || kind == EXFAT_ENTRY_DELETED_DIRECTORY) {
        // Deleted folders are entered as well, with the run or chain chosen by their own flags.
        Folder(fc, contig, vdl, depth + 1);
      } else if (!contig) {
        std::vector<uint32_t> chain;
        vol.GetFileClusterList(fc, chain, vdl);
      }
      // Steps over the secondaries, so they are not classified as entries of their own.
      i += 1 + sc;
    }
  }
};

qx::FileHandle Fake(const uint8_t* data, size_t size) {
  qx::FakeDeviceSpec spec;
  spec.data.assign(data, data + size);
  return qx::CreateFakeDeviceHandle(std::move(spec));
}

}  // namespace

// Each reader gets its own fake device because a volume owns the handle it adopts. The cluster
// size is checked before the walk allocates buffers from it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    CExFATVolume v(fatfs::AdoptHandle{Fake(data, size)});
    if (v.m_bValid && v.m_uClusterSize <= kMaxClusterSize) Walker(v).Folder(v.m_uRootCluster, false, 0, 0);
  }
  {
    CRAWExFATVolume v(fatfs::AdoptHandle{Fake(data, size)});
    if (v.m_bValid && v.m_uClusterSize <= kMaxClusterSize) Walker(v).Folder(v.m_uRootCluster, false, 0, 0);
  }
  return 0;
}
