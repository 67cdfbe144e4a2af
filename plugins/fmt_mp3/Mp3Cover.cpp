// The cover picture of an MP3 file.
#include "plugins/fmt_mp3/Mp3Cover.h"

#include "plugins/fmt_mp3/Id3Tag.h"
#include "plugins/sdk/StbImageDecode.h"

namespace mp3 {

bool DecodeCover(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  id3::Frame apic;
  if (!id3::FindFrame(CByteView(data, size), "APIC", &apic)) return false;
  const CByteView picture = id3::PictureOfApic(apic);
  if (picture.Size() == 0) return false;
  return DecodeWithStbImage(picture.Data(), picture.Size(), out);
}

}  // namespace mp3
