// The main window: one window of the window library over the skin layout "skin.xml", whose
// pages the page factory (pages.h) builds. It owns what a scan needs and produces: the
// format plug-in registry (loaded at construction, unloaded at destruction), the result
// store, the scan controller and the deep scan's options.
//
// The window's own handlers (creation, size, timer, system commands, keys, destruction), the
// first filling of the window ("windowinit"), the end of a scan and the table of its
// messages are in main_frame.cpp and main_frame_messages.cpp; the notification and click
// dispatch in main_frame_dispatch.cpp; the operations that later work fills in are in
// main_frame_pending.cpp (each is reached by the dispatch and does nothing visible yet).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/adv_scan_options.h"
#include "app/result_feed.h"
#include "app/result_file_support.h"
#include "app/scan_control_ui.h"
#include "app/single_instance.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "ui/ui.h"

class CMemoryStream;
class QSocketNotifier;
struct MobilePartition;
struct ScanResultHeader;
class CDeepScanSetup;
class CPartitionScanControl;
namespace qx::ui {
class CMenuWnd;
}
namespace qxresults {
class CCheckTreeView;
}

namespace qxapp {

class CMainFrameFeed;
class CMainFrameFilters;
class CMainFrameLost;
class CMobilePage;
class CResultRows;

class CFormatListModel;
struct CMainFrameCommands;

using qx::ui::CControlUI;
using qx::ui::TNotifyUI;

constexpr const wchar_t* kMainWindowClassName = L"QXRecoveryWndClass";
constexpr const wchar_t* kMainSkinFile = L"skin.xml";
constexpr int kMainWindowWidth = 800;
constexpr int kMainWindowHeight = 600;

// Pages of "tabMain" as the program selects them.
enum MainPage : int {
  kPageHome = 0,
  kPageDeletedVolumes = 1,
  kPageFormattedVolumes = 2,
  kPageRemovableVolumes = 3,
  kPageLostPartitionDisks = 5,
  kPageDeepScanTargets = 6,
  kPageDeepScanFormats = 7,
  kPagePartitionScan = 8,
  kPageScanResults = 9,
  kPageFoundPartitions = 10,
};

// The filter that drives the result list.
enum ActiveFilter : int {
  kFilterCategoryTree = 0,
  kFilterFolderTree = 1,
  kFilterDateTree = 2,
  kFilterName = 3
};

class CMainFrame : public qx::ui::WindowImplBase {
 public:
  // Loads the format plug-ins from the "type" folder beside the program (programFolder empty:
  // the running program's folder).
  explicit CMainFrame(const std::wstring& programFolder = std::wstring());
  ~CMainFrame() override;

  // ---- window identity ----
  std::wstring GetWindowClassName() const override { return kMainWindowClassName; }
  std::wstring GetSkinFile() override { return L"skin" + std::wstring(L".xml"); }

  // ---- window handlers ----
  CControlUI* CreateControl(const wchar_t* pstrClass) override;
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;
  void OnCreate() override;
  void OnTimer(uint32_t id) override;
  bool OnSysCommand(uint32_t command) override;
  void OnDestroy() override;
  void OnFinalMessage() override;
  bool ResponseDefaultKeyEvent(int key) override;

  // ---- handlers of this window ----
  void InitWindow();
  void OnScanEnd(bool savingDisabled);
  void HighlightModeTab(int scanMode);
  void ShowLostPartitionsPage();
  void SelectMainTab(int page);
  void SelectModeDeleted();
  void SelectModeFormatted();
  void SelectModeRemovable();
  void SelectModeLostPartition();
  void SelectModeDeep();
  void OnItemActivate(TNotifyUI& msg);
  void OnThumbPreview(TNotifyUI& msg);
  // The visible result tree: 1 folder tree, 0 category tree, 2 date tree, 3 none.
  int GetVisibleTree() const;

