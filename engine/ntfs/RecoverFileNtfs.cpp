// The NTFS file reader and writer (see RecoverFileNtfs.h).
#include "engine/ntfs/RecoverFileNtfs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/ScanMode.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/Lznt1.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/EngineUi.h"
#include "engine/ntfs/NtfsReaders.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "platform/qx_strings.h"
#include "rawdisk/RawDiskIo.h"

namespace {

// Copies the data of one file, found by its MFT record number, into a target file, a write batch
// or a memory stream. Recover and the stream readers open an NTFS reader, parse the record into
// attributes and hand the unnamed data attribute to CopyNtfsData, which chooses a plain or a
// unit-by-unit copy. Both copies push their pieces into a sink given by the caller and go on past
// unreadable data, which they replace with fill and count. The caller judges the counts
// afterwards: Recover reports them, a stream is dropped.
constexpr uint32_t kPieceBytes = 65536;
// A compression unit is 16 clusters; NTFS compresses only where that is at most 64 KiB
// (clusters up to 4 KiB), the most one LZNT1 expansion produces.
constexpr uint32_t kUnitClusters = 16;
constexpr uint32_t kMaxUnitBytes = 65536;
// Attribute-type masks: bit k enables type (k + 1) * 0x10.
constexpr uint32_t kMaskRecover =
    0x8083;  // $STANDARD_INFORMATION, $ATTRIBUTE_LIST, $DATA, $LOGGED_UTILITY_STREAM
// The recovery mask without bit 15, so type 0x100 is left out: bits 0, 1 and 7 enable 0x10, 0x20
// and 0x80.
constexpr uint32_t kMaskStream = 0x83;
constexpr int kLoggedUtilityStreamIndex = 15;  // 0x100 / 16 - 1
// Attribute-header flag of a compressed attribute.
constexpr uint16_t kAttrFlagCompressed = 0x0001;

void Fill(uint8_t* p, uint32_t n) { RawDiskIo::FillBadBlocks(p, n); }

// Whether the attribute is stored in compression units this copy can expand.
bool IsExpandable(CAttrBase* data, uint32_t clusterSize) {
  // A false result sends the attribute to the plain copy.
  if (data == nullptr || !data->IsNonResident()) return false;
  if ((data->Header().GetU16LE(12) & kAttrFlagCompressed) == 0) return false;
  // 65536 / 16 allows clusters up to 4096 bytes. CopyCompressed relies on this limit, since its
  // unit buffer holds 65536 bytes.
  return clusterSize != 0 && clusterSize <= kMaxUnitBytes / kUnitClusters;
}

// Allocated clusters of the attribute's runs within [vcn, vcn + count).
uint64_t CountAllocated(CAttrNonResident* attr, uint64_t vcn, uint64_t count) {
  const uint64_t end = vcn + count;
  uint64_t allocated = 0;
  attr->GetDataRuns().ForEach([&](tagDataRun_Entry* run) {
    // A sparse run has LCN -1 and owns no clusters on the disk.
    if (run->LCN == -1 || run->Clusters == 0) return;
    uint64_t lo = std::max(run->StartVCN, vcn);
    // LastVCN is inclusive, end is not. A run over VCN 16 to 21 seen from the unit [16, 32) gives
    // 22 - 16 = 6.
    uint64_t hi = std::min(run->LastVCN + 1, end);
    if (hi > lo) allocated += hi - lo;
  });
  return allocated;
}

// Reads in large pieces and drops to single clusters just for a piece that fails, so a bad sector
// costs one cluster of the file and not 64 KiB. A limit of 0 calls neither progress nor sink.
NtfsCopyOutcome CopyPlain(CAttrBase* data, uint32_t clusterSize, uint64_t limit,
                          const std::function<bool(uint64_t, uint64_t)>& progress,
                          const std::function<bool(const uint8_t*, size_t)>& sink) {
  NtfsCopyOutcome out;
  // One piece buffer per thread, kept from copy to copy (a copy is never nested in another's
  // sink): a file costs no allocation of its own.
  thread_local std::vector<uint8_t> buf;
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, limit));
  if (buf.size() < piece) buf.resize(piece);
  // Without a known cluster size the retry goes in steps of 512 bytes.
  const uint32_t cs = clusterSize ? clusterSize : 512;
  for (uint64_t offset = 0; offset < limit; offset += kPieceBytes) {
    // Asked before the read, so a stop falls between pieces and the sink never gets part of one.
    if (!progress(offset, limit)) {
      out.stopped = true;
      return out;
    }
    // A limit of 100000 gives pieces of 65536 and 34464 bytes.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, limit - offset));
    uint32_t got = 0;
    // A short read counts as a failure, because the buffer still holds bytes of an earlier piece
    // or file behind what was read.
    if (!data->ReadData(&offset, buf.data(), want, &got) || got != want) {
      // Cluster by cluster: what reads goes in, what does not becomes fill of its size.
      for (uint32_t at = 0; at < want; at += cs) {
        // The last step is cut to the piece: 34464 bytes in 4096-byte clusters are eight full
        // steps and one of 1696.
        const uint32_t n = std::min(cs, want - at);
        const uint64_t pos = offset + at;
        uint32_t part = 0;
        if (!data->ReadData(&pos, buf.data() + at, n, &part) || part != n) {
          // Overwrites the whole step, including bytes a partial read may have left.
          Fill(buf.data() + at, n);
          ++out.filledClusters;
        }
      }
    }
    if (!sink(buf.data(), want)) {
      out.sinkFailed = true;
      return out;
    }
    out.produced += want;
  }
  return out;
}

