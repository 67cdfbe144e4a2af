// The life of a scan result through the main window, offscreen, as a user goes through it:
// a fixture image made by real tools is scanned in one main window, its result saved by the
// result page's save command, the window closed by its close button; a new main window loads
// the file through the home page's "open a saved scan result", rows are checked by the
// folder tree and by their boxes, and the recovery window writes them to a folder on another
// file system, where they are compared with the fixture's manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/device_lists.h"
#include "app/format_list.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/recover_process_dlg.h"
#include "app/result_file_dlgs.h"
#include "app/result_file_support.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "common/ui_format.h"
#include "engine/core/engine_test_support.h"
#include "engine/deepscan/RawFoundItem.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/registry/PluginFolder.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"
#include "results/check_tree_view.h"
#include "scan_flow_support.h"

namespace {

using namespace scanflowtest;
using namespace qxresults;
using apptest::PumpFor;
using apptest::PumpUntil;

using apptest::ClickIn;

// Answers every message box that shows while it lives with its first button, keeping the
// texts; the progress windows of the result files are left to end by themselves.
class MessageAnswerer : public apptest::DialogCloser {
 public:
  MessageAnswerer() : DialogCloser(Scope::kMessages, L"btnYes") {}
};

class ResultLoop : public apptest::MainWindowTest {
 protected:
  static void SetUpTestSuite() {
    RegisterNtfsEngine();
    RegisterFatEngine();
  }
  void SetUp() override {
    g_nScanMode = SCAN_MODE_DELETED;  // as the program starts
    g_ConfigSettings.SetViewMode(kViewModeList);
    if (g_strRootDir.empty()) LoadGlobalUIStrings(std::wstring());
    m_map = std::make_unique<FixtureDriveMap>();
    ASSERT_TRUE(m_map->ok) << "the fixture images could not be mapped";
    m_saved = m_dir / "result.srf";
  }
  void TearDown() override {
    // No file or folder dialog and no file manager opens in a later test.
    SetDefaultResultFileChooser([](qx::WindowId, bool, const std::wstring&) { return std::wstring(); });
    SetFolderChooserForTest([](qx::WindowId, const std::wstring&) { return std::wstring(); });
    SetFolderOpenerForTest([](const std::string&) {});
    CloseWindow();
    m_map.reset();
    g_nScanMode = SCAN_MODE_DELETED;
    g_ConfigSettings.SetViewMode(kViewModeList);
  }

