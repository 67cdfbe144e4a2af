// The drive map: found and mapped volumes and disks (see qx_drivemap.h).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/drivemap_internal.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_fsprobe.h"
#include "platform/qx_strings.h"

namespace qx {
namespace {

using drivemap::DeviceKeyOf;
using drivemap::Discovery;

// A map file is a handful of lines; anything larger is not one.
constexpr std::streamsize kMaxMapFileBytes = 1 << 20;

// Returns the upper-case letter, or 0 for anything outside A to Z; callers use 0 as "no letter".
// For example 'c' (99) becomes 99 - 32 = 67, 'C'.
wchar_t NormalizeLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - 32);
  return (letter >= L'A' && letter <= L'Z') ? letter : 0;
}

// Resolves links so that one device reached by several names is stored under one path. When
// realpath fails, the path is passed on as given.
std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  free(real);
  return out;
}

// A regular file or block device: what can be a volume or a disk.
bool IsMappable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives 0 both when the file can't be opened and when its length can't be read; the handle is
// closed on either outcome of the length call.
int64_t LengthOf(const std::string& path) {
  FileHandle h = OpenReadOnly(path);
  if (h == kInvalidHandle) return 0;
  int64_t length = 0;
  if (!GetDeviceLength(h, &length)) length = 0;
  CloseFileHandle(h);
  return length;
}

