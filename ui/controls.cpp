// Edits, progress bars, sliders, GIF animation and the widget host.
#include "ui/controls.h"

#include <QBuffer>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "ui/paint_manager.h"
#include "ui/paint_utils.h"
#include "ui/skin.h"

namespace qx::ui {

// ---- CEditUI ----

CEditUI::CEditUI(QWidget* parent) : CLabelUI(parent) {
  setFocusPolicy(Qt::NoFocus);  // the editor inside takes the focus
  MakeEditor(false);
}

CEditUI::~CEditUI() = default;

// Builds the inner Qt editor afresh and hands it all the stored settings, so a switch between one
// line and many keeps the text, limits and looks. Exactly one of m_pLine and m_pMulti is set when
// it returns.
void CEditUI::MakeEditor(bool multiLine) {
  // The text must be read before the deletes, because GetText takes it from the editor that is
  // about to go.
  QString text = ToQ(GetText());
  delete m_pLine;
  delete m_pMulti;
  m_pLine = nullptr;
  m_pMulti = nullptr;
  QWidget* editor = nullptr;
  if (multiLine) {
    m_pMulti = new QPlainTextEdit(this);
    // The text goes in before the signal is connected, so filling a new editor raises no
    // "textchanged".
    m_pMulti->setPlainText(text);
    QObject::connect(m_pMulti, &QPlainTextEdit::textChanged, this, [this] {
      // QPlainTextEdit emits textChanged for program changes too, so SetText raises m_bSettingText
      // to keep those quiet.
      if (!m_bSettingText) SendNotify(notify::kTextChanged);
    });
    editor = m_pMulti;
  } else {
    m_pLine = new QLineEdit(this);
    m_pLine->setText(text);
    // textEdited fires only for the user's edits, so the one-line editor needs no check of
    // m_bSettingText.
    QObject::connect(m_pLine, &QLineEdit::textEdited, this, [this] { SendNotify(notify::kTextChanged); });
    QObject::connect(m_pLine, &QLineEdit::returnPressed, this, [this] { SendNotify(notify::kReturn); });
    editor = m_pLine;
  }
  // Focus lands on the inner editor, not on this control, so its focus events are watched in
  // eventFilter.
  editor->installEventFilter(this);
  editor->setGeometry(rect().marginsRemoved(m_rcTextPadding));
  editor->show();
  setFocusProxy(editor);
  // These setters write back the values already held in the members; the calls matter because each
  // one also pushes its value into the new editor.
  SetReadOnly(m_bReadOnly);
  SetPasswordMode(m_bPassword);
  SetMaxChar(m_nMaxChar);
  SetNumberOnly(m_bNumberOnly);
  SetTipValue(m_sTipValue);
  ApplyEditorLook();
}

// Carries the label's font, text colour and background choice over to the inner editor, which
// paints itself and knows nothing of the label's members. Call it after a change to any of them.
void CEditUI::ApplyEditorLook() {
  QWidget* editor = GetEditWidget();
  if (!editor) return;
  QFont f = CurrentFont();
  editor->setFont(f);
  QString css;
  // A layout that draws its own face (colour, picture, border) gets a bare editor on top.
  bool ownFace = (m_clrBk.isValid() && m_clrBk.alpha() > 0) || !m_sBkImage.empty() || m_nBorderSize > 0;
  if (ownFace) css += QStringLiteral("background: transparent; border: none;");
  // HexArgb keeps the alpha: opaque red becomes #ffff0000, a form that Qt style sheets accept.
  if (m_clrText.isValid()) css += QStringLiteral("color: %1;").arg(m_clrText.name(QColor::HexArgb));
  // With nothing to override, an empty sheet is set, which also clears an earlier one and gives
  // the editor its normal look back. Otherwise the rules are wrapped in a selector for the
  // editor's own class.
  editor->setStyleSheet(
      css.isEmpty()
          ? QString()
          : QStringLiteral("%1 { %2 }")
                .arg(m_pLine ? QStringLiteral("QLineEdit") : QStringLiteral("QPlainTextEdit"), css));
}

QWidget* CEditUI::GetEditWidget() const {
  if (m_pLine) return m_pLine;
  return m_pMulti;
}

// The editor holds the current text: typing does not write m_sText, which keeps what SetText last
// stored and is only the fallback when there is no editor.
std::wstring CEditUI::GetText() const {
  if (m_pLine) return FromQ(m_pLine->text());
  if (m_pMulti) return FromQ(m_pMulti->toPlainText());
  return m_sText;
}

// Text ends at the first NUL character, as a C string would: "ab", NUL, "cd" is stored as "ab".
// Both the editor and m_sText get the shortened text.
void CEditUI::SetText(const std::wstring& text) {
  size_t nul = text.find(L'\0');
  QString q = ToQ(nul == std::wstring::npos ? text : text.substr(0, nul));
  // setPlainText emits textChanged before it returns, so holding the flag across these two calls
  // is enough to mute it.
  m_bSettingText = true;
  if (m_pLine) m_pLine->setText(q);
  if (m_pMulti) m_pMulti->setPlainText(q);
  m_bSettingText = false;
  m_sText = FromQ(q);
}

void CEditUI::SetReadOnly(bool readOnly) {
  m_bReadOnly = readOnly;
  if (m_pLine) m_pLine->setReadOnly(readOnly);
  if (m_pMulti) m_pMulti->setReadOnly(readOnly);
}

bool CEditUI::IsReadOnly() const { return m_bReadOnly; }

// Only the one-line editor can hide its text. The wish is remembered in either mode and takes
// effect when MakeEditor next builds a one-line editor.
void CEditUI::SetPasswordMode(bool password) {
  m_bPassword = password;
  if (m_pLine) m_pLine->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
}

// Zero or less means no limit of its own, in which case the line edit gets 32767, Qt's default
// length. The limit is not applied to a multi-line editor.
void CEditUI::SetMaxChar(int maxChar) {
  m_nMaxChar = std::max(0, maxChar);
  if (m_pLine) m_pLine->setMaxLength(m_nMaxChar > 0 ? m_nMaxChar : 32767);
}

void CEditUI::SetNumberOnly(bool numberOnly) {
  m_bNumberOnly = numberOnly;
  if (!m_pLine) return;
  if (numberOnly) {
    // The pattern also matches an empty string, so the user can clear the field. The validator is
    // a child of the line edit and is deleted with it.
    m_pLine->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pLine));
  } else {
    m_pLine->setValidator(nullptr);
  }
}

