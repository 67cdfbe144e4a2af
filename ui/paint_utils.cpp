// Attribute parsing and skin-image drawing.
#include "ui/paint_utils.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cwchar>
#include <unordered_map>
#include <vector>

#include "ui/skin.h"

namespace qx::ui {

// Parses the attribute strings of skin layouts into Qt values and draws skin images described by
// them. The parsers are lenient: missing numbers become zero or a fallback, and unknown image keys
// are ignored. To draw from a string, DrawImageSpec gets the parsed form from its cache or from
// ParseImageSpec, then passes it to the overload that fetches the image and works out source and
// target. That one stretches the image in one piece or leaves it to DrawNinePatch. The cache is a
// static without a lock, so string drawing has to stay on one thread.
void ForEachAttribute(const std::wstring& list,
                      const std::function<void(const std::wstring& name, const std::wstring& value)>& fn) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == L' ' || list[i] == L'\t' || list[i] == L'\r' || list[i] == L'\n'))
      ++i;
    size_t eq = list.find(L'=', i);
    if (eq == std::wstring::npos) break;
    std::wstring key = list.substr(i, eq - i);
    while (!key.empty() && (key.back() == L' ' || key.back() == L'\t')) key.pop_back();
    size_t q1 = eq + 1;
    while (q1 < list.size() && list[q1] == L' ') ++q1;
    // Parsing ends at the first value without quotes, while pairs before it have already been
    // reported: a="1" b=2 c="3" yields only a.
    if (q1 >= list.size() || (list[q1] != L'"' && list[q1] != L'\'')) break;
    const wchar_t quote = list[q1];
    // The value runs to the next quote of the kind that opened it, so bkimage="file='a.png'"
    // passes file='a.png' on whole. There is no escape character.
    size_t q2 = list.find(quote, q1 + 1);
    if (q2 == std::wstring::npos) break;
    fn(key, list.substr(q1 + 1, q2 - q1 - 1));
    i = q2 + 1;
  }
}

QString ToQ(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring FromQ(const QString& text) { return text.toStdWString(); }

namespace {

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == L' ' || s[b] == L'\t' || s[b] == L'\r' || s[b] == L'\n')) ++b;
  while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t' || s[e - 1] == L'\r' || s[e - 1] == L'\n')) --e;
  return s.substr(b, e - b);
}

std::vector<int> ParseInts(const std::wstring& text, size_t maxCount) {
  std::vector<int> out;
  const wchar_t* p = text.c_str();
  while (*p && out.size() < maxCount) {
    while (*p == L' ' || *p == L',' || *p == L'\t') ++p;
    if (!*p) break;
    wchar_t* end = nullptr;
    long v = std::wcstol(p, &end, 10);
    // Nothing was consumed, so p would never advance. Text after a number ends the list here:
    // "4,5px,6" gives 4 and 5.
    if (end == p) break;
    out.push_back(static_cast<int>(v));
    p = end;
  }
  return out;
}

}  // namespace

QColor ParseColor(const std::wstring& text) {
  std::wstring t = Trim(text);
  // An invalid QColor is the result for empty or malformed text; callers can test it with
  // isValid().
  if (t.empty()) return {};
  size_t start = 0;
  if (t[0] == L'#') {
    start = 1;
  } else if (t.size() > 2 && t[0] == L'0' && (t[1] == L'x' || t[1] == L'X')) {
    start = 2;
  } else {
    QColor named(ToQ(t));  // plain colour names ("white") are accepted too
    return named;
  }
  std::wstring hex = t.substr(start);
  if (hex.size() != 6 && hex.size() != 8) return {};
  wchar_t* end = nullptr;
  unsigned long v = std::wcstoul(hex.c_str(), &end, 16);
  // All digits have to be consumed, so "#12345G" is rejected although its length fits.
  if (end == nullptr || *end != 0) return {};
  // Six digits carry no alpha and are made opaque: #336699 becomes 0xFF336699, while #80336699
  // keeps its alpha of 0x80.
  if (hex.size() == 6) v |= 0xFF000000ul;
  return QColor::fromRgba(static_cast<QRgb>(v));
}

QRect ParseRect(const std::wstring& text) {
  std::vector<int> v = ParseInts(text, 4);
  // Short lists are padded with zeros: "5,6" is read as 5, 6, 0, 0.
  v.resize(4, 0);
  return RectFromLtrb(v[0], v[1], v[2], v[3]);
}

