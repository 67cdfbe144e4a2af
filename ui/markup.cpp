// Mark-up to HTML, and drawing of the result with a Qt text document.
#include "ui/markup.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <cwchar>

#include "ui/paint_utils.h"
#include "ui/skin.h"

namespace qx::ui {

namespace {

// A tag longer than this is not a tag: the brackets are ordinary text.
constexpr size_t kMaxTagLength = 300;
// Pictures cut into more parts than this are taken whole.
constexpr int kMaxImageParts = 256;
// Space tags wider than this are clamped.
constexpr int kMaxSpacePixels = 2000;
// Where a picture stands in the html (see MarkupHtml).
constexpr wchar_t kPictureMark = 0xFFFC;

// Filled by ParseTag, which may write the fields even when it returns false, so they are to be
// read only after it returned true.
struct Tag {
  std::wstring name;  // "b", "/b", "i", ...
  std::wstring args;  // the rest, trimmed
  size_t end = 0;     // index after the closing bracket
};

// The character at pos must be an opening bracket, which also decides the closing one: "<b}" is
// not a tag. On false the caller treats the bracket as ordinary text.
bool ParseTag(const std::wstring& text, size_t pos, Tag* tag) {
  const wchar_t open = text[pos];
  const wchar_t close = open == L'<' ? L'>' : L'}';
  // The limit counts both brackets, so the closing one may be at most 299 characters after the
  // opening one.
  size_t limit = std::min(text.size(), pos + kMaxTagLength);
  size_t end = pos + 1;
  while (end < limit && text[end] != close && text[end] != L'\n' && text[end] != open) ++end;
  // A line break or a second opening bracket also ends the search. In "<b <i>" the first bracket
  // thus stays text and the second gets its own try.
  if (end >= limit || text[end] != close) return false;
  std::wstring inner = text.substr(pos + 1, end - pos - 1);
  size_t i = 0;
  while (i < inner.size() && inner[i] == L' ') ++i;
  size_t nameStart = i;
  // The slash stays part of the name, so that closing tags can be compared as "/b".
  if (i < inner.size() && inner[i] == L'/') ++i;
  while (i < inner.size() &&
         ((inner[i] >= L'a' && inner[i] <= L'z') || (inner[i] >= L'A' && inner[i] <= L'Z')))
    ++i;
  tag->name = inner.substr(nameStart, i - nameStart);
  for (auto& c : tag->name) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  size_t a = i;
  while (a < inner.size() && inner[a] == L' ') ++a;
  size_t b = inner.size();
  while (b > a && inner[b - 1] == L' ') --b;
  // Example: "{f  12 }" gives the name "f" and the arguments "12".
  tag->args = inner.substr(a, b - a);
  tag->end = end + 1;
  // Only names we know are tags; a letter must not run straight into the arguments.
  if (i < inner.size() && inner[i] != L' ') return false;
  // Names match whole: "<br>" is read as "br", which is not listed, and so stays visible text. The
  // n, x and y tags have no closing form.
  static const wchar_t* const kKnown[] = {L"b",  L"/b", L"i",  L"/i", L"u",  L"/u", L"s",
                                          L"/s", L"c",  L"/c", L"f",  L"/f", L"a",  L"/a",
                                          L"n",  L"p",  L"/p", L"x",  L"y",  L"r",  L"/r"};
  for (const wchar_t* k : kKnown) {
    if (tag->name == k) return true;
  }
  return false;
}

// Splits at spaces, except inside single or double quotes: 'my pic.png' 4 2 gives three parts, the
// first without its quotes. A quote that is never closed takes the rest of the string.
std::vector<std::wstring> SplitArgs(const std::wstring& args) {
  std::vector<std::wstring> out;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] == L' ') ++i;
    if (i >= args.size()) break;
    if (args[i] == L'\'' || args[i] == L'"') {
      wchar_t q = args[i];
      size_t e = args.find(q, i + 1);
      if (e == std::wstring::npos) e = args.size();
      out.push_back(args.substr(i + 1, e - i - 1));
      i = e + 1;
      continue;
    }
    size_t e = args.find(L' ', i);
    if (e == std::wstring::npos) e = args.size();
    out.push_back(args.substr(i, e - i));
    i = e;
  }
  return out;
}