void CEditUI::SetTipValue(const std::wstring& text) {
  m_sTipValue = text;
  if (m_pLine) m_pLine->setPlaceholderText(ToQ(text));
  if (m_pMulti) m_pMulti->setPlaceholderText(ToQ(text));
}

void CEditUI::SetMultiLine(bool multiLine) {
  // Leaving early when the mode stays the same keeps the present editor, with its cursor and undo
  // history, instead of replacing it.
  if (multiLine == IsMultiLine()) return;
  MakeEditor(multiLine);
}

void CEditUI::SetSelAll() {
  if (m_pLine) m_pLine->selectAll();
  if (m_pMulti) m_pMulti->selectAll();
}

void CEditUI::SetEnabled(bool enabled) {
  CLabelUI::SetEnabled(enabled);
  if (QWidget* e = GetEditWidget()) e->setEnabled(enabled);
}

void CEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"readonly") {
    SetReadOnly(ParseBool(value));
  } else if (name == L"password") {
    SetPasswordMode(ParseBool(value));
  } else if (name == L"maxchar") {
    SetMaxChar(ParseInt(value));
  } else if (name == L"numberonly") {
    SetNumberOnly(ParseBool(value));
  } else if (name == L"tipvalue") {
    SetTipValue(value);
  } else if (name == L"multiline") {
    // CLabelUI reads "multiline" as word wrap. The name is caught here first, so for an edit it
    // swaps the inner editor instead.
    SetMultiLine(ParseBool(value));
  } else {
    CLabelUI::SetAttribute(name, value);
    // The base class has only stored the new value at this point; the inner editor shows it once
    // its font and style sheet are rebuilt.
    if (name == L"font" || name == L"textcolor" || name == L"bkcolor" || name == L"bkimage" ||
        name == L"bordersize") {
      ApplyEditorLook();
    }
    if (name == L"textpadding") {
      if (QWidget* e = GetEditWidget()) e->setGeometry(rect().marginsRemoved(m_rcTextPadding));
    }
  }
}

void CEditUI::resizeEvent(QResizeEvent* event) {
  CLabelUI::resizeEvent(event);
  if (QWidget* e = GetEditWidget()) e->setGeometry(rect().marginsRemoved(m_rcTextPadding));
}

// Turns focus changes of the inner editor into "setfocus" and "killfocus". The event is passed on
// to the base class afterwards, so watching it does not consume it here.
bool CEditUI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == GetEditWidget()) {
    if (event->type() == QEvent::FocusIn) SendNotify(notify::kSetFocus);
    if (event->type() == QEvent::FocusOut) SendNotify(notify::kKillFocus);
  }
  return CLabelUI::eventFilter(watched, event);
}

