// The UI font: the one font the result list's thumbnails and the previewer's text pages
// draw with.
//
// There is no font object at this level: the font is a description record that the window
// library turns into a real font when it draws. g_hUIFont points at the record made from
// the language file's "FontFaceName" (g_bUIFontCreated 1), or at the stock default GUI font
// record (g_bUIFontCreated 0); records live until the program ends.
#pragma once

#include <cstdint>
#include <string>

// Numbers as the window systems name them; the window library maps them onto its fonts.
constexpr int32_t kUIFontHeight = 18;  // character height in pixels
constexpr int32_t kFontWeightNormal = 400;
constexpr uint8_t kFontCharsetAnsi = 0;
constexpr uint8_t kFontOutDefaultPrecision = 0;
constexpr uint8_t kFontClipDefaultPrecision = 0;
constexpr uint8_t kFontDefaultQuality = 0;
constexpr uint8_t kFontFamilySwiss = 0x20;  // proportional, without serifs
// A face name holds at most 31 UTF-16 units (32 with its terminator).
constexpr size_t kFontFaceNameMaxUnits = 31;

struct UIFontDescription {
  std::wstring strFaceName;  // empty: the system chooses the face
  int32_t nHeight = 0;       // 0: the system's default size
  int32_t nWidth = 0;
  int32_t nEscapement = 0;
  int32_t nOrientation = 0;
  int32_t nWeight = kFontWeightNormal;
  bool bItalic = false;
  bool bUnderline = false;
  bool bStrikeOut = false;
  uint8_t nCharSet = kFontCharsetAnsi;
  uint8_t nOutPrecision = kFontOutDefaultPrecision;
  uint8_t nClipPrecision = kFontClipDefaultPrecision;
  uint8_t nQuality = kFontDefaultQuality;
  uint8_t nPitchAndFamily = kFontFamilySwiss;
  bool bStockFont = false;  // the system's default GUI font, not made by this program
};

using UIFontHandle = const UIFontDescription*;

// Null and 0 until CreateUIFont runs (at start, from LoadGlobalUIStrings).
extern UIFontHandle g_hUIFont;
extern int g_bUIFontCreated;

// The stock default GUI font: the window library's own default face and size.
UIFontHandle GetStockGuiFont();

// Makes the UI font from the "FontFaceName" text (g_strFontFaceName): height 18, normal
// weight, no italic, underline or strike-out, ANSI character set, default precision and
// quality, Swiss family. Sets g_hUIFont and g_bUIFontCreated (1) and returns the handle.
// An empty face name still makes a font; the system then chooses the face.
UIFontHandle CreateUIFont();

// g_hUIFont, or the stock default GUI font while it is null.
UIFontHandle GetUIFont();
