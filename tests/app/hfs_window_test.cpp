// HFS+ from the main window: a volume the system shows as RAW that holds HFS+ (the fixture
// the Linux hfsplus driver wrote, mapped as a drive) is listed as "HFS Plus" through the
// reader's probe, scanned in the deleted-files mode and recovered through the recovery
// window, every file byte for byte in its folders (the files in more than eight extents
// too).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/engine_test_support.h"
#include "engine/hfs/HfsEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

// A named namespace: the unity batch shares file scope with the other files of this test.
namespace hfs_window_test {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
namespace fs = std::filesystem;

constexpr wchar_t kLetter = L'H';
const char* const kFixture = "hfsdriver/hfsdriver";

class HfsWindow : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    RegisterHfsEngine();  // as the program's start does: the scan, the writer and the probe
    g_nScanMode = 0;
    m_image = enginetest::SharedFixtureImage(kFixture);
    ASSERT_FALSE(m_image.empty());
    ASSERT_TRUE(qx::CDriveMap::Instance().MapVolume(kLetter, m_image.string()));
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) {
      qx::MappedVolume v;
      std::vector<qx::MappedVolume> mapped;
      if (qx::CDriveMap::Instance().FindVolume(kLetter, &v)) mapped.push_back(v);
      volumes.EnumerateFrom(mapped);
    });
    OpenWindow();
  }
  void TearDown() override {
    SetFolderChooserForTest(nullptr);
    SetFolderOpenerForTest(nullptr);
    CloseWindow(/*closeDialogs=*/true);
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    g_nScanMode = 0;
  }

  fs::path m_image;
};

TEST_F(HfsWindow, RawVolumeIsListedAsHfsPlusScannedAndRecovered) {
  apptest::OtherDeviceDir target("qxr-hfs");  // the recovery refuses the image's file system
  if (target.Path().empty()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  std::map<std::string, fstest::ManifestEntry> want;  // "HFSDRV/Docs/readme.txt"
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath(std::string(kFixture) + ".manifest.tsv")))
    if (m.state == "live" && m.size != 0) want["HFSDRV/" + m.path] = m;
  ASSERT_GT(want.size(), 5u);

  Click(L"RecoverFileButton");
  PumpFor(10);
  auto* disks = m_frame->FindControl<CListUI>(L"listDisk");
  ASSERT_NE(disks, nullptr);
  int row = -1;
  for (int i = 0; i < disks->GetCount(); ++i)
    if (disks->GetItemText(i, 0).find(L"H:\\") != std::wstring::npos) row = i;
  ASSERT_GE(row, 0);
  EXPECT_NE(disks->GetItemText(row, 1).find(L"HFS Plus"), std::wstring::npos)
      << Narrow(disks->GetItemText(row, 1));
  ASSERT_TRUE(disks->SelectItem(row));
  {
    apptest::DialogCloser closer;
    Click(L"btnNext_DiskListCtrl");
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(closer.Count(), 0) << "no message box";
  }
  EXPECT_EQ(m_frame->GetScanControl()->GetOutcome(), ScanOutcome::Completed);

  CResultStore& store = m_frame->GetResults();
  std::map<std::string, uint64_t> listed;
  for (size_t i = 0; i < store.FoundFileCount(); ++i) {
    FoundFileItem* item = store.FoundFileAt(i);
    std::string rel = qx::WideToUtf8(item->GetPath().substr(3) + item->GetName());
    for (char& c : rel)
      if (c == '\\') c = '/';
    listed[rel] = item->Size;
    item->Checked = 1;
  }
  ASSERT_EQ(listed.size(), want.size());
  for (const auto& [path, m] : want) EXPECT_EQ(listed[path], m.size) << path;

  std::vector<std::wstring> boxes;
  const std::wstring report = RecoverTo(target.Path(), &boxes);
  EXPECT_TRUE(boxes.empty());

  EXPECT_NE(report.find(std::to_wstring(want.size())), std::wstring::npos) << Narrow(report);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target.Path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string rel = fs::relative(e.path(), target.Path()).string();
    ASSERT_EQ(want.count(rel), 1u) << rel;
    EXPECT_EQ(enginetest::Sha256OfFile(e.path()), want[rel].sha256) << rel;
  }
  EXPECT_EQ(files, want.size());
}

// Pictures: the deleted-files page listing the HFS+ volume, and its scan's results.
class MainWindowScreenshot : public HfsWindow {};

TEST_F(MainWindowScreenshot, HfsPlusVolumeAndResults) {
  Click(L"RecoverFileButton");
  PumpFor(20);
  ASSERT_TRUE(SelectRow(L"listDisk", L"H:\\"));
  PumpFor(80);
  ASSERT_FALSE(apptest::SaveScreenshot(m_frame->GetWidget(), "main_window_hfs_volume").isNull());
  {
    apptest::DialogCloser closer;
    Click(L"btnNext_DiskListCtrl");
    ASSERT_TRUE(WaitForScanEnd());
  }
  auto* files = m_frame->FindControl<CListUI>(L"listFile");
  ASSERT_TRUE(apptest::PumpUntil(
      [&] { return files->GetCount() == static_cast<int>(m_frame->GetResults().FoundFileCount()); }, 10000));
  PumpFor(80);
  ASSERT_FALSE(apptest::SaveScreenshot(m_frame->GetWidget(), "main_window_hfs_results").isNull());
}

}  // namespace hfs_window_test
