// How the FAT-family scans and file writers open their volume readers.
//
// Every scan and every recovery call opens its own reader: the normal reader of a volume
// root, the RAW reader of a drive letter, or the lost-partition reader of a physical disk
// and a byte offset. A device opener can be set for the process (tests hand in fake
// devices with failing reads); when it gives a handle the reader is built over that
// handle, otherwise the reader opens its device itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "platform/qx_fileio.h"

// What a reader is about to open.
struct FatDeviceRequest {
  enum class Kind { Root, DriveLetter, PhysicalDrive };
  Kind kind = Kind::Root;
  std::wstring root;        // Kind::Root: the volume root
  wchar_t driveLetter = 0;  // Kind::DriveLetter: the letter of a RAW volume
  int diskNumber = -1;      // Kind::PhysicalDrive
};

// Gives an open read-only handle for the request (the reader then owns it), or
// kInvalidHandle to let the reader open the device itself.
using FatDeviceOpener = std::function<qx::FileHandle(const FatDeviceRequest& request)>;

// Replaces the device opener (process-wide; null restores the standard opening). Set it
// before scans or recoveries run.
void SetFatDeviceOpener(FatDeviceOpener opener);

// Each returns a reader object (never null); whether it is usable is its valid flag.
std::unique_ptr<CFAT32Volume> OpenFat32Reader(const wchar_t* root);
std::unique_ptr<CFAT32Volume> OpenRawFat32Reader(wchar_t driveLetter);
std::unique_ptr<CFAT32Volume> OpenLostFat32Reader(int diskNumber, uint64_t partitionOffset);

std::unique_ptr<CFATVolume> OpenFat16Reader(const wchar_t* root);
std::unique_ptr<CFATVolume> OpenRawFat16Reader(wchar_t driveLetter);
std::unique_ptr<CFATVolume> OpenLostFat16Reader(int diskNumber, uint64_t partitionOffset);

std::unique_ptr<CExFATVolume> OpenExFatReader(const wchar_t* root);
std::unique_ptr<CExFATVolume> OpenRawExFatReader(wchar_t driveLetter);
std::unique_ptr<CExFATVolume> OpenLostExFatReader(int diskNumber, uint64_t partitionOffset);
