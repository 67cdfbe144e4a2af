// Caps on what a partition table read from disk may ask for, each with its reason.
#pragma once

#include <cstdint>

namespace partlimits {

// Links followed along one extended-partition chain. The usual tools write one EBR per
// logical partition and no disk carries anywhere near this many; a crafted chain that
// loops or never ends is cut here (each EBR is also read at most once).
constexpr int kMaxExtendedLinks = 128;

// GPT entries looked at: the standard array holds 128, and every tool writes that many.
// A header asking for more (up to 2^32) is read up to this bound.
constexpr uint32_t kMaxGptEntries = 128;

// The only GPT entry size accepted: every tool writes 128-byte entries.
constexpr uint32_t kGptEntrySize = 128;

// Logical sector sizes a disk may have: 512 and 4096 exist, the powers of two between
// are accepted; anything else is taken as 512.
constexpr uint32_t kMinSectorSize = 512;
constexpr uint32_t kMaxSectorSize = 4096;

// Bytes read at the start of a GPT partition to recognise its file system: four sectors
// of the disk (at least the boot-sector test's bytes).
constexpr uint32_t kBootProbeSectors = 4;

// The UTF-16 name of a GPT entry: 36 characters at byte 56.
constexpr uint32_t kGptNameChars = 36;

}  // namespace partlimits
