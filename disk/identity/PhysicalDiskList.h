// The machine's physical disks (the drive map's physical drives, image files mapped as
// disks among them): model, serial number, firmware revision, kind and size, from the
// disk's ATA IDENTIFY data where it answers it, else from what the system tells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DiskIdentity {
  std::wstring Model;     // IDENTIFY words 27-46; else vendor, product and revision, or "Hard Disk"
  std::wstring Serial;    // IDENTIFY words 10-19; else the system's serial text (may be empty)
  std::wstring Firmware;  // IDENTIFY words 23-26; else empty
  int32_t Kind = 0;       // IDENTIFY word 0: 2 removable, 1 fixed, 0 not told
  uint64_t Sectors = 0;
  uint64_t Bytes = 0;  // Sectors x the disk's sector size
  float SizeGiB = 0;   // whole MiB / 1024
  int32_t DriveIndex = -1;

  uint32_t SectorSize = 512;  // logical sector size of the disk
  std::string DevicePath;     // block device or image file
  bool IsImage = false;
  bool Removable = false;
  bool Usb = false;
  bool FromIdentify = false;  // the texts came from IDENTIFY data
  // Nonzero when the disk could not be opened: the entry holds what the system tells
  // without opening it, and the disk cannot be scanned (this error number says why).
  uint32_t OpenError = 0;
};

class PhysicalDiskList {
 public:
  PhysicalDiskList() = default;
  ~PhysicalDiskList() = default;
  PhysicalDiskList(const PhysicalDiskList&) = delete;
  PhysicalDiskList& operator=(const PhysicalDiskList&) = delete;

  // Adds at most one entry for drive n; *identified = 1 when IDENTIFY data was read (left
  // alone otherwise). 0 only when the drive does not exist, else 1.
  int IdentifyDisk(int n, int* identified);
  // IdentifyDisk for every physical drive of the drive map; 1 when one answered IDENTIFY.
  int IdentifyAllDisks();

  DiskIdentity* FindByNumber(int n) const;
  DiskIdentity* GetAt(size_t index) const;
  size_t GetCount() const { return m_arrDisks.size(); }
  void RemoveAll() { m_arrDisks.clear(); }

  // Builds an entry from 256 IDENTIFY words (host order) and appends it.
  bool AddIdentity(int n, const uint16_t* words, uint32_t sectorSize);

 private:
  std::vector<std::unique_ptr<DiskIdentity>> m_arrDisks;
};

// The ATA text of words first..last: two characters a word, high byte first; trailing
// blanks cut, the first character always kept.
std::string GetIdentifyString(const uint16_t* words, int first, int last);

// IDENTIFY data is taken only when the command reported success and the model text holds
// more than blanks and zeros.
bool IsIdentifyAccepted(bool commandSucceeded, const uint16_t* words);

// The device register of an IDENTIFY command for drive n: 0xB0 (device 1) for an odd n on
// a parallel ATA channel, where two drives share a cable; 0xA0 otherwise.
uint8_t IdentifyDeviceSelect(int n, bool parallelAta);

// "vendor product revision", each with every blank removed, joined by one blank (a text
// that is missing leaves its blank out: without a vendor the text begins with a blank).
std::wstring GetDeviceDescription(const std::string& vendor, const std::string& product,
                                  const std::string& revision);

// Words from the 512 bytes of IDENTIFY data (little-endian words).
void IdentifyBytesToWords(const uint8_t* bytes, uint16_t* words);
