// The main window's result feed, result rows and thumbnails: the glue between the window's
// controls and the logic of result_feed.h, result_rows.h and thumbnails.h.
#include <QTimer>
#include <algorithm>

#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_feed.h"
#include "app/result_rows.h"
#include "app/thumbnails.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/trace.h"
#include "disk/fscodes.h"
#include "engine/core/RecoverFile.h"
#include "engine/recycle/RecycleScan.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// After a tick that left items waiting, the next batch follows this soon (the one-second
// timer still completes the feed): a long list fills in seconds, each batch a short stall.
constexpr int kCatchUpDelayMs = 10;
// The first-row probe looks 2 s after it was scheduled.
constexpr int kProbeDelayMs = 2000;
// Waits for the thumbnail worker: while the window lives (pumped), and as it goes.
constexpr uint32_t kThumbnailWaitMs = 5000;
// A worker's hand-over of one result is retried in slices of this length, so that it notices
// a stop while the UI thread is busy.
constexpr uint32_t kDeliverSliceMs = 200;

// Reads the mode at the moment of the call. Code that switches the mode must therefore finish its
// work on the old results first, as ResetResultView does.
bool IsDeepMode() { return g_nScanMode.load() == SCAN_MODE_DEEP; }

}  // namespace

// Sits between the feed and the window: the feed's Tick decides what to show and calls back
// through IResultFeedView, and these overrides pass it on to the frame's controls. It also holds
// the rows, the thumbnail worker and two one-shot timers, which the CMainFrame methods below drive
// through m_pFeedPart.
class CMainFrameFeed : public IResultFeedView {
 public:
  // The timer callbacks capture this object. Both timers are its members, so their connections end
  // with it and cannot fire afterwards.
  explicit CMainFrameFeed(CMainFrame* frame) : m_pFrame(frame), m_feed(&frame->m_results, this) {
    frame->m_results.SetFirstItemHandler([this] { m_feed.NoteFirstItem(); });
    m_catchUp.setSingleShot(true);
    QObject::connect(&m_catchUp, &QTimer::timeout, [this] {
      // The feed may have been stopped since this shot was armed; a missing main timer means no
      // further tick is wanted.
      if (m_pFrame->HasTimer(kResultRefreshTimer)) m_pFrame->RefreshResults();
    });
    m_probe.setSingleShot(true);
    QObject::connect(&m_probe, &QTimer::timeout, [this] { ProbeFirstRow(); });
  }

