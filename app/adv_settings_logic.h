// The checks and sums of the advanced scan settings dialog, without a window: sizes typed in
// megabytes, the scan range added by hand, the size filter, and the two-thumb slider in per
// cent of the scanned device. The dialog (adv_settings_dlg.h) reads its controls, asks these
// functions, and shows the message key of a refusal.
#pragma once

#include <cstdint>
#include <string>

#include "app/adv_scan_options.h"

namespace qxapp {

// Why a typed value was refused; kNone when it was taken.
enum class AdvInputError {
  kNone,
  kEmptyBegin,      // "ErrorInputInBeginPos"
  kEmptySize,       // "ErrorInputInScanSize"
  kInvalidSize,     // "ErrorInputInvalidSize": not a whole number of megabytes of 0 or more
  kOverSize,        // "ErrorInputOverSize": the range ends beyond the device
  kOnlyOne,         // "AddOnlyOne": a range is in force already
  kMinNotBelowMax,  // "ErrorMinBiger"
};

// The message key of a refusal (null for kNone).
const wchar_t* GetAdvInputMessageKey(AdvInputError error);

// Reads a size typed in megabytes: blanks around it are ignored, then decimal digits only.
// Returns false for text that is not such a number (empty text included), for a negative
// number and for one whose byte count does not fit in 64 bits.
bool ParseMegabytes(const std::wstring& text, uint64_t* bytes);
// Bytes as whole megabytes (rounded down), as a 64-bit decimal number.
std::wstring FormatMegabytes(uint64_t bytes);

// The range typed into "beginScanPos" and "ScanSize" for a device of diskSize bytes, while
// hasRange tells that a range is in force already. On kNone *begin and *length hold the bytes.
// A range that ends exactly at the device's end is accepted.
AdvInputError CheckScanRange(const std::wstring& beginText, const std::wstring& sizeText, uint64_t diskSize,
                             bool hasRange, uint64_t* begin, uint64_t* length);

// The size filter's bounds typed in megabytes (empty text counts as 0); the minimum must lie
// strictly below the maximum. On kNone *minBytes and *maxBytes hold the bytes.
AdvInputError CheckSizeFilter(const std::wstring& minText, const std::wstring& maxText, uint64_t* minBytes,
                              uint64_t* maxBytes);

// Per cent (0 to 100) of the device at a byte position; 0 for a device of size 0.
int PercentOfDevice(uint64_t position, uint64_t diskSize);
// The byte position at a per cent of the device (percent clamped to 0..100).
uint64_t BytesAtPercent(int percent, uint64_t diskSize);

// Where the slider's thumbs start: 0 and 100 for the whole device, else the per cent of the
// range's begin and end.
struct SliderThumbs {
  int Start = 0;
  int End = 100;
};
SliderThumbs GetInitialThumbs(const AdvScanOptions& options, uint64_t diskSize);

// "btnOk": the slider's range becomes the scan range.
void ApplySliderRange(int startPercent, int endPercent, uint64_t diskSize, AdvScanOptions* options);

// Whether the range in force is shown as a row when the dialog opens: it is in force and its
// begin or length is at least one megabyte.
bool HasShownRange(const AdvScanOptions& options);

}  // namespace qxapp