// 64-bit FNV-1a with the starting value left to the caller, so two starting values give two
// different hashes of one string. The multiplication wraps modulo 2^64 as intended.
uint64_t Fnv1a64(const std::string& s, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::wstring RootOf(wchar_t letter) { return letter ? std::wstring{letter, L':', L'\\'} : std::wstring(); }

// "Volume{...}" part of a GUID path, upper-cased for comparison; empty when there is none.
std::wstring GuidKey(const std::wstring& path) {
  size_t at = path.find(L'{');
  size_t end = path.find(L'}');
  if (at == std::wstring::npos || end == std::wstring::npos || end < at) return {};
  // The key runs from brace to brace, so the prefix before it and a trailing backslash make no
  // difference when two GUID paths are compared.
  std::wstring key = path.substr(at, end - at + 1);
  for (auto& c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

}  // namespace

// The found and explicit lists are the inputs; volumes and disks are derived from them by Rebuild.
// Whoever changes an input must call Rebuild under the same exclusive lock, or readers see an
// outdated map.
struct CDriveMap::State {
  // A volume or disk mapped by a call or a map file (fromEnvironment: the file QXR_DRIVE_MAP
  // names, replaced at each refresh).
  struct ExplicitVolume {
    wchar_t letter;
    std::string path;
    bool fromEnvironment;
  };
  struct ExplicitDisk {
    int number;
    std::string path;
    bool fromEnvironment;
  };

  // Result of the last scan, kept so that a new mapping can be merged in without scanning again.
  Discovery found;
  std::vector<ExplicitVolume> explicitVolumes;
  std::vector<ExplicitDisk> explicitDisks;
  std::vector<MappedVolume> volumes;
  std::vector<MappedDisk> disks;
};

CDriveMap& CDriveMap::Instance() {
  static CDriveMap* map = new CDriveMap;  // never destroyed: used up to exit
  // The first caller runs the scan and the environment's map file; other threads arriving
  // meanwhile wait in call_once until the map is filled.
  static std::once_flag once;
  std::call_once(once, [] { map->Refresh(); });
  return *map;
}

CDriveMap::CDriveMap() : m_state(std::make_unique<State>()) {}

CDriveMap::~CDriveMap() = default;

void CDriveMap::Refresh() { RefreshFrom("/sys/class/block", "/proc/self/mountinfo"); }

void CDriveMap::RefreshFrom(const std::string& sysClassBlock, const std::string& mountInfoPath) {
  // The scan touches many files, so it runs before the lock is taken and readers keep using the
  // old map meanwhile.
  Discovery found = drivemap::DiscoverBlockDevices(sysClassBlock, mountInfoPath, true);
  {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_state->found = std::move(found);
    auto& ev = m_state->explicitVolumes;
    // Entries from the environment's file are dropped before it is read again, so a line removed
    // from the file disappears from the map. Mappings made by calls stay.
    ev.erase(std::remove_if(ev.begin(), ev.end(),
                            [](const State::ExplicitVolume& v) { return v.fromEnvironment; }),
             ev.end());
    auto& ed = m_state->explicitDisks;
    ed.erase(
        std::remove_if(ed.begin(), ed.end(), [](const State::ExplicitDisk& d) { return d.fromEnvironment; }),
        ed.end());
    Rebuild();
  }
  const char* mapFile = std::getenv("QXR_DRIVE_MAP");
  // Must come after the block above has released m_lock: LoadMapFileFrom takes it itself, and a
  // shared_mutex can't be locked twice by one thread.
  if (mapFile && *mapFile) LoadMapFileFrom(mapFile, true);
}

bool CDriveMap::LoadMapFile(const std::string& path) { return LoadMapFileFrom(path, false); }

// A file that can't be opened or is too large changes nothing. Otherwise the good lines take
// effect even when others are bad, and false then means that at least one line was skipped.
bool CDriveMap::LoadMapFileFrom(const std::string& path, bool fromEnvironment) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetLastErrorCode(kErrFileNotFound);
    return false;
  }
  std::string text(static_cast<size_t>(kMaxMapFileBytes) + 1, '\0');
  // Asks for one byte more than the limit, so a file of exactly the limit passes and a longer one
  // is recognised without reading it whole.
  in.read(text.data(), kMaxMapFileBytes + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(kMaxMapFileBytes)) {
    SetLastErrorCode(kErrFileTooLarge);
    return false;
  }
  // Relative targets count from the map file's own folder: "/etc/maps/a.txt" gives "/etc/maps",
  // and a bare file name gives ".".
  std::string folder = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos)
    folder = slash == 0 ? "/" : path.substr(0, slash);

  bool allGood = true;
  std::vector<State::ExplicitVolume> volumes;
  std::vector<State::ExplicitDisk> disks;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const char* blanks = " \t\r\v\f";
    size_t b = line.find_first_not_of(blanks);
    if (b == std::string::npos || line[b] == '#') continue;
    size_t e = line.find_last_not_of(blanks);
    line = line.substr(b, e - b + 1);
    size_t sep = line.find_first_of(blanks);
    if (sep == std::string::npos) {
      allGood = false;
      continue;
    }
    std::string name = line.substr(0, sep);
    // Everything after the first run of blanks is the target, so a path may contain blanks. The
    // line was trimmed above, so a non-blank character is sure to follow the separator.
    std::string target = line.substr(line.find_first_not_of(blanks, sep));
    if (target[0] != '/') target = (folder == "/" ? "" : folder) + "/" + target;
    // Accepts the Windows device form too: "\\.\PhysicalDrive2" loses its first four characters
    // and is read as "PhysicalDrive2".
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    if (!IsMappable(target)) {
      allGood = false;
      continue;
    }
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() == 2 && name[1] == ':' && NormalizeLetter(static_cast<wchar_t>(name[0])) != 0) {
      volumes.push_back({NormalizeLetter(static_cast<wchar_t>(name[0])), Canonical(target), fromEnvironment});
    } else if (lower.rfind("physicaldrive", 0) == 0 && lower.size() > 13 && lower.size() <= 13 + 3 &&
               lower.find_first_not_of("0123456789", 13) == std::string::npos &&
               std::stoi(lower.substr(13)) <= kMaxDiskNumber) {
      // "physicaldrive" has 13 characters, and the condition allows one to three digits after it,
      // checked before stoi runs, so the conversion can neither throw nor overflow.
      disks.push_back({std::stoi(lower.substr(13)), Canonical(target), fromEnvironment});
    } else {
      allGood = false;
    }
  }

  // Parsing and path checks are done by now; the lock covers just the merge and the rebuild.
  std::unique_lock<std::shared_mutex> guard(m_lock);
  for (auto& v : volumes) {
    auto& ev = m_state->explicitVolumes;
    // Removing the earlier entry first lets the later one win, both against older mappings and
    // between two lines of this file that name the same letter.
    ev.erase(std::remove_if(ev.begin(), ev.end(),
                            [&](const State::ExplicitVolume& o) { return o.letter == v.letter; }),
             ev.end());
    ev.push_back(v);
  }
  for (auto& d : disks) {
    auto& ed = m_state->explicitDisks;
    ed.erase(std::remove_if(ed.begin(), ed.end(),
                            [&](const State::ExplicitDisk& o) { return o.number == d.number; }),
             ed.end());
    ed.push_back(d);
  }
  Rebuild();
  if (!allGood) SetLastErrorCode(kErrInvalidParameter);
  return allGood;
}

