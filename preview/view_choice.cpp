#include "preview/view_choice.h"

#include <algorithm>

#include "preview/preview_source.h"
#include "preview/preview_text.h"

namespace qxpreview {

uint64_t PreviewReadLimit(uint64_t size) { return size >= kPreviewReadCap ? kPreviewReadCap : 0; }

PreviewPlan ChoosePreviewView(const std::wstring& extension, uint64_t size, bool hasPlugin,
                              bool enablePreviewer, const std::wstring& handlerClsid) {
  PreviewPlan plan;
  const uint64_t limit = PreviewReadLimit(size);
  if (IsPreviewImageExtension(extension)) {
    plan = {PreviewView::Image, kPreviewPageView, limit};
  } else if (IsPreviewTextExtension(extension)) {
    plan = {PreviewView::Text, kPreviewPageView, std::max(kPreviewTextBytes, kHexDumpBytes)};
  } else if (!extension.empty() && hasPlugin) {
    plan = {PreviewView::Plugin, kPreviewPageView, limit};
  } else if (!extension.empty() && enablePreviewer && !handlerClsid.empty()) {
    plan = {PreviewView::ShellHandler, kPreviewPageView, limit};
  } else {
    plan = {PreviewView::Hex, kPreviewPageHex, kHexDumpBytes};
  }
  return plan;
}

}  // namespace qxpreview