  // A main window as the program makes it; the result-file chooser answers with the one
  // file of the test (the save chooser's offered name is kept).
  void OpenWindow() {
    ASSERT_NO_FATAL_FAILURE(MainWindowTest::OpenWindow());
    SetDefaultResultFileChooser([this](qx::WindowId, bool save, const std::wstring& name) {
      (save ? m_saveAsked : m_openAsked) += 1;
      if (save) m_offered = name;
      return qx::Utf8ToWide(m_saved.string());
    });
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_NE(m_list, nullptr);
  }
  // The close button, its question answered "yes": the window goes.
  void CloseWindowAsAUser() {
    MessageAnswerer answers;
    Click(L"btnClose");
    ASSERT_TRUE(PumpUntil([] { return !IsOpen(); }));
    m_frame = nullptr;
    m_list = nullptr;
  }
  // The feed has moved every item into the list and the three trees are filled.
  bool WaitForRowsAndTrees() {
    return PumpUntil(
        [this] {
          if (m_frame->HasTimer(kResultRefreshTimer) ||
              static_cast<size_t>(m_list->GetCount()) != m_frame->GetCurrentResultCount())
            return false;
          for (int t = kFilterCategoryTree; t <= kFilterDateTree; ++t) {
            if (m_frame->GetResultTree(t) && m_frame->GetResultTree(t)->Ctrl().IsFilling()) return false;
          }
          return true;
        },
        15000);
  }
  // The deleted-file scan of a volume of the drive map, from the home page.
  void ScanVolume(wchar_t letter) {
    Click(L"RecoverFileButton");
    PumpFor(10);
    ASSERT_TRUE(SelectRow(L"listDisk", std::wstring(1, letter) + L":\\"));
    MessageAnswerer answers;
    Click(L"btnNext_DiskListCtrl");
    ASSERT_TRUE(WaitForScanEnd());
    ASSERT_TRUE(WaitForRowsAndTrees());
    EXPECT_TRUE(answers.Texts().empty()) << Narrow(answers.Texts().empty() ? L"" : answers.Texts()[0]);
  }
  // The result page's save command: the chooser asked once, the progress window gone, and
  // the one message "SaveResultOk".
  void SaveThroughTheResultPage() {
    MessageAnswerer answers;
    Click(L"SaveScanResultButton");
    EXPECT_EQ(m_saveAsked, 1);
    EXPECT_EQ(m_offered.size(), 16u);  // "YYYY-MM-DD-hh-mm"
    EXPECT_EQ(apptest::FindWindowOf<CSaveResultDlg>(/*visibleOnly=*/true), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !answers.Texts().empty(); }));
    EXPECT_EQ(answers.Texts(), std::vector<std::wstring>{ReadMessageText(L"SaveResultOk")});
    ASSERT_TRUE(fs::exists(m_saved));
  }
  // The home page's "open a saved scan result": the chooser asked once, the progress window
  // gone, no message, the result page shown with every row and the trees filled.
  void LoadThroughTheHomePage() {
    EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), kPageHome);
    MessageAnswerer answers;
    Click(L"btn_LoadData");
    EXPECT_EQ(m_openAsked, 1);
    EXPECT_EQ(apptest::FindWindowOf<CLoadDataDlg>(/*visibleOnly=*/true), nullptr);
    ASSERT_TRUE(WaitForRowsAndTrees());
    EXPECT_TRUE(answers.Texts().empty()) << Narrow(answers.Texts().empty() ? L"" : answers.Texts()[0]);
    EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), kPageScanResults);
  }

  // What a window shows of its result: the visible tree, the selected tree option, the
  // rows' view, the hidden tree options and columns, the top labels of the three trees, and
  // the rows (name, size, folder) in list order.
  struct Shown {
    int visibleTree = -1;
    std::wstring treeOption;  // the selected one of "optTypeFilter", "optPathFilter", "optTimeFilter"
    int viewMode = -1;        // of the rows
    std::vector<std::wstring> hidden;
    std::vector<std::wstring> roots;
    std::vector<std::wstring> rows;
    bool operator==(const Shown&) const = default;
  };
  Shown WhatIsShown() {
    Shown s;
    s.visibleTree = m_frame->GetVisibleTree();
    for (const wchar_t* name : {L"optTypeFilter", L"optPathFilter", L"optTimeFilter"}) {
      if (m_frame->FindControl<COptionUI>(name)->IsSelected()) s.treeOption += name;
    }
    s.viewMode = m_frame->GetResultRows().GetViewMode();
    for (const wchar_t* name :
         {L"optTypeFilter", L"optPathFilter", L"optTimeFilter", L"FilePath", L"LastModify"}) {
      if (!m_frame->FindControl(name)->IsVisible()) s.hidden.push_back(name);
    }
    for (int t = kFilterCategoryTree; t <= kFilterDateTree; ++t) {
      const CTreeNodes& nodes = m_frame->GetResultTree(t)->Ctrl().Nodes();
      std::wstring labels;
      for (TreeItem top : nodes.GetChildren(kTreeNone)) labels += nodes.GetText(top) + L";";
      s.roots.push_back(labels);
    }
    CResultRows& rows = m_frame->GetResultRows();
    for (int i = 0; i < m_list->GetCount(); ++i) {
      const ListRowId row = m_list->GetRowAt(i);
      s.rows.push_back(rows.ColumnText(row, 0) + L"|" + rows.ColumnText(row, 1) + L"|" +
                       rows.ColumnText(row, 2));
    }
    return s;
  }

  // The node below parent whose label matches name as the file system keeps it.
  TreeItem ChildNamed(int which, TreeItem parent, const std::wstring& name) {
    const CTreeNodes& nodes = m_frame->GetResultTree(which)->Ctrl().Nodes();
    for (TreeItem c : nodes.GetChildren(parent)) {
      if (NameMatches(nodes.GetText(c), name)) return c;
    }
    return kTreeNone;
  }

  std::unique_ptr<FixtureDriveMap> m_map;
  qxtest::ScratchDir m_dir;
  fs::path m_saved;
  CListUI* m_list = nullptr;
  int m_saveAsked = 0, m_openAsked = 0;
  std::wstring m_offered;
};

