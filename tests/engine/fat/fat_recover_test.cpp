// The FAT-family file readers and writers: which clusters a copy takes, and how it treats
// broken chains, unreadable clusters, failed writes, stops, progress and byte limits; on
// patched fixtures read through fake devices and on a synthetic volume.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "disk/FileSystemType.h"
#include "disk/fscodes.h"
#include "engine/core/RecoverProcess.h"
#include "engine/fat/FatScanCaps.h"
#include "engine/fat/RecoverFileFat.h"
#include "fat_engine_test_support.h"
#include "platform/qx_error.h"
#include "rawdisk/RawDiskIo.h"

namespace {

using namespace fatenginetest;

const auto* g_recoverEnvironment = ::testing::AddGlobalTestEnvironment(new FatEngineEnvironment);

std::string ManifestSha(const std::string& rel, const std::string& path) {
  for (const auto& m : Manifest(rel))
    if (m.path == path) return m.sha256;
  return {};
}

std::vector<uint8_t> FillOf(size_t n) {
  std::vector<uint8_t> f(n);
  RawDiskIo::FillBadBlocks(f.data(), static_cast<uint32_t>(n));
  return f;
}

// Collects what a writer reports.
class CEventLog : public IRecoverEvents {
 public:
  void OnRecoverProblem(const FoundFileItem&, RecoverProblem problem, uint32_t detail,
                        const std::wstring& target) override {
    problems.push_back({problem, detail});
    targets.push_back(target);
  }
  void OnRunError() override { ++runErrors; }
  virtual ~CEventLog() = default;
  std::vector<std::pair<RecoverProblem, uint32_t>> problems;
  std::vector<std::wstring> targets;
  int runErrors = 0;
};

// An exFAT image whose fragmented file "frag/fragment one.bin" was deleted without its
// FAT chain being cleared (as Windows deletes): every entry of its set loses the in-use bit.
std::vector<uint8_t> ExFatWithDeletedChainedFile() {
  std::vector<uint8_t> bytes = FixtureBytes("exfat/exfat");
  const ExFatGeometry g = ExGeometryOf(bytes);
  const size_t set = FindExFatSet(bytes, L"fragment one.bin", g.heapOffset);
  EXPECT_NE(set, 0u);
  for (size_t k = 0; k <= bytes[set + 1]; ++k) bytes[set + 32 * k] &= 0x7F;
  return bytes;
}

// The FAT chain of an exFAT file.
std::vector<uint32_t> ExChain(const std::vector<uint8_t>& image, const ExFatGeometry& g, uint32_t first) {
  std::vector<uint32_t> out{first};
  for (uint32_t c = Get32(image, g.fatOffset + 4 * first); c >= 2 && c < 0xFFFFFFF7 && out.size() < 100;
       c = Get32(image, g.fatOffset + 4 * c))
    out.push_back(c);
  return out;
}

// A deleted fragmented exFAT file whose chain survived is listed on its chain and comes
// back whole; a chain that breaks, loops, runs too long or too short, or whose FAT cannot be
// read refuses the copy: no target file is made and the stream is null.
TEST(FatRecover, ChainedFileComesBackAndBrokenChainsAreRefused) {
  const std::vector<uint8_t> image = ExFatWithDeletedChainedFile();
  std::unique_ptr<ScanRun> run;
  { run = RunScanOnBytes(image, L"exFAT", L'E'); }
  FoundFileItem* item =
      const_cast<FoundFileItem*>(FindItem(run->results, L"fragment one.bin", L"E:\\frag\\"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Deleted, 0);  // on a FAT chain
  EXPECT_EQ(item->Recoverable, 100);
  const std::string want = ManifestSha("exfat/exfat", "frag/fragment one.bin");
  {
    ScopedFatDevice device(image);
    qxtest::ScratchDir out;
    CRecoverFileExFAT writer(qx::kNoWindow);
    ASSERT_EQ(writer.Recover(&run->volume, nullptr, item, SCAN_MODE_DELETED,
                             qx::Utf8ToWide(out.Path().string()), nullptr, false),
              1);
    EXPECT_EQ(Sha256OfFile(out / "fragment one.bin"), want);
  }

  const ExFatGeometry g = ExGeometryOf(image);
  const std::vector<uint32_t> chain = ExChain(image, g, item->FirstCluster);
  ASSERT_EQ(chain.size(), 10u);
  ASSERT_NE(chain[1], chain[0] + 1);  // interleaved with another file
  auto setEntry = [&](std::vector<uint8_t>& b, uint32_t c, uint32_t v) { Put32(b, g.fatOffset + 4 * c, v); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    bool failFatReads;
  };
  const Case cases[] = {
      {"a free entry in the middle", [&](auto& b) { setEntry(b, chain[4], 0); }, false},
      {"the chain loops", [&](auto& b) { setEntry(b, chain.back(), chain[2]); }, false},
      {"the chain is one cluster short", [&](auto& b) { setEntry(b, chain[8], 0xFFFFFFFF); }, false},
      {"the chain runs on past the size",
       [&](auto& b) {
         setEntry(b, chain.back(), 200);
         setEntry(b, 200, 0xFFFFFFFF);
       },
       false},
      {"a bad-cluster mark", [&](auto& b) { setEntry(b, chain[3], 0xFFFFFFF7); }, false},
      {"the FAT cannot be read", [](auto&) {}, true},
  };
  std::vector<uint8_t> bytes;  // one buffer for every case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes.assign(image.begin(), image.end());
    c.patch(bytes);
    const int64_t fatStart = static_cast<int64_t>(g.fatOffset);
    ScopedFatDevice device(bytes, [&](int64_t off, uint32_t len) -> uint32_t {
      const bool fat = off < fatStart + 4096 && fatStart < off + static_cast<int64_t>(len);
      return c.failFatReads && fat ? uint32_t{qx::kErrCrc} : 0u;
    });
    qxtest::ScratchDir out;
    CEventLog events;
    CRecoverFileExFAT writer(qx::kNoWindow);
    writer.SetEvents(&events);
    EXPECT_EQ(writer.Recover(&run->volume, nullptr, item, SCAN_MODE_DELETED,
                             qx::Utf8ToWide(out.Path().string()), nullptr, false),
              0);
    EXPECT_TRUE(fs::is_empty(out.Path())) << "a refused copy leaves no target";
    ASSERT_EQ(events.problems.size(), 1u);
    EXPECT_EQ(events.problems[0].first, RecoverProblem::ClusterListMismatch);
    EXPECT_EQ(writer.ReadToStream(&run->volume, nullptr, item, 0, SCAN_MODE_DELETED), nullptr);
  }
}

// An unreadable cluster is written as a fill of its size, so the data after it keep their
// place; the file counts as failed and the trouble is reported. Chain and contiguous
// copies alike; a stream of such a file is refused.
TEST(FatRecover, UnreadableClusterIsFilledAndReported) {
  struct Case {
    const char* what;
    const std::vector<uint8_t>& image;
    const wchar_t* fsName;
    const wchar_t* name;
    bool forceContiguous;  // rated 0: copied contiguously from the first cluster
  };
  const std::vector<uint8_t> exfatChained = ExFatWithDeletedChainedFile();
  const Case cases[] = {
      {"FAT16 deleted file", FixtureBytes("fat/fat16"), L"FAT", L"b with long name.png", false},
      {"FAT16 deleted file copied contiguously", FixtureBytes("fat/fat16"), L"FAT", L"b with long name.png",
       true},
      {"exFAT file on a chain", exfatChained, L"exFAT", L"fragment one.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = RunScanOnBytes(c.image, c.fsName, L'U');
    FoundFileItem* item = const_cast<FoundFileItem*>(FindItem(run->results, c.name));
    ASSERT_NE(item, nullptr);
    if (c.forceContiguous) item->Recoverable = 0;
    // The clean bytes, and the device offset of the file's second cluster.
    std::vector<uint8_t> clean;
    uint32_t cs = 0;
    {
      ScopedFatDevice device(c.image);
      auto writer = CreateRecoverFile(GetFileSystemTypeFromName(c.fsName), qx::kNoWindow);
      auto stream = writer->ReadToStream(&run->volume, nullptr, item, 0, SCAN_MODE_DELETED);
      ASSERT_NE(stream, nullptr);
      clean = stream->GetData();
      auto* family = dynamic_cast<CRecoverFileFatFamily*>(writer.get());
      auto source = family->OpenSource(&run->volume, nullptr, *item, SCAN_MODE_DELETED);
      FatCopyPlan plan;
      ASSERT_TRUE(PlanFatCopy(*source, *item, SCAN_MODE_DELETED, &plan));
      ASSERT_GE(plan.clusters.size(), 3u);
      cs = plan.clusterSize;
      const bool exfat = std::wstring(c.fsName) == L"exFAT";
      const uint64_t second = exfat ? ExGeometryOf(c.image).ClusterOffset(plan.clusters[1])
                                    : GeometryOf(c.image, false).ClusterOffset(plan.clusters[1]);
      // Every read of that cluster fails from now on.
      ScopedFatDevice failing(c.image, [second, cs](int64_t off, uint32_t len) -> uint32_t {
        const int64_t bad = static_cast<int64_t>(second);
        return off < bad + cs && bad < off + static_cast<int64_t>(len) ? uint32_t{qx::kErrCrc} : 0u;
      });
      // Written at once, and handed to a writer thread's batch of small files (reported
      // when the batch has made the file): the same file and the same report.
      for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "through a target batch" : "written at once");
        qxtest::ScratchDir out;
        CEventLog events;
        auto copier = CreateRecoverFile(GetFileSystemTypeFromName(c.fsName), qx::kNoWindow);
        copier->SetEvents(&events);
        CTargetBatch batch;
        int deferredResult = -2;
        if (batched) {
          ASSERT_LE(clean.size(), CTargetBatch::kMaxFileBytes);
          copier->SetTargetBatch(&batch, [&deferredResult](int result) { deferredResult = result; });
        }
        const int result = copier->Recover(&run->volume, nullptr, item, SCAN_MODE_DELETED,
                                           qx::Utf8ToWide(out.Path().string()), nullptr, false);
        if (batched) {
          EXPECT_EQ(result, kRecoverDeferred);
          EXPECT_TRUE(events.problems.empty()) << "reported before the file exists";
          batch.Flush();
          EXPECT_EQ(deferredResult, 0);
        } else {
          EXPECT_EQ(result, 0);
        }
        ASSERT_EQ(events.problems.size(), 1u);
        EXPECT_EQ(events.problems[0].first, RecoverProblem::ReadFailed);
        EXPECT_EQ(events.problems[0].second, 1u);  // one cluster filled
        const std::vector<uint8_t> got = qxtest::ReadFileBytes(qx::WideToUtf8(events.targets[0]));
        ASSERT_EQ(got.size(), clean.size());
        std::vector<uint8_t> expect = clean;
        const std::vector<uint8_t> fill = FillOf(cs);
        std::copy(fill.begin(), fill.end(), expect.begin() + cs);
        EXPECT_TRUE(got == expect) << "later data keep their place";
        EXPECT_EQ(copier->ReadToStream(&run->volume, nullptr, item, 0, SCAN_MODE_DELETED), nullptr);
      }
    }
  }
}

