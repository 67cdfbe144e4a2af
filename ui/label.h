// Text controls: labels (plain or with the inline mark-up of markup.h), multi-line texts,
// buttons with state images, options (grouped: one selected per group), check boxes.
//
// Button-like controls raise "click" when activated (mouse released over them, Space or
// Return while focused, or Activate called); an option or check box raises "click" first and
// toggles afterwards, then raises "selectchanged".
#pragma once

#include <memory>
#include <string>

#include "ui/control.h"

namespace qx::ui {

class CMarkupText;

class CLabelUI : public CControlUI {
 public:
  explicit CLabelUI(QWidget* parent = nullptr);
  ~CLabelUI() override;
  std::wstring GetClass() const override { return L"LabelUI"; }

  void SetText(const std::wstring& text) override;
  // Mark-up rendering of the text on or off.
  void SetShowHtml(bool show);
  bool IsShowHtml() const { return m_bShowHtml; }
  // A skin font number (-1: the window's default font).
  void SetFont(int id);
  int GetFont() const { return m_iFont; }
  void SetTextColor(const QColor& color);
  QColor GetTextColor() const { return m_clrText; }
  void SetDisabledTextColor(const QColor& color);
  // Qt alignment flags (horizontal and vertical).
  void SetTextAlign(Qt::Alignment align);
  Qt::Alignment GetTextAlign() const { return m_uAlign; }
  void SetTextPadding(const QMargins& padding);
  void SetWordBreak(bool wrap);
  void SetEndEllipsis(bool ellipsis);
  // Text size for the current width (used by autocalcwidth).
  QSize MeasureText(int width) const;

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  QSize EstimateSize(const QSize& available) const override;

 protected:
  void PaintText(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  QFont CurrentFont() const;
  // The colour to draw the text with now (state colours of buttons override it).
  virtual QColor CurrentTextColor() const;
  QString LinkAt(const QPoint& pt) const;

  int m_iFont = -1;
  QColor m_clrText;
  QColor m_clrDisabledText;
  Qt::Alignment m_uAlign = Qt::AlignLeft | Qt::AlignVCenter;
  QMargins m_rcTextPadding;
  bool m_bShowHtml = false;
  bool m_bWordBreak = false;
  bool m_bEndEllipsis = false;
  bool m_bAutoCalcWidth = false;
  std::unique_ptr<CMarkupText> m_pMarkup;
  QString m_sPressedLink;
};

// A label whose text wraps at word boundaries and starts at the top.
class CTextUI : public CLabelUI {
 public:
  explicit CTextUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"TextUI"; }
};

class CButtonUI : public CLabelUI {
 public:
  explicit CButtonUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"ButtonUI"; }

  // Raises "click" (nothing when disabled or hidden). False when nothing was raised.
  virtual bool Activate();

  void SetNormalImage(const std::wstring& image);
  void SetHotImage(const std::wstring& image);
  void SetPushedImage(const std::wstring& image);
  void SetFocusedImage(const std::wstring& image);
  void SetDisabledImage(const std::wstring& image);
  void SetForeImage(const std::wstring& image);
  void SetHotForeImage(const std::wstring& image);
  void SetHotBkColor(const QColor& color);
  void SetPushedBkColor(const QColor& color);
  void SetHotTextColor(const QColor& color);
  void SetPushedTextColor(const QColor& color);
  bool IsHot() const { return m_bHot; }
  bool IsPushed() const { return m_bPushed; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;
  QColor CurrentTextColor() const override;
  // Draws the library's own look when the layout gives no picture and no colour.
  virtual bool HasSkinLook() const;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  std::wstring m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage;
  std::wstring m_sForeImage, m_sHotForeImage;
  QColor m_clrHotBk, m_clrPushedBk;
  QColor m_clrHotText, m_clrPushedText;
  bool m_bHot = false;
  bool m_bPushed = false;
};

class COptionUI : public CButtonUI {
 public:
  explicit COptionUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"OptionUI"; }

  bool Activate() override;
  const std::wstring& GetGroup() const { return m_sGroupName; }
  void SetGroup(const std::wstring& group);
  bool IsSelected() const { return m_bSelected; }
  // Selects or clears; selecting clears the other options of the group. Raises
  // "selectchanged" for each option that changed when triggerEvent is true.
  virtual void Selected(bool selected, bool triggerEvent = true);

  void SetSelectedImage(const std::wstring& image);
  void SetSelectedHotImage(const std::wstring& image);
  void SetSelectedTextColor(const QColor& color);
  void SetSelectedBkColor(const QColor& color);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;
  void PaintText(QPainter& painter) override;
  QColor CurrentTextColor() const override;
  bool HasSkinLook() const override;
  // The library's own indicator (a round one for grouped options, a box for check boxes).
  virtual void PaintIndicator(QPainter& painter, const QRect& box);
  QRect IndicatorRect() const;

  std::wstring m_sGroupName;
  bool m_bSelected = false;
  std::wstring m_sSelectedImage, m_sSelectedHotImage;
  QColor m_clrSelectedText, m_clrSelectedBk;
};

class CCheckBoxUI : public COptionUI {
 public:
  explicit CCheckBoxUI(QWidget* parent = nullptr) : COptionUI(parent) {}
  std::wstring GetClass() const override { return L"CheckBoxUI"; }
  void SetCheck(bool check, bool triggerEvent = true) { Selected(check, triggerEvent); }
  bool GetCheck() const { return IsSelected(); }

 protected:
  void PaintIndicator(QPainter& painter, const QRect& box) override;
};

}  // namespace qx::ui
