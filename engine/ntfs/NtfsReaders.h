// How the engine opens its NTFS readers, and the raw MFT record read that the scans and the
// file writer share.
//
// Every scan and every recovery call opens its own reader: the normal reader of a volume
// root, the RAW reader of a drive letter, or the lost-partition reader of a physical disk
// and byte offset. The three openers can be replaced as a set (a test hands in readers over
// slow or failing fake devices); an empty function keeps the standard opener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CNTFSVolume;

struct NtfsReaderOpeners {
  std::function<std::unique_ptr<CNTFSVolume>(const wchar_t* root)> openVolume;
  std::function<std::unique_ptr<CNTFSVolume>(wchar_t driveLetter)> openRaw;
  std::function<std::unique_ptr<CNTFSVolume>(int diskNumber, uint64_t partitionOffset)> openLost;
};

// Replaces the openers (process-wide; set before scans or recoveries run).
void SetNtfsReaderOpeners(NtfsReaderOpeners openers);

// Each returns a reader object (never null); whether it is usable is its valid flag.
std::unique_ptr<CNTFSVolume> OpenNtfsVolumeReader(const wchar_t* root);
std::unique_ptr<CNTFSVolume> OpenRawNtfsReader(wchar_t driveLetter);
std::unique_ptr<CNTFSVolume> OpenLostNtfsReader(int diskNumber, uint64_t partitionOffset);

// The bytes of MFT record n as stored (no fix-ups applied), one file-record size, or null.
// Inside the $MFT's data the record is found through the $MFT's own data runs, so a
// fragmented MFT gives the right record; beyond that data (a record of an older MFT after
// a quick format) it is taken as contiguous from the MFT's first cluster. A failed or
// short read gives null.
std::unique_ptr<uint8_t[]> ReadNtfsMftRecordBytes(CNTFSVolume* volume, uint64_t recordNumber);

// The number of MFT records a scan walks: the $MFT's data size over the record size, but no
// more than the device can hold (a forged data size must not make a walk of 2^50 records).
uint64_t GetScanRecordCount(CNTFSVolume* volume);
