// The file-system name of a volume, told from its first sectors the way the operating
// system names a volume it recognises: "NTFS", "FAT32", "FAT" (FAT12 and FAT16),
// "exFAT", "UDF", or "" when it recognises none (a RAW volume).
//
// The file system is told by the one boot-sector recogniser (qx_bootsector.h), which also
// gives the partition readers their codes; HFS+ and APFS have no system name here.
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
