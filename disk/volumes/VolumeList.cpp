// The logical volume list over the drive map.
#include "disk/volumes/VolumeList.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/language/language.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/ntfs/NTFSVolumeVariants.h"
#include "platform/qx_blockinfo.h"
#include "platform/qx_drivemap.h"

namespace {

// Device type of a disk (the system's value for disk devices).
constexpr uint32_t kDeviceTypeDisk = 7;
// Units RAW volumes are counted in.
constexpr uint32_t kRawSectorBytes = 512;

// Guards g_hfsProbe, which SetHfsPlusProbe may replace while another thread lists volumes.
std::mutex g_hfsLock;
HfsPlusProbe g_hfsProbe;

// Copies the probe under the lock and calls the copy after releasing it, so a slow probe blocks
// nobody and one that calls SetHfsPlusProbe does not deadlock. Without a probe the answer is
// false.
bool ProbeHfsPlus(wchar_t letter) {
  HfsPlusProbe probe;
  {
    std::lock_guard<std::mutex> lock(g_hfsLock);
    probe = g_hfsProbe;
  }
  return probe ? probe(letter) : false;
}

// Cluster counts are 32-bit in an entry. In 512-byte units the limit is reached just below 2 TiB;
// larger volumes show the maximum instead of a wrapped small number.
uint32_t ClampU32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

void DefaultLabel(VolumeEntry& e) {
  if (e.Label.empty()) e.Label = GetUIText(L"LocalDiskVolumeName");
}

// What the system answers for a volume it names: label, file system and, for a mounted
// one, its space. False when it names no file system (the volume goes on as RAW).
bool ReadVolumeInformation(const qx::MappedVolume& v, VolumeEntry& e) {
  // Leaves the entry untouched on false, so the callers can drop it and let the volume be tried as
  // RAW.
  if (v.fsName.empty() || v.fsName == L"CDFS") return false;
  e.Root = v.root;
  e.FileSystem = v.fsName;
  e.Label = qx::GetBlockDeviceLabel(v.devicePath);
  uint64_t total = 0, freeBytes = 0;
  uint32_t block = 0;
  // The lower bound on block also rules out a division by zero. A block of 4096 gives 8 sectors
  // per cluster, and 1 GiB of space then counts as 262144 clusters.
  if (qx::GetMountedSpace(v.mountPoint, &total, &freeBytes, &block) && block >= kRawSectorBytes) {
    e.BytesPerSector = kRawSectorBytes;
    e.SectorsPerCluster = block / kRawSectorBytes;
    e.TotalClusters = ClampU32(total / block);
    e.FreeClusters = ClampU32(freeBytes / block);
  } else if (v.length > 0) {
    // Not mounted here (an image file): the size is known, the free space is not.
    e.BytesPerSector = kRawSectorBytes;
    // With no known cluster size, one sector stands for one cluster and TotalClusters is simply
    // the number of 512-byte units.
    e.SectorsPerCluster = 1;
    e.TotalClusters = ClampU32(static_cast<uint64_t>(v.length) / kRawSectorBytes);
  }
  return true;
}

bool FindMapped(wchar_t letter, qx::MappedVolume* out) {
  return qx::CDriveMap::Instance().FindVolume(letter, out);
}

VolumeRef FirstIn(const std::vector<VolumeRef>& arr, const std::function<bool(const VolumeEntry&)>& pred) {
  for (const auto& e : arr) {
    if (pred(*e)) return e;
  }
  return nullptr;
}

}  // namespace

// Takes effect from the next probe call; a call already running keeps its own copy. An empty probe
// switches the test off.
void SetHfsPlusProbe(HfsPlusProbe probe) {
  std::lock_guard<std::mutex> lock(g_hfsLock);
  g_hfsProbe = std::move(probe);
}

int32_t GetVolumeDriveType(const qx::MappedVolume& v) {
  if (v.devicePath.empty()) return DRIVE_TYPE_NO_ROOT_DIR;
  // Tested before the removable flag, so an optical drive marked removable still counts as CD-ROM.
  // rfind with position 0 matches only at the start of the path.
  if (v.fsName == L"CDFS" || v.devicePath.rfind("/dev/sr", 0) == 0) return DRIVE_TYPE_CDROM;
  if (v.removable) return DRIVE_TYPE_REMOVABLE;
  return DRIVE_TYPE_FIXED;
}

