// Which view the preview window uses for an item, which page it selects, and how much of the
// item it reads for it.
//
// Nothing here uses Qt.
#pragma once

#include <cstdint>
#include <string>

namespace qxpreview {

// Plug-in and handler previews (and pictures) read at most this many bytes (30 MiB).
constexpr uint64_t kPreviewReadCap = 0x1E00000;

// Pages of "tabView".
enum PreviewPage : int {
  kPreviewPageHex = 1,          // no view applies: the hex dump
  kPreviewPageView = 2,         // the drawing control, image view or handler
  kPreviewPageBinary = 3,       // "viewBinary", and a handler without an initialiser
  kPreviewPageUnavailable = 4,  // the file cannot be previewed
};

enum class PreviewView { Image, Text, Plugin, ShellHandler, Hex };

struct PreviewPlan {
  PreviewView View = PreviewView::Hex;
  int Page = kPreviewPageHex;
  uint64_t ReadLimit = 0;  // bytes to read (0: the whole item)
};

// kPreviewReadCap for an item of that size or more, else 0 (the whole item).
uint64_t PreviewReadLimit(uint64_t size);

// The view for an item with this extension (with its dot) and size: a picture, a text file,
// one a format plug-in serves, one a shell handler serves (only with EnablePreviewer on and a
// registered handler), else the hex page. A text file is read for its text and its hex dump
// only; a picture no further than kPreviewReadCap.
PreviewPlan ChoosePreviewView(const std::wstring& extension, uint64_t size, bool hasPlugin,
                              bool enablePreviewer, const std::wstring& handlerClsid);

}  // namespace qxpreview
