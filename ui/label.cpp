// Labels, buttons, options and check boxes.
#include "ui/label.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "ui/markup.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"

namespace qx::ui {

namespace {

// Replaces only the horizontal part and keeps the vertical one: right and top with "center"
// becomes centred and top. Any value other than "center" or "right" means left.
Qt::Alignment ParseHAlign(const std::wstring& v, Qt::Alignment current) {
  Qt::Alignment a = current & ~Qt::AlignHorizontal_Mask;
  if (v == L"center") return a | Qt::AlignHCenter;
  if (v == L"right") return a | Qt::AlignRight;
  return a | Qt::AlignLeft;
}

// The vertical counterpart of ParseHAlign. Any value other than "top" or "bottom" centres the text
// vertically.
Qt::Alignment ParseVAlign(const std::wstring& v, Qt::Alignment current) {
  Qt::Alignment a = current & ~Qt::AlignVertical_Mask;
  if (v == L"top") return a | Qt::AlignTop;
  if (v == L"bottom") return a | Qt::AlignBottom;
  return a | Qt::AlignVCenter;
}

}  // namespace

// ---- CLabelUI ----

CLabelUI::CLabelUI(QWidget* parent) : CControlUI(parent) {}

CLabelUI::~CLabelUI() = default;

void CLabelUI::SetText(const std::wstring& text) {
  CControlUI::SetText(text);
  // With automatic width the text decides how wide the label is, so the parent has to lay out its
  // children again.
  if (m_bAutoCalcWidth) NeedParentUpdate();
}

void CLabelUI::SetShowHtml(bool show) {
  if (m_bShowHtml == show) return;
  m_bShowHtml = show;
  if (show) {
    setMouseTracking(true);  // the cursor turns into a hand over links
  }
  update();
}

// A negative id selects the default font; CurrentFont looks the id up at each use.
void CLabelUI::SetFont(int id) {
  m_iFont = id;
  update();
}

void CLabelUI::SetTextColor(const QColor& color) {
  m_clrText = color;
  update();
}

void CLabelUI::SetDisabledTextColor(const QColor& color) {
  m_clrDisabledText = color;
  update();
}

void CLabelUI::SetTextAlign(Qt::Alignment align) {
  m_uAlign = align;
  update();
}

void CLabelUI::SetTextPadding(const QMargins& padding) {
  m_rcTextPadding = padding;
  update();
}

void CLabelUI::SetWordBreak(bool wrap) {
  m_bWordBreak = wrap;
  update();
}

void CLabelUI::SetEndEllipsis(bool ellipsis) {
  m_bEndEllipsis = ellipsis;
  update();
}

// Starts from the manager's default font and lets GetFont replace it when an id is set. A label
// without a manager falls back on the widget's own Qt font.
QFont CLabelUI::CurrentFont() const {
  CPaintManagerUI* pm = GetManager();
  QFont f = pm ? pm->GetDefaultFont() : font();
  if (pm && m_iFont >= 0) pm->GetFont(m_iFont, &f);
  return f;
}

// An invalid QColor means "not set". The label's own colour comes first, then the manager's
// default, then the theme's. A disabled label goes through the same steps with the disabled
// colours and does not use its normal text colour.
QColor CLabelUI::CurrentTextColor() const {
  CPaintManagerUI* pm = GetManager();
  if (!isEnabled()) {
    if (m_clrDisabledText.isValid()) return m_clrDisabledText;
    return pm ? pm->GetDefaultDisabledColor() : ColorFromArgb(theme::kTextDisabled);
  }
  if (m_clrText.isValid()) return m_clrText;
  return pm ? pm->GetDefaultTextColor() : ColorFromArgb(theme::kText);
}

// Measures the text for a given width, without the padding. The rectangle is very tall, so wrapped
// text has room to run on downwards, and at least 1 wide, so a zero or negative width still gives
// a usable rectangle.
QSize CLabelUI::MeasureText(int width) const {
  QRect rc(0, 0, std::max(1, width), 10000);
  if (m_bShowHtml) {
    // The markup object is created on first use, which can be here, in a const method, before the
    // label has ever been painted. The cast is for filling that cache.
    auto* self = const_cast<CLabelUI*>(this);
    if (!self->m_pMarkup) self->m_pMarkup = std::make_unique<CMarkupText>();
    CPaintManagerUI* pm = GetManager();
    // The text, fonts and link colour are handed over each time, since any of them may have
    // changed since the last measuring or painting.
    self->m_pMarkup->Set(m_sText, pm ? pm->GetFontLookup() : FontLookup(), CurrentFont(),
                         pm ? pm->GetDefaultLinkColor() : ColorFromArgb(theme::kAccent));
    return self->m_pMarkup->Measure(width, m_bWordBreak);
  }
  QFontMetrics fm(CurrentFont());
  int flags = m_bWordBreak ? Qt::TextWordWrap : Qt::TextSingleLine;
  return fm.boundingRect(rc, flags, ToQ(m_sText)).size();
}

QSize CLabelUI::EstimateSize(const QSize& available) const {
  QSize s = CControlUI::EstimateSize(available);
  // A width the base class already supplies wins. Otherwise the text width plus side padding is
  // used: text 60 wide with 5 on each side gives 70.
  if (m_bAutoCalcWidth && s.width() <= 0) {
    s.setWidth(MeasureText(available.width()).width() + m_rcTextPadding.left() + m_rcTextPadding.right());
  }
  return s;
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"font") {
    SetFont(ParseInt(value, -1));
  } else if (name == L"textcolor") {
    SetTextColor(ParseColor(value));
  } else if (name == L"disabledtextcolor") {
    SetDisabledTextColor(ParseColor(value));
  } else if (name == L"align") {
    // "align" and "valign" each change their own half of m_uAlign, so they can come in either
    // order.
    SetTextAlign(ParseHAlign(value, m_uAlign));
  } else if (name == L"valign") {
    SetTextAlign(ParseVAlign(value, m_uAlign));
  } else if (name == L"textpadding") {
    SetTextPadding(ParseMargins(value));
  } else if (name == L"showhtml") {
    SetShowHtml(ParseBool(value));
  } else if (name == L"wordbreak" || name == L"multiline") {
    SetWordBreak(ParseBool(value));
  } else if (name == L"endellipsis") {
    SetEndEllipsis(ParseBool(value));
  } else if (name == L"autocalcwidth") {
    m_bAutoCalcWidth = ParseBool(value);
    // Switching the mode can change the width, so the parent is asked to lay out again even though
    // the text is the same.
    NeedParentUpdate();
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

// Draws the text inside the padding, as markup or as plain text. Empty text, or padding that
// leaves no room, draws nothing.
void CLabelUI::PaintText(QPainter& painter) {
  if (m_sText.empty()) return;
  QRect rc = rect().marginsRemoved(m_rcTextPadding);
  if (rc.isEmpty()) return;
  const QColor color = CurrentTextColor();
  const QFont f = CurrentFont();
  CPaintManagerUI* pm = GetManager();
  if (m_bShowHtml) {
    if (!m_pMarkup) m_pMarkup = std::make_unique<CMarkupText>();
    m_pMarkup->Set(m_sText, pm ? pm->GetFontLookup() : FontLookup(), f,
                   pm ? pm->GetDefaultLinkColor() : ColorFromArgb(theme::kAccent));
    // LinkAt passes the same rectangle, alignment and wrapping to the markup. Keep the two in
    // step, or clicks will miss the links as drawn.
    m_pMarkup->Draw(painter, rc, m_uAlign, color, m_bWordBreak);
    return;
  }
  painter.save();
  painter.setFont(f);
  painter.setPen(color);
  QString text = ToQ(m_sText);
  int flags = static_cast<int>(m_uAlign);
  if (m_bWordBreak) {
    flags |= Qt::TextWordWrap;
  } else {
    flags |= Qt::TextSingleLine;
    // The ellipsis applies to single-line text only; wrapped text is not shortened.
    if (m_bEndEllipsis) text = painter.fontMetrics().elidedText(text, Qt::ElideRight, rc.width());
  }
  painter.drawText(rc, flags, text);
  painter.restore();
}

// Returns the link under a point in control coordinates, or an empty string. m_pMarkup is created
// by the first measuring or painting, so before that there is no link to find.
QString CLabelUI::LinkAt(const QPoint& pt) const {
  if (!m_bShowHtml || !m_pMarkup) return {};
  QRect rc = rect().marginsRemoved(m_rcTextPadding);
  return m_pMarkup->LinkAt(rc, pt, m_uAlign, m_bWordBreak);
}

// Remembers the link under a left press, so mouseReleaseEvent can tell a click from a drag. A
// press with another button, or beside a link, clears the memory and goes to the base class.
void CLabelUI::mousePressEvent(QMouseEvent* event) {
  m_sPressedLink = event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : QString();
  if (m_sPressedLink.isEmpty()) {
    CControlUI::mousePressEvent(event);
    return;
  }
  event->accept();
}

void CLabelUI::mouseReleaseEvent(QMouseEvent* event) {
  // Without a link from the press, the release is not the label's business and is left for the
  // parent.
  if (m_sPressedLink.isEmpty()) {
    event->ignore();
    return;
  }
  QString link = LinkAt(event->position().toPoint());
  // The link counts as clicked only if the button comes up over the same link. Pressing one and
  // releasing over another, or over plain text, sends nothing.
  bool same = link == m_sPressedLink;
  // The state is cleared and the event accepted before the notification goes out, so nothing here
  // touches the label after its handler has run.
  m_sPressedLink.clear();
  event->accept();
  if (same) {
    TNotifyUI msg;
    msg.sType = notify::kLink;
    msg.ptMouse = ToWindow(event->position().toPoint());
    msg.sParam = FromQ(link);
    SendNotify(msg);
  }
}

void CLabelUI::mouseMoveEvent(QMouseEvent* event) {
  if (m_bShowHtml)
    setCursor(LinkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  // The move is ignored after the cursor is set, so the parent still gets it.
  event->ignore();
}

// A label that wraps and starts at the top left unless its attributes say otherwise.
CTextUI::CTextUI(QWidget* parent) : CLabelUI(parent) {
  m_bWordBreak = true;
  m_uAlign = Qt::AlignLeft | Qt::AlignTop;
}

// ---- CButtonUI ----

CButtonUI::CButtonUI(QWidget* parent) : CLabelUI(parent) {
  m_uAlign = Qt::AlignHCenter | Qt::AlignVCenter;
  // The button takes the focus by the Tab key but not by a mouse click, so clicking it leaves the
  // focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover, true);
}

// The common end of a mouse click and a key press. It returns false, sending nothing, when the
// button is disabled or hidden. Being virtual, it lets COptionUI add its toggle for both kinds of
// input.
bool CButtonUI::Activate() {
  if (!isEnabled() || !IsVisible()) return false;
  SendNotify(notify::kClick);
  return true;
}

void CButtonUI::SetNormalImage(const std::wstring& image) {
  m_sNormalImage = image;
  update();
}
void CButtonUI::SetHotImage(const std::wstring& image) {
  m_sHotImage = image;
  update();
}
void CButtonUI::SetPushedImage(const std::wstring& image) {
  m_sPushedImage = image;
  update();
}
void CButtonUI::SetFocusedImage(const std::wstring& image) {
  m_sFocusedImage = image;
  update();
}
void CButtonUI::SetDisabledImage(const std::wstring& image) {
  m_sDisabledImage = image;
  update();
}
void CButtonUI::SetForeImage(const std::wstring& image) {
  m_sForeImage = image;
  update();
}
void CButtonUI::SetHotForeImage(const std::wstring& image) {
  m_sHotForeImage = image;
  update();
}
void CButtonUI::SetHotBkColor(const QColor& color) {
  m_clrHotBk = color;
  update();
}
void CButtonUI::SetPushedBkColor(const QColor& color) {
  m_clrPushedBk = color;
  update();
}
void CButtonUI::SetHotTextColor(const QColor& color) {
  m_clrHotText = color;
  update();
}
void CButtonUI::SetPushedTextColor(const QColor& color) {
  m_clrPushedText = color;
  update();
}

// Names not handled here go on to CLabelUI, so a button also takes the label's attributes.
void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"normalimage") {
    SetNormalImage(value);
  } else if (name == L"hotimage") {
    SetHotImage(value);
  } else if (name == L"pushedimage") {
    SetPushedImage(value);
  } else if (name == L"focusedimage") {
    SetFocusedImage(value);
  } else if (name == L"disabledimage") {
    SetDisabledImage(value);
  } else if (name == L"foreimage") {
    SetForeImage(value);
  } else if (name == L"hotforeimage") {
    SetHotForeImage(value);
  } else if (name == L"hotbkcolor") {
    SetHotBkColor(ParseColor(value));
  } else if (name == L"pushedbkcolor") {
    SetPushedBkColor(ParseColor(value));
  } else if (name == L"hottextcolor") {
    SetHotTextColor(ParseColor(value));
  } else if (name == L"pushedtextcolor") {
    SetPushedTextColor(ParseColor(value));
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

bool CButtonUI::HasSkinLook() const {
  // Any picture or colour of the layout's own means the layout decides the looks (a button
  // with only a hover colour is a flat one, as in a title bar).
  return !m_sNormalImage.empty() || !m_sHotImage.empty() || !m_sPushedImage.empty() || !m_sBkImage.empty() ||
         (m_clrBk.isValid() && m_clrBk.alpha() > 0) || !m_sForeImage.empty() || m_nBorderSize > 0 ||
         m_clrHotBk.isValid() || m_clrPushedBk.isValid();
}

void CButtonUI::PaintBkColor(QPainter& painter) {
  if (!HasSkinLook()) {
    // The library's own flat button: a white face with a thin border, tinted under the mouse.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor face = ColorFromArgb(theme::kSurface);
    if (m_bPushed) {
      face = ColorFromArgb(theme::kSurfacePushed);
    } else if (m_bHot) {
      face = ColorFromArgb(theme::kSurfaceHot);
    }
    // The border takes the accent colour while the button has the focus, which shows keyboard
    // users where they are.
    painter.setPen(QPen(ColorFromArgb(hasFocus() ? theme::kAccent : theme::kBorder), 1));
    painter.setBrush(face);
    // The half-pixel inset centres the 1 pixel pen on the outermost pixels, so the border stays
    // sharp and inside the button.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.restore();
    return;
  }
  // The base class paints m_clrBk, so the colour of the current state is put there for one call
  // and then restored. It is assigned directly because this runs while painting, where a call to
  // update would ask for another paint.
  QColor saved = m_clrBk;
  if (isEnabled() && m_bPushed && m_clrPushedBk.isValid()) {
    // Pushed comes before hot. A pushed button with no pushed colour uses the hot one while the
    // pointer is over it.
    m_clrBk = m_clrPushedBk;
  } else if (isEnabled() && m_bHot && m_clrHotBk.isValid()) {
    m_clrBk = m_clrHotBk;
  }
  CControlUI::PaintBkColor(painter);
  m_clrBk = saved;
}

// Draws one picture for the state and then the fore image on top, so the order of the two steps
// matters.
void CButtonUI::PaintStatusImage(QPainter& painter) {
  if (!isEnabled()) {
    // A disabled button with no disabled picture falls back to its normal one.
    if (!DrawImage(painter, m_sDisabledImage)) DrawImage(painter, m_sNormalImage);
  } else if (m_bPushed && !m_sPushedImage.empty()) {
    DrawImage(painter, m_sPushedImage);
  } else if ((m_bHot || m_bPushed) && !m_sHotImage.empty()) {
    DrawImage(painter, m_sHotImage);
  } else if (hasFocus() && !m_sFocusedImage.empty()) {
    DrawImage(painter, m_sFocusedImage);
  } else {
    DrawImage(painter, m_sNormalImage);
  }
  if ((m_bHot || m_bPushed) && !m_sHotForeImage.empty()) {
    DrawImage(painter, m_sHotForeImage);
  } else {
    DrawImage(painter, m_sForeImage);
  }
}

// Pushed comes before hot, and a pressed button without a pushed colour takes the hot one. A
// disabled button skips both, so CLabelUI can choose the disabled colour.
QColor CButtonUI::CurrentTextColor() const {
  if (isEnabled()) {
    if (m_bPushed && m_clrPushedText.isValid()) return m_clrPushedText;
    if ((m_bHot || m_bPushed) && m_clrHotText.isValid()) return m_clrHotText;
  }
  return CLabelUI::CurrentTextColor();
}

void CButtonUI::enterEvent(QEnterEvent* event) {
  m_bHot = true;
  update();
  CLabelUI::enterEvent(event);
}

void CButtonUI::leaveEvent(QEvent* event) {
  m_bHot = false;
  update();
  CLabelUI::leaveEvent(event);
}

void CButtonUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    event->ignore();
    return;
  }
  m_bPushed = true;
  update();
  event->accept();
}

// While a button is held, Qt keeps sending moves to this widget even from outside it. Tracking
// m_bHot here makes the highlight go off and on as the pointer is dragged out and back; m_bPushed
// stays set until the release.
void CButtonUI::mouseMoveEvent(QMouseEvent* event) {
  bool inside = rect().contains(event->position().toPoint());
  if (inside != m_bHot) {
    m_bHot = inside;
    update();
  }
  event->accept();
}

void CButtonUI::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  bool wasPushed = m_bPushed;
  // The pushed state is reset, and the event accepted, before Activate: its click handler may
  // delete the button, so nothing may touch the button after that call.
  m_bPushed = false;
  update();
  event->accept();
  // Needs both a press that began here and a release inside, so dragging off the button before
  // letting go cancels the click.
  if (wasPushed && rect().contains(event->position().toPoint())) Activate();
}

