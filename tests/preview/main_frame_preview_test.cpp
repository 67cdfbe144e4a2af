// The review command of the main window end to end, offscreen: finds of the deep-scan fixture
// image (a JPEG and a text file) open from the result list in the right page, and a
// screenshot of a previewed picture.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "app/app_test_support.h"
#include "app/main_frame.h"
#include "app/result_rows.h"
#include "app/result_test_support.h"
#include "common/ScanMode.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/image_view.h"
#include "preview/preview_window.h"
#include "preview_support.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;
using qxpreview::CPreViewWindow;

// Opens previews from the main window's result list without running a scan. SetUp opens the
// unpacked image as the deep-scan device, puts three finds into the result store by hand and
// starts the feed that turns them into rows; the tests then address those rows by index, 0 and 1
// for the pictures and 2 for the text. A callback registered before the command inspects the
// preview and closes it, and the command returns only after that. The screenshot test builds its
// own window with a single find. The scan mode is a global, set before a window is created and put
// back to 0 at the end.
class PreviewFromResults : public ::testing::Test {
 protected:
  void SetUp() override {
    m_image = apptest::UnpackDeepScanImage(m_dir.Path());
    if (m_image.empty()) GTEST_SKIP() << "fixture deepscan/deepscan.img.xz is missing";
    g_nScanMode = SCAN_MODE_DEEP;
    m_frame = new CMainFrame(apptest::ProgramFolder());
    ASSERT_TRUE(m_frame->Create(qx::kNoWindow, L"QXRecovery", kUiWsMainWindow, 0, 0, kMainWindowWidth,
                                kMainWindowHeight));
    PumpFor(30);
    // No scan leads to the results page here, so the tab is switched by hand.
    m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_NE(m_list, nullptr);
    const qx::FileHandle device = qx::OpenReadOnly(m_image.string());
    ASSERT_NE(device, qx::kInvalidHandle);
    m_frame->GetResults().SetDeepScanDevice(device);  // closed by the store
    m_frame->GetScanControl()->m_nTargetKind = 0;
    // A picture placed on a sector boundary, one placed off it, and a text file.
    const apptest::FixtureFind finds[] = {{3072, 980, "jpg"}, {102528, 980, "jpg"}, {44032, 6970, "txt"}};
    int n = 0;
    for (const auto& f : finds) {
      RawFoundItem raw = apptest::MakeFind(f, ++n);
      // Splits the byte position into a sector start and an offset inside that sector: 102528
      // becomes Start 102400 and Offset 128, while 3072 and 44032 are multiples of 512 and keep
      // Offset 0.
      raw.Offset = raw.Start % 512;
      raw.Start -= raw.Offset;
      m_frame->GetResults().AddRawFoundItem(raw);
    }
    // The finds are complete before the feed starts, so the scan is marked as stopped first.
    m_frame->GetScanControl()->m_bStop.store(true);
    m_frame->StartResultFeed();
    ASSERT_TRUE(PumpUntil([this] { return m_list->GetCount() == 3; }, 10000));
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when m_frame may still be null or its
    // window may not exist.
    if (m_frame && WindowImplBase::FindWindowByClass(kMainWindowClassName)) {
      m_frame->Close();
      PumpUntil([] { return WindowImplBase::FindWindowByClass(kMainWindowClassName) == nullptr; });
    }
    g_nScanMode = 0;
  }
  // Selects row index and presses the review button; act runs on the preview once it is ready.
  void Review(int index, const std::function<void(CPreViewWindow*)>& act) {
    // The review command carries no row of its own; it works on the list's selection, so this
    // comes first.
    m_list->SelectItem(index, false);
    bool ran = false;
    // Registered before the click, because the preview opens and closes inside SendNotify. A
    // failed ASSERT within act returns from act alone, so Close still runs and the click can
    // return.
    previewtest::WhenPreviewReady([&](CPreViewWindow* w) {
      ran = true;
      act(w);
      w->Close();
    });
    m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"btnReview"), notify::kClick);
    EXPECT_TRUE(ran);
  }

  qxtest::ScratchDir m_dir;
  std::filesystem::path m_image;
  CMainFrame* m_frame = nullptr;
  CListUI* m_list = nullptr;
};

TEST_F(PreviewFromResults, AFoundJpegOpensInTheImageView) {
  // Row 0 starts on a sector boundary and row 1 lies 128 bytes into its sector, so a reader that
  // ignored the offset would fail on the second. The 26 characters compared below are the dump's
  // markup for the three bytes FF D8 FF that open a JPEG.
  for (int row : {0, 1}) {
    Review(row, [](CPreViewWindow* w) {
      EXPECT_EQ(w->GetPlan().View, qxpreview::PreviewView::Image);
      EXPECT_EQ(w->GetSelectedPage(), qxpreview::kPreviewPageView);
      ASSERT_TRUE(w->IsRenderSucceeded());
      EXPECT_TRUE(w->GetImageView()->isVisible());
      EXPECT_FALSE(w->GetImageView()->GetImage().isNull());
      // The dump begins with the picture's own signature, wherever the find lies.
      EXPECT_EQ(w->FindControl(L"binary")->GetText().substr(0, 26), L"{f 5}FF{x 4}D8{x 4}FF{x 4}");
      EXPECT_NE(w->FindControl(L"PreviewTitle")->GetText().find(L"0000"), std::wstring::npos);
    });
  }
}