bool CDriveMap::MapVolume(wchar_t letter, const std::string& posixPath) {
  letter = NormalizeLetter(letter);
  // Both checks come before the lock and before any change, so a refused call leaves the map as it
  // was.
  if (letter == 0 || !IsMappable(posixPath)) {
    SetLastErrorCode(letter == 0 ? kErrInvalidParameter : kErrFileNotFound);
    return false;
  }
  std::string path = Canonical(posixPath);
  const std::string key = DeviceKeyOf(path);
  std::unique_lock<std::shared_mutex> guard(m_lock);
  auto& ev = m_state->explicitVolumes;
  // One letter names one volume, and one device gets one letter.
  ev.erase(std::remove_if(ev.begin(), ev.end(),
                          [&](const State::ExplicitVolume& o) {
                            // Mapping a device again moves it: a partition held as E: and now
                            // mapped as F: gives up E:. Comparing keys instead of paths also
                            // catches a second node for the same device.
                            return o.letter == letter || DeviceKeyOf(o.path) == key;
                          }),
           ev.end());
  // The false flag marks a mapping made by a call, which lets it survive Refresh.
  ev.push_back({letter, path, false});
  Rebuild();
  return true;
}

// Returns the number in use, or -1 on failure. As an argument, -1 asks for the lowest free number,
// while an explicit number takes the place of whatever mapping held it.
int CDriveMap::MapDisk(const std::string& posixPath, int number) {
  if (number < -1 || number > kMaxDiskNumber || !IsMappable(posixPath)) {
    SetLastErrorCode(number < -1 || number > kMaxDiskNumber ? kErrInvalidParameter : kErrFileNotFound);
    return -1;
  }
  std::string path = Canonical(posixPath);
  const std::string key = DeviceKeyOf(path);
  std::unique_lock<std::shared_mutex> guard(m_lock);
  auto& ed = m_state->explicitDisks;
  ed.erase(std::remove_if(ed.begin(), ed.end(),
                          [&](const State::ExplicitDisk& o) { return DeviceKeyOf(o.path) == key; }),
           ed.end());
  if (number == -1) {
    std::set<int> used;
    for (const auto& d : m_state->disks) {
      // Numbers of disks now in the map count as used, so an automatic choice doesn't renumber
      // found disks. The device's own entry is left out, so it may get its old number back. With
      // disks 0 and 1 present, a new image becomes 2.
      if (DeviceKeyOf(d.devicePath) != key) used.insert(d.number);
    }
    for (const auto& d : ed) used.insert(d.number);
    number = 0;
    while (used.count(number) != 0) ++number;
    if (number > kMaxDiskNumber) {
      SetLastErrorCode(kErrNotEnoughQuota);
      return -1;
    }
  }
  ed.erase(
      std::remove_if(ed.begin(), ed.end(), [&](const State::ExplicitDisk& o) { return o.number == number; }),
      ed.end());
  ed.push_back({number, path, false});
  Rebuild();
  return number;
}

void CDriveMap::Clear() {
  // The scan result goes too, not just the mappings, so the map stays empty until the next Refresh
  // or mapping call.
  std::unique_lock<std::shared_mutex> guard(m_lock);
  *m_state = State();
}

