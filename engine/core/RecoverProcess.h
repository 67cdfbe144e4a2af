// The recovery run: the worker of the recovery dialog.
//
// The run collects the checked items of the result store and writes them through the
// reader-writer of their file system into the target: the folder the user chose (with the
// items' folders below it when keepStructure is set), or the one file the user chose. Files
// of a folder target are copied by a few writer threads side by side, each with readers of
// its own; the run's thread decides every folder and file name, checks the free space and
// talks to the view in the items' order, so the outcome (names, counts, reports and their
// order) is that of one copy after the other. The dialog window (the window library's) implements
// IRecoverRunView; tests and command-line drivers implement it headless. Progress goes to the dialog window
// as posted WM_RECOVER_PROGRESS messages; the dialog calls StopRun for its Stop button and for
// WM_RECOVER_ERROR.
//
// Lifetime: the dialog owns the CRecoverProcess. Its destructor asks the worker to stop and
// waits for it, so the worker never outlives the dialog. The worker's last action is
// CloseDialog; it touches nothing of the dialog after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/VolumeEntry.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/RecoverFile.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"

class CResultStore;
class CScanControl;

// One file that was not recovered, or recovered with trouble.
struct RecoverFailure {
  std::wstring name;        // the item's name
  std::wstring sourcePath;  // the item's folder on the scanned volume
  std::wstring targetPath;  // where it was (to be) written; empty when none was chosen
  RecoverProblem problem;
  uint32_t detail;  // error number, or the count of filled clusters or units
};

// What the dialog shows and asks. Every call comes from the worker thread; an implementation
// that must act on its UI thread posts there (and must not wait for a UI thread that may be
// waiting for this worker in the dialog's destructor).
class IRecoverRunView {
 public:
  virtual ~IRecoverRunView() = default;
  virtual void SetFileCountText(const std::wstring& text) = 0;  // "FileCount"
  virtual void SetFileNameText(const std::wstring& text) = 0;   // "FileName"
  // A message box by key ("DiskNoSpace", "FileSystemUnknow", "RecoverDiffDrive"); the
  // button code.
  virtual int ShowMessageByKey(unsigned flags, const wchar_t* key) = 0;
  // The folder chooser after "DiskNoSpace": a new target folder, empty when cancelled.
  virtual std::wstring BrowseForFolder() = 0;
  // One file's trouble, as it happens (the dialog's report list).
  virtual void OnFileFailed(const RecoverFailure& failure) = 0;
  // The success box ("RecoverSuccess" with the count, title "SuccessTitle", two buttons):
  // the button code; 6 opens the target in the file manager.
  virtual int ShowSuccess(const std::wstring& text, const std::wstring& title) = 0;
  // Closes the dialog; the last call of the run.
  virtual void CloseDialog() = 0;
};

// What the dialog captures from the main window when it opens.
struct RecoverRunSetup {
  CResultStore* results = nullptr;      // the checked items come from here
  CScanControl* scanControl = nullptr;  // the run does nothing without one
  int scanMode = SCAN_MODE_DELETED;
  VolumeEntry* volume = nullptr;  // the scanned volume
  // The volume of a drive letter (recycle-bin items come from several volumes).
  std::function<VolumeEntry*(wchar_t letter)> findVolumeByLetter;
  const int* partitionScan = nullptr;  // the lost-partition search's disk number
  qx::WindowId dialogWindow = qx::kNoWindow;
  std::wstring targetPath;  // output folder, or the output file with singleFile
  int keepStructure = 0;
  bool singleFile = false;
};

// What the deep-result run (SCAN_MODE_DEEP) needs of the deep-scan library, which installs it
// at start-up (InstallDeepScan); without a writer the run writes no deep-scan find.
struct RawWriteReport {
  bool written = false;  // the whole find was written from the device
  bool stopped = false;  // the stop flag ended the copy (target removed; nothing to report)
  bool stopRun = false;  // the device is gone: the run stops
  RecoverProblem problem = RecoverProblem::NoData;
  uint32_t detail = 0;
};
struct RawRecoverHooks {
  // Writes one find into targetPath (replacing a file there) from the device; lengthKind is
  // the scan's target kind; notify gets the progress; stopFlag is read before each piece.
  std::function<RawWriteReport(qx::FileHandle device, const std::wstring& targetPath,
                               const RawFoundItem& item, int32_t lengthKind, qx::WindowId notify,
                               const std::atomic<int>* stopFlag)>
      writeRawFile;
  // Opens the scanned device again (the kept handle no longer reads); the new handle, which
  // the result store keeps, or kInvalidHandle.
  std::function<qx::FileHandle(CScanControl& scan)> reopenDevice;
  // True when a file written into folder could land on the scanned device.
  std::function<bool(CScanControl& scan, const std::wstring& folder)> isFolderOnSource;
};
void SetRawRecoverHooks(RawRecoverHooks hooks);
RawRecoverHooks GetRawRecoverHooks();

// Deep-result run: items are sorted by their extensions, compared byte by byte (unsigned) up
// to the terminating zero; a null item on either side compares equal. Each folder of finds
// holds at most this many (the first 4999: the count is raised before it is tested).
int CompareRawItemsByExtension(const RawFoundItem* a, const RawFoundItem* b);
constexpr int kRawItemsPerFolder = 5000;

class CRecoverProcess final {
 public:
  CRecoverProcess(RecoverRunSetup setup, IRecoverRunView* view);
  // Stops the worker and waits for it.
  ~CRecoverProcess();
  CRecoverProcess(const CRecoverProcess&) = delete;
  CRecoverProcess& operator=(const CRecoverProcess&) = delete;

