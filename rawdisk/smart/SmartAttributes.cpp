// CAtaSmart: SMART attribute and threshold tables, vendor attribute sets, power-on time,
// temperature, SSD wear values and the health status.
#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {

// ---- Bodies to come. --------------------------------------------------------------------

int CAtaSmart::FillSmartData(DiskSmartRecord*) { return 0; }
int CAtaSmart::FillSmartThreshold(DiskSmartRecord*) { return 0; }
int CAtaSmart::CheckSmartAttributeCorrect(const DiskSmartRecord*, const DiskSmartRecord*) { return 0; }
void CAtaSmart::SelectAttributeSet(DiskSmartRecord*) {}
int CAtaSmart::GetTimeUnitType(const std::wstring&, const std::wstring&, int, int) { return POWER_ON_HOURS; }
uint32_t CAtaSmart::ConvertPowerOnTime(uint32_t value, int) { return value; }
int CAtaSmart::CheckDiskStatus(size_t) const { return 0; }

}  // namespace rawdisk