// A full target disk: every write is checked, the partial target is removed and the file
// counts as failed; the files that fit are written whole.
TEST(FatRecover, FullTargetDiskIsAFailurePerFile) {
  auto run = RunScan(SharedFixtureImage("fat/fat16"), L"FAT", L'W');
  size_t small = 0, big = 0;
  constexpr rlim_t kLimit = 3000;
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) {
    FoundFileItem* it = run->results.FoundFileAt(i);
    it->Checked = 1;
    (it->Size <= kLimit ? small : big) += 1;
  }
  ASSERT_GT(big, 0u);
  qxtest::ScratchDir out;
  CTestRecoverView view;
  RecoverRunSetup setup;
  setup.results = &run->results;
  setup.scanControl = &run->scan;
  setup.volume = &run->volume;
  setup.targetPath = qx::Utf8ToWide(out.Path().string());
  CRecoverProcess recovery(setup, &view);
  qxtest::FileSizeLimit limit;
  ASSERT_TRUE(limit.Set(kLimit));
  recovery.RecoverThread();
  limit.Restore();
  EXPECT_EQ(recovery.GetWrittenCount(), small);
  EXPECT_EQ(recovery.GetFailedCount(), big);
  for (const auto& f : view.Failures()) {
    EXPECT_EQ(f.problem, RecoverProblem::WriteFailed);
    EXPECT_EQ(f.detail, qx::kErrDiskFull);
    EXPECT_FALSE(fs::exists(qx::WideToUtf8(f.targetPath))) << "partial target left";
  }
  EXPECT_EQ(view.Failures().size(), big);
}