QMargins ParseMargins(const std::wstring& text) {
  std::vector<int> v = ParseInts(text, 4);
  v.resize(4, 0);
  return QMargins(v[0], v[1], v[2], v[3]);
}

QSize ParseSize(const std::wstring& text) {
  std::vector<int> v = ParseInts(text, 2);
  v.resize(2, 0);
  return QSize(v[0], v[1]);
}

bool ParseBool(const std::wstring& text) {
  std::wstring t = Trim(text);
  // Anything else is false, including empty text and spellings such as "Yes".
  return t == L"true" || t == L"TRUE" || t == L"True" || t == L"1" || t == L"yes";
}

int ParseInt(const std::wstring& text, int fallback) {
  std::vector<int> v = ParseInts(text, 1);
  // The fallback applies only when no number leads the text; "12px" gives 12.
  return v.empty() ? fallback : v[0];
}

ImageSpec ParseImageSpec(const std::wstring& text) {
  ImageSpec spec;
  std::wstring t = Trim(text);
  if (t.empty()) return spec;
  // The attribute form needs both an equals sign and a single quote; text lacking either is taken
  // whole as the file name.
  if (t.find(L'=') == std::wstring::npos || t.find(L'\'') == std::wstring::npos) {
    spec.file = t;  // a plain file name
    spec.valid = true;
    return spec;
  }
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == L' ' || t[i] == L'\t')) ++i;
    size_t eq = t.find(L'=', i);
    if (eq == std::wstring::npos) break;
    std::wstring key = Trim(t.substr(i, eq - i));
    size_t q1 = t.find(L'\'', eq);
    // A missing quote ends the parsing but keeps the keys read so far. When a key is repeated, the
    // last value wins.
    if (q1 == std::wstring::npos) break;
    size_t q2 = t.find(L'\'', q1 + 1);
    if (q2 == std::wstring::npos) break;
    std::wstring value = t.substr(q1 + 1, q2 - q1 - 1);
    i = q2 + 1;
    if (key == L"file" || key == L"res") {
      spec.file = value;
    } else if (key == L"source") {
      spec.source = ParseRect(value);
    } else if (key == L"dest") {
      spec.dest = ParseRect(value);
    } else if (key == L"corner") {
      spec.corner = ParseMargins(value);
    } else if (key == L"fade") {
      // Out-of-range values are clamped, so 300 becomes 255, and an unreadable one counts as fully
      // opaque.
      spec.fade = std::clamp(ParseInt(value, 255), 0, 255);
    } else if (key == L"hole") {
      spec.hole = ParseBool(value);
    } else if (key == L"xtiled") {
      spec.xtiled = ParseBool(value);
    } else if (key == L"ytiled") {
      spec.ytiled = ParseBool(value);
    }
  }
  spec.valid = !spec.file.empty();
  return spec;
}

