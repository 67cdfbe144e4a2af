// The main window's scan flow under the offscreen platform, end to end: a drive map of image
// files made by real tools (NTFS, FAT32, exFAT, a carving image), the device lists filled
// from it, a volume or an image file chosen, the scan started, paused, resumed and stopped
// from the window's buttons, and what it found against the fixtures' manifests.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/pages.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/language/ui_texts.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/engine_test_support.h"
#include "engine/deepscan/RawFoundItem.h"
#include "engine/registry/PluginFolder.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"
#include "result_test_support.h"
#include "scan_flow_support.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;
using namespace scanflowtest;
namespace fs = std::filesystem;

class ScanFlow : public FixtureMapWindowTest {
 protected:
  std::wstring RowText(const wchar_t* listName, const std::wstring& text, int column) const {
    auto* list = m_frame->FindControl<CListUI>(listName);
    for (int i = 0; list && i < list->GetCount(); ++i) {
      if (list->GetItemText(i, 0).find(text) != std::wstring::npos) return list->GetItemText(i, column);
    }
    return L"<no row>";
  }
  static std::wstring Root(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }
};

// ---- what a scan lists, against a manifest ----

std::set<ItemKey> FoundItems(const CResultStore& store) {
  std::set<ItemKey> out;
  for (size_t i = 0; i < store.FoundFileCount(); ++i) {
    const FoundFileItem* it = store.FoundFileAt(i);
    out.insert({it->GetPath(), it->GetName(), it->Size});
  }
  return out;
}

// Choose the deleted-files mode and a volume in the window, start, wait for the end: what
// was found is the fixture's deleted files with their folders, names and sizes.
TEST_F(ScanFlow, DeletedFilesOfEachFixtureVolume) {
  const struct {
    const char* fixture;
    wchar_t letter;
    const wchar_t* fsName;
  } cases[] = {{"ntfs/ntfs_c1k", kNtfsLetter, L"NTFS"},
               {"fat/fat32", kFat32Letter, L"FAT32"},
               {"exfat/exfat", kExFatLetter, L"exFAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    if (m_frame->GetResults().FoundFileCount() > 0) Click(L"btnPrev_ScanResult");  // the last results go
    EXPECT_EQ(m_frame->GetResults().FoundFileCount(), 0u);
    m_frame->ClearHandlerTrace();
    Click(L"RecoverFileButton");
    EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_DELETED);
    EXPECT_EQ(CurrentPage(), kPageDeletedVolumes);
    EXPECT_NE(RowText(L"listDisk", Root(c.letter), 1).find(c.fsName), std::wstring::npos)
        << Narrow(RowText(L"listDisk", Root(c.letter), 1));
    PumpFor(10);
    ASSERT_TRUE(SelectRow(L"listDisk", Root(c.letter)));
    DialogCloser closer;
    Click(L"btnNext_DiskListCtrl");
    // The scanning state: the result page, the stop and pause buttons, the feed's timer.
    EXPECT_EQ(CurrentPage(), kPageScanResults);
    EXPECT_TRUE(m_frame->HasTimer(kResultRefreshTimer));
    EXPECT_TRUE(Find(L"btnStop")->IsVisible());
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(closer.Count(), 0);
    EXPECT_EQ(m_frame->GetScanControl()->GetOutcome(), ScanOutcome::Completed);
    ASSERT_TRUE(m_frame->GetSelectedVolume());
    EXPECT_EQ(m_frame->GetSelectedVolume()->Root, Root(c.letter));

    const std::set<ItemKey> got = FoundItems(m_frame->GetResults());
    const std::vector<ItemKey> want = ExpectedDeleted(c.fixture, Root(c.letter));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    for (const ItemKey& item : want) {
      // Variables, not structured bindings, so that the lambda can capture them.
      const auto& path = std::get<0>(item);
      const auto& name = std::get<1>(item);
      const auto& size = std::get<2>(item);
      const bool listed = std::any_of(got.begin(), got.end(), [&](const ItemKey& k) {
        return PathMatches(std::get<0>(k), path) && NameMatches(std::get<1>(k), name) &&
               std::get<2>(k) == size;
      });
      EXPECT_TRUE(listed) << Narrow(path + name) << " " << size;
    }

    // The feed shows every item as a row of "listFile" with its name, size and folder, and
    // ends on the tick after the last one.
    auto* files = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_TRUE(PumpUntil(
        [&] {
          return files->GetCount() == static_cast<int>(got.size()) && !m_frame->HasTimer(kResultRefreshTimer);
        },
        10000));
    std::set<ItemKey> rows;
    for (int i = 0; i < files->GetCount(); ++i) {
      const ListRowId row = files->GetRowAt(i);
      CResultRows& shown = m_frame->GetResultRows();
      const FoundFileItem* item = shown.Element(row).GetFile();
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(shown.ColumnText(row, 0), item->GetName());
      EXPECT_EQ(shown.ColumnText(row, 1), item->GetSizeText());
      EXPECT_EQ(shown.ColumnText(row, 2), item->GetPath());
      rows.insert({shown.ColumnText(row, 2), shown.ColumnText(row, 0), item->Size});
    }
    EXPECT_EQ(rows, got);
  }
}

