// libFuzzer target: SMART READ DATA and READ THRESHOLDS blocks as a drive might answer them,
// through the attribute tables, the rules, the vendor attribute sets and the health status.
// Input: 512 bytes of attribute data, 512 bytes of thresholds, then the model text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "rawdisk/smart/AtaSmart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using rawdisk::kAtaBlockSize;
  if (size < 2 * kAtaBlockSize) return 0;
  rawdisk::CAtaSmart smart;
  rawdisk::DiskSmartRecord r;
  std::memcpy(r.SmartReadData, data, kAtaBlockSize);
  std::memcpy(r.SmartReadThreshold, data + kAtaBlockSize, kAtaBlockSize);
  for (size_t i = 2 * kAtaBlockSize; i < size && i < 2 * kAtaBlockSize + 40; ++i)
    r.Model += static_cast<wchar_t>(data[i]);
  r.MeasuredTimeUnitType = rawdisk::CAtaSmart::GetTimeUnitType(r.Model, L"1.0", data[0] % 16, data[1] % 13);
  smart.FillSmartData(&r);
  smart.SelectAttributeSet(&r);
  smart.FillSmartData(&r);  // a second read over the first
  smart.FillSmartThreshold(&r);
  r.IsSmartCorrect = 1;
  r.IsThresholdCorrect = data[2] & 1;
  r.CautionReallocatedSectors = r.CautionCurrentPendingSectors = r.CautionUncorrectableSectors = 1;
  smart.vars.push_back(r);
  const int status = smart.CheckDiskStatus(0);
  if (status < 0 || status > 3) __builtin_trap();
  return 0;
}
