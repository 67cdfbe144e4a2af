// Where the scrolling image view draws its image: best fit (scaled down keeping the aspect
// ratio, or centred at its own size when it fits) or actual size (with scroll bars).
//
// Nothing here uses Qt.
#pragma once

namespace qxpreview {

enum ImageViewMode : int { kImageBestFit = 0, kImageActualSize = 1 };

struct ImagePlacement {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const ImagePlacement&) const = default;
};

struct ImageScrollSize {
  int Width = 0, Height = 0;
  bool operator==(const ImageScrollSize&) const = default;
};

// The target rectangle of an image w x h in a client area W x H at (left, top). Nothing
// (all zero) for an empty image or area.
ImagePlacement PlaceImage(int mode, int clientW, int clientH, int imageW, int imageH, int left = 0,
                          int top = 0);
// The scroll range: the client size in best fit, the image's size in actual size.
ImageScrollSize ImageScrollRange(int mode, int clientW, int clientH, int imageW, int imageH);

}  // namespace qxpreview
