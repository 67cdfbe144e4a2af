// Recovery from the main window: the hand-over's questions, the check of the target against
// the scanned device in every mode, and the recovery window over a real NTFS image (found
// files written byte for byte, Stop during a slow run, the end report, a screenshot).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/recover_handover.h"
#include "app/recover_process_dlg.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/language/language.h"
#include "engine/core/EngineUi.h"
#include "engine/core/engine_test_support.h"
#include "engine/ntfs/NtfsEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

namespace {

namespace fs = std::filesystem;
using namespace qxapp;
using namespace qx::ui;
using apptest::DeviceOf;
using apptest::PumpFor;
using apptest::PumpUntil;

// ---------------------------------------------------------------------------------------
// The hand-over's questions, with a fake main window

class FakeHandoverView : public IRecoverHandoverView {
 public:
  bool running = false;
  int runningAnswer = 6;
  size_t checked = 0;
  std::wstring firstName = L"a.txt";
  std::wstring saveAnswer = L"/elsewhere/a.txt";
  int layoutAnswer = 6;
  int layoutKeep = 1;
  std::wstring folderAnswer = L"/elsewhere";
  bool onDevice = false;

  std::vector<std::wstring> keys;
  std::wstring suggested;
  bool paused = false;
  int layoutAsked = 0;

  bool IsScanRunning() override { return running; }
  void PauseScan() override { paused = true; }
  int ShowMessageByKey(const wchar_t* key, unsigned) override {
    keys.emplace_back(key);
    return std::wstring(key) == L"RecoverWhenScanning" ? runningAnswer : 7;
  }
  size_t CountChecked(int, std::wstring* name) override {
    *name = firstName;
    return checked;
  }
  std::wstring ChooseSaveFile(const std::wstring& s) override {
    suggested = s;
    return saveAnswer;
  }
  int AskLayout(size_t, int, int* keep) override {
    ++layoutAsked;
    *keep = layoutKeep;
    return layoutAnswer;
  }
  std::wstring ChooseFolder() override { return folderAnswer; }
  bool IsTargetOnScannedDevice(const std::wstring&) override { return onDevice; }
};

TEST(RecoverHandover, AsksWhatTheRunNeeds) {
  struct Case {
    const char* what;
    bool running;
    int runningAnswer;
    size_t checked;
    int layoutAnswer;
    std::wstring folder;
    bool onDevice;
    bool started;
    std::vector<std::wstring> keys;
  };
  const Case cases[] = {
      {"scan running, answer no", true, 7, 3, 6, L"/t", false, false, {L"RecoverWhenScanning"}},
      {"scan running, answer yes", true, 6, 3, 6, L"/t", false, true, {L"RecoverWhenScanning"}},
      {"nothing checked", false, 6, 0, 6, L"/t", false, false, {L"SelectRecoverFile"}},
      {"layout prompt cancelled", false, 6, 3, 7, L"/t", false, false, {}},
      {"folder chooser cancelled", false, 6, 3, 6, L"", false, false, {}},
      {"target on the scanned device", false, 6, 3, 6, L"/t", true, false, {L"RecoverDiffDrive"}},
      {"several items", false, 6, 3, 6, L"/t", false, true, {}},
  };
  for (const Case& c : cases) {
    FakeHandoverView view;
    view.running = c.running;
    view.runningAnswer = c.runningAnswer;
    view.checked = c.checked;
    view.layoutAnswer = c.layoutAnswer;
    view.folderAnswer = c.folder;
    view.onDevice = c.onDevice;
    RecoverRequest request;
    EXPECT_EQ(PrepareRecovery(view, SCAN_MODE_DELETED, &request), c.started) << c.what;
    EXPECT_EQ(view.keys, c.keys) << c.what;
    EXPECT_EQ(view.paused, c.running && c.runningAnswer == 6) << c.what;
    if (c.started) {
      EXPECT_EQ(request.target, L"/t") << c.what;
      EXPECT_FALSE(request.singleFile) << c.what;
      EXPECT_EQ(request.keepStructure, 1) << c.what;
    }
  }
}

// One item: a save chooser offers its name made safe, and the chosen path is the target.
TEST(RecoverHandover, OneItemGoesToTheChosenFile) {
  FakeHandoverView view;
  view.checked = 1;
  view.firstName = L"a<b>:c|d?\"e\"*/f\\g";
  RecoverRequest request;
  ASSERT_TRUE(PrepareRecovery(view, SCAN_MODE_DEEP, &request));
  EXPECT_EQ(view.suggested, L"a_b_:c_d__e___f_g");
  EXPECT_EQ(view.layoutAsked, 0);
  EXPECT_EQ(request.target, L"/elsewhere/a.txt");
  EXPECT_TRUE(request.singleFile);
  EXPECT_EQ(request.keepStructure, 0);
  // Names that would leave the folder are offered as plain names.
  EXPECT_EQ(SuggestedSaveName(L".."), L"__");
  // The chosen file on the scanned device is refused like a folder.
  view.onDevice = true;
  EXPECT_FALSE(PrepareRecovery(view, SCAN_MODE_DEEP, &request));
  EXPECT_EQ(view.keys, std::vector<std::wstring>{L"RecoverDiffDrive"});
}

// ---------------------------------------------------------------------------------------
// The target check: mode x source kind x target on the same or another device

// A sysfs tree of block devices ("dev" files, /dev/block links, partitions, holders).
class FakeSys {
 public:
  const fs::path& Root() const { return m_dir.Path(); }
  fs::path Add(const std::string& name, dev_t dev, const fs::path& parent = {}) {
    const fs::path folder = parent.empty() ? Root() / "devices" / name : parent / name;
    fs::create_directories(folder / "holders");
    std::ofstream(folder / "dev") << major(dev) << ":" << minor(dev) << "\n";
    if (!parent.empty()) std::ofstream(folder / "partition") << "1\n";
    fs::create_directories(Root() / "dev" / "block");
    fs::create_symlink(
        folder, Root() / "dev" / "block" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))));
    if (parent.empty()) {
      fs::create_directories(Root() / "block");
      fs::create_symlink(folder, Root() / "block" / name);
    }
    return folder;
  }
  void Hold(const fs::path& lower, const fs::path& upper) {
    fs::create_symlink(upper, lower / "holders" / upper.filename());
  }

 private:
  qxtest::ScratchDir m_dir;
};

