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
#include <functional>
#include <string>
#include <vector>

#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/recover_process_dlg.h"
#include "app/result_file_dlgs.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "common/ui_format.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "platform/qx_strings.h"
#include "results/check_tree_view.h"
#include "scan_flow_support.h"

namespace {

using namespace scanflowtest;
using namespace qxresults;
using apptest::PumpFor;
using apptest::PumpUntil;

dev_t LoopDeviceOf(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A target folder on another file system than the temporary folder that holds the fixture
// images: /dev/shm when it is a file system of its own.
class LoopTargetDir {
 public:
  LoopTargetDir() {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || LoopDeviceOf(shm) == LoopDeviceOf(fs::temp_directory_path())) return;
    std::string tmpl = (shm / "qxr-loop-XXXXXX").string();
    if (char* made = mkdtemp(tmpl.data())) m_path = made;
  }
  ~LoopTargetDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  bool Ok() const { return !m_path.empty(); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

template <typename T>
T* FindShown() {
  for (WindowImplBase* w : WindowImplBase::GetAllWindows()) {
    if (auto* d = dynamic_cast<T*>(w); d && d->IsWindowVisible()) return d;
  }
  return nullptr;
}

void ClickIn(WindowImplBase* w, const wchar_t* name) {
  if (CControlUI* c = w->FindControl(name)) w->GetPaintManager()->SendNotify(c, notify::kClick);
}

// Answers every message box that shows while it lives with its first button, keeping the
// texts; the progress windows of the result files are left to end by themselves.
class MessageAnswerer {
 public:
  MessageAnswerer() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (CMessageDlg* box = FindShown<CMessageDlg>()) {
        CControlUI* text = box->FindControl(L"context");
        m_texts.push_back(text ? text->GetText() : std::wstring());
        ClickIn(box, L"btnYes");
      }
    });
    m_timer.start(10);
  }
  const std::vector<std::wstring>& Texts() const { return m_texts; }

 private:
  QTimer m_timer;
  std::vector<std::wstring> m_texts;
};

class ResultLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterNtfsEngine();
    RegisterFatEngine();
  }
  void SetUp() override {
    g_nScanMode = SCAN_MODE_DELETED;  // as the program starts
    if (g_strRootDir.empty()) LoadGlobalUIStrings(std::wstring());
    m_map = std::make_unique<FixtureDriveMap>();
    ASSERT_TRUE(m_map->ok) << "the fixture images could not be mapped";
    m_saved = m_dir / "result.srf";
  }
  void TearDown() override {
    SetFolderChooserForTest(nullptr);
    SetFolderOpenerForTest(nullptr);
    if (m_frame && WindowImplBase::FindWindowByClass(kMainWindowClassName)) {
      if (m_frame->GetScanControl()) m_frame->GetScanControl()->Stop();
      m_frame->Close();
      PumpUntil([] { return WindowImplBase::FindWindowByClass(kMainWindowClassName) == nullptr; });
    }
    m_map.reset();
    g_nScanMode = SCAN_MODE_DELETED;
  }

  // A main window as the program makes it; its result-file chooser answers with the one
  // file of the test (the save chooser's offered name is kept).
  void OpenWindow() {
    m_frame = new CMainFrame(apptest::ProgramFolder());
    m_frame->EnableHandlerTrace(true);
    ASSERT_TRUE(m_frame->Create(qx::kNoWindow, L"QXRecovery", kUiWsMainWindow, 0, 0, kMainWindowWidth,
                                kMainWindowHeight));
    PumpFor(30);
    m_frame->GetResultFileSupport().Chooser = [this](qx::WindowId, bool save, const std::wstring& name) {
      (save ? m_saveAsked : m_openAsked) += 1;
      if (save) m_offered = name;
      return qx::Utf8ToWide(m_saved.string());
    };
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_NE(m_list, nullptr);
  }
  // The close button, its question answered "yes": the window goes.
  void CloseWindowAsAUser() {
    MessageAnswerer answers;
    Click(L"btnClose");
    ASSERT_TRUE(PumpUntil([] { return WindowImplBase::FindWindowByClass(kMainWindowClassName) == nullptr; }));
    m_frame = nullptr;
    m_list = nullptr;
  }
  void Click(const wchar_t* name) {
    CControlUI* c = m_frame->FindControl(name);
    ASSERT_NE(c, nullptr) << Narrow(name);
    m_frame->GetPaintManager()->SendNotify(c, notify::kClick);
  }
  bool SelectRow(const wchar_t* listName, const std::wstring& text) {
    auto* list = m_frame->FindControl<CListUI>(listName);
    for (int i = 0; list && i < list->GetCount(); ++i) {
      if (list->GetItemText(i, 0).find(text) != std::wstring::npos) return list->SelectItem(i);
    }
    return false;
  }
  bool Traced(const std::wstring& handler) const {
    const auto& t = m_frame->GetHandlerTrace();
    return std::find(t.begin(), t.end(), handler) != t.end();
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
    ASSERT_TRUE(
        PumpUntil([this] { return Traced(L"OnScanEnd") && !m_frame->GetScanControl()->IsRunning(); }, 60000));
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
    EXPECT_EQ(FindShown<CSaveResultDlg>(), nullptr);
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
    EXPECT_EQ(FindShown<CLoadDataDlg>(), nullptr);
    ASSERT_TRUE(WaitForRowsAndTrees());
    EXPECT_TRUE(answers.Texts().empty()) << Narrow(answers.Texts().empty() ? L"" : answers.Texts()[0]);
    EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), kPageScanResults);
  }

  // What a window shows of its result: the visible tree, the roots' labels of the three
  // trees, and the rows (name, size, folder) in list order.
  struct Shown {
    int visibleTree = -1;
    std::vector<std::wstring> roots;
    std::vector<std::wstring> rows;
    bool operator==(const Shown&) const = default;
  };
  Shown WhatIsShown() {
    Shown s;
    s.visibleTree = m_frame->GetVisibleTree();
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

  // A click on a tree node's box or label, as the mouse does it.
  void ClickTree(int which, TreeItem item, bool box) {
    CCheckTreeView* tree = m_frame->GetResultTree(which);
    tree->expand(tree->IndexOf(item).parent());
    tree->scrollTo(tree->IndexOf(item));
    const QPoint pt = box ? tree->CheckBoxRect(item).center() : tree->LabelRect(item).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent ev(type, QPointF(pt), QPointF(tree->viewport()->mapToGlobal(pt)), Qt::LeftButton,
                     type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(tree->viewport(), &ev);
    }
    PumpFor(20);  // the tree's posted messages
  }
  // The node below parent whose label matches name as the file system keeps it.
  TreeItem ChildNamed(int which, TreeItem parent, const std::wstring& name) {
    const CTreeNodes& nodes = m_frame->GetResultTree(which)->Ctrl().Nodes();
    for (TreeItem c : nodes.GetChildren(parent)) {
      if (NameMatches(nodes.GetText(c), name)) return c;
    }
    return kTreeNone;
  }
  // The check box of the row at index, as the row's click on it does.
  void ClickRowCheck(int index) {
    CListThumbElementUI element = m_frame->GetResultRows().Element(m_list->GetRowAt(index));
    element.SetCheck(!element.GetCheck());
    m_list->NotifyItem(L"thumbcheck", index, static_cast<uintptr_t>(index), element.GetCheck() ? 1 : 0);
  }

  // The recover button with target as the chosen folder: the layout prompt answered with its
  // defaults (the folders kept), the recovery window run to its end report and closed.
  // Returns the report; the texts of other message boxes go to *boxes.
  std::wstring RecoverTo(const fs::path& target, std::vector<std::wstring>* boxes) {
    SetFolderChooserForTest(
        [&](qx::WindowId, const std::wstring&) { return qx::Utf8ToWide(target.string()); });
    SetFolderOpenerForTest([](const std::string&) {});
    std::wstring report;
    bool prompted = false;
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
      if (CRecoverProcessDlg* dlg = FindShown<CRecoverProcessDlg>()) {
        if (dlg->IsFinished() && report.empty()) {
          report = dlg->FindControl(L"RecoverReport")->GetText();
          ClickIn(dlg, L"btnClose");
        }
        return;
      }
      if (CMessageDlg* box = FindShown<CMessageDlg>()) {
        if (!prompted) {
          prompted = true;
        } else {
          boxes->push_back(box->FindControl(L"context")->GetText());
        }
        ClickIn(box, L"btnYes");
      }
    });
    script.start(5);
    Click(L"btnRestoreFiles");
    script.stop();
    EXPECT_TRUE(prompted) << "no layout prompt";
    EXPECT_EQ(FindShown<CRecoverProcessDlg>(), nullptr);
    return report;
  }

  std::unique_ptr<FixtureDriveMap> m_map;
  qxtest::ScratchDir m_dir;
  fs::path m_saved;
  CMainFrame* m_frame = nullptr;
  CListUI* m_list = nullptr;
  int m_saveAsked = 0, m_openAsked = 0;
  std::wstring m_offered;
};

// Deleted files of an NTFS and a FAT32 image: scan, save, close, a new window, load, the
// folder "olddir" checked in the folder tree and one more file by its row's box, recovered
// into a folder on another file system: exactly those files, each the manifest's bytes.
TEST_F(ResultLoop, DeletedFilesScanSaveLoadCheckRecover) {
  LoopTargetDir target;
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
    const Shown afterScan = WhatIsShown();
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

}  // namespace