// Works a whole unit at a time, because LZNT1 data cannot be entered in the middle of a unit. The
// number of allocated clusters decides how the unit is stored. The caller must have checked the
// attribute with IsExpandable, or unitBytes could exceed the unit buffer.
NtfsCopyOutcome CopyCompressed(CAttrNonResident* attr, uint32_t cs, uint64_t limit,
                               const std::function<bool(uint64_t, uint64_t)>& progress,
                               const std::function<bool(const uint8_t*, size_t)>& sink) {
  NtfsCopyOutcome out;
  const uint32_t unitBytes = kUnitClusters * cs;
  std::vector<uint8_t> in(unitBytes), unit(kMaxUnitBytes);
  const uint64_t span = attr->GetVcnSpan();
  for (uint64_t offset = 0; offset < limit; offset += unitBytes) {
    if (!progress(offset, limit)) {
      out.stopped = true;
      return out;
    }
    const uint64_t vcn = offset / cs;
    // The last unit may have fewer than 16 clusters: with a span of 20, the unit at VCN 16 has 4.
    // The allocated count is compared with this number, not with 16. A unit past the span gets 0
    // and becomes zeros.
    const uint64_t clusters = vcn < span ? std::min<uint64_t>(kUnitClusters, span - vcn) : 0;
    const uint64_t allocated = clusters ? CountAllocated(attr, vcn, clusters) : 0;
    // The buffer serves every unit, so it must be cleared each time, or a unit that is sparse or
    // expands to less than its full size would show data of the one before.
    std::memset(unit.data(), 0, unitBytes);
    if (allocated == 0) {
      // An all-sparse unit (or one past the allocation) holds zeros.
    } else if (allocated == clusters) {
      // Every cluster allocated: the unit is stored as it is.
      uint32_t got = 0;
      if (!attr->ReadVcnRange(vcn, static_cast<uint32_t>(clusters), unit.data(), unitBytes, &got) ||
          got != clusters * cs) {
        // The unit failed as a whole, so each cluster is tried alone, and just those that fail
        // again become fill.
        for (uint64_t c = 0; c < clusters; ++c) {
          uint32_t one = 0;
          if (!attr->ReadVcnRange(vcn + c, 1, unit.data() + c * cs, cs, &one) || one != cs) {
            Fill(unit.data() + c * cs, cs);
            ++out.filledClusters;
          }
        }
      }
    } else {
      // A sparse tail: the allocated clusters hold the unit's LZNT1 chunks.
      uint32_t got = 0;
      const uint32_t want = static_cast<uint32_t>(allocated * cs);
      // Reading this many clusters from the unit's first VCN relies on the allocated clusters
      // standing before the sparse ones.
      bool read = attr->ReadVcnRangeRaw(vcn, static_cast<uint32_t>(allocated), in.data(), unitBytes, &got) &&
                  got == want;
      int inputLeft = 0, outputLeft = 0;
      if (!read) {
        // With part of the compressed input missing the whole unit becomes fill, unlike a stored
        // unit, whose readable clusters are kept.
        Fill(unit.data(), unitBytes);
        // Counts the clusters that did not arrive: 6 allocated, 8192 bytes read and 4096-byte
        // clusters give 6 - 2 = 4. The min keeps the subtraction from going below zero.
        out.filledClusters += allocated - std::min<uint64_t>(allocated, got / cs);
      } else if (DecompressLznt1(unit.data(), in.data(), want, &inputLeft, &outputLeft, unitBytes) != 0) {
        // Also wipes chunks that expanded before the error, so no half-expanded unit reaches the
        // sink. It is counted apart from read failures because Recover reports the two as
        // different problems.
        Fill(unit.data(), unitBytes);
        ++out.corruptUnits;
      }
      // What the chunks did not fill of the unit stays zero.
    }
    // The last unit is expanded in full but handed over just up to the limit.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(unitBytes, limit - offset));
    if (!sink(unit.data(), n)) {
      out.sinkFailed = true;
      return out;
    }
    out.produced += n;
  }
  return out;
}

}  // namespace