// The first character of the root is taken as the drive letter. A root the drive map does not know
// counts as not USB, which makes a fixed volume go to the fixed list.
bool IsUsbVolume(const std::wstring& root) {
  qx::MappedVolume v;
  if (root.empty() || !FindMapped(root[0], &v)) return false;
  return qx::IsUsbBlockDevice(v.devicePath);
}

// Looks the volume up again by the first letter of e.Root, so Root must be set before the call. An
// unknown letter leaves the entry as it was, and a negative disk number leaves HasDeviceNumber
// alone.
void QueryVolumeDevice(VolumeEntry& e) {
  qx::MappedVolume v;
  if (e.Root.empty() || !FindMapped(e.Root[0], &v)) return;
  if (v.diskNumber >= 0) {
    e.DeviceNumber.DeviceType = kDeviceTypeDisk;
    e.DeviceNumber.DeviceNumber = static_cast<uint32_t>(v.diskNumber);
    e.HasDeviceNumber = true;
  }
  if (v.length > 0) {
    e.Length = static_cast<uint64_t>(v.length);
  } else {
    // With no device length known, the total space of the mounted file system stands in for it.
    uint64_t total = 0, freeBytes = 0;
    uint32_t block = 0;
    if (qx::GetMountedSpace(v.mountPoint, &total, &freeBytes, &block)) e.Length = total;
  }
}

bool GetVolumeDiskNumber(wchar_t letter, VolumeDiskNumber* out) {
  qx::MappedVolume v;
  if (!FindMapped(letter, &v) || v.diskNumber < 0) return false;
  out->Letter = letter;
  out->DiskNumber = v.diskNumber;
  return true;
}

// The lowest set bit wins: 0x8 gives D, 0x14 gives C. The mask needs one of its low 26 bits set;
// otherwise the loop runs out at 26 and the result is no letter.
wchar_t DriveLetterFromMask(uint32_t unitMask) {
  int i = 0;
  for (; i < 26; ++i) {
    if ((unitMask >> i) & 1) break;
  }
  return static_cast<wchar_t>(L'A' + i);
}

bool VolumeList::Enumerate() {
  // Must come first: the volumes passed on, and the lookups by letter made while adding them, all
  // read this same map.
  qx::CDriveMap::Instance().Refresh();
  return EnumerateFrom(qx::CDriveMap::Instance().Volumes());
}

// Takes the volumes from the argument, but the USB test and QueryVolumeDevice still ask the drive
// map by letter. A volume missing from that map therefore gets no device number.
bool VolumeList::EnumerateFrom(const std::vector<qx::MappedVolume>& volumes) {
  RemoveAll();
  for (const qx::MappedVolume& v : volumes) {
    // Drives A and B are floppy letters, never listed; volumes without a letter neither.
    if (v.letter <= L'B' || v.root.empty()) continue;
    // The fixed and removable tests exclude each other, so a volume lands in one list only. Either
    // one also refuses a volume whose file system is not known, and that is what sends it on to
    // the RAW attempt.
    if (!AddFixedVolume(v) && !AddRemovableVolume(v)) AddRawVolume(v);
  }
  return true;
}

void VolumeList::RemoveAll() {
  FixedVolumes.clear();
  RawVolumes.clear();
  RemovableVolumes.clear();
  // Goes up even when the lists were already empty, so a changed value means a reset or removal
  // took place, not that the contents differ.
  ++m_uGeneration;
}

bool VolumeList::AddFixedVolume(const qx::MappedVolume& v) {
  const int32_t type = GetVolumeDriveType(v);
  if (type == DRIVE_TYPE_UNKNOWN || type == DRIVE_TYPE_NO_ROOT_DIR) return false;
  // A USB disk may be reported as fixed; it is refused here and picked up by AddRemovableVolume.
  if (type != DRIVE_TYPE_FIXED || IsUsbVolume(v.root)) return false;
  auto e = std::make_shared<VolumeEntry>();
  if (!ReadVolumeInformation(v, *e)) return false;
  e->DriveType = DRIVE_TYPE_FIXED;
  QueryVolumeDevice(*e);
  DefaultLabel(*e);
  FixedVolumes.push_back(std::move(e));
  return true;
}

