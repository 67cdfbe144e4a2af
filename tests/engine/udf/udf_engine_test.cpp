// The UDF scan and file writer on the committed fixtures (tests/fixtures/udf: volumes made
// by mkudffs and written through the Linux udf driver): the items listed are the files of
// the manifest, live and deleted, and a recovery run brings every one back byte for byte
// in its folders. Then the writer's refusals, unreadable sectors, full targets and byte
// limits on items made by hand over the same volume.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <set>

#include "disk/fs/fat/fs_fixture.h"
#include "disk/fs/udf/UDFVolume.h"
#include "disk/fs/udf/udf_image.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/engine_test_support.h"
#include "engine/udf/RecoverFileUdf.h"
#include "engine/udf/UdfEngine.h"
#include "engine/udf/UdfFoundFileItem.h"
#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "rawdisk/RawDiskIo.h"

namespace {

using namespace enginetest;

class UdfEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterUdfEngine();
    if (LanguageFilesPresent()) UseBuildLanguageFiles();
  }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new UdfEngineEnvironment);

std::vector<fstest::ManifestEntry> Manifest() {
  return fstest::ReadManifest(qxtest::FixturePath("udf/udf.manifest.tsv"));
}

// "a/b/c.txt" as the item's path and name on a volume with this root.
std::wstring ItemPathOf(const FoundFileItem& it) {
  std::wstring p = it.GetPath().substr(3) + it.GetName();
  for (wchar_t& c : p)
    if (c == L'\\') c = L'/';
  return p;
}

const FoundFileItem* FindItemByName(const CResultStore& store, const std::wstring& name) {
  for (size_t i = 0; i < store.FoundFileCount(); ++i)
    if (store.FoundFileAt(i)->GetName() == name) return store.FoundFileAt(i);
  return nullptr;
}

std::unique_ptr<ScanRun> RunUdfScan(const fs::path& image, wchar_t letter) {
  auto run = std::make_unique<ScanRun>();
  run->volume = MakeVolume(letter, image, L"UDF");
  g_nScanMode = SCAN_MODE_DELETED;
  EXPECT_TRUE(run->RunToEnd());
  return run;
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

struct FixtureCase {
  const char* rel;    // image below the fixtures, without ".img.xz"
  bool deletedFound;  // whether the manifest's deleted files are listed too
};

class UdfFixtureScan : public ::testing::TestWithParam<FixtureCase> {};

// The listed items are the manifest's files (the driver's own deletions leave no file entry
// to find; the marked image keeps them), each at its path with its size; a recovery run
// with the structure kept writes every one of them byte for byte and nothing else.
TEST_P(UdfFixtureScan, ListsTheManifestAndRecoversItByteForByte) {
  const FixtureCase c = GetParam();
  auto run = RunUdfScan(SharedFixtureImage(c.rel), L'U');
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  std::map<std::string, fstest::ManifestEntry> want;
  for (const auto& m : Manifest())
    if (m.state == "live" || c.deletedFound) want[m.path] = m;
  ASSERT_FALSE(want.empty());
  std::map<std::string, FoundFileItem*> byPath;
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) {
    FoundFileItem* it = run->results.FoundFileAt(i);
    EXPECT_TRUE(byPath.emplace(qx::WideToUtf8(ItemPathOf(*it)), it).second)
        << qx::WideToUtf8(ItemPathOf(*it));
    EXPECT_EQ(it->GetPath().substr(0, 3), L"U:\\");
    EXPECT_EQ(it->Deleted, 1);
    EXPECT_NE(it->GetUdfAllocDescs(), nullptr);
    it->Checked = 1;
  }
  ASSERT_EQ(byPath.size(), want.size());
  for (const auto& [path, m] : want) {
    ASSERT_EQ(byPath.count(path), 1u) << path;
    EXPECT_EQ(byPath[path]->Size, m.size) << path;
  }

  qxtest::ScratchDir out;
  CTestRecoverView view;
  qx::CRecordingReceiver dialog;
  RecoverRunSetup setup;
  setup.results = &run->results;
  setup.scanControl = &run->scan;
  setup.scanMode = SCAN_MODE_DELETED;
  setup.volume = &run->volume;
  setup.dialogWindow = dialog.Id();
  setup.targetPath = qx::Utf8ToWide(out.Path().string());
  setup.keepStructure = 1;
  CRecoverProcess recovery(setup, &view);
  recovery.RecoverThread();
  dialog.PumpOnce();
  EXPECT_EQ(recovery.GetWrittenCount(), want.size());
  EXPECT_EQ(recovery.GetFailedCount(), 0u);
  EXPECT_TRUE(view.Failures().empty());
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out.Path())) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), out.Path()).string();
    files.insert(rel);
    ASSERT_EQ(want.count(rel), 1u) << rel;
    EXPECT_EQ(Sha256OfFile(e.path()), want[rel].sha256) << rel;
  }
  EXPECT_EQ(files.size(), want.size());
}

