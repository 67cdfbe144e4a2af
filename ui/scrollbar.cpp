// The skinned scroll bar. Its geometry (arrows, groove, thumb) comes from a proxy style, so
// that Qt's own mouse handling of the bar and our drawing agree on where the thumb is.
#include "ui/scrollbar.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <algorithm>

#include "ui/paint_utils.h"

namespace qx::ui {

namespace {

// Keeps the thumb large enough to grab when the content is very long; a groove shorter than this
// lowers the limit to its own length.
constexpr int kMinThumbLength = 24;

// Each override first checks that the widget is a CScrollBarUI and otherwise passes the call to
// the Fusion base style. Drawing and hit testing both take their rectangles from subControlRect,
// so a change of geometry belongs there alone.
class CScrollBarStyle : public QProxyStyle {
 public:
  CScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (auto* bar = dynamic_cast<const CScrollBarUI*>(widget)) {
      if (metric == PM_ScrollBarExtent) return bar->GetFixedWidth();
      if (metric == PM_ScrollBarSliderMin) return kMinThumbLength;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // With 0 a left click in the groove scrolls by a page instead of moving the thumb to the
    // pointer.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition && dynamic_cast<const CScrollBarUI*>(widget)) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }

  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* widget) const override {
    auto* bar = dynamic_cast<const CScrollBarUI*>(widget);
    auto* so = qstyleoption_cast<const QStyleOptionSlider*>(opt);
    if (cc != CC_ScrollBar || !bar || !so) return QProxyStyle::subControlRect(cc, opt, sc, widget);
    const bool horizontal = so->orientation == Qt::Horizontal;
    const QRect r = so->rect;
    const int length = horizontal ? r.width() : r.height();
    const int thick = horizontal ? r.height() : r.width();
    // A button is square unless the bar is too short; half the length is the most it may take, so
    // that the two never overlap. A bar 10 thick and 15 long gets buttons of 7 and a groove of 1.
    const int b1 = bar->IsShowButton1() ? std::min(thick, length / 2) : 0;
    const int b2 = bar->IsShowButton2() ? std::min(thick, length / 2) : 0;
    const int grooveStart = b1;
    const int grooveLen = std::max(0, length - b1 - b2);
    // The range and the products below are in 64 bits, since a groove length times a page step or
    // position can exceed an int.
    const qint64 range = static_cast<qint64>(so->maximum) - so->minimum;
    // Without anything to scroll the thumb fills the groove, and the division by range is skipped.
    int thumbLen = grooveLen;
    int thumbPos = grooveStart;
    if (range > 0) {
      // The thumb's share of the groove is the page's share of the whole content. For a groove of
      // 200, a range of 0..300 and a page of 100, that is 200 * 100 / 400 = 50.
      qint64 l = static_cast<qint64>(grooveLen) * so->pageStep / (range + so->pageStep);
      // The lower limit is itself capped at the groove length, because std::clamp needs its low
      // bound not to exceed the high one.
      thumbLen = static_cast<int>(std::clamp<qint64>(l, std::min(kMinThumbLength, grooveLen), grooveLen));
      // The thumb travels only the part of the groove it does not cover. In the example above,
      // position 150 gives (200 - 50) * 150 / 300 = 75, and position 300 gives 150, where the
      // thumb touches the end.
      thumbPos = grooveStart + static_cast<int>(static_cast<qint64>(grooveLen - thumbLen) *
                                                (so->sliderPosition - so->minimum) / range);
    }
    // Turns a start and a length along the bar into a rectangle, so that the cases below need not
    // know the orientation.
    auto make = [&](int start, int len) {
      return horizontal ? QRect(r.left() + start, r.top(), len, thick)
                        : QRect(r.left(), r.top() + start, thick, len);
    };
    switch (sc) {
      case SC_ScrollBarSubLine:
        return make(0, b1);
      case SC_ScrollBarAddLine:
        return make(length - b2, b2);
      case SC_ScrollBarGroove:
        return make(grooveStart, grooveLen);
      case SC_ScrollBarSlider:
        return make(thumbPos, thumbLen);
      case SC_ScrollBarSubPage:
        // The page areas are what the thumb leaves of the groove on either side: with the thumb at
        // 75 and 50 long in a groove of 200, 0..75 before it and 125..200 after it.
        return make(grooveStart, thumbPos - grooveStart);
      case SC_ScrollBarAddPage:
        return make(thumbPos + thumbLen, grooveStart + grooveLen - thumbPos - thumbLen);
      default:
        return QRect();
    }
  }

