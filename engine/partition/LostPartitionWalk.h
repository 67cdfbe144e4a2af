// What the file walks of a found partition share: their limits, each with its reason, the
// byte offset of the partition's volume, and the form a name read from the disk takes in a
// found file's name or folder path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/PartitionEntry.h"

namespace lostwalk {

// A folder path (path root, one name and a backslash per level) of more than this many
// characters is not walked: the FAT32 and exFAT walks' limit of the path a file can have.
constexpr size_t kMaxFolderPathChars = 260;
// Folder levels below the root that a walk descends (The Sleuth Kit's limit of directory
// depth); a crafted chain of folders cannot make the recursion overflow the stack.
constexpr int kMaxFolderDepth = 128;
// The progress bar of the walks runs from 0 to this count and starts again.
constexpr int kRollingTotal = 20000;
// At most one progress status per this many milliseconds: a walk of many small files must
// not flood the window with one message per file.
constexpr uint64_t kStatusEveryMs = 100;
// An exFAT set has at most 17 secondary entries (a stream extension and 16 name entries
// hold 240 characters; more is not a set the walks take).
constexpr uint8_t kMaxExFatSecondaryCount = 17;
// A contiguous exFAT folder this long or longer is not read (no real folder comes near it).
constexpr uint64_t kMaxContiguousFolderBytes = 40960000;

}  // namespace lostwalk

// The byte offset of a found partition's volume on its disk: (StartSector + HiddenSectors)
// x the partition's sector size (fallbackSectorSize when the entry carries none that a disk
// can have). kNoPartitionOffset when the sum or the product overflows.
constexpr uint64_t kNoPartitionOffset = ~uint64_t{0};
uint64_t LostPartitionByteOffset(const PartitionEntry& partition, uint32_t fallbackSectorSize);

// A name read from the disk as one component of a found file's name or path: path
// separators, NUL and control characters become '_', and "." and ".." become "_" and "__",
// so that a crafted name can neither add nor climb folder levels.
std::wstring MakeSafeFoundName(const std::wstring& name);
