// The deep scan's options (see DeepScanOptions.h).
#include "engine/deepscan/DeepScanOptions.h"

// Checks a scan step and words the refusal: 1024 passes, while 0, -512 and 1000 (1000 % 512 = 488)
// do not; an empty string means accepted.
bool IsValidDeepScanStep(int64_t step) { return step > 0 && step % kDefaultDeepScanStep == 0; }

std::wstring CheckAdvScanOptions(const AdvScanOptions& options) {
  if (options.RangeEnabled == 0) return std::wstring();
  if (!IsValidDeepScanStep(options.StepSize)) {
    return L"The step size must be a positive multiple of 512 bytes (" + std::to_wstring(options.StepSize) +
           L" was given).";
  }
  return std::wstring();
}
