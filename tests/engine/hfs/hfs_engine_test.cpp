// The HFS+ scan and file writer on the committed fixtures: tests/fixtures/hfsplus (a tree
// xorriso wrote) and tests/fixtures/hfsdriver (a volume the Linux hfsplus driver wrote and
// deleted in, with two files in more than eight extents). The items listed are the live
// files of the manifest, matching The Sleuth Kit's listing, and a recovery run brings every
// one back byte for byte in its folders; the xorriso fixture given a journal whose old
// transactions hold deleted files lists exactly those as deleted and recovers them. Then the writer's
// refusals, unreadable blocks, full targets and byte limits on items made by hand over the driver's volume,
// and volumes made by hand with hostile names and damaged catalogs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "disk/fs/fat/fs_fixture.h"
#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "disk/fs/hfsplus/hfs_image.h"
#include "disk/fs/hfsplus/hfs_journal_builder.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/engine_test_support.h"
#include "engine/hfs/HfsEngine.h"
#include "engine/hfs/HfsFoundFileItem.h"
#include "engine/hfs/RecoverFileHfs.h"
#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "rawdisk/RawDiskIo.h"

namespace {

using namespace enginetest;

class HfsEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterHfsEngine();
    if (LanguageFilesPresent()) UseBuildLanguageFiles();
  }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new HfsEngineEnvironment);

// The content the driver fixture's script gives a file: 512-byte chunks that name the
// file's seed and their place.
std::vector<uint8_t> ChunkContent(int seed, size_t size) {
  std::vector<uint8_t> out;
  for (int i = 0; out.size() < size; ++i) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "file %d chunk %08d ", seed, i);
    out.insert(out.end(), line, line + n);
    out.insert(out.end(), 511 - n, '.');
    out.push_back('\n');
  }
  out.resize(size);
  return out;
}

// "Docs/x.txt": the item's place below the volume's name.
std::string RelPathOf(const FoundFileItem& it) {
  std::wstring p = it.GetPath().substr(3);
  const size_t slash = p.find(L'\\');
  p = (slash == std::wstring::npos ? std::wstring() : p.substr(slash + 1)) + it.GetName();
  for (wchar_t& c : p)
    if (c == L'\\') c = L'/';
  return qx::WideToUtf8(p);
}

FoundFileItem* FindItem(const CResultStore& store, const std::string& rel) {
  for (size_t i = 0; i < store.FoundFileCount(); ++i)
    if (RelPathOf(*store.FoundFileAt(i)) == rel) return store.FoundFileAt(i);
  return nullptr;
}

std::unique_ptr<ScanRun> RunHfsScan(const fs::path& image, wchar_t letter) {
  auto run = std::make_unique<ScanRun>();
  run->volume = MakeVolume(letter, image, L"HFS Plus");
  g_nScanMode = SCAN_MODE_DELETED;
  testing::internal::CaptureStdout();  // the reader's trace lines
  EXPECT_TRUE(run->RunToEnd());
  testing::internal::GetCapturedStdout();
  return run;
}

// Collects what a writer reports.
class CEventLog : public IRecoverEvents {
 public:
  void OnRecoverProblem(const FoundFileItem&, RecoverProblem problem, uint32_t detail,
                        const std::wstring&) override {
    problems.push_back({problem, detail});
  }
  void OnRunError() override { ++runErrors; }
  virtual ~CEventLog() = default;
  std::vector<std::pair<RecoverProblem, uint32_t>> problems;
  int runErrors = 0;
};

// Recovers every item of the run into target, keeping the folders.
std::unique_ptr<CRecoverProcess> RecoverAll(ScanRun& run, const fs::path& target, CTestRecoverView* view) {
  for (size_t i = 0; i < run.results.FoundFileCount(); ++i) run.results.FoundFileAt(i)->Checked = 1;
  RecoverRunSetup setup;
  setup.results = &run.results;
  setup.scanControl = &run.scan;
  setup.scanMode = SCAN_MODE_DELETED;
  setup.volume = &run.volume;
  setup.targetPath = qx::Utf8ToWide(target.string());
  setup.keepStructure = 1;
  auto recovery = std::make_unique<CRecoverProcess>(setup, view);
  recovery->RecoverThread();
  return recovery;
}

