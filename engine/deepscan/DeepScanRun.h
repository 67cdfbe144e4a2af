// The deep scan as a scan mode: the scan thread's body for SCAN_MODE_DEEP, the opening of the
// scanned device, and what the program sets up for it.
//
// The program (the main window, or a command-line driver) keeps one CDeepScanSetup with the
// plug-in registry, the advanced options and the "/debug" switch, and installs it once at
// start-up (InstallDeepScan): the scan controller then runs RunDeepScan for SCAN_MODE_DEEP,
// and the recovery run writes deep-scan finds through WriteRawFile.
//
// The scan controller's target fields choose the device: m_nTargetKind 0 an image file or
// device path (m_strTargetPath), 1 a volume (m_pTargetVolume), 2 a physical disk
// (m_nDiskNumber); m_vecSelectedTags the formats. Finds go to the controller's result store,
// which also keeps the device handle after the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/deepscan/DeepScanFeeder.h"
#include "engine/deepscan/DeepScanOptions.h"
#include "engine/deepscan/DeepScanPlugins.h"
#include "platform/qx_fileio.h"

class CScanControl;
class CFormatPluginRegistry;

// How the last deep scan ended, beyond what WM_SCAN_END tells.
enum class DeepScanStatus {
  NotRun,
  Completed,        // the range was scanned to its end
  Stopped,          // a stop request ended it
  NoVolume,         // volume kind without a volume
  DeviceNotOpened,  // the device could not be opened or read
  NoFormats,        // no format tag chosen
  NoPlugins,        // no chosen tag has a loaded, complete plug-in
  InvalidOptions,   // the advanced options were refused (see the problem text)
  NothingToScan,    // the device has length 0, or the check reader could not be made
};

class CDeepScanSetup {
 public:
  using ProblemReporter = std::function<void(const std::wstring& text)>;

  CDeepScanSetup() = default;
  CDeepScanSetup(const CDeepScanSetup&) = delete;
  CDeepScanSetup& operator=(const CDeepScanSetup&) = delete;

  // Plug-ins are bound from the registry (it must outlive every scan), or through a lookup
  // of the caller's own (tests); the lookup, when set, wins.
  void SetRegistry(const CFormatPluginRegistry* registry);
  void SetPluginLookup(DeepScanPluginLookup lookup);
  DeepScanPluginLookup GetPluginLookup() const;

  void SetOptions(const AdvScanOptions& options);
  AdvScanOptions GetOptions() const;
  // "/debug": a trace line and a log line per candidate.
  void SetDebugMode(bool on);
  bool IsDebugMode() const;
  // Folder of the candidate log "log.txt"; empty (the default): the per-user data folder.
  void SetLogFolder(const std::wstring& folder);
  // The log's POSIX path; empty when no folder is known.
  std::string GetLogPath() const;
  // Receives the text of a refused scan (invalid options); without one it goes to the trace.
  void SetProblemReporter(ProblemReporter reporter);
  void ReportProblem(const std::wstring& text) const;

  // Results of the last scan.
  void SetLastRun(DeepScanStatus status, std::vector<std::wstring> boundTags, int32_t found,
                  uint64_t candidates);
  DeepScanStatus GetLastStatus() const;
  // The tags of the bound plug-ins in binding order: a find's PluginIndex indexes this list.
  std::vector<std::wstring> GetLastBoundTags() const;
  int32_t GetLastFoundCount() const;
  uint64_t GetLastCandidateCount() const;
  // The stretches the last scan could not read (scanned as zeros), in device order.
  void SetLastBadAreas(std::vector<DeepScanBadArea> areas);
  std::vector<DeepScanBadArea> GetLastBadAreas() const;

 private:
  mutable std::mutex m_lock;
  const CFormatPluginRegistry* m_pRegistry = nullptr;
  DeepScanPluginLookup m_fnLookup;
  AdvScanOptions m_options;
  bool m_bDebug = false;
  std::wstring m_strLogFolder;
  ProblemReporter m_fnReport;
  DeepScanStatus m_eLastStatus = DeepScanStatus::NotRun;
  std::vector<std::wstring> m_vecLastTags;
  int32_t m_nLastFound = 0;
  uint64_t m_nLastCandidates = 0;
  std::vector<DeepScanBadArea> m_vecLastBadAreas;
};

// The path of the device of the scan's target (kind 0 the path as given; kind 1 "\\.\X:" or
// "\\?\Volume{...}" cut at 48 characters; kind 2 "\\.\PhysicalDrive<n>"); empty when the
// target has none.
std::wstring BuildScanDevicePath(const CScanControl& scan);

// Opens the target's device for reading and hands the handle to the result store (which
// closes the one it held); sets m_nDeviceLength. *devicePath (may be null) receives the path.
// kInvalidHandle with the last error set when there is no path or it cannot be opened.
qx::FileHandle OpenScanDevice(CScanControl& scan, std::wstring* devicePath);

// The body of the scan thread for SCAN_MODE_DEEP; posts WM_SCAN_END at its end.
void RunDeepScan(CScanControl& scan, CDeepScanSetup& setup);

// Installs setup as the deep scan of the scan controller and the deep-scan writer of the
// recovery run; null takes both out again. setup must outlive every scan and run that starts
// while it is installed.
void InstallDeepScan(CDeepScanSetup* setup);
