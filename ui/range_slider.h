// A slider with two thumbs: a start and an end value in [min, max], start <= end at all
// times (range_slider_model.h keeps the values). The mouse takes the nearer thumb and drags
// it; the keyboard moves the thumb that was used last (the start thumb at first): Left and
// Down one step down, Right and Up one step up, Page Down and Page Up ten steps, Home and End
// to the bounds, Tab to the other thumb.
//
// Notifications: "movevaluechanged" while a thumb is dragged, "valuechanged" when the mouse
// is released or a key moved a thumb; wParam is the thumb (0 start, 1 end).
//
// Layout attributes: those of the slider, and "startvalue" / "endvalue" (also "lowvalue" /
// "highvalue").
#pragma once

#include "ui/controls.h"
#include "ui/range_slider_model.h"

namespace qx::ui {

class CSliderRangeUI : public CSliderUI {
 public:
  explicit CSliderRangeUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"SliderRangeUI"; }

  void SetRange(int min, int max);
  int GetStartValue() const { return m_model.GetStart(); }
  int GetEndValue() const { return m_model.GetEnd(); }
  void SetStartValue(int value);
  void SetEndValue(int value);
  const CRangeSliderModel& GetModel() const { return m_model; }
  // The thumb the keyboard moves.
  int GetActiveThumb() const { return m_nActiveThumb; }
  QRect GetStartThumbRect() const;
  QRect GetEndThumbRect() const;
  // Drags one thumb (0 start, 1 end) to a point, raising the notifications.
  void DragThumbTo(int thumb, const QPoint& pt, bool release);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintStatusImage(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QRect ThumbRectFor(int value) const;
  int ValueAtPoint(const QPoint& pt) const;

  CRangeSliderModel m_model;
  int m_nDragThumb = -1;
  int m_nActiveThumb = CRangeSliderModel::kStart;
};

}  // namespace qx::ui
