// The main window as a user goes through it, offscreen: a mode, a source, the scan to its
// end, the rows against the fixture's manifest, a sort by size, three check boxes, the
// recover button, a target folder on another file system, the recovery window's end report,
// and the written files against the manifest's content. Once for each file system image of
// the drive map, once for a deep scan of a carving image chosen as an image file with the
// tile view's thumbnails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/format_list.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/pages.h"
#include "app/recover_process_dlg.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/ui_format.h"
#include "engine/core/engine_test_support.h"
#include "engine/deepscan/DeepScanRun.h"
#include "engine/deepscan/RawFoundItem.h"
#include "engine/registry/PluginFolder.h"
#include "platform/qx_strings.h"
#include "result_test_support.h"
#include "scan_flow_support.h"

namespace {

using namespace scanflowtest;
using apptest::PumpFor;
using apptest::PumpUntil;

class MainWindowFlow : public FixtureMapWindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FixtureMapWindowTest::SetUp());
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_NE(m_list, nullptr);
  }
  void TearDown() override {
    SetFolderChooserForTest(nullptr);
    SetFolderOpenerForTest(nullptr);
    CMainFrame::SetImageFileChooser(nullptr);
    FixtureMapWindowTest::TearDown();
    g_ConfigSettings.ViewMode = kViewModeList;
  }

  // The end of the scan, then of the feed: every item is a row.
  bool WaitForScanAndRows() {
    if (!WaitForScanEnd()) return false;
    return PumpUntil(
        [this] {
          return !m_frame->HasTimer(kResultRefreshTimer) &&
                 static_cast<size_t>(m_list->GetCount()) == m_frame->GetCurrentResultCount();
        },
        10000);
  }
  std::vector<uint64_t> RowSizes() {
    std::vector<uint64_t> out;
    for (int i = 0; i < m_list->GetCount(); ++i) {
      CListThumbElementUI e = m_frame->GetResultRows().Element(m_list->GetRowAt(i));
      // Sizes are copied: the deep-scan record is packed, its fields are not bound by reference.
      const uint64_t size = e.GetFile() ? uint64_t{e.GetFile()->Size} : uint64_t{e.GetRaw()->Size};
      out.push_back(size);
    }
    return out;
  }

  // A click on the size column's header: true when the rows are then largest first, false
  // when smallest first (a failure when neither).
  bool SortBySize() {
    ClickHeader(L"FileSize");
    const std::vector<uint64_t> sizes = RowSizes();
    const bool down = std::is_sorted(sizes.rbegin(), sizes.rend());
    const bool up = std::is_sorted(sizes.begin(), sizes.end());
    EXPECT_TRUE(down || up) << ::testing::PrintToString(sizes);
    return down;
  }

  CListUI* m_list = nullptr;
};

