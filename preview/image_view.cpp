/*
 * Shows one image in a scroll area, with the geometry left to PlaceImage and ImageScrollRange. A
 * new image or mode updates the scroll range and requests a repaint; paintEvent then works out the
 * placement afresh from the current viewport size. Resizing updates the range too, so the bars
 * follow the viewport.
 */
#include "preview/image_view.h"

#include <QPainter>
#include <QScrollBar>

namespace qxpreview {

CScrollImageView::CScrollImageView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CScrollImageView::SetImage(const QImage& image) {
  m_image = image;
  m_nMode = kImageBestFit;
  if (!m_image.isNull()) m_bClear = true;
  UpdateScrollRange();
  viewport()->update();
}

void CScrollImageView::BestFit() {
  m_nMode = kImageBestFit;
  if (!m_image.isNull()) m_bClear = true;
  UpdateScrollRange();
  viewport()->update();
}

void CScrollImageView::ActualSize() {
  m_nMode = kImageActualSize;
  if (!m_image.isNull()) m_bClear = true;
  UpdateScrollRange();
  viewport()->update();
}

void CScrollImageView::UpdateScrollRange() {
  const QSize client = viewport()->size();
  m_scrollSize = m_image.isNull() ? ImageScrollSize{client.width(), client.height()}
                                  : ImageScrollRange(m_nMode, client.width(), client.height(),
                                                     m_image.width(), m_image.height());
  horizontalScrollBar()->setPageStep(client.width());
  verticalScrollBar()->setPageStep(client.height());
  // An image 1000 wide in an 800 wide viewport scrolls from 0 to 200. In best fit the range is 0
  // to 0, which hides the bars under the as-needed policy.
  horizontalScrollBar()->setRange(0, std::max(0, m_scrollSize.Width - client.width()));
  verticalScrollBar()->setRange(0, std::max(0, m_scrollSize.Height - client.height()));
}

ImagePlacement CScrollImageView::GetPlacement() const {
  const QSize client = viewport()->size();
  return PlaceImage(m_nMode, client.width(), client.height(), m_image.width(), m_image.height());
}

void CScrollImageView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // The whole surface is white under the image (also after a mode switch).
  painter.fillRect(viewport()->rect(), Qt::white);
  m_bClear = false;
  if (m_image.isNull()) return;
  ImagePlacement at = GetPlacement();
  if (at.Width <= 0 || at.Height <= 0) return;
  if (m_nMode == kImageActualSize) {
    // The placement ignores scrolling, so the bar values are subtracted here: at value 200 an
    // image placed at 0 is drawn from -200.
    at.X -= horizontalScrollBar()->value();
    at.Y -= verticalScrollBar()->value();
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRect(at.X, at.Y, at.Width, at.Height), m_image, m_image.rect());
}

void CScrollImageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

// Repaints everything instead of shifting pixels, since paintEvent reads the bar values itself.
void CScrollImageView::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace qxpreview