// The caller must hold m_lock exclusively. Both result lists are built anew from the scan and the
// mappings. Disks come first because volumes look up their disk's number.
void CDriveMap::Rebuild() {
  State& s = *m_state;
  s.disks.clear();
  s.volumes.clear();

  // Disks: mapped ones keep their numbers, found ones take the free numbers in order.
  std::set<int> usedNumbers;
  std::set<std::string> explicitDiskKeys;
  // Two lookups lead to a disk's number: this one by device key for mapped disks, and
  // diskNumberByName by kernel name, which is how found volumes refer to their disk.
  std::vector<std::pair<std::string, int>> diskNumberByKey;
  for (const auto& d : s.explicitDisks) {
    MappedDisk m;
    m.number = d.number;
    m.devicePath = d.path;
    m.length = LengthOf(d.path);
    m.isImage = IsRegularFile(d.path);
    const std::string key = DeviceKeyOf(d.path);
    for (const auto& f : s.found.disks) {
      // A mapped disk that the scan also found takes its removable flag from there.
      if (f.devKey == key) m.removable = f.removable;
    }
    usedNumbers.insert(d.number);
    explicitDiskKeys.insert(key);
    diskNumberByKey.emplace_back(key, d.number);
    s.disks.push_back(m);
  }
  std::vector<std::pair<std::string, int>> diskNumberByName;
  // Found disks fill the gaps between mapped numbers: with number 1 mapped to an image, sda and
  // sdb become 0 and 2.
  int next = 0;
  for (const auto& f : s.found.disks) {
    auto taken = std::find_if(diskNumberByKey.begin(), diskNumberByKey.end(),
                              [&](const auto& p) { return p.first == f.devKey; });
    // The found disk is already listed through its mapping. It is not added twice, but its name is
    // recorded so that its partitions point to the mapped number.
    if (taken != diskNumberByKey.end()) {
      diskNumberByName.emplace_back(f.name, taken->second);
      continue;
    }
    while (usedNumbers.count(next) != 0) ++next;
    // Further found disks are left out of the list once the numbers run out; volumes on them get
    // -1 from numberOfDisk.
    if (next > kMaxDiskNumber) break;
    usedNumbers.insert(next);
    diskNumberByName.emplace_back(f.name, next);
    s.disks.push_back(MappedDisk{next, f.devicePath, f.length, false, f.removable});
  }
  std::sort(s.disks.begin(), s.disks.end(),
            [](const MappedDisk& a, const MappedDisk& b) { return a.number < b.number; });
  auto numberOfDisk = [&](const std::string& name) {
    for (const auto& p : diskNumberByName) {
      if (p.first == name) return p.second;
    }
    // Also the answer for volumes that belong to no disk, whose disk name is empty.
    return -1;
  };

  // Volumes: mapped ones keep their letters; found ones take the free letters from C.
  std::set<wchar_t> usedLetters;
  std::set<std::string> consumed;
  for (const auto& v : s.explicitVolumes) {
    MappedVolume m;
    m.letter = v.letter;
    m.devicePath = v.path;
    const std::string key = DeviceKeyOf(v.path);
    // A mapped path that the scan knows takes over its mount point, offset and disk; one it
    // doesn't know, such as an image file, is opened and probed below.
    auto found = std::find_if(s.found.volumes.begin(), s.found.volumes.end(),
                              [&](const drivemap::FoundVolume& f) { return f.devKey == key; });
    if (found != s.found.volumes.end()) {
      m.mountPoint = found->mountPoint;
      m.fsName = found->fsName;
      m.diskNumber = numberOfDisk(found->diskName);
      m.offsetOnDisk = found->offset;
      m.length = found->length;
      m.removable = found->removable;
      // Keeps the loop over found volumes from listing this device a second time under an
      // automatic letter.
      consumed.insert(key);
    } else {
      m.length = LengthOf(v.path);
      m.fsName = ProbeFileSystemNameAt(v.path);
      m.isImage = IsRegularFile(v.path);
      for (const auto& p : diskNumberByKey) {
        if (p.first == key) m.diskNumber = p.second;  // an image mapped as a disk too
      }
    }
    usedLetters.insert(v.letter);
    s.volumes.push_back(m);
  }
  // Automatic letters start at C, so A and B are given out only by explicit mapping. With D
  // mapped, three found volumes get C, E and F.
  wchar_t letter = L'C';
  for (const auto& f : s.found.volumes) {
    if (consumed.count(f.devKey) != 0) continue;
    MappedVolume m;
    while (letter <= L'Z' && usedLetters.count(letter) != 0) ++letter;
    // After Z the volume is still listed, just without a letter being assigned.
    if (letter <= L'Z') {
      m.letter = letter;
      usedLetters.insert(letter);
    }
    m.devicePath = f.devicePath;
    m.mountPoint = f.mountPoint;
    m.fsName = f.fsName;
    m.diskNumber = numberOfDisk(f.diskName);
    m.offsetOnDisk = f.offset;
    m.length = f.length;
    m.removable = f.removable;
    s.volumes.push_back(m);
  }
  // Done last because the root depends on the final letter; both kinds of volume go through the
  // same step.
  for (auto& m : s.volumes) {
    m.root = RootOf(m.letter);
    m.volumeGuidPath = MakeVolumeGuidPath(m.devicePath);
  }
  // The sort is stable, so volumes without a letter keep the order in which they were added.
  std::stable_sort(s.volumes.begin(), s.volumes.end(), [](const MappedVolume& a, const MappedVolume& b) {
    // Lettered volumes by letter, then the ones without a letter.
    if ((a.letter == 0) != (b.letter == 0)) return a.letter != 0;
    return a.letter < b.letter;
  });
}

