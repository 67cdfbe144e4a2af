// The step from the result list to the recovery run: what is recovered, where it goes, and
// whether that place may be written at all.
//
// The decisions are kept apart from the windows: PrepareRecovery asks its questions through
// IRecoverHandoverView, which the main window answers with its message boxes and choosers
// (main_frame_recover.cpp) and tests answer with a fake.
//
// The target check compares devices, never drive letters or path texts: a target is refused
// when the file system that would hold it lives on the scanned block device, on one of its
// partitions, on a device stacked on them (device mapper, md, a loop device over it), or,
// for an image file, on the image's own file system or a loop device over the image. The
// places are the POSIX paths of the scanned devices and image files (ScannedSourcePaths).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "disk/VolumeEntry.h"
#include "platform/qx_messages.h"

namespace qxapp {

// What the scan that produced the results read.
struct ScannedSourceState {
  int scanMode = 0;
  // The deep scan's source kind: 0 an image file or device path, 1 a volume, 2 a disk.
  int targetKind = 1;
  const VolumeEntry* volume = nullptr;  // the scanned volume (modes 1 to 3, deep kind 1)
  int diskNumber = -1;                  // the scanned disk (lost partitions, deep kind 2)
  std::wstring devicePath;              // the image file or device path (deep kind 0)
  // Recycle-bin results come from several volumes: the drive letters of the checked items.
  std::wstring itemLetters;
};

// The POSIX paths (block devices or image files) of what was scanned; a volume or disk the
// drive map does not know gives nothing.
std::vector<std::string> ScannedSourcePaths(const ScannedSourceState& state);

// True when writing at target (a folder or, for one file, the file's path; it need not
// exist yet) could change source (a block device or an image file). sysRoot is "/sys"
// except in tests.
bool IsTargetOnScannedDevice(const std::string& target, const std::string& source,
                             const std::string& sysRoot = "/sys");
// The same against every source; besides the devices, a target whose volume has the same
// drive letter as the scanned volume is refused (for a source the drive map cannot resolve).
bool IsTargetOnScannedSource(const std::wstring& target, const ScannedSourceState& state,
                             const std::string& sysRoot = "/sys");

// What the recovery run is given.
struct RecoverRequest {
  std::wstring target;    // the folder, or the one file's path
  int keepStructure = 0;  // folders below the target (modes 1 to 5) or a folder per type (deep)
  bool singleFile = false;
};

// The questions of the hand-over, answered by the main window or a test.
class IRecoverHandoverView {
 public:
  virtual ~IRecoverHandoverView() = default;
  // A scan runs and is not paused.
  virtual bool IsScanRunning() = 0;
  virtual void PauseScan() = 0;
  // A message box by key of the "Message" stream; returns its button (6 yes, 7 no).
  virtual int ShowMessageByKey(const wchar_t* key, unsigned flags) = 0;
  // The checked items of the current mode: how many, and the name of the first one.
  virtual size_t CountChecked(int scanMode, std::wstring* firstName) = 0;
  // The save-file chooser for one item, offering the name; empty when cancelled.
  virtual std::wstring ChooseSaveFile(const std::wstring& suggestedName) = 0;
  // The layout prompt for several items ("RecoverFileHint" with the count): the answer
  // (6 yes), and in *keepStructure what the user chose.
  virtual int AskLayout(size_t count, int scanMode, int* keepStructure) = 0;
  // The folder chooser; empty when cancelled.
  virtual std::wstring ChooseFolder() = 0;
  // True when the target lies on the scanned device.
  virtual bool IsTargetOnScannedDevice(const std::wstring& target) = 0;
};

// Asks what the run needs, in this order: a running scan is paused once the user agrees
// ("RecoverWhenScanning"); nothing checked is an error ("SelectRecoverFile"); one item asks
// for a file, several for the layout and a folder; a target on the scanned device is refused
// with "RecoverDiffDrive" in every mode. False when nothing is to be recovered.
bool PrepareRecovery(IRecoverHandoverView& view, int scanMode, RecoverRequest* request);

// The name offered for one item: the characters a file name cannot hold become '_'.
std::wstring SuggestedSaveName(const std::wstring& itemName);

// The save-file chooser of the main window; tests replace it (null restores the dialog).
// It gets the owner window and the suggested name and returns the chosen path.
using SaveFileChooser = std::function<std::wstring(qx::WindowId owner, const std::wstring& suggestedName)>;
void SetSaveFileChooserForTest(SaveFileChooser chooser);
std::wstring ChooseSaveFilePath(qx::WindowId owner, const std::wstring& suggestedName);

}  // namespace qxapp
