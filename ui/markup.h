// The inline mark-up of label and list texts.
//
// A text drawn with mark-up on may hold tags in angle brackets or in braces, both forms alike:
//   <b> </b>  bold            <i> </i>  italic          <u> </u>  underline
//   <s> </s>  struck out      <c #RRGGBB> </c>  colour (also #AARRGGBB, 0x...)
//   <f 5> </f>  skin font 5   <a url> </a>  link (clicking raises "link" with the address)
//   <n>  new line            <p>  new paragraph         <x 8>  8 pixels of space
//   <i file.png 8 4>  picture 4 of the skin image file.png cut into 8 pictures side by side
//   <i file.png>  the whole picture                      <r> </r>  raw text, tags not read
// Anything in brackets that is not one of these stays in the text as written. The tag that
// closes a font, colour or link ends the innermost one of its kind.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QPainter;
class QTextDocument;

namespace qx::ui {

// Resolves a skin font number; false when the number is unknown.
using FontLookup = std::function<bool(int id, QFont* font)>;

// The html holds one U+FFFC (object replacement character) for each picture, the n-th for
// images[n], drawn at the picture's own size; CMarkupText turns them into pictures.
struct MarkupHtml {
  QString html;
  std::vector<std::pair<QString, QImage>> images;  // resource name -> picture
};

// Converts mark-up into the HTML subset of Qt's text documents.
MarkupHtml MarkupToHtml(const std::wstring& text, const FontLookup& fonts, const QColor& linkColor);

// The text without its tags (spaces and pictures dropped, new lines kept).
std::wstring MarkupToPlainText(const std::wstring& text);

// Lays out and draws one mark-up text; keeps its document between paints.
class CMarkupText {
 public:
  CMarkupText();
  ~CMarkupText();
  CMarkupText(const CMarkupText&) = delete;
  CMarkupText& operator=(const CMarkupText&) = delete;

  // Sets the text; nothing is redone when text, base font and link colour are unchanged.
  void Set(const std::wstring& text, const FontLookup& fonts, const QFont& baseFont, const QColor& linkColor);
  const std::wstring& Text() const { return m_text; }

  // Size of the laid-out text for a width (wrap: lines are broken at that width).
  QSize Measure(int width, bool wrap);
  // Draws into rc with the alignment (horizontal and vertical flags of Qt) and text colour.
  void Draw(QPainter& painter, const QRect& rc, Qt::Alignment align, const QColor& color, bool wrap);
  // Link address under a point of rc laid out as Draw lays it out; empty when none.
  QString LinkAt(const QRect& rc, const QPoint& pt, Qt::Alignment align, bool wrap);

 private:
  QPointF Place(const QRect& rc, Qt::Alignment align, bool wrap);
  void PlacePictures(const std::vector<std::pair<QString, QImage>>& images);
  std::unique_ptr<QTextDocument> m_pDoc;
  std::wstring m_text;
  QFont m_font;
  QColor m_linkColor;
  bool m_bHasText = false;
};

// True when a text holds something that looks like a tag (cheap test before building a
// document for a list cell).
bool LooksLikeMarkup(const std::wstring& text);

}  // namespace qx::ui
