// The NTFS volume: opening a volume read-only, its boot sector and geometry, and the
// $MFT record through which every other file record is found.
//
// Follows the NTFS on-disk format as documented by Microsoft ("NTFS Technical Reference")
// and the Linux-NTFS project's "NTFS Documentation" (boot sector, MFT, file records).
// The Lost and RAW variants (a partition at a byte offset of a physical disk; a volume
// whose boot sector is damaged) are in NTFSVolumeVariants.h.
//
// A reader owns one read-only device handle and is used by the one thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/qx_fileio.h"

class CFileRecord;
class CAttrBase;

// Called for each attribute header of a record being built (read-only, inside the loaded
// record); setting *handled to nonzero means the callback took care of the attribute and
// no attribute object is built for it.
using AttrCallback = void (*)(const uint8_t* attrHeader, int* handled);

// One slot per attribute type index (type / 16 - 1): 0x10 .. 0x100.
constexpr int kNtfsAttrTypeSlots = 16;

// Geometry of an NTFS volume, decoded from a boot sector.
struct NtfsBootGeometry {
  uint16_t bytesPerSector = 0;
  uint32_t clusterSize = 0;
  uint32_t fileRecordSize = 0;
  uint32_t indexBlockSize = 0;
  uint64_t mftOffset = 0;  // bytes from the start of the volume
};

// True when bytes 3..10 of the sector are "NTFS    ".
bool HasNtfsOemId(const uint8_t* sector, size_t size);

// Decodes the geometry of a boot sector (at least 512 bytes) and checks it: sector and
// cluster sizes are powers of two in range, the record and index block sizes come out as
// powers of two from 512 to 64 KiB, and the MFT offset does not overflow. With
// rawDefaults a bytes-per-sector of 0 counts as 512 and a cluster size of 0 as 4096 (the
// RAW volume's reading of a backup or unchecked sector). The OEM identifier is not tested.
bool DecodeNtfsBootSector(const uint8_t* sector, size_t size, bool rawDefaults, NtfsBootGeometry* out);

class CNTFSVolume {
 public:
  // Opens the volume of a volume-list root: "{GUID}..." as \\?\Volume{GUID}, any other
  // root as \\.\X: with its first character. A null root leaves the volume closed.
  explicit CNTFSVolume(const wchar_t* root);
  // Opens \\.\X: for a letter X; a character that is not a letter leaves it closed.
  explicit CNTFSVolume(wchar_t driveLetter);
  virtual ~CNTFSVolume();
  CNTFSVolume(const CNTFSVolume&) = delete;
  CNTFSVolume& operator=(const CNTFSVolume&) = delete;

  // Byte offset of the volume on its device: 0 here, the partition offset for a lost
  // partition. It is added to every device position computed from the geometry.
  virtual uint64_t GetPartitionOffset() const { return 0; }

  // Stores a callback for the attribute type (16 .. 271, slot type / 16 - 1; the types
  // 0x100 to 0x10F share the last slot). Returns 1 when stored, 0 for a type outside.
  int SetAttrCallback(uint32_t type, AttrCallback callback);
  void ClearAttrCallbacks();
  AttrCallback GetAttrCallback(uint32_t typeIndex) const;

  // Whole file records in the $MFT data attribute; 0 without one.
  uint64_t GetRecordCount() const;

  // Volume bootstrap: the $Volume version test that sets the valid flag, then the $MFT
  // record with its data attribute. Run by every constructor after a successful opening.
  void LoadMftRecord();

  // Reads length bytes at a byte offset inside the volume (the partition offset is added).
  // *got receives the bytes delivered. False when the position cannot be reached or the
  // read fails; a short read is a success with *got telling how much arrived.
  bool ReadVolumeBytes(uint64_t volumeOffset, void* dest, uint32_t length, uint32_t* got);

  // The device path the root constructor opens for a root.
  static std::wstring FormRootPath(const wchar_t* root);

  // Geometry, public: the engine and the other NTFS classes read it directly.
  uint16_t m_wBytesPerSector = 0;
  uint32_t m_dwClusterSize = 0;
  uint32_t m_dwFileRecordSize = 0;
  uint32_t m_dwIndexBlockSize = 0;
  uint64_t m_ullMftOffset = 0;  // bytes from the start of the volume, no partition offset
  qx::FileHandle m_hVolume = qx::kInvalidHandle;
  int m_nValid = 0;  // 1 once the bootstrap found NTFS 3.0 or later
  AttrCallback m_pfnAttrCallbacks[kNtfsAttrTypeSlots] = {};
  uint16_t m_wVersion = 0;              // major * 256 + minor; 0 until the bootstrap reads it
  CFileRecord* m_pMftRecord = nullptr;  // record 0, owned
  CAttrBase* m_pMftDataAttr = nullptr;  // its first $DATA attribute, owned by that record

 protected:
  // For the variants: every field at its initial value, nothing opened.
  CNTFSVolume() = default;

  // Normal opening: opens the device, reads the first 4096 bytes and takes the geometry
  // from the boot sector. On failure the handle is closed and the volume stays invalid.
  bool OpenVolume(const std::wstring& devicePath);
  // Takes the geometry of a boot sector; false (nothing changed) when it does not check.
  bool TakeGeometry(const uint8_t* sector, size_t size, bool rawDefaults);
  void CloseVolume();
};
