// Pictures of RIFF files: WebP with libwebp, CorelDRAW thumbnails through minizip and stb_image.
#include "plugins/fmt_riff/RiffDecode.h"

#include <unzip.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "plugins/sdk/PluginSkeleton.h"
#include "plugins/sdk/ZipMemoryReader.h"

namespace riff {
namespace {

// One target index's share of the source: weights over source indexes first .. first + n - 1.
struct Taps {
  int32_t First = 0;
  std::vector<float> Weights;
};

// The taps of each of dst indexes over src indexes: area averaging when shrinking, linear
// interpolation between pixel centres when enlarging.
std::vector<Taps> ComputeTaps(int32_t src, int32_t dst) {
  std::vector<Taps> taps(static_cast<size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  for (int32_t i = 0; i < dst; ++i) {
    Taps& t = taps[static_cast<size_t>(i)];
    if (src >= dst) {
      const double from = i * scale;
      const double to = from + scale;
      t.First = static_cast<int32_t>(std::floor(from));
      const int32_t last = std::min(src - 1, static_cast<int32_t>(std::ceil(to)) - 1);
      for (int32_t s = t.First; s <= last; ++s) {
        const double cover = std::min<double>(to, s + 1) - std::max<double>(from, s);
        t.Weights.push_back(static_cast<float>(std::max(0.0, cover) / scale));
      }
    } else {
      const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(src - 1));
      t.First = static_cast<int32_t>(std::floor(centre));
      const double frac = centre - t.First;
      t.Weights.push_back(static_cast<float>(1.0 - frac));
      if (t.First + 1 < src) t.Weights.push_back(static_cast<float>(frac));
    }
  }
  return taps;
}

// Reads the whole current entry of an opened ZIP into a buffer of its uncompressed size.
bool ReadThumbnailEntry(unzFile zip, std::vector<uint8_t>* out) {
  if (unzLocateFile(zip, kCorelThumbnailEntry, 2) != UNZ_OK) return false;
  unz_file_info64 entry{};
  if (unzGetCurrentFileInfo64(zip, &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (entry.uncompressed_size == 0 || entry.uncompressed_size > kMaxThumbnailEntryBytes) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  out->assign(static_cast<size_t>(entry.uncompressed_size), 0);
  size_t done = 0;
  bool ok = true;
  while (done < out->size()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(out->size() - done, 1u << 20));
    const int got = unzReadCurrentFile(zip, out->data() + done, chunk);
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(got);
  }
  unzCloseCurrentFile(zip);
  return ok && done == out->size();
}

int32_t DrawBmp(const std::vector<uint8_t>& bmp, const FitRequest& request, PluginBitmap** bitmap,
                int32_t* width, int32_t* height) {
  if (bmp.empty() || bmp.size() > UINT32_MAX) return 0;
  return CreateFittedBitmapFromImage(bmp.data(), static_cast<uint32_t>(bmp.size()), request, DecodeBmp,
                                     bitmap, width, height);
}

}  // namespace

bool DecodeWebPBitmap(const uint8_t* data, size_t length, DecodedImage* out) {
  if (data == nullptr || length == 0 || out == nullptr) return false;
  int width = 0;
  int height = 0;
  if (WebPGetInfo(data, length, &width, &height) == 0) return false;
  if (!out->Allocate(width, height)) return false;
  const size_t stride = static_cast<size_t>(width) * 4;
  if (WebPDecodeBGRAInto(data, length, out->Pixels.data(), out->Pixels.size(), static_cast<int>(stride)) ==
      nullptr) {
    return false;
  }
  out->NaturalWidth = width;
  out->NaturalHeight = height;
  return true;
}

bool StretchBitmap(const DecodedImage& src, int32_t width, int32_t height, DecodedImage* out) {
  if (out == nullptr || src.Width <= 0 || src.Height <= 0 ||
      src.Pixels.size() != static_cast<size_t>(src.Width) * static_cast<size_t>(src.Height) * 4) {
    return false;
  }
  if (!out->Allocate(width, height)) return false;
  out->NaturalWidth = width;
  out->NaturalHeight = height;
  const std::vector<Taps> across = ComputeTaps(src.Width, width);
  const std::vector<Taps> down = ComputeTaps(src.Height, height);
  // Rows first into a float picture of width x src.Height, then columns. Colours are weighted
  // by alpha so that transparent pixels lend no colour to their neighbours.
  std::vector<float> rows(static_cast<size_t>(width) * static_cast<size_t>(src.Height) * 4, 0.0f);
  for (int32_t y = 0; y < src.Height; ++y) {
    const uint8_t* line = src.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(src.Width) * 4;
    float* target = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      const Taps& t = across[static_cast<size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.Weights.size(); ++k) {
        const uint8_t* p = line + static_cast<size_t>(t.First + static_cast<int32_t>(k)) * 4;
        const float w = t.Weights[k];
        const float a = p[3] * w;
        acc[0] += p[0] * a;
        acc[1] += p[1] * a;
        acc[2] += p[2] * a;
        acc[3] += a;
      }
      std::memcpy(target + static_cast<size_t>(x) * 4, acc, sizeof acc);
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const Taps& t = down[static_cast<size_t>(y)];
    uint8_t* line = out->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.Weights.size(); ++k) {
        const float* p = rows.data() + (static_cast<size_t>(t.First + static_cast<int32_t>(k)) *
                                            static_cast<size_t>(width) +
                                        static_cast<size_t>(x)) *
                                           4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.Weights[k];
      }
      uint8_t* q = line + static_cast<size_t>(x) * 4;
      const float alpha = acc[3];
      for (int c = 0; c < 3; ++c) {
        const float v = alpha > 0.0f ? acc[c] / alpha : 0.0f;
        q[c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      q[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return true;
}

PluginBitmap* MakeBitmapOverBlack(const DecodedImage& image) {
  if (image.Pixels.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4) {
    return nullptr;
  }
  PluginBitmap* bitmap = CreatePluginBitmap(image.Width, image.Height);
  if (bitmap == nullptr) return nullptr;
  const size_t count = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
  const uint8_t* src = image.Pixels.data();
  uint8_t* dst = bitmap->Pixels;
  for (size_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const unsigned a = src[3];
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + 127) / 255);
    dst[3] = 0xFF;
  }
  return bitmap;
}

std::vector<uint8_t> BuildBmpFromDisp(const uint8_t* disp, uint64_t size) {
  // DISP data: 4 bytes, then the DIB. As a BMP file, the DIB starts at 14.
  const CByteView data(disp, static_cast<size_t>(size));
  constexpr uint64_t kDib = 4;
  const uint32_t headerSize = data.GetU32LE(kDib + 0);  // biSize
  const uint16_t bits = data.GetU16LE(kDib + 14);       // biBitCount
  const uint32_t compression = data.GetU32LE(kDib + 16);
  const uint32_t coloursUsed = data.GetU32LE(kDib + 32);  // biClrUsed
  if (!data.Has(kDib, 40) || headerSize < 40) return {};
  uint64_t colours = coloursUsed;
  if (colours == 0 && bits <= 8) colours = uint64_t{1} << bits;
  uint64_t masks = 0;
  if (headerSize == 40 && compression == 3) masks = 12;  // BI_BITFIELDS: red, green, blue
  if (headerSize == 40 && compression == 6) masks = 16;  // BI_ALPHABITFIELDS: and alpha
  const uint64_t bmpSize = size + 10;
  const uint64_t pixelOffset = kBmpFileHeaderBytes + headerSize + masks + colours * 4;
  if (pixelOffset >= bmpSize || bmpSize > UINT32_MAX) return {};
  std::vector<uint8_t> bmp(static_cast<size_t>(bmpSize), 0);
  std::memcpy(bmp.data() + 10, disp, static_cast<size_t>(size));
  std::memset(bmp.data(), 0, 14);
  bmp[0] = 'B';
  bmp[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    bmp[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(bmpSize >> (8 * i));
    bmp[10 + static_cast<size_t>(i)] = static_cast<uint8_t>(pixelOffset >> (8 * i));
  }
  return bmp;
}

int32_t GetCorelDrawThumbnail(const uint8_t* data, uint64_t length, const FitRequest& request,
                              PluginBitmap** bitmap, int32_t* width, int32_t* height) {
  if (data == nullptr || length <= 22 || bitmap == nullptr) return 0;
  if (data[0] == 'P' && data[1] == 'K') {
    // A ZIP-based drawing: its thumbnail is a BMP entry.
    unzFile zip = OpenZipInMemory(data, length);
    if (zip == nullptr) return 0;
    std::vector<uint8_t> bmp;
    const bool read = ReadThumbnailEntry(zip, &bmp);
    unzClose(zip);
    return read ? DrawBmp(bmp, request, bitmap, width, height) : 0;
  }
  // A RIFF drawing: walk the chunks behind the version chunk to "DISP". All positions are
  // 64-bit: a chunk size near 4 GiB cannot wrap the walk back into the data.
  if (length <= kDispWalkStart + kDispWalkHeadroom) return 0;
  const CByteView bytes(data, static_cast<size_t>(length));
  uint64_t position = kDispWalkStart;
  uint64_t bound = kDispWalkStart + kDispWalkHeadroom;
  while (!bytes.Equals(position, "DISP", 4)) {
    const uint64_t step = 8 + uint64_t{bytes.GetU32LE(position + 4)};
    position += step;
    bound += step;
    if (length <= bound) return 0;
  }
  const uint64_t dispSize = bytes.GetU32LE(position + 4);
  if (length <= bound + 10 + dispSize) return 0;
  return DrawBmp(BuildBmpFromDisp(data + position + 8, dispSize), request, bitmap, width, height);
}

}  // namespace riff
