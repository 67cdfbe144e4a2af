#include "common/language/ui_font.h"

#include <deque>
#include <mutex>

#include "common/language/ui_texts.h"
#include "platform/qx_strings.h"

UIFontHandle g_hUIFont = nullptr;
int g_bUIFontCreated = 0;

namespace {

// Every record made stays where it is until exit (handles never dangle), as a real font
// made at start is never deleted before the program ends.
std::deque<UIFontDescription>& FontRecords() {
  static std::deque<UIFontDescription> records;
  return records;
}
std::mutex g_fontLock;

}  // namespace

UIFontHandle GetStockGuiFont() {
  static const UIFontDescription stock = [] {
    UIFontDescription font;
    font.bStockFont = true;
    return font;
  }();
  return &stock;
}

UIFontHandle CreateUIFont() {
  UIFontDescription font;
  font.strFaceName = qx::TruncateUtf16(g_strFontFaceName, kFontFaceNameMaxUnits);
  font.nHeight = kUIFontHeight;
  font.nWeight = kFontWeightNormal;
  font.nCharSet = kFontCharsetAnsi;
  font.nOutPrecision = kFontOutDefaultPrecision;
  font.nClipPrecision = kFontClipDefaultPrecision;
  font.nQuality = kFontDefaultQuality;
  font.nPitchAndFamily = kFontFamilySwiss;

  std::lock_guard<std::mutex> guard(g_fontLock);
  FontRecords().push_back(std::move(font));
  g_hUIFont = &FontRecords().back();
  g_bUIFontCreated = 1;
  return g_hUIFont;
}

UIFontHandle GetUIFont() { return g_hUIFont != nullptr ? g_hUIFont : GetStockGuiFont(); }
