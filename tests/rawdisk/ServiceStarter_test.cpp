#include "rawdisk/smart/ServiceStarter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {
namespace {

std::vector<std::wstring> g_lines;
void Collect(const wchar_t* line) { g_lines.emplace_back(line); }

// The enumeration needs no system service here: the starter says "running" and neither
// starts nor reconfigures anything, so it writes no trace line either.
TEST(ServiceStarter, ReportsRunningWithoutTouchingTheSystem) {
  g_lines.clear();
  const SmartTraceSink old = SetSmartTraceSink(Collect);
  EXPECT_TRUE(CServiceStarter::IsServiceRunning(L"Winmgmt"));
  EXPECT_TRUE(CServiceStarter::StartServiceAndWait(L"Winmgmt", 1));
  EXPECT_TRUE(CServiceStarter::StartServiceAndWait(L"NoSuchService"));
  SetSmartTraceSink(old);
  EXPECT_TRUE(g_lines.empty());
}

}  // namespace
}  // namespace rawdisk