// ---- CProgressUI ----

CProgressUI::CProgressUI(QWidget* parent) : CLabelUI(parent) { m_uAlign = Qt::AlignCenter; }

void CProgressUI::SetMinValue(int value) {
  m_nMin = value;
  update();
}

void CProgressUI::SetMaxValue(int value) {
  m_nMax = value;
  update();
}

// The value is stored as given and clamped only in Fraction, so min, max and value may be set in
// any order. GetValue can therefore return a number outside the range.
void CProgressUI::SetValue(int value) {
  m_nValue.store(value);
  if (QThread::currentThread() == thread()) {
    update();
    return;
  }
  // From a worker: one queued repaint at a time, carried out on the UI thread.
  if (!m_bRepaintQueued.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The flag is cleared before update, so a value stored from now on can queue a repaint
          // of its own and is not lost.
          m_bRepaintQueued = false;
          update();
        },
        Qt::QueuedConnection);
  }
}

void CProgressUI::SetHorizontal(bool horizontal) {
  m_bHorizontal = horizontal;
  update();
}

void CProgressUI::SetForeImage(const std::wstring& image) {
  m_sForeImage = image;
  update();
}

void CProgressUI::SetForeColor(const QColor& color) {
  m_clrFore = color;
  update();
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"min") {
    SetMinValue(ParseInt(value));
  } else if (name == L"max") {
    SetMaxValue(ParseInt(value));
  } else if (name == L"value") {
    SetValue(ParseInt(value));
  } else if (name == L"hor" || name == L"horizontal") {
    SetHorizontal(ParseBool(value));
  } else if (name == L"foreimage") {
    SetForeImage(value);
  } else if (name == L"forecolor") {
    SetForeColor(ParseColor(value));
  } else if (name == L"isstretchfore") {
    m_bStretchFore = ParseBool(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

// Gives the filled share from 0 to 1. With a range of 0 to 200, a value of 50 gives 0.25 and a
// value of 250 is clamped to 200 and gives 1. An empty or reversed range gives 0, which also
// avoids dividing by zero.
double CProgressUI::Fraction() const {
  const int mn = m_nMin.load(), mx = m_nMax.load();
  if (mx <= mn) return 0.0;
  const int v = std::clamp(m_nValue.load(), mn, mx);
  return static_cast<double>(v - mn) / static_cast<double>(mx - mn);
}

QRect CProgressUI::FilledRect() const {
  const double f = Fraction();
  QRect r = rect();
  if (m_bHorizontal) {
    r.setWidth(static_cast<int>(std::lround(r.width() * f)));
  } else {
    int h = static_cast<int>(std::lround(r.height() * f));
    // A vertical bar fills from the bottom up. QRect::bottom is the last row inside, hence the 1:
    // at height 100 and a quarter full, h is 25 and top is 99 + 1 - 25 = 75. At h = 0 the
    // rectangle is empty.
    r.setTop(r.bottom() + 1 - h);
  }
  return r;
}

void CProgressUI::PaintBkColor(QPainter& painter) {
  // A fully transparent colour counts as no colour, so the bar then draws its own track.
  if ((m_clrBk.isValid() && m_clrBk.alpha() > 0) || !m_sBkImage.empty()) {
    CControlUI::PaintBkColor(painter);
    return;
  }
  // Own look: a rounded track.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ColorFromArgb(theme::kTrack));
  // Half the shorter side makes the ends full half circles, whichever way the bar runs.
  const qreal radius = std::min(width(), height()) / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  painter.restore();
}

// Draws the filled part over the track: the fore image if there is one, otherwise a rounded bar in
// the fore colour or the theme's accent.
void CProgressUI::PaintStatusImage(QPainter& painter) {
  QRect filled = FilledRect();
  if (filled.isEmpty()) return;
  if (!m_sForeImage.empty()) {
    painter.save();
    painter.setClipRect(filled, Qt::IntersectClip);
    // The picture keeps its size and shows as far as the value reaches, unless stretched.
    DrawImageSpec(painter, m_bStretchFore ? filled : rect(), m_sForeImage);
    painter.restore();
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_clrFore.isValid() ? m_clrFore : ColorFromArgb(theme::kAccent));
  const qreal radius = std::min(width(), height()) / 2.0;
  // The whole bar is drawn but clipped to the filled part, so its round ends match those of the
  // track and the leading edge is straight. IntersectClip keeps a clip that is already set on the
  // painter.
  painter.setClipRect(filled, Qt::IntersectClip);
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  painter.restore();
}

// ---- CSliderUI ----

CSliderUI::CSliderUI(QWidget* parent) : CProgressUI(parent) {
  setAttribute(Qt::WA_Hover, true);
  // Without tracking, Qt sends moves only while a button is held, and the thumb could not light up
  // under a free pointer.
  setMouseTracking(true);
}

void CSliderUI::SetThumbSize(const QSize& size) {
  m_szThumb = size;
  update();
}
void CSliderUI::SetThumbImage(const std::wstring& image) {
  m_sThumbImage = image;
  update();
}
void CSliderUI::SetThumbHotImage(const std::wstring& image) {
  m_sThumbHotImage = image;
  update();
}
void CSliderUI::SetThumbPushedImage(const std::wstring& image) {
  m_sThumbPushedImage = image;
  update();
}

void CSliderUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"thumbsize") {
    SetThumbSize(ParseSize(value));
  } else if (name == L"thumbimage") {
    SetThumbImage(value);
  } else if (name == L"thumbhotimage") {
    SetThumbHotImage(value);
  } else if (name == L"thumbpushedimage") {
    SetThumbPushedImage(value);
  } else {
    CProgressUI::SetAttribute(name, value);
  }
}

