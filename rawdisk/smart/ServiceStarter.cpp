/*
 * Both answers are constant; the service name and flag go unread.
 */
#include "rawdisk/smart/ServiceStarter.h"

namespace rawdisk {

bool CServiceStarter::IsServiceRunning(const std::wstring&) { return true; }

bool CServiceStarter::StartServiceAndWait(const std::wstring&, int) { return true; }

}  // namespace rawdisk
