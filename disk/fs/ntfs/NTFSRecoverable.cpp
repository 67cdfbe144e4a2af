#include "disk/fs/ntfs/NTFSRecoverable.h"

#include <algorithm>
#include <vector>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "platform/qx_fileio.h"

namespace {

// Share of the bitmap bytes covering one run (LCN, clusters) that are 0 once the bits of
// other clusters are masked off. A byte counts free only when none of the run's clusters
// in it is in use.
// bitmapLimit bounds the bitmap bytes a run can cover: one bit per cluster of the device.
int RunShare(CAttrBase* bitmap, const tagDataRun_Entry& run, uint64_t bitmapLimit) {
  const auto lcn = static_cast<uint64_t>(run.LCN);  // a sparse run's -1 lies past any bitmap
  const uint64_t byte = lcn / 8;
  const uint32_t bit = static_cast<uint32_t>(lcn % 8);
  const uint64_t first = 8 - bit;
  const uint64_t size = bitmap->GetDataSize(nullptr);
  if (byte > size) return 100;

  uint64_t count = 1;
  uint8_t firstMask = 0;
  uint8_t lastMask = 0xFF;
  if (run.Clusters <= first) {
    firstMask = static_cast<uint8_t>((0xFFu >> (8 - run.Clusters)) << bit);
  } else {
    const uint64_t rest = run.Clusters - first;
    const uint64_t last = rest % 8;
    count = 1 + rest / 8 + (last ? 1 : 0);
    firstMask = static_cast<uint8_t>(0xFFu << bit);
    if (last) lastMask = static_cast<uint8_t>(0xFFu >> (8 - last));
  }
  if (count > size - byte) return 0;  // the read would come back short
  // A bitmap has one bit per cluster of its volume, so no run of a real volume needs more
  // bytes of it than the device has clusters / 8: past that the bitmap is damaged (a huge
  // sparse size), and reading it would take for ever. Such a run counts as a short read.
  if (byte > bitmapLimit || count > bitmapLimit - byte) return 0;

  uint64_t zero = 0;
  std::vector<uint8_t> piece;
  for (uint64_t done = 0; done < count;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - done, ntfs_limits::kBitmapReadPiece));
    piece.resize(n);
    const uint64_t offset = byte + done;
    uint32_t got = 0;
    if (!bitmap->ReadData(&offset, piece.data(), n, &got) || got != n) return 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t index = done + k;
      uint8_t mask = 0xFF;
      if (index == 0) mask = firstMask;
      if (index == count - 1 && count > 1) mask = lastMask;
      if ((piece[k] & mask) == 0) ++zero;
    }
    done += n;
  }
  return static_cast<int>((static_cast<unsigned __int128>(zero) * 100) / count);
}

}  // namespace

int GetNtfsRecoverablePercent(CNTFSVolume* volume, CAttrBase* data) {
  if (!volume || !data) return 0;
  auto* nonResident = dynamic_cast<CAttrNonResident*>(data);
  if (!nonResident) return 100;
  std::vector<tagDataRun_Entry> runs;
  nonResident->GetDataRuns().ForEach([&](const tagDataRun_Entry* r) { runs.push_back(*r); });
  if (runs.empty()) return 0;

  // $Bitmap is loaded once for all runs; every run reads its own bytes of it.
  CFileRecord bitmapRecord(volume);
  bitmapRecord.m_dwAttrMask = 0x83;
  CAttrBase* bitmap = nullptr;
  if (bitmapRecord.LoadRecord(6) && bitmapRecord.BuildAttributes()) bitmap = bitmapRecord.GetUnnamedDataAttr();

  int64_t deviceLength = 0;
  uint64_t bitmapLimit = UINT64_MAX;
  if (qx::GetDeviceLength(volume->m_hVolume, &deviceLength) && deviceLength > 0 && volume->m_dwClusterSize > 0) {
    bitmapLimit = static_cast<uint64_t>(deviceLength) / volume->m_dwClusterSize / 8 + 1;
  }
  uint64_t sum = 0;
  for (const auto& run : runs) sum += bitmap ? RunShare(bitmap, run, bitmapLimit) : 0;
  return static_cast<int>(sum / runs.size());
}
