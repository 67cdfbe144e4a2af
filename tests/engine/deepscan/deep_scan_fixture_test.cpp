// The deep scan with the built image plug-ins (type/fmt_jpg.so ...) over the committed
// fixture image: pictures made by ImageMagick between random filler and noise files of other
// formats, at offsets listed in its manifest. Every aligned picture is found with its exact
// offset, length and extension and written with its exact bytes; the unaligned copies are
// found by a smaller step only; the scan mode's refusals and range.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "deepscan_test_support.h"
#include "engine/core/RecoverProcess.h"
#include "engine/deepscan/DeepScanRun.h"
#include "engine/deepscan/WriteRawFile.h"
#include "engine/registry/FormatPluginRegistry.h"

namespace {

namespace fs = std::filesystem;
using deeptest::ManifestRow;

// The order counts as well as the contents: the first test compares the bound tags with this whole
// list, so the engine must bind them in the order they were selected.
const std::vector<std::wstring> kImageTags = {L"FILE_TYPE_JPG", L"FILE_TYPE_GIF", L"FILE_TYPE_ICON",
                                              L"FILE_TYPE_PSD"};

// One picture as both sides of a comparison see it, with offset and length in bytes of the image.
// The defaulted equality covers all three members, so a right offset with a wrong length or
// extension still fails the test.
struct Find {
  uint64_t offset;
  uint64_t length;
  std::string extension;
  bool operator==(const Find&) const = default;
};

// Lets gtest print a failed comparison readably: a picture of 812 bytes at 4096 shows as
// 4096/812/jpg.
std::ostream& operator<<(std::ostream& os, const Find& f) {
  return os << f.offset << "/" << f.length << "/" << f.extension;
}

// Rows with any other placement, such as filler, drop out here, so a find inside them shows up as
// an extra element in the comparison. The result is sorted by offset, whatever the order of the
// manifest.
std::vector<Find> Expected(const std::vector<ManifestRow>& rows, bool withUnaligned) {
  std::vector<Find> out;
  for (const ManifestRow& r : rows) {
    if (r.placement == "aligned" || (withUnaligned && r.placement == "unaligned")) {
      out.push_back({r.offset, r.length, r.extension});
    }
  }
  std::sort(out.begin(), out.end(), [](const Find& a, const Find& b) { return a.offset < b.offset; });
  return out;
}

// The finds keep the order of the store and are not sorted. Comparing them with the sorted list
// from Expected therefore also demands ascending offsets and no picture stored twice.
std::vector<Find> Finds(const CResultStore& results) {
  std::vector<Find> out;
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i) {
    const RawFoundItem* item = results.RawFoundItemAt(i);
    out.push_back({RawItemFileStart(*item), item->Size, RawItemExtension(*item)});
  }
  return out;
}

// Stands in for the recovery dialog so that a run needs no window: messages get a fixed answer at
// once, and their keys and the failed files are kept for the test to inspect. It offers no folder,
// so the target path has to be set in the run setup.
class HeadlessView : public IRecoverRunView {
 public:
  void SetFileCountText(const std::wstring&) override {}
  void SetFileNameText(const std::wstring&) override {}
  int ShowMessageByKey(unsigned, const wchar_t* key) override {
    keys.push_back(key);
    return 7;
  }
  std::wstring BrowseForFolder() override { return std::wstring(); }
  void OnFileFailed(const RecoverFailure& f) override { failures.push_back(f); }
  int ShowSuccess(const std::wstring&, const std::wstring&) override { return 7; }
  void CloseDialog() override {}
  std::vector<std::wstring> keys;
  std::vector<RecoverFailure> failures;
};

