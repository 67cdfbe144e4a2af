// The HFS+ file reader and writer (see RecoverFileHfs.h).
#include "engine/hfs/RecoverFileHfs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "common/ScanMode.h"
#include "common/trace.h"
#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "engine/core/EngineUi.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "rawdisk/RawDiskIo.h"

namespace {

// Bytes read at once from one extent.
constexpr uint32_t kChunkBytes = 1 << 20;

// Rebuilds the fork record from its flat bytes: logicalSize at 0, clumpSize at 8, totalBlocks at
// 12, then eight extents of 8 bytes from 16, so the last one starts at 72. Values are copied as
// they stand, with no byte swap.
HFSPlusForkDataRec DecodeFork(const HfsForkData& raw) {
  HFSPlusForkDataRec fork;
  std::memcpy(&fork.logicalSize, raw.Bytes, 8);
  std::memcpy(&fork.clumpSize, raw.Bytes + 8, 4);
  std::memcpy(&fork.totalBlocks, raw.Bytes + 12, 4);
  for (int i = 0; i < 8; ++i) {
    std::memcpy(&fork.extents[i].startBlock, raw.Bytes + 16 + 8 * i, 4);
    std::memcpy(&fork.extents[i].blockCount, raw.Bytes + 20 + 8 * i, 4);
  }
  return fork;
}

// The three flags each mean the copy ended early. filledUnits does not: the copy ran on, and the
// count tells the caller that part of the output is fill.
struct HfsCopyOutcome {
  bool sinkFailed = false;
  bool stopped = false;
  bool noMemory = false;
  uint64_t filledUnits = 0;  // unreadable units (blocks) written as fill
};

// Hands the first limit bytes of the pieces to sink, read in chunks of whole units. A chunk
// that cannot be read is read again unit by unit; a unit that still fails is filled.
HfsCopyOutcome RunHfsCopy(CHFSPlusVolume& volume, const std::vector<HfsCopyPiece>& pieces, uint64_t limit,
                          const std::atomic<int>* stopFlag,
                          const std::function<bool(const uint8_t*, size_t)>& sink) {
  HfsCopyOutcome out;
  // An unreadable block costs its own bytes; blocks above a chunk (crafted) are cut to it.
  const uint32_t unit = std::min(volume.GetBlockSize(), kChunkBytes);
  // Must come before the division below. A zero block size is reported as sinkFailed, so callers
  // treat it as a failed copy.
  if (unit == 0) {
    out.sinkFailed = true;
    return out;
  }
  // Rounded down to whole units so that the unit-by-unit retry stays on block boundaries within a
  // piece. With 4096-byte blocks this is 256 units, the full 1 MiB; with 768 KiB blocks it is one
  // block.
  const uint32_t chunk = kChunkBytes / unit * unit;
  std::vector<uint8_t> buffer;
  try {
    // Large enough for every chunk: take never exceeds chunk or the remaining limit, and limit
    // only shrinks.
    buffer.resize(std::min<uint64_t>(chunk, limit));
  } catch (const std::bad_alloc&) {
    out.noMemory = true;
    return out;
  }
  for (const HfsCopyPiece& piece : pieces) {
    uint64_t done = 0;
    // limit counts down across all pieces, so once it reaches zero the remaining pieces are
    // skipped.
    while (done < piece.length && limit > 0) {
      if (stopFlag != nullptr && stopFlag->load() != 0) {
        out.stopped = true;
        return out;
      }
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>({chunk, piece.length - done, limit}));
      const uint64_t at = piece.offset + done;
      // A short read counts as a failure of the whole chunk. For a take of 10000 and 4096-byte
      // units, the retry reads 4096, 4096 and 1808 bytes.
      if (volume.ReadAt(buffer.data(), take, at) != take) {
        for (uint32_t u = 0; u < take; u += unit) {
          const uint32_t n = std::min(unit, take - u);
          if (volume.ReadAt(buffer.data() + u, n, at + u) != n) {
            // Filling instead of skipping keeps all later bytes at their right offsets in the
            // output.
            RawDiskIo::FillBadBlocks(buffer.data() + u, n);
            ++out.filledUnits;
          }
        }
      }
      if (!sink(buffer.data(), take)) {
        out.sinkFailed = true;
        return out;
      }
      done += take;
      limit -= take;
    }
  }
  return out;
}

}  // namespace

