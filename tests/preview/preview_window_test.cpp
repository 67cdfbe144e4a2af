// The preview window offscreen: the page and view it chooses for each kind of item, the hex
// dump in its labels, the text view and the image view's buttons.
#include "preview/preview_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/app_test_support.h"
#include "app/main_frame.h"
#include "app/result_test_support.h"
#include "common/ScanMode.h"
#include "common/text_functions.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/image_view.h"
#include "preview/preview_text.h"
#include "preview_support.h"
#include "ui/markup.h"

namespace {

using namespace qxpreview;
using apptest::PumpUntil;

std::string FixtureBytes(uint64_t offset, uint64_t length) {
  qxtest::ScratchDir dir;
  const auto image = apptest::UnpackDeepScanImage(dir.Path());
  if (image.empty()) return std::string();
  std::ifstream in(image, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

std::string PngOf(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

struct Shown {
  int page = -1;
  PreviewView view = PreviewView::Hex;
  bool imageShown = false;
  QSize imageSize;
  std::wstring text;
  std::wstring binary;
  std::wstring chars;
  bool fitButtons = false;
};

// Opens a preview of a file-system item named name whose bytes are data (null: unreadable).
Shown Preview(const std::wstring& name, const std::string* data,
              const CFormatPluginRegistry* registry = nullptr, bool enablePreviewer = false,
              const std::function<void(CPreViewWindow*)>& more = nullptr) {
  FoundFileItem item(name.c_str(), L"C:\\", L"", data ? data->size() : 10, 20);
  PreviewTarget target;
  target.ScanMode = SCAN_MODE_DELETED;
  target.Item = &item;
  target.Registry = registry;
  target.EnablePreviewer = enablePreviewer;
  target.OpenFileStream = [data](FoundFileItem*, uint64_t limit) -> std::unique_ptr<CMemoryStream> {
    if (data == nullptr) return nullptr;
    auto s = std::make_unique<CMemoryStream>();
    const size_t n = limit == 0 ? data->size() : std::min<size_t>(data->size(), limit);
    s->Write(data->data(), n);
    return s;
  };
  Shown shown;
  previewtest::WhenPreviewReady([&](CPreViewWindow* w) {
    shown.page = w->GetSelectedPage();
    shown.view = w->GetPlan().View;
    shown.imageShown = w->GetImageView() && w->GetImageView()->isVisible() && w->GetImageView()->HasImage();
    if (shown.imageShown) shown.imageSize = w->GetImageView()->GetImage().size();
    shown.text = w->GetDrawingControl() ? w->GetDrawingControl()->GetPreviewText() : std::wstring();
    shown.binary = w->FindControl(L"binary")->GetText();
    shown.chars = w->FindControl(L"txtData")->GetText();
    shown.fitButtons = w->FindControl(L"btnActualSize")->IsVisible();
    if (more) more(w);
    w->Close();
  });
  ShowPreviewWindow(qx::kNoWindow, std::move(target));
  return shown;
}

TEST(PreviewWindow, ChoosesThePageForEachKindOfItem) {
  const std::string jpeg = FixtureBytes(3072, 980);  // base_grad.jpg, made by ImageMagick
  if (jpeg.empty()) GTEST_SKIP() << "fixture deepscan/deepscan.img.xz is missing";
  const std::string utf16 = std::string("\xFF\xFE\x2D\x4E\x87\x65\x0A\x00h\x00i\x00", 12);
  const std::string empty;
  const std::string garbage(300, '\x5A');
  const std::string binary = "\x01\x02{n}<b>binary";
  struct Case {
    const wchar_t* name;
    const std::string* data;
    int page;
    PreviewView view;
  };
  const Case cases[] = {
      {L"photo.JPG", &jpeg, kPreviewPageView, PreviewView::Image},
      {L"notes.txt", &utf16, kPreviewPageView, PreviewView::Text},
      {L"empty.txt", &empty, kPreviewPageUnavailable, PreviewView::Text},
      {L"broken.png", &garbage, kPreviewPageUnavailable, PreviewView::Image},
      {L"data.bin", &binary, kPreviewPageHex, PreviewView::Hex},
      {L"README", &binary, kPreviewPageHex, PreviewView::Hex},
      {L"unreadable.jpg", nullptr, kPreviewPageUnavailable, PreviewView::Image},
  };
  for (const Case& c : cases) {
    const Shown shown = Preview(c.name, c.data);
    EXPECT_EQ(shown.page, c.page) << qx::WideToUtf8(c.name);
    EXPECT_EQ(shown.view, c.view) << qx::WideToUtf8(c.name);
  }
}

TEST(PreviewWindow, ShowsTheTextAndTheDumpOfAnItem) {
  const std::string utf16 = std::string("\xFF\xFE\x2D\x4E\x87\x65\x0A\x00h\x00i\x00", 12);
  Shown text = Preview(L"notes.txt", &utf16);
  EXPECT_EQ(text.text, L"\u4E2D\u6587\nhi");
  EXPECT_EQ(text.binary,
            BuildHexDumpMarkup(reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size()).Binary);

  const std::string hostile = "{n}<b>{/f}\x01";
  Shown hex = Preview(L"data.bin", &hostile);
  ASSERT_EQ(hex.page, kPreviewPageHex);
  // What the label shows is the bytes, not the mark-up they spell.
  EXPECT_EQ(qx::ui::MarkupToPlainText(hex.chars), L"{n}<b>{/f}.");
}

TEST(PreviewWindow, ALargePictureOffersBothSizes) {
  const std::string wide = PngOf(1600, 400);
  Shown shown = Preview(L"wide.png", &wide, nullptr, false, [](CPreViewWindow* w) {
    CScrollImageView* view = w->GetImageView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetMode(), kImageBestFit);
    EXPECT_FALSE(w->FindControl(L"btnBestFit")->IsEnabled());
    w->GetPaintManager()->SendNotify(w->FindControl(L"btnActualSize"), qx::ui::notify::kClick);
    EXPECT_EQ(view->GetMode(), kImageActualSize);
    EXPECT_EQ(view->GetScrollSize(), (ImageScrollSize{1600, 400}));
    EXPECT_TRUE(w->FindControl(L"btnBestFit")->IsEnabled());
    EXPECT_FALSE(w->FindControl(L"btnActualSize")->IsEnabled());
    w->GetPaintManager()->SendNotify(w->FindControl(L"btnBestFit"), qx::ui::notify::kClick);
    EXPECT_EQ(view->GetMode(), kImageBestFit);
  });
  EXPECT_TRUE(shown.imageShown);
  EXPECT_EQ(shown.imageSize, QSize(1600, 400));
  EXPECT_TRUE(shown.fitButtons);

  const std::string small = PngOf(40, 30);
  EXPECT_FALSE(Preview(L"small.png", &small).fitButtons);
}

TEST(PreviewWindow, PluginAndHandlerViews) {
  qxapp::CMainFrame frame(apptest::ProgramFolder());
  const CFormatPluginRegistry& registry = frame.GetPluginRegistry();
  if (registry.GetModuleByExtension(L"psd") == nullptr) GTEST_SKIP() << "the psd plug-in was not built";
  const std::string psd = FixtureBytes(93184, 7348);  // plain.psd
  ASSERT_FALSE(psd.empty());
  Shown shown = Preview(L"layers.psd", &psd, &registry);
  EXPECT_EQ(shown.view, PreviewView::Plugin);
  EXPECT_EQ(shown.page, kPreviewPageView);
  EXPECT_TRUE(shown.imageShown);
  // No desktop preview handler exists here: with the setting on, a type without plug-in
  // still goes to the hex page.
  const std::string pdf = "%PDF-1.4\n";
  EXPECT_EQ(Preview(L"paper.pdf", &pdf, &registry, true).page, kPreviewPageHex);
}

}  // namespace

namespace {

// The image view's painted pixels: white around the image, the image where the placement
// says, in both modes and after scrolling.
TEST(ScrollImageView, PaintsWhereThePlacementSays) {
  const QColor red(220, 30, 30);
  const auto grabbed = [](CScrollImageView& view) { return view.viewport()->grab().toImage(); };
  const auto isRed = [&](const QImage& shot, int x, int y) { return shot.pixelColor(x, y) == red; };
  const auto isWhite = [](const QImage& shot, int x, int y) {
    return shot.pixelColor(x, y) == QColor(Qt::white);
  };

  CScrollImageView view;
  view.resize(400, 300);
  view.show();
  ASSERT_EQ(view.viewport()->size(), QSize(400, 300));
  QImage small(100, 50, QImage::Format_RGB32);
  small.fill(red);
  view.SetImage(small);
  for (int mode : {kImageBestFit, kImageActualSize}) {
    mode == kImageBestFit ? view.BestFit() : view.ActualSize();
    const QImage shot = grabbed(view);
    // At (150, 125), 100 x 50, unscaled.
    EXPECT_TRUE(isRed(shot, 150, 125) && isRed(shot, 249, 174)) << mode;
    EXPECT_TRUE(isWhite(shot, 149, 125) && isWhite(shot, 250, 174) && isWhite(shot, 150, 124) &&
                isWhite(shot, 150, 175))
        << mode;
  }

  // 1600 x 400 fits to 400 x 100 at (0, 100); in actual size it scrolls over 1600 pixels.
  QImage wide(1600, 400, QImage::Format_RGB32);
  wide.fill(Qt::white);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 4; ++x) wide.setPixelColor(800 + x, y, red);  // a stripe in the middle
  }
  QImage wideRed(1600, 400, QImage::Format_RGB32);
  wideRed.fill(red);
  view.SetImage(wideRed);
  QImage shot = grabbed(view);
  EXPECT_TRUE(isWhite(shot, 200, 99) && isRed(shot, 200, 100) && isRed(shot, 200, 199) &&
              isWhite(shot, 200, 200));
  view.SetImage(wide);
  view.ActualSize();
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 1600 - view.viewport()->width());
  shot = grabbed(view);
  EXPECT_TRUE(isWhite(shot, 0, 0) && isWhite(shot, 399, 0));  // the stripe lies beyond the view
  view.horizontalScrollBar()->setValue(700);
  shot = grabbed(view);
  EXPECT_TRUE(isRed(shot, 100, 10) && isWhite(shot, 99, 10) && isWhite(shot, 104, 10));
  // Back to best fit: the whole image again, scaled, on a cleared view.
  view.BestFit();
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
  shot = grabbed(view);
  EXPECT_TRUE(isWhite(shot, 200, 99) && isWhite(shot, 10, 150));
  EXPECT_TRUE(isRed(shot, 200, 150) || isRed(shot, 201, 150)) << "the stripe at the centre";
}

}  // namespace