// Cuts source and target into three columns and three rows and draws matching pieces. Corners keep
// their size while the target has room, edges stretch along one axis and the middle along both,
// unless tiling is on.
void DrawNinePatch(QPainter& painter, const QRect& target, const QImage& image, const QRect& source,
                   const QMargins& corner, bool hole, bool xtiled, bool ytiled) {
  if (target.isEmpty() || source.isEmpty()) return;
  const int l = std::min(corner.left(), source.width());
  // The left corner takes its width first and the right gets what remains: corners of 8 and 8 in a
  // source 10 wide become 8 and 2, leaving no middle.
  const int r = std::min(corner.right(), source.width() - l);
  const int t = std::min(corner.top(), source.height());
  const int b = std::min(corner.bottom(), source.height() - t);
  // Target borders shrink with a target smaller than the corners.
  const int tl = std::min(l, target.width() / 2 + target.width() % 2);
  // The left half is rounded up and the right gets the rest, so the two never overlap: a target 7
  // wide with corners of 5 and 5 is split into 4 and 3.
  const int tr = std::min(r, target.width() - tl);
  const int tt = std::min(t, target.height() / 2 + target.height() % 2);
  const int tb = std::min(b, target.height() - tt);
  // Column n runs from entry n to entry n + 1. The end is written as left plus width because
  // QRect::right() is one pixel less.
  const int sx[4] = {source.left(), source.left() + l, source.left() + source.width() - r,
                     source.left() + source.width()};
  const int sy[4] = {source.top(), source.top() + t, source.top() + source.height() - b,
                     source.top() + source.height()};
  const int dx[4] = {target.left(), target.left() + tl, target.left() + target.width() - tr,
                     target.left() + target.width()};
  const int dy[4] = {target.top(), target.top() + tt, target.top() + target.height() - tb,
                     target.top() + target.height()};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (hole && row == 1 && col == 1) continue;
      QRect s = RectFromLtrb(sx[col], sy[row], sx[col + 1], sy[row + 1]);
      QRect d = RectFromLtrb(dx[col], dy[row], dx[col + 1], dy[row + 1]);
      // Zero corners or a used-up middle give empty pieces. Skipping them also keeps the tiling
      // steps above zero, without which the loops below would not end.
      if (s.isEmpty() || d.isEmpty()) continue;
      // Horizontal tiling affects the middle column in all three rows, so the top and bottom edges
      // repeat along with the centre.
      const bool tileX = xtiled && col == 1;
      const bool tileY = ytiled && row == 1;
      if (!tileX && !tileY) {
        painter.drawImage(d, image, s);
        continue;
      }
      // Repeat the middle piece instead of stretching it.
      const int stepX = tileX ? s.width() : d.width();
      const int stepY = tileY ? s.height() : d.height();
      painter.save();
      // The last tile may stick out: pieces 10 wide in an area 25 wide start at 0, 10 and 20, and
      // the third is cut to 5. Intersecting keeps the caller's clip in force.
      painter.setClipRect(d, Qt::IntersectClip);
      // On an axis that is not tiled the step equals the full extent, so that loop runs once.
      for (int y = d.top(); y < d.top() + d.height(); y += stepY) {
        for (int x = d.left(); x < d.left() + d.width(); x += stepX) {
          QRect piece(x, y, tileX ? s.width() : d.width(), tileY ? s.height() : d.height());
          painter.drawImage(piece, image, s);
        }
      }
      painter.restore();
    }
  }
}

bool DrawImageSpec(QPainter& painter, const QRect& rc, const ImageSpec& spec) {
  if (!spec.valid) return false;
  const QImage& image = CSkinResources::Instance().GetImage(spec.file);
  if (image.isNull()) return false;
  // An empty source means the whole image. One that lies entirely outside the image becomes empty
  // here, and nothing is drawn.
  QRect source = spec.source.isEmpty() ? image.rect() : spec.source.intersected(image.rect());
  if (source.isEmpty()) return false;
  QRect target = rc;
  // dest is relative to the control's corner: a dest starting at (4, 2) in an rc at (100, 50) is
  // drawn from (104, 52). It is not limited to rc.
  if (!spec.dest.isEmpty()) target = spec.dest.translated(rc.topLeft());
  if (target.isEmpty()) return false;
  const qreal oldOpacity = painter.opacity();
  // The fade multiplies the painter's opacity instead of replacing it: 0.5 with a fade of 128
  // gives about 0.25.
  if (spec.fade < 255) painter.setOpacity(oldOpacity * spec.fade / 255.0);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  if (spec.corner.isNull() && !spec.xtiled && !spec.ytiled) {
    painter.drawImage(target, image, source);
  } else {
    DrawNinePatch(painter, target, image, source, spec.corner, spec.hole, spec.xtiled, spec.ytiled);
  }
  painter.restore();
  // The fade was set before save(), so restore() brings back the faded value and the caller's
  // opacity has to be set again here.
  painter.setOpacity(oldOpacity);
  return true;
}

bool DrawImageSpec(QPainter& painter, const QRect& rc, const std::wstring& spec) {
  if (spec.empty()) return false;
  // Parsed strings are cached: the same few image strings are drawn over and over.
  static std::unordered_map<std::wstring, ImageSpec> cache;
  auto it = cache.find(spec);
  if (it == cache.end()) {
    // Bounds the cache when image strings keep changing. Clearing has to come before the
    // insertion, or the iterator to the new entry would be invalid.
    if (cache.size() > 4096) cache.clear();
    it = cache.emplace(spec, ParseImageSpec(spec)).first;
  }
  return DrawImageSpec(painter, rc, it->second);
}

}  // namespace qx::ui