  SubControl hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, const QPoint& pt,
                                   const QWidget* widget) const override {
    if (cc != CC_ScrollBar || !dynamic_cast<const CScrollBarUI*>(widget)) {
      return QProxyStyle::hitTestComplexControl(cc, opt, pt, widget);
    }
    // The order matters: the groove contains the thumb and both page areas, so it must be tried
    // last or it would hide them. A hidden button has an empty rectangle and is never hit.
    for (SubControl sc : {SC_ScrollBarSlider, SC_ScrollBarSubLine, SC_ScrollBarAddLine, SC_ScrollBarSubPage,
                          SC_ScrollBarAddPage, SC_ScrollBarGroove}) {
      if (subControlRect(cc, opt, sc, widget).contains(pt)) return sc;
    }
    return SC_None;
  }

  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* widget) const override {
    auto* bar = dynamic_cast<const CScrollBarUI*>(widget);
    auto* so = qstyleoption_cast<const QStyleOptionSlider*>(opt);
    if (cc != CC_ScrollBar || !bar || !so) {
      QProxyStyle::drawComplexControl(cc, opt, p, widget);
      return;
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    if (!DrawImageSpec(*p, so->rect, bar->BkNormalImage())) {
      p->fillRect(so->rect, ColorFromArgb(0x00FFFFFF));
    }
    const bool horizontal = so->orientation == Qt::Horizontal;
    for (SubControl sc : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
      QRect br = subControlRect(cc, opt, sc, widget);
      if (br.isEmpty()) continue;
      // A small chevron pointing the way the button scrolls.
      QPainterPath path;
      QPointF c = QRectF(br).center();
      // The arm length follows the button size: 10 pixels wide gives s = 2. The sign of d below
      // turns the chevron round, with its tip half of d past the centre.
      const qreal s = br.width() / 5.0;
      const bool forward = sc == SC_ScrollBarAddLine;
      if (horizontal) {
        qreal d = forward ? s : -s;
        path.moveTo(c.x() - d / 2, c.y() - s);
        path.lineTo(c.x() + d / 2, c.y());
        path.lineTo(c.x() - d / 2, c.y() + s);
      } else {
        qreal d = forward ? s : -s;
        path.moveTo(c.x() - s, c.y() - d / 2);
        path.lineTo(c.x(), c.y() + d / 2);
        path.lineTo(c.x() + s, c.y() - d / 2);
      }
      p->setPen(QPen(ColorFromArgb(theme::kTextMuted), 1.5));
      p->setBrush(Qt::NoBrush);
      p->drawPath(path);
    }
    // A bar with nothing to scroll shows no thumb at all, although subControlRect would give one
    // that fills the groove.
    if (so->maximum > so->minimum) {
      QRect thumb = subControlRect(cc, opt, SC_ScrollBarSlider, widget);
      // The hot and pushed looks apply only while the thumb itself is the active part, not when
      // the pointer is on an arrow or in the groove.
      const bool active = so->activeSubControls & SC_ScrollBarSlider;
      const bool pushed = active && (so->state & State_Sunken);
      const bool hot = active && (so->state & State_MouseOver);
      // A missing picture falls back one state at a time: pushed to hot, then to normal. If that
      // cannot be drawn either, the flat thumb below takes its place.
      const std::wstring& img = pushed && !bar->ThumbPushedImage().empty()         ? bar->ThumbPushedImage()
                                : (hot || pushed) && !bar->ThumbHotImage().empty() ? bar->ThumbHotImage()
                                                                                   : bar->ThumbNormalImage();
      if (!DrawImageSpec(*p, thumb, img)) {
        uint32_t color = pushed ? 0xFF8F9BAA : (hot ? 0xFFA9B3C0 : 0xFFC5CCD6);
        // The flat thumb is inset by 2 pixels across the bar and 1 along it. A bar 10 thick gets a
        // thumb 6 thick, and the radius of 3 makes its ends half circles.
        QRectF t = QRectF(thumb).adjusted(horizontal ? 1 : 2, horizontal ? 2 : 1, horizontal ? -1 : -2,
                                          horizontal ? -2 : -1);
        const qreal radius = std::min(t.width(), t.height()) / 2.0;
        p->setPen(Qt::NoPen);
        p->setBrush(ColorFromArgb(color));
        p->drawRoundedRect(t, radius, radius);
      }
    }
    p->restore();
  }
};

QStyle* ScrollBarStyle() {
  // QWidget::setStyle does not take ownership, so one instance can serve several bars and no bar
  // deletes it.
  static QStyle* style = new CScrollBarStyle;  // kept until exit: every skinned bar uses it
  return style;
}

}  // namespace

