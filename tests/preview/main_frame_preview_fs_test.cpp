// The preview of a file-system scan's results, end to end offscreen: the FAT32 fixture image
// (made by mkfs.fat and mtools, files deleted through them) mapped as a volume, its deleted
// files found by a scan started from the main window, and a double click on a row of the
// result list opening the item in the preview window, read through the volume's reader.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "app/app_test_support.h"
#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_rows.h"
#include "common/ScanMode.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/FoundFileItem.h"
#include "engine/fat/FatEngine.h"
#include "fixture_support.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/preview_text.h"
#include "preview/preview_window.h"
#include "preview_support.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;
using qxpreview::CPreViewWindow;
namespace fs = std::filesystem;

constexpr wchar_t kLetter = L'F';

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

class PreviewFromFileScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterFatEngine(); }
  void SetUp() override {
    const fs::path packed = qxtest::FixturePath("fat/fat32.img.xz");
    m_image = m_dir.Path() / "fat32.img";
    if (!fs::exists(packed) || !qxtest::UnpackXz(packed, m_image))
      GTEST_SKIP() << "fixture fat/fat32 is missing";
    m_manifest = fstest::ReadManifest(qxtest::FixturePath("fat/fat32.manifest.tsv"));
    ASSERT_TRUE(qx::CDriveMap::Instance().MapVolume(kLetter, m_image.string()));
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) {
      qx::MappedVolume v;
      if (qx::CDriveMap::Instance().FindVolume(kLetter, &v)) {
        volumes.EnumerateFrom({v});
      } else {
        volumes.EnumerateFrom({});
      }
    });
    g_nScanMode = 0;
    m_frame = new CMainFrame(apptest::ProgramFolder());
    m_frame->EnableHandlerTrace(true);
    ASSERT_TRUE(m_frame->Create(qx::kNoWindow, L"QXRecovery", kUiWsMainWindow, 0, 0, kMainWindowWidth,
                                kMainWindowHeight));
    PumpFor(30);
    m_created = true;
  }
  void TearDown() override {
    if (m_created && WindowImplBase::FindWindowByClass(kMainWindowClassName)) {
      if (m_frame->GetScanControl()) m_frame->GetScanControl()->Stop();
      m_frame->Close();
      PumpUntil([] { return WindowImplBase::FindWindowByClass(kMainWindowClassName) == nullptr; });
    }
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    g_nScanMode = 0;
  }

  void Click(const wchar_t* name) {
    m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(name), notify::kClick);
  }

  // Runs the deleted-file scan of the mapped volume from the window's pages and waits until
  // every find is a row of the result list.
  void ScanDeletedFiles() {
    Click(L"RecoverFileButton");
    auto* disks = m_frame->FindControl<CListUI>(L"listDisk");
    ASSERT_NE(disks, nullptr);
    PumpFor(10);
    int row = -1;
    for (int i = 0; i < disks->GetCount(); ++i) {
      if (disks->GetItemText(i, 0).find(L"F:\\") != std::wstring::npos) row = i;
    }
    ASSERT_GE(row, 0) << "the mapped volume is not listed";
    ASSERT_TRUE(disks->SelectItem(row));
    Click(L"btnNext_DiskListCtrl");
    const auto traced = [this] {
      const auto& t = m_frame->GetHandlerTrace();
      return std::find(t.begin(), t.end(), L"OnScanEnd") != t.end();
    };
    ASSERT_TRUE(PumpUntil([&] { return traced() && !m_frame->GetScanControl()->IsRunning(); }, 60000));
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_TRUE(PumpUntil(
        [&] {
          return m_list->GetCount() == static_cast<int>(m_frame->GetResults().FoundFileCount()) &&
                 !m_frame->HasTimer(kResultRefreshTimer);
        },
        10000));
    ASSERT_GT(m_list->GetCount(), 0);
  }

  // The list index of the row of the deleted file whose name ends in suffix and whose size
  // is size; -1 when there is none.
  int RowOf(const std::wstring& suffix, uint64_t size) {
    for (int i = 0; i < m_list->GetCount(); ++i) {
      const FoundFileItem* item = m_frame->GetResultRows().Element(m_list->GetRowAt(i)).GetFile();
      const std::wstring name = item ? Lower(item->GetName()) : std::wstring();
      if (item && item->Size == size && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return i;
      }
    }
    return -1;
  }

  std::string ManifestSha(const std::string& path) const {
    for (const auto& e : m_manifest) {
      if (e.path == path) return e.sha256;
    }
    return std::string();
  }

  // Double-clicks row index of the result list; act runs on the preview once it is ready.
  void DoubleClickRow(int index, const std::function<void(CPreViewWindow*)>& act) {
    m_list->SelectItem(index, false);
    QAbstractItemView* view = nullptr;
    for (auto* v : m_list->findChildren<QAbstractItemView*>()) {
      if (v->isVisible()) view = v;
    }
    ASSERT_NE(view, nullptr);
    view->scrollTo(view->model()->index(index, 0));
    const QRect rc = view->visualRect(view->model()->index(index, 0));
    const QPoint at = rc.center();
    bool ran = false;
    previewtest::WhenPreviewReady([&](CPreViewWindow* w) {
      ran = true;
      act(w);
      w->Close();
    });
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
      QMouseEvent ev(type, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), Qt::LeftButton, buttons,
                     Qt::NoModifier);
      QCoreApplication::sendEvent(view->viewport(), &ev);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // The double click posts the review command: the preview opens from the message loop.
    PumpUntil([&] { return ran; }, 10000);
    EXPECT_TRUE(ran) << "no preview window opened";
  }

  qxtest::ScratchDir m_dir;
  fs::path m_image;
  std::vector<fstest::ManifestEntry> m_manifest;
  CMainFrame* m_frame = nullptr;
  bool m_created = false;
  CListUI* m_list = nullptr;
};

