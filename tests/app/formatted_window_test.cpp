// The formatted-drive mode of the home page, end to end in the main window (offscreen): over
// a drive map of the reformatted fixtures (FAT32 through mtools, exFAT through exfat-fuse,
// NTFS through ntfs-3g, each quick-formatted again), the mode's button, the volume list and
// its Next button start the formatted-partition scan, and the result list shows the former
// files under their lost folders (the engine's tests recover them byte for byte).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/pages.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/formatted/FormattedScan.h"
#include "engine/ntfs/NtfsEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

namespace formatted_window_test {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;

struct Volume {
  wchar_t letter;
  const char* rel;
};
const Volume kVolumes[] = {
    {L'F', "formatted/fat32_formatted"},
    {L'E', "formatted/exfat_formatted"},
    {L'N', "formatted/ntfs_formatted"},
};

class FormattedWindow : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    RegisterNtfsEngine();
    RegisterFatEngine();
    RegisterFormattedEngine();
    g_nScanMode = 0;
    for (const Volume& v : kVolumes)
      ASSERT_TRUE(
          qx::CDriveMap::Instance().MapVolume(v.letter, enginetest::SharedFixtureImage(v.rel).string()));
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) {
      std::vector<qx::MappedVolume> mapped;
      for (const Volume& v : kVolumes) {
        qx::MappedVolume m;
        if (qx::CDriveMap::Instance().FindVolume(v.letter, &m)) mapped.push_back(m);
      }
      volumes.EnumerateFrom(mapped);
    });
    OpenWindow();
  }
  void TearDown() override {
    CloseWindow(/*closeDialogs=*/true);
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    CScanControl::SetScanBody(CScanControl::ScanBody::Formatted, nullptr);
    g_nScanMode = 0;
  }

  // The formatted mode of the home page over the volume of that letter, to the scan's end;
  // the result list's rows as "folder\name" (FAT folders and 8.3 names in upper case).
  std::set<std::wstring> ScanThroughTheHomePage(wchar_t letter) {
    Click(L"FormatHDButton");
    PumpFor(10);
    EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_FORMATTED);
    EXPECT_TRUE(SelectRow(L"listAllDisk", std::wstring(1, letter) + L":\\"));
    Click(L"btnNext_AllDiskListCtrl");
    EXPECT_TRUE(WaitForScanEnd());
    std::set<std::wstring> rows;
    auto* files = m_frame->FindControl<CListUI>(L"listFile");
    if (files == nullptr) return rows;
    PumpUntil([&] { return files->GetCount() >= 6; }, 10000);
    PumpFor(1200);  // the feed's next tick: nothing more arrives
    files->Flush();
    for (int i = 0; i < files->GetCount(); ++i) {
      const FoundFileItem* item = m_frame->GetResultRows().Element(files->GetRowAt(i)).GetFile();
      if (item) rows.insert(item->GetPath() + item->GetName());
    }
    return rows;
  }
};

TEST_F(FormattedWindow, TheModeListsWhatTheVolumesHeldBeforeTheFormat) {
  const std::map<wchar_t, std::set<std::wstring>> want = {
      {L'F',
       {L"F:\\LostDir1\\report one.txt", L"F:\\LostDir1\\PLAN.TXT", L"F:\\LostDir1\\COVER.TXT",
        L"F:\\LostDir0\\SUB\\NOTES.TXT", L"F:\\LostDir0\\SUB\\DEEPER\\data file.bin",
        L"F:\\LostDir1\\2020\\summer holiday.txt"}},
      {L'E',
       {L"E:\\report one.txt", L"E:\\plan.txt", L"E:\\cover.txt", L"E:\\Dir0\\sub\\notes.txt",
        L"E:\\Dir0\\sub\\deeper\\data file.bin", L"E:\\Dir1\\2020\\summer holiday.txt"}},
      {L'N',
       {L"N:\\docs\\report one.txt", L"N:\\docs\\plan.txt", L"N:\\pics\\cover.txt",
        L"N:\\docs\\sub\\notes.txt", L"N:\\docs\\sub\\deeper\\data file.bin",
        L"N:\\pics\\2020\\summer holiday.txt", L"N:\\readme.txt"}},
  };
  for (const auto& [letter, rows] : want) {
    SCOPED_TRACE(qx::WideToUtf8(std::wstring(1, letter)));
    EXPECT_EQ(ScanThroughTheHomePage(letter), rows);
    EXPECT_EQ(m_frame->GetScanControl()->GetOutcome(), ScanOutcome::Completed);
    EXPECT_EQ(CurrentPage(), kPageScanResults);
    Click(L"btnPrev_ScanResult");
    PumpFor(50);
  }
}

// The result page of the formatted mode, with its folder tree open: a picture.
class MainWindowScreenshot : public FormattedWindow {};

TEST_F(MainWindowScreenshot, FormattedDriveResults) {
  ASSERT_EQ(ScanThroughTheHomePage(L'F').size(), 6u);
  m_frame->GetResultTree(m_frame->GetVisibleTree())->expandAll();
  PumpFor(100);
  ASSERT_FALSE(apptest::SaveScreenshot(m_frame->GetWidget(), "main_window_formatted_results").isNull());
}

}  // namespace formatted_window_test
