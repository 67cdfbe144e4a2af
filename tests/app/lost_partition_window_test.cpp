// The lost-partition mode of the main window and the partition search dialog, offscreen, over
// a disk whose partition-table entries were deleted (tests/fixtures/lostpart/files-mbr: made by
// sfdisk, mkfs.vfat, mkntfs and mkfs.exfat, filled through mtools and ntfs-3g) mapped as a
// physical drive: the dialog hands the deep search to the main window, which lists the
// partitions and their files; a partition chosen from the list is scanned on its own; the
// files recover byte for byte. And the dialog itself: its rows, messages and steps, a search
// that runs while it is open, and what it leaves behind when it goes.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/deep_scan_partition_dlg.h"
#include "app/deep_scan_partition_logic.h"
#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/language/ui_texts.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/partition/PartitionScanControl.h"
#include "fixture_support.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

namespace lost_partition_window_test {

using namespace qxapp;
using namespace qx::ui;
using apptest::ClickIn;
using apptest::FindWindowOf;
using apptest::PumpFor;
using apptest::PumpUntil;
namespace fs = std::filesystem;

// ---- the dialog's texts ----

TEST(PartitionSearchTexts, RowsOfDisksAndFoundPartitions) {
  DiskIdentity disk;
  disk.DriveIndex = 2;
  disk.Model = L"Virtual Disk";
  disk.SizeGiB = 0.5f;
  EXPECT_EQ(MakeSearchDiskName(disk), L"HD2: Virtual Disk");
  EXPECT_EQ(MakeSearchDiskSize(disk), L"0.50 GB");
  disk.SizeGiB = 931.5f;
  EXPECT_EQ(MakeSearchDiskSize(disk), L"932 GB");
  const struct {
    int32_t type;
    const wchar_t* name;
  } kinds[] = {{6, L"FAT"}, {7, L"NTFS"}, {11, L"FAT32"}, {-7, L"exFAT"}, {0x0C, L""}, {4095, L""}};
  for (const auto& k : kinds) EXPECT_EQ(GetFoundPartitionFsName(k.type), k.name) << k.type;
  PartitionEntry p;
  EXPECT_EQ(MakeFoundPartitionName(p, L"Local Disk"), L"Local Disk (*:\\)");
  p.Name = L"DATA";
  EXPECT_EQ(MakeFoundPartitionName(p, L"Local Disk"), L"DATA (*:\\)");
  // The bar: no total gives 0, and a search past its last chunk stays at the end.
  EXPECT_EQ(GetSearchProgressValue(5, 0), 0);
  EXPECT_EQ(GetSearchProgressValue(1, 4), 250);
  EXPECT_EQ(GetSearchProgressValue(9, 8), 1000);
}

// ---- the window over the lost-partition disk ----

struct ManifestFile {
  std::string tag, state, path, sha;
};

std::vector<ManifestFile> LoadManifest() {
  std::vector<ManifestFile> out;
  std::ifstream in(qxtest::FixturePath("lostpart/files.manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    std::string cur;
    for (char ch : line + "\t") {
      if (ch == '\t') {
        c.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(ch);
      }
    }
    if (c.size() >= 5) out.push_back({c[0], c[1], c[2], c[4]});
  }
  return out;
}

class LostPartitionWindow : public apptest::MainWindowTest {
 protected:
  static void SetUpTestSuite() {
    RegisterNtfsEngine();
    RegisterFatEngine();
  }
  void SetUp() override {
    g_nScanMode = 0;
    const fs::path image = enginetest::SharedFixtureImage("lostpart/files-mbr");
    ASSERT_FALSE(image.empty());
    m_nDisk = qx::CDriveMap::Instance().MapDisk(image.string());
    ASSERT_GE(m_nDisk, 0);
    const int disk = m_nDisk;
    SetDeviceEnumerator([disk](VolumeList& volumes, PhysicalDiskList& disks) {
      volumes.EnumerateFrom({});
      int identified = 0;
      disks.IdentifyDisk(disk, &identified);
    });
    SetFolderChooserForTest([](qx::WindowId, const std::wstring&) { return std::wstring(); });
    CDeepScanPartitionDlg::SetMessageFunctionForTest([this](const wchar_t* key, unsigned, int count) {
      m_messages.push_back(key);
      m_counts.push_back(count);
      return m_answer;
    });
    // Message boxes of the ends of scans (a stopped search may have found nothing) are
    // answered; the partition search dialog is left to each test.
    m_closer = std::make_unique<apptest::DialogCloser>(apptest::DialogCloser::Scope::kMessages);
    OpenWindow();
  }
  void TearDown() override {
    m_closer.reset();
    if (m_frame && IsOpen()) m_frame->GetPartitionSearch()->Stop();
    CloseWindow(/*closeDialogs=*/true);
    CDeepScanPartitionDlg::SetMessageFunctionForTest(nullptr);
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    g_nScanMode = 0;
  }

  CPartitionScanControl* Search() { return m_frame->GetPartitionSearch(); }
  DiskRef TheDisk() const {
    for (const DiskRef& d : m_frame->GetDeviceLists().Disks())
      if (d && d->DriveIndex == m_nDisk) return d;
    return nullptr;
  }
  // Opens the dialog from the lost-partition page and runs act on it once it shows; the
  // dialog is closed afterwards when act left it open. Returns when the dialog has gone.
  void WithDialog(const std::function<void(CDeepScanPartitionDlg*)>& act) {
    Click(L"PartitionLostButton");
    bool ran = false;
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
      auto* dlg = FindWindowOf<CDeepScanPartitionDlg>(/*visibleOnly=*/true);
      if (!dlg || ran) return;
      ran = true;
      act(dlg);
      if (FindWindowOf<CDeepScanPartitionDlg>(true) == dlg && dlg->IsWindowVisible()) dlg->Close();
    });
    script.start(10);
    Click(L"btnDeepScanPart");
    script.stop();
    EXPECT_TRUE(ran) << "the dialog did not open";
    EXPECT_EQ(FindWindowOf<CDeepScanPartitionDlg>(), nullptr);
  }
  bool WaitForLostEnd(uint32_t timeoutMs = 60000) {
    return PumpUntil([this] { return Traced(L"OnScanEnd") && !Search()->IsRunning(); }, timeoutMs);
  }
  // A deep search of the disk that is held paused while it runs (tries a few starts: a
  // search may end before the pause reaches it).
  bool StartPausedSearch() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      Search()->Stop();
      if (!m_frame->StartLostPartitionSearch(TheDisk())) return false;
      Search()->Pause();
      PumpFor(20);
      if (Search()->IsRunning()) return true;
    }
    return false;
  }

  int m_nDisk = -1;
  std::unique_ptr<apptest::DialogCloser> m_closer;
  std::vector<std::wstring> m_messages;
  std::vector<int> m_counts;
  int m_answer = 6;  // yes
};