// Ties one scan control, one result store and one deep scan setup to the built plug-ins. gtest
// makes a new fixture object for each test, so changes to the setup, the target or the selected
// tags do not carry over to the next test; the globals do, which is why TearDown puts them back.
class DeepScanFixture : public deeptest::BuiltPluginsTest {
 protected:
  void SetUp() override {
    for (const std::wstring& tag : kImageTags) {
      if (registry->GetModuleByTag(tag) == nullptr) GTEST_SKIP() << "the image plug-ins are not built";
    }
    image = deeptest::UnpackFixtureImage(dir.Path());
    ASSERT_FALSE(image.empty()) << "fixture deepscan/deepscan.img.xz is missing";
    manifest = deeptest::FixtureManifest();
    ASSERT_FALSE(manifest.empty());
    // The scan mode is global to the process, so its value is kept before the deep mode replaces
    // it.
    savedMode = g_nScanMode.load();
    g_nScanMode.store(SCAN_MODE_DEEP);
    setup.SetRegistry(registry);
    setup.SetProblemReporter([this](const std::wstring& text) { problems.push_back(text); });
    // Only a pointer to the fixture's member is handed over, so it has to be taken back before the
    // fixture is destroyed.
    InstallDeepScan(&setup);
    scan.m_nTargetKind = 0;
    scan.m_strTargetPath = image.wstring();
    scan.m_vecSelectedTags = kImageTags;
  }
  void TearDown() override {
    // The scan is stopped first, because it may still be running after a failed wait and would
    // otherwise lose its setup and mode while in use.
    scan.StopAndWait();
    InstallDeepScan(nullptr);
    g_nScanMode.store(savedMode);
  }

  // Returns only after the scan has ended, so a test can read the status, outcome and finds right
  // away. A refused scan also starts and ends normally; the refusal shows in the status. Tests
  // that scan again call StopAndWait before the next run.
  void RunScan() {
    ASSERT_TRUE(scan.Start());
    ASSERT_TRUE(scan.Wait(60000));
  }

  qxtest::ScratchDir dir;
  fs::path image;
  std::vector<ManifestRow> manifest;
  CDeepScanSetup setup;
  std::vector<std::wstring> problems;
  CResultStore results;
  // Holds a pointer to the store, so it is declared after it: members are destroyed in reverse
  // order, and the control goes before the results.
  CScanControl scan{&results, qx::kNoWindow};
  int savedMode = 0;
};

TEST_F(DeepScanFixture, EveryAlignedPictureIsFoundAndWrittenExactly) {
  RunScan();
  EXPECT_EQ(setup.GetLastStatus(), DeepScanStatus::Completed);
  EXPECT_EQ(scan.GetOutcome(), ScanOutcome::Completed);
  EXPECT_EQ(setup.GetLastBoundTags(), kImageTags);
  EXPECT_EQ(Finds(results), Expected(manifest, false));
  ASSERT_NE(results.GetDeepScanDevice(), qx::kInvalidHandle);  // kept for writing

  // Write every find: one folder per extension.
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i) results.RawFoundItemAt(i)->Checked = 1;
  const fs::path target = dir / "recovered";
  fs::create_directory(target);
  HeadlessView view;
  RecoverRunSetup run;
  run.results = &results;
  run.scanControl = &scan;
  run.scanMode = SCAN_MODE_DEEP;
  run.targetPath = target.wstring();
  // With this value the files are laid out as target/extension/name, the path the check below puts
  // together.
  run.keepStructure = 1;
  CRecoverProcess process(run, &view);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.Wait(60000));
  EXPECT_TRUE(view.failures.empty());
  EXPECT_EQ(process.GetWrittenCount(), results.RawFoundItemCount());

  // The offset is what joins a find to its manifest row, since the found item carries no expected
  // hash.
  std::map<uint64_t, std::string> hashByOffset;
  for (const ManifestRow& r : manifest) hashByOffset[r.offset] = r.sha256;
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i) {
    const RawFoundItem* item = results.RawFoundItemAt(i);
    const fs::path written = target / RawItemExtension(*item) / RawItemName(*item);
    ASSERT_TRUE(fs::exists(written)) << written;
    EXPECT_EQ(qxtest::Sha256OfFile(written), hashByOffset[RawItemFileStart(*item)]) << written;
  }
}

