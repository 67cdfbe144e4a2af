// The scan controller: runs the main window's scans on one worker thread at a time.
//
// The main window owns one CScanControl, fills the target fields, calls Start, and pauses,
// resumes and stops the run. The thread body dispatches the volume scan by file-system name
// (ScanVolume), or runs the formatted-partition, recycle-bin or deep scan. Items go to the
// result store on the scan thread; progress and the end of a run go to the owner window as
// posted messages (EngineMessages.h).
//
// Thread lifetime: at most one scan thread runs; Start refuses while one runs. Stop, the
// destructor and StopAndWait set the stop flag and the pause event (so that a paused scan
// wakes) and wait for the thread to end. Stop and StopAndWait wait a bounded time and keep
// the thread recorded when it has not ended; the destructor waits for as long as it takes,
// so the controller is never freed under a running thread. A scan thread may wait on its UI
// (a sent message, a message box): a UI owner installs a pumped wait (SetPumpedWait), which
// every one of these waits uses, so the UI keeps answering while it waits. The stop flag is reset only by
// Start, never by a scan body: a stop pressed while a volume reader opens is seen at the body's first check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/VolumeEntry.h"
#include "disk/fs/hfsplus/HFSPlusScanCallback.h"
#include "disk/fs/udf/UDFScanCallback.h"
#include "engine/core/ClusterSet.h"
#include "engine/core/FoundFileItem.h"
#include "engine/hfs/HfsFoundFileItem.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"

class CResultStore;

// How the last run ended, for callers that need more than WM_SCAN_END (command-line
// drivers, tests).
enum class ScanOutcome {
  NotRun,         // no run yet
  Completed,      // the walk ran to its end (it may have found nothing)
  Stopped,        // a stop request ended the walk
  InvalidVolume,  // the volume's reader could not be opened or is not that file system
  NotSupported,   // this build has no scan for the file system or the mode
  NoTarget,       // Start without a target volume
};

class CScanControl final : public IScanJournalCallback, public IUDFScanCallback {
 public:
  // A scan of one file-system name, given the folder limit (empty: the whole volume).
  using VolumeScanFn = std::function<void(CScanControl& scan, const std::wstring& folderLimit)>;
  // A thread body of a scan mode that is not a volume scan.
  using ScanBodyFn = std::function<void(CScanControl& scan)>;
  enum class ScanBody { Formatted, RecycleBin, Deep };
  // Calendar time in seconds (with fractions); replaceable for tests.
  using ClockFn = double (*)();
  // Waits until done() is true or timeoutMs has passed (kInfinite: no limit), dispatching
  // the calling thread's messages meanwhile.
  using PumpedWaitFn = std::function<void(const std::function<bool()>& done, uint32_t timeoutMs)>;

  // How long Stop and StopAndWait wait for the thread.
  static constexpr uint32_t kStopWaitMs = 5000;
  static constexpr uint32_t kStopAndWaitMs = 10000;

  // results: where items go (null: no owner, nothing starts); ownerWindow: receives the
  // progress and end messages and is the parent of the scan's message boxes.
  CScanControl(CResultStore* results, qx::WindowId ownerWindow);
  ~CScanControl();
  CScanControl(const CScanControl&) = delete;
  CScanControl& operator=(const CScanControl&) = delete;

  // ---- Main thread ----

  // Starts the scan of the current g_nScanMode. False when it did not start: no owner, a
  // scan still runs (nothing is posted: the running scan's WM_SCAN_END is still to come), or
  // no target volume outside SCAN_MODE_DEEP (WM_SCAN_END is posted at once).
  bool Start();
  // Starts the recycle-bin scan body.
  bool StartRecycleBinScan();
  // Wakes a paused scan, asks it to stop and waits up to timeoutMs for its thread to end.
  // True when no scan thread runs afterwards. The thread stays recorded until StopAndWait;
  // one that has not ended yet goes on and ends at its next check.
  bool Stop(uint32_t timeoutMs = kStopWaitMs);
  void Pause();
  void Resume();
  // Asks the thread to stop, waits up to kStopAndWaitMs for it and forgets it once it has
  // ended (the main window calls it when WM_SCAN_END arrives). True when it has ended.
  bool StopAndWait();
  // The wait the run-control operations use on the calling thread (null: a plain wait).
  // The main window installs one that dispatches its messages.
  void SetPumpedWait(PumpedWaitFn wait) { m_fnPumpedWait = std::move(wait); }
  // True when the target volume's file-system name is one the volume scan knows.
  bool IsFileSystemSupported() const;
  bool IsRunning() const { return m_thread.IsRunning(); }
  // Waits up to timeoutMs for the scan thread to end by itself (command-line drivers and
  // tests; the main window waits through WM_SCAN_END). True when no scan runs afterwards.
  bool Wait(uint32_t timeoutMs = qx::kInfinite);
  ScanOutcome GetOutcome() const { return m_eOutcome.load(); }