TEST_F(LostPartitionWindow, DialogDeepSearchListsThePartitionsAndTheirFilesRecoverWhole) {
  apptest::OtherDeviceDir target("qxr-lost");
  if (!target.Ok()) GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
  ASSERT_NE(TheDisk(), nullptr);
  std::wstring diskRow;
  WithDialog([&](CDeepScanPartitionDlg* dlg) {
    auto* disks = dlg->FindControl<CListUI>(L"listDisk");
    ASSERT_NE(disks, nullptr);
    ASSERT_EQ(disks->GetCount(), 1);
    diskRow = disks->GetItemText(0, 0);
    // Without a chosen disk nothing starts.
    ClickIn(dlg, L"btnNext");
    ASSERT_TRUE(disks->SelectItem(0));
    ClickIn(dlg, L"btnNext");
  });
  EXPECT_EQ(diskRow, L"HD" + std::to_wstring(m_nDisk) + L": " + TheDisk()->Model);
  ASSERT_FALSE(m_messages.empty());
  EXPECT_EQ(m_messages[0], L"SelectDisk");
  // The main window follows the search on its result page.
  EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_LOST_PARTITION);
  EXPECT_EQ(CurrentPage(), kPageScanResults);
  ASSERT_TRUE(WaitForLostEnd());
  // Every partition is a row of the lost-partition page, with its file system.
  auto* lost = m_frame->FindControl<CListUI>(L"listLostDisk");
  std::set<std::wstring> kinds;
  for (int i = 0; i < lost->GetCount(); ++i) {
    const std::wstring name = lost->GetItemText(i, 0);
    for (const wchar_t* k : {L"exFAT", L"FAT32", L"NTFS", L"FAT"}) {
      if (name.size() >= wcslen(k) && name.compare(name.size() - wcslen(k), std::wstring::npos, k) == 0) {
        kinds.insert(k);
        break;
      }
    }
  }
  EXPECT_EQ(kinds, (std::set<std::wstring>{L"FAT", L"FAT32", L"NTFS", L"exFAT"}));
  EXPECT_GE(Search()->GetFoundPartitionCount(), 4u);
  // The files of all of them, in a folder per partition.
  auto* files = m_frame->FindControl<CListUI>(L"listFile");
  ASSERT_TRUE(PumpUntil([&] { return files->GetCount() > 20; }, 10000)) << files->GetCount();
  std::set<std::wstring> roots;
  for (size_t i = 0; i < m_frame->GetResults().FoundFileCount(); ++i) {
    const std::wstring path = m_frame->GetResults().FoundFileAt(i)->GetPath();
    roots.insert(path.substr(0, path.find(L'\\', 1)));
  }
  EXPECT_GE(roots.size(), 4u);

  // Everything recovered, keeping the folders: each live file of the manifest is among them.
  for (size_t i = 0; i < m_frame->GetResults().FoundFileCount(); ++i)
    m_frame->GetResults().FoundFileAt(i)->Checked = 1;
  std::vector<std::wstring> boxes;
  m_closer.reset();  // the recovery's own prompt is answered by RecoverTo
  const std::wstring report = RecoverTo(target.Path(), &boxes);
  std::multiset<std::string> shas;
  std::string written;
  for (const auto& e : fs::recursive_directory_iterator(target.Path())) {
    if (!e.is_regular_file()) continue;
    shas.insert(qxtest::Sha256OfFile(e.path()));
    written += fs::relative(e.path(), target.Path()).string() + "\n";
  }
  SCOPED_TRACE(Narrow(report) + "\n" + written + (boxes.empty() ? "" : Narrow(boxes[0])));
  int live = 0;
  for (const ManifestFile& f : LoadManifest()) {
    // The files of this disk's four partitions (the manifest lists the GPT disk's too).
    if (f.state != "live" || (f.tag != "fat16" && f.tag != "fat32" && f.tag != "ntfs" && f.tag != "exfat"))
      continue;
    ++live;
    EXPECT_TRUE(shas.count(f.sha)) << f.tag << ": " << f.path;
  }
  EXPECT_GT(live, 20);
}

