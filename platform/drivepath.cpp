// Windows-form paths -> POSIX paths through the drive map (see qx_drivemap.h).
#include <cwctype>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

namespace qx {
namespace {

// Physical-drive numbers have at most this many digits (kMaxDiskNumber is 255).
constexpr size_t kMaxDiskDigits = 3;

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The size test stops the match before s is indexed past its end, so a text shorter than prefix
// does not match.
bool StartsWithNoCase(const std::wstring& s, size_t at, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (at + i >= s.size() || FoldAsciiCase(s[at + i]) != FoldAsciiCase(prefix[i])) return false;
  }
  return true;
}

// An empty string is how the resolvers report failure, with the reason left in the last error;
// OpenDeviceForRead tests for exactly that.
std::string Fail(uint32_t code) {
  SetLastErrorCode(code);
  return {};
}

// Resets the last error too, so a code from an earlier failure does not linger after a path that
// resolved.
std::string Succeed(std::string path) {
  SetLastErrorCode(kErrSuccess);
  return path;
}

// Joins the folders of rest under root; "." is dropped and ".." never climbs above root.
bool JoinUnderRoot(const std::string& root, const std::wstring& rest, std::string* out) {
  std::vector<std::wstring> parts;
  size_t i = 0;
  // The <= is what lets an empty rest run once and yield root itself; the last part ends at j ==
  // size, which sets i to size + 1 and stops the loop.
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::wstring part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      // With root "/mnt/c", "a\..\..\b" pushes a, pops it, ignores the second ".." and ends as
      // "/mnt/c/b". This works on the text alone; symbolic links are not consulted.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (part.find(L'\0') != std::wstring::npos) return false;
    parts.push_back(std::move(part));
  }
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (const auto& p : parts) {
    // A root of "/" already supplies the separator. Other roots lost their trailing slashes above,
    // so "/mnt/c/" and "/mnt/c" both give "/mnt/c/a".
    if (path != "/") path += '/';
    path += WideToUtf8(p);
  }
  *out = path;
  return true;
}

// "C:\rest" on a mounted volume.
std::string ResolveOnVolume(const MappedVolume& v, const std::wstring& rest) {
  if (v.mountPoint.empty()) return Fail(kErrPathNotFound);  // a volume without a mounted file system
  std::string out;
  if (!JoinUnderRoot(v.mountPoint, rest, &out)) return Fail(kErrInvalidName);
  return Succeed(out);
}

std::string ResolveDrivePath(wchar_t letter, const std::wstring& rest) {
  MappedVolume v;
  if (!CDriveMap::Instance().FindVolume(letter, &v)) return Fail(kErrPathNotFound);
  return ResolveOnVolume(v, rest);
}

// The part after "\\.\" or "\\?\".
std::string ResolveDeviceNamespace(const std::wstring& rest) {
  // "C:" is the volume device; "C:\..." a path on the volume.
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == L':') {
    // The bare form gives the device node, so the volume needs no mount point here, unlike the
    // path form below.
    if (rest.size() == 2) {
      MappedVolume v;
      if (!CDriveMap::Instance().FindVolume(rest[0], &v)) return Fail(kErrFileNotFound);
      return Succeed(v.devicePath);
    }
    // rest has at least three characters by now, so rest[2] exists and substr(3) is at worst
    // empty, which names the volume's root.
    if (IsSep(rest[2])) return ResolveDrivePath(rest[0], rest.substr(3));
    return Fail(kErrInvalidName);
  }
  if (StartsWithNoCase(rest, 0, L"PhysicalDrive")) {
    std::wstring digits = rest.substr(13);
    // Three digits keep number at 999 or less, so the sum below cannot overflow; whether the disk
    // exists is left to FindDisk. Leading zeros are accepted: "007" asks for disk 7.
    if (digits.empty() || digits.size() > kMaxDiskDigits) return Fail(kErrFileNotFound);
    int number = 0;
    for (wchar_t c : digits) {
      if (c < L'0' || c > L'9') return Fail(kErrFileNotFound);
      number = number * 10 + (c - L'0');
    }
    MappedDisk d;
    if (!CDriveMap::Instance().FindDisk(number, &d)) return Fail(kErrFileNotFound);
    return Succeed(d.devicePath);
  }
  if (StartsWithNoCase(rest, 0, L"Volume{")) {
    size_t close = rest.find(L'}');
    if (close == std::wstring::npos) return Fail(kErrFileNotFound);
    MappedVolume v;
    // The lookup key is "Volume{...}" with its closing brace but without the "\\?\" prefix, which
    // the caller has cut off.
    if (!CDriveMap::Instance().FindVolumeByGuidPath(rest.substr(0, close + 1), &v))
      return Fail(kErrFileNotFound);
    std::wstring tail = rest.substr(close + 1);
    if (tail.empty() || tail == L"\\") return Succeed(v.devicePath);
    if (!IsSep(tail[0])) return Fail(kErrFileNotFound);
    return ResolveOnVolume(v, tail.substr(1));
  }
  return Fail(kErrFileNotFound);  // another device name (COM1, CdRom0, ...) that is not mapped
}