TEST_F(DeepScanFixture, SmallWindowsPutEveryPictureAcrossSeamsAndFindTheSame) {
  const std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image);
  // The middle size is 8704 bytes, 17 sectors of 512: whole sectors, but no multiple of 4096 as
  // the other two are.
  for (int64_t window : {4096, 8192 + 512, 65536}) {
    // A new control and store for each window, so the finds of one round cannot add to the next.
    deeptest::IdleScanControl control;
    deeptest::MemoryScan source(bytes, window);
    // Drives the engine directly instead of through the scan control: bind the plug-ins, attach
    // the reader, then run.
    CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
    engine.BindPlugins(kImageTags, MakeRegistryPluginLookup(registry));
    engine.SetScanReader(source.reader.get());
    ASSERT_EQ(engine.Run(), 1);
    EXPECT_EQ(Finds(control.results), Expected(manifest, false)) << "window " << window;
  }
}

TEST_F(DeepScanFixture, EveryDeviceByteIsReadOnceAndTheFindsStayTheSame) {
  // The fixture image on a counting device, scanned with the default window (larger than the
  // image) and with windows that put pictures across seams: the plug-ins check every candidate
  // in the scan's own bytes.
  const std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image);
  // The second size is spelled as int64_t because the elements of a braced list in a range for
  // must share one type.
  for (int64_t window : {kDefaultReadWindowSize, int64_t{65536}}) {
    std::map<int64_t, int> readsPerSector;
    std::mutex lock;
    auto onRead = [&](int64_t offset, uint32_t length) {
      std::lock_guard<std::mutex> guard(lock);
      // Adds one for each 512-byte step of the read: a read of 1024 bytes at 1024 counts at 1024
      // and 1536. Whatever lies past the end of the image is left out. Counts from two reads meet
      // only if both start on the same 512-byte grid.
      for (int64_t b = offset; b < offset + length && b < static_cast<int64_t>(bytes.size()); b += 512) {
        ++readsPerSector[b];
      }
    };
    deeptest::IdleScanControl control;
    // The same counter goes into both hooks, so a sector reported once through each of them counts
    // as read twice.
    deeptest::MemoryScan source(bytes, window, 0, 0, onRead, nullptr, onRead);
    CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
    engine.BindPlugins(kImageTags, MakeRegistryPluginLookup(registry));
    engine.SetScanReader(source.reader.get());
    ASSERT_EQ(engine.Run(), 1);
    EXPECT_EQ(Finds(control.results), Expected(manifest, false)) << "window " << window;
    int twice = 0;
    // Counts sectors, not surplus reads: a sector read five times adds one, just like a sector
    // read twice.
    for (const auto& [offset, count] : readsPerSector) twice += count > 1 ? 1 : 0;
    EXPECT_EQ(twice, 0) << "window " << window;
  }
}