struct FixtureCase {
  const char* rel;         // image below the fixtures, without ".img.xz"
  const wchar_t* volName;  // the volume's name, the first folder of every item
};

class HfsFixtureScan : public ::testing::TestWithParam<FixtureCase> {};

// The listed items are the manifest's live files with data (an empty file has no extent to
// recover, and the driver's deletions leave no journal to find them in), each at its path
// with its size, as live files with their fork and catalog ID; The Sleuth Kit lists the
// same files. A recovery run with the structure kept writes every one of them byte for byte
// and nothing else.
TEST_P(HfsFixtureScan, ListsTheLiveTreeAndRecoversItByteForByte) {
  const FixtureCase c = GetParam();
  auto run = RunHfsScan(SharedFixtureImage(c.rel), L'H');
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  std::map<std::string, fstest::ManifestEntry> want;
  std::set<std::string> empty;
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath(std::string(c.rel) + ".manifest.tsv"))) {
    if (m.state != "live") continue;
    (m.size == 0 ? empty.insert(m.path), want : want)[m.path] = m;
  }
  for (const auto& e : empty) want.erase(e);
  ASSERT_GT(want.size(), 5u);
  std::map<std::string, FoundFileItem*> byPath;
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) {
    FoundFileItem* it = run->results.FoundFileAt(i);
    const std::string rel = RelPathOf(*it);
    EXPECT_TRUE(byPath.emplace(rel, it).second) << rel;
    EXPECT_EQ(it->GetPath().rfind(std::wstring(L"H:\\") + c.volName + L"\\", 0), 0u) << rel;
    EXPECT_EQ(it->Deleted, 0) << rel;
    EXPECT_NE(it->GetHfsForkData(), nullptr) << rel;
    EXPECT_NE(it->FileId, 0u) << rel;
  }
  ASSERT_EQ(byPath.size(), want.size());
  for (const auto& [path, m] : want) {
    ASSERT_EQ(byPath.count(path), 1u) << path;
    EXPECT_EQ(byPath[path]->Size, m.size) << path;
  }
  // The Sleuth Kit's listing: its regular files, but the volume's own metadata files.
  std::ifstream fls(qxtest::FixturePath(std::string(c.rel) + ".fls.txt"));
  std::set<std::string> tsk;
  for (std::string line; std::getline(fls, line);) {
    if (line.rfind("r/r ", 0) != 0) continue;
    const std::string path = line.substr(line.find('\t') + 1);
    if (path[0] != '$' && empty.count(path) == 0) tsk.insert(path);
  }
  std::set<std::string> ours;
  for (const auto& [path, it] : byPath) ours.insert(path);
  EXPECT_EQ(ours, tsk);

  qxtest::ScratchDir out;
  CTestRecoverView view;
  auto recovery = RecoverAll(*run, out.Path(), &view);
  EXPECT_EQ(recovery->GetWrittenCount(), want.size());
  EXPECT_EQ(recovery->GetFailedCount(), 0u);
  EXPECT_TRUE(view.Failures().empty());
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out.Path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string rel = fs::relative(e.path(), out.Path() / qx::WideToUtf8(c.volName)).string();
    ASSERT_EQ(want.count(rel), 1u) << rel;
    EXPECT_EQ(Sha256OfFile(e.path()), want[rel].sha256) << rel;
  }
  EXPECT_EQ(files, want.size());
}

const FixtureCase kCases[] = {
    {"hfsplus/hfsplus", L"HFSVOL"},
    {"hfsdriver/hfsdriver", L"HFSDRV"},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, HfsFixtureScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& p) {
                           return fs::path(p.param.rel).filename().string();
                         });

// A volume that is no HFS+ ends the run as an unusable volume, without items.
TEST(HfsScan, OtherVolumeListsNothing) {
  auto run = RunHfsScan(SharedFixtureImage("udf/udf"), L'V');
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::InvalidVolume);
  EXPECT_EQ(run->results.FoundFileCount(), 0u);
  EXPECT_EQ(run->CountOf(WM_SCAN_END), 1u);
}