// ---- the deep scan of an image file ----

struct CarvedFile {
  uint64_t offset, length;
  std::string extension;
  bool operator<(const CarvedFile& o) const { return offset < o.offset; }
  bool operator==(const CarvedFile&) const = default;
};

TEST_F(ScanFlow, DeepScanOfAnImageFileChosenInTheWindow) {
  const PluginFileListing listing = ListPluginFiles(GetPluginFolder(apptest::ProgramFolder()));
  if (!listing.FolderUsable || listing.Paths.empty()) GTEST_SKIP() << "no plug-ins built in bin/type";
  const fs::path image = enginetest::SharedFixtureImage("deepscan/deepscan");
  ASSERT_FALSE(image.empty());
  CMainFrame::SetImageFileChooser([&](qx::WindowId, std::wstring* folder, std::vector<std::wstring>* names) {
    *folder = image.parent_path().wstring();
    names->push_back(L"not this one.img");
    names->push_back(image.filename().wstring());
    return true;
  });
  Click(L"QxReocverButton");
  EXPECT_EQ(CurrentPage(), kPageDeepScanTargets);
  Click(L"btn_LoadVirtualDisk");
  EXPECT_EQ(CurrentPage(), kPageDeepScanFormats);
  CScanControl* scan = m_frame->GetScanControl();
  EXPECT_EQ(scan->m_nTargetKind, 0);
  EXPECT_EQ(fs::path(scan->m_strTargetPath), image);
  EXPECT_FALSE(scan->m_vecFormatTags.empty());
  // The format list chooses the image formats.
  scan->m_vecSelectedTags = {L"FILE_TYPE_JPG", L"FILE_TYPE_GIF", L"FILE_TYPE_ICON", L"FILE_TYPE_PSD"};
  DialogCloser closer;
  ASSERT_TRUE(m_frame->BeginScan());
  EXPECT_EQ(CurrentPage(), kPageScanResults);
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(m_frame->GetDeepScanSetup().GetLastStatus(), DeepScanStatus::Completed);

  std::vector<CarvedFile> want;
  for (const apptest::FixtureFind& f : apptest::FixtureFinds())
    want.push_back({f.offset, f.length, f.extension});
  std::vector<CarvedFile> got;
  const CResultStore& results = m_frame->GetResults();
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i) {
    const RawFoundItem* item = results.RawFoundItemAt(i);
    got.push_back({RawItemFileStart(*item), item->Size, RawItemExtension(*item)});
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  // Every find becomes a row, named as the plug-in named it.
  auto* files = m_frame->FindControl<CListUI>(L"listFile");
  ASSERT_TRUE(PumpUntil(
      [&] {
        return files->GetCount() == static_cast<int>(got.size()) && !m_frame->HasTimer(kResultRefreshTimer);
      },
      10000));
  for (int i = 0; i < files->GetCount(); ++i) {
    const ListRowId row = files->GetRowAt(i);
    const RawFoundItem* raw = m_frame->GetResultRows().Element(row).GetRaw();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(m_frame->GetResultRows().ColumnText(row, 0), qx::AnsiToWide(RawItemName(*raw)));
  }
  CMainFrame::SetImageFileChooser(
      [](qx::WindowId, std::wstring*, std::vector<std::wstring>*) { return false; });
}

