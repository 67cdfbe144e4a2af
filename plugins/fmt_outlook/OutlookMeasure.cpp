// Recognising and measuring PST/OST mail stores and DBX mail folders.
#include "plugins/fmt_outlook/OutlookMeasure.h"

#include <cstring>

namespace outlook {
namespace {

constexpr uint8_t kPstMagic[4] = {'!', 'B', 'D', 'N'};
constexpr uint8_t kDbxMagic[4] = {0xCF, 0xAD, 0x12, 0xFE};
constexpr uint8_t kClassId[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                  0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};

}  // namespace

// The caller must supply 16 readable bytes: when neither 4-byte magic matches, the class id
// comparison may read that many.
int32_t IsOutlookHeader(const uint8_t* data) {
  if (data == nullptr) return 0;
  return std::memcmp(data, kPstMagic, 4) == 0 || std::memcmp(data, kDbxMagic, 4) == 0 ||
                 std::memcmp(data, kClassId, 16) == 0
             ? 1
             : 0;
}

int32_t FillOutlookInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView bytes = ViewReaderBytes(reader);
  uint64_t size = 0;
  const char* extension = nullptr;
  if (bytes.Equals(0, kPstMagic, 4)) {
    // Only the low byte of the version is read. 14 and 15 select the 32-bit size at 168; every
    // other value, such as 23, takes the 64-bit size at 184.
    uint8_t version = 0;
    if (!bytes.GetU8(10, &version)) return 0;
    if (version == 14 || version == 15) {
      uint32_t end = 0;
      if (!bytes.GetU32LE(168, &end) || end < kMinAnsiStoreSize) return 0;
      size = end;
    } else {
      if (!bytes.GetU64LE(184, &size) || size < kMinUnicodeStoreSize) return 0;
    }
    extension = "pst";
  } else if (bytes.Equals(0, kDbxMagic, 4)) {
    uint32_t end = 0;
    if (!bytes.GetU32LE(124, &end) || end < kMinDbxSize) return 0;
    size = end;
    extension = "dbx";
  } else {
    // Candidates that IsOutlookHeader accepted by class id end here.
    return 0;
  }
  // Bounded by the device: a store that would reach past its end is a damaged header.
  const int64_t remaining = reader->TotalLength - ReaderPosition(reader);
  // The sign is tested before the cast, since a negative remainder would turn into a huge unsigned
  // bound. With 600 bytes remaining, a size of 600 passes and 601 is refused.
  if (remaining <= 0 || size > static_cast<uint64_t>(remaining)) return 0;
  // info is first written here, so a refused candidate leaves it as it was.
  SetRawFileInfoFound(info, size, extension);
  return 1;
}

}  // namespace outlook