// The per mille of each file: a chain copy counts its clusters, a contiguous copy the whole
// clusters of the size; a file shorter than one cluster copied contiguously has none and
// posts nothing (no division by zero).
TEST(FatRecover, ProgressPerMille) {
  struct Case {
    const wchar_t* name;
    int recoverable;  // -2: as the scan rated it
    int mode;
    std::vector<uintptr_t> perMille;
  };
  const Case cases[] = {
      {L"deleted contiguous.bin", -2, SCAN_MODE_DELETED, {0, 333, 666}},  // 12000 bytes, 4 KiB clusters
      {L"deleted contiguous.bin", 0, SCAN_MODE_DELETED, {0, 500, 1000}},
      {L"deleted contiguous.bin", -2, SCAN_MODE_FORMATTED, {0, 500, 1000}},
      {L"old.txt", 0, SCAN_MODE_DELETED, {}},  // 3000 bytes
      {L"old.txt", -2, SCAN_MODE_DELETED, {0}},
      {L"deleted empty.txt", -2, SCAN_MODE_DELETED, {}},
  };
  auto run = RunScan(SharedFixtureImage("exfat/exfat"), L"exFAT", L'P');
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8(c.name) + " " + std::to_string(c.recoverable));
    FoundFileItem* item = const_cast<FoundFileItem*>(FindItem(run->results, c.name));
    ASSERT_NE(item, nullptr);
    const int rated = item->Recoverable;
    if (c.recoverable != -2) item->Recoverable = c.recoverable;
    qx::CRecordingReceiver dialog;
    qxtest::ScratchDir out;
    CRecoverFileExFAT writer(dialog.Id());
    EXPECT_EQ(writer.Recover(&run->volume, nullptr, item, c.mode, qx::Utf8ToWide(out.Path().string()),
                             nullptr, false),
              1);
    item->Recoverable = rated;
    dialog.PumpOnce();
    std::vector<uintptr_t> got;
    for (size_t i = 0; i < dialog.Count(); ++i)
      if (dialog.At(i).id == WM_RECOVER_PROGRESS) got.push_back(dialog.At(i).wParam);
    EXPECT_EQ(got, c.perMille);
    EXPECT_EQ(qxtest::ReadFileBytes(out / qx::WideToUtf8(c.name)).size(), item->Size);
  }
}

