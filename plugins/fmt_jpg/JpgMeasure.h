// Measuring a JPEG candidate: the header walks that accept or refuse it, and the end scan
// that finds its length (ITU T.81 markers: FF xx, a segment's big-endian u16 length counts
// itself; SOF0 FF C0, DHT FF C4, SOS FF DA, EOI FF D9).
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace jpg {

// The allocation granularity of the platform the format code was designed for; the walks'
// bounds are counted in it.
constexpr uint64_t kAllocationGranularity = 65536;
// The header walks look at most this far from the candidate's start (160 MiB).
constexpr uint64_t kHeaderWalkLimit = 2560 * kAllocationGranularity;
// The end scan moves the reader on after this many bytes of one read step.
constexpr uint64_t kEndScanStep = 256 * kAllocationGranularity - 512;
// A JPEG without an end marker is cut here: 30 MiB.
constexpr uint64_t kEndScanCap = 0x1E00000;
// Beyond 8 MiB four zero bytes at a 508-byte spacing (from the start of the read step) end
// the scan: a run of empty sectors after a picture whose end marker was lost.
constexpr uint64_t kZeroRunZone = 0x800000;
constexpr uint64_t kZeroRunSpacing = 508;
// Pictures of at most this many pixels on a side behind an APP0 segment are refused (icons
// and thumbnails embedded in other files, not pictures of their own).
constexpr uint16_t kSmallPictureSide = 47;

// Steps 1 to 5: the offset of the SOS code byte (DA) that starts the entropy-coded data, or 0
// when the candidate is refused. Reads only bytes.
uint64_t FindStartOfScan(const CByteView& bytes);

// The end scan from the SOS code byte at offset scanStart: the file's length. Moves the reader
// forward through the device and leaves it where it was.
uint64_t MeasureToEndOfImage(CDiskMappingPointer* reader, uint64_t scanStart);

// GetRawFileInfo's body: 1 with Size, Extension "jpg" and Valid; 0 when refused.
int32_t FillJpegInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace jpg