// The thumb travels over the control's length less its own, so it stays inside at both ends. With
// width 114, a thumb of 14 and the value half way, x is 100 * 0.5 = 50. A vertical slider uses 1 -
// f because its minimum is at the bottom.
QRect CSliderUI::GetThumbRect() const {
  const double f = Fraction();
  if (m_bHorizontal) {
    int x = static_cast<int>(std::lround((width() - m_szThumb.width()) * f));
    return QRect(x, (height() - m_szThumb.height()) / 2, m_szThumb.width(), m_szThumb.height());
  }
  int y = static_cast<int>(std::lround((height() - m_szThumb.height()) * (1.0 - f)));
  return QRect((width() - m_szThumb.width()) / 2, y, m_szThumb.width(), m_szThumb.height());
}

// The inverse of GetThumbRect, taking the point as the thumb's centre. With width 114, a thumb of
// 14 and a range of 0 to 100, x = 57 gives (57 - 7) / 100 = 0.5, so 50. Points beyond the ends
// clamp to the minimum or maximum.
int CSliderUI::ValueAt(const QPoint& pt) const {
  const int mn = m_nMin.load(), mx = m_nMax.load();
  if (mx <= mn) return mn;
  double f = 0.0;
  if (m_bHorizontal) {
    // At least 1, so a control no longer than its thumb does not divide by zero.
    int span = std::max(1, width() - m_szThumb.width());
    f = (pt.x() - m_szThumb.width() / 2.0) / span;
  } else {
    int span = std::max(1, height() - m_szThumb.height());
    f = 1.0 - (pt.y() - m_szThumb.height() / 2.0) / span;
  }
  f = std::clamp(f, 0.0, 1.0);
  return mn + static_cast<int>(std::lround(f * (mx - mn)));
}

// Moves that leave the value as it was raise nothing. A release raises "valuechanged" even if the
// value did not change, and does not raise "movevaluechanged" as well. The value is stored first,
// so a handler that calls GetValue sees the new one.
void CSliderUI::DragTo(const QPoint& pt, bool release) {
  int v = ValueAt(pt);
  if (v != GetValue()) {
    SetValue(v);
    if (!release) SendNotify(notify::kMoveValueChanged);
  }
  if (release) SendNotify(notify::kValueChanged);
}

void CSliderUI::PaintBkColor(QPainter& painter) {
  // The own look draws a thin track with the thumb; only the layout's colour fills the box.
  CControlUI::PaintBkColor(painter);
}