bool VolumeList::AddRemovableVolume(const qx::MappedVolume& v) {
  const int32_t type = GetVolumeDriveType(v);
  if (type == DRIVE_TYPE_UNKNOWN || type == DRIVE_TYPE_NO_ROOT_DIR) return false;
  // A fixed type passes only if it is on USB, and any other type only if it is removable, so
  // CD-ROM drives are turned away.
  if (type == DRIVE_TYPE_FIXED ? !IsUsbVolume(v.root) : type != DRIVE_TYPE_REMOVABLE) return false;
  auto e = std::make_shared<VolumeEntry>();
  if (!ReadVolumeInformation(v, *e)) return false;
  // A volume listed as RAW earlier may have a file system by now. Its old entry goes only after
  // the new information was read, so a failed attempt loses nothing.
  auto raw = std::find_if(RawVolumes.begin(), RawVolumes.end(),
                          [&](const VolumeRef& r) { return r->CompareRoot(v.root) == 0; });
  if (raw != RawVolumes.end()) RawVolumes.erase(raw);
  e->DriveType = DRIVE_TYPE_REMOVABLE;
  QueryVolumeDevice(*e);
  DefaultLabel(*e);
  RemovableVolumes.push_back(std::move(e));
  return true;
}

// Last resort for volumes whose file system the system does not name: the boot sector readers get
// to recognise it. CD-ROM drives end here and are not listed at all.
bool VolumeList::AddRawVolume(const qx::MappedVolume& v) {
  const int32_t type = GetVolumeDriveType(v);
  if (type == DRIVE_TYPE_CDROM || type == DRIVE_TYPE_REMOTE) return false;
  auto e = std::make_shared<VolumeEntry>();
  e->DriveType = type;
  e->Root = v.root;
  const wchar_t letter = v.letter;
  {
    // Each reader reads its boot sector (or the backup) in its constructor; all are gone
    // before the entry is added.
    CRAWFATVolume fat16(letter);
    CRAWFAT32Volume fat32(letter);
    CRAWExFATVolume exfat(letter);
    CRAWNTFSVolume ntfs(letter);
    // The first reader that accepts the volume decides, in this order. The HFS Plus probe runs
    // only after all four have refused, and plain RAW is what remains.
    if (fat16.m_bValid)
      e->FileSystem = L"FAT_RAW";
    else if (fat32.m_bValid)
      e->FileSystem = L"FAT32_RAW";
    else if (exfat.m_bValid)
      e->FileSystem = L"exFAT_RAW";
    else if (ntfs.m_nValid)
      e->FileSystem = L"NTFS_RAW";
    else if (ProbeHfsPlus(letter))
      e->FileSystem = L"HFS Plus";
    else
      e->FileSystem = L"RAW";
  }
  e->SectorsPerCluster = 1;
  e->BytesPerSector = kRawSectorBytes;
  if (v.length > 0) {
    e->Length = static_cast<uint64_t>(v.length);
    e->TotalClusters = ClampU32(e->Length / kRawSectorBytes);
  }
  // Nothing is known about used space here, so the whole volume counts as free.
  e->FreeClusters = e->TotalClusters;
  // Has to run before the test for missing media, because it may still supply a Length from the
  // mounted space.
  QueryVolumeDevice(*e);
  // A drive without media (no reader accepts it, no length) is left out.
  if (e->Length == 0 && e->TotalClusters == 0) return false;
  DefaultLabel(*e);
  RawVolumes.push_back(std::move(e));
  return true;
}

