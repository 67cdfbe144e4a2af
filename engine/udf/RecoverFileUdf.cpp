// The UDF file reader and writer (see RecoverFileUdf.h).
#include "engine/udf/RecoverFileUdf.h"

#include <algorithm>
#include <functional>
#include <new>

#include "common/ScanMode.h"
#include "common/trace.h"
#include "disk/fs/udf/UDFLimits.h"
#include "disk/fs/udf/UDFVolume.h"
#include "engine/core/EngineUi.h"
#include "engine/udf/UdfFoundFileItem.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "rawdisk/RawDiskIo.h"

namespace {

constexpr uint32_t kSector = udffs::kSectorSize;
// Bytes read at once from one extent.
constexpr uint64_t kChunkBytes = 1 << 20;

// Bytes of one descriptor, chosen by the low three bits of the flags. 0 marks a kind without an
// extent list, embedded data (3) among them, and makes PlanUdfCopy refuse.
uint32_t DescriptorSize(uint16_t kind) {
  switch (kind & 7) {
    case 0:
      return 8;
    case 1:
      return 16;
    case 2:
      return 20;
    default:
      return 0;
  }
}

// Little-endian, read byte by byte, so p needs no alignment. The bytes 00 08 00 40 give
// 0x40000800.
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct UdfCopyOutcome {
  bool sinkFailed = false;
  uint64_t filledSectors = 0;  // unreadable sectors written as fill
};

// Hands the first limit bytes of the pieces to sink.
UdfCopyOutcome RunUdfCopy(CUDFVolume& volume, const std::vector<UdfCopyPiece>& pieces, uint64_t limit,
                          const std::function<bool(const uint8_t*, size_t)>& sink) {
  // Stops at the first refusal of sink, but goes on past unreadable sectors and only counts them;
  // the caller decides what a count above 0 means.
  UdfCopyOutcome out;
  std::vector<uint8_t> buffer;
  for (const UdfCopyPiece& piece : pieces) {
    uint64_t done = 0;
    while (done < piece.length && limit > 0) {
      // The step is bounded by the chunk, the rest of the piece and the rest of the limit. With
      // 2048-byte sectors, a take of 5000 reads 6144 bytes and hands 5000 to sink.
      const uint64_t take = std::min({kChunkBytes, piece.length - done, limit});
      // Whole sectors are read; the piece's last sector lies in the partition too.
      const uint64_t readBytes = (take + kSector - 1) / kSector * kSector;
      // Clearing the buffer in each round is what supplies the data of a zeros piece, which is
      // never read from the volume.
      buffer.assign(static_cast<size_t>(readBytes), 0);
      if (!piece.zeros) {
        // The division is exact as long as kChunkBytes is a multiple of the sector size: a take
        // shorter than a full chunk ends the piece or the limit, so no further read follows it in
        // this piece.
        const uint64_t sector = piece.firstSector + done / kSector;
        if (!volume.ReadSectors(sector, readBytes, buffer.data())) {
          // Sector by sector, so that one bad sector costs only its own bytes.
          for (uint64_t s = 0; s < readBytes / kSector; ++s) {
            uint8_t* at = buffer.data() + s * kSector;
            if (!volume.ReadSectors(sector + s, kSector, at)) {
              RawDiskIo::FillBadBlocks(at, kSector);
              ++out.filledSectors;
            }
          }
        }
      }
      // Only take bytes are passed on; the padding up to the sector end stays behind.
      if (!sink(buffer.data(), static_cast<size_t>(take))) {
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

// Walks the descriptors in order and turns them into pieces until size bytes are covered. On
// false, pieces may still hold the extents found so far and must not be used. A size of 0 gives
// true with no pieces, provided the kind has an extent list.
bool PlanUdfCopy(const CUDFVolume& volume, const UdfAllocDescCopy& descs, uint64_t size,
                 std::vector<UdfCopyPiece>* pieces) {
  pieces->clear();
  const uint32_t dsize = DescriptorSize(descs.Kind);
  if (dsize == 0) return false;
  uint64_t covered = 0;
  const UdfDescriptorRecord record{descs.Kind, descs.Length, descs.Bytes.get()};
  // A descriptor cut off by the end of the area is not read: with 8-byte descriptors and a Length
  // of 20, n stops after 0 and 1, since the third would need 24 bytes.
  for (uint32_t n = 0; covered < size && descs.Bytes && uint64_t{n + 1} * dsize <= descs.Length; ++n) {
    const uint32_t raw = LoadU32(descs.Bytes.get() + uint64_t{n} * dsize);
    // The top two bits of the word are the extent's type, the rest its length in bytes: 0x40000800
    // is type 1 with 2048 bytes.
    const uint32_t length = raw & udffs::kExtentLengthMask;
    const uint32_t type = raw >> 30;
    // A zero length ends the list; a continuation holds the rest of it elsewhere, which
    // is not followed.
    if (length == 0 || type == 3) break;
    UdfCopyPiece piece;
    // The last piece is cut at the file's size: two extents of 4096 bytes and a size of 5000 give
    // pieces of 4096 and 904.
    piece.length = std::min<uint64_t>(length, size - covered);
    if (type == 0) {
      uint32_t first = 0;
      uint32_t end = 0;
      if (!volume.GetExtent(record, &first, &end, static_cast<int>(n))) return false;
      piece.firstSector = first;
    } else {
      piece.zeros = true;
    }
    pieces->push_back(piece);
    covered += piece.length;
  }
  // A list that ended early leaves covered below size, and the copy is refused.
  return covered == size;
}

// Returns 1 only when the whole file was written and closed without any fill, otherwise 0. The
// plan is made before OpenTarget, so a refused descriptor list never touches the target.
int CRecoverFileUDF::Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
                             const std::wstring& targetPath, const std::atomic<int>* /*stopFlag*/,
                             bool singleFile) {
  if (item == nullptr) return 0;
  // Handed to OpenVolumeReader together with the reader pointer, so it has to stay in scope as
  // long as reader is used.
  std::unique_ptr<CUDFVolume> owned;
  CUDFVolume* reader = OpenVolumeReader(L"UDF", volume, diskRef, *item, mode, &owned);
  if (reader == nullptr) return 0;
  if (reader->m_hDevice == qx::kInvalidHandle) {
    ReportError(mode, item);
    return 0;
  }
  const UdfAllocDescCopy* descs = item->GetUdfAllocDescs();
  if (descs == nullptr) {
    // An item restored from a result file carries no descriptors.
    ReportProblem(*item, RecoverProblem::NoData, 0, std::wstring());
    return 0;
  }
  const uint64_t size = item->Size;
  const bool embedded = (descs->Kind & 7) == 3;
  std::vector<UdfCopyPiece> pieces;
  // Embedded data must hold at least size bytes; an empty file passes even without Bytes. For the
  // other kinds PlanUdfCopy decides.
  if (embedded ? size > descs->Length || (size != 0 && !descs->Bytes)
               : !PlanUdfCopy(*reader, *descs, size, &pieces)) {
    // Refused before the target exists: no partial file is left behind.
    ReportProblem(*item, RecoverProblem::ClusterListMismatch, 0, std::wstring());
    return 0;
  }

  qx::COutFile target;
  std::wstring path;
  if (!OpenTarget(*item, targetPath, singleFile, &target, &path)) return 0;
  auto writeFailed = [&]() {
    // The error code is taken first, because closing and deleting the target may replace it.
    const uint32_t err = qx::GetLastErrorCode();
    target.CloseAndDelete();
    ReportProblem(*item, RecoverProblem::WriteFailed, err, path);
    return 0;
  };
  UdfCopyOutcome outcome;
  if (embedded) {
    outcome.sinkFailed = size != 0 && !target.Write(descs->Bytes.get(), static_cast<size_t>(size));
  } else {
    uint64_t written = 0;
    outcome = RunUdfCopy(*reader, pieces, size, [&](const uint8_t* bytes, size_t length) {
      if (!target.Write(bytes, length)) return false;
      written += length;
      PostProgress(written, size);
      return true;
    });
  }
  // Close counts as part of the write, since a late write error may only show there. After a
  // failed sink it is not called; writeFailed closes and deletes instead.
  if (outcome.sinkFailed || !target.Close()) return writeFailed();
  // The file stays in place with its fill, but the result is 0 and the report carries the number
  // of filled sectors.
  if (outcome.filledSectors != 0) {
    if (singleFile) EngineShowMessageByKey(m_hOwnerWnd, kMsgBoxInfo, L"ReadDataErr");
    ReportProblem(*item, RecoverProblem::ReadFailed, static_cast<uint32_t>(outcome.filledSectors), path);
    return 0;
  }
  return 1;
}

std::unique_ptr<CMemoryStream> CRecoverFileUDF::ReadToStream(VolumeEntry* volume, const int* diskRef,
                                                             FoundFileItem* item, uint64_t byteLimit,
                                                             int mode) {
  if (item == nullptr) return nullptr;
  const UdfAllocDescCopy* descs = item->GetUdfAllocDescs();
  if (descs == nullptr) return nullptr;
  std::unique_ptr<CUDFVolume> owned;
  CUDFVolume* reader = OpenVolumeReader(L"UDF", volume, diskRef, *item, mode, &owned);
  if (reader == nullptr || reader->m_hDevice == qx::kInvalidHandle) return nullptr;
  const uint64_t size = item->Size;
  // A limit of 0, or one not below the size, means the whole file.
  const uint64_t toRead = (byteLimit != 0 && byteLimit < size) ? byteLimit : size;
  // Only a request without a limit is capped here; a caller that gives one has chosen the amount
  // of memory itself.
  if (byteLimit == 0 && toRead > kMaxWholeFileStreamBytes) {
    DebugPrint(L"[Preview] a whole file of %llu bytes is not read into memory; a byte limit is needed.\n",
               static_cast<unsigned long long>(toRead));
    qx::SetLastErrorCode(qx::kErrFileTooLarge);
    return nullptr;
  }
  if (toRead > SIZE_MAX / 2) return nullptr;
  const bool embedded = (descs->Kind & 7) == 3;
  std::vector<UdfCopyPiece> pieces;
  // The plan covers the full size even when only the beginning is wanted, so a file whose
  // descriptors Recover would refuse gives no stream either.
  if (embedded ? size > descs->Length || (size != 0 && !descs->Bytes)
               : !PlanUdfCopy(*reader, *descs, size, &pieces)) {
    return nullptr;
  }
  // The stream takes its memory in here; running out of it becomes a null result instead of an
  // exception for the caller.
  try {
    auto stream = std::make_unique<CMemoryStream>();
    stream->Reserve(static_cast<size_t>(toRead));
    if (embedded) {
      if (toRead != 0) stream->Write(descs->Bytes.get(), static_cast<size_t>(toRead));
      return stream;
    }
    const UdfCopyOutcome outcome =
        RunUdfCopy(*reader, pieces, toRead, [&](const uint8_t* bytes, size_t length) {
          stream->Write(bytes, length);
          return true;
        });
    if (outcome.filledSectors != 0) return nullptr;
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
