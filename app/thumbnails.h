// Thumbnails of found files for the tile view of the result list, made off the UI thread.
//
// The UI thread builds a work list (the rows around the scroll position that have no
// thumbnail yet) and starts the worker. The worker asks the format plug-in of each item for a
// bitmap or a short text: a file-system item is read into memory through its file system's
// reader (at most kThumbnailReadLimit bytes), a deep-scan find is read from the scanned device
// through a bounded read window (at most kRawThumbnailWindow bytes, by positioned reads, so it
// never moves the file position that other users of the shared device handle rely on). Each
// result goes back to the UI thread as a ThumbnailResult record that names its row by id and
// by the generation of the list it was made for: a result for rows that were cleared
// meanwhile is dropped. The worker never touches a control.
//
// Nothing here uses Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "engine/registry/PluginCalls.h"
#include "platform/qx_fileio.h"
#include "platform/qx_thread.h"

class CFormatPluginRegistry;
class CMemoryStream;

namespace qxapp {

// A file-system item is read for its thumbnail up to this many bytes (the whole file when it
// is smaller).
constexpr uint64_t kThumbnailReadLimit = 0x1E00000;
// A deep-scan find is read for its thumbnail through a window of at most this many bytes.
constexpr uint64_t kRawThumbnailWindow = 0x1000000;
// Rows a worker run visits at most, and how far above the scroll position it starts.
constexpr int kThumbnailRunRows = 55;
constexpr int kThumbnailRowsAbove = 20;

// Result codes of the two getters.
enum ThumbnailCode : int {
  kThumbBadArgument = 0,
  kThumbNothingMade = 1,  // shown as the extension's icon
  kThumbNoPlugin = 2,     // shown as the icon with the text "UnSupportPreview"
  kThumbDone = 3,
};

// One finished thumbnail, for the UI thread.
struct ThumbnailResult {
  uint32_t Row = 0xFFFFFFFFu;  // the row's id in the result list
  uint64_t Generation = 0;     // the list's generation when the work list was built
  int Code = kThumbNothingMade;
  bool IsBitmap = true;
  std::wstring Text;       // a text thumbnail
  PluginBitmapPtr Bitmap;  // a bitmap thumbnail (owned)
  std::wstring Extension;  // for the icon of codes 1 and 2
};

// One row to visit.
struct ThumbnailJob {
  uint32_t Row = 0xFFFFFFFFu;
  FoundFileItem* File = nullptr;  // valid while the worker runs: the results are cleared only after it ended
  bool IsRaw = false;
  RawFoundItem Raw{};  // a copy of the find
  std::wstring Extension;
};

// Where the worker reads from.
struct ThumbnailSource {
  const CFormatPluginRegistry* Registry = nullptr;
  bool DeepMode = false;
  // The bytes of a found file, at most limit bytes (0: all); null when they cannot be read.
  std::function<std::unique_ptr<CMemoryStream>(FoundFileItem* item, uint64_t limit)> OpenFileStream;
  // The deep-scan device (read only by positioned reads) and its length kind.
  qx::FileHandle DeepDevice = qx::kInvalidHandle;
  int32_t TargetKind = 1;
};

// The getters: fill result and return a ThumbnailCode.
int GetFileThumbnail(const ThumbnailSource& source, FoundFileItem* item, ThumbnailResult* result);
int GetRawItemThumbnail(const ThumbnailSource& source, const RawFoundItem* item, ThumbnailResult* result);

// The visible rows (numbered from 1 among the visible rows) a run visits, for a list with
// visibleCount visible rows scrolled to pos of range.
std::vector<int> ThumbnailRunRows(int scrollPos, int scrollRange, int visibleCount);

// The worker: one run at a time over a work list.
class CThumbnailWorker {
 public:
  // Called on the worker thread for each result; returns false when the receiver is gone
  // (the run ends).
  using DeliverFn = std::function<bool(std::unique_ptr<ThumbnailResult> result)>;

  CThumbnailWorker() = default;
  ~CThumbnailWorker();
  CThumbnailWorker(const CThumbnailWorker&) = delete;
  CThumbnailWorker& operator=(const CThumbnailWorker&) = delete;

  // Starts a run (the stop flag is cleared). False when a run is still going.
  bool Start(std::vector<ThumbnailJob> jobs, ThumbnailSource source, uint64_t generation, DeliverFn deliver);
  // The flag StopThumbnails: 1 asks a running worker to stop before its next row and keeps
  // new runs from starting.
  void SetStop(bool stop) { m_nStop.store(stop ? 1 : 0); }
  bool IsStopSet() const { return m_nStop.load() != 0; }
  const std::atomic<int>& StopFlag() const { return m_nStop; }
  bool IsRunning() const { return m_thread.IsRunning(); }
  // Waits up to timeoutMs for the run to end (the caller pumps when it must); true when no run
  // is going afterwards.
  bool Join(uint32_t timeoutMs) { return m_thread.Join(timeoutMs); }
  // Rows visited by the last run (for tests).
  int VisitedRows() const { return m_nVisited.load(); }

 private:
  std::atomic<int> m_nStop{0};
  std::atomic<int> m_nVisited{0};
  qx::CWorkerThread m_thread;
};

}  // namespace qxapp
