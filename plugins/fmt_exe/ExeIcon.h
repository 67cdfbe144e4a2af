// Drawing a program's icon: the first icon image among its resources (type 3, RT_ICON), found
// in the section named ".rsrc". Resource directories are a 16-byte header with the named and
// the numbered entry counts (u16 at 12 and 14), then 8-byte entries {name or id u32, offset
// u32 whose top bit marks a subdirectory}; a data entry is {RVA u32, size u32}. The image is a
// PNG file or a device-independent icon image (a bitmap header, the colour rows and the mask).
#pragma once

#include <cstdint>

#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginSkeleton.h"

namespace exe {

constexpr uint32_t kIconResourceType = 3;
// Directory entries looked at per level: more is damage.
constexpr uint32_t kMaxResourceEntries = 4096;

// How the parts of an icon that its mask leaves transparent are handed out: on white for
// thumbnails, kept transparent for previews.
enum class IconMode { kPreview = 0, kThumbnail = 1 };

// The bytes of the program's first icon image inside program (cut at its end); false when
// the program has no icon or its resources are damaged.
bool FindFirstIconImage(const CByteView& program, CByteView* image);

// Draws the icon of the program whose bytes are given into the box *cx x *cy: a PNG icon
// fitted into the box keeping its shape, a bitmap icon at its own size with each side capped
// by the box; a 0 x 0 box gives the icon at its natural size. 1 with a new bitmap and its size
// in *cx and *cy, else 0 and no bitmap.
int32_t DrawProgramIcon(const CByteView& program, IconMode mode, PluginBitmap** bitmap, int32_t* cx,
                        int32_t* cy);

}  // namespace exe