constexpr int kModes[] = {SCAN_MODE_DELETED,     SCAN_MODE_FORMATTED,      SCAN_MODE_REMOVABLE,
                          SCAN_MODE_RECYCLE_BIN, SCAN_MODE_LOST_PARTITION, SCAN_MODE_DEEP};

// The state of a scan of a source in a mode. Volumes are given by letter, disks by number,
// image files by path; the modes reach each the way their scans do.
struct SourceUnderTest {
  wchar_t volumeLetter;  // a volume mapped to the source
  int diskNumber;        // a disk mapped to the source
  fs::path path;         // the source itself
};

ScannedSourceState StateFor(int mode, const SourceUnderTest& s, const char* kind, VolumeEntry* volume) {
  ScannedSourceState st;
  st.scanMode = mode;
  volume->Root = std::wstring(1, s.volumeLetter) + L":\\";
  volume->FileSystem = L"NTFS";
  if (mode == SCAN_MODE_RECYCLE_BIN) {
    st.itemLetters = std::wstring(1, s.volumeLetter);  // the items name their volumes
  } else if (mode == SCAN_MODE_LOST_PARTITION) {
    st.diskNumber = s.diskNumber;
  } else if (mode == SCAN_MODE_DEEP) {
    if (std::string(kind) == "image file") {
      st.targetKind = 0;
      st.devicePath = qx::Utf8ToWide(s.path.string());
    } else if (std::string(kind) == "disk") {
      st.targetKind = 2;
      st.diskNumber = s.diskNumber;
    } else {
      st.targetKind = 1;
      st.volume = volume;
    }
  } else {
    st.volume = volume;
  }
  return st;
}