// Digits only: a sign, a space or an empty string is not a number, and the caller keeps its
// default.
bool IsNumber(const std::wstring& s) {
  if (s.empty()) return false;
  for (wchar_t c : s) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

void AppendEscaped(QString* html, const std::wstring& text) {
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        *html += QStringLiteral("&amp;");
        break;
      case L'<':
        *html += QStringLiteral("&lt;");
        break;
      case L'>':
        *html += QStringLiteral("&gt;");
        break;
      case L'"':
        *html += QStringLiteral("&quot;");
        break;
      // Dropped so that a CR LF pair makes one line break and not two.
      case L'\r':
        break;
      case L'\n':
        *html += QStringLiteral("<br/>");
        break;
      // HTML folds ordinary white space into one space, so a tab becomes four hard spaces.
      case L'\t':
        *html += QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
        break;
      // PlacePictures gives the nth mark the nth picture. A mark let through from the text would
      // take a picture meant for a later place.
      case kPictureMark:
        break;  // stands for a picture; never taken from the text
      default:
        *html += QString::fromStdWString(std::wstring(1, c));
        break;
    }
  }
}

QString FontCss(const QFont& f) {
  QString css = QStringLiteral("font-family:'%1';").arg(f.family());
  // A QFont holds its size in pixels or in points, and the unused one is not positive, so at most
  // one size is written.
  if (f.pixelSize() > 0) {
    css += QStringLiteral("font-size:%1px;").arg(f.pixelSize());
  } else if (f.pointSizeF() > 0) {
    css += QStringLiteral("font-size:%1pt;").arg(f.pointSizeF());
  }
  // Normal weight is written out too, or a bold document font would show through a font that is
  // not bold.
  css += f.bold() ? QStringLiteral("font-weight:bold;") : QStringLiteral("font-weight:normal;");
  if (f.italic()) css += QStringLiteral("font-style:italic;");
  if (f.underline()) css += QStringLiteral("text-decoration:underline;");
  return css;
}

// Counters and stacks let tags nest: in "<b><b>x</b>y</b>" the y is still bold, and closing a
// colour, font or link brings back the one around it.
struct StyleState {
  int bold = 0, italic = 0, underline = 0, strike = 0;
  std::vector<QColor> colors;
  std::vector<QFont> fonts;
  std::vector<QString> links;
};

// Builds the full style of one run from the state. Runs are not nested in the html, so tags that
// overlap, as in "<b><i>x</b>y</i>", work as well as nested ones.
QString RunStyle(const StyleState& st, const QColor& linkColor) {
  QString css;
  if (!st.fonts.empty()) css += FontCss(st.fonts.back());
  // Must come after the font's CSS, as the later declaration wins over its "font-weight:normal".
  if (st.bold > 0) css += QStringLiteral("font-weight:bold;");
  if (st.italic > 0) css += QStringLiteral("font-style:italic;");
  // Underline and strike share one declaration, because a second text-decoration would replace the
  // first.
  QString deco;
  if (st.underline > 0 || !st.links.empty()) deco += QStringLiteral(" underline");
  if (st.strike > 0) deco += QStringLiteral(" line-through");
  if (!deco.isEmpty()) css += QStringLiteral("text-decoration:%1;").arg(deco.trimmed());
  // An open colour tag wins over the link colour, even if it was opened outside the link.
  if (!st.colors.empty()) {
    css += QStringLiteral("color:%1;").arg(st.colors.back().name(QColor::HexRgb));
  } else if (!st.links.empty()) {
    css += QStringLiteral("color:%1;").arg(linkColor.name(QColor::HexRgb));
  }
  return css;
}

}  // namespace

// A quick test that may say yes to plain text such as "a < b"; whether a bracket opens a tag is
// decided by ParseTag.
bool LooksLikeMarkup(const std::wstring& text) { return text.find_first_of(L"<{") != std::wstring::npos; }

