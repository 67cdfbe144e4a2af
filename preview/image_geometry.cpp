/*
 * Computes where an image goes in a client area and how far it scrolls, from the mode and sizes
 * alone.
 */
#include "preview/image_geometry.h"

namespace qxpreview {

ImagePlacement PlaceImage(int mode, int W, int H, int w, int h, int L, int T) {
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return {};
  const bool fits = w <= W && h <= H;
  if (mode == kImageActualSize && !fits) {
    if (w > W && h < H) return {0, (H - h) / 2, w, h};
    if (w < W && h > H) return {(W - w) / 2, 0, w, h};
    return {0, 0, w, h};
  }
  if (!fits) {
    // The tighter side decides the scale: 1600 x 800 in 800 x 600 has r = 2 above a = 1.33, so it
    // becomes 800 x 400, 100 down.
    const double a = static_cast<double>(W) / H;
    const double r = static_cast<double>(w) / h;
    if (a > r && a > 0) {
      const int sw = static_cast<int>(H * r);
      return {L + (W - sw) / 2, T, sw, H};
    }
    const int sh = static_cast<int>(W / r);
    return {L, T + (H - sh) / 2, W, sh};
  }
  return {L + (W - w) / 2, T + (H - h) / 2, w, h};
}

ImageScrollSize ImageScrollRange(int mode, int W, int H, int w, int h) {
  if (mode == kImageActualSize && w > 0 && h > 0) return {w, h};
  return {W, H};
}

}  // namespace qxpreview
