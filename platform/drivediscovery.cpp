// Scan of the system's block devices and mounts for the drive map.
//
// /sys/class/block/<name> is a link into the device tree; a partition's link ends in
// .../<disk>/<partition>, so its disk is the parent folder. Sizes and partition starts
// there count 512-byte units whatever the device's sector size.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/drivemap_internal.h"
#include "platform/qx_fsprobe.h"

namespace qx::drivemap {
namespace {

namespace fs = std::filesystem;

// Bytes of one unit of the "size" and "start" attributes.
constexpr int64_t kSysfsUnit = 512;
// The mount table is small; a larger one is cut here rather than read without end.
constexpr size_t kMaxMountInfoLines = 100'000;
// Device names skipped: RAM disks and compressed swap are never recovery sources.
constexpr const char* kSkippedPrefixes[] = {"ram", "zram"};

struct MountEntry {
  std::string mountPoint;
  std::string fsType;
};

std::string ReadAttribute(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

int64_t ReadNumber(const fs::path& p) {
  std::string s = ReadAttribute(p);
  if (s.empty()) return -1;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  return (end == s.c_str() || v < 0) ? -1 : static_cast<int64_t>(v);
}

int64_t SectorsToBytes(int64_t sectors) {
  if (sectors <= 0 || sectors > INT64_MAX / kSysfsUnit) return 0;
  return sectors * kSysfsUnit;
}

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string UnescapeMountPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "MAJ:MIN" -> the first mount of that device's whole file system (root "/").
std::map<std::string, MountEntry> ReadMounts(const std::string& mountInfoPath) {
  std::map<std::string, MountEntry> mounts;
  std::ifstream in(mountInfoPath);
  std::string line;
  size_t lines = 0;
  while (in && std::getline(in, line) && lines++ < kMaxMountInfoLines) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string tok;
    while (fields >> tok) f.push_back(tok);
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 6 || dash == f.end() || dash + 1 == f.end()) continue;
    if (f[3] != "/") continue;  // a bind mount of a sub-folder, not the volume's root
    const std::string& dev = f[2];
    if (mounts.count(dev) != 0) continue;
    mounts[dev] = MountEntry{UnescapeMountPath(f[4]), *(dash + 1)};
  }
  return mounts;
}

bool HasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsOptical(const std::string& name) { return HasPrefix(name, "sr"); }

// Virtual block devices (device mapper, software RAID) hold volumes but are no disks.
bool IsVirtualVolume(const std::string& name) { return HasPrefix(name, "dm-") || HasPrefix(name, "md"); }

// Hardware boot areas and replay-protected blocks of eMMC cards: not readable volumes.
bool IsMmcSpecialArea(const std::string& name) {
  return name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos;
}

std::wstring FsNameForMount(const MountEntry& m, const std::string& devicePath, int64_t length, bool probe) {
  const std::string& t = m.fsType;
  if (t == "ntfs" || t == "ntfs3") return L"NTFS";
  if (t == "exfat") return L"exFAT";
  if (t == "udf") return L"UDF";
  if (t == "iso9660") return L"CDFS";
  if (t == "vfat" || t == "msdos" || t == "fat" || t == "fuseblk") {
    std::wstring probed = probe ? ProbeFileSystemNameAt(devicePath) : std::wstring();
    if (!probed.empty() || t == "fuseblk") return probed;
    // A FAT mount whose device cannot be read here: FAT32 is what a volume this large holds.
    return length > (int64_t{2} << 30) ? L"FAT32" : L"FAT";
  }
  return {};  // a file system Windows does not know reads as RAW
}

struct RawEntry {
  std::string name;
  std::string devicePath;
  std::string devKey;
  std::string parent;  // kernel name of the parent block device, for partitions
  bool isPartition = false;
  int64_t start = 0;
  int64_t length = 0;
  bool removable = false;
  std::string devNumber;  // "MAJ:MIN"
};

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

std::string DeviceKeyOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "p:" + path;
  if (S_ISBLK(st.st_mode))
    return "b:" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  return "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

Discovery DiscoverBlockDevices(const std::string& sysClassBlock, const std::string& mountInfoPath,
                               bool probe) {
  Discovery out;
  std::error_code ec;
  std::vector<RawEntry> entries;
  for (fs::directory_iterator it(sysClassBlock, ec), end; !ec && it != end; it.increment(ec)) {
    RawEntry e;
    e.name = it->path().filename().string();
    bool skipped = false;
    for (const char* prefix : kSkippedPrefixes) skipped = skipped || HasPrefix(e.name, prefix);
    if (skipped || IsMmcSpecialArea(e.name)) continue;
    const fs::path dir = it->path();
    e.length = SectorsToBytes(ReadNumber(dir / "size"));
    if (e.length == 0) continue;  // no medium, or a loop device with nothing attached
    std::error_code ecPart;
    e.isPartition = fs::exists(dir / "partition", ecPart);
    if (e.isPartition) {
      e.start = SectorsToBytes(ReadNumber(dir / "start"));
      std::error_code ec2;
      fs::path real = fs::canonical(dir, ec2);
      if (!ec2) e.parent = real.parent_path().filename().string();
    }
    e.devNumber = ReadAttribute(dir / "dev");
    std::string devName;
    std::ifstream uevent(dir / "uevent");
    for (std::string line; uevent && std::getline(uevent, line);) {
      if (HasPrefix(line, "DEVNAME=")) devName = line.substr(8);
    }
    e.devicePath = "/dev/" + (devName.empty() ? e.name : devName);
    e.devKey = e.devNumber.empty() ? "p:" + e.devicePath : "b:" + e.devNumber;
    std::error_code ec3;
    const std::string real = fs::canonical(dir, ec3).string();
    e.removable = ReadNumber(dir / "removable") == 1 || (!ec3 && real.find("/usb") != std::string::npos);
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const RawEntry& a, const RawEntry& b) { return NaturalLess(a.name, b.name); });