// Deleted files of an NTFS and a FAT32 image: scan, save, close, a new window, load, the
// folder "olddir" checked in the folder tree and one more file by its row's box, recovered
// into a folder on another file system: exactly those files, each the manifest's bytes.
TEST_F(ResultLoop, DeletedFilesScanSaveLoadCheckRecover) {
  apptest::OtherDeviceDir target("qxr-loop");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  const struct {
    const char* fixture;
    wchar_t letter;
    const wchar_t* rowFolder;  // below the root, as the manifest names it
    const wchar_t* rowName;
  } cases[] = {{"ntfs/ntfs_c1k", kNtfsLetter, L"docs\\", L"gone.bin"},
               {"fat/fat32", kFat32Letter, L"", L"gone file.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::wstring root = std::wstring(1, c.letter) + L":\\";
    m_saveAsked = m_openAsked = 0;
    fs::remove(m_saved);

    // The first window: scan and save, then closed.
    g_nScanMode = SCAN_MODE_DELETED;
    OpenWindow();
    ScanVolume(c.letter);
    // The folder tree, as its option says.
    const Shown afterScan = WhatIsShown();
    EXPECT_EQ(afterScan.visibleTree, kFilterFolderTree);
    EXPECT_EQ(afterScan.treeOption, L"optPathFilter");
    EXPECT_EQ(afterScan.viewMode, kViewModeList);
    const size_t found = m_frame->GetCurrentResultCount();
    ASSERT_EQ(found, ExpectedDeleted(c.fixture, root).size());
    SaveThroughTheResultPage();
    CloseWindowAsAUser();

    // A new window, as after a restart: the same rows and trees as after the scan.
    g_nScanMode = SCAN_MODE_DELETED;
    OpenWindow();
    LoadThroughTheHomePage();
    EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_DELETED);
    EXPECT_EQ(m_frame->GetCurrentResultCount(), found);
    const Shown afterLoad = WhatIsShown();
    EXPECT_EQ(afterLoad.visibleTree, afterScan.visibleTree);
    EXPECT_EQ(afterLoad.treeOption, afterScan.treeOption);
    EXPECT_EQ(afterLoad.viewMode, afterScan.viewMode);
    EXPECT_EQ(afterLoad.hidden, afterScan.hidden);
    EXPECT_EQ(afterLoad.roots, afterScan.roots);
    EXPECT_EQ(afterLoad.rows, afterScan.rows);
    const CTreeNodes& types = m_frame->GetResultTree(kFilterCategoryTree)->Ctrl().Nodes();
    EXPECT_EQ(types.GetText(types.GetRoot()), g_strAllType + L"(" + std::to_wstring(found) + L")");

    // The folder tree: "olddir" and its subfolder checked by the folder's box.
    Click(L"optPathFilter");
    ASSERT_EQ(m_frame->GetVisibleTree(), kFilterFolderTree);
    const TreeItem drive = ChildNamed(kFilterFolderTree, kTreeNone, std::wstring(1, c.letter) + L":");
    ASSERT_NE(drive, kTreeNone);
    const TreeItem olddir = ChildNamed(kFilterFolderTree, drive, L"olddir");
    ASSERT_NE(olddir, kTreeNone);
    ClickTree(kFilterFolderTree, olddir, true);
    // One more file by its row's box.
    CResultRows& rows = m_frame->GetResultRows();
    int rowIndex = -1;
    for (int i = 0; i < m_list->GetCount(); ++i) {
      const FoundFileItem* item = rows.Element(m_list->GetRowAt(i)).GetFile();
      if (item && NameMatches(item->GetName(), c.rowName) && PathMatches(item->GetPath(), root + c.rowFolder))
        rowIndex = i;
    }
    ASSERT_GE(rowIndex, 0);
    ClickRowCheck(rowIndex);

    // What is checked: the manifest's files below olddir, and the one row.
    const std::vector<ExpectedFile> want = ExpectedDeletedFiles(c.fixture, root);
    std::vector<FoundFileItem*> checked;
    m_frame->GetCheckedFiles(&checked, nullptr);
    size_t wantChecked = 1;
    for (const ExpectedFile& e : want) wantChecked += e.folder.rfind(root + L"olddir\\", 0) == 0;
    EXPECT_EQ(checked.size(), wantChecked);
    EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), wantChecked);

    // Recovered with the folders kept: each file is where its folder says, with the
    // manifest's bytes, and nothing else is written.
    const fs::path into = target.Path() / std::string(1, static_cast<char>(c.letter));
    fs::create_directories(into);
    std::vector<std::wstring> boxes;
    const std::wstring report = RecoverTo(into, &boxes);
    EXPECT_TRUE(boxes.empty()) << Narrow(boxes.empty() ? L"" : boxes[0]);
    EXPECT_NE(report.find(FormatUiText(GetUIText(L"RecoverReportWritten"),
                                       {static_cast<unsigned long long>(wantChecked)})),
              std::wstring::npos)
        << Narrow(report);
    size_t compared = 0;
    for (const FoundFileItem* item : checked) {
      std::wstring rel = item->GetPath().substr(root.size()) + item->GetName();
      std::replace(rel.begin(), rel.end(), L'\\', L'/');
      const fs::path file = into / qx::WideToUtf8(rel);
      ASSERT_TRUE(fs::exists(file)) << file;
      for (const ExpectedFile& e : want) {
        if (!PathMatches(item->GetPath(), e.folder) || !NameMatches(item->GetName(), e.name)) continue;
        EXPECT_EQ(item->Size, e.size) << file;
        if (e.note.empty()) {
          EXPECT_EQ(enginetest::Sha256OfFile(file), e.sha256) << file;
          ++compared;
        }
      }
    }
    EXPECT_EQ(compared, wantChecked);
    size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(into)) files += f.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, wantChecked);

    CloseWindowAsAUser();
  }
}

