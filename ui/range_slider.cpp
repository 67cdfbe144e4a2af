// The two-thumb slider (see range_slider.h) and its values (range_slider_model.h).
#include "ui/range_slider.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/paint_utils.h"

namespace qx::ui {

// ---- CRangeSliderModel ----

void CRangeSliderModel::SetRange(int min, int max) {
  // The bounds are stored first because both clamps read them, and the start before the end
  // because the end's lower limit is the new start. With thumbs at 20 and 80, SetRange(90, 60)
  // gives the range 90..90 and puts both thumbs on 90. Widening moves no thumb: going from 0..100
  // to 0..200 leaves an end of 100 where it was.
  m_nMin = min;
  m_nMax = std::max(min, max);
  m_nStart = std::clamp(m_nStart, m_nMin, m_nMax);
  m_nEnd = std::clamp(m_nEnd, m_nStart, m_nMax);
}

bool CRangeSliderModel::SetStart(int value) {
  // The upper limit is the end thumb, not m_nMax, which keeps start <= end. With an end of 80,
  // SetStart(95) stores 80.
  const int v = std::clamp(value, m_nMin, m_nEnd);
  const bool moved = v != m_nStart;
  m_nStart = v;
  return moved;
}

bool CRangeSliderModel::SetEnd(int value) {
  const int v = std::clamp(value, m_nStart, m_nMax);
  const bool moved = v != m_nEnd;
  m_nEnd = v;
  return moved;
}

bool CRangeSliderModel::Step(int thumb, int delta) {
  // In 64 bits, so that a step from a bound never wraps.
  const long long target = static_cast<long long>(GetValue(thumb)) + delta;
  // Only the range is applied here, before the narrowing to int; SetValue then adds the limit of
  // the other thumb. In 0..100 with thumbs at 20 and 25, Step(kStart, 10) aims at 30 and stops at
  // 25.
  const int v = static_cast<int>(std::clamp<long long>(target, m_nMin, m_nMax));
  return SetValue(thumb, v);
}

int CRangeSliderModel::PickThumb(int value) const {
  const long long ds = std::llabs(static_cast<long long>(value) - m_nStart);
  const long long de = std::llabs(static_cast<long long>(value) - m_nEnd);
  if (ds < de) return kStart;
  if (de < ds) return kEnd;
  // Reached only at equal distances. With thumbs at 20 and 80, a press at 50 is 30 away from both
  // and takes the end thumb; with both at 40, a press at 30 takes the start thumb.
  return value < m_nStart ? kStart : kEnd;
}

int CRangeSliderModel::ValueAtPosition(double position, double trackLength) const {
  // Without a range or a track length there is no scale to divide by; the negated test also
  // catches a NaN length.
  if (m_nMax <= m_nMin || !(trackLength > 0)) return m_nMin;
  const double f = std::clamp(position / trackLength, 0.0, 1.0);
  // In 10..20 on a track of 200, position 50 gives 0.25 * 10 = 2.5, which lround takes to 3, so
  // the value is 13. The subtraction is done in double because max - min may not fit an int.
  return m_nMin + static_cast<int>(std::lround(f * (static_cast<double>(m_nMax) - m_nMin)));
}

double CRangeSliderModel::PositionOfValue(int value, double trackLength) const {
  if (m_nMax <= m_nMin || !(trackLength > 0)) return 0.0;
  const double f = (static_cast<double>(std::clamp(value, m_nMin, m_nMax)) - m_nMin) /
                   (static_cast<double>(m_nMax) - m_nMin);
  return f * trackLength;
}

// ---- CSliderRangeUI ----

CSliderRangeUI::CSliderRangeUI(QWidget* parent) : CSliderUI(parent) {
  // Both Tab and a click must be able to give the focus, since the keys act only on a focused
  // widget.
  setFocusPolicy(Qt::StrongFocus);
  SetRange(0, 100);
}

void CSliderRangeUI::SetRange(int min, int max) {
  m_model.SetRange(min, max);
  // The bounds are read back from the model, not taken from the arguments, so that the base slider
  // agrees with it when max was below min.
  SetMinValue(m_model.GetMin());
  SetMaxValue(m_model.GetMax());
  update();
}

void CSliderRangeUI::SetStartValue(int value) {
  m_model.SetStart(value);
  update();
}

void CSliderRangeUI::SetEndValue(int value) {
  m_model.SetEnd(value);
  update();
}

void CSliderRangeUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // A thumb value is clamped against the range and the other thumb as they are now, so the order
  // of attributes counts: under the default range, an endvalue of 150 read before a max of 200 is
  // cut to 100.
  if (name == L"startvalue" || name == L"lowvalue") {
    SetStartValue(ParseInt(value));
  } else if (name == L"endvalue" || name == L"highvalue") {
    SetEndValue(ParseInt(value));
  } else if (name == L"min") {
    SetRange(ParseInt(value), m_model.GetMax());
  } else if (name == L"max") {
    SetRange(m_model.GetMin(), ParseInt(value));
  } else {
    CSliderUI::SetAttribute(name, value);
  }
}