// ---------------------------------------------------------------------------------------
// A synthetic volume: clusters of 4096 bytes whose bytes tell their cluster number, on a
// volume large enough for files of any size the tests ask for.

struct SyntheticVolume {
  uint64_t lastCluster = (1ull << 28) + 1;
  std::vector<uint32_t> chain;  // what GetChain gives
  bool chainOk = true;
  std::set<uint32_t> unreadable;
  std::atomic<uint64_t> reads{0};
};

uint8_t SyntheticByte(uint32_t cluster, uint32_t i) { return static_cast<uint8_t>(cluster * 31 + i); }

class CSyntheticSource : public CFatClusterSource {
 public:
  explicit CSyntheticSource(SyntheticVolume* v) : m_v(v) {}
  bool IsValid() const override { return true; }
  uint32_t ClusterSize() const override { return 4096; }
  uint64_t LastCluster() const override { return m_v->lastCluster; }
  bool ReadCluster(uint32_t cluster, uint8_t* buffer) override {
    ++m_v->reads;
    if (m_v->unreadable.count(cluster)) return false;
    for (uint32_t i = 0; i < 4096; ++i) buffer[i] = SyntheticByte(cluster, i);
    return true;
  }
  bool GetChain(uint32_t, uint64_t, std::vector<uint32_t>* out) override {
    *out = m_v->chain;
    return m_v->chainOk;
  }

 private:
  SyntheticVolume* m_v;
};