// ---- pause, resume, stop, and a second start ----

// The NTFS image through a device that takes a while for every read.
class SlowNtfsScan : public ScanFlow {
 protected:
  void SetUp() override {
    ScanFlow::SetUp();
    m_slow = std::make_unique<enginetest::ScopedFakeNtfsReaders>(
        qxtest::ReadFileBytes(m_map->ntfs), [this](int64_t, uint32_t) {
          m_reads.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
          // Held: the scan waits here until it is asked to stop, however long the test's
          // clicks take on a busy machine.
          while (m_hold.load()) {
            CScanControl* scan = m_scan.load();
            if (scan != nullptr && scan->IsStopped()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
  }
  void TearDown() override {
    m_hold = false;
    ScanFlow::TearDown();
    m_slow.reset();
  }
  void StartNtfsScan() {
    Click(L"RecoverFileButton");
    PumpFor(10);
    ASSERT_TRUE(SelectRow(L"listDisk", Root(kNtfsLetter)));
    m_scan = m_frame->GetScanControl();
    Click(L"btnNext_DiskListCtrl");
    ASSERT_TRUE(m_frame->GetScanControl()->IsRunning());
  }
  size_t Found() const { return m_frame->GetResults().FoundFileCount(); }

  std::unique_ptr<enginetest::ScopedFakeNtfsReaders> m_slow;
  std::atomic<int> m_reads{0};
  std::atomic<bool> m_hold{false};  // reads wait for a stop
  std::atomic<CScanControl*> m_scan{nullptr};
};

TEST_F(SlowNtfsScan, PauseHoldsTheScanAndResumeLetsItFinish) {
  DialogCloser closer;
  StartNtfsScan();
  EXPECT_TRUE(m_frame->IsScanRunning());
  ASSERT_TRUE(PumpUntil([&] { return m_reads.load() > 5; }, 10000));
  Click(L"btnPause");
  EXPECT_FALSE(Find(L"btnPause")->IsVisible());
  EXPECT_TRUE(Find(L"btnResume")->IsVisible());
  EXPECT_FALSE(m_frame->IsScanRunning());
  EXPECT_TRUE(m_frame->GetScanControl()->IsRunning());
  // The read under way ends; on a busy machine the scan thread may take a while to get there,
  // so wait until the reads stand still for a moment (at most ten seconds).
  int readsWhenPaused = m_reads.load();
  for (int waited = 0; waited < 10000; waited += 150) {
    PumpFor(150);
    const int now = m_reads.load();
    if (now == readsWhenPaused) break;
    readsWhenPaused = now;
  }
  PumpFor(400);
  EXPECT_EQ(m_reads.load(), readsWhenPaused) << "the scan went on reading while paused";
  EXPECT_FALSE(Traced(L"OnScanEnd"));
  // Pausing before any result was shown leaves saving off.
  EXPECT_FALSE(Find(L"SaveScanResultButton")->IsEnabled());

  Click(L"btnResume");
  EXPECT_TRUE(Find(L"btnPause")->IsVisible());
  EXPECT_FALSE(Find(L"btnResume")->IsVisible());
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_GT(m_reads.load(), readsWhenPaused);
  EXPECT_EQ(m_frame->GetScanControl()->GetOutcome(), ScanOutcome::Completed);
  EXPECT_EQ(Found(), ExpectedDeleted("ntfs/ntfs_c1k", Root(kNtfsLetter)).size());
  EXPECT_EQ(closer.Count(), 0);
}

TEST_F(SlowNtfsScan, StopKeepsWhatWasFoundAndASecondStartIsRefused) {
  DialogCloser closer;
  StartNtfsScan();
  CScanControl* scan = m_frame->GetScanControl();
  VolumeEntry* target = scan->m_pTargetVolume;
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Found() > 0; }, 20000));
  m_hold = true;  // the scan cannot end before the Stop below

  // A second start while the scan runs: refused with a message; the target stays.
  ASSERT_TRUE(SelectRow(L"listDisk", Root(kFat32Letter)));
  Click(L"btnNext_DiskListCtrl");
  PumpUntil([&] { return closer.Count() > 0; }, 2000);
  ASSERT_EQ(closer.Count(), 1);
  EXPECT_EQ(closer.Texts()[0], ReadMessageText(L"ScanningOtherHD"));
  EXPECT_EQ(scan->m_pTargetVolume, target);
  EXPECT_EQ(m_frame->GetSelectedVolume()->Root, Root(kNtfsLetter));
  EXPECT_TRUE(scan->IsRunning());
  // So is choosing another deep-scan source.
  Click(L"btn_LoadVirtualDisk");
  PumpUntil([&] { return closer.Count() > 1; }, 2000);
  EXPECT_EQ(closer.Count(), 2);
  EXPECT_EQ(scan->m_nTargetKind, 1);

  Click(L"btnStop");
  ASSERT_TRUE(WaitForScanEnd(10000));
  EXPECT_EQ(scan->GetOutcome(), ScanOutcome::Stopped);
  const size_t kept = Found();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, ExpectedDeleted("ntfs/ntfs_c1k", Root(kNtfsLetter)).size());
  PumpFor(200);
  EXPECT_EQ(Found(), kept);
  EXPECT_FALSE(Find(L"btnStop")->IsVisible());
  EXPECT_EQ(closer.Count(), 2);  // something was found: no "nothing found" box
}

