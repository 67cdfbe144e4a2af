// The Lost and RAW variants of the FAT16 and FAT32 readers: where each finds its boot sector.
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "rawdisk/RawDiskIo.h"

namespace {

// The backup boot sector of FAT32 is sector 6 of the volume.
constexpr uint32_t kBackupBootSector = 6;

}  // namespace

CLostFATVolume::CLostFATVolume(int driveNumber, uint64_t partitionOffset)
    : m_nDriveNumber(driveNumber), m_uPartitionOffset(partitionOffset) {
  // OpenFromHandle reads at exactly the position it is given, so the offset is passed in; the FAT
  // and data offsets it decodes stay relative to the partition.
  OpenFromHandle(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
}

CLostFATVolume::CLostFATVolume(fatfs::AdoptHandle adopted, uint64_t partitionOffset)
    : m_uPartitionOffset(partitionOffset) {
  OpenFromHandle(adopted.handle, partitionOffset);
}

CRAWFATVolume::CRAWFATVolume(wchar_t driveLetter) {
  // OpenFromHandle does not record the letter; set here, it stays even when opening fails.
  m_chDriveLetter = driveLetter;
  OpenFromHandle(fatfs::OpenVolumeLetter(driveLetter, false), 0);
}

CRAWFATVolume::CRAWFATVolume(fatfs::AdoptHandle adopted) { OpenFromHandle(adopted.handle, 0); }

CLostFAT32Volume::CLostFAT32Volume(int driveNumber, uint64_t partitionOffset)
    : m_nDriveNumber(driveNumber), m_uPartitionOffset(partitionOffset) {
  OpenFromHandle(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
}

CLostFAT32Volume::CLostFAT32Volume(fatfs::AdoptHandle adopted, uint64_t partitionOffset)
    : m_uPartitionOffset(partitionOffset) {
  // The handle is closed by OpenFromHandle when the boot sector is rejected, otherwise by the
  // destructor.
  OpenFromHandle(adopted.handle, partitionOffset);
}

CRAWFAT32Volume::CRAWFAT32Volume(wchar_t driveLetter) {
  m_chDriveLetter = driveLetter;
  OpenBackup(fatfs::OpenVolumeLetter(driveLetter, false));
}

CRAWFAT32Volume::CRAWFAT32Volume(fatfs::AdoptHandle adopted) { OpenBackup(adopted.handle); }

void CRAWFAT32Volume::OpenBackup(qx::FileHandle h) {
  if (h == qx::kInvalidHandle) return;
  const unsigned int sectorSize = RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h));
  // Sector 6 is byte 3072 with 512-byte sectors and byte 24576 with 4096-byte ones. This position
  // only locates the boot sector: the decoded offsets still count from the volume's start.
  OpenFromHandle(h, static_cast<uint64_t>(kBackupBootSector) * sectorSize);
}
