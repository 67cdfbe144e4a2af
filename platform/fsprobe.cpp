// File-system recognition from a volume's first sectors (see qx_fsprobe.h).
//
// Layouts: the FAT boot sector and BPB from Microsoft's FAT documentation (version 1.03); the
// NTFS and exFAT boot sectors by their file-system names at byte 3; the volume
// recognition sequence of ECMA-167 part 2 (descriptors at byte 32768, one per 2048 bytes,
// or per sector when sectors are larger).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/qx_fsprobe.h"

namespace qx {
namespace {

constexpr size_t kBootSectorBytes = 512;
constexpr size_t kVrsStart = 32'768;
// Descriptors of the recognition sequence looked at, per stride: more than any real
// sequence holds (BEA01, NSR0x, TEA01 and a few ISO 9660 ones).
constexpr int kMaxVrsDescriptors = 16;
constexpr uint32_t kFat12MaxClusters = 4085;
constexpr uint32_t kFat16MaxClusters = 65525;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool IsSaneSectorSize(uint32_t v) { return v == 512 || v == 1024 || v == 2048 || v == 4096; }

// FAT12/16/32 by the BPB; "" when the BPB does not describe a FAT volume.
std::wstring ProbeFat(const uint8_t* b) {
  if (b[0] != 0xEB && b[0] != 0xE9) return {};  // a boot sector starts with a jump
  const uint32_t bytesPerSector = U16(b + 11);
  const uint32_t sectorsPerCluster = b[13];
  const uint32_t reserved = U16(b + 14);
  const uint32_t fats = b[16];
  const uint32_t rootEntries = U16(b + 17);
  const uint32_t totalSectors16 = U16(b + 19);
  const uint8_t media = b[21];
  const uint32_t fatSize16 = U16(b + 22);
  const uint32_t totalSectors32 = U32(b + 32);
  const uint32_t fatSize32 = U32(b + 36);
  if (!IsSaneSectorSize(bytesPerSector) || !IsPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128 ||
      reserved == 0 || fats == 0 || (media != 0xF0 && media < 0xF8)) {
    return {};
  }
  const uint64_t fatSize = fatSize16 != 0 ? fatSize16 : fatSize32;
  const uint64_t totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
  if (fatSize == 0 || totalSectors == 0) return {};
  const uint64_t rootSectors =
      (static_cast<uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t meta = reserved + fats * fatSize + rootSectors;
  if (meta >= totalSectors) return {};
  const uint64_t clusters = (totalSectors - meta) / sectorsPerCluster;
  if (clusters < kFat16MaxClusters) {
    // FAT12 and FAT16 have a fixed root folder.
    return rootEntries != 0 ? L"FAT" : L"";
  }
  // FAT32: no fixed root folder and the FAT size in the 32-bit field.
  return (rootEntries == 0 && fatSize16 == 0) ? L"FAT32" : L"";
}

bool HasUdfRecognition(const uint8_t* data, size_t size) {
  for (size_t stride : {size_t{2048}, size_t{4096}}) {
    size_t pos = kVrsStart;
    for (int i = 0; i < kMaxVrsDescriptors; ++i, pos += stride) {
      if (pos > size || size - pos < 7) break;
      const char* id = reinterpret_cast<const char*>(data + pos + 1);
      if (std::memcmp(id, "NSR02", 5) == 0 || std::memcmp(id, "NSR03", 5) == 0) return true;
      if (std::memcmp(id, "TEA01", 5) == 0) break;
      if (std::memcmp(id, "BEA01", 5) != 0 && std::memcmp(id, "CD001", 5) != 0 &&
          std::memcmp(id, "CDW02", 5) != 0 && std::memcmp(id, "BOOT2", 5) != 0) {
        break;  // the sequence ends at the first unknown descriptor
      }
    }
  }
  return false;
}

}  // namespace

std::wstring ProbeFileSystemName(const uint8_t* data, size_t size) {
  if (!data) return {};
  if (size >= kBootSectorBytes) {
    if (std::memcmp(data + 3, "NTFS    ", 8) == 0 && IsSaneSectorSize(U16(data + 11))) return L"NTFS";
    if (std::memcmp(data + 3, "EXFAT   ", 8) == 0) return L"exFAT";
    std::wstring fat = ProbeFat(data);
    if (!fat.empty()) return fat;
  }
  if (HasUdfRecognition(data, size)) return L"UDF";
  return {};
}

std::wstring ProbeFileSystemNameAt(const std::string& posixPath, int64_t offset) {
  if (offset < 0) return {};
  // O_NONBLOCK: an empty removable drive answers at once instead of waiting for media.
  int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::vector<uint8_t> buf(kFsProbeBytes);
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = pread(fd, buf.data() + done, buf.size() - done,
                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the volume, or an unreadable stretch: probe what we have
    done += static_cast<size_t>(n);
  }
  close(fd);
  return ProbeFileSystemName(buf.data(), done);
}

}  // namespace qx
