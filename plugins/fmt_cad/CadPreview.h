// The preview picture a DWG drawing stores: the preview locator u32 at 13 gives the offset of
// the preview block, a 16-byte sentinel, the block's size u32 and the entry count byte, then
// 9-byte entries {code byte, start u32, size u32} from locator + 21; the second entry, at
// locator + 30, names the picture: code 2 a device-independent bitmap without its file header
// (a BITMAPINFOHEADER, its palette, the pixel rows), code 3 a Windows metafile (not drawn).
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginSkeleton.h"

namespace cad {

constexpr uint32_t kNoPreviewLocator = 0xFFFFFFE2;
constexpr uint64_t kPreviewEntryOffset = 30;
constexpr uint8_t kPreviewBitmap = 2;
constexpr uint8_t kPreviewMetafile = 3;
constexpr uint32_t kBmpFileHeaderBytes = 14;
// Preview pictures are a few hundred KiB at most; a larger size field is damage.
constexpr uint32_t kMaxPreviewBytes = 16u << 20;

// Where the picture lies in the drawing.
struct PreviewImage {
  uint8_t Code = 0;
  uint32_t Start = 0;
  uint32_t Size = 0;
};

// Reads the preview entry from the drawing's first bytes; false without a usable entry.
bool ReadPreviewEntry(const CByteView& drawing, PreviewImage* image);

// A BMP file made of the picture's bytes: the 14-byte file header in front, its pixel offset
// computed from the picture's own header and palette. Empty when the header is not a bitmap
// header.
std::vector<uint8_t> MakeBmpFile(const CByteView& dib);

// Draws the picture (an ImageDecodeProc over the BMP file).
bool DecodePreviewBmp(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

// GetPreviewBitmap's and GetThumbnailBitmap's bodies.
int32_t DrawPreviewFromData(const uint8_t* data, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                            int32_t* cy);
int32_t DrawPreviewFromReader(CDiskMappingPointer* reader, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                              int32_t* cy);

}  // namespace cad
