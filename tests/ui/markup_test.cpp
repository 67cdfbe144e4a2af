// The inline mark-up and the attribute parsers.
#include <gtest/gtest.h>

#include <QPainter>

#include "ui_test_support.h"

namespace {

using namespace qx::ui;

// Each row pairs a mark-up string with the text left once its tags are gone. Tags work in braces
// and in angle brackets; spaces and pictures leave no characters, while {n} leaves a newline.
// Inside <r> tags are kept as text, so <b>raw</b> survives, but the {b} after </r> is a tag again
// and vanishes.
TEST(Markup, PlainTextOfTagsTable) {
  struct Case {
    const wchar_t* markup;
    const wchar_t* plain;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"{b}bold{/b} and <u>under</u>", L"bold and under"},
      {L"{f 5}41{x 4}42{x 4}{n}43{x 4}{/f}", L"4142\n43"},
      {L"<x 8><i control/checkbox3.png 8 4>", L""},
      {L"<f 5>JPEG picture", L"JPEG picture"},
      {L"{c #FF0000}red{/c} <c 0xFF00FF00>green</c>", L"red green"},
      {L"go {a https://example.org}there{/a}", L"go there"},
      {L"a <zz> b {q} c", L"a <zz> b {q} c"},  // not tags: kept as written
      {L"1 < 2 and 3 > 2", L"1 < 2 and 3 > 2"},
      {L"<r><b>raw</b></r>{b}x", L"<b>raw</b>x"},
      {L"unclosed {b tag", L"unclosed {b tag"},
      {L"</f></c></a>end", L"end"},  // closing what was never opened is harmless
  };
  for (const Case& c : cases)
    EXPECT_EQ(MarkupToPlainText(c.markup), c.plain) << QString::fromWCharArray(c.markup).toStdString();
}

TEST(Markup, HtmlCarriesStylesPicturesAndLinks) {
  // Only id 5 resolves, so the family name looked for in the HTML can come only from {f 5}.
  FontLookup fonts = [](int id, QFont* f) {
    if (id != 5) return false;
    f->setFamily(QStringLiteral("DejaVu Sans Mono"));
    f->setPixelSize(12);
    return true;
  };
  MarkupHtml h =
      MarkupToHtml(L"{f 5}AB{/f} <b>x</b> <c #112233>y</c> <a http://h/>z</a>", fonts, QColor(Qt::blue));
  EXPECT_TRUE(h.html.contains(QStringLiteral("DejaVu Sans Mono")));
  EXPECT_TRUE(h.html.contains(QStringLiteral("font-weight:bold")));
  EXPECT_TRUE(h.html.contains(QStringLiteral("#112233")));
  EXPECT_TRUE(h.html.contains(QStringLiteral("href=\"http://h/\"")));
  EXPECT_TRUE(h.images.empty());

  // Picture 4 of a strip of 8 (96 pixels wide: 12 each), and a space of 8 pixels.
  MarkupHtml pic = MarkupToHtml(L"<x 8><i control/checkbox3.png 8 4>", fonts, QColor());
  // A space comes back as an image too, so the two entries follow the order of the tags: the 8
  // pixel space first, then the picture.
  ASSERT_EQ(pic.images.size(), 2u);
  EXPECT_EQ(pic.images[0].second.width(), 8);
  EXPECT_EQ(pic.images[1].second.size(), QSize(12, 12));
  // Picture 4 is the filled one; picture 0 is white inside.
  EXPECT_NE(pic.images[1].second.pixelColor(6, 6), QColor(Qt::white));
  MarkupHtml pic0 = MarkupToHtml(L"<i control/checkbox3.png 8 0>", fonts, QColor());
  ASSERT_EQ(pic0.images.size(), 1u);
  // The same middle pixel of the 12 by 12 picture is read for both indexes, which shows that the
  // index really selects a different part of the strip.
  EXPECT_EQ(pic0.images[0].second.pixelColor(6, 6), QColor(Qt::white));
  // A missing picture or a bad index draws nothing rather than failing.
  EXPECT_TRUE(MarkupToHtml(L"<i control/none.png 8 4>", fonts, QColor()).images.empty());
  // Index 99 lies past the strip's 8 pictures and still gives one entry; the missing file above
  // gives none.
  EXPECT_EQ(MarkupToHtml(L"<i control/checkbox3.png 8 99>", fonts, QColor()).images.size(), 1u);
  // Text is escaped, never read as HTML.
  EXPECT_TRUE(MarkupToHtml(L"<b>&amp;</b>", fonts, QColor()).html.contains(QStringLiteral("&amp;amp;")));
}