// Lays out a 66-byte header with little-endian numbers and 16-bit text, followed by the $EFS
// bytes. Recover writes this block ahead of the file's ciphertext.
std::unique_ptr<uint8_t[]> BuildEfsMetadataBlock(const uint8_t* efs, uint32_t length) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[kEfsMetadataHeaderBytes + length]);
  uint8_t* p = block.get();
  // New leaves the array uninitialised, and the header has bytes that nothing below sets.
  std::memset(p, 0, kEfsMetadataHeaderBytes);
  // Written byte by byte, so neither the host's byte order nor an unaligned offset such as 50
  // matters.
  auto put32 = [](uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Four letters take eight bytes and no terminator is written: the text at 54 ends at 61, and
  // bytes 62 to 65 stay zero.
  auto putText = [](uint8_t* at, const char* text) {
    for (int i = 0; text[i]; ++i) {
      at[2 * i] = static_cast<uint8_t>(text[i]);
      at[2 * i + 1] = 0;
    }
  };
  put32(p + 0, 0x00000100);
  putText(p + 4, "ROBS");
  put32(p + 20, 30);
  putText(p + 24, "NTFS");
  put32(p + 44, 2);
  p[48] = 0x10;
  p[49] = 0x19;
  // Equals the number of bytes from this field to the end of the block: 16 header bytes (50 to 65)
  // plus the stream. A stream of 600 bytes gives 616 in a block of 666.
  put32(p + 50, length + 16);
  putText(p + 54, "GURE");
  if (length) std::memcpy(p + kEfsMetadataHeaderBytes, efs, length);
  return block;
}

NtfsCopyOutcome CopyNtfsData(CNTFSVolume* reader, CAttrBase* data, uint64_t limit,
                             const std::function<bool(uint64_t, uint64_t)>& progress,
                             const std::function<bool(const uint8_t*, size_t)>& sink) {
  const uint64_t size = data->GetDataSize(nullptr);
  // Limit 0 means the whole attribute. An empty attribute leaves it at 0 and the copy ends without
  // a piece.
  if (limit == 0 || limit > size) limit = size;
  // A null reader gives cluster size 0, which rules out the compressed copy and makes the plain
  // copy retry in 512-byte steps.
  const uint32_t cs = reader ? reader->m_dwClusterSize : 0;
  if (IsExpandable(data, cs)) {
    if (auto* attr = dynamic_cast<CAttrNonResident*>(data))
      return CopyCompressed(attr, cs, limit, progress, sink);
  }
  return CopyPlain(data, cs, limit, progress, sink);
}

