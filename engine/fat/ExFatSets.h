// The sweep over the entry sets of an exFAT folder, shared by the walks and the start-folder
// lookup (and the formatted-partition search).
//
// A folder's clusters are read two at a time: cluster i into the first half of a window
// and cluster i + 1 into the second, so that a set running over the end of cluster i is
// read whole. Positions count directory entries from the start of the folder: the sweep
// of cluster i handles the sets whose primary entry lies in cluster i, and a set that runs
// into cluster i + 1 moves the position there, so the sweep of cluster i + 1 begins after
// it. An unreadable cluster is passed over; an unreadable cluster i + 1 reads as zeros,
// which no set survives (its entries are not secondary entries).
//
// What counts as a set: a file or folder entry (live 0x85 or deleted 0x05) or a benign
// primary entry with its secondary count, followed by that many secondary entries (type
// bit 0x40 set). A set whose count runs into an entry that is not a secondary entry (a new
// set written over a deleted one) is cut there: it is passed over and the sweep goes on at
// that entry, so a set written over the tail of an older one is still found. Every other
// entry is passed over one at a time. Only file and folder sets reach the caller; after a
// set, dismissed or not, the sweep moves past all of its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"

// One file or folder entry set: the primary entry and its secondary entries.
struct ExFatEntrySet {
  int kind = 0;                    // ClassifyExFATEntry of the primary entry
  uint8_t secondaryCount = 0;      // its SecondaryCount
  std::span<const uint8_t> bytes;  // (1 + secondaryCount) x 32 bytes
};

struct ExFatSweepHooks {
  // Before the clusters at index i are read; false leaves the sweep.
  std::function<bool(size_t index)> beforeCluster;
  // True when the sweep is to end (asked before every set).
  std::function<bool()> stopped;
  // Each whole file or folder set, in order; false ends the sweep.
  std::function<bool(const ExFatEntrySet& set)> onSet;
};

enum class ExFatSweepResult {
  Done,         // every cluster was swept (or a hook ended the sweep)
  BadRootHead,  // the root does not begin with the label, bitmap and up-case entries
  NoMemory,     // the window could not be allocated
};

// Sweeps the folder stored in clusters. With checkRootHead the first three entries of the
// first cluster must be the volume label (0x83 or 0x03), the allocation bitmap (0x81) and
// the up-case table (0x82), in this order; they are passed over.
ExFatSweepResult SweepExFatFolder(CExFATVolume& volume, const std::vector<uint32_t>& clusters,
                                  bool checkRootHead, const ExFatSweepHooks& hooks);
