// The file-system name of a volume, told from its first sectors the way the operating
// system names a volume it recognises: "NTFS", "FAT32", "FAT" (FAT12 and FAT16),
// "exFAT", "UDF", or "" when it recognises none (a RAW volume).
//
// FAT is recognised by its BIOS parameter block, whatever the OEM name says; the FAT type
// follows from the count of clusters, as Microsoft's FAT documentation defines it (below
// 4085 FAT12, below 65525 FAT16, else FAT32). UDF is recognised by an NSR02 or NSR03 descriptor in the volume
// recognition sequence that starts at byte 32768.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

// Bytes from the start of a volume that ProbeFileSystemName looks at (boot sector and the
// volume recognition sequence).
constexpr size_t kFsProbeBytes = 98'304;

// Names the file system whose first bytes are data[0..size). Fewer bytes than
// kFsProbeBytes are fine: what is missing is not looked at.
std::wstring ProbeFileSystemName(const uint8_t* data, size_t size);

// Reads the first kFsProbeBytes at offset of a file or device (read-only) and names its
// file system; "" when it cannot be read.
std::wstring ProbeFileSystemNameAt(const std::string& posixPath, int64_t offset = 0);

}  // namespace qx
