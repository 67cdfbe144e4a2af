// Bitmaps that cross the plug-in boundary: one malloc block holding the record and its pixels.
#include "plugins/sdk/PluginBitmap.h"

#include <cstdlib>
#include <cstring>

PluginBitmap* CreatePluginBitmap(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit check.
  const int64_t pixels = int64_t{width} * height;
  if (pixels > kMaxBitmapPixels) return nullptr;
  const uint64_t pixelBytes = static_cast<uint64_t>(pixels) * 4;
  void* block = std::calloc(1, sizeof(PluginBitmap) + static_cast<size_t>(pixelBytes));
  if (block == nullptr) return nullptr;
  auto* bitmap = static_cast<PluginBitmap*>(block);
  bitmap->RecordSize = sizeof(PluginBitmap);
  bitmap->Width = width;
  bitmap->Height = height;
  // Cannot overflow: height is at least 1, so width is at most 2^26 and the stride at most 2^28.
  bitmap->Stride = width * 4;
  // The pixels start right behind the record, so freeing the record frees them too.
  bitmap->Pixels = static_cast<uint8_t*>(block) + sizeof(PluginBitmap);
  bitmap->PixelBytes = pixelBytes;
  return bitmap;
}

void DeletePluginBitmap(PluginBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->RecordSize != sizeof(PluginBitmap)) return;
  std::free(bitmap);
}