// The xorriso fixture made journaled (hfs_journal_builder.h, written from TN1150's journal
// layout): a pending transaction and an expired one carry old copies of a catalog leaf
// node that still hold three deleted files, their data in the room after the journal. The
// scan lists the live files once, as live, and exactly the deleted ones under
// "LostFileDir\", which a recovery run writes byte for byte inside the target.
TEST(HfsScan, JournalGivesExactlyThePlantedDeletedFiles) {
  using namespace hfsjtest;
  JournaledImage im;
  ASSERT_TRUE(im.Load(128 * 1024));
  const uint32_t kRoot = 2;
  const uint32_t docs = im.Folders().at({kRoot, u"Docs"});
  struct Planted {
    std::u16string name;
    uint32_t parent, id;
    std::vector<uint8_t> content;
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // in the data room
    std::string recovered;                               // below the target
  };
  const std::vector<Planted> planted = {
      {u"gone.txt", kRoot, 6001, ChunkContent(21, 5000), {{0, 3}}, "LostFileDir/HFSVOL/gone.txt"},
      {u"W\u00f6rter.txt",
       docs,
       6002,
       ChunkContent(22, 5000),
       {{4, 1}, {8, 2}},
       "LostFileDir/HFSVOL/Docs/W\u00f6rter.txt"},
      {u"..", kRoot, 6003, ChunkContent(23, 100), {{12, 1}}, "LostFileDir/HFSVOL/__"},
  };
  std::vector<Bytes> records;
  for (const Planted& p : planted) {
    std::vector<std::pair<uint32_t, uint32_t>> ext;
    uint64_t at = 0;
    for (const auto& [first, count] : p.extents) {
      const uint64_t n = std::min<uint64_t>(uint64_t{count} * im.blockSize, p.content.size() - at);
      im.PutData(first, Bytes(p.content.begin() + at, p.content.begin() + at + n));
      at += n;
      ext.push_back({im.dataBlock + first, count});
    }
    records.push_back(FileRecord(p.parent, p.name, p.id, 3700000000u, p.content.size(), ext));
  }
  // An old copy of a live leaf node: its last records make room for the deleted ones.
  uint32_t leaf = 0;
  for (uint32_t n = 1; n < im.catalogNodes && leaf == 0; ++n)
    if (im.NodeKind(n) == -1) leaf = n;
  auto oldNode = [&](const std::vector<Bytes>& add) {
    for (int drop = 0;; ++drop) {
      Bytes b = im.Node(leaf);
      for (int k = 0; k < drop; ++k) DropLastRecord(&b);
      bool fits = true;
      for (const Bytes& r : add) fits = fits && AddRecord(&b, r);
      if (fits) return b;
    }
  };
  Journal j(128 * 1024);
  const uint64_t sector = im.NodeOffset(leaf) / j.jhdrSize;
  const uint64_t end = j.Put(512, BlockList({{sector, oldNode({records[0], records[1]})}}, j.blhdrSize));
  j.Put((end + 8192 + 511) / 512 * 512, BlockList({{sector, oldNode({records[2]})}}, j.blhdrSize));
  j.Header(512, end);
  im.Install(j);
  qxtest::ScratchDir dir;
  const fs::path image = dir / "journaled.img";
  qxtest::WriteFileBytes(image, im.data);

  auto run = RunHfsScan(image, L'J');
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  std::set<std::string> live, deleted;
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) {
    const FoundFileItem* it = run->results.FoundFileAt(i);
    const std::string rel = qx::WideToUtf8(it->GetPath().substr(3) + it->GetName());
    EXPECT_TRUE((it->Deleted ? deleted : live).insert(rel).second) << rel;
    EXPECT_EQ(it->GetPath().rfind(L"J:\\LostFileDir\\", 0) == 0, it->Deleted == 1) << rel;
  }
  size_t manifestLive = 0;
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath("hfsplus/hfsplus.manifest.tsv")))
    manifestLive += m.size != 0 ? 1 : 0;
  EXPECT_EQ(live.size(), manifestLive);
  const std::set<std::string> want = {"LostFileDir\\HFSVOL\\gone.txt", "LostFileDir\\HFSVOL\\__",
                                      qx::WideToUtf8(L"LostFileDir\\HFSVOL\\Docs\\W\u00f6rter.txt")};
  EXPECT_EQ(deleted, want);

  const fs::path target = dir / "out";
  fs::create_directories(target);
  CTestRecoverView view;
  auto recovery = RecoverAll(*run, target, &view);
  EXPECT_EQ(recovery->GetFailedCount(), 0u);
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.recovered);
    EXPECT_TRUE(qxtest::ReadFileBytes(target / p.recovered) == p.content);
  }
}