// Deleted files of each file system: scan, rows, sort, check, recover, compare.
TEST_F(MainWindowFlow, DeletedFilesFromScanToRecoveredBytes) {
  apptest::OtherDeviceDir target("qxr-flow");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  const struct {
    const char* fixture;
    wchar_t letter;
  } cases[] = {{"ntfs/ntfs_c1k", kNtfsLetter}, {"fat/fat32", kFat32Letter}, {"exfat/exfat", kExFatLetter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::wstring root = std::wstring(1, c.letter) + L":\\";
    if (m_list->GetCount() > 0) Click(L"btnPrev_ScanResult");
    m_frame->ClearHandlerTrace();

    // The mode, the volume, the start.
    Click(L"RecoverFileButton");
    PumpFor(10);
    ASSERT_TRUE(SelectRow(L"listDisk", root));
    {
      DialogCloser closer;
      Click(L"btnNext_DiskListCtrl");
      ASSERT_TRUE(WaitForScanAndRows());
      EXPECT_EQ(closer.Count(), 0);
    }

    // The rows: the manifest's deleted files with their names, sizes and folders.
    const std::vector<ExpectedFile> want = ExpectedDeletedFiles(c.fixture, root);
    ASSERT_EQ(static_cast<size_t>(m_list->GetCount()), want.size());
    CResultRows& rows = m_frame->GetResultRows();
    auto manifestOf = [&](int index) -> const ExpectedFile* {
      const ListRowId row = m_list->GetRowAt(index);
      const FoundFileItem* item = rows.Element(row).GetFile();
      for (const ExpectedFile& e : want) {
        if (item && NameMatches(rows.ColumnText(row, 0), e.name) &&
            PathMatches(rows.ColumnText(row, 2), e.folder) &&
            rows.ColumnText(row, 1) == item->GetSizeText() && item->Size == e.size)
          return &e;
      }
      return nullptr;
    };
    for (int i = 0; i < m_list->GetCount(); ++i) {
      EXPECT_NE(manifestOf(i), nullptr)
          << Narrow(rows.ColumnText(m_list->GetRowAt(i), 2) + rows.ColumnText(m_list->GetRowAt(i), 0));
    }

    // Sorted by size: each click flips the direction (the direction of a column is kept from
    // one scan to the next); the rows end largest first.
    const bool descending = SortBySize();
    EXPECT_EQ(SortBySize(), !descending);
    if (descending) {
      ASSERT_TRUE(SortBySize());
    }

    // The three largest whose content the manifest says is still there, checked by their
    // boxes.
    std::vector<const ExpectedFile*> checked;
    std::vector<std::wstring> recoveredAs;  // below the target: folder without the root, name
    for (int i = 0; i < m_list->GetCount() && checked.size() < 3; ++i) {
      const ExpectedFile* e = manifestOf(i);
      ASSERT_NE(e, nullptr);
      if (!e->note.empty()) continue;
      ClickRowCheck(i);
      checked.push_back(e);
      const FoundFileItem* item = rows.Element(m_list->GetRowAt(i)).GetFile();
      recoveredAs.push_back(item->GetPath().substr(root.size()) + item->GetName());
    }
    ASSERT_EQ(checked.size(), 3u);
    std::vector<FoundFileItem*> files;
    m_frame->GetCheckedFiles(&files, nullptr);
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), 3u);

    // Recovered into a folder of its own on the other file system.
    const fs::path into = target.Path() / (std::string(1, static_cast<char>(c.letter)));
    fs::create_directories(into);
    std::vector<std::wstring> boxes;
    const std::wstring report = RecoverTo(into, &boxes);
    EXPECT_TRUE(boxes.empty()) << Narrow(boxes.empty() ? L"" : boxes[0]);
    EXPECT_NE(report.find(FormatUiText(GetUIText(L"RecoverReportWritten"), {3ull})), std::wstring::npos)
        << Narrow(report);
    for (size_t i = 0; i < checked.size(); ++i) {
      std::wstring rel = recoveredAs[i];
      std::replace(rel.begin(), rel.end(), L'\\', L'/');
      const fs::path file = into / qx::WideToUtf8(rel);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(enginetest::Sha256OfFile(file), checked[i]->sha256) << file;
    }
  }
}