TEST_F(DeepScanFixture, APhotoshopFileWithALayerSectionOverOneMebibyteIsFoundWhole) {
  // ImageMagick's 512 x 512 16-bit RGB file with one layer: a layer section of 1,572,944
  // bytes, 3,145,876 bytes in all. Two copies in zeros: one inside the first window, one
  // across the seams of small windows.
  const fs::path packed = qxtest::FixturePath("deepscan/psd_big_layer.psd.xz");
  ASSERT_TRUE(qxtest::UnpackXz(packed, dir / "big.psd")) << packed;
  const std::vector<uint8_t> psd = qxtest::ReadFileBytes(dir / "big.psd");
  ASSERT_EQ(psd.size(), 3145876u);
  std::vector<uint8_t> bytes(12 << 20, 0);
  // The second copy starts at 6,355,968, which is 1024 bytes before a multiple of 65536, so a seam
  // there cuts it near its start. Both offsets are multiples of 512. The first copy ends at
  // 4,194,452 and the second at 9,501,844, so they neither overlap nor pass the end of the 12 MiB
  // image.
  const std::vector<uint64_t> at = {1 << 20, (6 << 20) + 65536 - 1024};
  for (uint64_t a : at) std::copy(psd.begin(), psd.end(), bytes.begin() + static_cast<std::ptrdiff_t>(a));
  const fs::path imagePath = dir / "bigpsd.img";
  qxtest::WriteFileBytes(imagePath, bytes);
  const std::vector<Find> expected = {{at[0], psd.size(), "psd"}, {at[1], psd.size(), "psd"}};

  // At 65536 bytes a window holds only a small part of the picture, which is longer than 48 such
  // windows.
  for (int64_t window : {kDefaultReadWindowSize, int64_t{65536}}) {
    deeptest::IdleScanControl control;
    deeptest::MemoryScan source(bytes, window);
    CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
    engine.BindPlugins({L"FILE_TYPE_PSD"}, MakeRegistryPluginLookup(registry));
    engine.SetScanReader(source.reader.get());
    ASSERT_EQ(engine.Run(), 1);
    EXPECT_EQ(Finds(control.results), expected) << "window " << window;
  }

  // Through the scan mode over the image file, and written byte for byte.
  scan.m_strTargetPath = imagePath.wstring();
  scan.m_vecSelectedTags = {L"FILE_TYPE_PSD"};
  RunScan();
  ASSERT_EQ(Finds(results), expected);
  const std::string want = qxtest::Sha256Hex(psd);
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i) {
    const fs::path out = dir / ("find" + std::to_string(i) + ".psd");
    // Reads through the device handle that the store keeps after the scan has ended.
    EXPECT_EQ(WriteRawFileEx(results.GetDeepScanDevice(), out.wstring(), results.RawFoundItemAt(i), 0,
                             qx::kNoWindow, nullptr)
                  .Status,
              RawWriteStatus::Written);
    EXPECT_EQ(qxtest::Sha256OfFile(out), want);
  }
}

TEST_F(DeepScanFixture, TheSectorStepMissesUnalignedPicturesAndASmallerStepFindsThem) {
  // A picture at 640 shows the difference: 640 is 5 x 128, but it lies between the sector starts
  // 512 and 1024. Only the smaller step therefore expects the unaligned rows as well.
  for (int32_t step : {512, 128}) {
    deeptest::IdleScanControl control;
    DeepScanConfig config;
    config.Step = step;
    CDiskMappingPointer reader(image.wstring(), 0, 0, static_cast<uint32_t>(step), 0);
    CDeepScanEngine engine(&control.scan, &control.results, config);
    engine.BindPlugins(kImageTags, MakeRegistryPluginLookup(registry));
    engine.SetScanReader(&reader);
    ASSERT_EQ(engine.Run(), 1);
    EXPECT_EQ(Finds(control.results), Expected(manifest, step < 512)) << "step " << step;
  }
}

TEST_F(DeepScanFixture, AStepThatIsNoMultipleOf512IsRefusedWithAClearMessage) {
  // One value for each way to be wrong: zero, a positive value between two multiples, and a
  // negative one. The last divides evenly by 512 and is still refused, so the step must be
  // positive too.
  for (int32_t step : {0, 1000, -512}) {
    AdvScanOptions options;
    options.RangeEnabled = 1;
    options.StepSize = step;
    setup.SetOptions(options);
    // Emptied for each step, so that the count of one below means one message per refused scan.
    problems.clear();
    RunScan();
    EXPECT_EQ(setup.GetLastStatus(), DeepScanStatus::InvalidOptions) << step;
    EXPECT_EQ(scan.GetOutcome(), ScanOutcome::NotSupported);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(L"multiple of 512"), std::wstring::npos);
    EXPECT_EQ(results.RawFoundItemCount(), 0u);
    scan.StopAndWait();
  }
}

TEST_F(DeepScanFixture, ARangeScansOnlyItsOwnStretch) {
  const std::vector<Find> all = Expected(manifest, false);
  ASSERT_GE(all.size(), 4u);
  AdvScanOptions options;
  options.RangeEnabled = 1;
  options.StepSize = 512;
  // For example, with all[1] at 20480 the range begins at 20580, and rounding down to a multiple
  // of 512 gives 20480 again, so the picture's first sector is still scanned.
  options.BeginPos = all[1].offset + 100;               // rounded down to all[1].offset
  options.ScanSize = all[3].offset - options.BeginPos;  // ends just before all[3]
  setup.SetOptions(options);
  RunScan();
  EXPECT_EQ(Finds(results), (std::vector<Find>{all[1], all[2]}));
}