// ---- The writer on the driver's volume ----

// The driver's volume, scanned once, with what the writer tests need of it.
struct Volume {
  std::unique_ptr<ScanRun> run;
  FoundFileItem* big = nullptr;   // 5 MiB in one or a few extents
  FoundFileItem* frag = nullptr;  // frag1.bin, in more than eight extents
  uint32_t blockSize = 0, totalBlocks = 0;
  std::vector<uint8_t> bigBytes;   // what the manifest says big.bin holds
  std::vector<uint8_t> fragBytes;  // and frag1.bin
};

Volume& Driver() {
  static Volume* v = [] {
    auto* out = new Volume;
    out->run = RunHfsScan(SharedFixtureImage("hfsdriver/hfsdriver"), L'D');
    out->big = FindItem(out->run->results, "Docs/2024/q4/deep/big.bin");
    out->frag = FindItem(out->run->results, "frag1.bin");
    CHFSPlusVolume reader;
    reader.OpenHandle(qx::OpenReadOnly(SharedFixtureImage("hfsdriver/hfsdriver").string()), 0);
    out->blockSize = reader.GetBlockSize();
    out->totalBlocks = reader.m_VolumeHeader.totalBlocks;
    out->bigBytes = ChunkContent(9, 5242880);
    out->fragBytes = ChunkContent(14, 49152);
    return out;
  }();
  return *v;
}

HfsForkData Fork(uint64_t size, const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
  HfsForkData f{};
  uint32_t total = 0;
  for (size_t i = 0; i < extents.size() && i < 8; ++i) {
    std::memcpy(f.Bytes + 16 + 8 * i, &extents[i].first, 4);
    std::memcpy(f.Bytes + 20 + 8 * i, &extents[i].second, 4);
    total += extents[i].second;
  }
  std::memcpy(f.Bytes, &size, 8);
  std::memcpy(f.Bytes + 12, &total, 4);
  return f;
}

uint32_t ExtentStart(const FoundFileItem& item, int i) {
  uint32_t v = 0;
  std::memcpy(&v, item.GetHfsForkData()->Bytes + 16 + 8 * i, 4);
  return v;
}
uint32_t ExtentCount(const FoundFileItem& item, int i) {
  uint32_t v = 0;
  std::memcpy(&v, item.GetHfsForkData()->Bytes + 20 + 8 * i, 4);
  return v;
}

// The driver wrote frag1.bin in more than eight extents: the fork holds eight, the
// extents-overflow file the rest.
TEST(HfsRecover, FragmentedFixtureFileNeedsTheOverflowFile) {
  Volume& v = Driver();
  ASSERT_NE(v.frag, nullptr);
  uint64_t inFork = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(ExtentCount(*v.frag, i), 0u) << i;
    inFork += ExtentCount(*v.frag, i);
  }
  uint32_t total = 0;
  std::memcpy(&total, v.frag->GetHfsForkData()->Bytes + 12, 4);
  EXPECT_LT(inFork, total);
  EXPECT_LT(inFork * v.blockSize, v.frag->Size);
}