TEST_F(PreviewFromFileScan, ADoubleClickedDeletedFileOpensInItsView) {
  ScanDeletedFiles();
  // A deleted text file: the text view, and no more of it read than the view and the dump show.
  const int text = RowOf(L".txt", 7000);  // gone file.txt
  ASSERT_GE(text, 0);
  DoubleClickRow(text, [](CPreViewWindow* w) {
    EXPECT_EQ(w->GetPlan().View, qxpreview::PreviewView::Text);
    EXPECT_EQ(w->GetSelectedPage(), qxpreview::kPreviewPageView);
    EXPECT_TRUE(w->IsRenderSucceeded());
    ASSERT_NE(w->GetStream(), nullptr);
    EXPECT_EQ(w->GetStream()->GetSize(), qxpreview::kHexDumpBytes);
    const auto& data = w->GetStream()->GetData();
    EXPECT_EQ(w->FindControl(L"binary")->GetText(),
              qxpreview::BuildHexDumpMarkup(data.data(), data.size()).Binary);
  });
  // A deleted .jpg whose bytes are no picture: read whole through the volume's reader (the
  // fixture's own bytes), chosen as a picture, and shown as "cannot be previewed".
  const int picture = RowOf(L".jpg", 6000);  // olddir/a.jpg
  ASSERT_GE(picture, 0);
  const std::string sha = ManifestSha("olddir/a.jpg");
  ASSERT_FALSE(sha.empty());
  DoubleClickRow(picture, [&](CPreViewWindow* w) {
    EXPECT_EQ(w->GetPlan().View, qxpreview::PreviewView::Image);
    ASSERT_NE(w->GetStream(), nullptr);
    EXPECT_EQ(qxtest::Sha256Hex(w->GetStream()->GetData()), sha);
    EXPECT_FALSE(w->IsRenderSucceeded());
    EXPECT_EQ(w->GetSelectedPage(), qxpreview::kPreviewPageUnavailable);
  });
}

}  // namespace
