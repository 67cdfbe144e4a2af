// The cover picture of an MP3 file.
#include "plugins/fmt_mp3/Mp3Cover.h"

#include "plugins/fmt_mp3/Id3Tag.h"
#include "plugins/sdk/StbImageDecode.h"

namespace mp3 {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// For a PNG picture: whether every chunk up to IEND lies inside the bytes. stb_image grows its
// buffer for the compressed data to the length a chunk claims before it reads the chunk, so a
// damaged length would make it allocate gigabytes for a picture of a few bytes. Other
// pictures pass.
bool AreChunksInside(const CByteView& picture) {
  if (!picture.Equals(0, kPngSignature, sizeof(kPngSignature))) return true;
  uint64_t pos = sizeof(kPngSignature);
  for (;;) {
    uint32_t length = 0;
    if (!picture.GetU32BE(pos, &length)) return false;
    const uint64_t end = pos + 12 + uint64_t{length};  // length, type, data, CRC
    if (end > picture.Size()) return false;
    if (picture.Equals(pos + 4, "IEND", 4)) return true;
    pos = end;
  }
}

}  // namespace

bool DecodeCover(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  id3::Frame apic;
  if (!id3::FindFrame(CByteView(data, size), "APIC", &apic)) return false;
  const CByteView picture = id3::PictureOfApic(apic);
  if (picture.Size() == 0 || !AreChunksInside(picture)) return false;
  return DecodeWithStbImage(picture.Data(), picture.Size(), out);
}

}  // namespace mp3