TEST_F(SlowNtfsScan, PauseButtonOfTheResultsShowsThemAndPauses) {
  DialogCloser closer;
  StartNtfsScan();
  ASSERT_TRUE(PumpUntil([&] { return m_reads.load() > 5; }, 10000));
  Click(L"btnPauseScan");
  EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"ScanTab")->GetCurSel(), 1);
  EXPECT_TRUE(m_frame->GetScanControl()->m_bPaused.load());
  // The buttons are not touched; pausing with results shown allows saving them.
  Click(L"btnPause");
  EXPECT_TRUE(Find(L"SaveScanResultButton")->IsEnabled());
  Click(L"btnResume");
  ASSERT_TRUE(WaitForScanEnd());
}

// ---- the device lists ----

TEST_F(ScanFlow, ListsShowTheDriveMap) {
  // Fixed volumes in "listDisk", then the removable one too in "listAllDisk", the removable
  // one alone in its page, and the RAW volume only as a deep-scan target.
  auto roots = [&](const wchar_t* listName) {
    std::wstring out;
    auto* list = m_frame->FindControl<CListUI>(listName);
    for (int i = 0; list && i < list->GetCount(); ++i) {
      const std::wstring t = list->GetItemText(i, 0);
      const size_t open = t.rfind(L'(');
      out += (open == std::wstring::npos ? t : t.substr(open + 1, 3)) + L" ";
    }
    return out;
  };
  EXPECT_EQ(roots(L"listDisk"), L"E:\\ F:\\ N:\\ ");
  EXPECT_EQ(roots(L"listAllDisk"), L"E:\\ F:\\ N:\\ R:\\ ");
  EXPECT_EQ(roots(L"listRemoveableDisk"), L"R:\\ ");
  EXPECT_EQ(roots(L"listHDAndPart"), L"E:\\ F:\\ N:\\ R:\\ Z:\\ ");
  // A volume without a file system has no clusters: its used share is unknown.
  EXPECT_EQ(RowText(L"listHDAndPart", L"Z:\\", 2), GetUIText(L"Unknow"));
  const std::wstring used = RowText(L"listDisk", L"N:\\", 2);
  EXPECT_EQ(used.back(), L'%') << Narrow(used);

  Click(L"RecoverUButton");
  EXPECT_TRUE(Find(L"DiskList")->IsVisible());
  EXPECT_FALSE(Find(L"DiskListEmpty")->IsVisible());
}

