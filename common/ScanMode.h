// The program-wide scan modes.
#pragma once

enum ScanMode {
  SCAN_MODE_DELETED = 1,         // deleted files of a volume
  SCAN_MODE_FORMATTED = 2,       // a formatted partition
  SCAN_MODE_REMOVABLE = 3,       // a removable drive or memory card
  SCAN_MODE_RECYCLE_BIN = 4,     // the recycle bins
  SCAN_MODE_LOST_PARTITION = 5,  // a partition without a table entry
  SCAN_MODE_DEEP = 6,            // the signature scan over raw sectors
};