// Hands out a copy made under the shared lock, so the caller's list stays valid while another
// thread refreshes the map.
std::vector<MappedVolume> CDriveMap::Volumes() const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  return m_state->volumes;
}

std::vector<MappedDisk> CDriveMap::Disks() const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  return m_state->disks;
}

// Accepts either case of the letter. out may be null when the caller wants just the yes or no, and
// it is left untouched when nothing matches.
bool CDriveMap::FindVolume(wchar_t letter, MappedVolume* out) const {
  letter = NormalizeLetter(letter);
  if (letter == 0) return false;
  std::shared_lock<std::shared_mutex> guard(m_lock);
  for (const auto& v : m_state->volumes) {
    if (v.letter == letter) {
      if (out) *out = v;
      return true;
    }
  }
  return false;
}

bool CDriveMap::FindVolumeByGuidPath(const std::wstring& guidPath, MappedVolume* out) const {
  const std::wstring key = GuidKey(guidPath);
  // Without this test, text that holds no braces would be compared as an empty key.
  if (key.empty()) return false;
  std::shared_lock<std::shared_mutex> guard(m_lock);
  for (const auto& v : m_state->volumes) {
    if (GuidKey(v.volumeGuidPath) == key) {
      if (out) *out = v;
      return true;
    }
  }
  return false;
}

bool CDriveMap::FindDisk(int number, MappedDisk* out) const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  for (const auto& d : m_state->disks) {
    if (d.number == number) {
      if (out) *out = d;
      return true;
    }
  }
  return false;
}

// The GUID is computed from the resolved path, not read from the volume: the same path gives the
// same GUID in each run, and different content at that path doesn't change it.
std::wstring MakeVolumeGuidPath(const std::string& devicePath) {
  const std::string canonical = Canonical(devicePath);
  const uint64_t a = Fnv1a64(canonical, 0xCBF29CE484222325ULL);
  // The first hash feeds the second's starting value, giving 128 bits to spread over the GUID's
  // fields.
  const uint64_t b = Fnv1a64(canonical, 0x84222325CBF29CE4ULL ^ a);
  wchar_t buf[64];
  // Hash a fills the first three groups (32 + 16 + 16 bits) and b the last two (16 + 48). The text
  // is 49 characters long, so it fits the buffer with its terminator.
  swprintf(buf, 64, L"\\\\?\\Volume{%08x-%04x-%04x-%04x-%012llx}\\", static_cast<unsigned>(a >> 32),
           static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
           static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace qx
