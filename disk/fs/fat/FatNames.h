// Decoding of 32-byte FAT directory entries, shared by the FAT16 and FAT32 readers and
// their scans: long names, 8.3 names and write times.
//
// The entries are handed over as byte ranges of known length; an index or entry outside
// the range yields an empty result. Names are given as they stand on the disk (the callers
// make them safe before they become file names).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The long name of the 8.3 entry at index in an array of 32-byte entries: the characters of
// the long-name entries (attribute exactly 0x0F) right before it, nearest first, up to the
// first 0x0000 or 0xFFFF character. Empty when the entry at index 0 or one without a
// long-name entry before it is given.
std::wstring GetFatLongName(std::span<const uint8_t> entries, int index);

// The 8.3 name of one 32-byte entry: the base name up to its first blank; for a file a dot
// and the extension up to its first blank (so a file without an extension ends in a dot);
// for a directory the extension only when the attribute byte is exactly 0x10 and the
// extension is not blank. A first byte 0xE5 (deleted) shows as '_'. The bytes are
// converted with the program's ANSI code page.
std::wstring GetFatShortName(std::span<const uint8_t> entry);

// "YYYY-MM-DD  hh:mm" (two blanks) from a DOS date and time; no field is range-checked.
std::wstring FormatFatTime(uint16_t date, uint16_t time);