void ExpectRefusedOnlyOnItsDevice(const SourceUnderTest& s, const char* kind, const fs::path& same,
                                  const fs::path& other, const std::string& sysRoot) {
  for (int mode : kModes) {
    VolumeEntry volume;
    const ScannedSourceState st = StateFor(mode, s, kind, &volume);
    EXPECT_TRUE(IsTargetOnScannedSource(qx::Utf8ToWide(same.string()), st, sysRoot))
        << "mode " << mode << ", " << kind << ", target on the same device";
    EXPECT_FALSE(IsTargetOnScannedSource(qx::Utf8ToWide(other.string()), st, sysRoot))
        << "mode " << mode << ", " << kind << ", target on another device";
  }
}

// An image file as the source: a target on the image's own file system is refused, one on
// another file system is not, in every mode (volumes and disks mapped to the image too).
TEST(RecoverTargetCheck, ImageFileSourcesInEveryMode) {
  apptest::OtherDeviceDir other("qxr-recover");
  if (!other.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  qxtest::ScratchDir dir;
  const fs::path image = dir / "disk.img";
  qxtest::WriteFileBytes(image, std::vector<uint8_t>(1 << 16, 0));
  ASSERT_TRUE(qx::CDriveMap::Instance().MapVolume(L'K', image.string()));
  const int disk = qx::CDriveMap::Instance().MapDisk(image.string(), 200);
  ASSERT_EQ(disk, 200);
  const SourceUnderTest source{L'K', disk, image};
  for (const char* kind : {"volume", "disk", "image file"}) {
    ExpectRefusedOnlyOnItsDevice(source, kind, dir / "out" / "new", other.Path() / "out", "/sys");
  }
  // The volume of an earlier scan that the scan controller still names is not what a
  // recycle-bin scan read: only its items' volumes count.
  VolumeEntry earlier = enginetest::MakeVolume(L'K', image, L"NTFS");
  ScannedSourceState recycle;
  recycle.scanMode = SCAN_MODE_RECYCLE_BIN;
  recycle.volume = &earlier;
  EXPECT_FALSE(IsTargetOnScannedSource(qx::Utf8ToWide((dir / "out").string()), recycle));
  // The image itself as the one target file.
  VolumeEntry volume;
  EXPECT_TRUE(IsTargetOnScannedSource(qx::Utf8ToWide(image.string()),
                                      StateFor(SCAN_MODE_DEEP, source, "image file", &volume)));
}

// Block devices as the source, over a made-up sysfs: the target's file system lives on a
// partition of the scanned disk, on the scanned partition itself, or on a device-mapper
// device stacked on a partition of the scanned disk.
TEST(RecoverTargetCheck, BlockDeviceSourcesInEveryMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make block device nodes";
  apptest::OtherDeviceDir other("qxr-recover");
  if (!other.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  qxtest::ScratchDir dir;
  const dev_t here = DeviceOf(dir.Path());  // the file system the "same" targets are on
  ASSERT_NE(here, dev_t{0});
  FakeSys sys;
  // Disk A with the target's file system as its partition.
  const dev_t diskA = makedev(250, 0), diskB = makedev(250, 16), partB = makedev(250, 17);
  sys.Add("qxa1", here, sys.Add("qxa", diskA));
  auto node = [&](const char* name, dev_t dev) {
    const fs::path p = dir / name;
    if (::mknod(p.c_str(), S_IFBLK | 0600, dev) != 0) return fs::path();
    return p;
  };
  const fs::path nodeA = node("qxa.node", diskA), nodeA1 = node("qxa1.node", here);
  const fs::path nodeB = node("qxb.node", diskB);
  if (nodeA.empty() || nodeA1.empty() || nodeB.empty()) GTEST_SKIP() << "cannot make block device nodes here";
  auto& map = qx::CDriveMap::Instance();
  ASSERT_TRUE(map.MapVolume(L'L', nodeA1.string()));
  ASSERT_TRUE(map.MapVolume(L'M', nodeA.string()));
  ASSERT_EQ(map.MapDisk(nodeA.string(), 201), 201);
  const std::string root = sys.Root().string();
  const fs::path same = dir / "out" / "new", away = other.Path() / "out";

  // The scanned partition (a volume), and the whole disk (a disk, or a volume without a
  // partition table as a card reader shows it).
  ExpectRefusedOnlyOnItsDevice({L'L', 201, nodeA1}, "volume", same, away, root);
  ExpectRefusedOnlyOnItsDevice({L'M', 201, nodeA}, "disk", same, away, root);

  // Disk B: a device-mapper device over its partition holds the target.
  FakeSys stacked;
  const fs::path sb = stacked.Add("qxb", diskB);
  const fs::path sb1 = stacked.Add("qxb1", partB, sb);
  stacked.Hold(sb1, stacked.Add("dm-9", here));
  ASSERT_TRUE(map.MapVolume(L'N', nodeB.string()));
  ASSERT_EQ(map.MapDisk(nodeB.string(), 202), 202);
  ExpectRefusedOnlyOnItsDevice({L'N', 202, nodeB}, "disk", same, away, stacked.Root().string());
}

// ---------------------------------------------------------------------------------------
// The recovery window over a real NTFS image

const char* const kFixture = "ntfs/ntfs_c4k";

// The main window after a deleted-file scan of the fixture, mapped as volume V.
class RecoverWindow : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    enginetest::UseBuildLanguageFiles();
    RegisterNtfsEngine();  // as the program's start does
    m_image = enginetest::SharedFixtureImage(kFixture);
    ASSERT_FALSE(m_image.empty());
    m_volume = enginetest::MakeVolume(L'V', m_image, L"NTFS");
    g_nScanMode = SCAN_MODE_DELETED;
    OpenWindow();
    CScanControl* scan = m_frame->GetScanControl();
    scan->m_pTargetVolume = &m_volume;
    ASSERT_TRUE(scan->Start());
    ASSERT_TRUE(PumpUntil([scan] { return !scan->IsRunning(); }, 60000));
    PumpFor(50);
    ASSERT_GT(m_frame->GetResults().FoundFileCount(), 3u);
  }
  void TearDown() override {
    SetFolderChooserForTest(nullptr);
    SetSaveFileChooserForTest(nullptr);
    SetFolderOpenerForTest(nullptr);
    CloseWindow();
    g_nScanMode = 0;
  }

  // Checks the deleted files of the manifest that the scan found, up to count; their
  // manifest entries.
  std::vector<ntfstest::ManifestEntry> CheckDeletedFiles(size_t count) {
    std::vector<ntfstest::ManifestEntry> checked;
    CResultStore& store = m_frame->GetResults();
    for (const auto& e : enginetest::LoadAnyManifest(kFixture)) {
      if (!e.deleted || e.dir || e.size == 0 || checked.size() == count) continue;
      const std::wstring folder = enginetest::ExpectedItemPath(L"V:\\", e.path);
      for (size_t i = 0; i < store.FoundFileCount(); ++i) {
        FoundFileItem* item = store.FoundFileAt(i);
        if (item->GetName() == qx::Utf8ToWide(e.Name()) && item->GetPath() == folder && !item->Checked) {
          item->Checked = 1;
          checked.push_back(e);
          break;
        }
      }
    }
    return checked;
  }

  // The recovery window over the checked files of the scan, writing into target (without
  // the folder layout), shown over the main window; null when it could not be made.
  std::unique_ptr<CRecoverProcessDlg> OpenRecoveryWindow(const fs::path& target) {
    RecoverRunSetup source;
    source.results = &m_frame->GetResults();
    source.scanControl = m_frame->GetScanControl();
    source.scanMode = SCAN_MODE_DELETED;
    source.volume = &m_volume;
    auto dlg = std::make_unique<CRecoverProcessDlg>(source, qx::Utf8ToWide(target.string()), 0, false);
    if (!dlg->Create(m_frame->GetHWND(), std::wstring(), kUiWsDialog)) return nullptr;
    return dlg;
  }
  static CRecoverProcessDlg* FindRecoveryWindow() { return apptest::FindWindowOf<CRecoverProcessDlg>(); }
  static CMessageDlg* FindMessageDialog() { return apptest::FindWindowOf<CMessageDlg>(/*visibleOnly=*/true); }
  fs::path m_image;
  VolumeEntry m_volume;
};

