// The phone pages of the main window (pages 13 to 20 of "tabMain"): the window-side half of
// the phone engine. CMobilePage owns the engine's worker, starts its commands from the pages'
// controls, stops them, and turns every WM_MOBILE_NOTIFY into page switches, progress bars,
// labels, message boxes, the partition list and the result lists. Everything here runs on the
// window's thread; the worker reaches it only through the main window's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "phone/MobileWorker.h"
#include "platform/qx_messages.h"

namespace qxapp {

class CMainFrame;

// The phone pages of "tabMain".
enum MobilePageIndex : int {
  kPageMobileConnect = 13,    // connecting
  kPageMobileConnected = 14,  // connected: what to recover
  kPageMobileImage = 15,      // partitions being listed, an image being made
  kPageMobileInstall = 16,    // the helper app being installed
  kPageMobileDisks = 17,      // the partition list
  kPageMobileDatabases = 18,  // which database to read
  kPageMobileScan = 19,       // a database being copied and read
  kPageMobileResults = 20,    // the rows read
};

// The list of "tabMain"'s results page that shows a data kind's rows; null for another kind.
const wchar_t* MobileListName(int kind);

class CMobilePage {
 public:
  explicit CMobilePage(CMainFrame* frame);
  // Ends the worker: its command is aborted and its thread waited for.
  ~CMobilePage();
  CMobilePage(const CMobilePage&) = delete;
  CMobilePage& operator=(const CMobilePage&) = delete;

  // ---- starts (each refused with "OrderNoEnd" while a command is stored) ----
  void StartConnect();
  void StartListPartitions();
  // Reads the partition of the selected row of "listMobileDisk" into an image.
  void StartImage();
  void StartPullDatabase(int kind);
  // Asks first ("DoDepthScan").
  void StartDeepScan();
  // Exports the rows of the list on show (its texts as shown, hidden rows included).
  void StartExport();
  // Aborts the running command (it fails at its current step and reports so) and marks the
  // worker idle at once.
  void Stop();

  // The main window's scan has ended. When it was the image scan of a deep scan (code 21),
  // the carving of the databases it found starts on a thread of its own, and true is
  // returned.
  bool OnImageScanEnded();
  // The carving thread's progress, handed to the window thread: items found, files named.
  void OnCarvingProgress(size_t items, int carved);

  // A click on a control of the phone pages (or the home page's phone link); false when the
  // control is not one of them.
  bool OnClick(const std::wstring& name);

  // WM_MOBILE_NOTIFY: code in wParam; progress is the record of a progress report (code 8).
  // The result goes back to a worker waiting in the send (1: yes, or chosen).
  intptr_t OnMobileNotify(uintptr_t code, intptr_t lParam, const MobileProgress* progress);

  void OnProgress(const MobileProgress& record);
  void FillPartitionList();
  void ShowResults();
  void ApplyDeletedFilter();

  CMobileWorker* GetWorker() const { return m_pWorker.get(); }
  // The data kind of the rows on show (0 before any).
  int GetShownKind() const { return m_nShownKind; }
  // The partitions behind the rows of "listMobileDisk".
  const std::list<MobilePartition>& GetPartitions() const { return m_partitions; }

  // How the text export asks for its file (default: the save dialog over the window). Tests
  // set their own; null restores the dialog. Returns the chosen path, empty when cancelled.
  using SavePathChooser = std::function<std::wstring(qx::WindowId owner)>;
  static void SetSavePathChooser(SavePathChooser chooser);

 private:
  // False (with "OrderNoEnd" shown) when a command is stored; false without worker or window.
  bool CanStart();
  bool Start(MobileCommand command, int argument);
  void SetText(const wchar_t* name, const std::wstring& text);
  void SetVisible(const wchar_t* name, bool visible);
  void SetProgress(const wchar_t* name, int value);
  void SelectPage(int page);
  // The main window's scan header after a phone command: the animation paused, the
  // finished state shown.
  void EndSearchAnimation();
  void OnConnectFailed(const std::wstring& error);
  void OnInstallStep(intptr_t value);
  void StartImageScan(const std::wstring* path, bool databasesOnly);
  // Copies the databases the image scan found out of the image (page 19), on m_carving.
  void StartCarving();
  void JoinCarving();
  std::wstring ChooseSavePath();
  // The export lists the worker no longer uses are freed.
  void DropFinishedExports();

  CMainFrame* m_pFrame;
  std::list<MobilePartition> m_partitions;
  // The data kind of the rows on show and, in row order, whether each is deleted: the
  // filter and the export read these, never the records (a later command frees them).
  int m_nShownKind = MobileDataNone;
  std::vector<uint8_t> m_shownDeleted;
  // The lists handed to export commands; each lives until its command has ended.
  struct ExportJob {
    std::vector<ExportColumn> columns;
    std::vector<ExportCell> cells;
  };
  std::vector<std::unique_ptr<ExportJob>> m_exports;
  // The image scan started for code 21 runs; its end starts the carving.
  bool m_bCarvingPending = false;
  // The carving of the last deep scan; joined before the next one and before the worker goes.
  std::thread m_carving;
  // Declared last: it goes first, before the lists its command may still use.
  std::unique_ptr<CMobileWorker> m_pWorker;
};

}  // namespace qxapp
