// Decoding of exFAT directory entries and entry sets: the kind of an entry by its type
// byte, the name, the last-modified time and the stream extension's fields of a set.
//
// An entry set is handed over as a byte range that starts at its primary (file) entry and
// holds its stream extension and file name entries, 32 bytes each; nothing outside the
// range is read. Names are given as they stand on the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The kind of a 32-byte directory entry; the scans compare these numbers.
enum ExFATEntryKind : int {
  EXFAT_ENTRY_END = 0,
  EXFAT_ENTRY_NOT_IN_USE = 1,
  EXFAT_ENTRY_INVALID = 2,
  EXFAT_ENTRY_CRITICAL_PRIMARY = 0x100,
  EXFAT_ENTRY_BITMAP = 0x101,
  EXFAT_ENTRY_UPCASE = 0x102,
  EXFAT_ENTRY_LABEL = 0x103,
  EXFAT_ENTRY_DIRECTORY = 0x104,
  EXFAT_ENTRY_DELETED_DIRECTORY = 0x105,
  EXFAT_ENTRY_FILE = 0x11F,
  EXFAT_ENTRY_DELETED_FILE = 0x120,
  EXFAT_ENTRY_CRITICAL_SECONDARY = 0x200,
  EXFAT_ENTRY_STREAM = 0x201,
  EXFAT_ENTRY_NAME = 0x202,
  EXFAT_ENTRY_TYPE_C2 = 0x203,
  EXFAT_ENTRY_DELETED_STREAM = 0x204,
  EXFAT_ENTRY_DELETED_NAME = 0x205,
  EXFAT_ENTRY_BENIGN_PRIMARY = 0x400,
  EXFAT_ENTRY_VOLUME_GUID = 0x401,
  EXFAT_ENTRY_TEXFAT_PADDING = 0x402,
  EXFAT_ENTRY_TYPE_A2 = 0x403,
  EXFAT_ENTRY_BENIGN_SECONDARY = 0x800,
};

// Kind of one entry by its type byte (and, for file entries, the directory attribute).
// A range shorter than one entry is EXFAT_ENTRY_INVALID.
int ClassifyExFATEntry(std::span<const uint8_t> entry);

// The name of a set with secondaryCount secondary entries: the characters of the file
// name entries (live 0xC1 or deleted 0x41) from the set's third entry on, up to 15 each,
// an entry's characters ending early at 0x0000 or 0xFFFF; the walk stops at the first
// entry of another type. Empty when secondaryCount is below 2.
std::wstring GetExFATEntryName(std::span<const uint8_t> set, uint8_t secondaryCount);

// "YYYY-MM-DD  hh:mm" (two blanks) of the set's last-modified timestamp; empty for an
// empty range.
std::wstring FormatExFATTime(std::span<const uint8_t> set);

// Fields of a set, 0 when the range does not hold them: SecondaryCount of the primary
// entry; ValidDataLength, GeneralSecondaryFlags and FirstCluster of the stream extension.
uint8_t GetExFATSecondaryCount(std::span<const uint8_t> set);
uint64_t GetExFATValidDataLength(std::span<const uint8_t> set);
uint8_t GetExFATGeneralSecondaryFlags(std::span<const uint8_t> set);
uint32_t GetExFATFirstCluster(std::span<const uint8_t> set);