// A refresh of the removable list rebuilds the volume lists; the selected volume and the scan
// target keep their entries (also the ones of a list built before).
TEST_F(ScanFlow, RemovableRefreshKeepsTheChosenVolume) {
  Click(L"QxReocverButton");
  PumpFor(10);
  ASSERT_TRUE(SelectRow(L"listHDAndPart", L"N:\\"));
  Click(L"btnNext_HDPartListCtrl");
  EXPECT_EQ(CurrentPage(), kPageDeepScanFormats);
  const VolumeRef chosen = m_frame->GetSelectedVolume();
  ASSERT_TRUE(chosen);
  std::weak_ptr<VolumeEntry> watch = chosen;
  CScanControl* scan = m_frame->GetScanControl();
  EXPECT_EQ(scan->m_pTargetVolume, chosen.get());
  const uint64_t generation = m_frame->GetDeviceLists().Generation();

  DialogCloser closer;
  Click(L"RecoverUButton");
  Click(L"ScanRemoveableDiskTop");
  EXPECT_GT(m_frame->GetDeviceLists().Generation(), generation);
  EXPECT_EQ(closer.Count(), 0);  // the card is there
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(m_frame->GetSelectedVolume().get(), chosen.get());
  EXPECT_EQ(scan->m_pTargetVolume, chosen.get());
  EXPECT_EQ(scan->m_pTargetVolume->Root, L"N:\\");
  EXPECT_EQ(scan->m_pTargetVolume->FileSystem, L"NTFS");

  // Without a card: the empty notice and its message.
  SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
  Click(L"ScanRemoveableDisk");
  PumpUntil([&] { return closer.Count() > 0; }, 2000);
  EXPECT_EQ(closer.Count(), 1);
  EXPECT_FALSE(Find(L"DiskList")->IsVisible());
  EXPECT_TRUE(Find(L"DiskListEmpty")->IsVisible());
  EXPECT_EQ(scan->m_pTargetVolume->Root, L"N:\\");  // still held
}

// A volume row chosen after an image file makes the volume the deep scan's source.
TEST_F(ScanFlow, VolumeChosenAfterAnImageIsTheSource) {
  CMainFrame::SetImageFileChooser([](qx::WindowId, std::wstring* folder, std::vector<std::wstring>* names) {
    *folder = L"/images";
    names->push_back(L"card.img");
    return true;
  });
  Click(L"QxReocverButton");
  Click(L"btn_LoadVirtualDisk");
  CScanControl* scan = m_frame->GetScanControl();
  EXPECT_EQ(scan->m_nTargetKind, 0);
  EXPECT_EQ(scan->m_strTargetPath, L"/images/card.img");
  Click(L"btnPrev_TypeList");  // back to the targets (the source kind goes back to volume)
  scan->m_nTargetKind = 0;     // as if the back button had not been used
  PumpFor(10);
  ASSERT_TRUE(SelectRow(L"listHDAndPart", L"F:\\"));
  Click(L"btnNext_HDPartListCtrl");
  EXPECT_EQ(scan->m_nTargetKind, 1);
  ASSERT_NE(scan->m_pTargetVolume, nullptr);
  EXPECT_EQ(scan->m_pTargetVolume->Root, L"F:\\");
  EXPECT_EQ(m_frame->GetScanSource().Kind, kSourceVolume);
  // The deep scan's options are back to their defaults.
  EXPECT_EQ(m_frame->GetAdvScanOptions().SizeFilterEnabled, 1);
  EXPECT_EQ(m_frame->GetAdvScanOptions().RangeEnabled, 0);

  // A volume scan after an image was chosen: the volume is the source from then on (a deep
  // scan started from its results reads the volume, not the image).
  Click(L"btn_LoadVirtualDisk");
  EXPECT_EQ(scan->m_nTargetKind, 0);
  Click(L"RecoverFileButton");
  PumpFor(10);
  ASSERT_TRUE(SelectRow(L"listDisk", L"F:\\"));
  DialogCloser closer;
  Click(L"btnNext_DiskListCtrl");
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(scan->m_nTargetKind, 1);
  EXPECT_EQ(m_frame->GetScanSource().Kind, kSourceVolume);
  EXPECT_TRUE(m_frame->GetScanSource().ImagePath.empty());
  ASSERT_NE(scan->m_pTargetVolume, nullptr);
  EXPECT_EQ(scan->m_pTargetVolume->Root, L"F:\\");
  CMainFrame::SetImageFileChooser(
      [](qx::WindowId, std::wstring*, std::vector<std::wstring>*) { return false; });
}

