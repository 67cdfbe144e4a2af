// The deep signature scan: finds files by their signatures where no file-system structure
// is left to read.
//
// The device is read sequentially in windows of the scan reader's size by the feeder's
// reader thread (DeepScanFeeder.h) into a ring in which every window is followed in memory
// by the bytes after it; the read loop walks each window's step-aligned offsets against the
// signature trie and the plug-ins' check functions while the reader thread reads ahead. The
// offsets are matched in slices on a few threads (DeepScanSlices.h); the walk thread hands
// the hits to their plug-ins in offset order.
// Unreadable sectors are retried down to single sectors; those that stay unreadable read as
// zeros and are counted as bad areas (log, progress text, GetBadAreas).
//
// A hit is handed to its plug-in's GetRawFileInfo through the check reader: a read window of
// the default size (kDefaultReadWindowSize, what plug-ins are written against) that is lent
// the scan's memory: Buffer points at the candidate's sector in the ring and ValidLength
// covers two check windows from there (what a read window holds once a seek read behind it),
// so a candidate inside the window is checked without reading the device again and a file
// shorter than a check window is measured without a seek out of the lent bytes. Only a
// plug-in that seeks beyond them reads, into the check reader's own buffer, through the
// second handle.
//
// Reads behind a candidate: the trie walk reads up to 256 bytes from a tested offset, the
// check functions and GetFileSizeAtOnce up to kCandidateReadableBytes; the lookahead always
// covers them, with zeros past the device's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/deepscan/DeepScanFeeder.h"
#include "engine/deepscan/DeepScanLog.h"
#include "engine/deepscan/DeepScanOptions.h"
#include "engine/deepscan/DeepScanPlugins.h"
#include "engine/deepscan/DeepScanSlices.h"
#include "engine/deepscan/RawFoundItem.h"
#include "engine/deepscan/SignatureTrie.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "plugins/sdk/PluginInterface.h"

class CScanControl;
class CResultStore;

// Readable bytes behind every candidate pointer the scan hands out.
constexpr int64_t kScanTailMargin = static_cast<int64_t>(kCandidateReadableBytes);
static_assert(kScanTailMargin >= static_cast<int64_t>(kMaxTrieWalkBytes));
static_assert(kScanTailMargin % 512 == 0, "the seam read keeps sector alignment");

// Progress goes out before each slice of tested offsets (DeepScanSlices.h), and no more often
// than every kProgressIntervalMs (the owner window shows at most one report a second anyway).
constexpr int32_t kProgressIntervalMs = 100;
// Progress is a fraction of this.
constexpr int32_t kProgressScale = 20000;

// A candidate whose extension begins with Text has its start moved by Distance bytes (back
// when Subtract is set): the signature stands that far inside the file.
struct StartCorrection {
  const char* Text;
  int32_t CompareBytes;
  bool Subtract;
  uint32_t Distance;
};
// The ISO 9660 primary volume descriptor lies 0x8000 bytes into the image.
inline constexpr StartCorrection kStartCorrectionTable[] = {{"iso", 3, true, 0x8000}};

// A plug-in's title as a name: the text of the field up to its first zero (never past
// capacity) without control bytes, the double quote, * / : < > ? \ | and spaces.
std::string CleanRawTitle(const char* title, size_t capacity);

// Window of the check reader: the read window's default size, which is what every plug-in
// bound (a section length, a scan for an end marker) is written against.
constexpr int64_t kCheckReaderWindow = kDefaultReadWindowSize;

struct DeepScanConfig {
  int32_t Step = kDefaultDeepScanStep;  // distance between tested offsets, > 0
  int32_t SizeFilter = 0;               // nonzero: keep only MinFileSize <= size <= MaxFileSize
  uint64_t MinFileSize = kDefaultMinDeepScanFileSize;
  uint64_t MaxFileSize = kMaxDeepScanFileSize;
  int32_t TargetKind = 0;  // length kind of the check reader (0 image file, else a device)
  // The window the plug-ins see (WindowSize of the check reader, a multiple of 512): the read
  // window's default size; tests make it small to walk many windows of it over little data.
  int64_t CheckWindow = kCheckReaderWindow;
  bool DebugMode = false;  // "/debug": per-candidate trace and log
  std::string LogPath;     // the candidate log with DebugMode; empty: none
  // Threads that match offsets beside the walk thread (DeepScanSlices.h); -1 picks by the
  // processors the process may run on, 0 matches on the walk thread alone.
  int32_t SliceWorkers = -1;
  // Tested bytes per slice (whole steps, at least one); a window smaller than two slices is
  // matched on the walk thread alone.
  int64_t SliceBytes = kDefaultSliceBytes;
};

