// qxscan disks [IMAGE...]: the physical disks as the program sees them, each with its
// partitions and the volumes on it, then the volumes that lie on no known disk.
//
// The disks are the drive map's physical drives (block devices, the entries of the map
// file named by QXR_DRIVE_MAP, and the image files given here); the volumes its lettered
// volumes. A disk that cannot be opened is listed with what the system tells and the
// reason it cannot be scanned.
#include "tools/qxscan/qxscan_disks.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disk/identity/PhysicalDiskList.h"
#include "disk/partitions/PartitionTable.h"
#include "disk/volumes/VolumeList.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

namespace {

std::string U8(const std::wstring& w) { return qx::WideToUtf8(w); }

std::string WhyNotReadable(uint32_t err) {
  switch (err) {
    case qx::kErrAccessDenied:
      if (::geteuid() == 0) return "access denied by the system";
      return "access denied: reading raw devices needs root or membership in the \"disk\" group";
    case qx::kErrFileNotFound:
    case qx::kErrPathNotFound:
      return "the device is gone";
    default:
      return "error " + std::to_string(err);
  }
}

std::string SizeText(uint64_t bytes) {
  char buf[64];
  if (bytes >= (uint64_t{1} << 30))
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(bytes) / (1 << 30));
  else
    std::snprintf(buf, sizeof buf, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  return buf;
}

// The letter of the volume that starts at that byte offset of the disk, or 0.
wchar_t LetterAt(int disk, uint64_t offset) {
  for (const qx::MappedVolume& v : qx::CDriveMap::Instance().Volumes()) {
    if (v.diskNumber == disk && v.offsetOnDisk >= 0 && static_cast<uint64_t>(v.offsetOnDisk) == offset)
      return v.letter;
  }
  return 0;
}

void PrintVolume(const VolumeEntry& v) {
  std::printf("    %s\t%s\t\"%s\"\t%s\t%s\n", U8(v.Root).c_str(), U8(v.FileSystem).c_str(),
              U8(v.Label).c_str(), SizeText(v.Length).c_str(),
              v.DriveType == DRIVE_TYPE_REMOVABLE ? "removable" : "fixed");
}

void PrintDisk(const DiskIdentity& d, const VolumeList& volumes) {
  std::printf("Disk %d\t%s\t\"%s\"", d.DriveIndex, d.DevicePath.c_str(), U8(d.Model).c_str());
  if (!d.Serial.empty()) std::printf("\tserial \"%s\"", U8(d.Serial).c_str());
  if (!d.Firmware.empty()) std::printf("\tfirmware \"%s\"", U8(d.Firmware).c_str());
  std::printf("\t%s (%llu sectors of %u bytes)", SizeText(d.Bytes).c_str(),
              static_cast<unsigned long long>(d.Sectors), d.SectorSize);
  std::printf("\t%s%s%s\n",
              d.IsImage     ? "image"
              : d.Removable ? "removable"
                            : "fixed",
              d.Usb ? ", USB" : "", d.FromIdentify ? ", identified" : "");
  if (d.OpenError != 0) {
    std::printf("  cannot be scanned: %s\n", WhyNotReadable(d.OpenError).c_str());
    return;
  }
  PartitionTable table;
  if (table.ReadHardDiskMBR(d.DriveIndex) == 0) {
    std::printf("  no partition table\n");
  } else {
    std::printf("  Partitions (%s, %d-byte sectors):\n", table.Scheme == 2 ? "GPT" : "MBR",
                table.BytesPerSector);
    int i = 0;
    for (const auto& p : table.Entries()) {
      char type[48];
      if (p->Scheme == 2)
        std::snprintf(type, sizeof type, "%s", U8(p->TypeGuid).c_str());
      else
        std::snprintf(type, sizeof type, "type 0x%02X", static_cast<unsigned>(p->Type));
      std::printf("    %d\tstart %llu\tsectors %llu\t%s\t%s%s%s", ++i,
                  static_cast<unsigned long long>(p->StartSector),
                  static_cast<unsigned long long>(p->SectorCount), U8(p->GetSizeText()).c_str(), type,
                  p->InExtended ? "\tlogical" : "", p->Active ? "\tactive" : "");
      if (p->Scheme == 2) std::printf("\t\"%s\"", U8(p->Name).c_str());
      const wchar_t letter =
          LetterAt(d.DriveIndex, p->StartSector * static_cast<uint32_t>(p->BytesPerSector));
      if (letter != 0) std::printf("\tvolume %c:", static_cast<char>(letter));
      std::printf("\n");
    }
    if (!table.LastProblem.empty()) std::printf("  partial table: %s\n", U8(table.LastProblem).c_str());
  }
  std::vector<VolumeRef> onDisk;
  if (volumes.GetVolumesOfDisk(d.DriveIndex, onDisk)) {
    std::printf("  Volumes:\n");
    for (const auto& v : onDisk) PrintVolume(*v);
  }
}

}  // namespace

int RunDisksCommand(int argc, char** argv) {
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  for (int i = 0; i < argc; ++i) {
    if (map.MapDisk(argv[i]) < 0) {
      std::fprintf(stderr, "qxscan: %s is neither an image file nor a block device\n", argv[i]);
      return 2;
    }
  }
  VolumeList volumes;
  volumes.Enumerate();  // refreshes the drive map too
  PhysicalDiskList disks;
  disks.IdentifyAllDisks();
  if (disks.GetCount() == 0) std::printf("No physical disks.\n");
  for (size_t i = 0; i < disks.GetCount(); ++i) PrintDisk(*disks.GetAt(i), volumes);

  bool header = false;
  for (const auto* group : {&volumes.FixedVolumes, &volumes.RemovableVolumes, &volumes.RawVolumes}) {
    for (const auto& v : *group) {
      if (v->HasDeviceNumber) continue;
      if (!header) std::printf("Volumes on no known disk:\n");
      header = true;
      PrintVolume(*v);
    }
  }
  return 0;
}
