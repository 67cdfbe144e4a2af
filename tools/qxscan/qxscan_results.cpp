// qxscan's result files.
//
//   qxscan scan --mode deleted SOURCE --save FILE.srf
//   qxscan scan --mode deep [--formats TAGS] SOURCE --save FILE.srf
//   qxscan recover --from FILE.srf --to DIR [--keep-structure]
//
// A saved result names its device the way the program does: a block device by the drive
// letter ("\\.\D:"), volume GUID path or physical-drive number it has in this machine's
// drive map, an image file by its absolute path. The file is scrambled with the key of the
// folder qxscan lies in, as the program's are with the program folder's: a result saved by
// qxscan is loaded by the program beside it, and the other way round. "recover --from"
// reopens that device (refusing anything else, and a device whose length changed), loads
// the items and recovers every one of them.
#include "tools/qxscan/qxscan_results.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanRun.h"
#include "engine/fat/FatEngine.h"
#include "engine/hfs/HfsEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "engine/udf/UdfEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fsprobe.h"
#include "platform/qx_strings.h"
#include "results/result_file.h"
#include "tools/qxscan/qxscan_console.h"

namespace {

// The letter a loaded volume is mapped to in this process.
constexpr wchar_t kLoadLetter = L'X';

void PrintStatus(const char* what, ResultFileStatus status) {
  const wchar_t* key = ResultFileMessageKey(status);
  std::fprintf(stderr, "qxscan: %s: %s (status %d)\n", what,
               key ? qxscan::Printable(qxscan::MessageText(key)).c_str() : "not done",
               static_cast<int>(status));
}

std::vector<uint8_t> ProgramKey() { return MakeResultFileKey(g_szProgramFolder); }

// How this machine's drive map (as a new process sees it) names a block device: a volume
// by its root (letter or GUID text), a disk by its number. False when it has no such name.
struct BlockName {
  bool isDisk = false;
  std::wstring root;
  int disk = -1;
};
bool NameBlockDevice(const std::string& canonical, bool preferDisk, BlockName* out) {
  qx::CDriveMap system;
  system.Refresh();
  if (preferDisk) {
    for (const qx::MappedDisk& d : system.Disks()) {
      if (!d.isImage && d.devicePath == canonical) {
        out->isDisk = true;
        out->disk = d.number;
        return true;
      }
    }
  }
  for (const qx::MappedVolume& v : system.Volumes()) {
    if (v.isImage || v.devicePath != canonical) continue;
    const size_t brace = v.volumeGuidPath.find(L'{');
    out->root = v.letter != 0
                    ? std::wstring(1, v.letter) + L":\\"
                    : (brace == std::wstring::npos ? std::wstring() : v.volumeGuidPath.substr(brace));
    return !out->root.empty();
  }
  return false;
}

}  // namespace

int SaveQxscanResult(const std::string& resultPath, int scanMode, const std::string& source,
                     const CResultStore& results, const CScanControl& scan) {
  std::error_code ec;
  const std::string canonical = std::filesystem::canonical(source, ec).string();
  struct stat st {};
  if (ec || stat(canonical.c_str(), &st) != 0) {
    std::fprintf(stderr, "qxscan: cannot name %s in a result file\n", source.c_str());
    return 1;
  }
  ResultSaveState state;
  state.ScanMode = scanMode;
  state.AllowImageSource = true;
  BlockName block;
  const bool isBlock = S_ISBLK(st.st_mode);
  if (isBlock && !NameBlockDevice(canonical, scanMode == SCAN_MODE_DEEP, &block)) {
    std::fprintf(stderr, "qxscan: %s has no drive letter or disk number to name it by\n", source.c_str());
    return 1;
  }
  const std::wstring imagePath = qx::Utf8ToWide(canonical);
  // The scanned volume is mapped under qxscan's letter; the file names the device itself.
  const std::wstring scannedRoot = std::wstring(1, kLoadLetter) + L":\\";
  if (scanMode == SCAN_MODE_DEEP) {
    state.DeepDeviceLength = scan.m_nDeviceLength;
    if (!isBlock) {
      state.DeepSourceKind = kResultSourceImage;
      state.DeepImagePath = imagePath;
    } else if (block.isDisk) {
      state.DeepSourceKind = kResultSourceDisk;
      state.DeepDiskNumber = block.disk;
      state.DeepDiskKnown = true;
    } else {
      state.DeepSourceKind = kResultSourceVolume;
      state.DeepVolumeRoot = &block.root;
    }
  } else {
    state.VolumeRoot = isBlock ? &block.root : &scannedRoot;
    state.VolumeFileSystem = scan.m_pTargetVolume ? scan.m_pTargetVolume->FileSystem : std::wstring();
    state.VolumeLength = scan.m_pTargetVolume ? scan.m_pTargetVolume->Length : 0;
  }
  ResultSaveRequest request;
  const ResultFileStatus built = BuildResultSaveRequest(state, &request);
  if (built != ResultFileStatus::Ok) {
    PrintStatus("the result was not saved", built);
    return 1;
  }
  // An image file of a volume scan is named by its path (no letter outlives this process).
  if (scanMode != SCAN_MODE_DEEP && !isBlock) {
    request.DevicePath = imagePath;
    if (qx::Utf16Length(imagePath) >= kResultDevicePathUnits) {
      PrintStatus("the result was not saved", ResultFileStatus::DevicePathTooLong);
      return 1;
    }
  }
  request.Key = ProgramKey();
  const ResultFileStatus status = WriteScanResultFile(resultPath, request, results, nullptr, nullptr);
  if (status != ResultFileStatus::Ok) {
    PrintStatus("the result was not saved", status);
    return 1;
  }
  std::fprintf(stderr, "qxscan: result saved to %s\n", resultPath.c_str());
  return 0;
}