TEST_F(DeepScanFixture, WithoutChosenFormatsOrLoadedPluginsNothingIsFound) {
  scan.m_vecSelectedTags.clear();
  RunScan();
  EXPECT_EQ(setup.GetLastStatus(), DeepScanStatus::NoFormats);
  scan.StopAndWait();
  // A tag that no plug-in answers to has its own status, apart from an empty selection.
  scan.m_vecSelectedTags = {L"FILE_TYPE_NOSUCH"};
  RunScan();
  EXPECT_EQ(setup.GetLastStatus(), DeepScanStatus::NoPlugins);
  scan.StopAndWait();
  // Valid tags are put back so that the missing image is the only reason left for the scan to
  // fail.
  scan.m_vecSelectedTags = kImageTags;
  scan.m_strTargetPath = (dir / "missing.img").wstring();
  RunScan();
  EXPECT_EQ(setup.GetLastStatus(), DeepScanStatus::DeviceNotOpened);
  EXPECT_EQ(scan.GetOutcome(), ScanOutcome::InvalidVolume);
  EXPECT_EQ(results.RawFoundItemCount(), 0u);
}

TEST_F(DeepScanFixture, WithDebugTheCandidateLogGoesToTheDataFolderAndIsKept) {
  // SetAppDataFolder changes process-wide state, so both the folder and its fallback flag are
  // saved and put back at the end.
  const std::wstring savedData = g_strAppDataFolder;
  const int savedFallback = g_bAppDataFolderFallback;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  SetAppDataFolder(data.string(), false);
  RunScan();  // without "/debug": no log
  EXPECT_FALSE(fs::exists(data / "log.txt"));
  scan.StopAndWait();
  // The second scan fills the same store, so the finds of the first are removed before it.
  results.ClearRawFoundItems();
  setup.SetDebugMode(true);
  RunScan();
  const auto log = qxtest::ReadFileBytes(data / "log.txt");
  size_t lines = 0;
  for (uint8_t b : log) lines += b == '\n' ? 1 : 0;
  // One line per candidate, compared with the candidate count and not with the number of finds.
  EXPECT_EQ(lines, setup.GetLastCandidateCount());
  // The expected prefix has 16 characters, 13 for the tag and 3 for the separator; a shorter log
  // must stop here, or the range below would run past its end.
  ASSERT_GE(log.size(), 16u);
  EXPECT_EQ(std::string(log.begin(), log.begin() + 16), "FILE_TYPE_JPG : ");
  g_strAppDataFolder = savedData;
  g_bAppDataFolderFallback = savedFallback;
}

TEST_F(DeepScanFixture, TheDevicePathOfEachTargetKind) {
  // Only the target fields are read and no scan is started, so no result store is needed.
  CScanControl target(nullptr, qx::kNoWindow);
  target.m_nTargetKind = 2;
  target.m_nDiskNumber = 12;
  EXPECT_EQ(BuildScanDevicePath(target), L"\\\\.\\PhysicalDrive12");
  VolumeEntry volume;
  volume.Root = L"E:\\";
  target.m_nTargetKind = 1;
  target.m_pTargetVolume = &volume;
  // The trailing backslash of the root is dropped, because on Windows the path with it names the
  // root folder and not the volume device.
  EXPECT_EQ(BuildScanDevicePath(target), L"\\\\.\\E:");
  volume.Root = L"{01234567-89ab-cdef-0123-456789abcdef}\\extra";
  // A root that begins with a brace is taken as a volume GUID and cut after the closing brace, so
  // the rest of the text does not reach the path.
  EXPECT_EQ(BuildScanDevicePath(target), L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}");
  target.m_pTargetVolume = nullptr;
  // A volume target without a volume gives an empty path, so the pointer may be null.
  EXPECT_EQ(BuildScanDevicePath(target), L"");
}

}  // namespace
