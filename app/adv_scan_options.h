// The deep scan's range and size filter, owned by the main window, edited by the advanced
// settings dialog and read by the deep scan when it starts: the engine's record.
#pragma once

#include <cstdint>

#include "engine/deepscan/DeepScanOptions.h"

constexpr int32_t kDefaultScanStep = kDefaultDeepScanStep;
constexpr uint64_t kDefaultMinFileSize = kDefaultMinDeepScanFileSize;
constexpr uint64_t kDefaultMaxFileSize = kMaxDeepScanFileSize;  // 10 GiB