class CDeepScanEngine {
 public:
  // scanControl: pause event, stop flag and progress (null: the read loop does nothing);
  // results: where finds go (null: finds are checked and dropped).
  CDeepScanEngine(CScanControl* scanControl, CResultStore* results, const DeepScanConfig& config);
  ~CDeepScanEngine();
  CDeepScanEngine(const CDeepScanEngine&) = delete;
  CDeepScanEngine& operator=(const CDeepScanEngine&) = delete;

  // Binds the plug-ins of the tags in their order: fills the plug-in list, the trie and the
  // check functions. A tag without a plug-in, or whose plug-in lacks a detection export, is
  // skipped; a plug-in without a usable signature is bound but never matches.
  void BindPlugins(const std::vector<std::wstring>& tags, const DeepScanPluginLookup& lookup);

  // The reader of the scan range (not owned; path constructor: two handles, the first window
  // loaded, ScanEnd set). Its window size must be a multiple of 512.
  void SetScanReader(CDiskMappingPointer* reader) { m_pScanReader = reader; }

  // Opens the candidate log (with DebugMode), runs the read loop, closes the log. 1 when the
  // range was scanned (also when stopped), 0 when there was nothing to scan.
  int Run();
  int ReadLoop();

  // The plug-in index of the candidate's signature: the trie, then the check functions in
  // binding order (each guarded: an exception refuses); -1 for no match. The candidate must
  // have kScanTailMargin readable bytes.
  int32_t MatchSignature(const uint8_t* candidate) const;
  // Asks the item's plug-in about the candidate at Start + Offset through reader and adds the
  // item to the results when it is accepted. Takes the item over (freed when refused).
  bool CheckCandidate(CDiskMappingPointer* reader, RawFoundItem* item);
  int32_t CallGetRawFileInfo(CDiskMappingPointer* reader, int32_t index, RawFileInfo* info);

  int32_t GetPluginCount() const { return m_nPlugins; }
  const DeepScanPlugin* GetPlugin(int32_t index) const;
  // The bound plug-in's tag (GetSupportFormat), widened with the ANSI code page.
  std::wstring GetPluginTag(int32_t index) const;
  int32_t GetFoundCount() const { return m_nFound; }
  // Candidates handed to GetRawFileInfo in the last run.
  uint64_t GetCandidateCount() const { return m_nCandidates; }
  const CSignatureTrie& GetTrie() const { return *m_pTrieRoot; }
  // The stretches that could not be read in the last run (their bytes were scanned as zeros).
  std::vector<DeepScanBadArea> GetBadAreas() const { return m_vecBadAreas; }
  // Bytes the last run read from the device (the scan reader's first window not counted).
  int64_t GetBytesRead() const { return m_nBytesRead; }

 private:
  // One window as the walk sees it.
  struct WindowJob {
    int64_t Base = 0;               // device offset of Data[0]
    const uint8_t* Data = nullptr;  // the window's bytes, the lookahead behind them
    int64_t Length = 0;             // bytes of the window
    int64_t FirstOffset = 0;        // first tested offset (keeps the step grid across windows)
    int64_t DeviceLength = 0;
    int64_t ScanEnd = 0;  // 0 = none
    // What the check reader is lent: the ring from LendBase on, LendLength bytes of it.
    const uint8_t* LendData = nullptr;
    int64_t LendBase = 0;
    int64_t LendLength = 0;
  };

  void ScanWindow(const WindowJob& job);
  void ScanWindowGuarded(const WindowJob& job);
  // Points the check reader at the lent bytes for a candidate at device offset position.
  void LendCheckReader(const WindowJob& job, int64_t position);
  void ReportScanProgress(int64_t position, int64_t total);
  std::wstring ProgressText() const;

  // Members in the order the scan knows them.
  CDiskMappingPointer* m_pScanReader = nullptr;
  std::unique_ptr<CDiskMappingPointer> m_pCheckReader;
  CResultStore* m_pResults;
  std::vector<DeepScanPlugin> m_vecPlugins;
  int32_t m_nFound = 0;
  int64_t m_nWindowStart = 0;
  CScanControl* m_pScanControl;
  const uint8_t* m_pWindowData = nullptr;
  int32_t m_bSizeFilter;
  int32_t m_nStep;
  uint64_t m_nMaxFileSize;
  uint64_t m_nMinFileSize;
  std::atomic<int32_t> m_bRunning{0};
  int32_t m_nPlugins = 0;
  std::unique_ptr<CSignatureTrie> m_pTrieRoot;
  std::vector<SignatureCheckEntry> m_vecCheckProcs;

  DeepScanConfig m_config;
  std::unique_ptr<CDeepScanFeeder> m_pFeeder;
  std::unique_ptr<CDeepScanSlices> m_pSlices;  // made and ended by the read loop
  std::vector<DeepScanBadArea> m_vecBadAreas;
  int64_t m_nBytesRead = 0;
  CDeepScanLog m_log;
  uint64_t m_nCandidates = 0;
  int64_t m_nLastProgressMs = -1;
};