std::string SlashesForBackslashes(const std::wstring& path) {
  std::wstring p = path;
  for (auto& c : p) {
    if (c == L'\\') c = L'/';
  }
  return WideToUtf8(p);
}

}  // namespace

// The order of the tests matters. Device-namespace forms may be spelled with either slash, so
// "//./C:" must be kept out of the POSIX branch, and they must be taken before the share test,
// which their two leading separators would also satisfy.
std::string ResolvePlatformPath(const std::wstring& path) {
  if (path.empty()) return Fail(kErrPathNotFound);
  if (path.find(L'\0') != std::wstring::npos) return Fail(kErrInvalidName);
  if (path[0] == L'/' &&
      !(path.size() >= 4 && IsSep(path[1]) && (path[2] == L'.' || path[2] == L'?') && IsSep(path[3]))) {
    return Succeed(WideToUtf8(path));  // already a POSIX path
  }
  if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
      IsSep(path[3])) {
    return ResolveDeviceNamespace(path.substr(4));
  }
  // Apart from device names, paths starting with "/" have returned by now, so this catches
  // "\\server\x", while "//server/x" went through as a POSIX path.
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) return Fail(kErrPathNotFound);  // a network share
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == L':') {
    // "C:", "C:\dir" and the drive-relative "C:dir" all name places under the volume's root.
    return ResolveDrivePath(path[0], path.substr(2));
  }
  if (IsSep(path[0])) return Fail(kErrPathNotFound);  // rooted on no drive
  return Succeed(SlashesForBackslashes(path));        // relative to the working folder
}

FileHandle OpenDeviceForRead(const std::wstring& path) {
  std::string posix = ResolvePlatformPath(path);
  if (posix.empty()) return kInvalidHandle;
  return OpenReadOnly(posix);
}

// Differs from ResolvePlatformPath in one case: a path starting with "/" also has its backslashes
// turned, so "/mnt/a\b" becomes "/mnt/a/b" instead of keeping the backslash as part of a name.
std::string ToOsPath(const std::wstring& path) {
  if (!path.empty() && path[0] == L'/') {
    if (path.find(L'\0') != std::wstring::npos) return Fail(kErrInvalidName);
    const bool deviceNamespace =
        path.size() >= 4 && IsSep(path[1]) && (path[2] == L'.' || path[2] == L'?') && IsSep(path[3]);
    if (!deviceNamespace) return Succeed(SlashesForBackslashes(path));
  }
  return ResolvePlatformPath(path);
}

// The reverse direction: picks the lettered, mounted volume with the longest mount point above the
// path. An empty result means no such volume or a path that is not absolute; the last error is not
// set here.
std::wstring PosixToWindowsPath(const std::string& posixPath) {
  if (posixPath.empty() || posixPath[0] != '/') return {};
  const MappedVolume* best = nullptr;
  // best points into this local list, so the list must stay alive and unchanged until the result
  // is built.
  std::vector<MappedVolume> volumes = CDriveMap::Instance().Volumes();
  for (const auto& v : volumes) {
    if (v.letter == 0 || v.mountPoint.empty()) continue;
    const std::string& m = v.mountPoint;
    // The character after the mount point must be "/", or "/mnt/cd" would count as lying under
    // "/mnt/c".
    const bool under =
        m == "/" || posixPath == m ||
        (posixPath.rfind(m, 0) == 0 && posixPath.size() > m.size() && posixPath[m.size()] == '/');
    if (under && (!best || m.size() > best->mountPoint.size())) best = &v;
  }
  if (!best) return {};
  // For mount point "/" one character is cut, otherwise the mount point's length; slashes still
  // leading are then dropped, so "/mnt/c/a/b" under "/mnt/c" leaves "a/b" to append to the
  // volume's root.
  std::string rest =
      best->mountPoint == "/" ? posixPath.substr(1) : posixPath.substr(best->mountPoint.size());
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::wstring out = best->root + Utf8ToWide(rest);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace qx