// Three checked files, the layout prompt answered "keep the folders", a folder given through
// the chooser: the window shows the progress and the end report, and the files are the
// manifest's bytes.
TEST_F(RecoverWindow, RecoversCheckedFilesThroughTheWindow) {
  apptest::OtherDeviceDir target("qxr-recover");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  const auto checked = CheckDeletedFiles(3);
  ASSERT_EQ(checked.size(), 3u);
  SetFolderChooserForTest(
      [&](qx::WindowId, const std::wstring&) { return qx::Utf8ToWide(target.Path().string()); });
  std::vector<std::string> opened;
  SetFolderOpenerForTest([&](const std::string& folder) { opened.push_back(folder); });

  int prompts = 0, maxProgress = 0;
  std::wstring report;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (CMessageDlg* prompt = FindMessageDialog()) {
      ++prompts;
      EXPECT_TRUE(prompt->FindControl(L"RadioGroup")->IsVisible());
      apptest::ClickIn(prompt, L"btnYes");
      return;
    }
    if (CRecoverProcessDlg* dlg = FindRecoveryWindow()) {
      if (auto* bar = dlg->FindControl<CProgressUI>(L"recoverProgress"))
        maxProgress = std::max(maxProgress, bar->GetValue());
      if (dlg->IsFinished() && report.empty()) {
        report = dlg->FindControl(L"RecoverReport")->GetText();
        EXPECT_TRUE(dlg->FindControl(L"btnOpenFolder")->IsVisible());
        apptest::ClickIn(dlg, L"btnOpenFolder");
        apptest::ClickIn(dlg, L"btnClose");
      }
    }
  });
  script.start(5);
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"btnRestoreFiles"), notify::kClick);
  script.stop();

  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(FindRecoveryWindow(), nullptr);
  EXPECT_EQ(maxProgress, 1000);
  EXPECT_NE(report.find(L"3"), std::wstring::npos) << Narrow(report);
  EXPECT_EQ(opened, std::vector<std::string>{target.Path().string()});
  for (const auto& e : checked) {
    const fs::path file = target.Path() / e.path;  // the folders below the volume's root are kept
    ASSERT_TRUE(fs::exists(file)) << e.path;
    EXPECT_EQ(enginetest::Sha256OfFile(file), e.sha) << e.path;
  }
}