class CSyntheticWriter : public CRecoverFileFatFamily {
 public:
  CSyntheticWriter(SyntheticVolume* v, qx::WindowId owner = qx::kNoWindow)
      : CRecoverFileFatFamily(owner), m_v(v) {}
  std::unique_ptr<CFatClusterSource> OpenSource(VolumeEntry* volume, const int*, const FoundFileItem&,
                                                int) override {
    if (volume == nullptr) return nullptr;
    return std::make_unique<CSyntheticSource>(m_v);
  }

 private:
  SyntheticVolume* m_v;
};

// The first size bytes of these clusters. Written through a plain pointer: the tests are
// built without optimisation, where a push_back per byte of 30 MiB takes seconds.
std::vector<uint8_t> SyntheticBytes(const std::vector<uint32_t>& clusters, uint64_t size) {
  std::vector<uint8_t> out(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{4096} * clusters.size())));
  uint8_t* p = out.data();
  size_t at = 0;
  for (size_t k = 0; at < out.size(); ++k)
    for (uint32_t i = 0; i < 4096 && at < out.size(); ++i) p[at++] = SyntheticByte(clusters[k], i);
  return out;
}

std::vector<uint32_t> ClusterRun(uint32_t first, size_t n) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<uint32_t>(i);
  return v;
}

// Which clusters a copy takes: a deleted entry its run from the first cluster, a live one
// its chain; a file rated 0 and every file of a formatted partition its run from the first
// cluster whatever its chain; an empty file nothing.
TEST(FatRecoverSynthetic, ClustersOfACopy) {
  struct Case {
    const char* what;
    uint64_t size;
    int deleted, recoverable, mode;
    bool chainOk;
    std::vector<uint32_t> chain;
    bool accepted;
    std::vector<uint32_t> clusters;
  };
  const std::vector<uint32_t> chain{100, 300, 200};
  const Case cases[] = {
      {"deleted: the run from the first cluster",
       10000,
       1,
       50,
       SCAN_MODE_DELETED,
       true,
       {},
       true,
       ClusterRun(100, 3)},
      {"live: the chain", 10000, 0, 100, SCAN_MODE_DELETED, true, chain, true, chain},
      {"live, chain one short", 10000, 0, 100, SCAN_MODE_DELETED, true, {100, 300}, false, {}},
      {"live, chain broken", 10000, 0, 100, SCAN_MODE_DELETED, false, {}, false, {}},
      {"live, rated 0", 10000, 0, 0, SCAN_MODE_DELETED, false, {}, true, ClusterRun(100, 3)},
      {"formatted partition", 10000, 0, 100, SCAN_MODE_FORMATTED, false, {}, true, ClusterRun(100, 3)},
      {"size a multiple of the cluster", 8192, 1, 100, SCAN_MODE_DELETED, true, {}, true, ClusterRun(100, 2)},
      {"empty file", 0, 1, 100, SCAN_MODE_DELETED, true, {}, true, {}},
      {"run beyond the volume", 4096ull * 50, 1, 100, SCAN_MODE_DELETED, true, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyntheticVolume v;
    v.lastCluster = 120;
    v.chain = c.chain;
    v.chainOk = c.chainOk;
    CSyntheticSource source(&v);
    FoundFileItem item(L"f.bin", L"S:\\", L"", c.size, 0);
    item.FirstCluster = 100;
    item.Deleted = c.deleted;
    item.Recoverable = c.recoverable;
    FatCopyPlan plan;
    EXPECT_EQ(PlanFatCopy(source, item, c.mode, &plan), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(plan.clusters, c.clusters);
    }
  }
}

// ReadToStream holds at most the limit the caller sets; without a limit a huge file is
// refused at once with a clear error instead of being read into memory.
TEST(FatRecoverSynthetic, ReadToStreamLimits) {
  SyntheticVolume v;
  VolumeEntry volume;
  volume.Root = L"S:\\";
  CSyntheticWriter writer(&v);
  FoundFileItem item(L"big.bin", L"S:\\", L"", 100ull << 20, 0);
  item.FirstCluster = 2;
  item.Recoverable = 100;
  auto stream = writer.ReadToStream(&volume, nullptr, &item, 30ull << 20, SCAN_MODE_DELETED);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), int64_t{30} << 20);
  EXPECT_EQ(stream->GetPosition(), stream->GetSize());
  EXPECT_TRUE(stream->GetData() == SyntheticBytes(ClusterRun(2, (30u << 20) / 4096), 30ull << 20));

  FoundFileItem huge(L"huge.bin", L"S:\\", L"", 6ull << 30, 0);
  huge.FirstCluster = 2;
  huge.Recoverable = 100;
  v.reads = 0;
  qx::SetLastErrorCode(0);
  EXPECT_EQ(writer.ReadToStream(&volume, nullptr, &huge, 0, SCAN_MODE_DELETED), nullptr);
  EXPECT_EQ(qx::GetLastErrorCode(), qx::kErrFileTooLarge);
  EXPECT_EQ(v.reads.load(), 0u);
  auto head = writer.ReadToStream(&volume, nullptr, &huge, 5000, SCAN_MODE_DELETED);
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->GetData() == SyntheticBytes(ClusterRun(2, 2), 5000));
  EXPECT_EQ(v.reads.load(), 2u);
}