TEST(Markup, LaysOutAndDrawsHexDumpRows) {
  // The hex view's form: rows of 16 bytes separated by {n}.
  std::wstring hex = L"{f 5}";
  for (int i = 0; i < 18; ++i) {
    // The test for i keeps a break from opening the text, as 0 % 16 is 0 too. With 18 cells only i
    // = 16 adds one, so the lines hold 16 and 2 cells.
    if (i && i % 16 == 0) hex += L"{n}";
    hex += L"AB{x 4}";
  }
  hex += L"{/f}";
  CMarkupText text;
  text.Set(hex, FontLookup(), QFont(), QColor(Qt::blue));
  QSize one = text.Measure(2000, false);
  // Font and lookup match the first call, so the sizes differ only through the text, and Set must
  // replace the old text completely.
  text.Set(L"{f 5}AB{/f}", FontLookup(), QFont(), QColor(Qt::blue));
  QSize single = text.Measure(2000, false);
  EXPECT_GT(one.height(), single.height());  // two lines
  EXPECT_GT(one.width(), single.width() * 10);
  QImage canvas(400, 100, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  text.Draw(painter, canvas.rect(), Qt::AlignLeft | Qt::AlignTop, Qt::black, false);
  painter.end();
  bool inked = false;
  // The text is drawn at the top left, so this corner is enough to search; any pixel that is not
  // white counts as ink.
  for (int x = 0; x < 60 && !inked; ++x) {
    for (int y = 0; y < 30 && !inked; ++y) inked = canvas.pixelColor(x, y) != QColor(Qt::white);
  }
  EXPECT_TRUE(inked);
}

TEST(Markup, SpaceTagAddsItsWidthAndNoHeight) {
  struct Case {
    const wchar_t* markup;
    const wchar_t* without;  // the same text without its spaces
    // Extra width in pixels over the text without spaces. Spaces on one line add up, 4 + 4 = 8,
    // but with {n} between them the widest line decides, so only 4 remain.
    int wider;
  };
  // The last two: rows on their own lines; that character in the text is no picture.
  const Case cases[] = {
      {L"00{x 40}", L"00", 40},        {L"{x 40}00", L"00", 40},
      {L"00{x 4}00{x 4}", L"0000", 8}, {L"00{x 4}{n}00{x 4}", L"00{n}00", 4},
      {L"0\uFFFC0{x 4}", L"00", 4},
  };
  CMarkupText text;
  for (const Case& c : cases) {
    text.Set(c.markup, FontLookup(), QFont(), QColor(Qt::blue));
    const QSize spaced = text.Measure(2000, false);
    text.Set(c.without, FontLookup(), QFont(), QColor(Qt::blue));
    const QSize plain = text.Measure(2000, false);
    EXPECT_EQ(spaced.width() - plain.width(), c.wider) << QString::fromWCharArray(c.markup).toStdString();
    EXPECT_EQ(spaced.height(), plain.height()) << QString::fromWCharArray(c.markup).toStdString();
  }
}

TEST(PaintUtils, ColoursRectsAndImageStrings) {
  EXPECT_EQ(ParseColor(L"#FF00B7EF"), QColor::fromRgba(0xFF00B7EF));
  EXPECT_EQ(ParseColor(L"0x8000B7EF").alpha(), 0x80);
  // Six digits carry no alpha and come out opaque; eight digits start with it.
  EXPECT_EQ(ParseColor(L"#00B7EF"), QColor::fromRgba(0xFF00B7EF));
  EXPECT_FALSE(ParseColor(L"#12345").isValid());
  EXPECT_FALSE(ParseColor(L"").isValid());
  // The text gives left, top, right and bottom, while QRect takes a size: 11 - 1 = 10 wide and 22
  // - 2 = 20 high.
  EXPECT_EQ(ParseRect(L"1,2,11,22"), QRect(1, 2, 10, 20));
  EXPECT_EQ(ParseMargins(L"0,12,0,12"), QMargins(0, 12, 0, 12));
  EXPECT_EQ(ParseSize(L"150, 142"), QSize(150, 142));
  EXPECT_TRUE(ParseBool(L"true"));
  EXPECT_FALSE(ParseBool(L"false"));

  ImageSpec plain = ParseImageSpec(L"image/btn_normal.png");
  EXPECT_TRUE(plain.valid);
  EXPECT_EQ(plain.file, L"image/btn_normal.png");
  ImageSpec full =
      ParseImageSpec(L"file='control/scroll_nor.png' corner='0,12,0,12' dest='3,4,17,18' fade='128'");
  EXPECT_EQ(full.file, L"control/scroll_nor.png");
  EXPECT_EQ(full.corner, QMargins(0, 12, 0, 12));
  // The same edge rule applies to dest: 17 - 3 and 18 - 4 both give 14.
  EXPECT_EQ(full.dest, QRect(3, 4, 14, 14));
  EXPECT_EQ(full.fade, 128);
  // A dest alone names no file, so there is nothing to draw.
  EXPECT_FALSE(ParseImageSpec(L"dest='1,1,2,2'").valid);

  QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter p(&canvas);
  EXPECT_TRUE(DrawImageSpec(p, canvas.rect(), L"file='image/btn_normal.png' dest='10,10,30,30'"));
  EXPECT_FALSE(DrawImageSpec(p, canvas.rect(), L"image/none.png"));
  // The painter must end before the canvas pixels are read back.
  p.end();
  EXPECT_EQ(canvas.pixelColor(2, 2), QColor(Qt::white));  // outside dest
  EXPECT_NE(canvas.pixelColor(20, 20), QColor(Qt::white));
}

}  // namespace