// A target on the file system that holds the scanned image is refused before any window
// opens, with the message "RecoverDiffDrive"; nothing is written.
TEST_F(RecoverWindow, RefusesATargetOnTheScannedImagesFileSystem) {
  ASSERT_EQ(CheckDeletedFiles(2).size(), 2u);
  qxtest::ScratchDir sameDevice;  // the temporary folder, like the fixture image
  ASSERT_EQ(DeviceOf(sameDevice.Path()), DeviceOf(m_image));
  const fs::path target = sameDevice / "out";
  SetFolderChooserForTest([&](qx::WindowId, const std::wstring&) { return qx::Utf8ToWide(target.string()); });
  std::vector<std::wstring> texts;
  bool recoveryWindow = false;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (CRecoverProcessDlg* dlg = FindRecoveryWindow()) {
      recoveryWindow = true;
      if (dlg->IsFinished()) apptest::ClickIn(dlg, L"btnClose");
      return;
    }
    if (CMessageDlg* box = FindMessageDialog()) {
      texts.push_back(box->FindControl(L"context")->GetText());
      apptest::ClickIn(box, L"btnYes");
    }
  });
  script.start(5);
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"btnRestoreFiles"), notify::kClick);
  script.stop();
  ASSERT_EQ(texts.size(), 2u);  // the layout prompt, then the refusal
  EXPECT_EQ(texts[1], ReadMessageText(L"RecoverDiffDrive"));
  EXPECT_FALSE(recoveryWindow);
  EXPECT_FALSE(fs::exists(target));
}

