// Recognising and measuring Windows icon files (little-endian): reserved u16 0, type u16 1,
// image count u16 at 4, then 16-byte directory entries from offset 6: width byte 0, height
// byte 1, colour count byte 2, reserved byte 3, planes u16 at 4, bit count u16 at 6, bytes in
// resource u32 at 8, image offset u32 at 12 (0 in a size byte means 256).
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace ico {

constexpr uint64_t kDirectoryStart = 6;
constexpr uint64_t kEntryBytes = 16;
// Icons whose images reach past 10 MiB are refused: no icon is that large, and random bytes
// that pass the directory checks give such sizes.
constexpr uint64_t kMaxIconSize = 0xA00000;

// One directory entry.
struct IconEntry {
  uint8_t Width;
  uint8_t Height;
  uint8_t ColourCount;
  uint8_t Reserved;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t BytesInResource;
  uint32_t ImageOffset;
};

// The entry at index; false when it is not inside the bytes.
bool ReadIconEntry(const CByteView& bytes, uint32_t index, IconEntry* entry);
// Image count of the directory (the first entry is read even for a count of 0).
uint32_t CountEntries(const CByteView& bytes);

// GetRawFileInfo's body.
int32_t FillIconInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace ico
