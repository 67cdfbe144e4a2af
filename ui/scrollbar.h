// A scroll bar drawn with skin pictures: thumb images for the normal, hot and pushed states,
// an optional background, arrow buttons that can be hidden, and a width of its own. Without
// pictures it is a thin flat bar. Lists use it for their rows.
#pragma once

#include <QColor>
#include <QScrollBar>
#include <string>

namespace qx::ui {

class CScrollBarUI : public QScrollBar {
 public:
  explicit CScrollBarUI(Qt::Orientation orientation, QWidget* parent = nullptr);

  void SetShowButton1(bool show);  // the up / left arrow
  void SetShowButton2(bool show);  // the down / right arrow
  bool IsShowButton1() const { return m_bShowButton1; }
  bool IsShowButton2() const { return m_bShowButton2; }
  void SetThumbNormalImage(const std::wstring& image);
  void SetThumbHotImage(const std::wstring& image);
  void SetThumbPushedImage(const std::wstring& image);
  void SetBkNormalImage(const std::wstring& image);
  // The bar's thickness (width of a vertical bar) in pixels.
  void SetFixedWidth(int thickness);
  int GetFixedWidth() const { return m_nThickness; }
  void SetAttribute(const std::wstring& name, const std::wstring& value);
  // Takes over another bar's looks (buttons, pictures, width).
  void CopyLookFrom(const CScrollBarUI& other);

  int GetScrollPos() const { return value(); }
  int GetScrollRange() const { return maximum(); }
  void SetScrollPos(int pos) { setValue(pos); }

  const std::wstring& ThumbNormalImage() const { return m_sThumbNormal; }
  const std::wstring& ThumbHotImage() const { return m_sThumbHot; }
  const std::wstring& ThumbPushedImage() const { return m_sThumbPushed; }
  const std::wstring& BkNormalImage() const { return m_sBkNormal; }

  QSize sizeHint() const override;

 private:
  bool m_bShowButton1 = false;
  bool m_bShowButton2 = false;
  int m_nThickness = 10;
  std::wstring m_sThumbNormal, m_sThumbHot, m_sThumbPushed, m_sBkNormal;
};

}  // namespace qx::ui
