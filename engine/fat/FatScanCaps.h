// Limits of the FAT16, FAT32 and exFAT scans and file writers, each with its reason.
// Values read from a scanned disk are never trusted beyond these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fatscan {

// A folder text (drive letter, colon, backslash, one name and a backslash per level) of
// more than this many characters is not walked; this also bounds the depth of the walks.
constexpr size_t kMaxFolderTextChars = 260;

// The walks report progress as a rolling bar: a running count modulo this total.
constexpr int32_t kRollingProgressTotal = 20000;

// FAT32 cluster numbers 2 .. this name data clusters; a start folder outside is not used.
constexpr uint32_t kFat32LastDataCluster = 0x0FFFFFEF;
// FAT16: the same with 16-bit cluster numbers.
constexpr uint32_t kFat16LastDataCluster = 0xFFEF;
// What a folder lookup answers when the name is absent.
constexpr uint32_t kNoCluster32 = 0xFFFFFFFF;
constexpr uint16_t kNoCluster16 = 0xFFFF;

// A contiguous exFAT folder this long or longer is not read by the walks (no real folder
// comes near it; exFAT allows 256 MiB of entries, far beyond any directory a camera or
// system writes).
constexpr uint64_t kMaxWalkedContiguousFolderBytes = 40960000;
// Below this cluster the formatted-partition search takes a folder's clusters as
// contiguous from its length (its record mode).
constexpr uint32_t kRecordModeContiguousBelow = 0x80;
// An exFAT file entry set has a stream extension and 1 to 17 file name entries (255
// characters of 15 per entry): at most 18 secondary entries. A larger count is not a set.
constexpr uint8_t kMaxFileSecondaryCount = 18;

// A whole file read into memory for a preview (ReadToStream without a byte limit) is
// refused above this size: previews and thumbnails pass a limit, and nothing else should
// hold a file of many GiB in memory.
constexpr uint64_t kMaxWholeFileStreamBytes = 256ull << 20;

// Target names already taken are tried again this many times when another writer takes
// the free name first.
constexpr int kCreateAttempts = 16;

}  // namespace fatscan