  // Starts the worker ("windowinit"). False when it runs already or could not start.
  bool Start();
  // Stop button and WM_RECOVER_ERROR: the run ends before its next item, the copy under
  // way at its next piece (its target removed).
  void StopRun();
  // Waits for the worker (tests and command-line drivers; the dialog never waits).
  bool Wait(uint32_t timeoutMs = qx::kInfinite);
  bool IsRunning() const { return m_thread.IsRunning(); }

  // Writer threads of a folder target's copies (1 copies on the run's own thread); set
  // before Start. A single-file target and the deep-result run always use one.
  void SetWriterThreads(unsigned threads) { m_nWriterThreads = threads == 0 ? 1 : threads; }
  // The default: the processor count, at most kMaxDefaultWriterThreads.
  static unsigned DefaultWriterThreads();
  static constexpr unsigned kMaxDefaultWriterThreads = 4;

  // The run itself, on the calling thread (the worker's body).
  void RecoverThread();

  // Results of the last run.
  uint64_t GetWrittenCount() const { return m_nWritten.load(); }
  uint64_t GetFailedCount() const { return m_nFailed.load(); }
  // Items the run did not come to (a full target, a stop, a run error, a refused target).
  uint64_t GetNotAttemptedCount() const { return m_nNotAttempted.load(); }
  // The target lay on the scanned source: nothing was created or written.
  bool WasTargetRefused() const { return m_bTargetRefused.load(); }
  uint64_t GetItemCount() const { return m_nItems.load(); }
  std::vector<RecoverFailure> GetFailures() const;
  bool WasStopped() const { return m_nStopFlag.load() != 0; }
  std::wstring GetTargetPath() const;

  // The folder of an item in the keep-structure layout, below the target: the item's Path
  // without its drive (except in the lost-partition mode), "$RECYCLE.BIN" as the recycle
  // text, "com1.{" as "_com1.{", every component made safe.
  static std::vector<std::wstring> KeepStructureComponents(const std::wstring& itemPath, int scanMode);
  // The same folder names before they are made safe (CTargetFolderTree makes them safe and
  // tells apart names that become the same).
  static std::vector<std::wstring> KeepStructureRawComponents(const std::wstring& itemPath, int scanMode);

 private:
  struct FileJob;
  class CWriterPool;
  // Records one failure and shows it (the run's thread).
  void RecordFailure(const RecoverFailure& failure);
  // The file-result run (modes 1 to 5).
  void RecoverFileItems(const std::vector<FoundFileItem*>& files);
  // One item's copy, on a writer thread or on the run's thread. True when the copy is over;
  // false when its file went to targets, which finishes the job when it is flushed.
  bool RunJob(FileJob& job, CVolumeReaderCache& readers, CTargetBatch* targets);
  // Marks the job's copy as over (the thread that ran it, or the batch that made its file).
  static void FinishJob(FileJob& job);
  // Counts and reports a finished item (the run's thread, in the items' order).
  void RetireJob(FileJob& job);
  // True when the target lies on the scanned source (checked before anything is made).
  bool IsTargetOnScannedSource(const std::vector<FoundFileItem*>& files);
  // Counts items [from, count) as not attempted; with reason, each gets its own report.
  void MarkNotAttempted(const std::vector<FoundFileItem*>& files, size_t from, bool report, uint32_t detail);
  // True when an item of size bytes fits into the target's free space. The free space is
  // asked of the system only when the bytes left of its last answer do not cover the item.
  bool ItemFits(uint64_t size);
  // The deep-result run over the checked deep-scan finds.
  void RecoverRawItems();
  void OnRawProblem(const RawFoundItem& item, RecoverProblem problem, uint32_t detail,
                    const std::wstring& targetPath);
  // Free bytes where the target lies; false when that cannot be told.
  bool GetTargetFreeBytes(uint64_t* freeBytes) const;
  void EndRun();

  RecoverRunSetup m_setup;
  IRecoverRunView* m_pView;
  qx::CWorkerThread m_thread;
  // The stop flag handed to every copy: written by the UI thread, read by the worker.
  std::atomic<int> m_nStopFlag{0};
  mutable std::mutex m_lock;  // guards m_strTargetPath and m_vecFailures
  std::wstring m_strTargetPath;
  std::vector<RecoverFailure> m_vecFailures;
  std::atomic<uint64_t> m_nWritten{0};
  std::atomic<uint64_t> m_nFailed{0};
  std::atomic<uint64_t> m_nItems{0};
  std::atomic<uint64_t> m_nNotAttempted{0};
  std::atomic<bool> m_bTargetRefused{false};
  // A copy stopped the run (reader not valid, no writer); set on any writer thread.
  std::atomic<bool> m_bRunError{false};
  unsigned m_nWriterThreads = DefaultWriterThreads();
  // The oldest item not yet counted: the one whose progress the dialog shows.
  std::atomic<size_t> m_nProgressHead{0};
  bool m_bFreeKnown = false;  // m_nFreeLeft holds the free bytes still unused
  uint64_t m_nFreeLeft = 0;
  // Volume readers kept for the run (one per file system, source and partition).
  CVolumeReaderCache m_readers;
};

// Opens a folder in the desktop's file manager with xdg-open (the path is its own argument;
// no shell is involved). Does nothing, and returns false, without a desktop (neither
// DISPLAY nor WAYLAND_DISPLAY set) or when the program cannot be started. The opener does
// not wait for the file manager.
bool OpenFolderOnDesktop(const std::string& posixFolder);