void CSliderUI::PaintStatusImage(QPainter& painter) {
  // The track: a thin bar along the middle, filled up to the thumb.
  if (m_sForeImage.empty() && m_sBkImage.empty() && !(m_clrBk.isValid() && m_clrBk.alpha() > 0)) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QRect thumb = GetThumbRect();
    if (m_bHorizontal) {
      // The track is inset by half a thumb at each end, so the thumb's centre lies on a track end
      // at the minimum and maximum. With width 114 and a thumb of 14 it runs from 7 to 107.
      QRectF track(m_szThumb.width() / 2.0, height() / 2.0 - 2, width() - m_szThumb.width(), 4);
      painter.setBrush(ColorFromArgb(theme::kTrack));
      painter.drawRoundedRect(track, 2, 2);
      painter.setBrush(m_clrFore.isValid() ? m_clrFore : ColorFromArgb(theme::kAccent));
      painter.drawRoundedRect(QRectF(track.left(), track.top(), thumb.center().x() - track.left(), 4), 2, 2);
    } else {
      QRectF track(width() / 2.0 - 2, m_szThumb.height() / 2.0, 4, height() - m_szThumb.height());
      painter.setBrush(ColorFromArgb(theme::kTrack));
      painter.drawRoundedRect(track, 2, 2);
      painter.setBrush(m_clrFore.isValid() ? m_clrFore : ColorFromArgb(theme::kAccent));
      // The filled part runs from the thumb's centre down to the track's end, as the minimum is at
      // the bottom.
      painter.drawRoundedRect(
          QRectF(track.left(), thumb.center().y(), 4, track.bottom() - thumb.center().y()), 2, 2);
    }
    painter.restore();
  } else {
    CProgressUI::PaintStatusImage(painter);
  }
  QRect thumb = GetThumbRect();
  // Dragging outranks hovering, and a state without a picture of its own falls through to the
  // next, ending at the plain thumb image.
  const std::wstring& img = m_bDragging && !m_sThumbPushedImage.empty() ? m_sThumbPushedImage
                            : m_bHotThumb && !m_sThumbHotImage.empty()  ? m_sThumbHotImage
                                                                        : m_sThumbImage;
  if (!img.empty() && DrawImageSpec(painter, thumb, img)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(ColorFromArgb(isEnabled() ? theme::kAccent : theme::kTextDisabled), 2));
  painter.setBrush(ColorFromArgb(m_bDragging ? theme::kSurfacePushed : theme::kSurface));
  // The inset of 1 leaves room for the outer half of the 2 pixel pen, so the ring is not cut off
  // at the thumb's edge.
  painter.drawEllipse(QRectF(thumb).adjusted(1, 1, -1, -1));
  painter.restore();
}

// A press anywhere on the control, not just on the thumb, moves the value there at once and starts
// a drag. Other buttons are ignored, so the parent can have them.
void CSliderUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    event->ignore();
    return;
  }
  m_bDragging = true;
  DragTo(event->position().toPoint(), false);
  event->accept();
}

void CSliderUI::mouseMoveEvent(QMouseEvent* event) {
  bool hot = GetThumbRect().contains(event->position().toPoint());
  // Repaints only when the pointer crosses the thumb's edge, not for every move.
  if (hot != m_bHotThumb) {
    m_bHotThumb = hot;
    update();
  }
  if (m_bDragging) DragTo(event->position().toPoint(), false);
  event->accept();
}

void CSliderUI::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_bDragging) {
    event->ignore();
    return;
  }
  // Cleared before DragTo, so a "valuechanged" handler finds the drag already over.
  m_bDragging = false;
  DragTo(event->position().toPoint(), true);
  event->accept();
}

void CSliderUI::enterEvent(QEnterEvent* event) { CProgressUI::enterEvent(event); }

void CSliderUI::leaveEvent(QEvent* event) {
  m_bHotThumb = false;
  update();
  CProgressUI::leaveEvent(event);
}

// ---- CGifAnimUI ----

CGifAnimUI::CGifAnimUI(QWidget* parent) : CControlUI(parent) {}

// The movie reads from the buffer without owning it, so it has to go first. Members are destroyed
// in reverse order of declaration, which would free the buffer before the movie; the explicit
// resets prevent that.
CGifAnimUI::~CGifAnimUI() {
  if (m_pMovie) m_pMovie->stop();
  m_pMovie.reset();
  m_pBuffer.reset();
}