// A deep scan of the carving image chosen as an image file: the rows are the pictures at
// their offsets, the tile view draws thumbnails of the JPEG and GIF rows, and two finds
// recovered into a folder per type are the bytes the manifest names.
TEST_F(MainWindowFlow, DeepScanOfAnImageFileToRecoveredFinds) {
  apptest::OtherDeviceDir target("qxr-flow");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  const PluginFileListing listing = ListPluginFiles(GetPluginFolder(apptest::ProgramFolder()));
  if (!listing.FolderUsable || listing.Paths.empty()) GTEST_SKIP() << "no plug-ins built in bin/type";
  const fs::path image = enginetest::SharedFixtureImage("deepscan/deepscan");
  ASSERT_FALSE(image.empty());

  // The manifest: sha256 of the aligned pictures by offset.
  struct Carved {
    uint64_t length;
    std::string extension, sha256;
  };
  std::map<uint64_t, Carved> carved;
  for (const apptest::FixtureFind& f : apptest::FixtureFinds({"jpg", "gif"}))
    carved[f.offset] = {f.length, f.extension, f.sha256};
  ASSERT_GE(carved.size(), 4u);

  // The deep-scan mode, the image file, JPEG and GIF alone in the format list, the start.
  CMainFrame::SetImageFileChooser([&](qx::WindowId, std::wstring* folder, std::vector<std::wstring>* names) {
    *folder = image.parent_path().wstring();
    names->push_back(image.filename().wstring());
    return true;
  });
  Click(L"QxReocverButton");
  Click(L"btn_LoadVirtualDisk");
  CheckOnlyFormats({L"FILE_TYPE_JPG", L"FILE_TYPE_GIF"});
  if (HasFatalFailure()) return;
  {
    DialogCloser closer;
    Click(L"btnNext_TypeList");
    EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), kPageScanResults);
    ASSERT_TRUE(WaitForScanAndRows());
    EXPECT_EQ(closer.Count(), 0);
  }

  // One row per aligned picture, at its offset with its length.
  CResultRows& rows = m_frame->GetResultRows();
  ASSERT_EQ(static_cast<size_t>(m_list->GetCount()), carved.size());
  for (int i = 0; i < m_list->GetCount(); ++i) {
    const RawFoundItem* raw = rows.Element(m_list->GetRowAt(i)).GetRaw();
    ASSERT_NE(raw, nullptr);
    const auto it = carved.find(RawItemFileStart(*raw));
    ASSERT_NE(it, carved.end()) << RawItemFileStart(*raw);
    EXPECT_EQ(uint64_t{raw->Size}, it->second.length);
    EXPECT_EQ(RawItemExtension(*raw), it->second.extension);
  }

  // The tile view: every row gets its picture.
  Click(L"optThumbView");
  EXPECT_EQ(g_ConfigSettings.ViewMode.load(), kViewModeThumbnails);
  auto withThumbnail = [&] {
    int n = 0;
    for (int i = 0; i < m_list->GetCount(); ++i)
      n += rows.Element(m_list->GetRowAt(i)).GetThumbnailState() == kThumbBitmap;
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return withThumbnail() == m_list->GetCount(); }, 15000))
      << withThumbnail() << " of " << m_list->GetCount();
  for (int i = 0; i < m_list->GetCount(); ++i)
    EXPECT_FALSE(rows.GetThumbnailImage(m_list->GetRowAt(i)).isNull()) << i;

  // Sorted by size, the two largest checked and recovered.
  if (!SortBySize()) {
    ASSERT_TRUE(SortBySize());
  }
  std::vector<const RawFoundItem*> chosen;
  for (int i = 0; i < 2; ++i) {
    ClickRowCheck(i);
    chosen.push_back(rows.Element(m_list->GetRowAt(i)).GetRaw());
  }
  std::vector<RawFoundItem*> checked;
  m_frame->GetCheckedRawItems(&checked);
  EXPECT_EQ(checked.size(), 2u);
  std::vector<std::wstring> boxes;
  const std::wstring report = RecoverTo(target.Path(), &boxes);
  EXPECT_TRUE(boxes.empty()) << Narrow(boxes.empty() ? L"" : boxes[0]);
  EXPECT_NE(report.find(FormatUiText(GetUIText(L"RecoverReportWritten"), {2ull})), std::wstring::npos)
      << Narrow(report);
  // The layout prompt's default: a folder per type.
  for (const RawFoundItem* raw : chosen) {
    const Carved& want = carved.at(RawItemFileStart(*raw));
    const fs::path file = target.Path() / RawItemExtension(*raw) / RawItemName(*raw);
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(enginetest::Sha256OfFile(file), want.sha256) << file;
  }
}

// The deep scan started from the results of a file scan runs over every listed format of the
// scanned volume: the format list it takes its formats from is filled first.
TEST_F(MainWindowFlow, DeepScanFromTheResultsOfAFileScan) {
  const PluginFileListing listing = ListPluginFiles(GetPluginFolder(apptest::ProgramFolder()));
  if (!listing.FolderUsable || listing.Paths.empty()) GTEST_SKIP() << "no plug-ins built in bin/type";
  Click(L"RecoverFileButton");
  PumpFor(10);
  ASSERT_TRUE(SelectRow(L"listDisk", std::wstring(1, kExFatLetter) + L":\\"));
  DialogCloser closer;
  Click(L"btnNext_DiskListCtrl");
  ASSERT_TRUE(WaitForScanAndRows());
  ASSERT_GT(m_list->GetCount(), 0);
  m_frame->ClearHandlerTrace();
  Click(L"ToDeepScan");
  EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_DEEP);
  EXPECT_GT(m_frame->GetTypeCount(), 0);
  EXPECT_EQ(m_frame->GetScanControl()->m_vecSelectedTags.size(),
            static_cast<size_t>(m_frame->GetTypeCount()));
  ASSERT_TRUE(WaitForScanAndRows());
  // The volume holds no whole picture of the listed formats: the scan ends with its only box,
  // "nothing found" (never the request to choose a format).
  for (const std::wstring& text : closer.Texts()) EXPECT_EQ(text, ReadMessageText(L"NoFileCanRecovered"));
  EXPECT_EQ(m_frame->GetDeepScanSetup().GetLastStatus(), DeepScanStatus::Completed);
  ASSERT_NE(m_frame->GetScanControl()->m_pTargetVolume, nullptr);
  EXPECT_EQ(m_frame->GetScanControl()->m_pTargetVolume->Root, std::wstring(1, kExFatLetter) + L":\\");
}

}  // namespace
