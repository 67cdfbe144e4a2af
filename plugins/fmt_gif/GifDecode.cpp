// Decoding the first picture of a GIF file with giflib (record by record: only the first
// image is decompressed, whatever the number of frames).
#include "plugins/fmt_gif/GifDecode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/sdk/PluginBitmap.h"

namespace gif {
namespace {

// Extensions read before the first image give up after this many: a file of nothing but
// extension records is not a picture.
constexpr int kMaxRecordsBeforeImage = 4096;

struct MemorySource {
  const uint8_t* Data;
  size_t Size;
  size_t Position;
};

extern "C" int ReadFromMemory(GifFileType* file, GifByteType* buffer, int length) {
  auto* source = static_cast<MemorySource*>(file->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), source->Size - source->Position);
  std::memcpy(buffer, source->Data + source->Position, n);
  source->Position += n;
  return static_cast<int>(n);
}

// Closes the file when the scope ends.
struct GifCloser {
  GifFileType* File;
  ~GifCloser() {
    int error = 0;
    if (File) DGifCloseFile(File, &error);
  }
};

// Rows of an interlaced image in the order they are stored: every 8th from 0, every 8th from
// 4, every 4th from 2, every 2nd from 1.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int starts[4] = {0, 4, 2, 1};
  const int steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
  }
  return rows;
}

// The transparent colour index of a graphic control extension, or -1.
int TransparentIndex(const GifByteType* extension) {
  if (extension == nullptr || extension[0] < 4) return -1;
  return (extension[1] & 0x01) ? extension[4] : -1;
}

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  if (data == nullptr || size == 0 || out == nullptr) return false;
  MemorySource source{data, size, 0};
  int error = 0;
  GifCloser gif{DGifOpen(&source, ReadFromMemory, &error)};
  if (gif.File == nullptr) return false;

  int transparent = -1;
  for (int record = 0; record < kMaxRecordsBeforeImage; ++record) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.File, &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif.File, &code, &extension) == GIF_ERROR) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = TransparentIndex(extension);
      while (extension != nullptr) {
        if (DGifGetExtensionNext(gif.File, &extension) == GIF_ERROR) return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return false;

    if (DGifGetImageDesc(gif.File) == GIF_ERROR) return false;
    const GifImageDesc& desc = gif.File->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif.File->SColorMap;
    if (map == nullptr || map->Colors == nullptr || desc.Width <= 0 || desc.Height <= 0) return false;
    int canvasWidth = gif.File->SWidth;
    int canvasHeight = gif.File->SHeight;
    if (canvasWidth <= 0 || canvasHeight <= 0) {
      canvasWidth = desc.Left + desc.Width;
      canvasHeight = desc.Top + desc.Height;
    }
    if (int64_t{desc.Width} * desc.Height > kMaxBitmapPixels) return false;
    if (!out->Allocate(canvasWidth, canvasHeight)) return false;
    out->NaturalWidth = canvasWidth;
    out->NaturalHeight = canvasHeight;

    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    int decodedRows = 0;
    for (int y : StoredRowOrder(desc.Height, desc.Interlace)) {
      if (DGifGetLine(gif.File, line.data(), desc.Width) == GIF_ERROR) break;  // cut short: keep what came
      ++decodedRows;
      const int canvasY = desc.Top + y;
      if (canvasY < 0 || canvasY >= canvasHeight) continue;
      uint8_t* row = out->Pixels.data() + static_cast<size_t>(canvasY) * static_cast<size_t>(canvasWidth) * 4;
      for (int x = 0; x < desc.Width; ++x) {
        const int canvasX = desc.Left + x;
        if (canvasX < 0 || canvasX >= canvasWidth) continue;
        const int index = line[static_cast<size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;  // stays transparent
        const GifColorType& colour = map->Colors[index];
        uint8_t* p = row + static_cast<size_t>(canvasX) * 4;
        p[0] = colour.Blue;
        p[1] = colour.Green;
        p[2] = colour.Red;
        p[3] = 255;
      }
    }
    return decodedRows > 0;
  }
  return false;
}

}  // namespace gif