namespace {

// Rows of a label's picture holding anything but the background, from the bottom.
int InkRowsAtTheBottom(const QImage& shot, int rows) {
  int ink = 0;
  for (int y = std::max(0, shot.height() - rows); y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (shot.pixelColor(x, y).lightness() < 128) {
        ++ink;
        break;
      }
    }
  }
  return ink;
}

// The dump of 1920 bytes is longer than its page: the rows scroll together to the last one.
TEST(PreviewWindow, TheDumpScrollsToItsLastRow) {
  std::string bytes;
  for (int i = 0; i < 1920; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  bool checked = false;
  Preview(L"long.bin", &bytes, nullptr, false, [&](CPreViewWindow* w) {
    ASSERT_EQ(w->GetSelectedPage(), kPreviewPageHex);
    QScrollBar* bar = w->GetHexScrollBar(kPreviewPageHex);
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->maximum(), 0);
    auto* binary = w->FindControl(L"binary");
    auto* chars = w->FindControl(L"txtData");
    const QImage top = binary->grab().toImage();
    const QImage charsTop = chars->grab().toImage();
    bar->setValue(bar->maximum());
    const QImage end = binary->grab().toImage();
    EXPECT_NE(top, end);
    EXPECT_NE(charsTop, chars->grab().toImage());  // both columns move
    // The last row is drawn inside the label, not below it.
    EXPECT_GT(InkRowsAtTheBottom(end, 40), 4);
    checked = true;
  });
  EXPECT_TRUE(checked);

  const std::string shortDump = "0123456789";
  Preview(L"short.bin", &shortDump, nullptr, false,
          [](CPreViewWindow* w) { EXPECT_EQ(w->GetHexScrollBar(kPreviewPageHex)->maximum(), 0); });
}

}  // namespace

