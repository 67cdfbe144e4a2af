// The recovery hand-over's decisions and the target check (see recover_handover.h).
#include "app/recover_handover.h"

#include <sys/stat.h>

#include <cwctype>

#include "app/common_ui/message_dlg.h"
#include "common/ScanMode.h"
#include "common/text_functions.h"
#include "platform/qx_deviceid.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

namespace qxapp {
namespace {

// The device or image file behind a volume root: "C:\", "\\?\Volume{...}\" or "{...}".
std::string VolumeDevicePath(const VolumeEntry* volume) {
  if (volume == nullptr || volume->Root.empty()) return std::string();
  const std::wstring& root = volume->Root;
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  qx::MappedVolume mapped;
  if (root[0] == L'{') {
    if (map.FindVolumeByGuidPath(L"\\\\?\\Volume" + root, &mapped)) return mapped.devicePath;
    return std::string();
  }
  if (root.rfind(L"\\\\?\\Volume", 0) == 0) {
    if (map.FindVolumeByGuidPath(root, &mapped)) return mapped.devicePath;
    return std::string();
  }
  if (map.FindVolume(root[0], &mapped)) return mapped.devicePath;
  return std::string();
}

std::string DiskDevicePath(int number) {
  qx::MappedDisk disk;
  if (number >= 0 && qx::CDriveMap::Instance().FindDisk(number, &disk)) return disk.devicePath;
  return std::string();
}

void AddPath(std::vector<std::string>* out, const std::string& path) {
  if (path.empty()) return;
  for (const std::string& p : *out) {
    if (p == path) return;
  }
  out->push_back(path);
}

// The drive letter of a lettered volume root ("D:\"), 0 otherwise.
wchar_t RootLetter(const std::wstring& root) {
  if (root.size() >= 2 && root[1] == L':' && std::iswalpha(root[0])) return std::towupper(root[0]);
  return 0;
}

}  // namespace

std::vector<std::string> ScannedSourcePaths(const ScannedSourceState& state) {
  std::vector<std::string> paths;
  switch (state.scanMode) {
    case SCAN_MODE_DEEP:
      if (state.targetKind == 0) {
        if (!state.devicePath.empty()) AddPath(&paths, qx::ToOsPath(state.devicePath));
      } else if (state.targetKind == 2) {
        AddPath(&paths, DiskDevicePath(state.diskNumber));
      } else {
        AddPath(&paths, VolumeDevicePath(state.volume));
      }
      break;
    case SCAN_MODE_LOST_PARTITION:
      AddPath(&paths, DiskDevicePath(state.diskNumber));
      break;
    case SCAN_MODE_RECYCLE_BIN:
      // The scan walks the bins of every volume: the items name theirs.
      for (wchar_t letter : state.itemLetters) {
        qx::MappedVolume mapped;
        if (qx::CDriveMap::Instance().FindVolume(letter, &mapped)) AddPath(&paths, mapped.devicePath);
      }
      break;
    default:
      AddPath(&paths, VolumeDevicePath(state.volume));
      break;
  }
  return paths;
}

bool IsTargetOnScannedDevice(const std::string& target, const std::string& source,
                             const std::string& sysRoot) {
  if (target.empty() || source.empty()) return false;
  // The device itself, its partitions and holders, the disk of a partition, loop devices
  // over the device or over the image, and the image file itself.
  if (qx::IsTargetOnSource(target, source, sysRoot)) return true;
  // An image file: the drive that holds it counts as the drive being recovered. The image
  // may be a copy still being made or a sparse file whose holes that drive fills, and it
  // may lie on the very volume whose deleted files it holds.
  struct stat src;
  if (::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  struct stat where;
  if (::stat(qx::NearestExistingPath(target).c_str(), &where) != 0) return false;
  return where.st_dev == src.st_dev;
}

bool IsTargetOnScannedSource(const std::wstring& target, const ScannedSourceState& state,
                             const std::string& sysRoot) {
  if (target.empty()) return false;
  const std::string posixTarget = qx::ToOsPath(target);
  const std::vector<std::string> sources = ScannedSourcePaths(state);
  for (const std::string& source : sources) {
    if (IsTargetOnScannedDevice(posixTarget, source, sysRoot)) return true;
  }
  // A scanned volume the drive map cannot resolve: the drive letter of the target's volume
  // against the scanned volume's.
  const bool volumeScanned = state.scanMode == SCAN_MODE_DEEP ? state.targetKind == 1
                                                              : state.scanMode != SCAN_MODE_LOST_PARTITION &&
                                                                    state.scanMode != SCAN_MODE_RECYCLE_BIN;
  const wchar_t scanned = volumeScanned && state.volume ? RootLetter(state.volume->Root) : 0;
  if (sources.empty() && scanned != 0) {
    const wchar_t letter = RootLetter(qx::PosixToWindowsPath(posixTarget));
    if (letter != 0 && letter == scanned) return true;
  }
  return false;
}

std::wstring SuggestedSaveName(const std::wstring& itemName) {
  return MakeSafeFileName(ReplaceInvalidFileNameChars(itemName));
}

bool PrepareRecovery(IRecoverHandoverView& view, int scanMode, RecoverRequest* request) {
  if (request == nullptr) return false;
  // A running scan is paused first, once the user agrees; it stays paused afterwards.
  if (view.IsScanRunning()) {
    if (view.ShowMessageByKey(L"RecoverWhenScanning", kMsgFlagInfo | kMsgFlagTwoButtons) == kMsgResultNo)
      return false;
    view.PauseScan();
  }
  std::wstring firstName;
  const size_t count = view.CountChecked(scanMode, &firstName);
  if (count == 0) {
    view.ShowMessageByKey(L"SelectRecoverFile", kMsgFlagError);
    return false;
  }
  RecoverRequest out;
  if (count == 1) {
    out.target = view.ChooseSaveFile(SuggestedSaveName(firstName));
    if (out.target.empty()) return false;
    out.singleFile = true;
    out.keepStructure = 0;
  } else {
    int keep = 0;
    if (view.AskLayout(count, scanMode, &keep) != kMsgResultYes) return false;
    out.target = view.ChooseFolder();
    if (out.target.empty()) return false;
    out.singleFile = false;
    out.keepStructure = keep;
  }
  // Every mode: recycle-bin results, lost partitions and deep scans of disks and image
  // files are compared by device as well.
  if (view.IsTargetOnScannedDevice(out.target)) {
    view.ShowMessageByKey(L"RecoverDiffDrive", kMsgFlagInfo);
    return false;
  }
  *request = out;
  return true;
}

}  // namespace qxapp