// Turns the fork's extents into byte ranges on the volume, in file order, until they cover size.
// With 4096-byte blocks and a size of 10000, extents (100, 2) and (200, 4) give 8192 bytes at
// 409600 and 1808 bytes at 819200: Whole. Extents that run out earlier give Short. After Invalid,
// pieces may hold a partial list and must not be used.
HfsCopyPlan PlanHfsCopy(CHFSPlusVolume& volume, const HfsForkData& raw, uint32_t catalogId, uint64_t size,
                        std::vector<HfsCopyPiece>* pieces) {
  pieces->clear();
  const uint64_t blockSize = volume.GetBlockSize();
  // An empty file needs no extents, so it is Whole with no pieces, whatever the fork holds.
  if (size == 0) return HfsCopyPlan::Whole;
  if (blockSize == 0) return HfsCopyPlan::Invalid;
  const HFSPlusForkDataRec fork = DecodeFork(raw);
  std::vector<HFSPlusExtentDescriptor> extents;
  if (catalogId != 0) {
    // Fills extents with what it finds even when they do not cover the fork.
    volume.GetForkExtents(catalogId, 0, fork, &extents);
  } else {
    // Without a catalog ID only the fork's own eight extents are known; a file with more fragments
    // than that comes out as Short.
    for (const HFSPlusExtentDescriptor& e : fork.extents) {
      if (e.blockCount == 0) break;
      extents.push_back(e);
    }
  }
  const uint64_t volumeBlocks = volume.m_VolumeHeader.totalBlocks;
  uint64_t covered = 0;
  for (const HFSPlusExtentDescriptor& e : extents) {
    if (covered >= size) break;
    // Block 0 holds the boot blocks and the volume header: no file's data starts there.
    if (e.startBlock == 0 || e.blockCount == 0) break;
    // The sum is made in 64 bits: in 32 bits a start of 0xFFFFFFFF plus 2 blocks would wrap to 1
    // and pass the check.
    if (uint64_t{e.startBlock} + e.blockCount > volumeBlocks) return HfsCopyPlan::Invalid;
    HfsCopyPiece piece;
    piece.offset = uint64_t{e.startBlock} * blockSize;
    piece.length = std::min<uint64_t>(uint64_t{e.blockCount} * blockSize, size - covered);
    pieces->push_back(piece);
    covered += piece.length;
  }
  return covered == size ? HfsCopyPlan::Whole : HfsCopyPlan::Short;
}

namespace {

// A reader whose volume opened and whose header was accepted.
bool IsUsable(const CHFSPlusVolume& reader) {
  return reader.m_hVolume != qx::kInvalidHandle && reader.m_nKind != kHfsKindNone &&
         reader.GetBlockSize() != 0;
}

// An ID too wide for 32 bits becomes 0, which makes the plan use the fork's own extents; cutting
// it down could name another file.
uint32_t CatalogIdOf(const FoundFileItem& item) {
  return item.FileId <= UINT32_MAX ? static_cast<uint32_t>(item.FileId) : 0;
}

}  // namespace

