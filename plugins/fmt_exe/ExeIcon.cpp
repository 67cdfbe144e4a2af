// Drawing a program's icon.
#include "plugins/fmt_exe/ExeIcon.h"

#include <algorithm>
#include <cstring>

#include "plugins/fmt_exe/ExeMeasure.h"
#include "plugins/fmt_ico/IcoDecode.h"
#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/StbImageDecode.h"

namespace exe {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint64_t kDirectoryHeaderBytes = 16;
constexpr uint64_t kEntryBytes = 8;

struct ResourceEntry {
  uint32_t NameOrId;
  uint32_t Offset;  // from the resource root; the top bit marks a subdirectory
};

// Entry i of the directory at offset dir of the resource bytes.
bool ReadEntry(const CByteView& resources, uint64_t dir, uint32_t i, ResourceEntry* entry) {
  const uint64_t at = dir + kDirectoryHeaderBytes + kEntryBytes * i;
  return at <= SIZE_MAX && resources.GetU32LE(static_cast<size_t>(at), &entry->NameOrId) &&
         resources.GetU32LE(static_cast<size_t>(at + 4), &entry->Offset);
}

// Number of entries (named and numbered) of the directory at dir; 0 when its header is not
// there.
uint32_t EntryCount(const CByteView& resources, uint64_t dir) {
  uint16_t named = 0;
  uint16_t numbered = 0;
  if (!resources.GetU16LE(static_cast<size_t>(dir + 12), &named) ||
      !resources.GetU16LE(static_cast<size_t>(dir + 14), &numbered)) {
    return 0;
  }
  return std::min<uint32_t>(uint32_t{named} + numbered, kMaxResourceEntries);
}

// The first entry of the directory at dir that leads to a subdirectory (with id, when id is
// not UINT32_MAX, the first with that id); its subdirectory's offset.
bool FindSubdirectory(const CByteView& resources, uint64_t dir, uint32_t id, uint64_t* subdirectory) {
  const uint32_t count = EntryCount(resources, dir);
  for (uint32_t i = 0; i < count; ++i) {
    ResourceEntry entry{};
    if (!ReadEntry(resources, dir, i, &entry)) return false;  // past the data: the search ends
    if (id != UINT32_MAX && entry.NameOrId != id) continue;
    if ((entry.Offset & kSubdirectoryBit) == 0) {
      if (id != UINT32_MAX) return false;
      continue;
    }
    *subdirectory = entry.Offset & ~kSubdirectoryBit;
    return true;
  }
  return false;
}

// A bitmap icon drawn at width x height: its mask decides what is transparent unless it has
// an alpha channel of its own; thumbnails put transparent parts on white.
int32_t DrawBitmapIcon(const CByteView& image, IconMode mode, const FitRequest& box, PluginBitmap** bitmap,
                       int32_t* cx, int32_t* cy) {
  DecodedImage icon;
  if (!ico::DecodeIconBitmap(image.Data(), image.Size(), &icon)) return 0;
  int32_t width = icon.Width;
  int32_t height = icon.Height;
  if (!box.NoScale) {
    width = std::min(width, box.BoxWidth);
    height = std::min(height, box.BoxHeight);
  }
  if (width <= 0 || height <= 0) return 0;  // never a success without a bitmap
  // The icon is drawn into the capped size, each side on its own.
  DecodedImage drawn;
  if (width == icon.Width && height == icon.Height) {
    drawn = std::move(icon);
  } else {
    if (!drawn.Allocate(width, height) ||
        !DownscaleByAreaAveraging(icon.Pixels.data(), icon.Width, icon.Height, drawn.Pixels.data(), width,
                                  height)) {
      return 0;
    }
  }
  drawn.NaturalWidth = width;
  drawn.NaturalHeight = height;
  const AlphaTreatment alpha =
      mode == IconMode::kThumbnail ? AlphaTreatment::kOnWhite : AlphaTreatment::kPremultiplied;
  FitRequest natural;
  natural.NoScale = true;
  int32_t w = 0;
  int32_t h = 0;
  PluginBitmap* made = nullptr;
  if (CreateFittedBitmapFromDecoded(&drawn, natural, alpha, &made, &w, &h) == 0 || made == nullptr) return 0;
  *bitmap = made;
  *cx = w;
  *cy = h;
  return 1;
}

bool DecodePng(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  return DecodeWithStbImage(data, size, out);
}

}  // namespace

bool FindFirstIconImage(const CByteView& program, CByteView* image) {
  PeHeaders headers;
  const uint32_t lfanew = ReadNewHeaderOffset(program);
  if (lfanew == 0 || !ReadPeHeaders(program.From(lfanew), &headers)) return false;
  const CByteView pe = program.From(lfanew);
  for (uint32_t i = 0; i < headers.NumberOfSections; ++i) {
    SectionHeader section{};
    if (!ReadSection(pe, headers, i, &section)) return false;
    if (std::memcmp(section.Name, ".rsrc", 5) != 0) continue;
    // Resource offsets count from the section's start in the file.
    const CByteView resources = program.From(section.PointerToRawData);
    if (resources.Size() == 0) return false;
    uint64_t icons = 0;
    uint64_t oneIcon = 0;
    uint64_t language = 0;
    if (!FindSubdirectory(resources, 0, kIconResourceType, &icons) ||
        !FindSubdirectory(resources, icons, UINT32_MAX, &oneIcon)) {
      return false;
    }
    ResourceEntry entry{};
    if (EntryCount(resources, oneIcon) == 0 || !ReadEntry(resources, oneIcon, 0, &entry) ||
        (entry.Offset & kSubdirectoryBit) != 0) {
      return false;
    }
    language = entry.Offset;
    uint32_t rva = 0;
    uint32_t bytes = 0;
    if (!resources.GetU32LE(static_cast<size_t>(language), &rva) ||
        !resources.GetU32LE(static_cast<size_t>(language + 4), &bytes) || rva < section.VirtualAddress) {
      return false;
    }
    // The image is cut at the end of the bytes held.
    *image = resources.From(rva - section.VirtualAddress, bytes);
    return image->Size() != 0;
  }
  return false;
}

int32_t DrawProgramIcon(const CByteView& program, IconMode mode, PluginBitmap** bitmap, int32_t* cx,
                        int32_t* cy) {
  if (bitmap == nullptr || cx == nullptr || cy == nullptr) return 0;
  return RunGuarded([&] {
    CByteView image;
    if (!FindFirstIconImage(program, &image)) return 0;
    if (image.Equals(0, kPngSignature, sizeof(kPngSignature))) {
      return DrawBitmapExport(image.Data(), image.Size(), DecodePng, CreateFittedBitmapFromImage, bitmap, cx,
                              cy);
    }
    FitRequest box;
    box.BoxWidth = *cx;
    box.BoxHeight = *cy;
    box.NoScale = *cx == 0 && *cy == 0;
    return DrawBitmapIcon(image, mode, box, bitmap, cx, cy);
  });
}

}  // namespace exe