QRect CSliderRangeUI::ThumbRectFor(int value) const {
  // The track is the width less one thumb, because the position is the thumb's left edge. A width
  // of 220 and a thumb of 20 leave 200, so value 25 of 0..100 gives x = 50. A widget narrower than
  // its thumb gets x = 0.
  const double track = std::max(0, width() - m_szThumb.width());
  const int x = static_cast<int>(std::lround(m_model.PositionOfValue(value, track)));
  return QRect(x, (height() - m_szThumb.height()) / 2, m_szThumb.width(), m_szThumb.height());
}

int CSliderRangeUI::ValueAtPoint(const QPoint& pt) const {
  // The inverse of ThumbRectFor: half a thumb is taken off because the pointer stands for the
  // thumb's centre. With the same sizes, x = 60 gives position 50 and value 25 again.
  const double track = std::max(1, width() - m_szThumb.width());
  return m_model.ValueAtPosition(pt.x() - m_szThumb.width() / 2.0, track);
}

QRect CSliderRangeUI::GetStartThumbRect() const { return ThumbRectFor(m_model.GetStart()); }
QRect CSliderRangeUI::GetEndThumbRect() const { return ThumbRectFor(m_model.GetEnd()); }

void CSliderRangeUI::DragThumbTo(int thumb, const QPoint& pt, bool release) {
  const int which = thumb == CRangeSliderModel::kStart ? CRangeSliderModel::kStart : CRangeSliderModel::kEnd;
  m_nActiveThumb = which;
  // The model changes before a notification goes out, so a handler that reads the values sees the
  // new ones.
  const bool changed = m_model.SetValue(which, ValueAtPoint(pt));
  update();
  // Several pixels can map to one value, so moves are reported only on a change. The release is
  // reported even without one, to tell listeners that the drag is over.
  if (changed && !release) SendNotify(notify::kMoveValueChanged, static_cast<uintptr_t>(which), 0);
  if (release) SendNotify(notify::kValueChanged, static_cast<uintptr_t>(which), 0);
}

void CSliderRangeUI::PaintStatusImage(QPainter& painter) {
  const QRect a = GetStartThumbRect();
  const QRect b = GetEndThumbRect();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  // The groove starts and ends half a thumb inside the widget, which is the stretch the thumb
  // centres travel.
  const QRectF track(m_szThumb.width() / 2.0, height() / 2.0 - 2, width() - m_szThumb.width(), 4);
  painter.setBrush(ColorFromArgb(theme::kTrack));
  painter.drawRoundedRect(track, 2, 2);
  painter.setBrush(m_clrFore.isValid() ? m_clrFore : ColorFromArgb(theme::kAccent));
  painter.drawRoundedRect(QRectF(a.center().x(), track.top(), b.center().x() - a.center().x(), 4), 2, 2);
  painter.restore();
  for (int thumb : {CRangeSliderModel::kStart, CRangeSliderModel::kEnd}) {
    const QRect rc = thumb == CRangeSliderModel::kStart ? a : b;
    // The drawn circle is the fallback for a thumb without a picture or whose picture could not be
    // drawn. The end thumb comes second and so lies on top when they overlap.
    if (!m_sThumbImage.empty() && DrawImageSpec(painter, rc, m_sThumbImage)) continue;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool active = hasFocus() && thumb == m_nActiveThumb;
    painter.setPen(QPen(ColorFromArgb(isEnabled() ? theme::kAccent : theme::kTextDisabled), active ? 3 : 2));
    painter.setBrush(ColorFromArgb(m_nDragThumb == thumb ? theme::kSurfacePushed : theme::kSurface));
    painter.drawEllipse(QRectF(rc).adjusted(1, 1, -1, -1));
    painter.restore();
  }
}

void CSliderRangeUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const QPoint pt = event->position().toPoint();
  m_nDragThumb = m_model.PickThumb(ValueAtPoint(pt));
  DragThumbTo(m_nDragThumb, pt, false);
  event->accept();
}

void CSliderRangeUI::mouseMoveEvent(QMouseEvent* event) {
  if (m_nDragThumb >= 0) DragThumbTo(m_nDragThumb, event->position().toPoint(), false);
  event->accept();
}

void CSliderRangeUI::mouseReleaseEvent(QMouseEvent* event) {
  if (m_nDragThumb < 0) {
    event->ignore();
    return;
  }
  const int thumb = m_nDragThumb;
  // Cleared before the last DragThumbTo, so that the repaint and any handler already find the drag
  // ended.
  m_nDragThumb = -1;
  DragThumbTo(thumb, event->position().toPoint(), true);
  event->accept();
}

void CSliderRangeUI::keyPressEvent(QKeyEvent* event) {
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  const int thumb = m_nActiveThumb;
  const long long span = static_cast<long long>(m_model.GetMax()) - m_model.GetMin();
  bool moved = false;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      moved = m_model.Step(thumb, -1);
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
      moved = m_model.Step(thumb, 1);
      break;
    case Qt::Key_PageDown:
      moved = m_model.Step(thumb, -10);
      break;
    case Qt::Key_PageUp:
      moved = m_model.Step(thumb, 10);
      break;
    case Qt::Key_Home:
      // Home and End step by the whole span and leave it to Step to stop at the bound or the other
      // thumb. The cap keeps the cast within int.
      moved = m_model.Step(thumb, static_cast<int>(-std::min<long long>(span, 0x7FFFFFFF)));
      break;
    case Qt::Key_End:
      moved = m_model.Step(thumb, static_cast<int>(std::min<long long>(span, 0x7FFFFFFF)));
      break;
    default:
      CSliderUI::keyPressEvent(event);
      return;
  }
  update();
  if (moved) SendNotify(notify::kValueChanged, static_cast<uintptr_t>(thumb), 0);
  event->accept();
}

void CSliderRangeUI::focusInEvent(QFocusEvent* event) {
  // Tab comes to the start thumb first, Shift+Tab to the end thumb.
  if (event->reason() == Qt::TabFocusReason) m_nActiveThumb = CRangeSliderModel::kStart;
  if (event->reason() == Qt::BacktabFocusReason) m_nActiveThumb = CRangeSliderModel::kEnd;
  CSliderUI::focusInEvent(event);
  update();
}

bool CSliderRangeUI::focusNextPrevChild(bool next) {
  // Tab from the start thumb goes to the end thumb and Shift+Tab back; beyond them focus
  // moves on as usual.
  if (next && m_nActiveThumb == CRangeSliderModel::kStart) {
    m_nActiveThumb = CRangeSliderModel::kEnd;
    update();
    // True tells Qt that the key was dealt with, so the focus stays on this widget.
    return true;
  }
  if (!next && m_nActiveThumb == CRangeSliderModel::kEnd) {
    m_nActiveThumb = CRangeSliderModel::kStart;
    update();
    return true;
  }
  return CSliderUI::focusNextPrevChild(next);
}

}  // namespace qx::ui