MarkupHtml MarkupToHtml(const std::wstring& text, const FontLookup& fonts, const QColor& linkColor) {
  MarkupHtml out;
  StyleState st;
  std::wstring pending;
  bool raw = false;
  int resourceNo = 0;

  // Writes the collected text with the style in force until now. Tags that alter the style
  // therefore flush before they touch the state, or the text ahead of them would take on the new
  // style.
  auto flush = [&] {
    if (pending.empty()) return;
    QString css = RunStyle(st, linkColor);
    QString run;
    AppendEscaped(&run, pending);
    pending.clear();
    if (!st.links.empty()) {
      // All values go into a single arg call, so a "%1" inside the text or the link is not taken
      // for a placeholder.
      out.html +=
          QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(st.links.back().toHtmlEscaped(), css, run);
    } else if (css.isEmpty()) {
      out.html += run;
    } else {
      out.html += QStringLiteral("<span style=\"%1\">%2</span>").arg(css, run);
    }
  };
  auto addImage = [&](const QImage& img) {
    flush();
    // The running number keeps names distinct even for pieces of the same picture. Images are
    // stored in the same order as their marks, which PlacePictures depends on.
    QString name = QStringLiteral("qxmarkup:%1").arg(resourceNo++);
    out.images.emplace_back(name, img);
    out.html += QChar(QChar::ObjectReplacementCharacter);
  };

  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c == 0) break;  // a zero character ends the text
    if ((c == L'<' || c == L'{') && !raw) {
      Tag tag;
      if (ParseTag(text, i, &tag)) {
        const std::wstring& n = tag.name;
        if (n == L"r") {
          // From here on brackets are text until "/r", so tags can be shown as written.
          flush();
          raw = true;
        } else if (n == L"b") {
          flush();
          ++st.bold;
        } else if (n == L"/b") {
          flush();
          // A closing tag without an opening one is dropped; below zero, the next opening tag
          // would have no effect.
          if (st.bold > 0) --st.bold;
        } else if (n == L"i" && tag.args.empty()) {
          flush();
          ++st.italic;
        } else if (n == L"/i") {
          flush();
          if (st.italic > 0) --st.italic;
        } else if (n == L"i") {
          // With arguments this tag is a picture: source, number of parts side by side, and part
          // index from zero. For "<i icons.png 4 2>" and a picture 128 wide, each part is 32 wide
          // and the copy starts at x 64.
          std::vector<std::wstring> parts = SplitArgs(tag.args);
          int count = 1, index = 0;
          if (parts.size() >= 2 && IsNumber(parts[1])) count = std::wcstol(parts[1].c_str(), nullptr, 10);
          if (parts.size() >= 3 && IsNumber(parts[2])) index = std::wcstol(parts[2].c_str(), nullptr, 10);
          // The count is settled before the index is checked against it, so a bad count also
          // brings the index back to 0 and the whole picture is used.
          if (count < 1 || count > kMaxImageParts) count = 1;
          if (index < 0 || index >= count) index = 0;
          const QImage& full = parts.empty() ? QImage() : CSkinResources::Instance().GetImage(parts[0]);
          // A picture that cannot be had adds neither an image nor a mark, so the two stay in
          // step.
          if (!full.isNull()) {
            int partWidth = full.width() / count;
            QImage piece =
                count > 1 && partWidth > 0 ? full.copy(partWidth * index, 0, partWidth, full.height()) : full;
            addImage(piece);
          }
        } else if (n == L"u") {
          flush();
          ++st.underline;
        } else if (n == L"/u") {
          flush();
          if (st.underline > 0) --st.underline;
        } else if (n == L"s") {
          flush();
          ++st.strike;
        } else if (n == L"/s") {
          flush();
          if (st.strike > 0) --st.strike;
        } else if (n == L"c") {
          flush();
          QColor col = ParseColor(tag.args);
          // An unreadable colour repeats the current one so that its closing tag removes this
          // entry and not the outer colour. With no colour open nothing stays on the stack, and
          // the closing tag then finds it empty.
          st.colors.push_back(col.isValid() ? col : (st.colors.empty() ? QColor() : st.colors.back()));
          if (!st.colors.back().isValid()) st.colors.pop_back();
        } else if (n == L"/c") {
          flush();
          if (!st.colors.empty()) st.colors.pop_back();
        } else if (n == L"f") {
          flush();
          QFont f;
          int id = ParseInt(tag.args, -1);
          if (fonts && fonts(id, &f)) {
            st.fonts.push_back(f);
          } else if (!st.fonts.empty()) {
            st.fonts.push_back(st.fonts.back());  // keeps the stack balanced
          } else {
            st.fonts.push_back(QFont());
            st.fonts.back().setFamily(QString());
          }
        } else if (n == L"/f") {
          flush();
          if (!st.fonts.empty()) st.fonts.pop_back();
        } else if (n == L"a") {
          flush();
          // The whole argument string is the target, spaces included; LinkAt later returns it.
          st.links.push_back(ToQ(tag.args));
        } else if (n == L"/a") {
          flush();
          if (!st.links.empty()) st.links.pop_back();
        } else if (n == L"n") {
          flush();
          out.html += QStringLiteral("<br/>");
        } else if (n == L"p" || n == L"/p") {
          // Both forms make a break, so "<p>x</p>" has one before and one after the x.
          flush();
          out.html += QStringLiteral("<br/>");
        } else if (n == L"x") {
          // The gap is a transparent picture one pixel high, since a run of spaces would be
          // folded. A width of 5000 becomes 2000, and zero or less adds nothing.
          int px = std::clamp(ParseInt(tag.args, 0), 0, kMaxSpacePixels);
          if (px > 0) {
            QImage space(px, 1, QImage::Format_ARGB32_Premultiplied);
            space.fill(Qt::transparent);
            addImage(space);
          }
        }
        // "y" (vertical space) is accepted and ignored.
        i = tag.end;
        continue;
      }
    } else if (raw && (c == L'<' || c == L'{')) {
      Tag tag;
      // Other tags fail this test and fall through, so their bracket is added as text.
      if (ParseTag(text, i, &tag) && tag.name == L"/r") {
        raw = false;
        i = tag.end;
        continue;
      }
    }
    pending.push_back(c);
    ++i;
  }
  flush();
  // Fonts without a family (an unknown number) fall back to the document's font.
  out.html.replace(QStringLiteral("font-family:'';"), QString());
  return out;
}