// A stop during the copy removes the partial target; an empty file is written empty; a
// missing volume is no copy; a chosen single file is written at its path as it stands.
TEST(FatRecoverSynthetic, StopEmptyAndSingleFile) {
  SyntheticVolume v;
  VolumeEntry volume;
  volume.Root = L"S:\\";
  qxtest::ScratchDir out;
  const std::wstring target = qx::Utf8ToWide(out.Path().string());

  std::atomic<int> stop{0};
  qx::CRecordingReceiver dialog;
  CSyntheticWriter writer(&v, dialog.Id());
  FoundFileItem item(L"stopped.bin", L"S:\\", L"", 4096 * 10, 0);
  item.FirstCluster = 2;
  item.Recoverable = 100;
  stop = 1;
  EXPECT_EQ(writer.Recover(&volume, nullptr, &item, SCAN_MODE_DELETED, target, &stop, false), 0);
  EXPECT_TRUE(fs::is_empty(out.Path()));
  stop = 0;

  FoundFileItem empty(L"empty.txt", L"S:\\", L"", 0, 0);
  EXPECT_EQ(writer.Recover(&volume, nullptr, &empty, SCAN_MODE_DELETED, target, &stop, false), 1);
  EXPECT_EQ(fs::file_size(out / "empty.txt"), 0u);

  EXPECT_EQ(writer.Recover(nullptr, nullptr, &item, SCAN_MODE_DELETED, target, &stop, false), 0);

  const fs::path chosen = out / "chosen name.";
  EXPECT_EQ(writer.Recover(&volume, nullptr, &item, SCAN_MODE_DELETED, qx::Utf8ToWide(chosen.string()), &stop,
                           true),
            1);
  EXPECT_TRUE(qxtest::ReadFileBytes(chosen) == SyntheticBytes(ClusterRun(2, 10), 40960));
}

