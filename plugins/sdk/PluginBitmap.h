// Making and releasing the bitmaps plug-ins hand out (the record is in PluginInterface.h).
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginInterface.h"

// Largest picture a plug-in decodes or hands out: 2^26 pixels (256 MiB at 4 bytes each). A
// 60-megapixel photo still fits; a header claiming more is refused before any allocation,
// so a hostile size field cannot make a thumbnail request take gigabytes.
constexpr int64_t kMaxBitmapPixels = int64_t{1} << 26;

// A new bitmap of width x height pixels, all zero (transparent black); null when a side is
// not positive, the picture exceeds kMaxBitmapPixels or memory is short. Never throws.
PluginBitmap* CreatePluginBitmap(int32_t width, int32_t height);

// Releases a bitmap made by CreatePluginBitmap in any module of the process; null is
// ignored, and so is a record whose RecordSize is not ours (never freed on a guess).
void DeletePluginBitmap(PluginBitmap* bitmap);