namespace {

// MFT records read a block at a time for a recovery run: the items of a run mostly come in
// record order, so one read serves the records of many files. Kept beside the run's reader.
struct CMftBlockCache {
  // Holds 32 records of 1024 bytes, or 8 of 4096.
  static constexpr uint32_t kBlockBytes = 32768;
  uint64_t first = 0;  // the first record of the block
  uint64_t count = 0;  // records held (0: none)
  std::vector<uint8_t> bytes;

  // The stored bytes of record n (before fix-ups), or null when they cannot be read as part
  // of a block (the caller reads the record alone).
  const uint8_t* Find(CNTFSVolume* reader, uint64_t n) {
    // The returned pointer is good until the next Find, which may refill or move the buffer.
    const uint32_t size = reader->m_dwFileRecordSize;
    CAttrBase* mft = reader->m_pMftDataAttr;
    // The first 16 records, and record sizes that do not fit a block, are left to the caller's
    // single read.
    if (size == 0 || size > kBlockBytes || mft == nullptr || n < 16) return nullptr;
    if (n >= first && n - first < count) return bytes.data() + (n - first) * size;
    const uint64_t perBlock = kBlockBytes / size;
    const uint64_t records = mft->GetDataSize(nullptr) / size;
    if (n >= records) return nullptr;
    // Marks the cache empty before first and bytes change, so a failed read cannot leave old bytes
    // to be served under new record numbers.
    count = 0;
    // Blocks start at multiples of perBlock: with 1024-byte records, record 1000 loads the block
    // from 992 and lies 8 * 1024 = 8192 bytes into it.
    first = n - n % perBlock;
    // The last block stops at the end of the $MFT's data: with 1010 records, the block at 992
    // takes 18.
    const uint64_t take = std::min<uint64_t>(perBlock, records - first);
    bytes.resize(static_cast<size_t>(take * size));
    const uint64_t offset = first * size;
    uint32_t got = 0;
    if (!mft->ReadData(&offset, bytes.data(), static_cast<uint32_t>(bytes.size()), &got) ||
        got != bytes.size())
      return nullptr;  // a bad sector somewhere in the block: records are read one by one
    count = take;
    return bytes.data() + (n - first) * size;
  }
};

}  // namespace

std::unique_ptr<uint8_t[]> CRecoverFileNTFS::ReadRawMftRecord(CNTFSVolume* reader, uint64_t recordNumber) {
  return ReadNtfsMftRecordBytes(reader, recordNumber);
}