const FixtureCase kCases[] = {
    {"udf/udf", false},
    {"udf/udf-marked", true},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, UdfFixtureScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& p) {
                           std::string n = fs::path(p.param.rel).filename().string();
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// A volume the reader refuses (2048-byte blocks) ends the run as an unusable volume,
// without items.
TEST(UdfScan, RefusedVolumeListsNothing) {
  testing::internal::CaptureStderr();
  auto run = RunUdfScan(SharedFixtureImage("udf/udf-2048"), L'V');
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::InvalidVolume);
  EXPECT_EQ(run->results.FoundFileCount(), 0u);
  EXPECT_EQ(run->CountOf(WM_SCAN_END), 1u);
}

// ---- The writer on items made by hand ----

// The marked volume, scanned once; its big file's first extent and the partition's size.
struct Volume {
  std::unique_ptr<ScanRun> run;
  const FoundFileItem* big = nullptr;
  uint32_t bigBlock = 0;  // logical block of big.bin's first extent
  uint32_t partitionStart = 0, partitionLength = 0;
  std::vector<uint8_t> bigBytes;  // big.bin as the writer reads it
};

Volume& Marked() {
  static Volume* v = [] {
    auto* out = new Volume;
    out->run = RunUdfScan(SharedFixtureImage("udf/udf-marked"), L'M');
    out->big = FindItemByName(out->run->results, L"big.bin");
    if (out->big == nullptr) return out;
    const UdfAllocDescCopy* d = out->big->GetUdfAllocDescs();
    if (d == nullptr || d->Kind != 1 || d->Length < 16) return out;
    std::memcpy(&out->bigBlock, d->Bytes.get() + 4, 4);
    CUDFVolume reader;
    reader.OpenHandle(qx::OpenReadOnly(SharedFixtureImage("udf/udf-marked").string()), 0);
    out->partitionStart = reader.GetPartitionStart();
    out->partitionLength = reader.GetPartitionLength();
    CRecoverFileUDF writer(qx::kNoWindow);
    auto stream = writer.ReadToStream(&out->run->volume, nullptr, const_cast<FoundFileItem*>(out->big), 0,
                                      SCAN_MODE_DELETED);
    if (stream) out->bigBytes = stream->GetData();
    return out;
  }();
  return *v;
}

std::vector<uint8_t> ShortAds(std::initializer_list<std::pair<uint32_t, uint32_t>> ads) {
  std::vector<uint8_t> out;
  for (auto [length, block] : ads) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(block >> (8 * i)));
  }
  return out;
}

std::unique_ptr<UdfFoundFileItem> MakeItem(uint64_t size, int kind, const std::vector<uint8_t>& bytes,
                                           bool withDescs = true) {
  auto item = std::make_unique<UdfFoundFileItem>(L"made.bin", L"M:\\", L"2026-01-01 00:00", size);
  if (withDescs) {
    auto d = std::make_unique<UdfAllocDescCopy>();
    d->Kind = static_cast<uint16_t>(kind);
    d->Length = static_cast<uint32_t>(bytes.size());
    if (!bytes.empty()) {
      d->Bytes.reset(new uint8_t[bytes.size()]);
      std::memcpy(d->Bytes.get(), bytes.data(), bytes.size());
    }
    item->SetAllocDescs(std::move(d));
  }
  return item;
}

