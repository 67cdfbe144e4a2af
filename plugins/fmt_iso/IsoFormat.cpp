// ISO 9660 length and names (see IsoFormat.h).
#include "plugins/fmt_iso/IsoFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/fmt_rar/Cp936.h"

namespace iso {

namespace {

// Primary volume descriptor fields.
constexpr size_t kDescriptorBytes = 2048;
constexpr uint8_t kSignature[6] = {0x01, 'C', 'D', '0', '0', '1'};  // type 1, standard identifier
constexpr size_t kOffSpaceSizeLE = 80;
constexpr size_t kOffSpaceSizeBE = 84;
constexpr size_t kOffBlockSizeLE = 128;
constexpr size_t kOffBlockSizeBE = 130;
constexpr size_t kOffRootRecord = 156;
constexpr uint8_t kRootRecordBytes = 34;
// Directory record fields.
constexpr size_t kOffExtentLE = 2;
constexpr size_t kOffDataLengthLE = 10;
constexpr size_t kOffNameLength = 32;
constexpr size_t kOffName = 33;

// Images shorter than the system area and the descriptor are no images.
constexpr uint64_t kMinImageBytes = 33281;
// Logical block sizes: powers of two from 512 to 32768 (2048 in practice).
constexpr uint32_t kMinBlockBytes = 512;
constexpr uint32_t kMaxBlockBytes = 32768;
// The root directory is read in 2048-byte sectors, within its data length and at most this
// many bytes.
constexpr uint64_t kDirectorySectorBytes = 2048;
constexpr uint64_t kMaxDirectoryBytes = 65536;
// Names of 3 to 127 bytes are listed ("." and ".." are one byte), at most 11 of them.
constexpr uint8_t kMinListedName = 3;
constexpr uint8_t kMaxListedName = 127;
constexpr int kMaxListedNames = 11;

// The image's length from its descriptor, 0 when the descriptor is not a primary volume
// descriptor with consistent sizes.
uint64_t ImageLength(CByteView d) {
  if (!d.Has(0, kOffBlockSizeBE + 2) || !d.Equals(0, kSignature, sizeof kSignature)) return 0;
  const uint32_t blocks = d.GetU32LE(kOffSpaceSizeLE);
  const uint16_t blockBytes = d.GetU16LE(kOffBlockSizeLE);
  if (blocks != d.GetU32BE(kOffSpaceSizeBE) || blockBytes != d.GetU16BE(kOffBlockSizeBE)) return 0;
  if (blockBytes < kMinBlockBytes || blockBytes > kMaxBlockBytes || (blockBytes & (blockBytes - 1)) != 0)
    return 0;
  const uint64_t length = uint64_t{blocks} * blockBytes;
  return length >= kMinImageBytes ? length : 0;
}

int32_t ListNames(const CSourceBytes& bytes, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0) return 0;
  const CByteView d = bytes.At(kDescriptorOffset, kDescriptorBytes);
  if (!d.Equals(0, kSignature, sizeof kSignature) || d.GetU8(kOffRootRecord) != kRootRecordBytes) return 0;
  const CByteView root = d.Sub(kOffRootRecord, kRootRecordBytes);
  const uint64_t at = uint64_t{root.GetU32LE(kOffExtentLE)} * kDirectorySectorBytes;
  const uint64_t length = std::min<uint64_t>(root.GetU32LE(kOffDataLengthLE), kMaxDirectoryBytes);
  const CByteView dir = bytes.At(at, length);
  if (dir.Size() == 0) return 0;
  buf[0] = '\0';

  size_t written = 0;
  int listed = 0;
  size_t p = 0;
  while (listed < kMaxListedNames) {
    const uint8_t recordBytes = dir.GetU8(p);
    if (recordBytes == 0) {
      // Records do not cross a sector boundary: the rest of the sector is padding, and the
      // directory goes on in its next sector.
      const size_t next = (p / kDirectorySectorBytes + 1) * kDirectorySectorBytes;
      if (next >= dir.Size()) break;
      p = next;
      continue;
    }
    if (!dir.Has(p, recordBytes)) break;
    const CByteView record = dir.Sub(p, recordBytes);
    const uint8_t nameBytes = record.GetU8(kOffNameLength);
    if (nameBytes >= kMinListedName && nameBytes <= kMaxListedName) {
      const uint8_t* name = record.Ptr(kOffName, nameBytes);
      if (name == nullptr) break;  // a record shorter than its name
      const std::string text =
          archive_names::ConvertCp936ToUtf8(std::string_view(reinterpret_cast<const char*>(name), nameBytes));
      // Every byte appended counts: the name, its line break and the terminator must fit.
      if (written + text.size() + 2 > static_cast<size_t>(len)) break;
      std::memcpy(buf + written, text.data(), text.size());
      written += text.size();
      buf[written++] = '\n';
      buf[written] = '\0';
      ++listed;
    }
    p += recordBytes;
  }
  return listed > 0 ? 1 : 0;
}

}  // namespace

int32_t FillIsoInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  const uint64_t length = ImageLength(ViewReaderBytes(reader, kDescriptorBytes));
  if (length == 0) return 0;
  const int64_t start = ReaderPosition(reader) - kDescriptorOffset;
  if (start < 0) return 0;  // the image would begin before the device
  // An image cut by the device's end is kept up to that end.
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(reader->TotalLength - start, 0));
  SetRawFileInfoFound(info, std::min(length, left), "iso");
  return 1;
}

int32_t ListIsoNames(CDiskMappingPointer* reader, char* buf, int32_t len) {
  if (reader == nullptr) return 0;
  CReaderPositionGuard guard(reader);
  return ListNames(CSourceBytes(reader), buf, len);
}

int32_t ListIsoNames(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (data == nullptr) return 0;
  return ListNames(CSourceBytes(data, size), buf, len);
}

}  // namespace iso
