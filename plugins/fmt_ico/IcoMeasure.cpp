// Recognising and measuring Windows icon files.
#include "plugins/fmt_ico/IcoMeasure.h"

#include <algorithm>

namespace ico {

// The count as the loop in FillIconInfo uses it: a failed read leaves 0, which is raised to 1, so
// at least one entry is always checked.
uint32_t CountEntries(const CByteView& bytes) {
  uint16_t count = 0;
  bytes.GetU16LE(4, &count);
  return std::max<uint32_t>(count, 1);
}

bool ReadIconEntry(const CByteView& bytes, uint32_t index, IconEntry* entry) {
  // Computed in 64 bits so a large index cannot wrap. Index 1 starts at 6 + 16 = 22 and needs 38
  // bytes in the view.
  const uint64_t at = kDirectoryStart + uint64_t{index} * kEntryBytes;
  if (!bytes.Has(at, kEntryBytes)) return false;
  const uint8_t* p = bytes.Data() + at;
  entry->Width = p[0];
  entry->Height = p[1];
  entry->ColourCount = p[2];
  entry->Reserved = p[3];
  // The Has check above covers all 16 bytes, so the results of these reads are not tested.
  bytes.GetU16LE(at + 4, &entry->Planes);
  bytes.GetU16LE(at + 6, &entry->BitCount);
  bytes.GetU32LE(at + 8, &entry->BytesInResource);
  bytes.GetU32LE(at + 12, &entry->ImageOffset);
  return true;
}

namespace {

bool IsKnownBitCount(uint16_t bits) {
  return bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

int32_t FillIconInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView bytes = ViewReaderBytes(reader);
  uint16_t reserved = 1;
  uint16_t type = 0;
  if (!bytes.GetU16LE(0, &reserved) || !bytes.GetU16LE(2, &type) || reserved != 0 || type != 1) return 0;
  uint16_t count = 0;
  bytes.GetU16LE(4, &count);
  // Image data may not start before this offset: two images give 6 + 2 * 16 = 38.
  const uint64_t directoryEnd = kDirectoryStart + kEntryBytes * count;

  IconEntry first{};
  if (!ReadIconEntry(bytes, 0, &first)) return 0;
  // These stricter checks apply to the first entry only; the loop below tests just size and offset
  // of each entry.
  if (first.Reserved != 0 && first.Reserved != 0xFF) return 0;
  if (first.Planes > 1 || first.Width != first.Height || !IsKnownBitCount(first.BitCount)) return 0;
  if (first.ImageOffset < directoryEnd || first.BytesInResource == 0) return 0;

  // The icon ends where its last image ends, whichever entry that is.
  uint64_t end = 0;
  const uint32_t entries = CountEntries(bytes);
  for (uint32_t i = 0; i < entries; ++i) {
    IconEntry entry{};
    if (!ReadIconEntry(bytes, i, &entry)) return 0;  // the directory is not all there
    if (entry.BytesInResource == 0 || entry.ImageOffset < directoryEnd) return 0;
    // Widened before adding, since two u32 values can exceed 32 bits.
    end = std::max(end, uint64_t{entry.ImageOffset} + entry.BytesInResource);
  }
  // Set before the limit check, so a candidate refused as too large still reports its measured
  // size.
  info->Size = end;
  info->Flags |= kRawInfoHasSize;
  if (end > UINT32_MAX || end > kMaxIconSize) return 0;
  SetRawFileInfoFound(info, end, "ico");
  return 1;
}

}  // namespace ico