TEST(UdfRecover, ItemsMadeByHand) {
  Volume& v = Marked();
  ASSERT_NE(v.big, nullptr);
  ASSERT_EQ(v.bigBytes.size(), 204800u);
  std::vector<uint8_t> embedded(300);
  for (size_t i = 0; i < embedded.size(); ++i) embedded[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> head(v.bigBytes.begin(), v.bigBytes.begin() + 1500);
  struct Case {
    const char* what;
    std::unique_ptr<UdfFoundFileItem> item;
    int result;
    std::vector<RecoverProblem> problems;
    std::vector<uint8_t> bytes;  // the target's bytes when result is 1
  };
  Case cases[] = {
      {"data embedded in the entry", MakeItem(300, 3, embedded), 1, {}, embedded},
      {"extent cut at the size", MakeItem(1500, 0, ShortAds({{2048, v.bigBlock}})), 1, {}, head},
      {"unrecorded extent reads as zeros",
       MakeItem(1000, 0, ShortAds({{(1u << 30) | 1000, 0}})),
       1,
       {},
       std::vector<uint8_t>(1000, 0)},
      {"empty file", MakeItem(0, 0, {}), 1, {}, {}},
      {"no descriptors (restored from a result file)",
       MakeItem(10, 0, {}, false),
       0,
       {RecoverProblem::NoData},
       {}},
      {"extent past the partition",
       MakeItem(1024, 0, ShortAds({{1024, v.partitionLength + 10}})),
       0,
       {RecoverProblem::ClusterListMismatch},
       {}},
      {"descriptors shorter than the size",
       MakeItem(1024, 0, ShortAds({{512, v.bigBlock}})),
       0,
       {RecoverProblem::ClusterListMismatch},
       {}},
      {"list continued elsewhere",
       MakeItem(1024, 0, ShortAds({{(3u << 30) | 512, v.bigBlock}})),
       0,
       {RecoverProblem::ClusterListMismatch},
       {}},
      {"embedded data shorter than the size",
       MakeItem(400, 3, embedded),
       0,
       {RecoverProblem::ClusterListMismatch},
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::ScratchDir out;
    CEventLog events;
    CRecoverFileUDF writer(qx::kNoWindow);
    writer.SetEvents(&events);
    EXPECT_EQ(writer.Recover(&v.run->volume, nullptr, c.item.get(), SCAN_MODE_DELETED,
                             qx::Utf8ToWide(out.Path().string()), nullptr, false),
              c.result);
    std::vector<RecoverProblem> got;
    for (const auto& p : events.problems) got.push_back(p.first);
    EXPECT_EQ(got, c.problems);
    const fs::path target = out.Path() / "made.bin";
    EXPECT_EQ(fs::exists(target), c.result == 1) << "a refused copy leaves no target";
    if (c.result == 1) {
      EXPECT_TRUE(qxtest::ReadFileBytes(target) == c.bytes);
    }
    auto stream = writer.ReadToStream(&v.run->volume, nullptr, c.item.get(), 0, SCAN_MODE_DELETED);
    EXPECT_EQ(stream != nullptr, c.result == 1);
    if (stream) {
      EXPECT_TRUE(stream->GetData() == c.bytes);
    }
  }
  // Without a volume nothing is opened or written.
  CRecoverFileUDF writer(qx::kNoWindow);
  qxtest::ScratchDir out;
  auto item = MakeItem(300, 3, embedded);
  EXPECT_EQ(writer.Recover(nullptr, nullptr, item.get(), SCAN_MODE_DELETED,
                           qx::Utf8ToWide(out.Path().string()), nullptr, false),
            0);
  EXPECT_EQ(writer.ReadToStream(nullptr, nullptr, item.get(), 0, SCAN_MODE_DELETED), nullptr);
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

// A byte limit gives that many bytes of the file; none gives the whole file.
TEST(UdfRecover, ReadToStreamByteLimits) {
  Volume& v = Marked();
  ASSERT_EQ(v.bigBytes.size(), 204800u);
  EXPECT_EQ(fstest::Sha256Hex(v.bigBytes), [] {
    for (const auto& m : Manifest())
      if (m.path == "docs/2024/q4/deep/big.bin") return m.sha256;
    return std::string();
  }());
  CRecoverFileUDF writer(qx::kNoWindow);
  for (uint64_t limit : {1ull, 511ull, 512ull, 30000ull, 204800ull, 10000000ull}) {
    SCOPED_TRACE(limit);
    auto s = writer.ReadToStream(&v.run->volume, nullptr, const_cast<FoundFileItem*>(v.big), limit,
                                 SCAN_MODE_DELETED);
    ASSERT_NE(s, nullptr);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(limit, 204800));
    EXPECT_TRUE(s->GetData() == std::vector<uint8_t>(v.bigBytes.begin(), v.bigBytes.begin() + n));
    EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(n));
  }
}

// An unreadable sector inside a file is written as fill of its size, the data after it in
// place; the file counts as failed and is reported, and a stream of it is refused.
TEST(UdfRecover, UnreadableSectorIsFilledAndReported) {
  Volume& v = Marked();
  ASSERT_EQ(v.bigBytes.size(), 204800u);
  const std::vector<uint8_t> image = qxtest::ReadFileBytes(SharedFixtureImage("udf/udf-marked"));
  const int64_t bad = (int64_t{v.partitionStart} + v.bigBlock + 3) * 512;
  CVolumeReaderCache cache;
  cache.Get<CUDFVolume>(L"UDF M:\\", [&] {
    auto reader = std::make_unique<CUDFVolume>();
    EXPECT_TRUE(reader->OpenHandle(qx::CreateFakeDeviceWithBadSector(image, bad), 0));
    return reader;
  });
  qxtest::ScratchDir out;
  CEventLog events;
  CRecoverFileUDF writer(qx::kNoWindow);
  writer.SetEvents(&events);
  writer.SetReaderCache(&cache);
  testing::internal::CaptureStderr();
  EXPECT_EQ(writer.Recover(&v.run->volume, nullptr, const_cast<FoundFileItem*>(v.big), SCAN_MODE_DELETED,
                           qx::Utf8ToWide(out.Path().string()), nullptr, false),
            0);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].first, RecoverProblem::ReadFailed);
  EXPECT_EQ(events.problems[0].second, 1u);  // one sector filled
  std::vector<uint8_t> expect = v.bigBytes;
  std::vector<uint8_t> fill(512);
  RawDiskIo::FillBadBlocks(fill.data(), 512);
  std::copy(fill.begin(), fill.end(), expect.begin() + 3 * 512);
  EXPECT_TRUE(qxtest::ReadFileBytes(out.Path() / "big.bin") == expect) << "later data keep their place";
  EXPECT_EQ(
      writer.ReadToStream(&v.run->volume, nullptr, const_cast<FoundFileItem*>(v.big), 0, SCAN_MODE_DELETED),
      nullptr);
  testing::internal::GetCapturedStderr();
}