// Stop while a copy waits on a slow device: the run ends at once, the report says stopped
// and counts honestly: written, failed and not recovered add up to the checked items, and
// only the written files are in the target.
TEST_F(RecoverWindow, StopDuringASlowRunEndsItAndReportsHonestCounts) {
  apptest::OtherDeviceDir target("qxr-recover");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  const auto checked = CheckDeletedFiles(6);
  ASSERT_EQ(checked.size(), 6u);
  // The device holds every read once the first file is being written, until released.
  std::atomic<bool> holding{false}, released{false};
  enginetest::ScopedFakeNtfsReaders slow(qxtest::ReadFileBytes(m_image), [&](int64_t, uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (holding.load()) {
      for (int i = 0; i < 5000 && !released.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto dlg = OpenRecoveryWindow(target.Path());
  ASSERT_TRUE(dlg);
  ASSERT_TRUE(PumpUntil([&] { return !dlg->FindControl(L"FileName")->GetText().empty(); }, 30000));
  holding = true;
  PumpFor(50);
  const auto pressed = std::chrono::steady_clock::now();
  apptest::ClickIn(dlg.get(), L"btnStop");
  EXPECT_EQ(dlg->FindControl(L"FileName")->GetText(), GetUIText(L"StopRecover"));
  EXPECT_FALSE(dlg->FindControl(L"btnStop")->IsEnabled());
  released = true;
  ASSERT_TRUE(PumpUntil([&] { return dlg->IsFinished(); }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));

  const CRecoverProcess* run = dlg->GetRun();
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->WasStopped());
  const uint64_t written = run->GetWrittenCount();
  EXPECT_LT(written, 6u);
  EXPECT_EQ(written + run->GetFailedCount() + run->GetNotAttemptedCount(), 6u);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target.Path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, written);
  const std::wstring report = dlg->FindControl(L"RecoverReport")->GetText();
  EXPECT_NE(report.find(GetUIText(L"RecoverReportStopped")), std::wstring::npos) << Narrow(report);
  EXPECT_NE(report.find(
                FormatUiText(GetUIText(L"RecoverReportWritten"), {static_cast<unsigned long long>(written)})),
            std::wstring::npos)
      << Narrow(report);
  dlg->Close(1);
  PumpUntil([&] { return !dlg->IsWindow(); });
}

// Deep-scan finds of an image file: the layout prompt offers the folder per type already
// checked, and the finds land in one folder per extension, read from the kept device.
TEST_F(RecoverWindow, DeepScanFindsGoToAFolderPerType) {
  apptest::OtherDeviceDir target("qxr-recover");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  g_nScanMode = SCAN_MODE_DEEP;
  CScanControl* scan = m_frame->GetScanControl();
  scan->m_nTargetKind = 0;
  scan->m_strTargetPath = qx::Utf8ToWide(m_image.string());
  CResultStore& store = m_frame->GetResults();
  store.SetDeepScanDevice(qx::OpenReadOnly(m_image.string()));
  struct Find {
    const char* name;
    const char* ext;
    uint64_t start, size;
  };
  const Find finds[] = {{"File0000001.jpg", "jpg", 0, 3000},
                        {"File0000002.txt", "txt", 8192, 700},
                        {"File0000003.jpg", "jpg", 20480, 5000}};
  for (const Find& f : finds) {
    RawFoundItem item{};
    std::snprintf(item.Name, sizeof item.Name, "%s", f.name);
    std::snprintf(item.Extension, sizeof item.Extension, "%s", f.ext);
    item.Start = f.start;
    item.Size = f.size;
    item.Valid = 1;
    item.Checked = 1;
    store.AddRawFoundItem(item);
  }
  // The deep-scan library's writer: the find's bytes from the device.
  const RawRecoverHooks saved = GetRawRecoverHooks();
  RawRecoverHooks hooks;
  hooks.writeRawFile = [](qx::FileHandle device, const std::wstring& path, const RawFoundItem& item, int32_t,
                          qx::WindowId, const std::atomic<int>*) {
    RawWriteReport report;
    std::vector<uint8_t> bytes(item.Size);
    uint32_t got = 0;
    if (qx::ReadHandleAt(device, static_cast<int64_t>(RawItemFileStart(item)), bytes.data(),
                         static_cast<uint32_t>(bytes.size()), &got) &&
        got == bytes.size()) {
      qxtest::WriteFileBytes(qx::WideToUtf8(path), bytes);
      report.written = true;
    }
    return report;
  };
  SetRawRecoverHooks(hooks);
  SetFolderChooserForTest(
      [&](qx::WindowId, const std::wstring&) { return qx::Utf8ToWide(target.Path().string()); });
  bool offeredChecked = false, finished = false;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (CMessageDlg* prompt = FindMessageDialog()) {
      auto* box = prompt->FindControl<CCheckBoxUI>(L"checkRemainFullPath");
      offeredChecked =
          box && box->IsVisible() && box->GetCheck() && !prompt->FindControl(L"RadioGroup")->IsVisible();
      apptest::ClickIn(prompt, L"btnYes");
    } else if (CRecoverProcessDlg* dlg = FindRecoveryWindow(); dlg && dlg->IsFinished()) {
      finished = true;
      apptest::ClickIn(dlg, L"btnClose");
    }
  });
  script.start(5);
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"btnRestoreFiles"), notify::kClick);
  script.stop();
  SetRawRecoverHooks(saved);
  EXPECT_TRUE(offeredChecked);
  EXPECT_TRUE(finished);
  const std::vector<uint8_t> image = qxtest::ReadFileBytes(m_image);
  for (const Find& f : finds) {
    const fs::path file = target.Path() / f.ext / f.name;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(qxtest::ReadFileBytes(file),
              std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(f.start),
                                   image.begin() + static_cast<ptrdiff_t>(f.start + f.size)))
        << f.name;
  }
}