// The lists are searched in a fixed order, so if a letter stands in more than one, the fixed entry
// wins over the removable one and that over the RAW one. Null when no list has it.
VolumeRef VolumeList::FindByLetter(wchar_t letter) const {
  auto pred = [letter](const VolumeEntry& e) { return !e.Root.empty() && e.Root[0] == letter; };
  if (auto e = FirstIn(FixedVolumes, pred)) return e;
  if (auto e = FirstIn(RemovableVolumes, pred)) return e;
  return FirstIn(RawVolumes, pred);
}

VolumeRef VolumeList::FindByRoot(const std::wstring& root) const {
  auto pred = [&root](const VolumeEntry& e) { return e.Root == root; };
  if (auto e = FirstIn(FixedVolumes, pred)) return e;
  return FirstIn(RawVolumes, pred);
}

VolumeRef VolumeList::GetRawVolume(size_t index) const {
  return index < RawVolumes.size() ? RawVolumes[index] : nullptr;
}

VolumeRef VolumeList::GetRemovableVolume(size_t index) const {
  return index < RemovableVolumes.size() ? RemovableVolumes[index] : nullptr;
}

// Appends to out without clearing it, so results for several disks can be gathered in one vector;
// the return value tells whether this call added something.
bool VolumeList::GetVolumesOfDisk(int diskNumber, std::vector<VolumeRef>& out) const {
  bool any = false;
  for (const auto* arr : {&FixedVolumes, &RawVolumes, &RemovableVolumes}) {
    for (const auto& e : *arr) {
      // Widening to 64 bits keeps a negative disk number from matching: as 32-bit values, -1 and
      // 4294967295 would be equal.
      if (e->HasDeviceNumber && static_cast<int64_t>(e->DeviceNumber.DeviceNumber) == diskNumber) {
        out.push_back(e);
        any = true;
      }
    }
  }
  return any;
}

bool VolumeList::GetRemovableVolumesOfDisk(int diskNumber, std::vector<VolumeRef>& out) const {
  bool any = false;
  for (const auto& e : RemovableVolumes) {
    if (e->HasDeviceNumber && static_cast<int64_t>(e->DeviceNumber.DeviceNumber) == diskNumber) {
      out.push_back(e);
      any = true;
    }
  }
  return any;
}

// The entry must not be null. The list is chosen by the file system name alone: "NTFS_RAW" goes to
// the RAW list, while "NTFS", and also "HFS Plus", go to the fixed one.
int VolumeList::AddVolume(VolumeRef entry) {
  if (entry->FileSystem.find(L"RAW") != std::wstring::npos)
    RawVolumes.push_back(std::move(entry));
  else
    FixedVolumes.push_back(std::move(entry));
  return 1;
}

// Works on the drive map without calling Refresh first, unlike Enumerate. False when the letter is
// unknown or each of the three attempts refuses the volume.
bool VolumeList::AddVolumeByLetter(wchar_t letter) {
  qx::MappedVolume v;
  if (!FindMapped(letter, &v) || v.root.empty()) return false;
  return AddRemovableVolume(v) || AddFixedVolume(v) || AddRawVolume(v);
}

// Removes at most one entry, the first match in list order, and raises the generation only if
// there was one.
bool VolumeList::RemoveVolumeByLetter(wchar_t letter) {
  for (auto* arr : {&FixedVolumes, &RemovableVolumes, &RawVolumes}) {
    auto it = std::find_if(arr->begin(), arr->end(),
                           [letter](const VolumeRef& e) { return !e->Root.empty() && e->Root[0] == letter; });
    if (it != arr->end()) {
      arr->erase(it);
      ++m_uGeneration;
      return true;
    }
  }
  return false;
}

// Clears out first, unlike GetVolumesOfDisk. Disk numbers are asked from the drive map anew, not
// taken from the entries, and volumes without one are skipped, so the count can be lower than the
// number of volumes listed.
int VolumeList::ListVolumeDiskNumbers(std::vector<VolumeDiskNumber>& out) const {
  out.clear();
  for (const auto* arr : {&FixedVolumes, &RemovableVolumes, &RawVolumes}) {
    for (const auto& e : *arr) {
      VolumeDiskNumber p;
      if (!e->Root.empty() && GetVolumeDiskNumber(e->Root[0], &p)) out.push_back(p);
    }
  }
  return static_cast<int>(out.size());
}