  // ---- IResultFeedView ----
  bool HasResultList() const override {
    // Rows() attaches the list on first use and so is not const, which is why the cast is needed:
    // asking this question can itself attach the list.
    return const_cast<CMainFrameFeed*>(this)->Rows().GetList() != nullptr;
  }
  // Goes through the frame's AddResultRow instead of adding to the rows directly, because that
  // method also schedules the first-row probe.
  void AddResultRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible) override {
    m_pFrame->AddResultRow(file, raw, media, visible);
  }
  // False until SetResultTreeSink has supplied a push function, so the feed can tell whether
  // anyone takes tree entries.
  bool WantsTreeEntries() const override { return static_cast<bool>(m_fnTreePush); }
  void PushTreeEntry(int tree, const std::wstring& key, bool checked) override {
    // Calling an empty std::function throws, so the sink is tested here as well.
    if (m_fnTreePush) m_fnTreePush(tree, key, checked);
  }
  void SetStatusText(const std::wstring& text) override {
    if (CControlUI* status = m_pFrame->FindControl(L"BottomStatus")) status->SetText(text);
  }
  // Undoes what ResetResultView set up for a new deep scan: the two buttons disabled there are
  // enabled, the animation pauses and ScanTab moves from page 0 to page 1.
  void WakeResultPage() override {
    m_pFrame->SetControlEnabled(L"btnRestoreFiles", true);
    m_pFrame->SetControlEnabled(L"btnReview", true);
    if (auto* gif = m_pFrame->FindControl<CGifAnimUI>(L"searchGif")) gif->PauseGif();
    if (auto* scanTab = m_pFrame->FindControl<CTabLayoutUI>(L"ScanTab")) scanTab->SelectItem(1);
  }
  // Stops both sources of ticks, the repeating window timer and a catch-up shot that may still be
  // pending.
  void StopFeedTimer() override {
    m_pFrame->KillTimer(kResultRefreshTimer);
    m_catchUp.stop();
  }

  // ---- rows ----
  CResultRows& Rows() {
    // Looked up on use because listFile may not be there yet. Each call tries again until the list
    // is found; after that the attachment is kept. Callers must still expect a null GetList().
    if (!m_bAttached) {
      if (auto* list = m_pFrame->FindControl<CListUI>(L"listFile")) {
        m_rows.SetTexts(GetUIText(L"CreatePreviewing"), GetUIText(L"UnSupportPreview"));
        m_rows.Attach(list);
        m_bAttached = true;
      }
    }
    return m_rows;
  }

  // One probe at a time; every emptying of the rows cancels it, so its row stays valid.
  void ScheduleProbe(ListRowId row) {
    // While a probe is pending, later rows are ignored, so a batch of hundreds of rows costs one
    // probe, for the first visible one.
    if (m_probeRow != kNoRow) return;
    m_probeRow = row;
    m_probe.start(kProbeDelayMs);
  }
  // The row must be reset together with the timer: a leftover value would make ScheduleProbe
  // refuse every later row.
  void CancelProbe() {
    m_probe.stop();
    m_probeRow = kNoRow;
  }
  void ProbeFirstRow() {
    // The row is taken and the field freed before any early return, so a probe that finds nothing
    // does not block the next one.
    const ListRowId row = m_probeRow;
    m_probeRow = kNoRow;
    CListUI* list = m_rows.GetList();
    if (row == kNoRow || !list) return;
    const int index = list->GetRowIndex(row);
    if (index < 0) return;
    const QRect rc = list->GetItemRect(index);
    // An empty rectangle means the row has no place on screen, so loading is requested only when
    // there is something to draw.
    if (!rc.isEmpty()) m_pFrame->PostMessage(WM_LOAD_THUMBNAILS, 0, 0);
  }

  // ---- thumbnails ----
  bool StopWorker(bool pump, uint32_t timeoutMs) {
    // Sets the stop flag, waits up to the timeout and returns what a final Join(0) reports. The
    // worker can still be running afterwards, so callers that need it gone must check. The flag
    // stays set on return.
    m_worker.SetStop(true);
    if (!m_worker.IsRunning()) return m_worker.Join(0);
    if (pump) {
      // The worker delivers results by sending messages to this window. Pumping lets such a send
      // be answered during the wait; without pumping, the worker notices the stop when its current
      // time slice runs out.
      WaitWithMessagePump([this] { return !m_worker.IsRunning(); }, timeoutMs, true);
    } else {
      m_worker.Join(timeoutMs);
    }
    // The pumped wait merely watches IsRunning(), so the thread still has to be joined here.
    return m_worker.Join(0);
  }

  CMainFrame* m_pFrame;
  CResultFeed m_feed;
  CResultRows m_rows;
  bool m_bAttached = false;
  // Declared after the feed and the rows, so it is destroyed before them.
  CThumbnailWorker m_worker;
  QTimer m_catchUp;
  QTimer m_probe;
  // kNoRow means that no probe is pending; ScheduleProbe relies on this.
  ListRowId m_probeRow = kNoRow;
  std::function<void(int, const std::wstring&, bool)> m_fnTreePush;
  std::function<void()> m_fnTreeReset;
  // Replaces the built-in way of reading a file's content for thumbnails. When empty,
  // LoadVisibleThumbnails builds a reader from the scan's volume.
  std::function<std::unique_ptr<CMemoryStream>(FoundFileItem*, uint64_t)> m_fnOpenStream;
};

// Defined here because the class is complete in this file; deleting it through an incomplete type
// would not run its destructor properly.
void CMainFrame::FeedPartDeleter::operator()(CMainFrameFeed* part) const { delete part; }
CMainFrameFeed* CMainFrame::MakeFeedPart(CMainFrame* frame) { return new CMainFrameFeed(frame); }