int RecoverFromResultFile(const std::string& resultPath, const std::string& target, bool keepStructure) {
  ScanResultHeader header;
  ResultFileStatus status = ReadScanResultHeader(resultPath, &header);
  if (status != ResultFileStatus::Ok) {
    PrintStatus(resultPath.c_str(), status);
    return 2;
  }
  if (header.Mode == SCAN_MODE_LOST_PARTITION) {
    std::fprintf(stderr, "qxscan: results of the lost-partition scan are not available in this build\n");
    return 2;
  }
  qx::FileHandle device = qx::kInvalidHandle;
  std::string devicePosix;
  status = OpenResultDevice(header, true, &device, &devicePosix);
  if (status != ResultFileStatus::Ok) {
    PrintStatus(qxscan::Printable(header.DevicePath).c_str(), status);
    return 2;
  }

  const bool deep = header.Mode == SCAN_MODE_DEEP;
  CResultStore results;
  results.SetDeepScanDevice(device);  // the store closes it
  g_nScanMode.store(header.Mode);

  // Deep mode: the plug-ins and the deep-scan library write the finds.
  CFormatPluginRegistry registry;
  CDeepScanSetup setup;
  VolumeEntry volume;
  if (deep) {
    registry.SetErrorReporter([](const wchar_t*) {});
    registry.LoadPlugins();
    registry.BuildModuleMap();
    setup.SetRegistry(&registry);
    InstallDeepScan(&setup);
  } else {
    RegisterNtfsEngine();
    RegisterFatEngine();
    RegisterUdfEngine();
    RegisterHfsEngine();
    if (!qx::CDriveMap::Instance().MapVolume(kLoadLetter, devicePosix)) {
      std::fprintf(stderr, "qxscan: cannot map %s as a volume\n", devicePosix.c_str());
      return 2;
    }
    volume.Root = std::wstring(1, kLoadLetter) + L":\\";
    volume.FileSystem = qx::ProbeFileSystemNameAt(devicePosix);
    if (volume.FileSystem.empty() && ProbeHfsPlusVolume(kLoadLetter)) volume.FileSystem = L"HFS Plus";
    volume.DriveType = 3;
    volume.Length = header.DeviceSize;
    if (volume.FileSystem.empty()) {
      std::fprintf(stderr, "qxscan: %s holds no file system this program recognises\n", devicePosix.c_str());
      return 2;
    }
  }
  auto uninstall = [deep] {
    if (deep) InstallDeepScan(nullptr);
  };

  const auto started = std::chrono::steady_clock::now();
  ResultLoadCounts counts;
  status = LoadScanResultRecords(resultPath, header, ProgramKey(), &results, nullptr, nullptr, &counts);
  if (status != ResultFileStatus::Ok) {
    PrintStatus(resultPath.c_str(), status);
    uninstall();
    return 2;
  }
  const double loadSeconds = qxscan::SecondsSince(started);
  const size_t count = deep ? results.RawFoundItemCount() : results.FoundFileCount();
  if (counts.Kept < counts.Read) {
    std::fprintf(stderr, "qxscan: %u damaged records skipped\n", counts.Read - counts.Kept);
  }

  const std::string targetFolder = qxscan::PrepareTarget(target, devicePosix);
  if (targetFolder.empty()) {
    uninstall();
    return 2;
  }
  CScanControl scan(&results, qx::kNoWindow);
  scan.m_nDeviceLength = header.DeviceSize;
  if (deep) {
    scan.m_nTargetKind = static_cast<int32_t>(header.SourceKind);
    scan.m_nDiskNumber = ParseDiskDevicePath(header.DevicePath);
    scan.m_strTargetPath = qx::Utf8ToWide(devicePosix);
    for (size_t i = 0; i < count; ++i) results.RawFoundItemAt(i)->Checked = 1;
  } else {
    scan.m_pTargetVolume = &volume;
    for (size_t i = 0; i < count; ++i) results.FoundFileAt(i)->Checked = 1;
  }
  RecoverRunSetup run;
  run.results = &results;
  run.scanControl = &scan;
  run.scanMode = header.Mode;
  run.volume = deep ? nullptr : &volume;
  run.targetPath = qx::Utf8ToWide(targetFolder);
  run.keepStructure = keepStructure ? 1 : 0;
  run.singleFile = false;
  const int exitStatus = qxscan::RecoverAndSummarise(run, 0, "items loaded", count, loadSeconds);
  uninstall();
  return exitStatus;
}
