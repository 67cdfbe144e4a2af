// Drawing the preview picture embedded in a ZIP-based document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginInterface.h"

namespace zip {

// An ImageDecodeProc for the preview pictures: PNG through stb_image, JPEG through
// libjpeg-turbo.
bool DecodeZipPreviewPicture(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

// The body of both bitmap exports over the archive in archive[0, size): 0 when cx, cy or
// bitmap is missing, when there is no preview picture, or when the archive is a Word document.
int32_t DrawEmbeddedThumbnail(const uint8_t* archive, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                              int32_t* cy);

}  // namespace zip