// The carving image as a volume and as a disk of the drive map (the window saves no deep scan
// of an image file, a device's it does): deep scan for JPEG and GIF, one JPEG checked, save,
// close, a new window, load (the check mark comes back), the JPEG leaf of the category tree
// checked and one GIF by its row's box, recovered into a folder per type: exactly those
// finds, each the manifest's bytes at its offset.
TEST_F(ResultLoop, DeepScanOfADeviceScanSaveLoadCheckRecover) {
  apptest::OtherDeviceDir target("qxr-loop");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  const PluginFileListing listing = ListPluginFiles(GetPluginFolder(apptest::ProgramFolder()));
  if (!listing.FolderUsable || listing.Paths.empty()) GTEST_SKIP() << "no plug-ins built in bin/type";
  const fs::path image = enginetest::SharedFixtureImage("deepscan/deepscan");
  ASSERT_FALSE(image.empty());
  // The image as volume D, and as disk 12 (a number of two digits).
  constexpr wchar_t kCarvingLetter = L'D';
  constexpr int kCarvingDisk = 12;
  ASSERT_TRUE(qx::CDriveMap::Instance().MapVolume(kCarvingLetter, image.string()));
  ASSERT_EQ(qx::CDriveMap::Instance().MapDisk(image.string(), kCarvingDisk), kCarvingDisk);
  const struct {
    const char* what;
    int kind;  // of the scan's source: 1 a volume, 2 a disk
    DeviceEnumerator enumerate;
  } sources[] = {{"volume", 1,
                  [](VolumeList& volumes, PhysicalDiskList&) {
                    qx::MappedVolume v;
                    std::vector<qx::MappedVolume> mapped;
                    if (qx::CDriveMap::Instance().FindVolume(kCarvingLetter, &v)) mapped.push_back(v);
                    volumes.EnumerateFrom(mapped);
                  }},
                 {"disk", 2, [](VolumeList& volumes, PhysicalDiskList& disks) {
                    volumes.EnumerateFrom({});
                    int identified = 0;
                    disks.IdentifyDisk(kCarvingDisk, &identified);
                  }}};

  // The manifest: the aligned JPEG and GIF pictures by offset.
  struct Carved {
    uint64_t length;
    std::string extension, sha256;
  };
  std::map<uint64_t, Carved> carved;
  std::ifstream in(qxtest::FixturePath("deepscan/deepscan.manifest.tsv"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cols(line);
    std::string placement, offset, length, extension, sha;
    std::getline(cols, placement, '\t');
    std::getline(cols, offset, '\t');
    std::getline(cols, length, '\t');
    std::getline(cols, extension, '\t');
    std::getline(cols, sha, '\t');
    if (placement == "aligned" && (extension == "jpg" || extension == "gif"))
      carved[std::stoull(offset)] = {std::stoull(length), extension, sha};
  }
  ASSERT_GE(carved.size(), 4u);

  for (const auto& source : sources) {
    SCOPED_TRACE(source.what);
    SetDeviceEnumerator(source.enumerate);
    m_saveAsked = m_openAsked = 0;
    fs::remove(m_saved);
    const fs::path into = target.Path() / source.what;
    fs::create_directories(into);

    // The first window: the deep-scan mode, the one source listed, JPEG and GIF alone, the
    // start.
    g_nScanMode = SCAN_MODE_DELETED;
    OpenWindow();
    Click(L"QxReocverButton");
    PumpFor(10);
    auto* targets = m_frame->FindControl<CListUI>(L"listHDAndPart");
    ASSERT_EQ(targets->GetCount(), 1);
    ASSERT_TRUE(targets->SelectItem(0));
    Click(L"btnNext_HDPartListCtrl");
    CheckOnlyFormats({L"FILE_TYPE_JPG", L"FILE_TYPE_GIF"});
    if (HasFatalFailure()) return;
    {
      MessageAnswerer answers;
      Click(L"btnNext_TypeList");
      ASSERT_TRUE(WaitForScanEnd());
      ASSERT_TRUE(WaitForRowsAndTrees());
      EXPECT_TRUE(answers.Texts().empty()) << Narrow(answers.Texts().empty() ? L"" : answers.Texts()[0]);
    }
    EXPECT_EQ(m_frame->GetScanControl()->m_nTargetKind, source.kind);
    ASSERT_EQ(m_frame->GetCurrentResultCount(), carved.size());
    const Shown afterScan = WhatIsShown();
    EXPECT_EQ(afterScan.visibleTree, kFilterCategoryTree);
    EXPECT_EQ(afterScan.treeOption, L"optTypeFilter");
    // A deep scan's check marks are saved with it: one JPEG checked by its row's box.
    CResultRows& firstRows = m_frame->GetResultRows();
    uint64_t precheckedAt = 0;
    for (int i = 0; i < m_list->GetCount() && precheckedAt == 0; ++i) {
      const RawFoundItem* raw = firstRows.Element(m_list->GetRowAt(i)).GetRaw();
      if (raw && RawItemExtension(*raw) == "jpg") {
        ClickRowCheck(i);
        precheckedAt = RawItemFileStart(*raw);
      }
    }
    ASSERT_NE(precheckedAt, 0u);
    SaveThroughTheResultPage();
    CloseWindowAsAUser();

    // A new window, as after a restart: the deep-scan state with the same rows and trees.
    g_nScanMode = SCAN_MODE_DELETED;
    OpenWindow();
    LoadThroughTheHomePage();
    EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_DEEP);
    EXPECT_EQ(m_frame->GetScanControl()->m_nTargetKind, source.kind);
    if (source.kind == 2) {
      EXPECT_EQ(m_frame->GetScanControl()->m_nDiskNumber, kCarvingDisk);
    }
    const Shown afterLoad = WhatIsShown();
    EXPECT_EQ(afterLoad.visibleTree, afterScan.visibleTree);
    EXPECT_EQ(afterLoad.treeOption, afterScan.treeOption);
    EXPECT_EQ(afterLoad.viewMode, afterScan.viewMode);
    EXPECT_EQ(afterLoad.hidden, afterScan.hidden);
    EXPECT_EQ(afterLoad.roots, afterScan.roots);
    EXPECT_EQ(afterLoad.rows, afterScan.rows);
    // The JPEG checked before the save is checked again: its item, its row's box, the counters.
    {
      std::vector<RawFoundItem*> back;
      m_frame->GetCheckedRawItems(&back);
      ASSERT_EQ(back.size(), 1u);
      EXPECT_EQ(RawItemFileStart(*back[0]), precheckedAt);
      CResultRows& rows = m_frame->GetResultRows();
      int boxes = 0;
      for (int i = 0; i < m_list->GetCount(); ++i) {
        CListThumbElementUI element = rows.Element(m_list->GetRowAt(i));
        if (element.GetCheck()) {
          ++boxes;
          EXPECT_EQ(element.GetRaw(), back[0]);
        }
      }
      EXPECT_EQ(boxes, 1);
      EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), 1u);
    }

    // The JPEG leaf of the category tree by its box, one GIF by its row's box.
    ASSERT_EQ(m_frame->GetVisibleTree(), kFilterCategoryTree);
    const CTreeNodes& types = m_frame->GetResultTree(kFilterCategoryTree)->Ctrl().Nodes();
    TreeItem jpg = kTreeNone;
    for (TreeItem category : types.GetChildren(types.GetRoot())) {
      for (TreeItem leaf : types.GetChildren(category)) {
        if (types.GetText(leaf).rfind(L"jpg(", 0) == 0) jpg = leaf;
      }
    }
    ASSERT_NE(jpg, kTreeNone);
    ClickTree(kFilterCategoryTree, jpg, true);
    CResultRows& rows = m_frame->GetResultRows();
    size_t wantChecked = 1;
    for (const auto& [offset, c] : carved) wantChecked += c.extension == "jpg";
    for (int i = 0; i < m_list->GetCount(); ++i) {
      const RawFoundItem* raw = rows.Element(m_list->GetRowAt(i)).GetRaw();
      ASSERT_NE(raw, nullptr);
      if (RawItemExtension(*raw) == "gif") {
        ClickRowCheck(i);
        break;
      }
    }
    std::vector<RawFoundItem*> checked;
    m_frame->GetCheckedRawItems(&checked);
    ASSERT_EQ(checked.size(), wantChecked);
    EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), wantChecked);

    std::vector<std::wstring> boxes;
    const std::wstring report = RecoverTo(into, &boxes);
    EXPECT_TRUE(boxes.empty()) << Narrow(boxes.empty() ? L"" : boxes[0]);
    EXPECT_NE(report.find(FormatUiText(GetUIText(L"RecoverReportWritten"),
                                       {static_cast<unsigned long long>(wantChecked)})),
              std::wstring::npos)
        << Narrow(report);
    for (const RawFoundItem* raw : checked) {
      const auto it = carved.find(RawItemFileStart(*raw));
      ASSERT_NE(it, carved.end()) << RawItemFileStart(*raw);
      const fs::path file = into / RawItemExtension(*raw) / RawItemName(*raw);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(enginetest::Sha256OfFile(file), it->second.sha256) << file;
    }
    size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(into)) files += f.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, wantChecked);
    CloseWindowAsAUser();
  }
}