CResultFeed& CMainFrame::GetResultFeed() { return m_pFeedPart->m_feed; }
CResultRows& CMainFrame::GetResultRows() { return m_pFeedPart->Rows(); }
std::vector<std::wstring>& CMainFrame::ShowFilterKeys() { return m_pFeedPart->m_feed.ShowFilterKeys; }
std::vector<std::wstring>& CMainFrame::CheckFilterKeys() { return m_pFeedPart->m_feed.CheckFilterKeys; }

bool CMainFrame::MatchesFilterKeys(const std::vector<std::wstring>& keys, const FoundFileItem* file,
                                   const RawFoundItem* raw) const {
  CResultFeed& feed = m_pFeedPart->m_feed;
  // The feed keeps its own copy of the active filter, so it is refreshed before each match.
  feed.ActiveFilter = m_nActiveFilter;
  // The address of the vector tells which filter is meant: the feed's own CheckFilterKeys gives
  // false, anything else true. A copy of the check keys would therefore be matched as show keys.
  return feed.MatchesFilterKeys(keys, &keys != &feed.CheckFilterKeys, file, raw);
}

void CMainFrame::SetResultTreeSink(std::function<void(int, const std::wstring&, bool)> push,
                                   std::function<void()> reset) {
  m_pFeedPart->m_fnTreePush = std::move(push);
  m_pFeedPart->m_fnTreeReset = std::move(reset);
}

void CMainFrame::SetMediaKindLookup(std::function<bool(const std::wstring&)> isMedia) {
  m_pFeedPart->m_feed.SetMediaLookup(std::move(isMedia));
}

void CMainFrame::SetItemStreamOpener(
    std::function<std::unique_ptr<CMemoryStream>(FoundFileItem*, uint64_t)> opener) {
  m_pFeedPart->m_fnOpenStream = std::move(opener);
}

// ---- the feed ----

void CMainFrame::StartResultFeed() {
  TraceHandler(L"StartResultFeed");
  m_pFeedPart->m_feed.SetStatusFormat(GetUIText(L"BottomStatus"));
  SetTimer(kResultRefreshTimer, kResultRefreshMs);
}

void CMainFrame::RefreshResults() {
  TraceHandler(L"RefreshResults");
  CMainFrameFeed& part = *m_pFeedPart;
  // Attaches the result list if it has appeared by now, before the tick starts adding rows.
  part.Rows();
  part.m_feed.ActiveFilter = m_nActiveFilter;
  // Without a scan control nothing can add further items, so the scan counts as ended.
  const bool scanEnded = !m_pScanControl || m_pScanControl->IsStopped();
  const CResultFeed::TickResult result = part.m_feed.Tick(IsDeepMode(), scanEnded);
  // The tick may have called StopFeedTimer through the view. Testing the main timer afterwards
  // keeps a stopped feed from being started again by a catch-up shot.
  if (result == CResultFeed::TickResult::kBacklog && HasTimer(kResultRefreshTimer)) {
    part.m_catchUp.start(kCatchUpDelayMs);
  }
}

void CMainFrame::AddResultRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible) {
  CMainFrameFeed& part = *m_pFeedPart;
  const ListRowId row = part.Rows().AddRow(file, raw, media, visible);
  // Hidden rows are not probed, since they have no place on screen and would use up the single
  // probe.
  if (row != kNoRow && visible) part.ScheduleProbe(row);
}

void CMainFrame::UpdateBottomStatus(uint64_t shown, uint64_t checked, uint64_t checkedBytes, bool throttled) {
  CResultFeed& feed = m_pFeedPart->m_feed;
  feed.SetStatusFormat(GetUIText(L"BottomStatus"));
  feed.UpdateBottomStatus(shown, checked, checkedBytes, throttled);
}

// Stops the ticks first, so that no rows are added while the wait below pumps messages. The probe
// is cancelled after that wait, which also removes one scheduled during it.
void CMainFrame::StopResultFeed(bool pumpMessages) {
  TraceHandler(L"StopResultFeed");
  CMainFrameFeed& part = *m_pFeedPart;
  part.StopFeedTimer();
  if (part.m_fnTreeReset) part.m_fnTreeReset();
  part.StopWorker(pumpMessages, kThumbnailWaitMs);
  DebugPrint(L"Draw completed!\n");
  part.CancelProbe();
  DebugPrint(L"Check completed!\n");
}

