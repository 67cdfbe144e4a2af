// Input and display controls: edits, progress bars, sliders, animated GIF pictures, and the
// host of a plain Qt widget. The two-thumb slider is in range_slider.h.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>
#include <string>

#include "ui/label.h"

class QBuffer;
class QLineEdit;
class QMovie;
class QPlainTextEdit;

namespace qx::ui {

// A one-line edit (or a multi-line one with multiline="true"). Raises "textchanged" when the
// user changes the text (not when SetText does), "return" for Return in a one-line edit,
// "setfocus" and "killfocus".
class CEditUI : public CLabelUI {
 public:
  explicit CEditUI(QWidget* parent = nullptr);
  ~CEditUI() override;
  std::wstring GetClass() const override { return L"EditUI"; }

  std::wstring GetText() const override;
  void SetText(const std::wstring& text) override;
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const;
  void SetPasswordMode(bool password);
  void SetMaxChar(int maxChar);
  void SetNumberOnly(bool numberOnly);
  void SetTipValue(const std::wstring& text);  // shown while the edit is empty
  void SetMultiLine(bool multiLine);
  bool IsMultiLine() const { return m_pMulti != nullptr; }
  // Selects the whole text.
  void SetSelAll();
  // The Qt edit inside (QLineEdit or QPlainTextEdit).
  QWidget* GetEditWidget() const;

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetEnabled(bool enabled) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PaintText(QPainter&) override {}

 private:
  void MakeEditor(bool multiLine);
  void ApplyEditorLook();
  QLineEdit* m_pLine = nullptr;
  QPlainTextEdit* m_pMulti = nullptr;
  bool m_bSettingText = false;
  bool m_bReadOnly = false;
  bool m_bPassword = false;
  bool m_bNumberOnly = false;
  int m_nMaxChar = 0;
  std::wstring m_sTipValue;
};

// A progress bar. SetValue may be called from any thread (a worker reports progress
// directly); the bar is repainted on the UI thread.
class CProgressUI : public CLabelUI {
 public:
  explicit CProgressUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"ProgressUI"; }

  int GetMinValue() const { return m_nMin.load(); }
  int GetMaxValue() const { return m_nMax.load(); }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  int GetValue() const { return m_nValue.load(); }
  void SetValue(int value);
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool horizontal);
  void SetForeImage(const std::wstring& image);
  void SetForeColor(const QColor& color);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;
  // The part of the track that the value fills.
  QRect FilledRect() const;
  double Fraction() const;

  std::atomic<int> m_nMin{0};
  std::atomic<int> m_nMax{100};
  std::atomic<int> m_nValue{0};
  std::atomic<bool> m_bRepaintQueued{false};
  bool m_bHorizontal = true;
  bool m_bStretchFore = false;
  std::wstring m_sForeImage;
  QColor m_clrFore;
};

// A slider: a progress bar with a thumb the user drags. Raises "movevaluechanged" while the
// thumb moves and "valuechanged" when the mouse is released.
class CSliderUI : public CProgressUI {
 public:
  explicit CSliderUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"SliderUI"; }

  void SetThumbSize(const QSize& size);
  void SetThumbImage(const std::wstring& image);
  void SetThumbHotImage(const std::wstring& image);
  void SetThumbPushedImage(const std::wstring& image);
  QRect GetThumbRect() const;
  // Moves the value as a drag to the point (control coordinates) would, raising the
  // notifications as the mouse does.
  void DragTo(const QPoint& pt, bool release);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  int ValueAt(const QPoint& pt) const;

  QSize m_szThumb{14, 14};
  std::wstring m_sThumbImage, m_sThumbHotImage, m_sThumbPushedImage;
  bool m_bDragging = false;
  bool m_bHotThumb = false;
};

// An animated GIF of the skin (bkimage), played with Qt's movie player.
class CGifAnimUI : public CControlUI {
 public:
  explicit CGifAnimUI(QWidget* parent = nullptr);
  ~CGifAnimUI() override;
  std::wstring GetClass() const override { return L"GifAnimUI"; }

  void SetBkImage(const std::wstring& image) override;
  void PlayGif();
  void PauseGif();
  void StopGif();
  bool IsPlaying() const;
  int GetFrameCount() const;
  void SetAutoPlay(bool autoPlay) { m_bAutoPlay = autoPlay; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetVisible(bool visible) override;

 protected:
  void PaintBkImage(QPainter& painter) override;

 private:
  void LoadMovie();
  std::unique_ptr<QMovie> m_pMovie;
  std::unique_ptr<QBuffer> m_pBuffer;
  bool m_bAutoPlay = true;
  bool m_bAutoSize = false;
};

// Hosts a plain Qt widget (a tree view, a drawing surface, a native child) inside a layout:
// the widget fills the control, and is shown and hidden with it. The control owns it.
class CWndUI : public CControlUI {
 public:
  explicit CWndUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"WndUI"; }
  // Takes the widget (the previous one is deleted).
  void SetWidget(QWidget* widget);
  QWidget* GetWidget() const { return m_pWidget; }
  void SetLayoutPos(const QRect& rcInParent) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> m_pWidget;
};

}  // namespace qx::ui