  // ---- operations that later work fills in (main_frame_pending.cpp) ----
  void FillDeviceLists();
  size_t GetFoundPartitionCount() const;
  // The deep scan's finds in the result store.
  size_t GetRawFoundItemCount() const;
  void AddFoundPartitionRows();
  void RefreshResults();
  void ShowScanProgress(const qx::Message& msg);
  void OnThumbnailReady(const qx::Message& msg);
  void ShowUpdateDialog();
  // The quick update check's answer (UpdateAnswer of online/update_client.h) as its message.
  void ShowUpdateAnswer(int answer);
  void ApplyTreeSelection();
  void ApplyTreeChecks();
  void ScanFoundPartition(uintptr_t partition);
  void OnMenuCommand(const wchar_t* item);
  void ShowResultMenu(TNotifyUI& msg);
  void OnTextRowClick(TNotifyUI& msg);
  void ApplyNameFilter();
  void RestartThumbnails();
  void SortResultList(TNotifyUI& msg);
  void PreviewSelected();
  void OnRowCheck(TNotifyUI& msg);
  void OnMultiSelectEnd();
  void ConfirmClose();
  void ShowMainMenu();
  void UpdateRemovablePage();
  void StartRecycleScan();
  void ResetResultView(bool restartAsDeepScan);
  void RecoverChecked();
  void OpenCompanionProduct(int kind);
  void OnPauseScanButton();
  void RefreshRemovableList();
  void ScanListedPartition(int index);
  void StartManualUpdateCheck();
  void LoadVirtualDisk();
  void ClearFormatList();
  void CheckAllFormats();
  void StartDeepScan(bool all);
  void OnCheckSelectAll();
  void StartDiskListScan();
  void StartAllDiskScan();
  void StartRemovableScan();
  void ScanSelectedLostPartition();
  void SelectDeepScanTarget();
  void ShowDeepScanPartitionDlg();
  void SetViewMode(TNotifyUI& msg);
  void SelectFilterTree(int which);
  void PauseScan();
  void ResumeScan();
  void StopScan();
  void LoadScanResult();
  void OpenAdvancedSettings();
  void SaveScanResult();

  // ---- a second start ----
  // Listens for the requests of later starts (single_instance.h) while the window lives;
  // each arrives in HandleInstanceRequest.
  void ListenForOtherStarts(CSingleInstance* instance);
  void HandleInstanceRequest(InstanceRequest request);

  // ---- what the window owns ----
  CFormatPluginRegistry& GetPluginRegistry() { return m_registry; }
  CResultStore& GetResults() { return m_results; }
  CScanControl* GetScanControl() { return m_pScanControl.get(); }
  AdvScanOptions& GetAdvScanOptions() { return m_advOptions; }
  bool IsInitialized() const { return m_bInitialized; }
  int GetActiveFilter() const { return m_nActiveFilter; }

  // ---- for tests ----
  // Records the name of every handler the window runs (off unless switched on).
  void EnableHandlerTrace(bool on) { m_bTraceHandlers = on; }
  const std::vector<std::wstring>& GetHandlerTrace() const { return m_vecHandlerTrace; }
  void ClearHandlerTrace() { m_vecHandlerTrace.clear(); }
  // How WM_FORCE_EXIT ends the process (default: _exit).
  using ExitFn = void (*)(int);
  static void SetForceExitFunction(ExitFn fn);
  // Whether the destructor ends the message loop (default: yes). Tests that make many main
  // windows without running the program's loop switch it off: a quit posted while no loop
  // runs would end every later modal loop at once.
  static void SetQuitOnDestroy(bool quit);

  // ---- lost partitions (main_frame_lost.cpp) ----
  // The lost-partition controller (made on first use, with this window as its owner).
  CPartitionScanControl* GetPartitionSearch();
  // The deep partition search of one disk, shown on the result page (the partition search
  // dialog's start). A search or partition scan that still runs is stopped and its thread
  // joined first. False when the search could not start.
  bool StartLostPartitionSearch(const DiskRef& disk);
  // The file scan of one lost partition, shown on the result page (a search or scan that
  // still runs is stopped and joined first). False when it could not start.
  bool StartLostPartitionScan(PartitionEntry* partition);
  // WM_LOSTPART_FOUND and WM_LOSTPART_SEARCH_END of a search that reports to this window.
  void OnLostPartitionFound(uintptr_t partition);
  void OnLostPartitionSearchEnd();

