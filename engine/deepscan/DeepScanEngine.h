// The deep signature scan: finds files by their signatures where no file-system structure
// is left to read.
//
// The device is read sequentially in large windows into the two halves of the scan reader's
// buffer. For each window one worker thread tests every step-aligned offset against the
// signature trie and the plug-ins' check functions, while the read loop reads the next
// window into the other half; the worker is joined before the next one starts. A hit is
// handed to its plug-in's GetRawFileInfo through a second reader (the check reader, over the
// scan reader's second handle), so the sequential reads are not disturbed; an accepted find
// is filtered by size, named and appended to the result store's deep-scan list.
//
// Reads behind a candidate: the trie walk reads up to 256 bytes from a tested offset, the
// check functions and GetFileSizeAtOnce up to kCandidateReadableBytes. Offsets far enough
// from the window's end are tested in place. The offsets of the window's last
// kScanTailMargin bytes are tested in a seam buffer that holds those bytes followed by the
// first kScanTailMargin bytes of the device after the window (zeros past the device's end),
// filled before the worker starts. So no call reads outside an allocation, and none reads
// the half that ReadNextWindow is filling at the same time. Bytes of a window that its read
// did not deliver are zeroed before the worker starts, so stale bytes of an earlier window
// are never taken for device data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/deepscan/DeepScanLog.h"
#include "engine/deepscan/DeepScanOptions.h"
#include "engine/deepscan/DeepScanPlugins.h"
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

// Progress goes out once every this many tested offsets, and no more often than every
// kProgressIntervalMs (the owner window shows at most one report a second anyway).
constexpr int32_t kProgressEveryOffsets = 40;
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

// Window of the check reader: 1 MiB. A seek of the read window promises a whole window of
// bytes behind the new position and reads them when the held window does not reach that far,
// so a check reader with the default window (32,768,000 bytes) would read the device a second
// time over for finds a few MiB apart. Plug-ins read a window in place only up to
// GetAvailableBytes and seek on from there, so the window's size does not change what they
// find; a smaller window only reads less.
constexpr int64_t kCheckReaderWindow = 1 << 20;

struct DeepScanConfig {
  int32_t Step = kDefaultDeepScanStep;  // distance between tested offsets, > 0
  int32_t SizeFilter = 0;               // nonzero: keep only MinFileSize <= size <= MaxFileSize
  uint64_t MinFileSize = kDefaultMinDeepScanFileSize;
  uint64_t MaxFileSize = kMaxDeepScanFileSize;
  int32_t TargetKind = 0;  // length kind of the check reader (0 image file, else a device)
  int64_t CheckReaderWindow = kCheckReaderWindow;  // bytes per check-reader window
  bool DebugMode = false;                          // "/debug": per-candidate trace and log
  std::string LogPath;                             // the candidate log with DebugMode; empty: none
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

 private:
  // One window as the worker sees it.
  struct WindowJob {
    int64_t Base = 0;               // device offset of Data[0]
    const uint8_t* Data = nullptr;  // the window's bytes
    int64_t Length = 0;             // bytes of the window
    int64_t FirstOffset = 0;        // first tested offset (keeps the step grid across windows)
    int64_t SeamStart = 0;          // offsets from here on are tested in the seam buffer
    int64_t DeviceLength = 0;
    int64_t ScanEnd = 0;  // 0 = none
  };

  // Zeroes what the window read did not deliver and fills the seam buffer (loop thread,
  // before the worker starts).
  void PrepareWindow(WindowJob* job);
  void ScanWindow(const WindowJob& job);
  void ScanWindowGuarded(const WindowJob& job);
  void ReportScanProgress(int64_t position, int64_t total);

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
  std::vector<uint8_t> m_vecSeam;  // 2 x kScanTailMargin: window tail, then the next bytes
  CDeepScanLog m_log;
  uint64_t m_nCandidates = 0;
  int64_t m_nLastProgressMs = -1;
};