// The variant for a window that is going away: it touches no controls, does not call the tree sink
// and waits without pumping, so no window messages are handled in between.
void CMainFrame::ShutDownResultFeed() {
  CMainFrameFeed& part = *m_pFeedPart;
  part.m_catchUp.stop();
  part.CancelProbe();
  // The worker hands its results over in short slices and stops at the next one.
  part.StopWorker(false, kThumbnailWaitMs);
}

// Takes things down from the users to the data: feed and worker, then the rows, then the items
// they refer to. Clearing the items earlier would leave rows and thumbnail jobs with dangling
// pointers.
void CMainFrame::ClearResults() {
  TraceHandler(L"ClearResults");
  CMainFrameFeed& part = *m_pFeedPart;
  part.m_feed.ResetCounters();
  UpdateBottomStatus(0, 0, 0, false);
  StopResultFeed(true);
  // The items go below: a worker that is still running (a plug-in call that does not come
  // back) is waited for first, whatever it takes.
  if (part.m_worker.IsRunning()) part.m_worker.Join(qx::kInfinite);
  part.Rows().Clear();
  part.CancelProbe();
  // The mode decides which store is emptied, so g_nScanMode must still be the mode that produced
  // these results.
  if (IsDeepMode()) {
    m_results.ClearRawFoundItems();  // also closes the deep-scan device
  } else {
    m_results.ClearFoundFiles();
  }
  part.m_feed.RestartFromHead();
  part.m_feed.ShowFilterKeys.clear();
  part.m_feed.CheckFilterKeys.clear();
}

bool CMainFrame::GetCheckedRawItems(std::vector<RawFoundItem*>* out) const {
  return out != nullptr && m_results.GetCheckedRawItems(out);
}

bool CMainFrame::GetCheckedRawItemNames(std::vector<std::wstring>* out) const {
  // The qualifier is needed because the member of the same name hides the free function.
  return qxapp::GetCheckedRawItemNames(m_results, out);
}

// Empties the result page, then either starts a deep scan on the spot or returns to the page the
// mode belongs to.
void CMainFrame::ResetResultView(bool restartAsDeepScan) {
  TraceHandler(L"ResetResultView");
  CWaitCursor wait;
  CMainFrameFeed& part = *m_pFeedPart;
  // Set early, so the worker can wind down while the controls are being reset and the wait in
  // ClearResults gets shorter.
  part.m_worker.SetStop(true);
  part.StopFeedTimer();
  part.m_feed.RestartFromHead();
  if (auto* all = FindControl<COptionUI>(L"checkSelectAll")) all->Selected(false, false);
  if (CControlUI* filter = FindControl(L"NameFilter")) filter->SetText(std::wstring());
  if (CControlUI* status = FindControl(L"BottomStatus")) status->SetText(std::wstring());
  if (auto* formats = FindControl<CListUI>(L"listSupportType")) formats->RemoveAll();
  if (auto* checkAll = FindControl<COptionUI>(L"ListCheckAllType")) checkAll->Selected(true, false);
  ClearResults();
  SetControlEnabled(L"btnReview", false);
  SetControlEnabled(L"btnRestoreFiles", false);
  SetControlVisible(L"scanProgressCtl", true);
  if (restartAsDeepScan) {
    SetControlVisible(L"ShowToDeepScan", false);
    SetControlEnabled(L"SaveScanResultButton", false);
    if (m_pSearchGif) m_pSearchGif->PlayGif();
    if (auto* scanTab = FindControl<CTabLayoutUI>(L"ScanTab")) scanTab->SelectItem(0);
    if (m_pScanControl) m_pScanControl->m_vecFormatTags = m_registry.GetTags();
    // The format list is what the deep scan's start takes its tags from.
    ShowFileTypePage(false);
    // Switched after ClearResults on purpose. After a deleted-files scan, an earlier switch would
    // clear the raw items and leave the found files in place.
    g_nScanMode = SCAN_MODE_DEEP;
    StartDeepScan(true);
    return;
  }
  // Mode values above 0 double as main tab numbers, so mode 3 would select tab 3. The recycle bin
  // is the exception and goes home; 0 or less leaves the tab as it is.
  const int mode = g_nScanMode.load();
  if (mode == SCAN_MODE_RECYCLE_BIN) {
    SelectMainTab(kPageHome);
  } else if (mode > 0) {
    SelectMainTab(mode);
  }
}