// The reader each mode and file-system name opens: the normal reader on the root, the RAW
// reader on the drive letter, the lost-partition reader on the disk at the item's offset.
TEST(FatRecover, ReaderOfEachModeAndName) {
  const std::vector<uint8_t>& image = FixtureBytes("fat/fat16");  // kept to the process's end
  constexpr uint64_t kPartitionOffset = 1 << 20;
  std::vector<uint8_t> disk;
  disk.reserve(kPartitionOffset + image.size());
  disk.resize(kPartitionOffset, 0);
  disk.insert(disk.end(), image.begin(), image.end());
  auto run = RunScanOnBytes(image, L"FAT", L'Q');
  FoundFileItem* item = const_cast<FoundFileItem*>(FindItem(run->results, L"gone file.txt"));
  ASSERT_NE(item, nullptr);
  const std::string want = ManifestSha("fat/fat16", "gone file.txt");

  std::vector<FatDeviceRequest> requests;
  const std::span<const uint8_t> data(image);
  auto diskData = std::make_shared<std::vector<uint8_t>>(std::move(disk));
  SetFatDeviceOpener([&requests, data, diskData](const FatDeviceRequest& r) {
    requests.push_back(r);
    qx::FakeDeviceSpec spec;
    spec.bytes = r.kind == FatDeviceRequest::Kind::PhysicalDrive ? std::span<const uint8_t>(*diskData) : data;
    return qx::CreateFakeDeviceHandle(std::move(spec));
  });
  struct Case {
    const wchar_t* fsName;
    int mode;
    FatDeviceRequest::Kind kind;
  };
  const Case cases[] = {
      {L"FAT", SCAN_MODE_DELETED, FatDeviceRequest::Kind::Root},
      {L"FAT_RAW", SCAN_MODE_DELETED, FatDeviceRequest::Kind::DriveLetter},
      {L"FAT", SCAN_MODE_LOST_PARTITION, FatDeviceRequest::Kind::PhysicalDrive},
  };
  const int diskNumber = 3;
  item->PartitionOffset = kPartitionOffset;
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8(c.fsName) + " " + std::to_string(c.mode));
    requests.clear();
    VolumeEntry volume;
    volume.Root = L"Q:\\";
    volume.FileSystem = c.fsName;
    CRecoverFileFAT16 writer(qx::kNoWindow);
    auto stream = writer.ReadToStream(&volume, &diskNumber, item, 0, c.mode);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(qxtest::Sha256Hex(stream->GetData()), want);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, c.kind);
    if (c.kind == FatDeviceRequest::Kind::Root) {
      EXPECT_EQ(requests[0].root, L"Q:\\");
    } else if (c.kind == FatDeviceRequest::Kind::DriveLetter) {
      EXPECT_EQ(requests[0].driveLetter, L'Q');
    } else {
      EXPECT_EQ(requests[0].diskNumber, diskNumber);
    }
  }
  // The lost-partition mode without a disk, and any other mode without a volume: no copy.
  CRecoverFileFAT16 writer(qx::kNoWindow);
  EXPECT_EQ(writer.ReadToStream(&run->volume, nullptr, item, 0, SCAN_MODE_LOST_PARTITION), nullptr);
  EXPECT_EQ(writer.ReadToStream(nullptr, &diskNumber, item, 0, SCAN_MODE_DELETED), nullptr);
  SetFatDeviceOpener(nullptr);
  item->PartitionOffset = 0;
}

// A volume whose reader cannot be opened stops the run: the error box, WM_RECOVER_ERROR
// to the dialog, the run's stop.
TEST(FatRecover, UnusableVolumeStopsTheRun) {
  std::vector<uint8_t> image(1 << 20, 0);
  ScopedFatDevice device(image);
  VolumeEntry volume;
  volume.Root = L"Z:\\";
  volume.FileSystem = L"exFAT";
  FoundFileItem item(L"x.bin", L"Z:\\", L"", 10, 0);
  qx::CRecordingReceiver dialog;
  CEventLog events;
  CRecoverFileExFAT writer(dialog.Id());
  writer.SetEvents(&events);
  qxtest::ScratchDir out;
  EXPECT_EQ(writer.Recover(&volume, nullptr, &item, SCAN_MODE_DELETED, qx::Utf8ToWide(out.Path().string()),
                           nullptr, false),
            0);
  EXPECT_EQ(events.runErrors, 1);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].first, RecoverProblem::ReaderInvalid);
  dialog.PumpOnce();
  bool error = false;
  for (uint32_t id : dialog.Ids()) error |= id == WM_RECOVER_ERROR;
  EXPECT_TRUE(error);
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

// The recovery factory knows the three file systems once the FAT engine is registered.
TEST(FatRecover, FactoryGivesTheWriterOfEachFileSystem) {
  EXPECT_NE(dynamic_cast<CRecoverFileFAT32*>(CreateRecoverFile(FS_TYPE_FAT32, qx::kNoWindow).get()), nullptr);
  EXPECT_NE(dynamic_cast<CRecoverFileFAT16*>(CreateRecoverFile(FS_TYPE_FAT16, qx::kNoWindow).get()), nullptr);
  EXPECT_NE(dynamic_cast<CRecoverFileExFAT*>(CreateRecoverFile(FS_TYPE_EXFAT, qx::kNoWindow).get()), nullptr);
  for (const wchar_t* name : {L"FAT32", L"FAT", L"exFAT", L"FAT32_RAW", L"FAT_RAW", L"exFAT_RAW"})
    EXPECT_TRUE(static_cast<bool>(CScanControl::GetVolumeScan(name))) << qx::WideToUtf8(name);
}

}  // namespace
