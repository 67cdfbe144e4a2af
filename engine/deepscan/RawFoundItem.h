// One file found by the deep signature scan.
//
// The record is packed and saved as it stands (result files store and load these 317 bytes),
// so its byte layout never changes: little-endian, no gaps, the fields at the offsets
// asserted below. Texts are 8-bit (the program's ANSI code page) and always end in a zero
// inside their field: the scan writes them that way, and readers of a saved record must
// bound them by the field anyway (RawItemText).
//
// The file begins at device offset Start + Offset (RawItemFileStart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kRawItemNameBytes = 260;      // name with extension, at most 259 characters + zero
constexpr size_t kRawItemExtensionBytes = 21;  // extension without dot, at most 20 characters + zero

#pragma pack(push, 1)
struct RawFoundItem {
  int32_t PluginIndex;                     //   0  index of the plug-in in the scan's binding order
  uint64_t Start;                          //   4  device offset of the read window that held the find;
                                           //      after a start correction the file's own start
  uint64_t Offset;                         //  12  offset of the file's first byte in that window;
                                           //      0 after a start correction
  uint64_t Size;                           //  20  length of the file in bytes
  char Name[kRawItemNameBytes];            //  28  file name with extension (ANSI code page)
  int32_t Valid;                           // 288  the plug-in's Valid word, nonzero in every listed item
  int32_t Checked;                         // 292  check mark of the result list; 0 when found
  char Extension[kRawItemExtensionBytes];  // 296  extension without dot, as the plug-in gave it
};
#pragma pack(pop)

static_assert(offsetof(RawFoundItem, PluginIndex) == 0);
static_assert(offsetof(RawFoundItem, Start) == 4);
static_assert(offsetof(RawFoundItem, Offset) == 12);
static_assert(offsetof(RawFoundItem, Size) == 20);
static_assert(offsetof(RawFoundItem, Name) == 28);
static_assert(offsetof(RawFoundItem, Valid) == 288);
static_assert(offsetof(RawFoundItem, Checked) == 292);
static_assert(offsetof(RawFoundItem, Extension) == 296);
static_assert(sizeof(RawFoundItem) == 317, "the saved deep-scan record is 317 bytes");

// The device offset of the find's first byte.
inline uint64_t RawItemFileStart(const RawFoundItem& item) { return item.Start + item.Offset; }

// The text of a fixed 8-bit field up to its first zero, never past the field's end.
inline std::string RawItemText(const char* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n] != '\0') ++n;
  return std::string(field, n);
}
inline std::string RawItemName(const RawFoundItem& item) { return RawItemText(item.Name, sizeof(item.Name)); }
inline std::string RawItemExtension(const RawFoundItem& item) {
  return RawItemText(item.Extension, sizeof(item.Extension));
}
