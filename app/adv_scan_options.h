// The deep scan's range and size filter, owned by the main window, edited by the advanced
// settings dialog and read by the deep scan when it starts.
#pragma once

#include <cstdint>

constexpr int32_t kDefaultScanStep = 512;
constexpr uint64_t kDefaultMinFileSize = 512;
constexpr uint64_t kDefaultMaxFileSize = 10737418240ull;  // 10 GiB

struct AdvScanOptions {
  int32_t RangeEnabled = 0;       // 1: the record is in force for the next deep scan
  int32_t SizeFilterEnabled = 0;  // 1: keep only files between MinFileSize and MaxFileSize
  int32_t StepSize = kDefaultScanStep;
  uint64_t MinFileSize = kDefaultMinFileSize;
  uint64_t MaxFileSize = kDefaultMaxFileSize;
  uint64_t BeginPos = 0;  // first byte of the range
  uint64_t ScanSize = 0;  // BeginPos 0 with ScanSize 0: the whole device
};