TEST_F(LostPartitionWindow, AChosenPartitionIsScannedOnItsOwn) {
  ASSERT_TRUE(m_frame->StartLostPartitionSearch(TheDisk()));
  ASSERT_TRUE(WaitForLostEnd());
  // Back to the lost-partition page; the NTFS row is scanned alone.
  Click(L"btnPrev_ScanResult");
  auto* lost = m_frame->FindControl<CListUI>(L"listLostDisk");
  int ntfs = -1;
  for (int i = 0; i < lost->GetCount(); ++i)
    if (lost->GetItemText(i, 0).find(L"LOSTNTFS") != std::wstring::npos) ntfs = i;
  ASSERT_GE(ntfs, 0);
  ASSERT_TRUE(lost->SelectItem(ntfs));
  m_frame->ClearHandlerTrace();
  Click(L"btnNext_HDListCtrl");
  ASSERT_TRUE(WaitForLostEnd());
  std::set<std::wstring> names;
  for (size_t i = 0; i < m_frame->GetResults().FoundFileCount(); ++i) {
    const FoundFileItem* item = m_frame->GetResults().FoundFileAt(i);
    names.insert(item->GetPath() + item->GetName());
    EXPECT_EQ(item->PartitionFsType, 7);
  }
  EXPECT_TRUE(names.count(L"\\late\\early file.txt")) << names.size();
  EXPECT_TRUE(names.count(L"\\docs\\inner\\notes.txt"));
}

