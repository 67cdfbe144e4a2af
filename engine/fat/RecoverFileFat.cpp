// The FAT-family file readers and writers (see RecoverFileFat.h).
#include "engine/fat/RecoverFileFat.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "common/ScanMode.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "engine/core/EngineUi.h"
#include "engine/fat/FatReaders.h"
#include "engine/fat/FatScanCaps.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "platform/qx_strings.h"
#include "rawdisk/RawDiskIo.h"

namespace {

// The source over one of the readers.
template <class Vol>
class CFatSourceOf : public CFatClusterSource {
 public:
  explicit CFatSourceOf(std::unique_ptr<Vol> reader) : m_reader(std::move(reader)) {}

  // A null reader is an expected state, since Wrap passes on whatever the open functions return.
  // This is the one method that tests for it; the others dereference m_reader, so callers ask
  // IsValid first.
  bool IsValid() const override { return m_reader && m_reader->m_bValid != 0; }
  uint32_t ClusterSize() const override { return m_reader->m_uClusterSize; }
  // Data clusters are numbered from 2, so a volume of 100 clusters ends at cluster 101. The sum is
  // taken in 64 bits so that a count near the 32-bit limit does not wrap to a small number.
  uint64_t LastCluster() const override {
    if constexpr (std::is_base_of_v<CExFATVolume, Vol>) {
      return static_cast<uint64_t>(m_reader->GetUsableClusterCount()) + 1;
    } else {
      return static_cast<uint64_t>(m_reader->GetClusterCount()) + 1;
    }
  }
  bool ReadCluster(uint32_t cluster, uint8_t* buffer) override {
    return m_reader->ReadClusters(cluster, buffer, m_reader->m_uClusterSize) != 0;
  }
  // Each reader takes its own widths, so the arguments are narrowed per file system. PlanFatCopy
  // passes values that have already been through StoredFirstCluster and StoredSize, so the casts
  // drop nothing. The FAT16 list is widened into out even when the reader reports failure, so out
  // may then hold a partial chain.
  bool GetChain(uint32_t first, uint64_t size, std::vector<uint32_t>* out) override {
    if constexpr (std::is_base_of_v<CFATVolume, Vol>) {
      std::vector<uint16_t> list;
      const bool ok =
          m_reader->GetFileClusterList(static_cast<uint16_t>(first), list, static_cast<uint32_t>(size)) != 0;
      out->assign(list.begin(), list.end());
      return ok;
    } else if constexpr (std::is_base_of_v<CFAT32Volume, Vol>) {
      return m_reader->GetFileClusterList(first, *out, static_cast<uint32_t>(size)) != 0;
    } else {
      return m_reader->GetFileClusterList(first, *out, size) != 0;
    }
  }
  // On FAT16 an item's cluster 0x00051234 becomes 0x1234.
  uint32_t StoredFirstCluster(uint32_t first) const override {
    if constexpr (std::is_base_of_v<CFATVolume, Vol>) return first & 0xFFFF;
    return first;
  }
  // On FAT16 and FAT32 a size of 0x100000010 becomes 0x10; exFAT keeps all 64 bits.
  uint64_t StoredSize(uint64_t size) const override {
    if constexpr (std::is_base_of_v<CExFATVolume, Vol>) return size;
    return size & 0xFFFFFFFFull;
  }

 private:
  std::unique_ptr<Vol> m_reader;
};

// The result is never null, even over a null reader. A reader that failed to open therefore shows
// in IsValid, not in a null check of the source.
template <class Vol>
std::unique_ptr<CFatClusterSource> Wrap(std::unique_ptr<Vol> reader) {
  return std::make_unique<CFatSourceOf<Vol>>(std::move(reader));
}

wchar_t LetterOf(const VolumeEntry& volume) { return volume.Root.empty() ? L'\0' : volume.Root[0]; }

}  // namespace

std::wstring FatTargetName(const std::wstring& name) {
  // "README." becomes "README" and "a.b.." becomes "a.b"; inner dots stay. An empty name gives
  // npos just as a name of dots does, and is returned unchanged.
  size_t end = name.find_last_not_of(L'.');
  if (end == std::wstring::npos) return name;
  return name.substr(0, end + 1);
}

std::wstring CRecoverFileFatFamily::TargetFileName(const FoundFileItem& item) const {
  return FatTargetName(item.GetName());
}