TEST(HfsRecover, ItemsMadeByHand) {
  Volume& v = Driver();
  ASSERT_NE(v.big, nullptr);
  ASSERT_NE(v.frag, nullptr);
  const uint32_t bs = v.blockSize;
  const uint32_t bigStart = ExtentStart(*v.big, 0);
  ASSERT_GE(uint64_t{ExtentCount(*v.big, 0)} * bs, 10000u);
  const uint32_t blocks10000 = (10000 + bs - 1) / bs;
  const std::vector<uint8_t> head(v.bigBytes.begin(), v.bigBytes.begin() + 10000);
  uint64_t fragInFork = 0;
  for (int i = 0; i < 8; ++i) fragInFork += uint64_t{ExtentCount(*v.frag, i)} * bs;
  const std::vector<uint8_t> fragHead(v.fragBytes.begin(), v.fragBytes.begin() + fragInFork);
  auto item = [](uint64_t size, const HfsForkData& fork, uint32_t catalogId = 0) {
    return std::make_unique<HfsFoundFileItem>(L"made.bin", L"D:\\HFSDRV\\", L"2026-01-01 00:00", size, fork,
                                              catalogId);
  };
  struct Case {
    const char* what;
    std::unique_ptr<FoundFileItem> item;
    int result;
    std::vector<RecoverProblem> problems;
    bool target;                 // whether a target file is left
    std::vector<uint8_t> bytes;  // the target's bytes
  };
  Case cases[] = {
      {"one extent cut at the size", item(10000, Fork(10000, {{bigStart, blocks10000}})), 1, {}, true, head},
      {"an extent after the end adds nothing",
       item(10000, Fork(10000, {{bigStart, blocks10000}, {bigStart + 40, 3}})),
       1,
       {},
       true,
       head},
      {"empty file", item(0, Fork(0, {})), 1, {}, true, {}},
      {"more than eight extents, through the overflow file",
       item(v.frag->Size, *v.frag->GetHfsForkData(), static_cast<uint32_t>(v.frag->FileId)),
       1,
       {},
       true,
       v.fragBytes},
      {"more than eight extents, overflow records unknown: what the fork holds, failed",
       item(v.frag->Size, *v.frag->GetHfsForkData(), 0),
       0,
       {RecoverProblem::ClusterListMismatch},
       true,
       fragHead},
      {"first extent at block 0: nothing to copy, failed",
       item(10, Fork(10, {{0, 1}})),
       0,
       {RecoverProblem::ClusterListMismatch},
       true,
       {}},
      {"extent past the volume",
       item(4096, Fork(4096, {{v.totalBlocks - 1, 4}})),
       0,
       {RecoverProblem::ClusterListMismatch},
       false,
       {}},
      {"no fork data (restored from a result file)",
       std::make_unique<FoundFileItem>(L"made.bin", L"D:\\HFSDRV\\", L"", 10, 0),
       0,
       {RecoverProblem::NoData},
       false,
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::ScratchDir out;
    CEventLog events;
    CRecoverFileHFS writer(qx::kNoWindow);
    writer.SetEvents(&events);
    EXPECT_EQ(writer.Recover(&v.run->volume, nullptr, c.item.get(), SCAN_MODE_DELETED,
                             qx::Utf8ToWide(out.Path().string()), nullptr, false),
              c.result);
    std::vector<RecoverProblem> got;
    for (const auto& p : events.problems) got.push_back(p.first);
    EXPECT_EQ(got, c.problems);
    const fs::path target = out.Path() / "made.bin";
    ASSERT_EQ(fs::exists(target), c.target);
    if (c.target) {
      EXPECT_TRUE(qxtest::ReadFileBytes(target) == c.bytes);
    }
    auto stream = writer.ReadToStream(&v.run->volume, nullptr, c.item.get(), 0, SCAN_MODE_DELETED);
    EXPECT_EQ(stream != nullptr, c.result == 1) << "a stream is never short";
    if (stream) {
      EXPECT_TRUE(stream->GetData() == c.bytes);
    }
  }
  // Without a volume nothing is opened or written.
  CRecoverFileHFS writer(qx::kNoWindow);
  qxtest::ScratchDir out;
  auto made = item(10000, Fork(10000, {{bigStart, blocks10000}}));
  EXPECT_EQ(writer.Recover(nullptr, nullptr, made.get(), SCAN_MODE_DELETED,
                           qx::Utf8ToWide(out.Path().string()), nullptr, false),
            0);
  EXPECT_EQ(writer.ReadToStream(nullptr, nullptr, made.get(), 0, SCAN_MODE_DELETED), nullptr);
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

// A byte limit gives that many bytes of the file; none gives the whole file.
TEST(HfsRecover, ReadToStreamByteLimits) {
  Volume& v = Driver();
  ASSERT_NE(v.big, nullptr);
  CRecoverFileHFS writer(qx::kNoWindow);
  for (uint64_t limit : {1ull, 4095ull, 4096ull, 30000ull, 5242880ull, 10000000ull, 0ull}) {
    SCOPED_TRACE(limit);
    auto s = writer.ReadToStream(&v.run->volume, nullptr, v.big, limit, SCAN_MODE_DELETED);
    ASSERT_NE(s, nullptr);
    const size_t n = static_cast<size_t>(limit == 0 ? 5242880 : std::min<uint64_t>(limit, 5242880));
    EXPECT_TRUE(s->GetData() == std::vector<uint8_t>(v.bigBytes.begin(), v.bigBytes.begin() + n));
    EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(n));
  }
}

// An unreadable block inside a file is written as fill of its size, the data after it in
// place; the file counts as failed and is reported, and a stream of it is refused.
TEST(HfsRecover, UnreadableBlockIsFilledAndReported) {
  Volume& v = Driver();
  ASSERT_NE(v.big, nullptr);
  ASSERT_GE(ExtentCount(*v.big, 0), 4u);
  const std::vector<uint8_t> image = qxtest::ReadFileBytes(SharedFixtureImage("hfsdriver/hfsdriver"));
  const int64_t bad = (int64_t{ExtentStart(*v.big, 0)} + 3) * v.blockSize;
  CVolumeReaderCache cache;
  cache.Get<CHFSPlusVolume>(L"HFS D:\\", [&] {
    auto reader = std::make_unique<CHFSPlusVolume>();
    EXPECT_TRUE(reader->OpenHandle(qx::CreateFakeDeviceWithBadSector(image, bad), 0));
    return reader;
  });
  qxtest::ScratchDir out;
  CEventLog events;
  CRecoverFileHFS writer(qx::kNoWindow);
  writer.SetEvents(&events);
  writer.SetReaderCache(&cache);
  EXPECT_EQ(writer.Recover(&v.run->volume, nullptr, v.big, SCAN_MODE_DELETED,
                           qx::Utf8ToWide(out.Path().string()), nullptr, false),
            0);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].first, RecoverProblem::ReadFailed);
  EXPECT_EQ(events.problems[0].second, 1u);  // one block filled
  std::vector<uint8_t> expect = v.bigBytes;
  std::vector<uint8_t> fill(v.blockSize);
  RawDiskIo::FillBadBlocks(fill.data(), v.blockSize);
  std::copy(fill.begin(), fill.end(), expect.begin() + 3 * v.blockSize);
  EXPECT_TRUE(qxtest::ReadFileBytes(out.Path() / "big.bin") == expect) << "later data keep their place";
  EXPECT_EQ(writer.ReadToStream(&v.run->volume, nullptr, v.big, 0, SCAN_MODE_DELETED), nullptr);
}

