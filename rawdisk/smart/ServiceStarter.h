// CServiceStarter: makes sure a system service runs before it is queried.
//
// The disk enumeration here reads sysfs and needs no service, so both operations answer
// "running" without running, starting or reconfiguring anything.
#pragma once

#include <string>

namespace rawdisk {

class CServiceStarter {
 public:
  // True: the service counts as running.
  static bool IsServiceRunning(const std::wstring& serviceName);
  // True: the service was running already. waitFlag is always 1 and changes nothing.
  static bool StartServiceAndWait(const std::wstring& serviceName, int waitFlag = 1);
};

}  // namespace rawdisk