void CButtonUI::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Accepted first, so neither the event nor the button is used once the click handler has run.
    event->accept();
    Activate();
    return;
  }
  CLabelUI::keyPressEvent(event);
}

// ---- COptionUI ----

COptionUI::COptionUI(QWidget* parent) : CButtonUI(parent) {}

// Sends the click and then changes the selection. Without a group each activation toggles the
// option. In a group it can only be switched on, and goes off when another member is selected, so
// a second click leaves it as it is.
bool COptionUI::Activate() {
  // The QPointer turns null if a click handler deletes this option, which is checked before any
  // member is read again.
  QPointer<COptionUI> self(this);
  if (!CButtonUI::Activate()) return false;  // "click" comes before the toggle
  if (!self) return true;                    // the click handler deleted the option
  if (!m_sGroupName.empty()) {
    Selected(true);
  } else {
    Selected(!m_bSelected);
  }
  return true;
}

void COptionUI::SetGroup(const std::wstring& group) {
  m_sGroupName = group;
  if (m_bSelected && !group.empty()) {
    // Selected returns early when the state does not change. Clearing the flag first makes the
    // next call run in full, so the other members of the new group are switched off, without
    // notifications.
    m_bSelected = false;
    Selected(true, false);
  }
}

// Sets the state and, when switching on, switches off the other selected options of the group.
// Those calls pass false, so they do not walk the group again. Their notifications go out before
// this option's own. Without a manager there is no group to search, and only this option changes.
void COptionUI::Selected(bool selected, bool triggerEvent) {
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  update();
  QPointer<COptionUI> self(this);
  if (selected && !m_sGroupName.empty() && GetManager()) {
    for (COptionUI* other : GetManager()->GetOptionGroup(m_sGroupName)) {
      if (other != this && other->IsSelected()) other->Selected(false, triggerEvent);
    }
  }
  // The handlers of the other options may have deleted this one, so self is checked before
  // sending. The parameter is 1 for selected and 0 for not.
  if (self && triggerEvent) SendNotify(notify::kSelectChanged, selected ? 1 : 0, 0);
}