// A target disk that fills up: the write is checked, the partial target removed and the
// file reported as failed, never counted as written.
TEST(HfsRecover, FullTargetRemovesThePartialFile) {
  Volume& v = Driver();
  ASSERT_NE(v.big, nullptr);
  qxtest::ScratchDir out;
  CEventLog events;
  CRecoverFileHFS writer(qx::kNoWindow);
  writer.SetEvents(&events);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore = {}, oldAction = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &oldAction);
  struct rlimit limit = old;
  limit.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int result = writer.Recover(&v.run->volume, nullptr, v.big, SCAN_MODE_DELETED,
                                    qx::Utf8ToWide(out.Path().string()), nullptr, false);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &oldAction, nullptr);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].first, RecoverProblem::WriteFailed);
  EXPECT_EQ(events.problems[0].second, qx::kErrDiskFull);
  EXPECT_FALSE(fs::exists(out.Path() / "big.bin"));
}

// A stop request of the recovery run ends a copy at its next piece: no target is left and
// the file is not counted as written.
TEST(HfsRecover, StopRequestRemovesThePartialFile) {
  Volume& v = Driver();
  ASSERT_NE(v.big, nullptr);
  qxtest::ScratchDir out;
  CEventLog events;
  CRecoverFileHFS writer(qx::kNoWindow);
  writer.SetEvents(&events);
  const std::atomic<int> stop{1};
  EXPECT_EQ(writer.Recover(&v.run->volume, nullptr, v.big, SCAN_MODE_DELETED,
                           qx::Utf8ToWide(out.Path().string()), &stop, false),
            0);
  EXPECT_TRUE(events.problems.empty());
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

// ---- Volumes made by hand ----

// A volume whose catalog names a folder "..", files "a/b" and "..\x" at the root, and a
// file inside the ".." folder; each file's one block holds its name.
hfstest::Image HostileImage() {
  using namespace hfstest;
  Image im;
  const uint32_t date = 3800000000u;
  im.Catalog(1, kBTLeafNode,
             {Thread(2, 1, L"VOL"), File(2, L"..\\x", 30, date, 3, 100), File(2, L"a/b", 31, date, 3, 101),
              Thread(20, 2, L".."), File(20, L"in.txt", 32, date, 6, 102)});
  std::memcpy(im.data.data() + 100 * kBlock, "..x", 3);
  std::memcpy(im.data.data() + 101 * kBlock, "a/b", 3);
  std::memcpy(im.data.data() + 102 * kBlock, "in.txt", 6);
  return im;
}

// Names read from the catalog become safe path components: the recovery writes every file
// inside the target folder.
TEST(HfsScan, HostileNamesStayInsideTheTarget) {
  hfstest::Image im = HostileImage();
  im.Finish();
  qxtest::ScratchDir dir;
  const fs::path image = dir / "made.img";
  qxtest::WriteFileBytes(image, im.data);
  auto run = RunHfsScan(image, L'M');
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  ASSERT_EQ(run->results.FoundFileCount(), 3u);
  const fs::path target = dir / "out";
  fs::create_directories(target);
  CTestRecoverView view;
  auto recovery = RecoverAll(*run, target, &view);
  EXPECT_EQ(recovery->GetWrittenCount(), 3u);
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    if (!e.is_regular_file() || e.path() == image) continue;
    const std::string rel = fs::relative(e.path(), target).string();
    EXPECT_NE(rel.rfind("../", 0), 0u) << "outside the target: " << e.path();
    const std::vector<uint8_t> b = qxtest::ReadFileBytes(e.path());
    files[rel] = std::string(b.begin(), b.end());
  }
  const std::map<std::string, std::string> want = {
      {"VOL/.._x", "..x"}, {"VOL/a_b", "a/b"}, {"VOL/__/in.txt", "in.txt"}};
  EXPECT_EQ(files, want);
}

