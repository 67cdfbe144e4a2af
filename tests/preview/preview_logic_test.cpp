// The choice of view, the image view's geometry and the preview handler host.
#include <gtest/gtest.h>

#include "platform/qx_strings.h"
#include "preview/image_geometry.h"
#include "preview/shell_preview_host.h"
#include "preview/view_choice.h"

namespace {

using namespace qxpreview;

// The order of choice shows in the rows: the built-in image and text views win even where a plugin
// exists, then comes the plugin, then the registered handler, which needs both the setting and a
// class id. Whatever is left goes to the hex view, the only one here with a page of its own.
TEST(PreviewViewChoice, ByExtensionPluginAndSetting) {
  struct Case {
    const wchar_t* ext;
    bool plugin;
    bool enablePreviewer;
    const wchar_t* clsid;
    PreviewView view;
    int page;
  };
  const wchar_t* kHandler = L"{11111111-2222-3333-4444-555555555555}";
  const Case cases[] = {
      {L".jpg", false, false, L"", PreviewView::Image, kPreviewPageView},
      {L".JPG", true, true, kHandler, PreviewView::Image, kPreviewPageView},
      {L".txt", true, false, L"", PreviewView::Text, kPreviewPageView},
      {L".jpe", true, false, L"", PreviewView::Plugin, kPreviewPageView},
      {L".psd", true, true, kHandler, PreviewView::Plugin, kPreviewPageView},
      {L".pdf", false, true, kHandler, PreviewView::ShellHandler, kPreviewPageView},
      {L".pdf", false, false, kHandler, PreviewView::Hex, kPreviewPageHex},  // setting off
      {L".pdf", false, true, L"", PreviewView::Hex, kPreviewPageHex},        // nothing registered
      {L".bin", false, false, L"", PreviewView::Hex, kPreviewPageHex},
      {L"", true, true, kHandler, PreviewView::Hex, kPreviewPageHex},  // no extension skips every view
  };
  for (const Case& c : cases) {
    const PreviewPlan plan = ChoosePreviewView(c.ext, 1000, c.plugin, c.enablePreviewer, c.clsid);
    EXPECT_EQ(plan.View, c.view) << qx::WideToUtf8(c.ext) << c.plugin << c.enablePreviewer;
    EXPECT_EQ(plan.Page, c.page) << qx::WideToUtf8(c.ext);
  }
}

// A limit of 0 means the whole item. An image or plugin item is read whole only below the cap: at
// exactly the cap the limit is the cap, one byte less gives 0. Text and hex views always get 1920,
// even for a 10-byte item, as the limit is an upper bound and not a size.
TEST(PreviewViewChoice, ReadsNoMoreThanTheViewShows) {
  EXPECT_EQ(ChoosePreviewView(L".psd", kPreviewReadCap, true, false, L"").ReadLimit, kPreviewReadCap);
  EXPECT_EQ(ChoosePreviewView(L".psd", kPreviewReadCap - 1, true, false, L"").ReadLimit, 0u);
  EXPECT_EQ(ChoosePreviewView(L".jpg", 8ull << 30, false, false, L"").ReadLimit, kPreviewReadCap);
  EXPECT_EQ(ChoosePreviewView(L".txt", 8ull << 30, false, false, L"").ReadLimit, 1920u);
  EXPECT_EQ(ChoosePreviewView(L".bin", 8ull << 30, false, false, L"").ReadLimit, 1920u);
  EXPECT_EQ(ChoosePreviewView(L"", 10, false, false, L"").ReadLimit, 1920u);
}

TEST(ImageViewGeometry, Placement) {
  struct Case {
    // W and H are the view's size, w and h the image's.
    int mode, W, H, w, h;
    ImagePlacement at;
  };
  // Best fit only shrinks: 1600 by 400 in a 400 by 300 view is scaled by a quarter to 400 by 100,
  // with (300 - 100) / 2 = 100 above it, while 100 by 50 keeps its size. At actual size a side
  // longer than the view starts at 0, never at a negative position. A zero width or height gives
  // an empty placement.
  const Case cases[] = {
      {kImageBestFit, 400, 300, 100, 50, {150, 125, 100, 50}},
      {kImageActualSize, 400, 300, 100, 50, {150, 125, 100, 50}},
      {kImageBestFit, 400, 300, 1600, 400, {0, 100, 400, 100}},
      {kImageActualSize, 400, 300, 1600, 400, {0, 0, 1600, 400}},
      {kImageActualSize, 400, 300, 1600, 200, {0, 50, 1600, 200}},  // wider only: centred in height
      {kImageActualSize, 400, 300, 200, 900, {100, 0, 200, 900}},   // taller only: centred in width
      {kImageBestFit, 400, 300, 300, 900, {150, 0, 100, 300}},      // full height
      {kImageBestFit, 400, 300, 400, 300, {0, 0, 400, 300}},        // exactly fits
      {kImageBestFit, 400, 300, 0, 10, {}},
      {kImageBestFit, 0, 0, 10, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceImage(c.mode, c.W, c.H, c.w, c.h), c.at) << c.mode << " " << c.w << "x" << c.h;
  }
  // The last two arguments shift the centred image: 150 + 10 and 125 + 20.
  EXPECT_EQ(PlaceImage(kImageBestFit, 400, 300, 100, 50, 10, 20), (ImagePlacement{160, 145, 100, 50}));
}

// Actual size scrolls over the whole image, while best fit has nothing to scroll and reports the
// view's own size.
TEST(ImageViewGeometry, ScrollRange) {
  EXPECT_EQ(ImageScrollRange(kImageActualSize, 400, 300, 1600, 400), (ImageScrollSize{1600, 400}));
  EXPECT_EQ(ImageScrollRange(kImageBestFit, 400, 300, 1600, 400), (ImageScrollSize{400, 300}));
}

// The leading dot is optional in an extension, and an empty extension gives an empty key path.
// ShowPreview reports the handler as unavailable both with a window and with 0 for it.
TEST(PreviewHandlerHost, KeyFormattingAndNotAvailable) {
  EXPECT_EQ(PreviewHandlerKeyPath(L"pdf"), PreviewHandlerKeyPath(L".pdf"));
  EXPECT_EQ(PreviewHandlerKeyPath(L"pdf"), L".pdf\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}");
  EXPECT_EQ(PreviewHandlerKeyPath(L""), L"");
  EXPECT_EQ(GetPreviewHandlerClsid(L".pdf"), L"");
  PreviewHandlerHost host;
  host.m_strExtension = L".pdf";
  EXPECT_EQ(host.ShowPreview(1, 0, 0, 100, 100), kHandlerUnavailable);
  EXPECT_EQ(host.ShowPreview(0, 0, 0, 100, 100), kHandlerUnavailable);
  struct Case {
    int result;
    int page;
  };
  // A result outside the named ones, here -1, ends on the unavailable page too.
  for (const Case& c :
       {Case{kHandlerShown, kPreviewPageView}, Case{kHandlerNoInitializer, kPreviewPageBinary},
        Case{kHandlerUnavailable, kPreviewPageUnavailable}, Case{-1, kPreviewPageUnavailable}}) {
    EXPECT_EQ(PageForHandlerResult(c.result), c.page) << c.result;
  }
}

}  // namespace