bool PlanFatCopy(CFatClusterSource& source, const FoundFileItem& item, int mode, FatCopyPlan* plan) {
  plan->clusters.clear();
  plan->clusterSize = source.ClusterSize();
  plan->size = source.StoredSize(item.Size);
  // A deleted item is also laid out as a run further down, but this flag stays false for it; the
  // flag also decides which total RunFatCopy reports. A Recoverable of -1 is not 0, so such an
  // item can still follow its chain.
  plan->contiguousCopy = mode == SCAN_MODE_FORMATTED || item.Recoverable == 0;
  const uint32_t cs = plan->clusterSize;
  if (cs == 0) return false;
  // Rounded up without adding to the size first, which could overflow. With 4096-byte clusters,
  // 10000 bytes need 2 + 1 = 3 clusters and 8192 bytes need exactly 2.
  const uint64_t expected = plan->size / cs + (plan->size % cs ? 1 : 0);
  // Decided before the first cluster is looked at, because an empty file may name cluster 0, which
  // the run check would refuse.
  if (expected == 0) return true;  // an empty file: nothing to read
  const uint32_t first = source.StoredFirstCluster(item.FirstCluster);
  // A run from the first cluster; it must lie on the volume whole.
  auto contiguousRun = [&]() {
    const uint64_t last = source.LastCluster();
    // The order matters: once first <= last is known, the subtraction cannot wrap. With last 101
    // and first 100 there is room for 2 clusters, so a file needing 3 is refused. The test also
    // comes before the resize, so a damaged size cannot ask for more entries than the volume has
    // clusters.
    if (first < 2 || first > last || expected > last - first + 1) return false;
    plan->clusters.resize(static_cast<size_t>(expected));
    for (uint64_t k = 0; k < expected; ++k)
      plan->clusters[static_cast<size_t>(k)] = static_cast<uint32_t>(first + k);
    return true;
  };
  if (plan->contiguousCopy || item.Deleted != 0) return contiguousRun();
  // A chain that is broken, loops or holds more or fewer clusters than the size needs is
  // no copy of the file.
  if (!source.GetChain(first, plan->size, &plan->clusters) || plan->clusters.size() != expected) {
    // GetChain may have left part of a chain here; a refused plan must not carry clusters.
    plan->clusters.clear();
    return false;
  }
  return true;
}

// Each cluster goes through read, progress and sink in that order. A stop therefore discards the
// cluster just read, and produced counts only bytes the sink accepted. Unreadable clusters do not
// end the copy; the caller judges them by filledClusters.
FatCopyOutcome RunFatCopy(CFatClusterSource& source, const FatCopyPlan& plan, uint64_t limit,
                          const std::function<bool(uint64_t, uint64_t)>& progress,
                          const std::function<bool(const uint8_t*, size_t)>& sink) {
  FatCopyOutcome out;
  const uint32_t cs = plan.clusterSize;
  if (cs == 0) return out;
  uint64_t remaining = std::min(limit, plan.size);
  std::vector<uint8_t> buffer(cs, 0);
  // The per mille of a chain copy counts the clusters; that of a contiguous copy the whole
  // clusters of the size (a file shorter than one cluster has none: no per mille).
  const uint64_t total = plan.contiguousCopy ? plan.size / cs : plan.clusters.size();
  for (size_t i = 0; i < plan.clusters.size() && remaining > 0; ++i) {
    // The last piece is cut to the file's end: 10000 bytes go out as 4096, 4096 and 1808.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(cs, remaining));
    if (!source.ReadCluster(plan.clusters[i], buffer.data())) {
      // Written as fill of the cluster's size, so that later data keep their place.
      RawDiskIo::FillBadBlocks(buffer.data(), cs);
      ++out.filledClusters;
    }
    if (!progress(i, total)) {
      out.stopped = true;
      return out;
    }
    if (!sink(buffer.data(), take)) {
      out.sinkFailed = true;
      return out;
    }
    out.produced += take;
    remaining -= take;
  }
  return out;
}

