#include "disk/fscodes.h"

#include <cstring>

#include "common/ScanMode.h"
#include "disk/PartitionEntry.h"
#include "disk/VolumeEntry.h"

namespace {

struct NamedCode {
  const wchar_t* name;
  FileSystemType code;
};

// Names of mounted volumes as the system reports them, the forms of volumes read through
// our own readers, and the HFS+ name. "RAW" and any other name have no code.
constexpr NamedCode kNamedCodes[] = {
    {L"NTFS", FS_TYPE_NTFS},     {L"NTFS_RAW", FS_TYPE_NTFS},   {L"FAT32", FS_TYPE_FAT32},
    {L"FAT32_RAW", FS_TYPE_FAT32}, {L"FAT", FS_TYPE_FAT16},     {L"FAT_RAW", FS_TYPE_FAT16},
    {L"exFAT", FS_TYPE_EXFAT},   {L"exFAT_RAW", FS_TYPE_EXFAT}, {L"HFS Plus", FS_TYPE_HFSPLUS},
    {L"UDF", FS_TYPE_UDF},       {L"ReFS", FS_TYPE_REFS},       {L"ReFS_RAW", FS_TYPE_REFS},
};

// Checked reads over the probe bytes.
class ByteView {
 public:
  ByteView(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Has(size_t off, size_t len) const { return off <= m_size && len <= m_size - off; }
  bool Equals(size_t off, const char* text) const {
    const size_t len = std::strlen(text);
    return Has(off, len) && std::memcmp(m_data + off, text, len) == 0;
  }
  bool IsZero(size_t off, size_t len) const {
    if (!Has(off, len)) return false;
    for (size_t i = 0; i < len; ++i) {
      if (m_data[off + i] != 0) return false;
    }
    return true;
  }
  uint32_t GetU32LE(size_t off) const {
    if (!Has(off, 4)) return 0;
    return static_cast<uint32_t>(m_data[off]) | (static_cast<uint32_t>(m_data[off + 1]) << 8) |
           (static_cast<uint32_t>(m_data[off + 2]) << 16) | (static_cast<uint32_t>(m_data[off + 3]) << 24);
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// Boot-sector fields.
constexpr size_t kOemNameOffset = 3;          // 8-byte OEM name
constexpr size_t kFat16TypeOffset = 54;       // "FAT16   " in a FAT12/16 extended BPB
constexpr size_t kFat32TypeOffset = 82;       // "FAT32   " in a FAT32 extended BPB
constexpr size_t kHfsSignatureOffset = 1024;  // "H+" or "HX" of the HFS+ volume header
constexpr size_t kApfsMagicOffset = 32;       // "NXSB" of the APFS container superblock
constexpr size_t kFatCountOffset = 16;        // number of FATs: 0 on NTFS
constexpr size_t kRootEntriesOffset = 17;     // root entries (16-bit): 0 on NTFS
constexpr size_t kTotalSectors16Offset = 19;  // total sectors (16-bit): 0 on NTFS
constexpr size_t kSectorsPerFatOffset = 22;   // sectors per FAT (16-bit): 0 on NTFS
constexpr size_t kTotalSectors32Offset = 32;  // total sectors (32-bit): 0 on NTFS
constexpr size_t kNtfsMarkOffset = 36;        // drive number 0x80, 0, signature 0x80, 0
constexpr uint32_t kNtfsMark = 0x00800080;

bool IsNtfsShapedBpb(const ByteView& v) {
  return v.IsZero(kFatCountOffset, 1) && v.IsZero(kRootEntriesOffset, 2) && v.IsZero(kTotalSectors16Offset, 2) &&
         v.IsZero(kSectorsPerFatOffset, 2) && v.IsZero(kTotalSectors32Offset, 4) &&
         v.GetU32LE(kNtfsMarkOffset) == kNtfsMark;
}

}  // namespace

FileSystemType GetFileSystemTypeFromName(const std::wstring& name) {
  for (const NamedCode& n : kNamedCodes) {
    if (name == n.name) return n.code;
  }
  return FS_TYPE_UNKNOWN;
}

FileSystemType GetFileSystemType(int scanMode, const VolumeEntry* volume, const PartitionEntry* partition) {
  if (scanMode == SCAN_MODE_LOST_PARTITION) {
    return partition != nullptr ? static_cast<FileSystemType>(partition->Type) : FS_TYPE_UNKNOWN;
  }
  return volume != nullptr ? GetFileSystemTypeFromName(volume->FileSystem) : FS_TYPE_UNKNOWN;
}

FileSystemType GetBootSectorFsType(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kBootSectorProbeBytes) return FS_TYPE_UNKNOWN;
  const ByteView v(data, size);

  if (v.Equals(kOemNameOffset, "NTFS    ")) return FS_TYPE_NTFS;
  if (v.Equals(kOemNameOffset, "EXFAT   ")) return FS_TYPE_EXFAT;
  // FAT is recognised only under the OEM names of the system's own formatters.
  if (v.Equals(kOemNameOffset, "MSDOS5.0") || v.Equals(kOemNameOffset, "MSWIN4.0") ||
      v.Equals(kOemNameOffset, "MSWIN4.1")) {
    if (v.Equals(kFat16TypeOffset, "FAT16   ")) return FS_TYPE_FAT16;
    if (v.Equals(kFat32TypeOffset, "FAT32   ")) return FS_TYPE_FAT32;
  }
  if (v.Equals(kHfsSignatureOffset, "H+") || v.Equals(kHfsSignatureOffset, "HX")) return FS_TYPE_HFSPLUS;
  if (v.Equals(kApfsMagicOffset, "NXSB")) return FS_TYPE_APFS;
  if (IsNtfsShapedBpb(v)) return FS_TYPE_NTFS;
  return FS_TYPE_UNKNOWN;
}

bool IsHiddenPartitionType(uint8_t mbrType) {
  switch (mbrType) {
    case 0x11:  // hidden FAT12
    case 0x14:  // hidden FAT16 below 32 MiB
    case 0x16:  // hidden FAT16
    case 0x17:  // hidden NTFS / exFAT
    case 0x1B:  // hidden FAT32
    case 0x1C:  // hidden FAT32 (LBA)
    case 0x1E:  // hidden FAT16 (LBA)
      return true;
    default:
      return false;
  }
}
