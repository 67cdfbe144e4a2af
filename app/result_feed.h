// The live result feed: what moves found items from the result store into the result list
// and the three result trees while a scan runs, without a window of its own.
//
// Scan threads only append to the store (CResultStore). The main window's one-second timer
// calls CResultFeed::Tick on the UI thread: it hands what is new to the view in batches of
// at most kFeedBatchItems items, decides per item whether its row is visible and whether it
// starts checked (the filter keys), keeps the checked counters and writes the status line
// at most once per second. The tick after the one that fed the last item of an ended scan
// completes the feed: the status line is written at once and the trees get their end mark.
//
// Everything here runs on the UI thread except NoteFirstItem (any thread: it only sets a
// flag that the next tick acts on), so nothing of a scan thread ever touches a control.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_time.h"
#include "results/check_tree.h"
#include "results/result_filter.h"

class CResultStore;

namespace qxapp {

// The filter keys' markers, the trees' end key and the filters (which also number the
// trees the feed pushes into) are the result trees' own.
using qxresults::kCategoryFilter;
using qxresults::kCheckAllKey;
using qxresults::kDateFilter;
using qxresults::kFolderFilter;
using qxresults::kNameFilter;
using qxresults::kNameFilterCheckKey;
using qxresults::kTreeDataEnd;
using qxresults::kUncheckAllKey;

// Items handed to the view per tick at most.
constexpr size_t kFeedBatchItems = 5002;
// The status line is rewritten at most this often while feeding.
constexpr uint64_t kStatusThrottleMs = 1000;

// What the feed drives; the main window implements it over its controls, tests with a fake.
class IResultFeedView {
 public:
  virtual ~IResultFeedView() = default;
  // Whether the result list control exists (without it only trees and counters are fed).
  virtual bool HasResultList() const = 0;
  // One row for one item (exactly one of file and raw is set).
  virtual void AddResultRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible) = 0;
  // Whether result trees take keys (false: the feed builds no keys for them).
  virtual bool WantsTreeEntries() const = 0;
  // One key into a result tree (numbered as its filter), with the check state of the nodes
  // it creates.
  virtual void PushTreeEntry(int tree, const std::wstring& key, bool checked) = 0;
  // The status line's text.
  virtual void SetStatusText(const std::wstring& text) = 0;
  // The first item of the list arrived: enable the result buttons, show the result page.
  virtual void WakeResultPage() = 0;
  // The feed completed: stop the timer.
  virtual void StopFeedTimer() = 0;
};

// A milliseconds clock that never goes back (qx::GetTickCount64 by default).
using MonotonicClockFn = std::function<uint64_t()>;

// The status line: format (the UI text "BottomStatus": two integer conversions and one text
// conversion) with the shown count, the checked count and the size text of the checked
// bytes. The format comes from a language file, so it is never handed to printf.
std::wstring FormatBottomStatus(const std::wstring& format, uint64_t shown, uint64_t checked,
                                uint64_t checkedBytes);

class CResultFeed {
 public:
  enum class TickResult {
    kIdle,       // nothing new
    kFed,        // items were handed over, all of them
    kBacklog,    // items were handed over and more are waiting
    kCompleted,  // the scan had ended and everything was fed: the feed stopped
  };

  CResultFeed(CResultStore* store, IResultFeedView* view, MonotonicClockFn clock = qx::GetTickCount64);

  // ---- filter keys (filled by sorting, checks and filters) ----
  std::vector<std::wstring> ShowFilterKeys;   // decide whether a new item's row is visible
  std::vector<std::wstring> CheckFilterKeys;  // decide whether a new item starts checked
  int ActiveFilter = kCategoryFilter;         // a qxresults::ResultFilter

  // Membership of one item (file or raw; both null: false) in a key vector. An empty vector
  // admits everything when it is the show keys (showKeys true) and nothing when it is the
  // check keys.
  bool MatchesFilterKeys(const std::vector<std::wstring>& keys, bool showKeys, const FoundFileItem* file,
                         const RawFoundItem* raw) const;

  // ---- the feed ----
  // One tick: deepMode chooses the deep-scan list; scanEnded is the scan's stop flag.
  TickResult Tick(bool deepMode, bool scanEnded);
  // Writes the status line; throttled: only when more than kStatusThrottleMs passed since the
  // last throttled write that went through.
  void UpdateBottomStatus(uint64_t shown, uint64_t checked, uint64_t checkedBytes, bool throttled);
  // From any thread: the first item of an empty list arrived (the next tick wakes the page).
  void NoteFirstItem() { m_bFirstItemPending.store(true, std::memory_order_release); }
  // The next feed starts at the head of the list (completion, reset, emptied list).
  void RestartFromHead() { m_nFedCount = 0; }
  // Checked counters back to zero.
  void ResetCounters() {
    m_nCheckedCount = 0;
    m_nCheckedBytes = 0;
  }
  // Counters of the checked items, changed by the check operations of the list.
  void AddChecked(uint64_t count, uint64_t bytes) {
    m_nCheckedCount += count;
    m_nCheckedBytes += bytes;
  }
  void SetCheckedCounters(uint64_t count, uint64_t bytes) {
    m_nCheckedCount = count;
    m_nCheckedBytes = bytes;
  }

  uint64_t FedCount() const { return m_nFedCount; }
  uint64_t CheckedCount() const { return m_nCheckedCount; }
  uint64_t CheckedBytes() const { return m_nCheckedBytes; }

  // The media-kind table: true for an extension of audio or video (null: nothing is media).
  void SetMediaLookup(std::function<bool(const std::wstring& extension)> isMedia) {
    m_fnIsMedia = std::move(isMedia);
  }
  // The status format (the UI text "BottomStatus"), looked up by the window.
  void SetStatusFormat(std::wstring format) { m_strStatusFormat = std::move(format); }

 private:
  // The text of an item that the active filter compares keys with: the type text (a find's
  // extension), the folder, the time text or the name; false when it has none (a deep-scan
  // find has no folder and no time).
  bool FilterText(const FoundFileItem* file, const RawFoundItem* raw, std::wstring* text) const;
  // Whether one of keys admits an item whose compared text is text (null: it has none): a
  // category key by equality, the others as substrings.
  bool AnyKeyAdmits(const std::vector<std::wstring>& keys, const std::wstring* text) const;

  CResultStore* m_pStore;
  IResultFeedView* m_pView;
  MonotonicClockFn m_fnClock;
  std::function<bool(const std::wstring&)> m_fnIsMedia;
  std::wstring m_strStatusFormat = L"%lld files, %lld checked, %s";
  uint64_t m_nFedCount = 0;
  uint64_t m_nCheckedCount = 0;
  uint64_t m_nCheckedBytes = 0;
  bool m_bStatusWritten = false;
  uint64_t m_nLastStatusMs = 0;
  std::atomic<bool> m_bFirstItemPending{false};
  // Reused between ticks (no allocation per tick).
  std::vector<FoundFileItem*> m_vecFileBatch;
  std::vector<RawFoundItem*> m_vecRawBatch;
};

// The names of the checked deep-scan finds, in list order, widened from the program's ANSI
// code page; true when out is not empty.
bool GetCheckedRawItemNames(const CResultStore& store, std::vector<std::wstring>* out);

}  // namespace qxapp
