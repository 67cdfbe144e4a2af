// Device identity (see qx_deviceid.h).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qx_deviceid.h"

namespace qx {
namespace {

// An empty result covers a missing file, an unreadable one and a blank first line alike; callers
// treat it as "no value".
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// "MAJ:MIN" of a sysfs "dev" file.
bool ParseDev(const std::string& text, dev_t* out) {
  unsigned maj = 0, min = 0;
  char tail = 0;
  // The extra %c catches trailing text: "8:1" converts two fields and passes, "8:1x" converts
  // three and "8" one, so both fail and leave *out untouched.
  if (std::sscanf(text.c_str(), "%u:%u%c", &maj, &min, &tail) != 2) return false;
  *out = makedev(maj, min);
  return true;
}

// A folder that can't be opened gives an empty list, so callers can loop over an optional folder
// such as "holders" without testing for it first.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The sysfs folder of a block device (links resolved), empty when it has none.
std::string DeviceFolder(dev_t dev, const std::string& sysRoot) {
  const std::string link =
      sysRoot + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  // Resolving the link yields the device's place in the sysfs tree, where a partition's folder
  // lies inside its disk's folder. DevicesSharingBlocksWith relies on that to find the parent.
  // realpath allocates the buffer, hence the free below.
  char* real = ::realpath(link.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string folder = real;
  std::free(real);
  return folder;
}

bool DevOfFolder(const std::string& folder, dev_t* out) {
  return ParseDev(ReadFirstLine(folder + "/dev"), out);
}

// Loop devices (their numbers) whose backing file satisfies match.
template <class Match>
std::vector<dev_t> LoopsOver(const std::string& sysRoot, Match match) {
  std::vector<dev_t> loops;
  const std::string block = sysRoot + "/block";
  for (const std::string& name : Entries(block)) {
    if (name.compare(0, 4, "loop") != 0) continue;
    std::string backing = ReadFirstLine(block + "/" + name + "/loop/backing_file");
    // A loop device with nothing attached has no backing_file attribute and is passed over here.
    if (backing.empty()) continue;
    const std::string deleted = " (deleted)";
    // The kernel appends this mark when the backing file has been unlinked; it must come off
    // before the path can be given to stat.
    if (backing.size() > deleted.size() &&
        backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0) {
      backing.resize(backing.size() - deleted.size());
    }
    struct stat st;
    // The match sees the stat result rather than the path, so links and differently spelled paths
    // to one file compare equal.
    if (::stat(backing.c_str(), &st) != 0 || !match(st)) continue;
    dev_t loop = 0;
    if (DevOfFolder(block + "/" + name, &loop)) loops.push_back(loop);
  }
  return loops;
}

// Adds dev and everything stacked on it or part of it to out.
void AddWithDependents(dev_t dev, const std::string& sysRoot, std::set<dev_t>* out, int depth = 0) {
  // The set is both the result and the record of visited devices: a device already in it is not
  // walked again, which ends cycles and shared stacks. For a disk sda with partition sda1 and dm-0
  // on top of that, the walk collects sda, sda1 and dm-0.
  if (depth > 16 || !out->insert(dev).second) return;
  const std::string folder = DeviceFolder(dev, sysRoot);
  if (!folder.empty()) {
    for (const std::string& name : Entries(folder)) {  // partitions
      const std::string sub = folder + "/" + name;
      dev_t part = 0;
      if (Exists(sub + "/partition") && DevOfFolder(sub, &part))
        AddWithDependents(part, sysRoot, out, depth + 1);
    }
    for (const std::string& name : Entries(folder + "/holders")) {  // dm, md, ... over it
      char* real = ::realpath((folder + "/holders/" + name).c_str(), nullptr);
      if (real == nullptr) continue;
      const std::string holder = real;
      std::free(real);
      dev_t h = 0;
      if (DevOfFolder(holder, &h)) AddWithDependents(h, sysRoot, out, depth + 1);
    }
  }
  // Covers loop devices attached to the block device node itself. st_rdev names the device a node
  // stands for, while st_dev would be the file system holding the node.
  for (dev_t loop : LoopsOver(
           sysRoot, [dev](const struct stat& st) { return S_ISBLK(st.st_mode) && st.st_rdev == dev; })) {
    AddWithDependents(loop, sysRoot, out, depth + 1);
  }
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "/" + path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

// Works on the text of the path first, since its last parts may not exist yet: "/a/./b/../c"
// becomes the parts a and c. Then it drops parts from the end until stat succeeds, so
// "/mnt/x/new/f" gives "/mnt/x" when "new" is absent.
std::string NearestExistingPath(const std::string& path) {
  std::vector<std::string> parts;
  const std::string abs = Absolute(path);
  size_t at = 0;
  while (at <= abs.size()) {
    size_t slash = abs.find('/', at);
    if (slash == std::string::npos) slash = abs.size();
    const std::string part = abs.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  while (!parts.empty()) {
    std::string joined;
    for (const std::string& p : parts) joined += "/" + p;
    if (Exists(joined)) return joined;
    parts.pop_back();
  }
  return "/";
}

std::set<dev_t> DevicesSharingBlocksWith(dev_t source, const std::string& sysRoot) {
  std::set<dev_t> out;
  AddWithDependents(source, sysRoot, &out);
  // A partition: the disk it belongs to, and what is stacked on the whole disk.
  const std::string folder = DeviceFolder(source, sysRoot);
  if (!folder.empty() && Exists(folder + "/partition")) {
    const std::string parent = folder.substr(0, folder.find_last_of('/'));
    dev_t disk = 0;
    // The disk is inserted directly, not through AddWithDependents, which would also pull in its
    // other partitions. For source sda1 the result holds sda but not sda2, which shares no blocks
    // with it.
    if (DevOfFolder(parent, &disk) && out.insert(disk).second) {
      for (const std::string& name : Entries(parent + "/holders")) {
        char* real = ::realpath((parent + "/holders/" + name).c_str(), nullptr);
        if (real == nullptr) continue;
        dev_t h = 0;
        if (DevOfFolder(real, &h)) AddWithDependents(h, sysRoot, &out);
        std::free(real);
      }
    }
  }
  return out;
}

std::set<dev_t> DevicesBackedByFile(dev_t fileDev, ino_t fileIno, const std::string& sysRoot) {
  std::set<dev_t> out;
  for (dev_t loop : LoopsOver(sysRoot, [&](const struct stat& st) {
         // Inode numbers are unique only within one file system, so the device number has to match
         // as well.
         return S_ISREG(st.st_mode) && st.st_dev == fileDev && st.st_ino == fileIno;
       })) {
    AddWithDependents(loop, sysRoot, &out);
  }
  return out;
}

// The target need not exist: its nearest existing parent decides which file system it would land
// on. Empty paths, failed stat calls and sources that are neither block device nor regular file
// give false.
bool IsTargetOnSource(const std::string& target, const std::string& source, const std::string& sysRoot) {
  struct stat src;
  if (target.empty() || source.empty() || ::stat(source.c_str(), &src) != 0) return false;
  const std::string nearest = NearestExistingPath(target);
  struct stat where;
  if (::stat(nearest.c_str(), &where) != 0) return false;
  // st_dev of the target's location is the device its file system is mounted from, so it is looked
  // up among the devices that overlap the source.
  if (S_ISBLK(src.st_mode)) return DevicesSharingBlocksWith(src.st_rdev, sysRoot).count(where.st_dev) != 0;
  if (!S_ISREG(src.st_mode)) return false;
  if (where.st_dev == src.st_dev && where.st_ino == src.st_ino) return true;  // the image itself
  // Catches a target inside a file system mounted from the image through a loop device, or from a
  // partition of that loop device.
  return DevicesBackedByFile(src.st_dev, src.st_ino, sysRoot).count(where.st_dev) != 0;
}

}  // namespace qx