  // ---- result feed and rows ----
  // Starts the one-second feed of the result list (a scan started, a result was loaded).
  void StartResultFeed();
  // One row of "listFile" for one item (one of file and raw).
  void AddResultRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible);
  void UpdateBottomStatus(uint64_t shown, uint64_t checked, uint64_t checkedBytes, bool throttled);
  // Empties the view and frees the items of the current mode's list.
  void ClearResults();
  // Stops the feed timer, the trees' fill, the thumbnail worker and the first-row probe.
  void StopResultFeed(bool pumpMessages);
  bool GetCheckedRawItems(std::vector<RawFoundItem*>* out) const;
  bool GetCheckedRawItemNames(std::vector<std::wstring>* out) const;
  void ApplyViewMode(int mode);
  // Builds the thumbnail work list around the scroll position and starts the worker.
  void LoadVisibleThumbnails();
  // The filter keys (filled by sorting, checks and filters), the counters and the
  // membership test of new items under the window's ActiveFilter: keys is ShowFilterKeys()
  // (empty: everything shows) or CheckFilterKeys() (empty: nothing starts checked).
  std::vector<std::wstring>& ShowFilterKeys();
  std::vector<std::wstring>& CheckFilterKeys();
  bool MatchesFilterKeys(const std::vector<std::wstring>& keys, const FoundFileItem* file,
                         const RawFoundItem* raw) const;
  CResultFeed& GetResultFeed();
  CResultRows& GetResultRows();
  // The flag that stops the thumbnail worker before its next row (the recovery of deep-scan
  // finds sets it) and the bounded wait for the worker (pumping when asked).
  void SetThumbnailStop(bool stop);
  bool WaitForThumbnails(uint32_t timeoutMs, bool pumpMessages);
  bool IsThumbnailWorkerRunning() const;
  // Receivers of the tree keys and of the trees' reset (the result trees set them).
  void SetResultTreeSink(std::function<void(int tree, const std::wstring& key, bool checked)> push,
                         std::function<void()> reset);
  // The media-kind table: true for an extension of audio or video.
  void SetMediaKindLookup(std::function<bool(const std::wstring& extension)> isMedia);
  // How the bytes of a found file are read for its thumbnail (default: through the scan
  // target volume's reader).
  void SetItemStreamOpener(
      std::function<std::unique_ptr<CMemoryStream>(FoundFileItem* item, uint64_t limit)> opener);
  // ---- result files ----
  // What the window keeps for its result files (made on first use); tests replace its file
  // chooser.
  CResultFileSupport& GetResultFileSupport();

  // ---- deep-scan format list and other commands ----
  // Fills "listSupportType" from the scan controller's format tags (switchPage: "tabMain"
  // shows the format page first).
  void ShowFileTypePage(bool switchPage);
  void ToggleFormatRow(int row);
  // A deep scan of a phone partition image with a fixed format set (databases only: SQLite).
  void StartImageScan(const std::wstring& imagePath, bool databasesOnly);
  int GetTypeCount() const;
  int GetCheckedTypeCount() const;
  const CFormatListModel& GetFormatList() const;
  qx::ui::CMenuWnd* GetMainMenu() const;

  // ---- result trees, sorting, checks and filters ----
  // Makes the three result trees over "filterTreeArea" (once the window exists).
  void CreateResultTrees();
  // The tree of a filter (kFilterCategoryTree, kFilterFolderTree, kFilterDateTree); null
  // before the window exists.
  qxresults::CCheckTreeView* GetResultTree(int which) const;
  // Shows one tree and makes its filter active (0 to 2), or hides all three (3).
  void ShowFilterTree(int which);
  // Applies filter keys to the existing rows: their check marks or their visibility.
  void FillResultList(const std::vector<std::wstring>& keys, int filter, bool checks);
  // "checkSelectAll" and the current tree node follow the visible rows' check marks.
  void SyncSelectAll();
  // The checked counters from the whole current result list.
  void RecountChecked();
  size_t GetCurrentResultCount() const;