void COptionUI::SetSelectedImage(const std::wstring& image) {
  m_sSelectedImage = image;
  update();
}
void COptionUI::SetSelectedHotImage(const std::wstring& image) {
  m_sSelectedHotImage = image;
  update();
}
void COptionUI::SetSelectedTextColor(const QColor& color) {
  m_clrSelectedText = color;
  update();
}
void COptionUI::SetSelectedBkColor(const QColor& color) {
  m_clrSelectedBk = color;
  update();
}

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"group") {
    SetGroup(value);
  } else if (name == L"selected") {
    // A state given by the layout is set silently; no "selectchanged" is raised for it.
    Selected(ParseBool(value), false);
  } else if (name == L"selectedimage") {
    SetSelectedImage(value);
  } else if (name == L"selectedhotimage") {
    SetSelectedHotImage(value);
  } else if (name == L"selectedtextcolor") {
    SetSelectedTextColor(ParseColor(value));
  } else if (name == L"selectedbkcolor") {
    SetSelectedBkColor(ParseColor(value));
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

bool COptionUI::HasSkinLook() const {
  return CButtonUI::HasSkinLook() || !m_sSelectedImage.empty() ||
         (m_clrSelectedBk.isValid() && m_clrSelectedBk.alpha() > 0);
}

void COptionUI::PaintBkColor(QPainter& painter) {
  if (!HasSkinLook()) return;  // the indicator is drawn with the text
  // The selected colour outranks the hot and pushed ones, so CButtonUI, which would swap those in,
  // is bypassed and the base class paints directly.
  if (m_bSelected && m_clrSelectedBk.isValid()) {
    QColor saved = m_clrBk;
    m_clrBk = m_clrSelectedBk;
    CControlUI::PaintBkColor(painter);
    m_clrBk = saved;
    return;
  }
  CButtonUI::PaintBkColor(painter);
}

// A selected option tries its hot picture, then its selected one. DrawImage reports whether it
// drew anything, so a missing picture falls through, in the end to the button's pictures.
void COptionUI::PaintStatusImage(QPainter& painter) {
  if (m_bSelected) {
    if ((m_bHot || m_bPushed) && DrawImage(painter, m_sSelectedHotImage)) return;
    if (DrawImage(painter, m_sSelectedImage)) return;
  }
  CButtonUI::PaintStatusImage(painter);
}

QColor COptionUI::CurrentTextColor() const {
  // While the option is selected and enabled, this colour wins over the hot and pushed text
  // colours.
  if (isEnabled() && m_bSelected && m_clrSelectedText.isValid()) return m_clrSelectedText;
  return CButtonUI::CurrentTextColor();
}

QRect COptionUI::IndicatorRect() const {
  const int side = 16;
  // Centred vertically, 2 pixels from the left: in a control 30 high the box starts at y = 7. Its
  // right() is 17, the last column inside.
  return QRect(2, (height() - side) / 2, side, side);
}

void COptionUI::PaintText(QPainter& painter) {
  if (HasSkinLook()) {
    CButtonUI::PaintText(painter);
    return;
  }
  // Own look: an indicator at the left, the text after it.
  PaintIndicator(painter, IndicatorRect());
  // Padding and alignment are changed just for the base class's drawing and then put back. They
  // are assigned directly because the setters call update, and this runs during painting.
  QMargins saved = m_rcTextPadding;
  Qt::Alignment savedAlign = m_uAlign;
  // Leaves a gap after the indicator: 17 + 7 = 24 is the least left padding. A larger padding from
  // the layout is kept.
  m_rcTextPadding.setLeft(std::max(saved.left(), IndicatorRect().right() + 7));
  // The text has to follow the indicator, so it is aligned left whatever the layout says; the
  // vertical alignment is kept.
  m_uAlign = (m_uAlign & Qt::AlignVertical_Mask) | Qt::AlignLeft;
  CButtonUI::PaintText(painter);
  m_rcTextPadding = saved;
  m_uAlign = savedAlign;
}

void COptionUI::PaintIndicator(QPainter& painter, const QRect& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QColor ring = ColorFromArgb(m_bSelected ? theme::kAccent : (m_bHot ? theme::kAccentHot : theme::kBorder));
  // Disabled overrides the selected and hot colours, and the dot below takes the same grey because
  // it is filled with ring.
  if (!isEnabled()) ring = ColorFromArgb(theme::kTextDisabled);
  painter.setPen(QPen(ring, 1.5));
  painter.setBrush(ColorFromArgb(theme::kSurface));
  QRectF r = QRectF(box).adjusted(1, 1, -1, -1);
  painter.drawEllipse(r);
  if (m_bSelected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring);
    // The dot is half as wide as the circle: a box of 16 gives a circle of 14 and a dot of 7.
    painter.drawEllipse(r.adjusted(3.5, 3.5, -3.5, -3.5));
  }
  painter.restore();
}

// Replaces the option's circle with a box and a tick; clicking, selecting and the placing of the
// text stay as in COptionUI.
void CCheckBoxUI::PaintIndicator(QPainter& painter, const QRect& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QRectF r = QRectF(box).adjusted(1, 1, -1, -1);
  QColor accent = ColorFromArgb(isEnabled() ? theme::kAccent : theme::kTextDisabled);
  if (m_bSelected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(r, 3, 3);
    QPen tick(Qt::white, 2);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    painter.setPen(tick);
    QPainterPath path;
    // The tick's three points are fractions of the box, so it scales with it. In a box 14 wide
    // they lie at about (3.1, 7.3), (5.9, 10.1) and (10.9, 4.2) from its corner.
    path.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
    path.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
    // drawPath fills even an open path, so without this the accent brush would still be used on
    // the area between the two strokes.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  } else {
    painter.setPen(QPen(ColorFromArgb(m_bHot ? theme::kAccentHot : theme::kBorder), 1.5));
    painter.setBrush(ColorFromArgb(theme::kSurface));
    painter.drawRoundedRect(r, 3, 3);
  }
  painter.restore();
}

}  // namespace qx::ui