// Gets the reader, loads the record, then either collects a small file for the batch or writes the
// target itself. A target written here gives 1 when complete, and 0 when it was stopped, failed,
// holds fill or is encrypted; a batched file gives what DeferTarget returns. Fill does not remove
// the target, while a stop or failed write does.
int CRecoverFileNTFS::Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
                              const std::wstring& targetPath, const std::atomic<int>* stopFlag,
                              bool singleFile) {
  if (item == nullptr) return 0;
  // Lost partitions are opened through the disk number, other modes through the volume, so just
  // the one in use must be present.
  if (mode == SCAN_MODE_LOST_PARTITION ? diskRef == nullptr : volume == nullptr) return 0;
  auto open = [&]() -> std::unique_ptr<CNTFSVolume> {
    if (mode == SCAN_MODE_LOST_PARTITION) return OpenLostNtfsReader(*diskRef, item->PartitionOffset);
    if (volume->FileSystem == L"NTFS_RAW")
      return OpenRawNtfsReader(volume->Root.empty() ? L'\0' : volume->Root[0]);
    return OpenNtfsVolumeReader(volume->Root.c_str());
  };
  // One reader per volume and partition for the whole run when the run keeps them.
  std::unique_ptr<CNTFSVolume> owned;
  CNTFSVolume* reader;
  if (m_pReaderCache != nullptr) {
    // The key holds all that selects a reader, so items of another disk, partition offset, file
    // system name or root do not share one.
    const std::wstring key =
        mode == SCAN_MODE_LOST_PARTITION
            ? L"NTFS lost " + std::to_wstring(*diskRef) + L" " + std::to_wstring(item->PartitionOffset)
            : L"NTFS " + volume->FileSystem + L" " + volume->Root;
    reader = m_pReaderCache->Get<CNTFSVolume>(key, open);
  } else {
    owned = open();
    reader = owned.get();
  }
  if (reader == nullptr || !reader->m_nValid) {
    ReportError(mode, item);
    return 0;
  }

  CFileRecord record(reader);
  // The mask is set before loading, as it selects the attribute types to be parsed.
  record.SetAttrMask(kMaskRecover);
  bool loaded;
  if (mode == SCAN_MODE_FORMATTED) {
    // After a format the record may lie beyond the present $MFT's data, where the block cache
    // gives nothing; the raw read can still reach it from the MFT's first cluster.
    std::unique_ptr<uint8_t[]> bytes = ReadRawMftRecord(reader, item->FileId);
    if (!bytes) {
      ReportProblem(*item, RecoverProblem::RecordUnreadable, qx::GetLastErrorCode(), std::wstring());
      return 0;
    }
    loaded = record.LoadRecordFromBuffer(item->FileId, bytes.get());
  } else {
    const uint8_t* stored = nullptr;
    if (m_pReaderCache != nullptr) {
      std::wstring key = L"NTFS MFT blocks ";
      // Keyed by the reader's address, so record numbers of two open volumes cannot be mixed up in
      // one block cache.
      key += std::to_wstring(reinterpret_cast<uintptr_t>(reader));
      CMftBlockCache* blocks =
          m_pReaderCache->Get<CMftBlockCache>(key, [] { return std::make_unique<CMftBlockCache>(); });
      stored = blocks->Find(reader, item->FileId);
    }
    // Without a cached block, the reader loads this record alone, so a bad sector near it does not
    // lose the file.
    loaded = stored ? record.LoadRecordFromBuffer(item->FileId, stored) : record.LoadRecord(item->FileId);
  }
  if (!loaded || !record.BuildAttributes()) {
    if (singleFile) EngineShowMessageByKey(m_hOwnerWnd, kMsgBoxInfo, L"FileRecordParseErr");
    ReportProblem(*item, RecoverProblem::RecordUnreadable, 0, std::wstring());
    return 0;
  }

  const bool encrypted = record.IsEncrypted() != 0;
  auto progress = [&](uint64_t done, uint64_t total) {
    PostProgress(done, total);
    // A null stop flag means the copy cannot be stopped.
    return !(stopFlag != nullptr && stopFlag->load() != 0);
  };
  // Encrypted files are kept out of the batch, since they need the metadata block written first.
  if (CAttrBase* small = encrypted ? nullptr : record.GetUnnamedDataAttr();
      small != nullptr && CanDefer(small->GetDataSize(nullptr), singleFile)) {
    // A small file is read whole and handed to the writer thread's batch, which creates,
    // writes and closes it with others.
    if (!BeginDeferred(*item, targetPath)) return 0;
    std::vector<uint8_t>& bytes = DeferredBytes();
    // Appends to the batch's own buffer and cannot fail, so sinkFailed needs no check on this
    // path.
    auto collect = [&](const uint8_t* piece, size_t length) {
      bytes.insert(bytes.end(), piece, piece + length);
      return true;
    };
    NtfsCopyOutcome outcome = CopyNtfsData(reader, small, 0, progress, collect);
    if (outcome.stopped) return 0;
    // Read problems are passed along with the bytes and not reported here, because the target has
    // not been written yet.
    std::vector<AfterWrite> after;
    if (outcome.filledClusters != 0)
      after.push_back({RecoverProblem::ReadFailed, static_cast<uint32_t>(outcome.filledClusters)});
    if (outcome.corruptUnits != 0)
      after.push_back({RecoverProblem::DecompressFailed, static_cast<uint32_t>(outcome.corruptUnits)});
    return DeferTarget(*item, std::move(after));
  }

  qx::COutFile target;
  std::wstring path;
  if (!OpenTarget(*item, targetPath, singleFile, &target, &path)) return 0;

  auto failWrite = [&]() {
    // The code is taken before the delete, which could replace the last error.
    uint32_t err = qx::GetLastErrorCode();
    target.CloseAndDelete();
    ReportProblem(*item, RecoverProblem::WriteFailed, err, path);
    return 0;
  };

  if (encrypted) {
    CAttrBase* efs = record.FirstAttribute(kLoggedUtilityStreamIndex);
    std::vector<uint8_t> stream(kPieceBytes);
    uint32_t got = 0;
    const uint64_t zero = 0;
    // The stream starts with its own 32-bit length, so fewer than 4 bytes cannot be used.
    if (efs == nullptr || !efs->ReadData(&zero, stream.data(), kPieceBytes, &got) || got < 4) {
      target.Close();
      ReportProblem(*item, RecoverProblem::NoData, 0, path);
      return 0;
    }
    const uint32_t length = CByteView(stream.data(), got).GetU32LE(0);
    // The stored length comes from the disk and must lie within the bytes just read, because
    // BuildEfsMetadataBlock copies that many.
    if (length >= kPieceBytes || length > got) {
      target.Close();
      ReportProblem(*item, RecoverProblem::NoData, 0, path);
      return 0;
    }
    std::unique_ptr<uint8_t[]> block = BuildEfsMetadataBlock(stream.data(), length);
    if (!target.Write(block.get(), kEfsMetadataHeaderBytes + length)) return failWrite();
  }

  CAttrBase* data = record.GetUnnamedDataAttr();
  if (data == nullptr) {
    target.Close();
    ReportProblem(*item, RecoverProblem::NoData, 0, path);
    return 0;
  }
  auto sink = [&](const uint8_t* bytes, size_t length) { return target.Write(bytes, length); };
  NtfsCopyOutcome outcome = CopyNtfsData(reader, data, 0, progress, sink);
  // Checked before the result is judged: a stopped copy is incomplete even if every read
  // succeeded, so its target is removed without a problem report.
  if (outcome.stopped) {
    target.CloseAndDelete();
    return 0;
  }
  if (outcome.sinkFailed) return failWrite();
  // A failed close is treated as a failed write, since data may still have been on its way to the
  // disk.
  if (!target.Close()) {
    uint32_t err = qx::GetLastErrorCode();
    target.CloseAndDelete();
    ReportProblem(*item, RecoverProblem::WriteFailed, err, path);
    return 0;
  }

  // The file is complete in length here. Each problem below is reported on its own, and any one of
  // them turns the result to 0 while the target stays.
  int result = 1;
  if (outcome.filledClusters != 0) {
    if (singleFile) EngineShowMessageByKey(m_hOwnerWnd, kMsgBoxInfo, L"ReadDataErr");
    ReportProblem(*item, RecoverProblem::ReadFailed, static_cast<uint32_t>(outcome.filledClusters), path);
    result = 0;
  }
  if (outcome.corruptUnits != 0) {
    ReportProblem(*item, RecoverProblem::DecompressFailed, static_cast<uint32_t>(outcome.corruptUnits), path);
    result = 0;
  }
  if (encrypted) {
    // The raw backup form stays: this system cannot import it as an encrypted file.
    ReportProblem(*item, RecoverProblem::EncryptedNotImported, 0, path);
    result = 0;
  }
  return result;
}

