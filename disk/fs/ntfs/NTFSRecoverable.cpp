#include "disk/fs/ntfs/NTFSRecoverable.h"

#include <algorithm>
#include <vector>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "platform/qx_fileio.h"

namespace {

// The bitmap bytes covering one run (LCN, clusters) and the masks of the run's clusters in
// the first and last of them; or, when the share is decided without reading, that share.
struct RunBytes {
  int decided = -1;  // 0 to 100 when no byte needs to be read
  uint64_t first = 0;
  uint64_t count = 1;
  uint8_t firstMask = 0;
  uint8_t lastMask = 0xFF;
};

// bitmapSize: the bitmap's data size; bitmapLimit bounds the bitmap bytes a run can cover.
RunBytes BytesOfRun(const tagDataRun_Entry& run, uint64_t bitmapSize, uint64_t bitmapLimit) {
  RunBytes r;
  const auto lcn = static_cast<uint64_t>(run.LCN);  // a sparse run's -1 lies past any bitmap
  r.first = lcn / 8;
  const uint32_t bit = static_cast<uint32_t>(lcn % 8);
  const uint64_t inFirst = 8 - bit;
  if (r.first > bitmapSize) {
    r.decided = 100;
    return r;
  }
  if (run.Clusters <= inFirst) {
    r.firstMask = static_cast<uint8_t>((0xFFu >> (8 - run.Clusters)) << bit);
  } else {
    const uint64_t rest = run.Clusters - inFirst;
    const uint64_t last = rest % 8;
    r.count = 1 + rest / 8 + (last ? 1 : 0);
    r.firstMask = static_cast<uint8_t>(0xFFu << bit);
    if (last) r.lastMask = static_cast<uint8_t>(0xFFu >> (8 - last));
  }
  if (r.count > bitmapSize - r.first) r.decided = 0;  // the read would come back short
  // A bitmap has one bit per cluster of its volume, so no run of a real volume needs more
  // bytes of it than the device has clusters / 8: past that the bitmap is damaged (a huge
  // sparse size), and reading it would take for ever. Such a run counts as a short read.
  if (r.first > bitmapLimit || r.count > bitmapLimit - r.first) r.decided = 0;
  return r;
}

// Counts the bytes of bytes[0, n), the bytes [done, done + n) of the run's range, that are
// 0 once the bits of other clusters are masked off. A byte counts free only when none of
// the run's clusters in it is in use.
uint64_t CountFree(const RunBytes& r, uint64_t done, const uint8_t* bytes, uint64_t n) {
  uint64_t zero = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t index = done + k;
    uint8_t mask = 0xFF;
    if (index == 0) mask = r.firstMask;
    if (index == r.count - 1 && r.count > 1) mask = r.lastMask;
    if ((bytes[k] & mask) == 0) ++zero;
  }
  return zero;
}

int Percent(uint64_t zero, uint64_t count) {
  return static_cast<int>((static_cast<unsigned __int128>(zero) * 100) / count);
}

// The share of one run, reading exactly the run's bitmap bytes.
int RunShareDirect(CAttrBase* bitmap, const RunBytes& r) {
  uint64_t zero = 0;
  std::vector<uint8_t> piece;
  for (uint64_t done = 0; done < r.count;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(r.count - done, ntfs_limits::kBitmapReadPiece));
    piece.resize(n);
    const uint64_t offset = r.first + done;
    uint32_t got = 0;
    if (!bitmap->ReadData(&offset, piece.data(), n, &got) || got != n) return 0;
    zero += CountFree(r, done, piece.data(), n);
    done += n;
  }
  return Percent(zero, r.count);
}

// A scan keeps at most this many bytes of bitmap pieces (one bit per cluster: a 2 TiB volume
// of 4 KiB clusters); past it the kept pieces are dropped and read again when needed.
constexpr uint64_t kMaxKeptBitmapBytes = 64ull << 20;

}  // namespace

int GetNtfsRecoverablePercent(CNTFSVolume* volume, CAttrBase* data) {
  CNtfsClusterBitmap bitmap(volume);
  return bitmap.RecoverablePercent(data);
}

CNtfsClusterBitmap::CNtfsClusterBitmap(CNTFSVolume* volume) : m_volume(volume) {}

CNtfsClusterBitmap::~CNtfsClusterBitmap() = default;

bool CNtfsClusterBitmap::Load() {
  if (m_loaded) return m_bitmap != nullptr;
  m_loaded = true;
  m_record = std::make_unique<CFileRecord>(m_volume);
  m_record->m_dwAttrMask = 0x83;
  if (m_record->LoadRecord(6) && m_record->BuildAttributes()) m_bitmap = m_record->GetUnnamedDataAttr();
  if (m_bitmap == nullptr) return false;
  m_size = m_bitmap->GetDataSize(nullptr);
  int64_t deviceLength = 0;
  if (qx::GetDeviceLength(m_volume->m_hVolume, &deviceLength) && deviceLength > 0 &&
      m_volume->m_dwClusterSize > 0) {
    m_limit = static_cast<uint64_t>(deviceLength) / m_volume->m_dwClusterSize / 8 + 1;
  }
  return true;
}

int CNtfsClusterBitmap::RecoverablePercent(CAttrBase* data) {
  if (!m_volume || !data) return 0;
  auto* nonResident = dynamic_cast<CAttrNonResident*>(data);
  if (!nonResident) return 100;
  std::vector<tagDataRun_Entry> runs;
  nonResident->GetDataRuns().ForEach([&](const tagDataRun_Entry* r) { runs.push_back(*r); });
  if (runs.empty()) return 0;
  const bool haveBitmap = Load();
  uint64_t sum = 0;
  for (const auto& run : runs) sum += haveBitmap ? RunShare(run) : 0;
  return static_cast<int>(sum / runs.size());
}

int CNtfsClusterBitmap::RunShare(const tagDataRun_Entry& run) {
  const RunBytes r = BytesOfRun(run, m_size, m_limit);
  if (r.decided >= 0) return r.decided;
  const uint64_t pieceSize = ntfs_limits::kBitmapReadPiece;
  uint64_t zero = 0;
  for (uint64_t done = 0; done < r.count;) {
    const uint64_t at = r.first + done;
    const std::vector<uint8_t>* piece = Piece(at / pieceSize);
    // A piece that did not read whole: the run reads its own bytes, which may still read.
    if (piece == nullptr) return RunShareDirect(m_bitmap, r);
    const uint64_t from = at % pieceSize;
    const uint64_t n = std::min<uint64_t>(r.count - done, piece->size() - from);
    zero += CountFree(r, done, piece->data() + from, n);
    done += n;
  }
  return Percent(zero, r.count);
}

const std::vector<uint8_t>* CNtfsClusterBitmap::Piece(uint64_t index) {
  auto it = m_pieces.find(index);
  if (it != m_pieces.end()) return it->second.empty() ? nullptr : &it->second;
  const uint64_t offset = index * ntfs_limits::kBitmapReadPiece;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(m_size - offset, ntfs_limits::kBitmapReadPiece));
  std::vector<uint8_t> bytes(n);
  uint32_t got = 0;
  if (!m_bitmap->ReadData(&offset, bytes.data(), n, &got) || got != n) bytes.clear();
  if (m_keptBytes + bytes.size() > kMaxKeptBitmapBytes) {
    m_pieces.clear();
    m_keptBytes = 0;
  }
  m_keptBytes += bytes.size();
  it = m_pieces.emplace(index, std::move(bytes)).first;
  return it->second.empty() ? nullptr : &it->second;
}