// Returns 1 only for a file written in full from readable clusters, or the result of DeferTarget
// when the write is handed over. The plan is made before any target is opened, and every failure
// after OpenTarget except unreadable clusters deletes the target.
int CRecoverFileFatFamily::Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
                                   const std::wstring& targetPath, const std::atomic<int>* stopFlag,
                                   bool singleFile) {
  if (item == nullptr) return 0;
  // One reader per volume and partition for the whole run when the run keeps them.
  std::unique_ptr<CFatClusterSource> owned;
  // Not owning: it points either into the reader cache or at owned, which lives until the method
  // returns.
  CFatClusterSource* source;
  if (m_pReaderCache != nullptr) {
    // The key below dereferences diskRef or volume, so the one this mode uses must be present.
    // Without a cache, OpenSource makes the same test.
    if (mode == SCAN_MODE_LOST_PARTITION ? diskRef == nullptr : volume == nullptr) return 0;
    // The key holds all that selects a reader. Lost partitions on one disk differ by offset, and a
    // volume's FileSystem keeps a RAW reader apart from a normal one on the same root.
    const std::wstring key = mode == SCAN_MODE_LOST_PARTITION
                                 ? L"FAT lost " + std::to_wstring(item->PartitionFsType) + L" " +
                                       std::to_wstring(*diskRef) + L" " +
                                       std::to_wstring(item->PartitionOffset)
                                 : L"FAT " + volume->FileSystem + L" " + volume->Root;
    source =
        m_pReaderCache->Get<CFatClusterSource>(key, [&] { return OpenSource(volume, diskRef, *item, mode); });
  } else {
    owned = OpenSource(volume, diskRef, *item, mode);
    source = owned.get();
  }
  if (!source) return 0;
  if (!source->IsValid()) {
    ReportError(mode, item);
    return 0;
  }
  FatCopyPlan plan;
  if (!PlanFatCopy(*source, *item, mode, &plan)) {
    // Refused before the target exists: no empty file is left behind.
    ReportProblem(*item, RecoverProblem::ClusterListMismatch, 0, std::wstring());
    return 0;
  }

  auto progress = [&](uint64_t index, uint64_t total) {
    PostProgress(index, total);
    // The flag is read once per cluster, so a stop takes effect after the current read. Without a
    // flag the copy cannot be stopped.
    return !(stopFlag != nullptr && stopFlag->load() != 0);
  };
  if (CanDefer(plan.size, singleFile)) {
    // A small file is read whole and handed to the writer thread's batch, which creates,
    // writes and closes it with others.
    if (!BeginDeferred(*item, targetPath)) return 0;
    std::vector<uint8_t>& bytes = DeferredBytes();
    // The piece is copied because RunFatCopy reuses its buffer for the next cluster. This sink
    // never refuses, so only a stop needs checking afterwards.
    auto collect = [&](const uint8_t* piece, size_t length) {
      bytes.insert(bytes.end(), piece, piece + length);
      return true;
    };
    const FatCopyOutcome outcome = RunFatCopy(*source, plan, plan.size, progress, collect);
    if (outcome.stopped) return 0;
    // The target does not exist yet, so unreadable clusters are passed along with the item instead
    // of being reported here.
    std::vector<AfterWrite> after;
    if (outcome.filledClusters != 0)
      after.push_back({RecoverProblem::ReadFailed, static_cast<uint32_t>(outcome.filledClusters)});
    return DeferTarget(*item, std::move(after));
  }

  qx::COutFile target;
  std::wstring path;
  if (!OpenTarget(*item, targetPath, singleFile, &target, &path)) return 0;
  // Clusters are gathered and written in pieces of up to kWriteBytes: one write for a small
  // file, not one per cluster.
  constexpr size_t kWriteBytes = 1 << 20;
  std::vector<uint8_t> pending;
  pending.reserve(static_cast<size_t>(std::min<uint64_t>(plan.size, kWriteBytes)));
  auto sink = [&](const uint8_t* bytes, size_t length) {
    // With 4096-byte clusters, 256 pieces fill the buffer exactly and the 257th triggers the
    // write.
    if (pending.size() + length > kWriteBytes && !pending.empty()) {
      if (!target.Write(pending.data(), pending.size())) return false;
      pending.clear();
    }
    // Pending is empty here, as a piece this large has just forced it out, so writing directly
    // keeps the file order.
    if (length >= kWriteBytes) return target.Write(bytes, length);
    pending.insert(pending.end(), bytes, bytes + length);
    return true;
  };
  FatCopyOutcome outcome = RunFatCopy(*source, plan, plan.size, progress, sink);
  if (outcome.stopped) {
    target.CloseAndDelete();
    return 0;
  }
  // What is left below the flush threshold is written here; without this step the end of the file
  // would be missing.
  if (!outcome.sinkFailed && !pending.empty() && !target.Write(pending.data(), pending.size())) {
    outcome.sinkFailed = true;
  }
  if (outcome.sinkFailed) {
    // Taken before CloseAndDelete, whose own system calls could replace the error code.
    const uint32_t err = qx::GetLastErrorCode();
    target.CloseAndDelete();
    ReportProblem(*item, RecoverProblem::WriteFailed, err, path);
    return 0;
  }
  // A failing close counts as a failed write, so the file is removed rather than reported as
  // recovered.
  if (!target.Close()) {
    const uint32_t err = qx::GetLastErrorCode();
    target.CloseAndDelete();
    ReportProblem(*item, RecoverProblem::WriteFailed, err, path);
    return 0;
  }
  // The file stays on disk with its fill, yet the result is 0. The problem's number is here the
  // count of filled clusters, not a system error code.
  if (outcome.filledClusters != 0) {
    if (singleFile) EngineShowMessageByKey(m_hOwnerWnd, kMsgBoxInfo, L"ReadDataErr");
    ReportProblem(*item, RecoverProblem::ReadFailed, static_cast<uint32_t>(outcome.filledClusters), path);
    return 0;
  }
  return 1;
}

