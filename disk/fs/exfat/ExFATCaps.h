// Limits of the exFAT reader, each with its reason.
#pragma once

#include <cstddef>
#include <cstdint>

namespace exfatfs {

// Sectors are 512 to 4096 bytes (BytesPerSectorShift 9 to 12) and clusters at most 32 MiB
// (BytesPerSectorShift + SectorsPerClusterShift at most 25). Other shifts are not exFAT
// and would overflow the size arithmetic.
constexpr uint8_t kMinBytesPerSectorShift = 9;
constexpr uint8_t kMaxBytesPerSectorShift = 12;
constexpr uint8_t kMaxClusterShift = 25;

// Cluster numbers 0xFFFFFFF7 and above are bad-cluster, reserved and end-of-chain marks.
constexpr uint32_t kMaxClusterNumber = 0xFFFFFFF6;

// A directory holds at most 256 MiB of entries; the search of the root directory for the
// allocation bitmap entry reads no further.
constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;

// Size of one directory entry; an entry set is a primary entry and up to 255 secondaries.
constexpr size_t kEntrySize = 32;

// A file name entry holds 15 UTF-16 characters from its byte 2 on.
constexpr size_t kNameCharsPerEntry = 15;

// Blocks of the FAT cache (1024 entries) and of the allocation bitmap cache.
constexpr uint32_t kFatBlockBytes = 4096;
constexpr uint32_t kBitmapBlockBytes = 4096;

}  // namespace exfatfs