TEST_F(LostPartitionWindow, ANewSearchStopsAndJoinsTheOneBefore) {
  ASSERT_TRUE(StartPausedSearch());
  // The second start ends the first (its end reaches the window first), then runs.
  m_frame->ClearHandlerTrace();
  ASSERT_TRUE(m_frame->StartLostPartitionSearch(TheDisk()));
  EXPECT_TRUE(Search()->IsRunning() || Traced(L"OnScanEnd"));
  // The first search's end came before the new scanning state, not after it.
  EXPECT_TRUE(Traced(L"EnterScanningState"));
  const auto& trace = m_frame->GetHandlerTrace();
  const auto enter = std::find(trace.begin(), trace.end(), std::wstring(L"EnterScanningState"));
  EXPECT_EQ(
      std::find(enter, trace.end(), std::wstring(L"OnScanEnd")) == trace.end() || !Search()->IsRunning(),
      true);
  ASSERT_TRUE(WaitForLostEnd());
  EXPECT_GE(Search()->GetFoundPartitionCount(), 4u);
}

TEST_F(LostPartitionWindow, ClosingTheDialogMidSearchHandsItsReportsBack) {
  ASSERT_TRUE(StartPausedSearch());
  bool followed = false;
  WithDialog([&](CDeepScanPartitionDlg* dlg) {
    // A running search is followed on step 1 and reports to the dialog.
    followed = dlg->FindControl<CTabLayoutUI>(L"tabStep")->GetCurSel() == 1 &&
               dlg->FindControl(L"btnStop")->IsVisible() && Search()->m_hNotifyWnd.load() == dlg->GetHWND();
    // Closing asks first; No keeps the search and the dialog.
    m_answer = 7;
    ClickIn(dlg, L"btnClose");
    EXPECT_TRUE(Search()->IsRunning());
    EXPECT_EQ(m_messages.back(), L"ScanningHD");
    m_answer = 6;
    // Closed otherwise (the window's own close), the search goes on.
    dlg->Close();
  });
  EXPECT_TRUE(followed);
  ASSERT_TRUE(Search()->IsRunning());
  EXPECT_EQ(Search()->m_hNotifyWnd.load(), m_frame->GetHWND());
  // The rest of the search reaches the main window: its end ends the scanning state.
  m_frame->ClearHandlerTrace();
  Search()->Resume();
  ASSERT_TRUE(WaitForLostEnd());
  EXPECT_FALSE(Find(L"btnStop")->IsVisible());
}

TEST_F(LostPartitionWindow, DialogStepsMessagesAndRows) {
  PartitionEntry named, unnamed;
  named.Type = 7;
  named.Name = L"DATA";
  named.SectorCount = 2048;
  unnamed.Type = 0x0C;
  unnamed.SectorCount = 4096;
  WithDialog([&](CDeepScanPartitionDlg* dlg) {
    auto* tab = dlg->FindControl<CTabLayoutUI>(L"tabStep");
    EXPECT_EQ(tab->GetCurSel(), 0);
    // A search reporting to the dialog: progress, finds and its end.
    tab->SelectItem(1);
    auto* progress = new ScanProgress;
    progress->Position = 3;
    progress->Total = 0;
    progress->Text = L"searching";
    dlg->SendMessage(WM_SCAN_PROGRESS, 0, 0, MakeScanProgressPayload(progress));
    EXPECT_EQ(dlg->FindControl(L"ScanHDProgress")->GetText(), L"searching");
    EXPECT_EQ(dlg->FindControl<CProgressUI>(L"progress")->GetValue(), 0);
    auto* other = new ScanProgress;
    other->Text = L"for the main window";
    dlg->SendMessage(WM_SCAN_PROGRESS, 0, 1, MakeScanProgressPayload(other));
    EXPECT_EQ(dlg->FindControl(L"ScanHDProgress")->GetText(), L"searching");
    dlg->SendMessage(WM_LOSTPART_FOUND, reinterpret_cast<uintptr_t>(&named), 0);
    dlg->SendMessage(WM_LOSTPART_FOUND, reinterpret_cast<uintptr_t>(&unnamed), 0);
    dlg->SendMessage(WM_LOSTPART_FOUND, 0, 0);
    auto* list = dlg->FindControl<CListUI>(L"listLostDisk");
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemText(0, 0), L"DATA (*:\\)");
    EXPECT_EQ(list->GetItemText(0, 1), L"NTFS");
    EXPECT_EQ(list->GetItemText(1, 0), g_strDefDiskName + L" (*:\\)");
    EXPECT_EQ(list->GetItemText(1, 1), L"");
    EXPECT_EQ(list->GetItemText(1, 2), unnamed.GetSizeText());
    dlg->SendMessage(WM_LOSTPART_SEARCH_END, 0, 0);
    EXPECT_EQ(m_messages.back(), L"FoundLostDrive");
    EXPECT_EQ(m_counts.back(), 2);
    EXPECT_TRUE(dlg->FindControl(L"btnScan")->IsVisible());
    EXPECT_FALSE(dlg->FindControl(L"ScanHDProgressCtl")->IsVisible());
    // Scan without a chosen partition: the error; then back to the disks.
    ClickIn(dlg, L"btnScan");
    EXPECT_EQ(m_messages.back(), L"SelectLostPartition");
    ClickIn(dlg, L"btnPrev");
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(dlg->GetFoundCount(), 0);
    // A search that found nothing.
    tab->SelectItem(1);
    dlg->SendMessage(WM_LOSTPART_SEARCH_END, 0, 0);
    EXPECT_EQ(m_messages.back(), L"NoPartitionCanRecovered");
    EXPECT_FALSE(dlg->FindControl(L"btnScan")->IsVisible());
    // A double click on a disk row starts the search in the main window like "btnNext".
    tab->SelectItem(0);
    auto* disks = dlg->FindControl<CListUI>(L"listDisk");
    ASSERT_TRUE(disks->SelectItem(0));
    dlg->GetPaintManager()->SendNotify(disks, notify::kItemActivate);
  });
  EXPECT_TRUE(Traced(L"StartLostPartitionSearch"));
  ASSERT_TRUE(WaitForLostEnd());
}

