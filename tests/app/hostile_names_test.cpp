// File names read from a disk are data, not mark-up: a FAT16 image made with mtools whose
// long names hold mark-up tags of the window library, entities, a bidi override, a control
// character and 255 characters, scanned from the main window. Each row of the result list
// shows the name exactly, and recovery writes every file inside the chosen folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/pages.h"
#include "app/recover_process_dlg.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

// A named namespace: the unity batch shares file scope with the other files of this test.
namespace hostile_names_test {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;
namespace fs = std::filesystem;

constexpr wchar_t kLetter = L'H';
const char* const kFixture = "fat/hostile-names";

struct NamedFile {
  std::wstring name;
  uint64_t size = 0;
  std::string sha256;
};

// The deleted files of the manifest (all in the root folder).
std::vector<NamedFile> DeletedFiles() {
  std::vector<NamedFile> out;
  for (const auto& e : fstest::ReadManifest(qxtest::FixturePath(std::string(kFixture) + ".manifest.tsv"))) {
    if (e.state == "deleted") out.push_back({qx::Utf8ToWide(e.path), e.size, e.sha256});
  }
  return out;
}

// The text a row's tool tip shows: what the list's view hands the tool tip window, laid out
// as that window lays it out.
std::wstring ToolTipShown(CListUI* list, int row) {
  auto* view = list->findChild<QAbstractItemView*>();
  if (!view || !view->model()) return L"<no view>";
  const QString tip = view->model()->data(view->model()->index(row, 0), Qt::ToolTipRole).toString();
  QTextDocument doc;
  if (Qt::mightBeRichText(tip)) {
    doc.setHtml(tip);
  } else {
    doc.setPlainText(tip);
  }
  return doc.toPlainText().toStdWString();
}

class HostileNames : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    RegisterFatEngine();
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
    CloseWindow();
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    g_nScanMode = 0;
  }

  // The deleted-files scan of the image, chosen and started from the window.
  void ScanFromTheWindow() {
    Click(L"RecoverFileButton");
    PumpFor(10);
    auto* disks = m_frame->FindControl<CListUI>(L"listDisk");
    ASSERT_NE(disks, nullptr);
    bool selected = false;
    for (int i = 0; i < disks->GetCount() && !selected; ++i) {
      if (disks->GetItemText(i, 0).find(L"H:\\") != std::wstring::npos) selected = disks->SelectItem(i);
    }
    ASSERT_TRUE(selected);
    Click(L"btnNext_DiskListCtrl");
    ASSERT_TRUE(PumpUntil(
        [this] {
          const auto& t = m_frame->GetHandlerTrace();
          return std::find(t.begin(), t.end(), L"OnScanEnd") != t.end() &&
                 !m_frame->GetScanControl()->IsRunning();
        },
        60000));
    EXPECT_EQ(m_frame->GetScanControl()->GetOutcome(), ScanOutcome::Completed);
  }

  fs::path m_image;
};

// Every row's name, as the list gives it and as the list draws it, is the name on disk.
TEST_F(HostileNames, RowsShowTheNamesAsPlainText) {
  ASSERT_NO_FATAL_FAILURE(ScanFromTheWindow());
  const std::vector<NamedFile> want = DeletedFiles();
  ASSERT_EQ(want.size(), 7u);
  auto* files = m_frame->FindControl<CListUI>(L"listFile");
  ASSERT_TRUE(PumpUntil([&] { return files->GetCount() == static_cast<int>(want.size()); }, 10000))
      << files->GetCount();
  files->Flush();
  std::map<std::wstring, int> shown;  // name -> visible row
  for (int i = 0; i < files->GetCount(); ++i) {
    const std::wstring text = files->GetItemText(i, 0);
    // What is painted: the same text, no tag read and none dropped.
    EXPECT_EQ(files->DisplayText(i, 0).toStdWString(), text) << Narrow(text);
    EXPECT_EQ(m_frame->GetResultRows().ColumnText(files->GetRowAt(i), 0), text);
    // The row's tool tip, read as the tool tip window reads it (rich text when it looks so).
    EXPECT_EQ(ToolTipShown(files, i), text) << Narrow(text);
    shown[text] = i;
  }
  for (const NamedFile& f : want) {
    SCOPED_TRACE(Narrow(f.name));
    EXPECT_TRUE(shown.count(f.name)) << "no row shows this name";
  }
  // The 255-character name is whole in its row.
  const auto longest = std::max_element(want.begin(), want.end(), [](const NamedFile& a, const NamedFile& b) {
    return a.name.size() < b.name.size();
  });
  ASSERT_EQ(longest->name.size(), 255u);
  EXPECT_TRUE(shown.count(longest->name));
}

// Recovering every deleted file: each one lands inside the chosen folder with its bytes.
TEST_F(HostileNames, RecoveryKeepsEveryFileInsideTheTarget) {
  apptest::OtherDeviceDir target("qxr-hostile");  // the recovery refuses the image's file system
  if (target.Path().empty()) GTEST_SKIP() << "no second file system (/dev/shm) for the target";
  ASSERT_NO_FATAL_FAILURE(ScanFromTheWindow());
  const std::vector<NamedFile> want = DeletedFiles();
  CResultStore& store = m_frame->GetResults();
  ASSERT_EQ(store.FoundFileCount(), want.size());
  for (size_t i = 0; i < store.FoundFileCount(); ++i) store.FoundFileAt(i)->Checked = 1;
  SetFolderChooserForTest(
      [&](qx::WindowId, const std::wstring&) { return qx::Utf8ToWide(target.Path().string()); });
  SetFolderOpenerForTest([](const std::string&) {});

  bool finished = false;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    for (WindowImplBase* w : WindowImplBase::GetAllWindows()) {
      if (auto* prompt = dynamic_cast<CMessageDlg*>(w); prompt && prompt->IsWindowVisible()) {
        prompt->GetPaintManager()->SendNotify(prompt->FindControl(L"btnYes"), notify::kClick);
        return;
      }
      if (auto* dlg = dynamic_cast<CRecoverProcessDlg*>(w); dlg && dlg->IsFinished()) {
        finished = true;
        dlg->GetPaintManager()->SendNotify(dlg->FindControl(L"btnClose"), notify::kClick);
        return;
      }
    }
  });
  script.start(5);
  Click(L"btnRestoreFiles");
  script.stop();
  EXPECT_TRUE(finished);

  const fs::path root = fs::canonical(target.Path());
  std::map<std::string, fs::path> bySha;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path file = fs::canonical(entry.path());
    const std::string rel = file.lexically_relative(root).string();
    EXPECT_FALSE(rel.empty() || rel.rfind("..", 0) == 0) << file;
    bySha[enginetest::Sha256OfFile(file)] = file;
  }
  EXPECT_EQ(bySha.size(), want.size());
  for (const NamedFile& f : want) {
    SCOPED_TRACE(Narrow(f.name));
    auto it = bySha.find(f.sha256);
    ASSERT_NE(it, bySha.end()) << "not recovered";
    const std::wstring written = qx::Utf8ToWide(it->second.filename().string());
    // A control character does not reach the file name; the 255-character name is whole.
    EXPECT_TRUE(std::none_of(written.begin(), written.end(), [](wchar_t c) { return c < 0x20; }))
        << it->second;
    if (f.name.size() == 255) {
      EXPECT_EQ(written, f.name);
    }
  }
}

}  // namespace hostile_names_test
