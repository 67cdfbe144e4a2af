// Drawing the preview picture stored in a DWG drawing.
#include "plugins/fmt_cad/CadPreview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/sdk/PluginSkeleton.h"
#include "plugins/sdk/StbImageDecode.h"

namespace cad {
namespace {

constexpr uint32_t kBitmapCoreHeaderBytes = 12;  // BITMAPCOREHEADER: 3-byte palette entries
constexpr uint32_t kBitmapInfoHeaderBytes = 40;  // BITMAPINFOHEADER and its later forms
constexpr uint32_t kBitfields = 3;               // BI_BITFIELDS: three colour masks follow a 40-byte header
constexpr uint32_t kAlphaBitfields = 6;          // BI_ALPHABITFIELDS: four masks

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes from the start of the picture's header to its first pixel row: the header, the colour
// masks that follow a 40-byte header, and the palette of a picture of 8 bits or fewer (as
// many entries as the header says it uses, all 2^bits when it says 0). 0 when the header is
// not a bitmap header.
uint64_t PixelDataOffset(const CByteView& dib) {
  uint32_t headerBytes = 0;
  if (!dib.GetU32LE(0, &headerBytes)) return 0;
  if (headerBytes == kBitmapCoreHeaderBytes) {
    uint16_t bits = 0;
    if (!dib.GetU16LE(10, &bits)) return 0;
    return kBitmapCoreHeaderBytes + (bits <= 8 ? (uint64_t{1} << bits) * 3 : 0);
  }
  if (headerBytes < kBitmapInfoHeaderBytes || headerBytes > 1024) return 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  if (!dib.GetU16LE(14, &bits) || !dib.GetU32LE(16, &compression) || !dib.GetU32LE(32, &coloursUsed))
    return 0;
  uint64_t offset = headerBytes;
  if (headerBytes == kBitmapInfoHeaderBytes && compression == kBitfields) offset += 12;
  if (headerBytes == kBitmapInfoHeaderBytes && compression == kAlphaBitfields) offset += 16;
  uint64_t entries = coloursUsed;
  if (bits <= 8 && (entries == 0 || entries > (uint64_t{1} << bits))) entries = uint64_t{1} << bits;
  return offset + entries * 4;
}

}  // namespace

bool ReadPreviewEntry(const CByteView& drawing, PreviewImage* image) {
  uint32_t locator = 0;
  if (!drawing.GetU32LE(13, &locator) || locator == kNoPreviewLocator) return false;
  const uint64_t at = uint64_t{locator} + kPreviewEntryOffset;
  if (!drawing.GetU8(static_cast<size_t>(at), &image->Code) ||
      !drawing.GetU32LE(static_cast<size_t>(at + 1), &image->Start) ||
      !drawing.GetU32LE(static_cast<size_t>(at + 5), &image->Size)) {
    return false;
  }
  if (image->Code != kPreviewBitmap && image->Code != kPreviewMetafile) return false;
  return image->Start != 0 && image->Size != 0 && image->Size <= kMaxPreviewBytes;
}

std::vector<uint8_t> MakeBmpFile(const CByteView& dib) {
  const uint64_t pixels = PixelDataOffset(dib);
  if (pixels == 0 || pixels > dib.Size()) return {};
  std::vector<uint8_t> file(kBmpFileHeaderBytes + dib.Size());
  file[0] = 'B';
  file[1] = 'M';
  PutU32(&file[2], static_cast<uint32_t>(file.size()));
  PutU16(&file[6], 0);
  PutU16(&file[8], 0);
  PutU32(&file[10], static_cast<uint32_t>(kBmpFileHeaderBytes + pixels));
  std::memcpy(file.data() + kBmpFileHeaderBytes, dib.Data(), dib.Size());
  return file;
}

bool DecodePreviewBmp(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  return DecodeWithStbImage(data, size, out);
}

namespace {

// Draws the picture of dib bytes into the box (the preview exports' shared end).
int32_t DrawDib(const CByteView& dib, uint8_t code, PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  if (code != kPreviewBitmap) return 0;  // metafiles are not drawn
  return RunGuarded([&] {
    const std::vector<uint8_t> file = MakeBmpFile(dib);
    if (file.empty()) return 0;
    return DrawBitmapExport(file.data(), file.size(), DecodePreviewBmp, CreateFittedBitmapFromImage, bitmap,
                            cx, cy);
  });
}

}  // namespace

int32_t DrawPreviewFromData(const uint8_t* data, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                            int32_t* cy) {
  if (data == nullptr || bitmap == nullptr || cx == nullptr || cy == nullptr) return 0;
  const CByteView drawing(data, static_cast<size_t>(size));
  PreviewImage image;
  if (!drawing.Equals(0, "AC10", 4) || !ReadPreviewEntry(drawing, &image)) return 0;
  if (!drawing.Has(image.Start, image.Size)) return 0;
  return DrawDib(drawing.Sub(image.Start, image.Size), image.Code, bitmap, cx, cy);
}

int32_t DrawPreviewFromReader(CDiskMappingPointer* reader, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                              int32_t* cy) {
  if (reader == nullptr || bitmap == nullptr || cx == nullptr || cy == nullptr) return 0;
  const CByteView head = ViewReaderBytes(reader, size);
  PreviewImage image;
  if (!head.Equals(0, "AC10", 4) || !ReadPreviewEntry(head, &image)) return 0;
  const int64_t start = ReaderPosition(reader);
  if (uint64_t{image.Start} + image.Size > size ||
      start + int64_t{image.Start} + int64_t{image.Size} > reader->TotalLength) {
    return 0;
  }
  return RunGuarded([&] {
    // The picture may lie past the bytes the window holds from the drawing's start: it is
    // read through the reader's positioning.
    std::vector<uint8_t> dib;
    dib.reserve(image.Size);
    {
      CReaderPositionGuard keep(reader);
      while (dib.size() < image.Size) {
        const int64_t at = start + int64_t{image.Start} + static_cast<int64_t>(dib.size());
        if (reader->SeekTo(at) == 0 || reader->LastError != 0) return 0;
        const CByteView part = ViewReaderBytes(reader, image.Size - dib.size());
        if (part.Size() == 0) return 0;
        dib.insert(dib.end(), part.Data(), part.Data() + part.Size());
      }
    }
    return DrawDib(CByteView(dib.data(), dib.size()), image.Code, bitmap, cx, cy);
  });
}

}  // namespace cad
