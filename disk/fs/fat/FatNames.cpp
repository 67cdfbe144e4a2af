// FAT directory entries follow Microsoft's "FAT: General Overview of On-Disk Format"
// (version 1.03): 8.3 entries and long-name entries of 13 UTF-16 characters.
#include "disk/fs/fat/FatNames.h"

#include <cstdio>
#include <string>

#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatCaps.h"
#include "platform/qx_strings.h"

namespace {

// The read-only, hidden, system and volume-label bits together, a combination that marks a
// long-name entry instead of an ordinary file.
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kDeletedMark = 0xE5;

// Character positions of a long-name entry: 5 at bytes 1-10, 6 at 14-25, 2 at 28-31.
constexpr size_t kLongNameCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Bytes of a blank-padded field up to its first blank (or zero byte).
std::string TakeUntilBlank(const fatfs::ByteView& v, size_t off, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = v.GetU8(off + i);
    if (c == ' ' || c == 0) break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

// index is the position of the 8.3 entry, and the name's pieces lie before it in reverse, so
// walking backward yields them in reading order. For a 20-character name, the entry just before
// gives 13 characters and the next one 7. Index 0 has nothing before it and gives an empty name.
std::wstring GetFatLongName(std::span<const uint8_t> entries, int index) {
  const size_t count = entries.size() / fatfs::kDirEntrySize;
  if (index <= 0 || static_cast<size_t>(index) > count) return {};
  std::u16string units;
  int taken = 0;
  for (int k = index - 1; k >= 0 && taken < fatfs::kMaxLongNameEntries; --k, ++taken) {
    fatfs::ByteView e(entries.data() + static_cast<size_t>(k) * fatfs::kDirEntrySize, fatfs::kDirEntrySize);
    if (e.GetU8(11) != kAttrLongName) break;
    for (size_t off : kLongNameCharOffsets) {
      char16_t c = static_cast<char16_t>(e.GetU16LE(off));
      // A name that fills its last entry exactly has no terminator; the walk then ends at the
      // first entry that is not a long-name one.
      if (c == 0x0000 || c == 0xFFFF) return qx::Utf16ToWide(units);
      units.push_back(c);
    }
  }
  return qx::Utf16ToWide(units);
}

std::wstring GetFatShortName(std::span<const uint8_t> entry) {
  fatfs::ByteView e(entry);
  if (!e.Has(0, fatfs::kDirEntrySize)) return {};
  const uint8_t attr = e.GetU8(11);
  std::string name = TakeUntilBlank(e, 0, 8);
  // A file gets the dot even with a blank extension, so README becomes "README."; a directory gets
  // one only when its extension field is in use.
  if (!(attr & kAttrDirectory)) {
    name += '.';
    name += TakeUntilBlank(e, 8, 3);
  } else if (attr == kAttrDirectory && e.GetU8(8) != ' ') {
    std::string ext = TakeUntilBlank(e, 8, 3);
    name += '.';
    name += ext;
  }
  if (!name.empty() && static_cast<uint8_t>(name[0]) == kDeletedMark) name[0] = '_';
  return qx::AnsiToWide(name);
}

// Unpacks the bit fields without range checks, so a zero date prints as 1980-00-00. Time 0x6B20
// gives 13:25; its low five bits, the seconds, are dropped.
std::wstring FormatFatTime(uint16_t date, uint16_t time) {
  wchar_t buf[64];
  std::swprintf(buf, sizeof(buf) / sizeof(buf[0]), L"%04d-%02d-%02d  %02d:%02d", (date >> 9) + 1980,
                (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F);
  return buf;
}
