// Recognising and measuring an ISO base media file.
#include "plugins/fmt_mov/MovMeasure.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace mov {
namespace {

struct BrandRow {
  const char* Brand;  // four bytes; a row of three matches any fourth byte
  const char* Extension;
};

// Tested in this order.
constexpr BrandRow kBrands[] = {
    {"isom", "mp4"},  {"iso2", "mp4"}, {"isc2", "mp4"}, {"mp41", "mp4"}, {"mp42", "mp4"}, {"mp21", "mp4"},
    {"mmp4", "mp4"},  {"mp71", "mp4"}, {"MPPI", "mp4"}, {"drc1", "mp4"}, {"avc1", "mp4"}, {"MSNV", "mp4"},
    {"NDSC", "mp4"},  {"NDSH", "mp4"}, {"NDSM", "mp4"}, {"NDSP", "mp4"}, {"NDSS", "mp4"}, {"NDXC", "mp4"},
    {"NDXH", "mp4"},  {"NDXM", "mp4"}, {"NDXP", "mp4"}, {"NDXS", "mp4"}, {"NDAS", "mp4"}, {"M4A ", "m4a"},
    {"M4V ", "m4v"},  {"M4VH", "m4v"}, {"M4VP", "m4v"}, {"M4B", "m4b"},  {"M4P", "m4p"},  {"mj2s", "mj2"},
    {"mjp", "mj2"},   {"mqt", "mqv"},  {"3gp", "3gp"},  {"3ge6", "3gp"}, {"3ge7", "3gp"}, {"KDDI", "3gp"},
    {"3gs7", "3gp"},  {"3g2", "3g2"},  {"jp2 ", "jp2"}, {"jpm ", "jpm"}, {"jpx ", "jpx"}, {"qt  ", "mov"},
    {"heic", "heic"}, {"f4v ", "f4v"}, {"F4A ", "f4a"}, {"F4B ", "f4b"}, {"F4P ", "f4p"}, {"dvr1", "dvb"},
    {"dvt1", "dvb"},  {"CAEP", "mov"}, {"odcf", "mov"}, {"opf2", "mov"}, {"opx2", "mov"}, {"pana", "mov"},
    {"ROSS", "mov"},  {"sdv ", "mov"}, {"ssc1", "mov"}, {"ssc2", "mov"}, {"CDes", "mov"}, {"caqv", "mov"},
    {"da0a", "mov"},  {"da0b", "mov"}, {"da1a", "mov"}, {"da1b", "mov"}, {"da2a", "mov"}, {"da2b", "mov"},
    {"da3a", "mov"},  {"da3b", "mov"}, {"dmb1", "mov"}, {"dmpf", "mov"}, {"dv1a", "mov"}, {"dv1b", "mov"},
    {"dv2a", "mov"},  {"dv2b", "mov"}, {"dv3a", "mov"}, {"dv3b", "mov"},
};

// Text that mentions the name "mdat" (an attribute in markup) rather than a box: the 16 bytes
// from the box's start.
constexpr char kMdatMention[] = "der.mdat\" anim=\"";

struct BoxHeader {
  uint64_t Size = 0;
  char Type[4] = {};
};

// The header at the view's start; false when it is not held or its size is impossible (a
// 32-bit size below 8, or a 64-bit size below 16; 0, "to the end of the file", included).
bool ReadBoxHeader(const CByteView& view, BoxHeader* box) {
  uint32_t size = 0;
  if (!view.GetU32BE(0, &size) || view.Size() < 8) return false;
  std::memcpy(box->Type, view.Data() + 4, 4);
  if (size == 1) {
    uint64_t large = 0;
    if (!view.GetU64BE(8, &large) || large < 16) return false;
    box->Size = large;
    return true;
  }
  if (size < 8) return false;
  box->Size = size;
  return true;
}

bool IsType(const BoxHeader& box, const char* type) { return std::memcmp(box.Type, type, 4) == 0; }

// Whether the walk counts this top-level box and goes on behind it.
bool ContinuesWalk(const BoxHeader& box, const CByteView& view) {
  if (IsType(box, "moov")) return box.Size <= kMaxMoovSize;
  if (IsType(box, "mdat")) return !view.Equals(0, kMdatMention, 16);
  if (IsType(box, "pnot")) return box.Size == 20;
  if (IsType(box, "wide")) return box.Size == 8;
  static constexpr const char* kFree[] = {"cmov", "cmvd", "dcom", "frea", "free", "ftyp", "jp2h",
                                          "mdia", "PICT", "skip", "stbl", "trak", "uuid", "meta"};
  for (const char* type : kFree) {
    if (IsType(box, type)) return true;
  }
  return false;
}

bool ContainsKeyAtom(const CByteView& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
  return text.find("key ") != std::string_view::npos;
}

}  // namespace

int32_t CheckFtypBox(const uint8_t* data) {
  if (data == nullptr) return 0;
  const CByteView view(data, 16);
  BoxHeader box;
  return ReadBoxHeader(view, &box) && IsType(box, "ftyp") ? 1 : 0;
}

const char* ExtensionOfBrand(const uint8_t* brand) {
  for (const BrandRow& row : kBrands) {
    const size_t n = std::strlen(row.Brand);
    if (std::memcmp(brand, row.Brand, n) == 0) return row.Extension;
  }
  return nullptr;
}

int32_t FillMovInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView head = ViewReaderBytes(reader);
  BoxHeader ftyp;
  if (!ReadBoxHeader(head, &ftyp) || !IsType(ftyp, "ftyp")) return 0;
  if (ftyp.Size < kMinFtypSize || ftyp.Size % 4 != 0 || ftyp.Size > kMaxFtypSize) return 0;
  if (head.Size() < 12) return 0;
  const char* extension = ExtensionOfBrand(head.Data() + 8);
  if (extension == nullptr) return 0;
  if (std::strcmp(extension, "m4a") == 0 && ContainsKeyAtom(head.From(0, kKeySearchBytes))) extension = "m4p";

  uint64_t total = ftyp.Size;
  uint64_t room = 0;
  {
    CReaderPositionGuard keep(reader);
    CReaderWalk walk(reader);
    room = walk.Room();
    for (uint32_t boxes = 0; boxes < kMaxTopLevelBoxes && total < room; ++boxes) {
      const CByteView view = walk.At(total, 16);
      BoxHeader box;
      if (!ReadBoxHeader(view, &box) || !ContinuesWalk(box, view)) break;
      if (__builtin_add_overflow(total, box.Size, &total) || total > room) {
        total = room;
        break;
      }
    }
  }
  // A last box that runs past the device's end ends the file there.
  total = std::min(total, room);
  SetRawFileInfoFound(info, total, extension);
  return 1;
}

}  // namespace mov