  // ---- device lists and scan control ----
  // Row builders (UI thread): false when the list is missing.
  bool AddPhysicalDiskRow(const DiskRef& disk);
  bool AddDeepScanTargetRow(const DiskRef& disk, const VolumeRef& volume);
  bool AddVolumeRow(const VolumeRef& volume, const wchar_t* listName);
  // Any thread: the row of a lost partition (copied; the row is added on the UI thread).
  bool AddLostPartitionRow(const PartitionEntry* partition);
  // A partition for the found list ("listFindPart"), on the UI thread while no search runs.
  void AddFoundPartition(const PartitionEntry& partition);
  void ResetScanRange();
  void EnterScanningState();
  // The result page as a scan of mode shows it (the scanning state's and a loaded result's).
  void ShowResultPageOf(int mode);
  bool IsScanRunning() const;
  // Enters the scanning state and starts the scan of the current mode on the chosen
  // target; refused (with a message) while a scan runs or when the mode has no scan yet.
  bool BeginScan();
  // The disk-image file of the deep scan; false when none was chosen.
  bool ChooseImageFile();
  // Installs this window's deep scan (its plug-in registry and options) in the engine,
  // unless it is the one installed.
  void InstallScanEngines();
  CDeviceLists& GetDeviceLists() { return m_devScan.Lists; }
  const VolumeRef& GetSelectedVolume() const { return m_devScan.SelectedVolume; }
  const ScanSource& GetScanSource() const { return m_devScan.Source; }
  CDeepScanSetup& GetDeepScanSetup() { return m_devScan.DeepScan; }
  // The open-file dialog of "btn_LoadVirtualDisk": fills the folder and the chosen names;
  // false when cancelled. Tests replace it (null restores the dialog).
  using ImageFileChooser =
      std::function<bool(qx::WindowId owner, std::wstring* folder, std::vector<std::wstring>* names)>;
  static void SetImageFileChooser(ImageFileChooser chooser);
  // Starts the file scan of a lost partition; null (until the partition scans are in the
  // program) makes those starts say that they are not available yet.
  using PartitionScanStarter = std::function<bool(CMainFrame& frame, const PartitionEntry& partition)>;
  static void SetPartitionScanStarter(PartitionScanStarter starter);
  // The UI-thread half of AddLostPartitionRow.
  void OnLostPartitionRow(qx::Message& msg);

  // ---- phone pages (main_frame_mobile.cpp, mobile_page.h) ----
  // A row of "listMobileDisk" whose tag is the record (which must outlive the row); false
  // for a null record or a missing list.
  bool AddMobileDiskRow(const MobilePartition* partition);
  // The phone pages' handler (made with the window, null before).
  CMobilePage* GetMobilePage() const { return m_pMobilePage.get(); }

  // ---- recovery hand-over ----
  // Appends every item of the found-file list whose check mark is set, in list order;
  // *anyEncrypted (may be null) becomes 1 when one of them is encrypted, else 0. True when
  // out is not empty. Called on the UI thread and by the recovery worker.
  bool GetCheckedFiles(std::vector<FoundFileItem*>* out, int* anyEncrypted) const;

  // ---- preview ----
  // How the preview window reads a found file (default: through its volume's reader).
  void SetPreviewStreamOpener(
      std::function<std::unique_ptr<CMemoryStream>(FoundFileItem* item, uint64_t limit)> opener);

 private:
  // Marks a handler as run (the handler trace) and, for those that later work fills in,
  // says so in the diagnostic trace.
  void TraceHandler(const wchar_t* name);
  void PendingHandler(const wchar_t* name);
  // A click notification raised on a control, as if the user had pressed it.
  void RaiseClick(const wchar_t* controlName);
  void RaiseClick(CControlUI* control);
  // A control below a named control (a page) of the window.
  CControlUI* FindInside(const wchar_t* container, const wchar_t* name) const;
  void SetControlVisible(const wchar_t* name, bool visible);
  void SetControlEnabled(const wchar_t* name, bool enabled);
  void ApplyPartnerHomeOrder();
  void ApplyPartnerTitleLogo();
  void StyleListScrollBars();
  bool IsCurrentResultListEmpty() const;
  bool IsFrontWindow() const;

