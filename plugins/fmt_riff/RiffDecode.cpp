// Pictures of RIFF files: WebP with libwebp, CorelDRAW thumbnails through minizip and stb_image.
#include "plugins/fmt_riff/RiffDecode.h"

#include <unzip.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "plugins/sdk/PluginSkeleton.h"
#include "plugins/sdk/ZipMemoryReader.h"

namespace riff {
namespace {

// Deflate turns one byte into at most 1032: an entry claiming more than that of its stored
// bytes is not read (nor its buffer allocated).
constexpr uint64_t kMaxDeflateRatio = 1032;

// Reads the thumbnail entry of an opened ZIP (archive bytes of the given length) into a buffer
// of its uncompressed size.
bool ReadThumbnailEntry(unzFile zip, uint64_t archiveLength, std::vector<uint8_t>* out) {
  if (unzLocateFile(zip, kCorelThumbnailEntry, 2) != UNZ_OK) return false;
  unz_file_info64 entry{};
  if (unzGetCurrentFileInfo64(zip, &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (entry.uncompressed_size == 0 || entry.uncompressed_size > kMaxThumbnailEntryBytes ||
      entry.compressed_size > archiveLength ||
      entry.uncompressed_size > entry.compressed_size * kMaxDeflateRatio + 64) {
    return false;
  }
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

bool DecodeWebPBitmap(const uint8_t* data, size_t length, int32_t width, int32_t height, CWebPPicture* out) {
  if (data == nullptr || length == 0 || out == nullptr || width < 0 || height < 0) return false;
  WebPDecoderConfig& config = out->m_config;
  int naturalWidth = 0;
  int naturalHeight = 0;
  if (WebPGetInfo(data, length, &naturalWidth, &naturalHeight) == 0) return false;
  const bool scaled = width > 0 || height > 0;
  const int64_t outWidth = scaled ? width : naturalWidth;
  const int64_t outHeight = scaled ? height : naturalHeight;
  if (outWidth <= 0 || outHeight <= 0 || outWidth * outHeight > kMaxBitmapPixels) return false;
  // libwebp allocates the output only once the bitstream's headers have been read, so bytes
  // that only look like a large picture cost no memory.
  config.output.colorspace = MODE_BGRA;
  if (scaled) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  if (WebPDecode(data, length, &config) != VP8_STATUS_OK) return false;
  return config.output.width == outWidth && config.output.height == outHeight &&
         config.output.u.RGBA.rgba != nullptr;
}

CWebPPicture::CWebPPicture() { WebPInitDecoderConfig(&m_config); }

CWebPPicture::~CWebPPicture() { WebPFreeDecBuffer(&m_config.output); }

PluginBitmap* MakeBitmapOverBlack(const CWebPPicture& picture) {
  const WebPDecBuffer& output = picture.m_config.output;
  const uint8_t* rows = output.u.RGBA.rgba;
  if (rows == nullptr || output.width <= 0 || output.height <= 0 || output.u.RGBA.stride < output.width * 4) {
    return nullptr;
  }
  PluginBitmap* bitmap = CreatePluginBitmap(output.width, output.height);
  if (bitmap == nullptr) return nullptr;
  for (int32_t y = 0; y < output.height; ++y) {
    const uint8_t* src = rows + static_cast<size_t>(y) * static_cast<size_t>(output.u.RGBA.stride);
    uint8_t* dst = bitmap->Pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap->Stride);
    for (int32_t x = 0; x < output.width; ++x, src += 4, dst += 4) {
      const unsigned a = src[3];
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + 127) / 255);
      dst[3] = 0xFF;
    }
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
    const bool read = ReadThumbnailEntry(zip, length, &bmp);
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
