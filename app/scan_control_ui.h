// What the main window shows of a running scan, as plain logic: whether a scan of a mode can
// start at all, the throttle of the progress reports, and the texts and value of the
// progress bar. The window (main_frame_devices.cpp) applies the results to its controls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/device_lists.h"
#include "disk/PartitionEntry.h"
#include "disk/VolumeEntry.h"
#include "engine/core/EngineMessages.h"
#include "engine/deepscan/DeepScanRun.h"

namespace qxapp {

// ---- can a scan start ----

enum class ScanAvailability {
  kAvailable,          // the mode's scan is in this build
  kNotYet,             // the mode (or the volume's file system) has no scan in this build yet
  kUnknownFileSystem,  // the volume's file system is none the scans know
};

// For a start of mode on volume (null for the modes without one: recycle bin, deep scan,
// lost partition). fileSystemKnown: the scan controller knows the volume's file-system name
// (CScanControl::IsFileSystemSupported); partitionScans: the lost-partition scan is installed.
ScanAvailability CheckScanAvailability(int mode, const VolumeEntry* volume, bool fileSystemKnown,
                                       bool partitionScans);

// ---- progress ----

// At most one shown report per interval while the panel's visibility does not change; a
// report that shows or hides the panel is always shown and leaves the clock alone.
class CProgressThrottle {
 public:
  static constexpr uint64_t kIntervalMs = 1000;
  // True when the report is to be shown.
  bool Admit(bool visibilityChanges, uint64_t nowMs);
  void Reset() { m_bShown = false; }

 private:
  bool m_bShown = false;
  uint64_t m_uLastMs = 0;
};

// The bar's value from 0 to 1000 (0 without a total; clamped to the bar).
int GetProgressBarValue(int32_t position, int32_t total);
// The bar's text: progressFormat (UI "ScanProgressText") with the per cent done ("%2.2f%%")
// and the remaining time, which is remainFormat (UI "RemainTime") with "99:99:99" when the
// report gives none.
std::wstring MakeProgressText(const ScanProgress& progress, const std::wstring& remainFormat,
                              const std::wstring& progressFormat);

// ---- what the main window keeps of its devices and its scan ----

struct CDeviceScanState {
  CDeviceScanState() = default;
  ~CDeviceScanState();
  CDeviceScanState(const CDeviceScanState&) = delete;
  CDeviceScanState& operator=(const CDeviceScanState&) = delete;

  CDeviceLists Lists;
  // The rows each list was built from, in list order (a row's tag is its index + 1).
  DeviceListRows FixedRows;      // "listDisk"
  DeviceListRows AllRows;        // "listAllDisk"
  DeviceListRows RemovableRows;  // "listRemoveableDisk"
  DeviceListRows DiskRows;       // "listHD"
  DeviceListRows TargetRows;     // "listHDAndPart"
  // The volume of the current scan, and what the scan controller reads (held while the
  // controller may use it).
  VolumeRef SelectedVolume;
  ScanSource Source;
  CProgressThrottle Throttle;
  // The deep scan of this window (installed from the first use until another window
  // installs its own or this one goes).
  CDeepScanSetup DeepScan;
};

}  // namespace qxapp