// Uses the same ParseTag as the html path, so both agree on what a tag is. "<b>Hi</b><n>you"
// becomes "Hi", a line break and "you"; pictures and gaps leave nothing behind.
std::wstring MarkupToPlainText(const std::wstring& text) {
  std::wstring out;
  bool raw = false;
  size_t i = 0;
  while (i < text.size() && text[i] != 0) {
    const wchar_t c = text[i];
    if (c == L'<' || c == L'{') {
      Tag tag;
      // After "r" only "/r" still counts as a tag; others are copied as written.
      if (ParseTag(text, i, &tag) && (!raw || tag.name == L"/r")) {
        if (tag.name == L"r") raw = true;
        if (tag.name == L"/r") raw = false;
        if (tag.name == L"n" || tag.name == L"p") out.push_back(L'\n');
        i = tag.end;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// ---- CMarkupText ----

CMarkupText::CMarkupText() : m_pDoc(std::make_unique<QTextDocument>()) { m_pDoc->setDocumentMargin(0); }

CMarkupText::~CMarkupText() = default;

void CMarkupText::Set(const std::wstring& text, const FontLookup& fonts, const QFont& baseFont,
                      const QColor& linkColor) {
  // Painting may call this often, so unchanged input keeps the document and its layout. The flag
  // lets the first call through even when its values equal the initial ones.
  if (m_bHasText && text == m_text && baseFont == m_font && linkColor == m_linkColor) return;
  m_text = text;
  m_font = baseFont;
  m_linkColor = linkColor;
  m_bHasText = true;
  MarkupHtml html = MarkupToHtml(text, fonts, linkColor);
  m_pDoc->clear();
  m_pDoc->setDefaultFont(baseFont);
  for (const auto& [name, img] : html.images) {
    // The pictures are registered under their names before any format refers to them, so the first
    // layout can find them.
    m_pDoc->addResource(QTextDocument::ImageResource, QUrl(name), img);
  }
  m_pDoc->setHtml(html.html);
  PlacePictures(html.images);
}

// The html importer moves its cursor back over every picture it inserts, which lays out the
// whole paragraph each time: a long run of pictures costs the square of its length. The
// pictures are set here instead, on the marks that stand for them, with no layout at all.
void CMarkupText::PlacePictures(const std::vector<std::pair<QString, QImage>>& images) {
  if (images.empty()) return;
  QTextCursor cursor(m_pDoc.get());
  // One edit block joins all the format changes, so the layout is told once at the end and not for
  // each picture.
  cursor.beginEditBlock();
  // Runs on across blocks, as the marks are numbered through the whole text and not per paragraph.
  size_t next = 0;
  for (QTextBlock block = m_pDoc->begin(); block.isValid() && next < images.size(); block = block.next()) {
    const QString text = block.text();
    for (qsizetype i = 0; i < text.size() && next < images.size(); ++i) {
      if (text[i] != QChar(QChar::ObjectReplacementCharacter)) continue;
      const auto& [name, img] = images[next++];
      QTextImageFormat fmt;
      fmt.setName(name);
      fmt.setWidth(img.width());
      fmt.setHeight(img.height());
      fmt.setVerticalAlignment(QTextCharFormat::AlignMiddle);
      const int at = block.position() + static_cast<int>(i);
      cursor.setPosition(at);
      cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
      // Merging turns the selected mark into the picture. No character is added or removed, so the
      // block text and positions being walked stay valid.
      cursor.mergeCharFormat(fmt);
    }
  }
  cursor.endEditBlock();
}

QSize CMarkupText::Measure(int width, bool wrap) {
  QTextOption opt = m_pDoc->defaultTextOption();
  opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  m_pDoc->setDefaultTextOption(opt);
  // A width of -1 means no limit, so without wrapping the width argument has no effect.
  m_pDoc->setTextWidth(wrap && width > 0 ? width : -1);
  QSizeF s = m_pDoc->size();
  // Rounded up, as a box cut to 80 for a text of 80.2 would be too narrow. This leaves its wrap
  // mode and width in the document; Place sets its own before drawing or hit testing.
  return QSize(static_cast<int>(std::ceil(wrap ? s.width() : m_pDoc->idealWidth())),
               static_cast<int>(std::ceil(s.height())));
}

// Lays the text out for the rectangle and returns its top left corner. Draw and LinkAt both go
// through here, so a link is found exactly where it is drawn.
QPointF CMarkupText::Place(const QRect& rc, Qt::Alignment align, bool wrap) {
  QTextOption opt = m_pDoc->defaultTextOption();
  opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  opt.setAlignment(align & Qt::AlignHorizontal_Mask);
  // Setting the option makes the document lay itself out again, so it is set only on a change.
  if (opt.alignment() != m_pDoc->defaultTextOption().alignment() ||
      opt.wrapMode() != m_pDoc->defaultTextOption().wrapMode()) {
    m_pDoc->setDefaultTextOption(opt);  // blocks without an alignment of their own follow it
  }
  // Needed without wrapping too: centred and right aligned lines are placed within this width.
  m_pDoc->setTextWidth(rc.width());
  qreal h = m_pDoc->size().height();
  qreal y = rc.top();
  // With top 10, height 50 and a text 20 high, y is 25 when centred and 40 at the bottom. A
  // centred text taller than the rectangle starts above it, and Draw clips it.
  if (align & Qt::AlignVCenter) {
    y += (rc.height() - h) / 2.0;
  } else if (align & Qt::AlignBottom) {
    y += rc.height() - h;
  }
  return QPointF(rc.left(), y);
}

void CMarkupText::Draw(QPainter& painter, const QRect& rc, Qt::Alignment align, const QColor& color,
                       bool wrap) {
  if (m_text.empty() || rc.isEmpty()) return;
  QPointF origin = Place(rc, align, wrap);
  painter.save();
  // Set before the translation, while rc is still in the painter's coordinates, and intersected so
  // that the caller's own clip holds.
  painter.setClipRect(rc, Qt::IntersectClip);
  painter.translate(origin);
  QAbstractTextDocumentLayout::PaintContext ctx;
  // Used for text without a colour of its own; colours from the mark-up are in the document
  // already.
  ctx.palette.setColor(QPalette::Text, color);
  // The layout wants the clip in document coordinates. In the centred example above its top is 10
  // - 25 = -15.
  ctx.clip = QRectF(QPointF(rc.left(), rc.top()) - origin, QSizeF(rc.size()));
  m_pDoc->documentLayout()->draw(&painter, ctx);
  painter.restore();
}

QString CMarkupText::LinkAt(const QRect& rc, const QPoint& pt, Qt::Alignment align, bool wrap) {
  if (m_text.empty()) return {};
  QPointF origin = Place(rc, align, wrap);
  // The point must be in the same coordinates as rc; taking off the origin moves it into the
  // document. The result is empty where there is no link.
  return m_pDoc->documentLayout()->anchorAt(QPointF(pt) - origin);
}

}  // namespace qx::ui
