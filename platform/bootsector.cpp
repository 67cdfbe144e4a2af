// File-system recognition from a volume's first bytes (see qx_bootsector.h).
#include <initializer_list>

#include "platform/qx_bootsector.h"
#include "platform/qx_bytes.h"

namespace qx {
namespace {

constexpr size_t kBootSectorBytes = 512;
constexpr size_t kOemNameOffset = 3;          // 8-byte OEM name
constexpr size_t kHfsSignatureOffset = 1024;  // "H+" or "HX" of the HFS+ volume header
constexpr size_t kApfsMagicOffset = 32;       // "NXSB" of the APFS container superblock
constexpr uint32_t kNtfsMark = 0x00800080;    // at byte 36 of an NTFS parameter block
constexpr size_t kVrsStart = 32'768;
// Descriptors of the recognition sequence looked at, per stride: more than any real
// sequence holds (BEA01, NSR0x, TEA01 and a few ISO 9660 ones).
constexpr int kMaxVrsDescriptors = 16;
constexpr uint64_t kFat12MaxClusters = 4085;
constexpr uint64_t kFat16MaxClusters = 65525;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
bool IsSaneSectorSize(uint32_t v) { return v == 512 || v == 1024 || v == 2048 || v == 4096; }

BootSectorKind RecogniseFat(const CByteView& b) {
  const uint8_t jump = b.GetU8(0);
  if (jump != 0xEB && jump != 0xE9) return BootSectorKind::None;  // a boot sector starts with a jump
  const uint32_t bytesPerSector = b.GetU16LE(11);
  const uint32_t sectorsPerCluster = b.GetU8(13);
  const uint32_t reserved = b.GetU16LE(14);
  const uint32_t fats = b.GetU8(16);
  const uint32_t rootEntries = b.GetU16LE(17);
  const uint32_t totalSectors16 = b.GetU16LE(19);
  const uint8_t media = b.GetU8(21);
  const uint32_t fatSize16 = b.GetU16LE(22);
  const uint32_t totalSectors32 = b.GetU32LE(32);
  const uint32_t fatSize32 = b.GetU32LE(36);
  if (!IsSaneSectorSize(bytesPerSector) || !IsPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128 ||
      reserved == 0 || fats == 0 || (media != 0xF0 && media < 0xF8)) {
    return BootSectorKind::None;
  }
  const bool fat32 = fatSize16 == 0;
  // FAT32 keeps its root directory in clusters and its FAT size in the 32-bit field.
  if (fat32 && rootEntries != 0) return BootSectorKind::None;
  if (!fat32 && rootEntries == 0) return BootSectorKind::None;
  const uint64_t fatSize = fat32 ? fatSize32 : fatSize16;
  const uint64_t totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
  if (fatSize == 0 || totalSectors == 0) return BootSectorKind::None;
  const uint64_t rootSectors =
      (static_cast<uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t meta = reserved + fats * fatSize + rootSectors;
  if (meta >= totalSectors) return BootSectorKind::None;
  if (fat32) return BootSectorKind::Fat32;
  const uint64_t clusters = (totalSectors - meta) / sectorsPerCluster;
  if (clusters < kFat12MaxClusters) return BootSectorKind::Fat12;
  if (clusters < kFat16MaxClusters) return BootSectorKind::Fat16;
  return BootSectorKind::None;
}

bool IsNtfsShaped(const CByteView& b) {
  return b.IsZero(16, 1) && b.IsZero(17, 2) && b.IsZero(19, 2) && b.IsZero(22, 2) && b.IsZero(32, 4) &&
         b.GetU32LE(36) == kNtfsMark && IsSaneSectorSize(b.GetU16LE(11));
}

bool HasUdfRecognition(const CByteView& v) {
  for (size_t stride : {size_t{2048}, size_t{4096}}) {
    size_t pos = kVrsStart;
    for (int i = 0; i < kMaxVrsDescriptors; ++i, pos += stride) {
      if (!v.Has(pos, 7)) break;
      const size_t id = pos + 1;
      if (v.Equals(id, "NSR02", 5) || v.Equals(id, "NSR03", 5)) return true;
      if (v.Equals(id, "TEA01", 5)) break;
      if (!v.Equals(id, "BEA01", 5) && !v.Equals(id, "CD001", 5) && !v.Equals(id, "CDW02", 5) &&
          !v.Equals(id, "BOOT2", 5)) {
        break;  // the sequence ends at the first unknown descriptor
      }
    }
  }
  return false;
}

}  // namespace

BootSectorKind RecogniseBootSector(const uint8_t* data, size_t size) {
  const CByteView v(data, size);
  const bool bootSector = v.Has(0, kBootSectorBytes);
  if (bootSector) {
    if (v.Equals(kOemNameOffset, "NTFS    ", 8) && IsSaneSectorSize(v.GetU16LE(11)))
      return BootSectorKind::Ntfs;
    if (v.Equals(kOemNameOffset, "EXFAT   ", 8)) return BootSectorKind::Exfat;
    const BootSectorKind fat = RecogniseFat(v);
    if (fat != BootSectorKind::None) return fat;
  }
  if (v.Equals(kHfsSignatureOffset, "H+", 2) || v.Equals(kHfsSignatureOffset, "HX", 2)) {
    return BootSectorKind::HfsPlus;
  }
  if (v.Equals(kApfsMagicOffset, "NXSB", 4)) return BootSectorKind::Apfs;
  if (bootSector && IsNtfsShaped(v)) return BootSectorKind::Ntfs;
  if (HasUdfRecognition(v)) return BootSectorKind::Udf;
  return BootSectorKind::None;
}

}  // namespace qx