// Gives the first byteLimit bytes of the file, or all of it for 0 or a limit above its size. Any
// failure, down to a single filled cluster, gives null. The raw record read is chosen by
// formatted, as in Recover.
std::unique_ptr<CMemoryStream> CRecoverFileNTFS::ReadRecordToStream(CNTFSVolume* reader, FoundFileItem* item,
                                                                    uint64_t byteLimit, bool formatted) {
  DebugPrint(L"[Preview] start ref=%d.\n", static_cast<int>(item->FileId));
  CFileRecord record(reader);
  record.SetAttrMask(kMaskStream);
  bool loaded;
  if (formatted) {
    std::unique_ptr<uint8_t[]> bytes = ReadRawMftRecord(reader, item->FileId);
    loaded = bytes && record.LoadRecordFromBuffer(item->FileId, bytes.get());
  } else {
    loaded = record.LoadRecord(item->FileId);
  }
  if (!loaded) {
    DebugPrint(L"[Preview] ParseFileRecord fail.\n");
    return nullptr;
  }
  if (!record.BuildAttributes()) {
    DebugPrint(L"[Preview] ParseAttrs fail.\n");
    return nullptr;
  }
  CAttrBase* data = record.GetUnnamedDataAttr();
  DebugPrint(L"[Preview] CAttrBase=%p.\n", static_cast<void*>(data));
  if (data == nullptr) return nullptr;
  try {
    auto stream = std::make_unique<CMemoryStream>();
    const uint64_t size = data->GetDataSize(nullptr);
    const uint64_t want = (byteLimit != 0 && byteLimit < size) ? byteLimit : size;
    // Keeps the size_t cast and the reservation in range where size_t is 32 bits wide.
    if (want > SIZE_MAX / 2) return nullptr;
    stream->Reserve(static_cast<size_t>(want));
    // Never asks to stop, so the outcome needs no check for a stopped copy.
    auto progress = [](uint64_t, uint64_t) { return true; };
    auto sink = [&](const uint8_t* bytes, size_t length) {
      stream->Write(bytes, length);
      return true;
    };
    NtfsCopyOutcome outcome = CopyNtfsData(reader, data, want, progress, sink);
    // A stream never passes fill off as the file's content.
    if (outcome.filledClusters != 0 || outcome.corruptUnits != 0) return nullptr;
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Opens a reader for this one call and releases it on return; the run's reader cache is not used.
std::unique_ptr<CMemoryStream> CRecoverFileNTFS::ReadVolumeFileToStream(VolumeEntry* volume,
                                                                        FoundFileItem* item,
                                                                        uint64_t byteLimit, bool formatted) {
  if (volume == nullptr || item == nullptr) return nullptr;
  std::unique_ptr<CNTFSVolume> reader =
      volume->FileSystem == L"NTFS_RAW" ? OpenRawNtfsReader(volume->Root.empty() ? L'\0' : volume->Root[0])
                                        : OpenNtfsVolumeReader(volume->Root.c_str());
  return ReadRecordToStream(reader.get(), item, byteLimit, formatted);
}

std::unique_ptr<CMemoryStream> CRecoverFileNTFS::ReadLostPartitionFileToStream(const int* diskRef,
                                                                               FoundFileItem* item,
                                                                               uint64_t byteLimit) {
  if (diskRef == nullptr || item == nullptr) return nullptr;
  std::unique_ptr<CNTFSVolume> reader = OpenLostNtfsReader(*diskRef, item->PartitionOffset);
  // An unusable reader ends the call before any record is looked up.
  if (!reader->m_nValid) return nullptr;
  return ReadRecordToStream(reader.get(), item, byteLimit, false);
}

// The mode decides which argument matters: a lost partition uses diskRef and ignores volume, the
// others the reverse.
std::unique_ptr<CMemoryStream> CRecoverFileNTFS::ReadToStream(VolumeEntry* volume, const int* diskRef,
                                                              FoundFileItem* item, uint64_t byteLimit,
                                                              int mode) {
  if (mode == SCAN_MODE_LOST_PARTITION) return ReadLostPartitionFileToStream(diskRef, item, byteLimit);
  return ReadVolumeFileToStream(volume, item, byteLimit, mode == SCAN_MODE_FORMATTED);
}
