// fmt_psd: the Photoshop plug-in's exports.
#include "plugins/fmt_psd/PsdMeasure.h"
#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginSkeleton.h"
#include "plugins/sdk/StbImageDecode.h"

namespace {

// The requested box plays no part here: the composite is decoded at its full size, and the scaling
// happens afterwards in CreateFittedBitmapFromDecoded.
bool DecodePsd(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  return DecodeWithStbImage(data, size, out);
}

// The composite picture decoded by stb_image, its transparency kept (colours premultiplied),
// fitted into the box.
int32_t CreateFittedBitmapWithStb(const uint8_t* data, uint32_t size, const FitRequest& request,
                                  ImageDecodeProc, PluginBitmap** bitmapOut, int32_t* widthOut,
                                  int32_t* heightOut) {
  // Checked before the decode, so a call with nowhere to put the bitmap costs no decoding work.
  if (bitmapOut == nullptr) return 0;
  DecodedImage image;
  if (!DecodePsd(data, size, request, &image)) return 0;
  return CreateFittedBitmapFromDecoded(&image, request, AlphaTreatment::kPremultiplied, bitmapOut, widthOut,
                                       heightOut);
}

}  // namespace

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_psd")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

// Zero for any bytes: a PSD's length depends on three section lengths spread through the file,
// which GetRawFileInfo follows with the reader.
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return psd::FillPsdInfo(reader, info); });
}

// No text for this format; the buffer is left untouched, without even a terminator.
QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer*, uint64_t, char*, int32_t) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  // CreateFittedBitmapWithStb ignores the decoder it is handed and calls DecodePsd by name, so
  // exchanging the decoder argument here alone would not change what that function decodes.
  return DrawReaderBitmapExport(reader, size, DecodePsd, CreateFittedBitmapWithStb, bitmap, cx, cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  // The same pair as in GetThumbnailBitmap, so change both together to keep thumbnail and preview
  // alike.
  return DrawBitmapExport(data, size, DecodePsd, CreateFittedBitmapWithStb, bitmap, cx, cy);
}