std::unique_ptr<CMemoryStream> CRecoverFileFatFamily::ReadToStream(VolumeEntry* volume, const int* diskRef,
                                                                   FoundFileItem* item, uint64_t byteLimit,
                                                                   int mode) {
  if (item == nullptr) return nullptr;
  // A reader is opened for each call and released on return; the reader cache of Recover is not
  // used.
  std::unique_ptr<CFatClusterSource> source = OpenSource(volume, diskRef, *item, mode);
  if (!source || !source->IsValid()) return nullptr;
  FatCopyPlan plan;
  if (!PlanFatCopy(*source, *item, mode, &plan)) return nullptr;
  // A limit of 0, or one at or above the file's size, means the whole file.
  const uint64_t toRead = (byteLimit != 0 && byteLimit < plan.size) ? byteLimit : plan.size;
  if (byteLimit == 0 && toRead > fatscan::kMaxWholeFileStreamBytes) {
    DebugPrint(L"[Preview] a whole file of %llu bytes is not read into memory; a byte limit is needed.\n",
               static_cast<unsigned long long>(toRead));
    // Set after the trace output and directly before returning, so the caller can tell this
    // refusal from the other null results.
    qx::SetLastErrorCode(qx::kErrFileTooLarge);
    return nullptr;
  }
  // Keeps the size_t cast below from cutting the value where size_t has 32 bits.
  if (toRead > SIZE_MAX / 2) return nullptr;
  // Covers the stream's memory and the cluster buffer inside RunFatCopy; running out gives null
  // like any other failure.
  try {
    auto stream = std::make_unique<CMemoryStream>();
    stream->Reserve(static_cast<size_t>(toRead));
    auto progress = [](uint64_t, uint64_t) { return true; };
    auto sink = [&](const uint8_t* bytes, size_t length) {
      stream->Write(bytes, length);
      return true;
    };
    const FatCopyOutcome outcome = RunFatCopy(*source, plan, toRead, progress, sink);
    if (outcome.filledClusters != 0) return nullptr;
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A lost partition is addressed by disk and offset, a RAW-reported volume by its drive letter, and
// a normal one by its root path. Null means a missing argument only; a failed open comes back as
// an invalid source.
std::unique_ptr<CFatClusterSource> CRecoverFileFAT32::OpenSource(VolumeEntry* volume, const int* diskRef,
                                                                 const FoundFileItem& item, int mode) {
  if (mode == SCAN_MODE_LOST_PARTITION) {
    if (diskRef == nullptr) return nullptr;
    return Wrap(OpenLostFat32Reader(*diskRef, item.PartitionOffset));
  }
  if (volume == nullptr) return nullptr;
  if (volume->FileSystem == L"FAT32_RAW") return Wrap(OpenRawFat32Reader(LetterOf(*volume)));
  return Wrap(OpenFat32Reader(volume->Root.c_str()));
}

// Chooses as the FAT32 version does, with "FAT_RAW" as the mark of a RAW-reported volume.
std::unique_ptr<CFatClusterSource> CRecoverFileFAT16::OpenSource(VolumeEntry* volume, const int* diskRef,
                                                                 const FoundFileItem& item, int mode) {
  if (mode == SCAN_MODE_LOST_PARTITION) {
    if (diskRef == nullptr) return nullptr;
    return Wrap(OpenLostFat16Reader(*diskRef, item.PartitionOffset));
  }
  if (volume == nullptr) return nullptr;
  if (volume->FileSystem == L"FAT_RAW") return Wrap(OpenRawFat16Reader(LetterOf(*volume)));
  return Wrap(OpenFat16Reader(volume->Root.c_str()));
}

// The same choice for exFAT; the wrapped reader type also makes the source keep 64-bit sizes.
std::unique_ptr<CFatClusterSource> CRecoverFileExFAT::OpenSource(VolumeEntry* volume, const int* diskRef,
                                                                 const FoundFileItem& item, int mode) {
  if (mode == SCAN_MODE_LOST_PARTITION) {
    if (diskRef == nullptr) return nullptr;
    return Wrap(OpenLostExFatReader(*diskRef, item.PartitionOffset));
  }
  if (volume == nullptr) return nullptr;
  if (volume->FileSystem == L"exFAT_RAW") return Wrap(OpenRawExFatReader(LetterOf(*volume)));
  return Wrap(OpenExFatReader(volume->Root.c_str()));
}
