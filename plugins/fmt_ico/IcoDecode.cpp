// Drawing a Windows icon.
#include "plugins/fmt_ico/IcoDecode.h"

#include <cstring>

#include "plugins/fmt_ico/IcoMeasure.h"
#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/PluginSkeleton.h"
#include "plugins/sdk/StbImageDecode.h"

namespace ico {
namespace {

// Turns the bytes of an icon file into one picture with four bytes per pixel: blue, green, red,
// alpha. DecodeIcon chooses one directory entry and passes its image on by its first bytes: a PNG
// signature leads to stb_image, anything else to DecodeIconBitmap. The bitmap path works out where
// palette, colour rows and mask lie, checks them against the bytes held, and only then allocates
// and fills the picture.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kBitmapInfoHeaderBytes = 40;
constexpr uint32_t kUncompressed = 0;  // BI_RGB

// Bytes per row of a bitmap of width pixels at bits per pixel, padded to 4 bytes.
uint64_t RowBytes(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

bool DecodeIconBitmap(const uint8_t* data, size_t size, DecodedImage* out) {
  const CByteView bytes(data, size);
  uint32_t headerBytes = 0;
  uint32_t rawWidth = 0;
  uint32_t rawHeight = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  if (!bytes.GetU32LE(0, &headerBytes) || headerBytes < kBitmapInfoHeaderBytes ||
      !bytes.GetU32LE(4, &rawWidth) || !bytes.GetU32LE(8, &rawHeight) || !bytes.GetU16LE(14, &bits) ||
      !bytes.GetU32LE(16, &compression) || !bytes.GetU32LE(32, &coloursUsed)) {
    return false;
  }
  const auto width = static_cast<int32_t>(rawWidth);
  const auto doubledHeight = static_cast<int32_t>(rawHeight);  // colour rows and mask rows
  if (compression != kUncompressed || width <= 0 || doubledHeight <= 1) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  // A 32 x 32 icon stores 64 as its height. The test above refuses 1, which would halve to 0, and
  // negative heights.
  const int32_t height = doubledHeight / 2;
  if (int64_t{width} * height > kMaxBitmapPixels) return false;

  // A count of 0, or one not below 2^bits, means the full palette: at 4 bits, 10 gives 10 entries,
  // while 0 or 200 gives 16. Above 8 bits there is no palette.
  const uint64_t paletteEntries =
      bits <= 8 ? (coloursUsed != 0 && coloursUsed < (1u << bits) ? coloursUsed : 1u << bits) : 0;
  const uint64_t paletteAt = headerBytes;
  const uint64_t colourAt = paletteAt + paletteEntries * 4;
  // Padding matters for the offsets that follow: 17 pixels at 24 bits are 408 bits, or 51 bytes,
  // stored as 52.
  const uint64_t colourRow = RowBytes(static_cast<uint64_t>(width), bits);
  const uint64_t maskAt = colourAt + colourRow * static_cast<uint64_t>(height);
  const uint64_t maskRow = RowBytes(static_cast<uint64_t>(width), 1);
  if (!bytes.Has(paletteAt, paletteEntries * 4) ||
      !bytes.Has(colourAt, colourRow * static_cast<uint64_t>(height))) {
    return false;
  }
  // A missing or shortened mask does not fail the icon; it only changes how transparency is
  // settled below.
  const bool hasMask = bytes.Has(maskAt, maskRow * static_cast<uint64_t>(height));
  if (!out->Allocate(width, height)) return false;
  out->NaturalWidth = width;
  out->NaturalHeight = height;

  // Stays false when the alpha bytes of a 32-bit image are all 0, which is taken as having no
  // alpha channel.
  bool anyAlpha = false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + colourAt + colourRow * static_cast<uint64_t>(height - 1 - y);  // bottom-up
    uint8_t* dst = out->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, dst += 4) {
      if (bits >= 24) {
        const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
        dst[0] = p[0];
        dst[1] = p[1];
        dst[2] = p[2];
        dst[3] = bits == 32 ? p[3] : 255;
        anyAlpha = anyAlpha || (bits == 32 && p[3] != 0);
        continue;
      }
      const uint64_t bit = static_cast<uint64_t>(x) * bits;
      // Pixels are packed from the high bits down. At 4 bits, x = 2 starts at bit 8 and takes the
      // upper half of byte 1 (shift 4); x = 3 takes the lower half (shift 0).
      const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      // A shortened palette can be smaller than the index range; this keeps the read inside the
      // palette bytes checked above.
      if (index >= paletteEntries) continue;  // stays transparent
      const uint8_t* colour = data + paletteAt + uint64_t{index} * 4;
      dst[0] = colour[0];
      dst[1] = colour[1];
      dst[2] = colour[2];
      dst[3] = 255;
    }
  }
  // Without an alpha channel of its own the mask says what is transparent.
  if (!anyAlpha && hasMask) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = data + maskAt + maskRow * static_cast<uint64_t>(height - 1 - y);
      uint8_t* dst = out->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
      for (int32_t x = 0; x < width; ++x, dst += 4) {
        // A set mask bit means transparent. Only 32-bit pixels need raising to 255, as their alpha
        // was copied as 0; palette and 24-bit pixels got theirs in the first pass.
        if ((row[x / 8] >> (7 - x % 8)) & 1)
          dst[3] = 0;
        else if (bits == 32)
          dst[3] = 255;
      }
    }
  } else if (!anyAlpha && bits == 32) {
    // With neither alpha nor mask, the copied zeros would leave the whole picture invisible, so it
    // is made opaque.
    for (size_t i = 3; i < out->Pixels.size(); i += 4) out->Pixels[i] = 255;
  }
  return true;
}

bool DecodeIcon(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  const CByteView bytes(data, size);
  uint16_t reserved = 1;
  uint16_t type = 0;
  if (!bytes.GetU16LE(0, &reserved) || !bytes.GetU16LE(2, &type) || reserved != 0 || type != 1) return false;
  // The largest image whose bytes are all here; the deeper colour among equals.
  bool found = false;
  IconEntry best{};
  uint64_t bestArea = 0;
  const uint32_t entries = CountEntries(bytes);
  for (uint32_t i = 0; i < entries; ++i) {
    IconEntry entry{};
    if (!ReadIconEntry(bytes, i, &entry)) break;
    // An entry whose image is empty or runs past the end is passed over, so a smaller complete
    // image can still be drawn.
    if (entry.BytesInResource == 0 || !bytes.Has(entry.ImageOffset, entry.BytesInResource)) continue;
    // A side of 256 does not fit the directory's byte and is stored as 0; without this the largest
    // images would count as area 0.
    const uint64_t side = entry.Width == 0 ? 256 : entry.Width;
    const uint64_t area = side * (entry.Height == 0 ? 256 : entry.Height);
    if (!found || area > bestArea || (area == bestArea && entry.BitCount > best.BitCount)) {
      best = entry;
      bestArea = area;
      found = true;
    }
  }
  if (!found) return false;
  const uint8_t* image = data + best.ImageOffset;
  const size_t imageBytes = best.BytesInResource;
  if (imageBytes >= sizeof(kPngSignature) && std::memcmp(image, kPngSignature, sizeof(kPngSignature)) == 0) {
    return DecodeWithStbImage(image, imageBytes, out);
  }
  return DecodeIconBitmap(image, imageBytes, out);
}

}  // namespace ico