// A target disk that fills up: the write is checked, the partial target removed and the
// file reported as failed, never counted as written.
TEST(UdfRecover, FullTargetRemovesThePartialFile) {
  Volume& v = Marked();
  ASSERT_NE(v.big, nullptr);
  qxtest::ScratchDir out;
  CEventLog events;
  CRecoverFileUDF writer(qx::kNoWindow);
  writer.SetEvents(&events);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore = {}, oldAction = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &oldAction);
  struct rlimit limit = old;
  limit.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int result = writer.Recover(&v.run->volume, nullptr, const_cast<FoundFileItem*>(v.big),
                                    SCAN_MODE_DELETED, qx::Utf8ToWide(out.Path().string()), nullptr, false);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &oldAction, nullptr);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].first, RecoverProblem::WriteFailed);
  EXPECT_EQ(events.problems[0].second, qx::kErrDiskFull);
  EXPECT_FALSE(fs::exists(out.Path() / "big.bin"));
}

// A volume made by hand whose identifiers carry hostile names, one file whose extent lies
// past the partition and one whose descriptors give fewer bytes than its size: the scan
// lists them all, the recovery writes every file inside the target folder, and the two
// damaged ones are refused without leaving a target behind.
TEST(UdfScan, HostileNamesAndDamagedDescriptorsStayInsideTheTarget) {
  using namespace udftest;
  Image im;
  im.Root({Fid(0x02, 20, Name8(L"..")), Fid(0, 30, Name8(L"a/b")), Fid(0, 31, Name16(L"..\\x")),
           Fid(0, 50, Name8(L"past.bin")), Fid(0, 51, Name8(L"short.bin"))});
  im.Directory(20, 21, {Fid(0, 22, Name8(L"in.txt"))}, 20);
  im.File(22, 23, {'i', 'n'}, 22);
  im.File(30, 32, {'a', 'b'}, 30);
  im.File(31, 33, {'x'}, 31);
  im.FileEntry(50, 0, 600, 50, ShortAd(600, im.length + 4));
  im.FileEntry(51, 0, 5000, 51, ShortAd(512, 60));
  qxtest::ScratchDir dir;
  const fs::path image = dir / "made.img";
  qxtest::WriteFileBytes(image, im.img);
  testing::internal::CaptureStderr();
  auto run = RunUdfScan(image, L'H');
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  ASSERT_EQ(run->results.FoundFileCount(), 5u);
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) run->results.FoundFileAt(i)->Checked = 1;

  const fs::path target = dir / "out";
  fs::create_directories(target);
  CTestRecoverView view;
  RecoverRunSetup setup;
  setup.results = &run->results;
  setup.scanControl = &run->scan;
  setup.scanMode = SCAN_MODE_DELETED;
  setup.volume = &run->volume;
  setup.targetPath = qx::Utf8ToWide(target.string());
  setup.keepStructure = 1;
  CRecoverProcess recovery(setup, &view);
  recovery.RecoverThread();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(recovery.GetWrittenCount(), 3u);
  EXPECT_EQ(recovery.GetFailedCount(), 2u);
  for (const auto& f : view.Failures()) EXPECT_EQ(f.problem, RecoverProblem::ClusterListMismatch);
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    if (!e.is_regular_file() || e.path() == image) continue;
    const std::string rel = fs::relative(e.path(), target).string();
    EXPECT_NE(rel.rfind("../", 0), 0u) << "outside the target: " << e.path();
    files[rel] = qxtest::ReadFileBytes(e.path());
  }
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files["__/in.txt"] == std::vector<uint8_t>({'i', 'n'}));
  EXPECT_TRUE(files["a_b"] == std::vector<uint8_t>({'a', 'b'}));
  EXPECT_TRUE(files[".._x"] == std::vector<uint8_t>({'x'}));
}

}  // namespace