// A target without room for an item: the run's questions are asked on the UI thread, its
// message box says "DiskNoSpace" over the recovery window and the folder chooser follows;
// cancelled, the run ends and the report counts the items it did not come to.
TEST_F(RecoverWindow, AFullTargetAsksThroughTheWindow) {
  apptest::OtherDeviceDir target("qxr-recover");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  CResultStore& store = m_frame->GetResults();
  const FoundFileItem* any = store.FoundFileAt(0);
  auto* huge = new FoundFileItem(L"huge.bin", any->GetPath().c_str(), L"", 0, any->FileId);
  huge->Size = uint64_t{1} << 62;
  huge->Checked = 1;
  store.AddFoundFile(huge);
  int chooserCalls = 0;
  SetFolderChooserForTest([&](qx::WindowId, const std::wstring&) {
    ++chooserCalls;
    return std::wstring();  // cancelled
  });
  std::vector<std::wstring> boxes;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (CMessageDlg* box = FindMessageDialog()) {
      boxes.push_back(box->FindControl(L"context")->GetText());
      apptest::ClickIn(box, L"btnYes");
    }
  });
  script.start(5);
  RecoverRunSetup source;
  source.results = &store;
  source.scanControl = m_frame->GetScanControl();
  source.scanMode = SCAN_MODE_DELETED;
  source.volume = &m_volume;
  auto dlg = std::make_unique<CRecoverProcessDlg>(source, qx::Utf8ToWide(target.Path().string()), 0, false);
  ASSERT_TRUE(dlg->Create(m_frame->GetHWND(), std::wstring(), kUiWsDialog));
  ASSERT_TRUE(PumpUntil([&] { return dlg->IsFinished(); }, 30000));
  script.stop();
  EXPECT_EQ(boxes, std::vector<std::wstring>{ReadMessageText(L"DiskNoSpace")});
  EXPECT_EQ(chooserCalls, 1);
  const CRecoverProcess* run = dlg->GetRun();
  EXPECT_EQ(run->GetWrittenCount(), 0u);
  EXPECT_EQ(run->GetNotAttemptedCount(), 1u);
  EXPECT_TRUE(dlg->FindControl(L"RecoverFailList")->IsVisible());
  EXPECT_NE(dlg->FindControl(L"RecoverFailList")->GetText().find(L"huge.bin"), std::wstring::npos);
  EXPECT_FALSE(dlg->FindControl(L"btnOpenFolder")->IsVisible());
  dlg->Close(1);
  PumpUntil([&] { return !dlg->IsWindow(); });
}

// A question the run asks after its window went is answered "cancel" at once: no message
// box, no folder chooser.
TEST(RecoverWindowLink, QuestionsAfterTheWindowWentAreCancelled) {
  int chooserCalls = 0;
  SetFolderChooserForTest([&](qx::WindowId, const std::wstring&) {
    ++chooserCalls;
    return std::wstring(L"/chosen");
  });
  int boxes = 0;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    for (WindowImplBase* w : WindowImplBase::GetAllWindows()) {
      if (auto* box = dynamic_cast<CMessageDlg*>(w); box && box->IsWindowVisible()) {
        ++boxes;
        apptest::ClickIn(box, L"btnYes");
      }
    }
  });
  script.start(5);
  auto link = std::make_shared<CRecoverDlgLink>(qx::kNoWindow);
  link->Detach();
  std::atomic<bool> done{false};
  std::wstring folder = L"unset";
  int button = -1;
  std::thread worker([&] {
    folder = link->BrowseForFolder();
    button = link->ShowMessageByKey(kMsgFlagInfo | kMsgFlagTwoButtons, L"DiskNoSpace");
    done.store(true);
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 10000));
  worker.join();
  script.stop();
  SetFolderChooserForTest(nullptr);
  EXPECT_EQ(folder, L"");
  EXPECT_EQ(button, kMsgBoxResultClose);
  EXPECT_EQ(chooserCalls, 0);
  EXPECT_EQ(boxes, 0);
}

