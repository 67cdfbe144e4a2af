// The preview picture a ZIP-based document carries (OpenDocument's Thumbnails/thumbnail.png
// and the like), found with minizip and decoded with stb_image (PNG and JPEG).
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include "plugins/sdk/StbImageDecode.inl"
// (StbImageDecode.inl brings stb_image, compiled into this unit only.)

#include <string_view>

#include "plugins/fmt_zip/ZipDocument.h"
#include "plugins/fmt_zip/ZipPicture.h"

namespace zip {
namespace {

// Entry names taken as the preview picture (whole name, exact).
constexpr std::string_view kPreviewImageNames[] = {
    "docProps/thumbnail.jpeg",
    "preview.jpg",
    "Thumbnails/thumbnail.jpg",
    "previews/thumbnail.png",
    "Thumbnails/thumbnail.png",
    "previews/preview.png",
    "preview.png",
};

bool IsPreviewImageName(std::string_view name) {
  for (std::string_view candidate : kPreviewImageNames) {
    if (name == candidate) return true;
  }
  return false;
}

bool FindAndReadThumbnail(unzFile archive, std::vector<uint8_t>* picture) {
  unz64_file_pos remembered{};
  bool found = false;
  bool wordDocument = false;
  char entryName[1024];
  for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, entryName, sizeof(entryName), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    if (info.size_filename >= sizeof(entryName)) continue;
    const std::string_view name = entryName;
    if (IsPreviewImageName(name)) {
      found = unzGetFilePos64(archive, &remembered) == UNZ_OK;  // a later one replaces an earlier one
    } else if (name == "word/document.xml") {
      wordDocument = true;
    }
  }
  if (!found || wordDocument) return false;
  if (unzGoToFilePos64(archive, &remembered) != UNZ_OK) return false;
  return ReadCurrentEntry(archive, kMaxPictureBytes, picture) && !picture->empty();
}

}  // namespace

bool ExtractEmbeddedThumbnail(const uint8_t* data, uint64_t size, std::vector<uint8_t>* picture) {
  unzFile archive = OpenZipInMemory(data, size);
  if (archive == nullptr) return false;
  bool ok = false;
  try {
    ok = FindAndReadThumbnail(archive, picture);
  } catch (...) {
    unzClose(archive);
    throw;
  }
  unzClose(archive);
  return ok;
}

bool DecodeZipPreviewPicture(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  return DecodeWithStbImage(data, size, out);
}

int32_t DrawEmbeddedThumbnail(const uint8_t* archive, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                              int32_t* cy) {
  if (bitmap == nullptr || cx == nullptr || cy == nullptr || archive == nullptr || size == 0) return 0;
  return RunGuarded([&] {
    std::vector<uint8_t> picture;
    if (!ExtractEmbeddedThumbnail(archive, size, &picture)) return 0;
    return DrawBitmapExport(picture.data(), picture.size(), DecodeZipPreviewPicture,
                            CreateFittedBitmapFromImage, bitmap, cx, cy);
  });
}

}  // namespace zip