// ---- rows and thumbnails ----

void CMainFrame::SetViewMode(TNotifyUI& msg) {
  TraceHandler(L"SetViewMode");
  const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
  auto* thumbs = FindControl(L"optThumbView");
  auto* lines = FindControl(L"optListView");
  if (name == L"optThumbView") {
    // The stop flag also serves as the "no thumbnails" switch: RestartThumbnails returns while it
    // is set. It is cleared here and set again for the list view.
    m_pFeedPart->m_worker.SetStop(false);
    if (thumbs) thumbs->SetBkColor(0xFF00B7EF);
    if (lines) lines->SetBkColor(0xFFFFFFFF);
    ApplyViewMode(kViewModeThumbnails);
    PostMessage(WM_LOAD_THUMBNAILS, 0, 0);
  } else if (name == L"optListView") {
    m_pFeedPart->m_worker.SetStop(true);
    if (thumbs) thumbs->SetBkColor(0xFFFFFFFF);
    if (lines) lines->SetBkColor(0xFF00B7EF);
    ApplyViewMode(kViewModeList);
  }
}

void CMainFrame::ApplyViewMode(int mode) {
  TraceHandler(L"ApplyViewMode");
  CWaitCursor wait;
  CResultRows& rows = m_pFeedPart->Rows();
  // Any value other than kViewModeThumbnails counts as the list view, and that reduced value is
  // also what gets saved to the settings.
  const bool tiles = mode == kViewModeThumbnails;
  rows.SetViewMode(tiles ? kViewModeThumbnails : kViewModeList);
  if (CListUI* list = rows.GetList()) {
    if (CListHeaderUI* header = list->GetHeader()) {
      header->SetVisible(!tiles);
      header->SetBkImage(tiles ? std::wstring() : L"file='listitem/list_header_bg.png'");
    }
    list->Invalidate();
  }
  SetControlVisible(L"layListTop", tiles);
  g_ConfigSettings.SetViewMode(tiles ? kViewModeThumbnails : kViewModeList);
}

void CMainFrame::RestartThumbnails() {
  TraceHandler(L"RestartThumbnails");
  CMainFrameFeed& part = *m_pFeedPart;
  // List view, or a stop is in force: no thumbnails are made.
  if (part.m_worker.IsStopSet() || part.Rows().GetViewMode() != kViewModeThumbnails) return;
  part.m_worker.SetStop(true);
  {
    CWaitCursor wait;
    part.StopWorker(true, kThumbnailWaitMs);
  }
  if (part.m_worker.IsRunning()) return;  // the old run did not end: no second one
  LoadVisibleThumbnails();
}

