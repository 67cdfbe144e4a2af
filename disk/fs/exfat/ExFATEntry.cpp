// exFAT directory entries as in Microsoft's "exFAT File System Specification": generic
// primary and secondary templates, the file, stream extension and file name entries.
#include "disk/fs/exfat/ExFATEntry.h"

#include <cstdio>
#include <string>

#include "disk/fs/exfat/ExFATCaps.h"
#include "disk/fs/fat/FatBytes.h"
#include "platform/qx_strings.h"

namespace {
// Tested against the 16-bit attribute word at byte 4 of a file entry.
constexpr uint16_t kAttrDirectory = 0x10;
// The live and deleted codes differ only in bit 7, the in-use bit: 0xC1 without it is 0x41.
constexpr uint8_t kNameEntry = 0xC1;
constexpr uint8_t kDeletedNameEntry = 0x41;
}  // namespace

int ClassifyExFATEntry(std::span<const uint8_t> entry) {
  fatfs::ByteView e(entry);
  if (!e.Has(0, exfatfs::kEntrySize)) return EXFAT_ENTRY_INVALID;
  const uint8_t t = e.GetU8(0);
  // Meaningful only for types 0x85 and 0x05; in other entries bytes 4 and 5 hold something else,
  // so the other cases ignore it.
  const bool dir = (e.GetU16LE(4) & kAttrDirectory) != 0;
  switch (t) {
    case 0x00:
      return EXFAT_ENTRY_END;
    case 0x80:
      return EXFAT_ENTRY_INVALID;
    case 0x81:
      return EXFAT_ENTRY_BITMAP;
    case 0x82:
      return EXFAT_ENTRY_UPCASE;
    case 0x83:
    case 0x03:
      return EXFAT_ENTRY_LABEL;
    case 0x85:
      return dir ? EXFAT_ENTRY_DIRECTORY : EXFAT_ENTRY_FILE;
    case 0x05:
      return dir ? EXFAT_ENTRY_DELETED_DIRECTORY : EXFAT_ENTRY_DELETED_FILE;
    case 0xC0:
      return EXFAT_ENTRY_STREAM;
    case 0xC1:
      return EXFAT_ENTRY_NAME;
    case 0xC2:
      return EXFAT_ENTRY_TYPE_C2;
    case 0x40:
      return EXFAT_ENTRY_DELETED_STREAM;
    case 0x41:
      return EXFAT_ENTRY_DELETED_NAME;
    case 0xA0:
      return EXFAT_ENTRY_VOLUME_GUID;
    case 0xA1:
      return EXFAT_ENTRY_TEXFAT_PADDING;
    case 0xA2:
      return EXFAT_ENTRY_TYPE_A2;
    default:
      break;
  }
  // The named codes have left through the switch, so these tests sort the rest by range and depend
  // on their ascending order: 0x45 stops here, 0xC5 passes on to the critical secondaries.
  if (t < 0x80) return EXFAT_ENTRY_NOT_IN_USE;
  if (t <= 0x9F) return EXFAT_ENTRY_CRITICAL_PRIMARY;    // 0x84, 0x86-0x9F
  if (t <= 0xBF) return EXFAT_ENTRY_BENIGN_PRIMARY;      // 0xA3-0xBF
  if (t <= 0xDF) return EXFAT_ENTRY_CRITICAL_SECONDARY;  // 0xC3-0xDF
  return EXFAT_ENTRY_BENIGN_SECONDARY;                   // 0xE0-0xFF
}

std::wstring GetExFATEntryName(std::span<const uint8_t> set, uint8_t secondaryCount) {
  fatfs::ByteView s(set);
  const size_t entries = static_cast<size_t>(secondaryCount) + 1;
  std::u16string units;
  // Entry 0 is the file entry and entry 1 the stream extension. With secondaryCount 3 the names
  // are read at bytes 64 and 96.
  for (size_t i = 2; i < entries; ++i) {
    const size_t off = i * exfatfs::kEntrySize;
    if (!s.Has(off, exfatfs::kEntrySize)) break;
    const uint8_t t = s.GetU8(off);
    if (t != kNameEntry && t != kDeletedNameEntry) break;
    for (size_t k = 0; k < exfatfs::kNameCharsPerEntry; ++k) {
      const char16_t c = static_cast<char16_t>(s.GetU16LE(off + 2 + 2 * k));
      if (c == 0x0000 || c == 0xFFFF) break;
      units.push_back(c);
    }
  }
  // Converted once, after all entries are joined, so a surrogate pair split between two name
  // entries stays whole.
  return qx::Utf16ToWide(units);
}

std::wstring FormatExFATTime(std::span<const uint8_t> set) {
  fatfs::ByteView s(set);
  if (!s.Has(0, exfatfs::kEntrySize)) return {};
  const uint16_t time = s.GetU16LE(12);
  const uint16_t date = s.GetU16LE(14);
  wchar_t buf[64];
  // Date 0x5921 and time 0x6B40 give "2024-09-01  13:26". The two-second count in the low five
  // bits of the time is dropped, and a zero stamp prints as 1980-00-00.
  std::swprintf(buf, sizeof(buf) / sizeof(buf[0]), L"%04d-%02d-%02d  %02d:%02d", (date >> 9) + 1980,
                (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F);
  return buf;
}

uint8_t GetExFATSecondaryCount(std::span<const uint8_t> set) { return fatfs::ByteView(set).GetU8(1); }

// Offsets count from the start of the set: the stream extension begins at byte 32, so its byte 8
// is byte 40 here, its flags are at 33 and its first cluster at 52. The type of that second entry
// is not checked.
uint64_t GetExFATValidDataLength(std::span<const uint8_t> set) { return fatfs::ByteView(set).GetU64LE(40); }

uint8_t GetExFATGeneralSecondaryFlags(std::span<const uint8_t> set) { return fatfs::ByteView(set).GetU8(33); }

uint32_t GetExFATFirstCluster(std::span<const uint8_t> set) { return fatfs::ByteView(set).GetU32LE(52); }
