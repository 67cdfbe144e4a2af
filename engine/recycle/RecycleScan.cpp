// The recycle-bin scan (see RecycleScan.h).
#include "engine/recycle/RecycleScan.h"

#include "common/trace.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/EngineMessages.h"
#include "engine/fat/FatReaders.h"
#include "engine/fat/FatScan.h"
#include "engine/fat/FatScanCaps.h"
#include "engine/ntfs/NtfsReaders.h"
#include "engine/ntfs/NtfsScan.h"
#include "platform/qx_messages.h"
#include "platform/qx_strings.h"
#include "platform/qx_thread.h"

namespace {

// Finds the recycle folders on a list of volumes and runs each volume's deleted-file scan on them.
// ScanRecycleBins goes through the volumes, takes the folder names for the file system, probes
// each with FindRecycleFolder and hands the path to the scan function that the controller's table
// gives. Target volume, file count and outcome live in the shared controller, so the loop rewrites
// them for each walk and settles them at the end. The volume list sits in a process-wide locked
// slot, which has to be filled before the scan body copies it.
constexpr uint64_t kNoRecord = ~uint64_t{0};

// The function-local static is built once, on first use, even when two threads arrive together.
qx::LockedValue<RecycleVolumes>& Slot() {
  static auto* slot = new qx::LockedValue<RecycleVolumes>;  // never destroyed: a scan may run up to exit
  return *slot;
}

// The spellings a FAT-family lookup tries: the name as given, then in upper and lower case
// (a folder made by the system carries an upper-case short name; the scans' lookups compare
// exactly).
std::vector<std::wstring> FatSpellings(const std::wstring& name) {
  std::wstring upper = name, lower = name;
  // Only a to z are moved, by the ASCII distance of 32 (97 becomes 65), so other letters in a name
  // stay as they are.
  for (wchar_t& c : upper) c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  for (wchar_t& c : lower) c = qx::FoldAsciiCase(c);
  // The list is in order of trial and leaves out repeats, so no spelling is looked up twice:
  // "Recycled" gives three entries, "RECYCLED" two, and a name without letters one.
  std::vector<std::wstring> out{name};
  if (upper != name) out.push_back(upper);
  if (lower != name && lower != upper) out.push_back(lower);
  return out;
}

}  // namespace

std::vector<std::wstring> GetRecycleFolderNames(const std::wstring& fileSystem) {
  if (fileSystem == L"NTFS") return {L"$Recycle.Bin", L"RECYCLER"};
  if (fileSystem == L"FAT32" || fileSystem == L"FAT" || fileSystem == L"exFAT") return {L"Recycled"};
  // An empty list makes ScanRecycleBins pass over the volume before it looks for a scan function.
  return {};
}

RecycleFolderLookup FindRecycleFolder(CScanControl& scan, const VolumeEntry& volume, const std::wstring& name,
                                      std::wstring* foundPath) {
  // Keeps the drive part, such as "C:\". The folder name is appended directly, so the separator
  // has to be the third character.
  const std::wstring root = volume.Root.substr(0, 3);
  const std::wstring& fs = volume.FileSystem;
  if (fs == L"NTFS") {
    std::unique_ptr<CNTFSVolume> reader = OpenNtfsVolumeReader(volume.Root.c_str());
    if (!reader->m_nValid) return RecycleFolderLookup::InvalidVolume;
    // The NTFS index lookup compares through the volume's upcase table already.
    const std::wstring path = root + name;
    // The all-ones record number means that no directory was found. foundPath is written only when
    // the result is Found, so callers must not use it otherwise.
    if (CNtfsScan(scan).FindDirectoryRecord(reader.get(), path.c_str()) == kNoRecord)
      return RecycleFolderLookup::Missing;
    *foundPath = path;
    return RecycleFolderLookup::Found;
  }
  CFatScan fat(scan);
  // The first spelling of the name whose folder exists (exists(path) says) is the path found.
  auto findSpelling = [&](auto exists) {
    for (const std::wstring& spelling : FatSpellings(name)) {
      std::wstring path = root + spelling;
      // Each file system passes its own test here, because each lookup reports a missing folder
      // differently.
      if (exists(path.c_str())) {
        *foundPath = std::move(path);
        return RecycleFolderLookup::Found;
      }
    }
    return RecycleFolderLookup::Missing;
  };
  if (fs == L"FAT32") {
    std::unique_ptr<CFAT32Volume> reader = OpenFat32Reader(volume.Root.c_str());
    if (!reader->m_bValid) return RecycleFolderLookup::InvalidVolume;
    return findSpelling([&](const wchar_t* path) {
      // Data clusters are numbered from 2 on FAT volumes, so 0, 1 and anything above the last data
      // cluster cannot be the start of a folder.
      const uint32_t c = fat.FindFat32FolderCluster(reader.get(), path);
      // The scan walks the root instead of a folder that names the root cluster.
      return c >= 2 && c <= fatscan::kFat32LastDataCluster && c != reader->m_uRootCluster;
    });
  }
  if (fs == L"FAT") {
    std::unique_ptr<CFATVolume> reader = OpenFat16Reader(volume.Root.c_str());
    if (!reader->m_bValid) return RecycleFolderLookup::InvalidVolume;
    return findSpelling([&](const wchar_t* path) {
      // No comparison with a root cluster is needed here: the FAT16 root directory lies in its own
      // area outside the numbered clusters.
      const uint16_t c = fat.FindFat16FolderCluster(reader.get(), path);
      return c >= 2 && c <= fatscan::kFat16LastDataCluster;
    });
  }
  if (fs == L"exFAT") {
    std::unique_ptr<CExFATVolume> reader = OpenExFatReader(volume.Root.c_str());
    if (!reader->m_bValid) return RecycleFolderLookup::InvalidVolume;
    return findSpelling([&](const wchar_t* path) {
      // The lookup needs these outputs, but the returned cluster alone decides whether the folder
      // counts as found.
      int deleted = 0, contiguous = 0;
      uint64_t length = 0;
      return fat.FindExFatFolderCluster(*reader, path, &deleted, &length, &contiguous) !=
             fatscan::kNoCluster32;
    });
  }
  return RecycleFolderLookup::Missing;
}

