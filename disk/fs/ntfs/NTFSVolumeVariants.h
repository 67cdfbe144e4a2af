// The Lost and RAW variants of the NTFS volume.
//
// CLostNTFSVolume reads an NTFS partition found at a byte offset of a physical disk: the
// whole disk is opened and the offset is added to every read. CRAWNTFSVolume reads a
// volume whose boot sector is damaged: the geometry comes from the backup boot sector in
// the volume's last sector, failing that from sector 0 without the OEM test. Both then
// run the volume bootstrap unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "disk/fs/ntfs/NTFSVolume.h"

class CLostNTFSVolume : public CNTFSVolume {
 public:
  CLostNTFSVolume(int driveNumber, uint64_t partitionOffset);
  uint64_t GetPartitionOffset() const override { return m_ullPartitionOffset; }

  int m_nDrive = -1;
  uint64_t m_ullPartitionOffset = 0;  // byte offset of the partition on the drive

 private:
  bool OpenPhysicalDrive();
};

class CRAWNTFSVolume : public CNTFSVolume {
 public:
  explicit CRAWNTFSVolume(wchar_t driveLetter);

  std::wstring m_strLetter;  // the drive letter as a one-character string

 private:
  bool OpenVolume();
  bool TryBackupBootSector();
};