TEST_F(PreviewFromResults, AFoundTextFileOpensAsText) {
  // The find is 6970 bytes long, so the limit of 1920 on the stream shows that it was not read
  // whole.
  Review(2, [](CPreViewWindow* w) {
    EXPECT_EQ(w->GetPlan().View, qxpreview::PreviewView::Text);
    EXPECT_EQ(w->GetSelectedPage(), qxpreview::kPreviewPageView);
    EXPECT_TRUE(w->IsRenderSucceeded());
    EXPECT_FALSE(w->GetDrawingControl()->GetPreviewText().empty());
    // Only what the view shows was read.
    EXPECT_LE(w->GetStream()->GetSize(), 1920);
  });
}

TEST_F(PreviewFromResults, AThumbnailsPreviewZoneOpensTheSameWindow) {
  bool ran = false;
  previewtest::WhenPreviewReady([&](CPreViewWindow* w) {
    ran = true;
    EXPECT_EQ(w->GetPlan().View, qxpreview::PreviewView::Text);
    w->Close();
  });
  // The notification is built by hand and names row 2. No row was selected before, so the
  // selection checked at the end comes from the handler.
  TNotifyUI msg;
  msg.sType = L"thumbpreview";
  msg.pSender = m_list;
  msg.nItem = 2;
  m_frame->OnThumbPreview(msg);
  EXPECT_TRUE(ran);
  EXPECT_EQ(m_list->GetCurSel(), 2);
}

TEST(MainWindowScreenshot, Preview) {
  qxtest::ScratchDir dir;
  const auto image = apptest::UnpackDeepScanImage(dir.Path());
  if (image.empty()) GTEST_SKIP() << "fixture deepscan/deepscan.img.xz is missing";
  const std::string out = (apptest::BinaryDir() / "tests" / "app-screenshots").string();
  std::filesystem::create_directories(out);
  const char* suffix = std::getenv("QXR_SCREENSHOT_SUFFIX");
  g_nScanMode = SCAN_MODE_DEEP;
  auto* frame = new CMainFrame(apptest::ProgramFolder());
  ASSERT_TRUE(frame->Create(qx::kNoWindow, L"QXRecovery", kUiWsMainWindow, 0, 0, kMainWindowWidth,
                            kMainWindowHeight));
  const qx::FileHandle device = qx::OpenReadOnly(image.string());
  frame->GetResults().SetDeepScanDevice(device);
  frame->GetScanControl()->m_nTargetKind = 0;
  // 24064 is 47 sectors of 512 bytes, so this find needs no split into start and offset.
  frame->GetResults().AddRawFoundItem(apptest::MakeFind({24064, 5159, "jpg"}, 1));  // prog_plasma.jpg
  frame->GetScanControl()->m_bStop.store(true);
  frame->StartResultFeed();
  auto* list = frame->FindControl<CListUI>(L"listFile");
  ASSERT_TRUE(PumpUntil([list] { return list->GetCount() == 1; }, 10000));
  list->SelectItem(0, false);
  // Both passes open the same row; the second switches to the hex page before the picture is
  // taken.
  for (const char* name : {"preview_image", "preview_hex"}) {
    bool saved = false;
    const bool hex = std::string(name) == "preview_hex";
    previewtest::WhenPreviewReady([&](CPreViewWindow* w) {
      if (hex) w->GetPaintManager()->SendNotify(w->FindControl(L"viewBinary"), notify::kClick);
      // Lets pending layout and paint events run, so that the grab shows the finished page.
      PumpFor(80);
      QImage shot = w->GetWidget()->grab().toImage();
      // With the suffix variable set to "dark" the first file is preview_image_dark.png; without
      // it, preview_image.png.
      const std::string path = out + "/" + name + (suffix ? std::string("_") + suffix : "") + ".png";
      // Stays false if no preview opens, the grab is empty or the file cannot be written, so one
      // check after the click covers all three.
      saved = !shot.isNull() && shot.save(QString::fromStdString(path));
      w->Close();
    });
    frame->GetPaintManager()->SendNotify(frame->FindControl(L"btnReview"), notify::kClick);
    EXPECT_TRUE(saved) << name;
  }
  frame->Close();
  PumpUntil([] { return WindowImplBase::FindWindowByClass(kMainWindowClassName) == nullptr; });
  g_nScanMode = 0;
}

}  // namespace
