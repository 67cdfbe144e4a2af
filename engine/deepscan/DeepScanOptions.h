// The deep scan's range, step and size filter, as the advanced-settings dialog edits them.
#pragma once

#include <cstdint>
#include <string>

// The step between tested offsets when the options do not set one, and the unit every step
// from the options must be a multiple of (the sector size the scan reads in).
constexpr int32_t kDefaultDeepScanStep = 512;
// Finds longer than this are dropped when the size filter is off (10 GiB).
constexpr uint64_t kMaxDeepScanFileSize = 0x280000000ull;
// Default bounds of the size filter.
constexpr uint64_t kDefaultMinDeepScanFileSize = 512;

// AdvScanOptions: scan range and size filter of the deep scan. The scan uses the fields only
// when RangeEnabled is nonzero; then the range is [BeginPos, BeginPos + ScanSize) (ScanSize 0:
// to the device's end) and the step is StepSize.
struct AdvScanOptions {
  int32_t RangeEnabled = 0;
  int32_t SizeFilterEnabled = 0;
  int32_t StepSize = kDefaultDeepScanStep;  // bytes
  uint64_t MinFileSize = kDefaultMinDeepScanFileSize;
  uint64_t MaxFileSize = kMaxDeepScanFileSize;
  uint64_t BeginPos = 0;
  uint64_t ScanSize = 0;
};

// True when step is a positive multiple of 512: the offsets a scan tests are sector starts,
// and a step of 0 would never move on.
bool IsValidDeepScanStep(int64_t step);

// Empty when the options can be scanned with; otherwise the reason, as a sentence for the
// user ("The step size must be a positive multiple of 512 bytes (1000 was given)."). Options
// with RangeEnabled 0 are always fine: none of their fields is used.
std::wstring CheckAdvScanOptions(const AdvScanOptions& options);