// Replaces the movie with the one named by m_sBkImage. If the name is empty, the file yields no
// bytes or Qt can't play it, both pointers end up null, so a non-null m_pMovie means a valid
// movie.
void CGifAnimUI::LoadMovie() {
  if (m_pMovie) m_pMovie->stop();
  m_pMovie.reset();
  m_pBuffer.reset();
  if (m_sBkImage.empty()) return;
  ImageSpec spec = ParseImageSpec(m_sBkImage);
  QByteArray bytes = CSkinResources::Instance().ReadFileBytes(spec.file);
  if (bytes.isEmpty()) return;
  m_pBuffer = std::make_unique<QBuffer>();
  m_pBuffer->setData(bytes);
  m_pBuffer->open(QIODevice::ReadOnly);
  m_pMovie = std::make_unique<QMovie>(m_pBuffer.get(), QByteArray());
  if (!m_pMovie->isValid()) {
    m_pMovie.reset();
    m_pBuffer.reset();
    return;
  }
  m_pMovie->setCacheMode(QMovie::CacheAll);
  QObject::connect(m_pMovie.get(), &QMovie::frameChanged, this, [this](int) { update(); });
  // Decodes the first frame now, so there is a picture to paint and a size to read even if the
  // movie is not started.
  m_pMovie->jumpToFrame(0);
  // The flag is read only here, so "autosize" must be set before the image to have an effect on
  // it.
  if (m_bAutoSize) {
    QSize s = m_pMovie->currentImage().size();
    SetFixedWidth(s.width());
    SetFixedHeight(s.height());
  }
  if (m_bAutoPlay && IsVisible()) m_pMovie->start();
}

void CGifAnimUI::SetBkImage(const std::wstring& image) {
  // Setting the same image again does not restart a loaded movie, but a load that failed earlier
  // is tried again.
  if (image == m_sBkImage && m_pMovie) return;
  m_sBkImage = image;
  LoadMovie();
  update();
}

// A paused movie goes on from its current frame, and a stopped one is started. If it is already
// running, nothing happens.
void CGifAnimUI::PlayGif() {
  if (!m_pMovie) return;
  if (m_pMovie->state() == QMovie::Paused) {
    m_pMovie->setPaused(false);
  } else if (m_pMovie->state() == QMovie::NotRunning) {
    m_pMovie->start();
  }
}

void CGifAnimUI::PauseGif() {
  if (m_pMovie && m_pMovie->state() == QMovie::Running) m_pMovie->setPaused(true);
}

// Unlike PauseGif, this goes back to the first frame and shows it.
void CGifAnimUI::StopGif() {
  if (!m_pMovie) return;
  m_pMovie->stop();
  m_pMovie->jumpToFrame(0);
  update();
}

bool CGifAnimUI::IsPlaying() const { return m_pMovie && m_pMovie->state() == QMovie::Running; }

int CGifAnimUI::GetFrameCount() const { return m_pMovie ? m_pMovie->frameCount() : 0; }

void CGifAnimUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"autoplay") {
    m_bAutoPlay = ParseBool(value);
    // Turning "autoplay" off stops a running movie. Turning it on only sets the flag that
    // LoadMovie reads.
    if (!m_bAutoPlay && m_pMovie) m_pMovie->stop();
  } else if (name == L"autosize") {
    m_bAutoSize = ParseBool(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CGifAnimUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  // Pausing instead of stopping keeps the current frame, so PlayGif can go on from it.
  if (!visible) PauseGif();
}

void CGifAnimUI::PaintBkImage(QPainter& painter) {
  if (!m_pMovie) return;
  QImage frame = m_pMovie->currentImage();
  if (frame.isNull()) return;
  QSize s = frame.size();
  // Frames are only ever shrunk, never enlarged. A 200x100 frame in a 100x100 control becomes
  // 100x50 and is centred at y = 25; a smaller one keeps its size.
  if (s.width() > width() || s.height() > height()) s.scale(size(), Qt::KeepAspectRatio);
  QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, frame);
}

// ---- CWndUI ----

CWndUI::CWndUI(QWidget* parent) : CControlUI(parent) {}

void CWndUI::SetWidget(QWidget* widget) {
  // Without this check, setting the same widget again would delete it and then go on using it.
  if (m_pWidget == widget) return;
  // The QPointer turns null if the widget was deleted elsewhere, so it is not deleted twice here.
  // Passing null to SetWidget just removes the old widget.
  delete m_pWidget.data();
  m_pWidget = widget;
  if (!widget) return;
  widget->setParent(this);
  widget->setGeometry(rect());
  // setParent hides a widget, so it has to be shown again explicitly.
  widget->show();
}

void CWndUI::SetLayoutPos(const QRect& rcInParent) {
  CControlUI::SetLayoutPos(rcInParent);
  // The child's coordinates start at this control's corner, so only the size of the layout
  // rectangle is used and not its position.
  if (m_pWidget) m_pWidget->setGeometry(QRect(QPoint(0, 0), rcInParent.size()));
}

void CWndUI::resizeEvent(QResizeEvent* event) {
  CControlUI::resizeEvent(event);
  if (m_pWidget) m_pWidget->setGeometry(rect());
}

}  // namespace qx::ui
