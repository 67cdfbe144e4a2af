// Limits and intervals of the formatted-partition scan, each with its reason.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formattedscan {

// The FAT search reports its position once per this many clusters.
constexpr uint32_t kFatProgressEveryClusters = 300;

// The exFAT search reports at most once per this many milliseconds: it may find thousands
// of sets a second, and each report is a message the window has to take.
constexpr uint64_t kExFatProgressIntervalMs = 100;

// The NTFS search steps over at most this many missing records in a row (unreadable, or
// without the "FILE" signature) before it takes the old MFT to have ended. mkntfs zeroes
// the records of the new MFT's last cluster beyond its own (up to 63 at 64 KiB clusters),
// and older records follow behind them; past the end of the old MFT nothing but data does.
constexpr uint64_t kMaxMissingMftRecordRun = 1024;

// The ".." climb of the FAT search stops once the folder names it has built reach this many
// characters: a FAT path holds at most 260, so a longer chain is damaged or crafted.
constexpr size_t kMaxClimbNameChars = 260;

}  // namespace formattedscan