// Returns 1 only when every byte was read and written. A result of 0 does not mean there is no
// target: a file with filled blocks or missing extents is kept and reported, while a stopped or
// failed write is deleted.
int CRecoverFileHFS::Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
                             const std::wstring& targetPath, const std::atomic<int>* stopFlag,
                             bool singleFile) {
  if (item == nullptr) return 0;
  std::unique_ptr<CHFSPlusVolume> owned;
  CHFSPlusVolume* reader = OpenVolumeReader(L"HFS", volume, diskRef, *item, mode, &owned);
  if (reader == nullptr) return 0;
  if (!IsUsable(*reader)) {
    ReportError(mode, item);
    return 0;
  }
  const HfsForkData* fork = item->GetHfsForkData();
  if (fork == nullptr) {
    // An item restored from a result file carries no fork data.
    ReportProblem(*item, RecoverProblem::NoData, 0, std::wstring());
    return 0;
  }
  const uint64_t size = item->Size;
  std::vector<HfsCopyPiece> pieces;
  const HfsCopyPlan plan = PlanHfsCopy(*reader, *fork, CatalogIdOf(*item), size, &pieces);
  if (plan == HfsCopyPlan::Invalid) {
    // Refused before the target exists: no partial file is left behind.
    ReportProblem(*item, RecoverProblem::ClusterListMismatch, 0, std::wstring());
    return 0;
  }

  qx::COutFile target;
  std::wstring path;
  if (!OpenTarget(*item, targetPath, singleFile, &target, &path)) return 0;
  uint64_t written = 0;
  const HfsCopyOutcome outcome =
      RunHfsCopy(*reader, pieces, size, stopFlag, [&](const uint8_t* bytes, size_t length) {
        // Progress counts only bytes the target accepted, so it is posted after the write.
        if (!target.Write(bytes, length)) return false;
        written += length;
        PostProgress(written, size);
        return true;
      });
  // A stop is the user's choice, so the partial file goes without a problem report.
  if (outcome.stopped) {
    target.CloseAndDelete();
    return 0;
  }
  // Close runs only after a complete copy, and its failure counts as a failed write. The error
  // code is fetched before CloseAndDelete, which could change it.
  if (outcome.sinkFailed || outcome.noMemory || !target.Close()) {
    const uint32_t err = outcome.noMemory ? uint32_t{qx::kErrNotEnoughMemory} : qx::GetLastErrorCode();
    target.CloseAndDelete();
    ReportProblem(*item, RecoverProblem::WriteFailed, err, path);
    return 0;
  }
  int result = 1;
  if (outcome.filledUnits != 0) {
    if (singleFile) EngineShowMessageByKey(m_hOwnerWnd, kMsgBoxInfo, L"ReadDataErr");
    // The number of filled blocks travels in the argument that carries the error code for a failed
    // write.
    ReportProblem(*item, RecoverProblem::ReadFailed, static_cast<uint32_t>(outcome.filledUnits), path);
    result = 0;
  }
  if (plan == HfsCopyPlan::Short) {
    // The target holds what the extents gave; the rest of the file is not known.
    ReportProblem(*item, RecoverProblem::ClusterListMismatch, 0, path);
    // Filled blocks and missing extents can both apply; each is then reported.
    result = 0;
  }
  return result;
}

// Reads the start of the file, or all of it when byteLimit is 0, into memory. Stricter than
// Recover: one unreadable block or an uncovered range within the wanted bytes gives null instead
// of a partial stream.
std::unique_ptr<CMemoryStream> CRecoverFileHFS::ReadToStream(VolumeEntry* volume, const int* diskRef,
                                                             FoundFileItem* item, uint64_t byteLimit,
                                                             int mode) {
  if (item == nullptr) return nullptr;
  const HfsForkData* fork = item->GetHfsForkData();
  if (fork == nullptr) return nullptr;
  std::unique_ptr<CHFSPlusVolume> owned;
  CHFSPlusVolume* reader = OpenVolumeReader(L"HFS", volume, diskRef, *item, mode, &owned);
  if (reader == nullptr || !IsUsable(*reader)) return nullptr;
  const uint64_t size = item->Size;
  const uint64_t toRead = (byteLimit != 0 && byteLimit < size) ? byteLimit : size;
  // This cap applies only to whole-file requests; a caller that passes a limit has chosen its own
  // size.
  if (byteLimit == 0 && toRead > kMaxWholeFileStreamBytes) {
    DebugPrint(L"[Preview] a whole file of %llu bytes is not read into memory; a byte limit is needed.\n",
               static_cast<unsigned long long>(toRead));
    qx::SetLastErrorCode(qx::kErrFileTooLarge);
    return nullptr;
  }
  // Keeps the cast to size_t below from cutting the length where size_t is 32 bits.
  if (toRead > SIZE_MAX / 2) return nullptr;
  std::vector<HfsCopyPiece> pieces;
  if (PlanHfsCopy(*reader, *fork, CatalogIdOf(*item), size, &pieces) == HfsCopyPlan::Invalid) return nullptr;
  uint64_t available = 0;
  for (const HfsCopyPiece& p : pieces) available += p.length;
  // A Short plan is still good enough when it covers the wanted start. With 8192 of 10000 bytes
  // covered, a limit of 4096 succeeds and a limit of 0 fails.
  if (available < toRead) return nullptr;
  try {
    auto stream = std::make_unique<CMemoryStream>();
    stream->Reserve(static_cast<size_t>(toRead));
    const HfsCopyOutcome outcome =
        RunHfsCopy(*reader, pieces, toRead, nullptr, [&](const uint8_t* bytes, size_t length) {
          stream->Write(bytes, length);
          return true;
        });
    // stopped needs no test here, because no stop flag was passed.
    if (outcome.filledUnits != 0 || outcome.noMemory || outcome.sinkFailed) return nullptr;
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