void CRecycleScan::ScanRecycleBins(const RecycleVolumes& volumes) {
  // The controller holds a plain pointer into the list's entries, so the old value is put back
  // before the list can go away.
  VolumeEntry* const previousTarget = m_scan.m_pTargetVolume;
  bool anyInvalid = false;
  uint64_t totalFound = 0;
  m_scan.SetOutcome(ScanOutcome::Completed);
  for (const std::shared_ptr<VolumeEntry>& entry : volumes) {
    if (m_scan.IsStopped()) break;
    if (!entry || entry->DriveType == 0) continue;
    const std::vector<std::wstring> folders = GetRecycleFolderNames(entry->FileSystem);
    if (folders.empty()) continue;
    // Fetched before the target volume is changed, so a volume without a scan function leaves the
    // controller as it was.
    const CScanControl::VolumeScanFn walk = CScanControl::GetVolumeScan(entry->FileSystem);
    if (!walk) {
      DebugPrint(L"[QXRestore] this build has no scan for %ls volumes\n", entry->FileSystem.c_str());
      continue;
    }
    m_scan.m_pTargetVolume = entry.get();
    for (const std::wstring& name : folders) {
      // A stop during a walk leaves this inner loop here, and the same test at the head of the
      // outer loop then ends the run.
      if (m_scan.IsStopped()) break;
      std::wstring start;
      const RecycleFolderLookup found = FindRecycleFolder(m_scan, *entry, name, &start);
      if (found == RecycleFolderLookup::Missing) continue;
      // A refused volume: the scan itself reports it (its message box) and ends at once.
      if (found == RecycleFolderLookup::InvalidVolume) start = entry->Root.substr(0, 3) + name;
      // Reset before every walk, so that the outcome read afterwards belongs to this walk and not
      // to an earlier one.
      m_scan.SetOutcome(ScanOutcome::Completed);
      walk(m_scan, start);
      // The controller's count is taken as that of the last walk alone: walks that find 5 and 3
      // files make a total of 8.
      totalFound += m_scan.m_nFilesFound;
      if (m_scan.GetOutcome() == ScanOutcome::InvalidVolume) {
        anyInvalid = true;
        break;  // the next folder of this volume would be refused the same way
      }
    }
  }
  // Must be read before m_bStop is set below, or a run that ended by itself could be reported as
  // stopped.
  const bool stopped = m_scan.IsStopped();
  m_scan.m_pTargetVolume = previousTarget;
  m_scan.m_nFilesFound = totalFound;
  // A stop outranks a refused volume, and one refused volume outranks any number of completed
  // walks.
  m_scan.SetOutcome(stopped      ? ScanOutcome::Stopped
                    : anyInvalid ? ScanOutcome::InvalidVolume
                                 : ScanOutcome::Completed);
  // Count, outcome and stop flag are all final before the report and WM_SCAN_END go out, so the
  // window that handles the message reads settled values.
  m_scan.m_bStop.store(true);
  m_scan.ReportProgress(0, 0, m_scan.FormatScanningFileText(totalFound).c_str(), 0, 1);
  if (m_scan.GetOwnerWindow() != qx::kNoWindow)
    qx::CMessageBus::Instance().Post(m_scan.GetOwnerWindow(), WM_SCAN_END, 0, 0);
}

void SetRecycleBinVolumes(RecycleVolumes volumes) { Slot().Set(std::move(volumes)); }

RecycleVolumes GetRecycleBinVolumes() { return Slot().Get(); }

std::shared_ptr<VolumeEntry> FindRecycleVolume(const RecycleVolumes& volumes, wchar_t letter) {
  if (letter == L'\0') return nullptr;
  for (const std::shared_ptr<VolumeEntry>& v : volumes) {
    // The empty test must come before Root[0] is compared. The first match in list order wins.
    if (v && !v->Root.empty() && qx::FoldAsciiCase(v->Root[0]) == qx::FoldAsciiCase(letter)) return v;
  }
  return nullptr;
}

void RegisterRecycleEngine() {
  CScanControl::SetScanBody(CScanControl::ScanBody::RecycleBin, [](CScanControl& scan) {
    // The copy shares ownership of each entry, so the plain target pointer stays valid during the
    // walk even if the slot is given a new list.
    const RecycleVolumes volumes = GetRecycleBinVolumes();  // the run's own copy
    CRecycleScan(scan).ScanRecycleBins(volumes);
  });
}
