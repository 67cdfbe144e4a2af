#include "disk/fscodes.h"

#include "common/ScanMode.h"
#include "disk/PartitionEntry.h"
#include "disk/VolumeEntry.h"
#include "platform/qx_bootsector.h"

namespace {

struct NamedCode {
  const wchar_t* name;
  FileSystemType code;
};

// Names of mounted volumes as the system reports them, the forms of volumes read through
// our own readers, and the HFS+ name. "RAW" and any other name have no code.
constexpr NamedCode kNamedCodes[] = {
    {L"NTFS", FS_TYPE_NTFS},       {L"NTFS_RAW", FS_TYPE_NTFS},   {L"FAT32", FS_TYPE_FAT32},
    {L"FAT32_RAW", FS_TYPE_FAT32}, {L"FAT", FS_TYPE_FAT16},       {L"FAT_RAW", FS_TYPE_FAT16},
    {L"exFAT", FS_TYPE_EXFAT},     {L"exFAT_RAW", FS_TYPE_EXFAT}, {L"HFS Plus", FS_TYPE_HFSPLUS},
    {L"UDF", FS_TYPE_UDF},         {L"ReFS", FS_TYPE_REFS},       {L"ReFS_RAW", FS_TYPE_REFS},
};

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
  switch (qx::RecogniseBootSector(data, size)) {
    case qx::BootSectorKind::Ntfs:
      return FS_TYPE_NTFS;
    case qx::BootSectorKind::Exfat:
      return FS_TYPE_EXFAT;
    case qx::BootSectorKind::Fat16:
      return FS_TYPE_FAT16;
    case qx::BootSectorKind::Fat32:
      return FS_TYPE_FAT32;
    case qx::BootSectorKind::HfsPlus:
      return FS_TYPE_HFSPLUS;
    case qx::BootSectorKind::Apfs:
      return FS_TYPE_APFS;
    case qx::BootSectorKind::Udf:
      return FS_TYPE_UDF;
    case qx::BootSectorKind::Fat12:  // no code and no reader
    case qx::BootSectorKind::None:
      break;
  }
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