  // ---- Scan thread ----

  void ReportProgress(int32_t position, int32_t total, const wchar_t* text, int showProgress, int post);
  uint32_t WaitWhilePaused() override;
  bool IsStopped() override { return m_bStop.load(); }
  void SetTotal(uint64_t total) override { m_nPhaseTotal = total; }
  void ReportPosition(uint64_t position) override;
  void OnScanEnd() override {}
  void OnFileFound(uint32_t fileId, std::wstring relativePath, std::wstring name, std::wstring timeText,
                   uint64_t size, HfsForkData fork) override;
  void OnFileFound(std::wstring name, uint64_t size, std::wstring timeText, std::wstring path,
                   const UdfDescriptorRecord* descriptors) override;

  // The progress text of every scan: "ScanningFile" formatted with the low 32 bits of
  // the found count.
  std::wstring FormatScanningFileText(uint64_t count) const;
  // Hands an item to the result store and counts it.
  void AddFoundFile(FoundFileItem* item);
  // Records how the run ended (the thread body's last word wins).
  void SetOutcome(ScanOutcome outcome) { m_eOutcome.store(outcome); }
  CResultStore* GetResults() const { return m_pResults; }
  qx::WindowId GetOwnerWindow() const { return m_hOwnerWnd; }

  // ---- Scan tables, process-wide: set at start-up (scan libraries) or by tests ----

  // Replaces the scan of a file-system name of the dispatch table; null marks the scan as
  // missing from this build. False for a name the table does not hold.
  static bool SetVolumeScan(const std::wstring& fsName, VolumeScanFn scan);
  static VolumeScanFn GetVolumeScan(const std::wstring& fsName);
  static void SetScanBody(ScanBody kind, ScanBodyFn body);
  // True when a body of that kind is installed (a start of its mode runs a scan).
  static bool HasScanBody(ScanBody kind);
  // Null restores the system clock.
  static void SetClock(ClockFn clock);
  static double Now();
  // Forgets the process-wide times that ReportProgress and ReportPosition keep.
  static void ResetProgressTimes();

  // ---- Fields, in the order the main window knows them ----

  uint64_t m_nPhaseTotal = 0;
  int32_t m_nPhaseCount = 1;
  int32_t m_nPhase = 1;
  uint64_t m_nEntriesSeen = 0;
  uint64_t m_nFilesFound = 0;
  uint64_t m_nDeviceLength = 0;
  qx::CEvent m_evPause{true};  // set while the scan may run
  std::vector<std::wstring> m_vecFormatTags;
  std::vector<std::wstring> m_vecSelectedTags;
  qx::StopFlag m_bStop{true};  // 1 while idle
  std::atomic<bool> m_bPaused{false};
  int32_t m_nTargetKind = 1;
  int32_t m_nDiskNumber = 0;
  double m_tStart = 0;  // calendar seconds when the run started
  std::wstring m_strTargetPath;
  std::wstring m_strFolderLimit;
  VolumeEntry* m_pTargetVolume = nullptr;
  // The clusters the exFAT record-mode walks have met (the formatted-partition search).
  CClusterSet VisitedClusters;

 private:
  enum class BodyKind { Volume, Formatted, RecycleBin, Deep };
  bool StartBody(std::function<void()> body);
  void ThreadMain(BodyKind kind);
  void ScanVolume();
  void RunMissingBody();
  void PostScanEnd();
  // Waits up to timeoutMs for the scan thread (pumped when a pumped wait is installed);
  // true when it has ended.
  bool WaitForThread(uint32_t timeoutMs);

  CResultStore* m_pResults;
  qx::WindowId m_hOwnerWnd;
  qx::CWorkerThread m_thread;
  std::atomic<bool> m_bThreadRecorded{false};
  std::atomic<ScanOutcome> m_eOutcome{ScanOutcome::NotRun};
  PumpedWaitFn m_fnPumpedWait;
};

// Copies the next component of a backslash-separated path into out (261 characters): the
// first character always, then up to a backslash, a double quote or the end, at most 260
// characters; the backslashes and quotes after it are skipped. Returns the characters
// copied (0 at the end of the text).
int NextPathComponent(const wchar_t** cursor, wchar_t* out);

// False when the text contains one of / * ? < > | and the double quote.
bool IsValidPathText(const wchar_t* text);

// The remaining-time text "HH:MM:SS" of a number of seconds (hours 99 from 356400 s on).
std::wstring FormatRemainingClock(double remainingSeconds);