namespace {

// A stand-in plug-in (tag FILE_TYPE_ZIP) whose preview calls throw for bytes that begin with
// "THROW", draw a 7 x 5 bitmap for bytes that begin with "B", and write a text otherwise.
TEST(PreviewWindow, APluginThatThrowsShowsCannotBePreviewed) {
  qxtest::ScratchDir dir;
  const std::filesystem::path type = dir.Path() / "type";
  std::filesystem::create_directory(type);
  chmod(type.c_str(), 0755);
  const std::filesystem::path plugin = type / "fmt_gamma.so";
  std::filesystem::copy_file(std::filesystem::path(QXR_DUMMY_PLUGIN_DIR) / "fmt_gamma.so", plugin);
  chmod(plugin.c_str(), 0755);
  CFormatPluginRegistry registry;
  registry.LoadPlugins(qx::Utf8ToWide(dir.Path().string()));
  registry.BuildModuleMap();
  ASSERT_NE(registry.GetModuleByExtension(L".zip"), nullptr);

  struct Case {
    const char* what;
    std::string bytes;
    int page;
    bool image;
    bool text;
  };
  const Case cases[] = {
      {"throws", "THROW and nothing else", kPreviewPageUnavailable, false, false},
      {"bitmap", "B is for bitmap", kPreviewPageView, true, false},
      {"text", "anything else", kPreviewPageView, false, true},
  };
  for (const Case& c : cases) {
    const Shown shown = Preview(L"archive.zip", &c.bytes, &registry);
    EXPECT_EQ(shown.view, PreviewView::Plugin) << c.what;
    EXPECT_EQ(shown.page, c.page) << c.what;
    EXPECT_EQ(shown.imageShown, c.image) << c.what;
    if (c.image) {
      EXPECT_EQ(shown.imageSize, QSize(7, 5)) << c.what;
    }
    EXPECT_EQ(!shown.text.empty(), c.text) << c.what;
  }
}

}  // namespace

