// The scrolling image view of the preview window: one decoded image, scaled to fit its area
// (best fit) or at its own size with scroll bars (actual size). Where the image goes is
// PlaceImage (image_geometry.h); this widget only scrolls and paints.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include "preview/image_geometry.h"

namespace qxpreview {

class CScrollImageView : public QAbstractScrollArea {
 public:
  explicit CScrollImageView(QWidget* parent = nullptr);

  // Takes the image (a null image drops it); best fit, cleared at the next paint.
  void SetImage(const QImage& image);
  void BestFit();
  void ActualSize();
  int GetMode() const { return m_nMode; }
  bool HasImage() const { return !m_image.isNull(); }
  const QImage& GetImage() const { return m_image; }
  // The scroll range the view uses now (the client size in best fit).
  ImageScrollSize GetScrollSize() const { return m_scrollSize; }
  // Where the image is drawn now, in client coordinates before scrolling.
  ImagePlacement GetPlacement() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateScrollRange();

  QImage m_image;
  int m_nMode = kImageBestFit;
  bool m_bClear = false;
  ImageScrollSize m_scrollSize;
};

}  // namespace qxpreview
