// qxscan's lost-partition mode: partitions of a whole disk that its partition table no longer
// lists, and their files.
//
//   qxscan scan --mode lost [--deep] DISK
//   qxscan recover --mode lost [--deep] DISK --to DIR [--keep-structure]
//
// DISK (a disk image file or the block device of a whole disk) is handed to the drive map as
// a physical drive and read only. The quick search probes the stretches between the
// partitions the table lists; --deep reads every sector for NTFS, FAT16, FAT32 and exFAT
// boot sectors outside them. "scan" prints, for each partition found, one line
//   partition<TAB>N<TAB>start sector<TAB>sectors<TAB>file system<TAB>label
// (the start is the sector the boot sector lies on) followed by one line per file of that
// partition, as the other modes print them. "recover" writes the files of partition N into
// DIR/Partition_N, with the recovery's usual report and summary per partition.
#include "tools/qxscan/qxscan_lost.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "disk/PartitionEntry.h"
#include "disk/identity/PhysicalDiskList.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "tools/qxscan/qxscan_console.h"

namespace {

using qxscan::Printable;

const char* FsName(int32_t type) {
  switch (type) {
    case 6:
      return "FAT16";
    case 7:
      return "NTFS";
    case 11:
      return "FAT32";
    case -7:
      return "exFAT";
    default:
      return "unknown";
  }
}

// The files of one found partition, listed by the controller's file scan into results.
bool ScanPartitionFiles(CPartitionScanControl& search, PartitionScanOwner& owner, PartitionEntry* partition,
                        CResultStore* results) {
  owner.AddFoundFile = [results](FoundFileItem* item) { results->AddFoundFile(item); };
  results->SetCurrentPartitionSource([&search]() -> const PartitionEntry* { return search.m_pCurPartition; });
  const bool started = search.StartScanPartition(partition);
  if (started) search.Wait();
  results->SetCurrentPartitionSource(nullptr);
  owner.AddFoundFile = nullptr;
  return started;
}

}  // namespace

int RunLostCommand(const LostCommand& cmd) {
  SetProgramFolderFromExecutablePath(qx::Utf8ToWide(qx::GetExecutablePath()));
  RegisterNtfsEngine();  // the recovery writers of NTFS, FAT16, FAT32 and exFAT
  RegisterFatEngine();

  struct stat st;
  if (stat(cmd.source.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    std::fprintf(stderr, "qxscan: %s is neither an image file nor a block device\n", cmd.source.c_str());
    return 2;
  }
  qx::FileHandle probe = qx::OpenReadOnly(cmd.source);
  if (probe == qx::kInvalidHandle) {
    std::fprintf(stderr, "qxscan: cannot read %s: %s\n", cmd.source.c_str(),
                 qx::WideToUtf8(qx::GetErrorText(qx::GetLastErrorCode())).c_str());
    return 2;
  }
  qx::CloseFileHandle(probe);
  const int disk = qx::CDriveMap::Instance().MapDisk(cmd.source);
  if (disk < 0) {
    std::fprintf(stderr, "qxscan: cannot map %s as a disk\n", cmd.source.c_str());
    return 2;
  }
  PhysicalDiskList disks;
  int identified = 0;
  disks.IdentifyDisk(disk, &identified);
  const DiskIdentity* info = disks.FindByNumber(disk);
  if (info == nullptr || info->OpenError != 0) {
    std::fprintf(stderr, "qxscan: cannot read %s as a disk\n", cmd.source.c_str());
    return 2;
  }

  g_nScanMode.store(SCAN_MODE_LOST_PARTITION);
  PartitionScanOwner owner;
  // The disk's record; no volume of the machine lies on an image, so the table is what the
  // search knows the disk holds.
  owner.FindDiskIdentity = [info, disk](int n) -> const DiskIdentity* { return n == disk ? info : nullptr; };
  CPartitionScanControl search(&owner);
  search.SetTargetDisk(disk, info);

  const auto started = std::chrono::steady_clock::now();
  if (cmd.deep) {
    if (!search.StartDeepSearch()) {
      std::fprintf(stderr, "qxscan: the search could not be started\n");
      return 1;
    }
    search.Wait();
  } else {
    search.QuickParsePartition({});
  }
  const double searchSeconds = qxscan::SecondsSince(started);
  const size_t found = search.GetFoundPartitionCount();
  std::fprintf(stderr, "qxscan: %zu lost partitions in %.3f s\n", found, searchSeconds);

  std::string target;
  if (cmd.command == "recover") {
    target = qxscan::PrepareTarget(cmd.target, cmd.source);
    if (target.empty()) return 2;
  }
  int status = 0;
  for (size_t i = 0; i < found; ++i) {
    PartitionEntry* p = search.GetFoundPartition(i);
    if (p == nullptr) continue;
    const size_t number = i + 1;
    CResultStore results;
    const auto scanStart = std::chrono::steady_clock::now();
    if (!ScanPartitionFiles(search, owner, p, &results)) {
      std::fprintf(stderr, "qxscan: the files of partition %zu could not be listed\n", number);
      status = 1;
      continue;
    }
    const double scanSeconds = qxscan::SecondsSince(scanStart);
    const size_t count = results.FoundFileCount();
    if (cmd.command == "scan") {
      std::printf("partition\t%zu\t%llu\t%llu\t%s\t%s\n", number,
                  static_cast<unsigned long long>(p->StartSector + p->HiddenSectors),
                  static_cast<unsigned long long>(p->SectorCount), FsName(p->Type),
                  Printable(p->Name).c_str());
      for (size_t k = 0; k < count; ++k) {
        const FoundFileItem* item = results.FoundFileAt(k);
        std::printf("%s\t%s\t%llu\t%d\t%d\t%s\n", Printable(item->GetPath()).c_str(),
                    Printable(item->GetName()).c_str(), static_cast<unsigned long long>(item->Size),
                    item->Deleted, item->Recoverable, Printable(item->GetTimeText()).c_str());
      }
      std::fprintf(stderr, "qxscan: partition %zu: %zu items in %.3f s\n", number, count, scanSeconds);
      continue;
    }
    // recover: one folder per partition.
    const std::string folder = target + "/Partition_" + std::to_string(number);
    std::fprintf(stderr, "qxscan: partition %zu (%s at sector %llu) into %s\n", number, FsName(p->Type),
                 static_cast<unsigned long long>(p->StartSector + p->HiddenSectors), folder.c_str());
    if (count == 0) continue;
    if (!qx::CreateFolderPath(folder, 0755)) {
      std::fprintf(stderr, "qxscan: cannot create %s\n", folder.c_str());
      status = 1;
      continue;
    }
    for (size_t k = 0; k < count; ++k) results.FoundFileAt(k)->Checked = 1;
    CScanControl scan(&results, qx::kNoWindow);
    scan.m_nDiskNumber = disk;
    RecoverRunSetup setup;
    setup.results = &results;
    setup.scanControl = &scan;
    setup.scanMode = SCAN_MODE_LOST_PARTITION;
    setup.partitionScan = &scan.m_nDiskNumber;
    setup.targetPath = qx::Utf8ToWide(folder);
    setup.keepStructure = cmd.keepStructure ? 1 : 0;
    setup.singleFile = false;
    const int runStatus = qxscan::RecoverAndSummarise(setup, 0, "items found", count, scanSeconds);
    if (runStatus != 0) status = runStatus;
  }
  return status;
}
