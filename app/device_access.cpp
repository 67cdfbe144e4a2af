// Raw device access.
#include "app/device_access.h"

#include <grp.h>
#include <unistd.h>

#include <cwchar>
#include <vector>

#include "app/common_ui/message_box.h"

namespace {

// Tells from the process's user and group ids whether it may read raw devices, without opening
// one, and adds a hint to an engine message box when that right is absent.
// ShowEngineMessageBoxWithAccessHint ties the parts together: it tests the key first, then the
// rights, and appends the hint below the box's own text. The ids are read anew for each such box.
constexpr const wchar_t* kDeviceAccessHint =
    L"QXRecovery cannot read this device. Reading disks needs administrator rights: start "
    L"the program as root (sudo) or as a member of the group \"disk\".";

}  // namespace

bool HasRawDeviceAccess() {
  if (geteuid() == 0) return true;
  group grp{};
  group* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  // An unknown group is no error: the call then returns 0 and leaves found null, so both results
  // are tested.
  if (getgrnam_r("disk", &grp, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  const gid_t disk = found->gr_gid;
  if (getegid() == disk) return true;
  // A size of 0 only asks for the count, which sizes the buffer for the second call. Should that
  // one return -1, the loop makes no pass and the answer is false.
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == disk) return true;
  }
  return false;
}

std::wstring GetDeviceAccessHint() {
  std::wstring text = ReadMessageText(L"NeedDeviceAccess");
  return text.empty() ? std::wstring(kDeviceAccessHint) : text;
}

bool IsDeviceProblemKey(const wchar_t* key) {
  if (key == nullptr) return false;
  for (const wchar_t* k : {L"NTFSInvalid", L"FAT32Invalid", L"FATInvalid", L"exFATInvalid",
                           L"ErrWhenReadSector", L"ReadDataErr", L"FileSystemUnknow", L"ScanFailed"}) {
    if (std::wcscmp(key, k) == 0) return true;
  }
  return false;
}

int ShowEngineMessageBoxWithAccessHint(qx::WindowId parent, unsigned flags, const wchar_t* key,
                                       const std::wstring& text) {
  if (IsDeviceProblemKey(key) && !HasRawDeviceAccess()) {
    std::wstring withHint = text;
    if (!withHint.empty()) withHint += L"\n\n";
    withHint += GetDeviceAccessHint();
    return ShowEngineMessageBox(parent, flags, key, withHint);
  }
  return ShowEngineMessageBox(parent, flags, key, text);
}