  std::map<std::string, const RawEntry*> byName;
  for (const auto& e : entries) byName[e.name] = &e;
  std::map<std::string, int> partitionsOf;
  for (const auto& e : entries) {
    if (e.isPartition && byName.count(e.parent) != 0) ++partitionsOf[e.parent];
  }

  const auto mounts = ReadMounts(mountInfoPath);
  auto makeVolume = [&](const RawEntry& e, const std::string& diskName, int64_t offset, bool removable) {
    FoundVolume v;
    v.name = e.name;
    v.devicePath = e.devicePath;
    v.devKey = e.devKey;
    v.diskName = diskName;
    v.offset = offset;
    v.length = e.length;
    v.removable = removable;
    auto m = mounts.find(e.devNumber);
    if (m != mounts.end()) {
      v.mountPoint = m->second.mountPoint;
      v.fsName = FsNameForMount(m->second, e.devicePath, e.length, probe);
    } else if (probe) {
      v.fsName = ProbeFileSystemNameAt(e.devicePath);
    }
    out.volumes.push_back(std::move(v));
  };

  for (const auto& e : entries) {
    if (e.isPartition || IsOptical(e.name) || IsVirtualVolume(e.name)) continue;
    out.disks.push_back(FoundDisk{e.name, e.devicePath, e.devKey, e.length, e.removable});
  }
  // Volumes in letter order: partitions by disk and offset, whole disks without a
  // partition table, then volumes that are on no disk.
  for (const auto& d : out.disks) {
    const RawEntry& disk = *byName[d.name];
    if (partitionsOf[d.name] == 0) {
      makeVolume(disk, d.name, 0, d.removable);
      continue;
    }
    std::vector<const RawEntry*> parts;
    for (const auto& e : entries) {
      if (e.isPartition && e.parent == d.name) parts.push_back(&e);
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const RawEntry* a, const RawEntry* b) { return a->start < b->start; });
    for (const RawEntry* p : parts) makeVolume(*p, d.name, p->start, d.removable || p->removable);
  }
  for (const auto& e : entries) {
    const bool onKnownDisk = e.isPartition && byName.count(e.parent) != 0;
    if (onKnownDisk) continue;
    if (IsOptical(e.name) || IsVirtualVolume(e.name) || e.isPartition)
      makeVolume(e, "", e.isPartition ? e.start : 0, e.removable);
  }
  return out;
}

}  // namespace qx::drivemap