// ---- modes whose scans this build does not have ----

TEST_F(ScanFlow, ModesWithoutTheirScanSaySo) {
  DialogCloser closer;
  // The recycle bins.
  Click(L"RecoverRecycleButton");
  PumpUntil([&] { return closer.Count() > 0; }, 2000);
  ASSERT_EQ(closer.Count(), 1);
  EXPECT_EQ(closer.Texts()[0], ReadMessageText(L"ScanNotAvailable"));
  EXPECT_FALSE(closer.Texts()[0].empty());
  // A formatted drive.
  Click(L"FormatHDButton");
  PumpFor(10);
  ASSERT_TRUE(SelectRow(L"listAllDisk", L"N:\\"));
  Click(L"btnNext_AllDiskListCtrl");
  PumpUntil([&] { return closer.Count() > 1; }, 2000);
  ASSERT_EQ(closer.Count(), 2);
  EXPECT_EQ(closer.Texts()[1], ReadMessageText(L"ScanNotAvailable"));
  // None of them entered the scanning state.
  EXPECT_NE(CurrentPage(), kPageScanResults);
  EXPECT_FALSE(m_frame->HasTimer(kResultRefreshTimer));
  EXPECT_FALSE(m_frame->GetScanControl()->IsRunning());
}

// ---- lost partitions ----

TEST_F(ScanFlow, LostPartitionRowsOfAWorkerAreAddedOnTheUiThread) {
  auto* list = m_frame->FindControl<CListUI>(L"listLostDisk");
  PartitionEntry p;
  p.Type = -7;
  p.Name = L"Card";
  p.SectorCount = 2048 * 64;
  std::thread worker([&] { EXPECT_TRUE(m_frame->AddLostPartitionRow(&p)); });
  worker.join();
  // Nothing touched the list from the worker; the row comes with the next turn of the loop.
  EXPECT_EQ(list->GetCount(), 0);
  p.Name = L"changed after the hand-over";
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 1; }, 2000));
  EXPECT_EQ(list->GetItemText(0, 0), L"Card (" + p.GetSizeText() + L") exFAT");
  EXPECT_FALSE(Find(L"LostPartitionHint")->IsVisible());
  EXPECT_EQ(m_frame->GetResults().LostPartitionCount(), 1u);
}

TEST_F(ScanFlow, ListedPartitionScanEntersTheScanningState) {
  std::vector<PartitionEntry> started;
  CMainFrame::SetPartitionScanStarter([&](CMainFrame&, const PartitionEntry& partition) {
    started.push_back(partition);
    return true;
  });
  PartitionEntry p;
  p.Type = 7;
  p.StartSector = 2048;
  p.SectorCount = 4096;
  m_frame->AddFoundPartition(p);
  m_frame->SendMessage(WM_SHOW_LOST_PARTITIONS, 0, 0);
  auto* list = m_frame->FindControl<CListUI>(L"listFindPart");
  ASSERT_EQ(list->GetCount(), 1);
  PumpFor(10);
  ASSERT_TRUE(list->SelectItem(0));
  g_nScanMode = SCAN_MODE_LOST_PARTITION;
  Click(L"btnNext_ScanLostPart");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].StartSector, 2048u);
  // Like every other start: the result page, the feed's timer, the stop button.
  EXPECT_EQ(CurrentPage(), kPageScanResults);
  EXPECT_TRUE(m_frame->HasTimer(kResultRefreshTimer));
  EXPECT_TRUE(Find(L"btnStop")->IsVisible());
  EXPECT_FALSE(Find(L"ShowToDeepScan")->IsVisible());
  // A pointer the partition dialog sends is taken only when it is one of the found ones.
  started.clear();
  m_frame->KillTimer(kResultRefreshTimer);
  m_frame->SendMessage(WM_SCAN_FOUND_PARTITION, reinterpret_cast<uintptr_t>(&p), 0);
  EXPECT_TRUE(started.empty());
  CMainFrame::SetPartitionScanStarter(nullptr);
}