TEST_F(LostPartitionWindow, AFoundPartitionChosenInTheDialogIsScanned) {
  ASSERT_TRUE(StartPausedSearch());
  WithDialog([&](CDeepScanPartitionDlg* dlg) {
    // Let the search run to its end while the dialog follows it.
    Search()->Resume();
    auto* list = dlg->FindControl<CListUI>(L"listLostDisk");
    PumpUntil([&] { return !Search()->IsRunning(); }, 60000);
    PumpFor(50);
    ASSERT_GE(list->GetCount(), 4);
    int ntfs = -1;
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->GetItemText(i, 1) == L"NTFS") ntfs = i;
    ASSERT_GE(ntfs, 0);
    ASSERT_TRUE(list->SelectItem(ntfs));
    m_frame->ClearHandlerTrace();
    ClickIn(dlg, L"btnScan");
  });
  ASSERT_TRUE(PumpUntil([&] { return Traced(L"ScanFoundPartition"); }, 5000));
  ASSERT_TRUE(WaitForLostEnd());
  ASSERT_GT(m_frame->GetResults().FoundFileCount(), 0u);
  for (size_t i = 0; i < m_frame->GetResults().FoundFileCount(); ++i)
    EXPECT_EQ(m_frame->GetResults().FoundFileAt(i)->PartitionFsType, 7);
}

// ---- pictures ----

class MainWindowScreenshot : public LostPartitionWindow {};

TEST_F(MainWindowScreenshot, PartitionSearchDialogAndLostPartitionPage) {
  QImage dialog;
  WithDialog([&](CDeepScanPartitionDlg* dlg) {
    PumpFor(50);
    dialog = apptest::SaveScreenshot(dlg->GetWidget(), "partition_search_dialog");
  });
  EXPECT_FALSE(dialog.isNull());
  ASSERT_TRUE(m_frame->StartLostPartitionSearch(TheDisk()));
  ASSERT_TRUE(WaitForLostEnd());
  PumpFor(1100);
  EXPECT_FALSE(apptest::SaveScreenshot(m_frame->GetWidget(), "lost_partition_results").isNull());
  m_frame->SelectMainTab(kPageLostPartitionDisks);
  PumpFor(50);
  EXPECT_FALSE(apptest::SaveScreenshot(m_frame->GetWidget(), "lost_partition_page").isNull());
}

}  // namespace lost_partition_window_test