  CFormatPluginRegistry m_registry;
  CResultStore m_results;
  std::unique_ptr<CScanControl> m_pScanControl;
  AdvScanOptions m_advOptions;
  int m_nActiveFilter = kFilterCategoryTree;
  bool m_bInitialized = false;
  bool m_bWasMaximized = false;
  qx::ui::CListUI* m_pResultList = nullptr;
  qx::ui::CTabLayoutUI* m_pMainTab = nullptr;
  qx::ui::CGifAnimUI* m_pSearchGif = nullptr;
  CControlUI* m_pFilterCtl = nullptr;  // "filterCtl", looked up once
  bool m_bFilterCtlLookedUp = false;
  std::unique_ptr<QSocketNotifier> m_pInstanceNotifier;
  bool m_bTraceHandlers = false;
  std::vector<std::wstring> m_vecHandlerTrace;

  // ---- result feed and rows ----
  friend class CMainFrameFeed;
  struct FeedPartDeleter {
    void operator()(CMainFrameFeed* part) const;
  };
  static CMainFrameFeed* MakeFeedPart(CMainFrame* frame);
  // Ends the feed's timers and the thumbnail worker as the window goes (bounded, no pumping).
  void ShutDownResultFeed();
  std::unique_ptr<CMainFrameFeed, FeedPartDeleter> m_pFeedPart{MakeFeedPart(this)};
  // ---- result files (main_frame_results.cpp) ----
  std::wstring ChooseResultPath(bool save, const std::wstring& name);
  void ClearLoadedResults();
  void OnResultLoaded(qx::FileHandle device, const std::string& devicePosix, const ScanResultHeader& header,
                      uint32_t count);
  std::unique_ptr<CResultFileSupport> m_pResultFiles;

  // ---- deep-scan format list and other commands ----
  struct CommandsDeleter {
    void operator()(CMainFrameCommands* p) const;
  };
  CMainFrameCommands& Commands() const;
  void RefreshFormatRow(int row);
  uint64_t GetDeepScanTargetSize() const;
  void ShowNotAvailable();
  mutable std::unique_ptr<CMainFrameCommands, CommandsDeleter> m_pCommands;

  // ---- result trees, sorting, checks and filters ----
  friend class CMainFrameFilters;
  struct FilterPartDeleter {
    void operator()(CMainFrameFilters* part) const;
  };
  static CMainFrameFilters* MakeFilterPart(CMainFrame* frame);
  void ShowAllRows();
  std::unique_ptr<CMainFrameFilters, FilterPartDeleter> m_pFilterPart{MakeFilterPart(this)};

  // ---- device lists and scan control ----
  bool RefuseWhileScanning();
  bool StartVolumeScan(const wchar_t* listName, bool byTag);
  bool StartPartitionScan(PartitionEntry* partition);
  void FillVolumeLists();
  void FillRows(const wchar_t* listName, const DeviceListRows& rows);
  DeviceListRows* RowsOfList(const std::wstring& listName);
  CDeviceScanState m_devScan;

  // ---- preview ----
  std::function<std::unique_ptr<CMemoryStream>(FoundFileItem* item, uint64_t limit)> m_fnPreviewOpener;

  // ---- lost partitions ----
  struct LostPartDeleter {
    void operator()(CMainFrameLost* part) const;
  };
  CMainFrameLost& LostPart();
  // The quick search of every physical disk of the lists; one "listLostDisk" row per find.
  void QuickSearchLostPartitions();
  // Stops the controller's worker and frees the controller (before the result lists go).
  void ShutDownLostPartitions();
  std::unique_ptr<CMainFrameLost, LostPartDeleter> m_pLostPart;

  // ---- phone pages ----
  struct MobilePageDeleter {
    void operator()(CMobilePage* page) const;
  };
  void CreateMobilePage();
  std::unique_ptr<CMobilePage, MobilePageDeleter> m_pMobilePage;
};

}  // namespace qxapp