// ---- progress ----

TEST_F(ScanFlow, ProgressReportsAreThrottledAndShown) {
  auto send = [&](int32_t position, int32_t total, bool show, const wchar_t* remain) {
    auto* p = new ScanProgress;
    p->Position = position;
    p->Total = total;
    p->ShowProgress = show;
    p->RemainTime = remain;
    m_frame->SendMessage(WM_SCAN_PROGRESS, 0, 1, MakeScanProgressPayload(p));
  };
  auto* bar = m_frame->FindControl<CProgressUI>(L"scanProgress");
  auto* panel = Find(L"scanProgressCtl");
  ASSERT_NE(bar, nullptr);
  panel->SetVisible(false);
  send(250, 1000, true, L"00:00:10");  // shows the panel: always shown
  EXPECT_TRUE(panel->IsVisible());
  EXPECT_EQ(bar->GetValue(), 250);
  EXPECT_NE(bar->GetText().find(L"25.00%"), std::wstring::npos) << Narrow(bar->GetText());
  EXPECT_NE(bar->GetText().find(L"00:00:10"), std::wstring::npos);
  send(300, 1000, true, L"");  // the first at this visibility
  EXPECT_EQ(bar->GetValue(), 300);
  EXPECT_NE(bar->GetText().find(L"99:99:99"), std::wstring::npos) << Narrow(bar->GetText());
  send(400, 1000, true, L"");  // right after it: dropped
  EXPECT_EQ(bar->GetValue(), 300);
  send(0, 0, false, L"");  // hides the panel: shown at once
  EXPECT_FALSE(panel->IsVisible());
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_NE(bar->GetText().find(L"0.00%"), std::wstring::npos);
}

// ---- pictures ----

void SaveShot(CMainFrame* frame, const std::string& name) {
  PumpFor(80);
  ASSERT_FALSE(apptest::SaveScreenshot(frame->GetWidget(), "main_window_" + name).isNull());
}

class MainWindowScreenshot : public SlowNtfsScan {};

TEST_F(MainWindowScreenshot, DeviceList) {
  Click(L"RecoverFileButton");
  PumpFor(20);
  ASSERT_TRUE(SelectRow(L"listDisk", Root(kNtfsLetter)));
  SaveShot(m_frame, "device_list");
  Click(L"QxReocverButton");
  PumpFor(20);
  ASSERT_TRUE(SelectRow(L"listHDAndPart", Root(kBlankLetter)));
  SaveShot(m_frame, "deep_scan_targets");
}

TEST_F(MainWindowScreenshot, RunningScan) {
  DialogCloser closer;
  StartNtfsScan();
  ASSERT_TRUE(PumpUntil([&] { return Found() > 0; }, 20000));
  Click(L"btnPause");
  PumpFor(1100);  // the scan's own last report is more than a second old
  auto* p = new ScanProgress;
  p->Position = 420;
  p->Total = 1000;
  p->ShowProgress = true;
  p->RemainTime = L"00:01:23";
  m_frame->SendMessage(WM_SCAN_PROGRESS, 0, 1, MakeScanProgressPayload(p));
  SaveShot(m_frame, "running_scan");
  Click(L"btnResume");
  Click(L"btnStop");
  WaitForScanEnd(10000);
}

}  // namespace