// Damaged catalogs: the scan ends with what it can reach, never hangs.
TEST(HfsScan, DamagedCatalogsEndWithAPartialList) {
  using namespace hfstest;
  const uint32_t date = 3800000000u;
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    size_t items;
  };
  const Case cases[] = {
      {"a folder thread chain that loops",
       [&](Image& im) {
         im.Catalog(1, kBTLeafNode,
                    {Thread(2, 1, L"VOL"), Thread(20, 21, L"a"), File(20, L"in.txt", 32, date, 6, 102),
                     Thread(21, 20, L"b")});
       },
       1},
      {"an index node whose child is itself",
       [&](Image& im) {
         im.Catalog(1, kBTIndexNode, {Index(1, L"VOL", 1), Index(2, L"", 2)});
         im.Catalog(2, kBTLeafNode, {Thread(2, 1, L"VOL"), File(2, L"f.txt", 30, date, 3, 100)});
       },
       1},
      {"a root past the catalog file", [&](Image& im) { im.root = 5000; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image im = HostileImage();
    c.damage(im);
    im.Finish();
    qxtest::ScratchDir dir;
    const fs::path image = dir / "made.img";
    qxtest::WriteFileBytes(image, im.data);
    auto run = RunHfsScan(image, L'N');
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
    EXPECT_EQ(run->results.FoundFileCount(), c.items);
  }
}

}  // namespace