CScrollBarUI::CScrollBarUI(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  setStyle(ScrollBarStyle());
  // Hover events make the bar repaint when the pointer enters or leaves, which the hot look needs.
  setAttribute(Qt::WA_Hover, true);
  setMouseTracking(true);
}

void CScrollBarUI::SetShowButton1(bool show) {
  // The style asks for this flag each time it computes a rectangle, so a repaint is enough for the
  // groove to take up or give back the space.
  m_bShowButton1 = show;
  update();
}

void CScrollBarUI::SetShowButton2(bool show) {
  m_bShowButton2 = show;
  update();
}

void CScrollBarUI::SetThumbNormalImage(const std::wstring& image) {
  m_sThumbNormal = image;
  update();
}

void CScrollBarUI::SetThumbHotImage(const std::wstring& image) {
  m_sThumbHot = image;
  update();
}

void CScrollBarUI::SetThumbPushedImage(const std::wstring& image) {
  m_sThumbPushed = image;
  update();
}

void CScrollBarUI::SetBkNormalImage(const std::wstring& image) {
  m_sBkNormal = image;
  update();
}

void CScrollBarUI::SetFixedWidth(int thickness) {
  // Out of range values are pulled in, not refused: 2 becomes 4 and 100 becomes 64.
  m_nThickness = std::clamp(thickness, 4, 64);
  updateGeometry();
  // The scroll area reserves the bar's width from its size hint: ask it to lay out again.
  if (orientation() == Qt::Vertical) {
    setFixedWidth(m_nThickness);
  } else {
    setFixedHeight(m_nThickness);
  }
  update();
}

void CScrollBarUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Names not listed here are ignored. Both width and height set the thickness, whatever the
  // orientation.
  if (name == L"showbutton1") {
    SetShowButton1(ParseBool(value));
  } else if (name == L"showbutton2") {
    SetShowButton2(ParseBool(value));
  } else if (name == L"thumbnormalimage") {
    SetThumbNormalImage(value);
  } else if (name == L"thumbhotimage") {
    SetThumbHotImage(value);
  } else if (name == L"thumbpushedimage") {
    SetThumbPushedImage(value);
  } else if (name == L"bknormalimage") {
    SetBkNormalImage(value);
  } else if (name == L"width" || name == L"height") {
    // The present thickness is the fallback for text that gives no number.
    SetFixedWidth(ParseInt(value, m_nThickness));
  }
}

void CScrollBarUI::CopyLookFrom(const CScrollBarUI& other) {
  // The fields are set directly, without a repaint for each; SetFixedWidth comes last and does one
  // layout and repaint for them all. It applies the thickness by this bar's own orientation, which
  // is not copied.
  m_bShowButton1 = other.m_bShowButton1;
  m_bShowButton2 = other.m_bShowButton2;
  m_sThumbNormal = other.m_sThumbNormal;
  m_sThumbHot = other.m_sThumbHot;
  m_sThumbPushed = other.m_sThumbPushed;
  m_sBkNormal = other.m_sBkNormal;
  SetFixedWidth(other.m_nThickness);
}

QSize CScrollBarUI::sizeHint() const {
  // Only the size across the bar is replaced; the length stays as Qt suggests it.
  QSize s = QScrollBar::sizeHint();
  if (orientation() == Qt::Vertical) {
    s.setWidth(m_nThickness);
  } else {
    s.setHeight(m_nThickness);
  }
  return s;
}

}  // namespace qx::ui
