// Attribute parsing and skin-image drawing shared by every control.
//
// Layouts give colours as "#AARRGGBB", "#RRGGBB" or "0xAARRGGBB", rectangles and margins as
// "left,top,right,bottom", sizes as "cx,cy", and images as image strings: either a plain file
// name of the skin or a list of key='value' pairs:
//   file='button/ok.png' source='0,0,80,30' dest='2,2,18,18' corner='4,4,4,4' fade='200'
//   xtiled='true' ytiled='true' hole='true'
// source cuts a part of the picture, dest places it inside the control's rectangle (otherwise
// it fills the rectangle), corner keeps those borders unstretched (nine-patch), fade is the
// opacity 0..255, hole skips the middle of a nine-patch, xtiled/ytiled repeat the middle.
#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>
#include <string>

class QPainter;

namespace qx::ui {

// The library's own look for controls whose layout gives no pictures or colours.
namespace theme {
constexpr uint32_t kAccent = 0xFF0B84E0;
constexpr uint32_t kAccentHot = 0xFF2B97EA;
constexpr uint32_t kAccentPushed = 0xFF0A6DBC;
constexpr uint32_t kText = 0xFF2B2F36;
constexpr uint32_t kTextMuted = 0xFF6B7280;
constexpr uint32_t kTextDisabled = 0xFFA7ADB6;
constexpr uint32_t kBorder = 0xFFCDD5DF;
constexpr uint32_t kSurface = 0xFFFFFFFF;
constexpr uint32_t kSurfaceHot = 0xFFF1F6FC;
constexpr uint32_t kSurfacePushed = 0xFFE2ECF8;
constexpr uint32_t kSelection = 0xFFE1F1FE;
constexpr uint32_t kTrack = 0xFFE4E9F0;
}  // namespace theme

// Colour text to QColor; an invalid colour when the text is not a colour.
QColor ParseColor(const std::wstring& text);
// A 32-bit ARGB value (as the layouts and callers write colours) to QColor.
inline QColor ColorFromArgb(uint32_t argb) { return QColor::fromRgba(static_cast<QRgb>(argb)); }
// "l,t,r,b" to a rectangle (right and bottom exclusive, as written); missing numbers are 0.
QRect ParseRect(const std::wstring& text);
QMargins ParseMargins(const std::wstring& text);
QSize ParseSize(const std::wstring& text);
bool ParseBool(const std::wstring& text);
int ParseInt(const std::wstring& text, int fallback = 0);
// Rectangle given as l,t,r,b (exclusive right/bottom) to QRect.
inline QRect RectFromLtrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

// One parsed image string.
struct ImageSpec {
  std::wstring file;
  QRect source;     // empty: the whole picture
  QRect dest;       // empty: the whole control rectangle (relative to it otherwise)
  QMargins corner;  // nine-patch borders in picture pixels
  int fade = 255;
  bool hole = false;
  bool xtiled = false;
  bool ytiled = false;
  bool valid = false;  // a file name was found
};

ImageSpec ParseImageSpec(const std::wstring& text);

// Draws an image string into rc (the control's rectangle in painter coordinates). False when
// the image is missing from the skin (nothing is drawn then).
bool DrawImageSpec(QPainter& painter, const QRect& rc, const std::wstring& spec);
bool DrawImageSpec(QPainter& painter, const QRect& rc, const ImageSpec& spec);

// Nine-patch drawing of a picture part into a target rectangle.
void DrawNinePatch(QPainter& painter, const QRect& target, const QImage& image, const QRect& source,
                   const QMargins& corner, bool hole, bool xtiled, bool ytiled);

// Calls fn(name, value) for each name="value" (or name='value') pair of an attribute list.
void ForEachAttribute(const std::wstring& list,
                      const std::function<void(const std::wstring& name, const std::wstring& value)>& fn);

// Conversions between the wide strings of the program and Qt's strings.
QString ToQ(const std::wstring& text);
std::wstring FromQ(const QString& text);

}  // namespace qx::ui