// In the window that scanned: back to the volumes, home, load; and once more: each load shows the rows and
// trees of the scan, never the previous load's on top.
TEST_F(ResultLoop, LoadingAgainInTheSameWindowReplacesRowsAndTrees) {
  OpenWindow();
  ScanVolume(kFat32Letter);
  const Shown afterScan = WhatIsShown();
  SaveThroughTheResultPage();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Click(L"btnPrev_ScanResult");
    EXPECT_EQ(m_frame->GetCurrentResultCount(), 0u);
    EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), kPageDeletedVolumes);
    Click(L"btnPrevToHome");
    m_openAsked = 0;
    LoadThroughTheHomePage();
    EXPECT_EQ(WhatIsShown(), afterScan);
  }
}

// The close button right after a load, while the feed still moves the loaded items into the
// list and the trees: the window goes, and a new one loads the file again.
TEST_F(ResultLoop, ClosingRightAfterALoad) {
  OpenWindow();
  ScanVolume(kNtfsLetter);
  const Shown afterScan = WhatIsShown();
  SaveThroughTheResultPage();
  CloseWindowAsAUser();
  OpenWindow();
  {
    MessageAnswerer answers;
    Click(L"btn_LoadData");
    EXPECT_TRUE(answers.Texts().empty());
  }
  EXPECT_TRUE(m_frame->HasTimer(kResultRefreshTimer));
  CloseWindowAsAUser();
  OpenWindow();
  m_openAsked = 0;
  LoadThroughTheHomePage();
  EXPECT_EQ(WhatIsShown(), afterScan);
}

// ---- a picture of a loaded result ----

class MainWindowScreenshot : public ResultLoop {};

// The FAT32 image's deleted files, saved in one window and loaded into a new one: the result
// page with its rows and each tree filled from the loaded items.
TEST_F(MainWindowScreenshot, LoadedResult) {
  OpenWindow();
  ScanVolume(kFat32Letter);
  SaveThroughTheResultPage();
  CloseWindowAsAUser();
  OpenWindow();
  LoadThroughTheHomePage();
  // The folder tree as the load shows it, then each tree through its option.
  EXPECT_EQ(m_frame->GetVisibleTree(), kFilterFolderTree);
  const std::pair<const wchar_t*, const char*> options[] = {
      {L"optPathFilter", "folder"}, {L"optTypeFilter", "category"}, {L"optTimeFilter", "date"}};
  for (auto [option, what] : options) {
    m_frame->FindControl<COptionUI>(option)->Selected(true, false);
    Click(option);
    m_frame->GetResultTree(m_frame->GetVisibleTree())->expandAll();
    PumpFor(100);
    ASSERT_FALSE(
        apptest::SaveScreenshot(m_frame->GetWidget(), std::string("main_window_loaded_result_") + what)
            .isNull());
  }
}

}  // namespace