namespace {

// The title names the item and its size; a name longer than 30 characters is cut to 30 and
// "...".
TEST(PreviewWindow, TheTitleCutsALongName) {
  const std::wstring thirty = L"abcdefghijklmnopqrstuvwxyz0123";
  struct Case {
    std::wstring name;
    std::wstring shown;
  };
  const Case cases[] = {
      {thirty, thirty},
      {thirty + L"4.txt", thirty + L"..."},
      {L"a.txt", L"a.txt"},
  };
  const std::string bytes = "text";
  Preview(L"a.txt", &bytes, nullptr, false, [&](CPreViewWindow* w) {
    for (const Case& c : cases) {
      w->SetTitle(c.name, 2048);
      const std::wstring title = w->FindControl(L"PreviewTitle")->GetText();
      EXPECT_NE(title.find(c.shown), std::wstring::npos) << qx::WideToUtf8(title);
      EXPECT_EQ(title.find(c.name.size() > 30 ? c.name.substr(0, 31) : L"\x1"), std::wstring::npos);
      EXPECT_NE(title.find(FormatSizeText(2048)), std::wstring::npos) << qx::WideToUtf8(title);
    }
  });
}

// The item is read off the UI thread: while its reader is still busy the window is shown,
// keeps its wait cursor and has chosen no page; the text shows once the bytes arrive.
TEST(PreviewWindow, TheWindowAnswersWhileTheItemIsRead) {
  FoundFileItem item(L"slow.txt", L"C:\\", L"", 5, 20);
  std::atomic<bool> reading{false};
  std::atomic<bool> release{false};
  PreviewTarget target;
  target.ScanMode = SCAN_MODE_DELETED;
  target.Item = &item;
  target.OpenFileStream = [&](FoundFileItem*, uint64_t) -> std::unique_ptr<CMemoryStream> {
    reading = true;
    // Bounded, so that a read on the UI thread fails the test instead of holding it.
    for (int i = 0; i < 2500 && !release.load(); ++i) QThread::msleep(2);
    auto s = std::make_unique<CMemoryStream>();
    s->Write("hello", 5);
    return s;
  };
  bool sawBusy = false;
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [&, poll] {
    auto* w = dynamic_cast<CPreViewWindow*>(qx::ui::WindowImplBase::FindWindowByClass(L"QXRecoveryDlg"));
    if (w == nullptr || !w->IsWindowVisible() || !reading.load()) return;
    poll->stop();
    poll->deleteLater();
    sawBusy = !w->IsLoaded() && w->GetStream() == nullptr && QGuiApplication::overrideCursor() != nullptr;
    release = true;
  });
  poll->start();
  std::wstring text;
  previewtest::WhenPreviewReady([&](CPreViewWindow* w) {
    text = w->GetDrawingControl() ? w->GetDrawingControl()->GetPreviewText() : std::wstring();
    w->Close();
  });
  ShowPreviewWindow(qx::kNoWindow, std::move(target));
  release = true;
  EXPECT_TRUE(sawBusy);
  EXPECT_EQ(text, L"hello");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