// Closing the window while the run goes on stops the run and waits for it, bounded, with
// the windows answering meanwhile.
TEST_F(RecoverWindow, ClosingTheWindowDuringARunStopsIt) {
  apptest::OtherDeviceDir target("qxr-recover");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  ASSERT_EQ(CheckDeletedFiles(6).size(), 6u);
  enginetest::ScopedFakeNtfsReaders slow(qxtest::ReadFileBytes(m_image), [](int64_t, uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  auto dlg = OpenRecoveryWindow(target.Path());
  ASSERT_TRUE(dlg);
  ASSERT_TRUE(PumpUntil([&] { return dlg->IsRunning(); }, 30000));
  const auto pressed = std::chrono::steady_clock::now();
  apptest::ClickIn(dlg.get(), L"btnClose");
  ASSERT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed,
            std::chrono::milliseconds(CRecoverProcessDlg::kCloseWaitMs));
  EXPECT_FALSE(dlg->IsRunning());
  EXPECT_TRUE(dlg->GetRun()->WasStopped());
}

// ---------------------------------------------------------------------------------------
// Screenshots of the recovery window: while it writes, and its end report

TEST(MainWindowScreenshot, RecoveryWindow) {
  enginetest::UseBuildLanguageFiles();
  RegisterNtfsEngine();
  const fs::path image = enginetest::SharedFixtureImage(kFixture);
  VolumeEntry volume = enginetest::MakeVolume(L'W', image, L"NTFS");
  g_nScanMode = SCAN_MODE_DELETED;
  CResultStore results;
  qx::CRecordingReceiver owner;
  CScanControl scan(&results, owner.Id());
  scan.m_pTargetVolume = &volume;
  ASSERT_TRUE(scan.Start());
  ASSERT_TRUE(scan.Wait(60000));
  for (size_t i = 0; i < results.FoundFileCount(); ++i) results.FoundFileAt(i)->Checked = 1;
  qxtest::ScratchDir out;
  std::atomic<bool> hold{true};
  enginetest::ScopedFakeNtfsReaders slow(qxtest::ReadFileBytes(image), [&](int64_t, uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    for (int i = 0; i < 5000 && hold.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  RecoverRunSetup source;
  source.results = &results;
  source.scanControl = &scan;
  source.scanMode = SCAN_MODE_DELETED;
  source.volume = &volume;
  auto dlg = std::make_unique<CRecoverProcessDlg>(source, qx::Utf8ToWide(out.Path().string()), 1, false);
  ASSERT_TRUE(dlg->Create(qx::kNoWindow, std::wstring(), kUiWsDialog));
  ASSERT_TRUE(PumpUntil([&] { return !dlg->FindControl(L"FileName")->GetText().empty(); }, 30000));
  PumpFor(80);
  auto save = [&](const char* name) {
    ASSERT_FALSE(apptest::SaveScreenshot(dlg->GetWidget(), std::string("recovery_window_") + name).isNull());
  };
  save("running");
  // A few files written, then stopped: the report with the folder button.
  hold = false;
  PumpUntil([&] { return dlg->GetRun()->GetWrittenCount() >= 3; }, 30000);
  apptest::ClickIn(dlg.get(), L"btnStop");
  ASSERT_TRUE(PumpUntil([&] { return dlg->IsFinished(); }, 30000));
  PumpFor(80);
  save("report");
  dlg->Close(1);
  PumpUntil([&] { return !dlg->IsWindow(); });
  g_nScanMode = 0;
}

}  // namespace