// Gathers on the calling thread all that the worker needs, so that the worker does not touch the
// list: one job for each row in range whose thumbnail is not loaded yet.
void CMainFrame::LoadVisibleThumbnails() {
  CMainFrameFeed& part = *m_pFeedPart;
  CResultRows& rows = part.Rows();
  CListUI* list = rows.GetList();
  if (!list) return;
  list->Flush();
  const bool deep = IsDeepMode();
  std::vector<ThumbnailJob> jobs;
  for (int n : ThumbnailRunRows(list->GetScrollPos(), list->GetScrollRange(), list->GetVisibleCount())) {
    // The run's numbers start at 1 and the list's visible rows at 0, so number 1 asks for visible
    // row 0.
    const ListRowId row = list->GetVisibleRowAt(n - 1);
    if (row == kNoRow) continue;
    CListThumbElementUI element = rows.Element(row);
    // Rows that already have a thumbnail or a failed attempt are skipped, so scrolling back does
    // not repeat the work.
    if (element.GetThumbnailState() != kThumbNotLoaded) continue;
    ThumbnailJob job;
    job.Row = row;
    if (RawFoundItem* raw = element.GetRaw()) {
      job.IsRaw = true;
      // A raw item is copied into the job, while a found file below is passed by pointer. That
      // pointer is why ClearResults waits for the worker.
      job.Raw = *raw;
      job.Extension = qx::AnsiToWide(RawItemExtension(*raw));
    } else if (FoundFileItem* file = element.GetFile()) {
      job.File = file;
      job.Extension = file->GetTypeText();
    } else {
      continue;
    }
    jobs.push_back(std::move(job));
  }
  ThumbnailSource source;
  source.Registry = &m_registry;
  source.DeepMode = deep;
  source.DeepDevice = m_results.GetDeepScanDevice();
  if (m_pScanControl) source.TargetKind = m_pScanControl->m_nTargetKind;
  if (part.m_fnOpenStream) {
    source.OpenFileStream = part.m_fnOpenStream;
  } else {
    VolumeEntry* scanVolume = m_pScanControl ? m_pScanControl->m_pTargetVolume : nullptr;
    const int mode = g_nScanMode.load();
    // Recycle-bin items come from every fixed volume: each is read from its own, by its letter.
    RecycleVolumes byLetter;
    if (mode == SCAN_MODE_RECYCLE_BIN) byLetter = m_devScan.Lists.Volumes().FixedVolumes;
    // Captures the mode, volume and letter table by value, so a later change of scan mode does not
    // alter how this run reads its items.
    source.OpenFileStream = [scanVolume, mode, byLetter](FoundFileItem* item,
                                                         uint64_t limit) -> std::unique_ptr<CMemoryStream> {
      if (item == nullptr) return nullptr;
      // The shared pointer keeps the recycle-bin volume alive until the read below has returned.
      const std::shared_ptr<VolumeEntry> hold =
          mode == SCAN_MODE_RECYCLE_BIN ? FindRecycleVolume(byLetter, item->GetDriveLetter()) : nullptr;
      VolumeEntry* const volume = mode == SCAN_MODE_RECYCLE_BIN ? hold.get() : scanVolume;
      if (volume == nullptr) return nullptr;
      // In a lost-partition scan each item carries its own file system type; otherwise the type
      // follows from the volume's file system name.
      const int code = mode == SCAN_MODE_LOST_PARTITION ? item->PartitionFsType
                                                        : GetFileSystemTypeFromName(volume->FileSystem);
      std::unique_ptr<CRecoverFile> reader = CreateRecoverFile(code, qx::kNoWindow);
      return reader ? reader->ReadToStream(volume, nullptr, item, limit, mode) : nullptr;
    };
  }
  const qx::WindowId window = GetHWND();
  const std::atomic<int>* stop = &part.m_worker.StopFlag();
  // Retries until the window takes the result, the stop flag is set or the window is no longer
  // registered. If the UI thread is busy for 500 ms, two sends time out at about 200 and 400 ms
  // and the third gets through.
  auto deliver = [window, stop](std::unique_ptr<ThumbnailResult> result) -> bool {
    // The record stays the worker's: the payload carries it without a deleter.
    while (stop->load() == 0) {
      intptr_t answer = 0;
      qx::CMessagePayload payload(result.get(), nullptr);
      if (qx::CMessageBus::Instance().Send(window, WM_THUMBNAIL_READY, 0, 0, std::move(payload), &answer,
                                           kDeliverSliceMs)) {
        return true;
      }
      if (!qx::CMessageBus::Instance().IsRegistered(window)) return false;
    }
    return false;
  };
  part.m_worker.Start(std::move(jobs), std::move(source), rows.GetGeneration(), std::move(deliver));
}

// The record still belongs to the worker, so it must be used up before this handler returns and
// its pointer must not be kept.
void CMainFrame::OnThumbnailReady(const qx::Message& msg) {
  TraceHandler(L"OnThumbnailReady");
  auto* result = msg.payload.As<ThumbnailResult>();
  if (result == nullptr) return;
  m_pFeedPart->Rows().ApplyThumbnail(*result);
}

void CMainFrame::SetThumbnailStop(bool stop) { m_pFeedPart->m_worker.SetStop(stop); }

// Also sets the stop flag, so this ends the run early instead of letting the remaining jobs
// finish.
bool CMainFrame::WaitForThumbnails(uint32_t timeoutMs, bool pumpMessages) {
  return m_pFeedPart->StopWorker(pumpMessages, timeoutMs);
}

bool CMainFrame::IsThumbnailWorkerRunning() const { return m_pFeedPart->m_worker.IsRunning(); }

}  // namespace qxapp
