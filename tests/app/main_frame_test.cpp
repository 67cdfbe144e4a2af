// The main window under the offscreen platform: it opens from the skin with every page and
// control the program addresses, each of its messages reaches its handler, the click and
// notification dispatch, and screenshots of its pages for looking at the skin.
#include "app/main_frame.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_globals.h"
#include "app/common_ui/message_dlg.h"
#include "app/main_messages.h"
#include "app/pages.h"
#include "app/program_start.h"
#include "app/service_settings.h"
#include "app/single_instance.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/language/language.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ScanControl.h"
#include "engine/registry/PluginFolder.h"
#include "online/oem_settings.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;

using apptest::DialogCloser;

// Fixture for tests that each work on an open main window. The handler trace, a list of handler
// names that the window writes as it runs, is how a test sees which code a message or click
// reached.
class MainWindow : public apptest::MainWindowTest {
 protected:
  // The mode is zeroed before the window opens, so opening starts without a mode left by another
  // test. The trace is cleared last, so it holds what the test causes and not what opening the
  // window ran.
  void SetUp() override {
    g_nScanMode = 0;
    OpenWindow();
    m_frame->ClearHandlerTrace();
  }
  // The scan mode is a global of the whole process, so it is put back to 0 or the next test would
  // inherit this one's mode.
  void TearDown() override {
    CloseWindow();
    g_nScanMode = 0;
  }

  // Joins the traced handler names in the order they ran, with a space after each. It serves as
  // the text shown beside a failed expectation.
  std::string TraceText() const {
    std::string out;
    for (const auto& h : m_frame->GetHandlerTrace()) out += Narrow(h) + " ";
    return out;
  }
  // Looks for the option inside the named page only, because the five device pages each carry a
  // mode strip with the same option names and a search of the whole window could not tell them
  // apart. A missing page, a missing option and a control of another class all give false.
  bool OptionSelectedIn(const wchar_t* page, const wchar_t* option) const {
    CControlUI* p = Find(page);
    auto* o = p ? dynamic_cast<COptionUI*>(p->FindSubControl(option)) : nullptr;
    return o && o->IsSelected();
  }
};

// ---- opening ----

TEST_F(MainWindow, OpensFromTheSkinWithItsIdentity) {
  EXPECT_EQ(m_frame->GetWindowClassName(), L"QXRecoveryWndClass");
  EXPECT_EQ(m_frame->GetSkinFile(), L"skin.xml");
  // The lookup by window class has to return this very object, not just some window of that class.
  EXPECT_EQ(WindowImplBase::FindWindowByClass(L"QXRecoveryWndClass"), m_frame);
  EXPECT_EQ(m_frame->GetClientRect().size(), QSize(800, 600));
  EXPECT_TRUE(m_frame->IsInitialized());
  EXPECT_NE(m_frame->GetScanControl(), nullptr);
  EXPECT_EQ(CurrentPage(), kPageHome);
  // The deep scan's options start at their defaults.
  const AdvScanOptions& o = m_frame->GetAdvScanOptions();
  EXPECT_EQ(o.RangeEnabled, 0);
  EXPECT_EQ(o.SizeFilterEnabled, 0);
  EXPECT_EQ(o.StepSize, 512);
  EXPECT_EQ(o.MinFileSize, 512u);
  // 10737418240 is 10 * 1024 * 1024 * 1024, or 10 GiB. It does not fit in 32 bits, so the field
  // has to be a 64-bit one.
  EXPECT_EQ(o.MaxFileSize, 10737418240u);
  EXPECT_EQ(o.BeginPos, 0u);
  EXPECT_EQ(o.ScanSize, 0u);
}

// Lists the plug-in files in the folder beside the program and compares the list with what the
// window has registered. The expected number comes from the folder and not from a constant, so
// adding a plug-in needs no change here.
TEST_F(MainWindow, LoadsTheFormatPlugInsBesideTheProgram) {
  const PluginFileListing listing = ListPluginFiles(GetPluginFolder(apptest::ProgramFolder()));
  // A build without plug-ins is no failure: the test is skipped when the folder cannot be used or
  // holds none.
  if (!listing.FolderUsable || listing.Paths.empty()) GTEST_SKIP() << "no plug-ins built in bin/type";
  // One module is expected for each listed file, so a single file that does not load makes the two
  // counts differ.
  EXPECT_EQ(m_frame->GetPluginRegistry().GetModuleCount(), listing.Paths.size());
  EXPECT_NE(m_frame->GetPluginRegistry().GetModuleByExtension(L"jpg"), nullptr);
}

// Pages are selected by their index in "tabMain", so their order in the skin is fixed: moving or
// inserting a page there shifts the ones after it. The table ties each index to a class and a
// name; index 4 has no row and is only covered by the count.
TEST_F(MainWindow, EveryPageIndexExists) {
  auto* tab = m_frame->FindControl<CTabLayoutUI>(L"tabMain");
  ASSERT_NE(tab, nullptr);
  // The highest index used below is 20, so at least 21 pages must exist before any is fetched.
  ASSERT_GE(tab->GetCount(), 21);
  const struct {
    int index;
    const wchar_t* cls;
    const wchar_t* name;
  } pages[] = {
      {0, L"CHomeUI", L"PAGE_HOME"},
      {1, L"CDiskList", L"PAGE_DISKLIST"},
      {2, L"CAllDiskList", L"PAGE_PARTITIONFORMAT"},
      {3, L"CRemoveableDiskList", L"PAGE_REMOVEABLEDISKLIST"},
      {5, L"CPartitionRecvCtrl", L"PAGE_PARTITIONRECV"},
      {6, L"CHDPartList", L"PAGE_SUPERRECV"},
      {7, L"CFileTypeCtrl", L"PAGE_FILETYPE"},
      {8, L"CScanCtrl", L"PAGE_SCANPARTITION"},
      {9, L"CScanResultCtrl", L"PAGE_SCANRESULT"},
      {10, L"CFindLostPartCtrl", L"PAGE_FINDLOSTPART"},
      // Pages whose layouts the skin does not hold are built empty.
      {11, L"CRecoverFileCtrl", L"PAGE_RECOVERFILE"},
      {12, L"CRecoverRemoveableCtrl", L"PAGE_RECOVERREMOVEABLE"},
      // The phone pages.
      {13, L"CMobileConnectCtrl", L"PAGE_MOBILECONNECT"},
      {14, L"CMobileSelectRecvCtrl", L"PAGE_MOBILESELECTRECV"},
      {15, L"CMobileImageCtrl", L"PAGE_MOBILEIMAGE"},
      {16, L"CMobileImageCheckCtrl", L"PAGE_MOBILEIMAGECHECK"},
      {17, L"CMobileDiskListCtrl", L"PAGE_MOBILEDISKLIST"},
      {18, L"CMobileSelectSQLiteCtrl", L"PAGE_MOBILESELECTSQLITE"},
      {19, L"CMobileScanSQLiteCtrl", L"PAGE_MOBILESCANSQLITE"},
      {20, L"CMobileScanSQLiteResultCtrl", L"PAGE_MOBILESCANSQLITERESULT"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.index);
    CControlUI* page = tab->GetItemAt(p.index);
    // An assertion and not an expectation, since the next lines read through the pointer.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetClass(), p.cls);
    EXPECT_EQ(page->GetName(), p.name);
    // Row 0 is the home page, which the window already shows, so selecting the current page has to
    // succeed too.
    EXPECT_TRUE(tab->SelectItem(p.index));
    EXPECT_EQ(tab->GetCurSel(), p.index);
  }
  // The class checks above have run for these indexes, so the pages are known to exist here. Pages
  // 11 and 12 must report that they have no layout, while the phone pages from 13 to 20 must each
  // have one.
  for (int i = 11; i <= 12; ++i) EXPECT_FALSE(dynamic_cast<CPageUI*>(tab->GetItemAt(i))->HasLayout());
  for (int i = 13; i <= 20; ++i) EXPECT_TRUE(dynamic_cast<CPageUI*>(tab->GetItemAt(i))->HasLayout()) << i;
}

// Looks up the controls by the names the program uses. A name is matched exactly as it is spelled,
// unusual spellings included, so a rename has to be made in the skin, in the program and in this
// list together.
TEST_F(MainWindow, EveryControlTheProgramAddressesIsFound) {
  const wchar_t* names[] = {
      // title bar
      L"TitleLogo",
      L"btnMainMenu",
      L"btnMin",
      L"btnMax",
      L"btnRestore",
      L"btnClose",
      L"btnUpdate",
      // home
      L"RecoverFileButton",
      L"FormatHDButton",
      L"RecoverUButton",
      L"PartitionLostButton",
      L"QxReocverButton",
      L"RecoverRecycleButton",
      L"btn_LoadData",
      L"btnQXAndroidRecover",
      L"btnQXIPhoneRecover",
      L"InstallProgressAndroid",
      L"InstallProgressIphone",
      L"KefuPhoneNumber",
      L"btnSite",
      L"btnQQLine",
      // device pages
      L"tabMain",
      L"PAGE_DISKLIST",
      L"PAGE_PARTITIONFORMAT",
      L"PAGE_REMOVEABLEDISKLIST",
      L"PAGE_PARTITIONRECV",
      L"PAGE_SUPERRECV",
      L"btnPrevToHome",
      L"listDisk",
      L"btnNext_DiskListCtrl",
      L"listAllDisk",
      L"btnNext_AllDiskListCtrl",
      L"listRemoveableDisk",
      L"btnNext_RemoveableCtrl",
      L"ScanRemoveableDiskTop",
      L"ScanRemoveableDisk",
      L"DiskList",
      L"DiskListEmpty",
      L"listLostDisk",
      L"listHD",
      L"LostPartitionHint",
      L"LostPartitionHintTop",
      L"btnPrev_LostDiskListCtrl",
      L"btnNext_LostDiskListCtrl",
      L"btnNext_HDListCtrl",
      L"btnDeepScanPart",
      L"listHDAndPart",
      L"btn_LoadVirtualDisk",
      L"btnNext_HDPartListCtrl",
      // deep-scan formats
      L"listSupportType",
      L"ListCheckAllType",
      L"btn_AdvSetting",
      L"btnPrev_TypeList",
      L"btnNext_TypeList",
      // found partitions
      L"listFindPart",
      L"LostPartList",
      L"NotLostPart",
      L"btnNext_ScanLostPart",
      L"btnNext_DeepScan",
      L"btnPrevToPartRecv",
      L"btnNext_DiskList",
      // scanning and results
      L"ScanTab",
      L"searchGif",
      L"btnPauseScan",
      L"btnPause",
      L"btnResume",
      L"btnStop",
      L"scanProgressCtl",
      L"scanProgress",
      L"filterCtl",
      L"optTypeFilter",
      L"optPathFilter",
      L"optTimeFilter",
      L"checkSelectAll",
      L"NameFilter",
      L"optListView",
      L"optThumbView",
      L"layListTop",
      L"listFile",
      L"FileName",
      L"ListPreview",
      L"FileSize",
      L"LastModify",
      L"FilePath",
      L"ShowToDeepScan",
      L"ToDeepScan",
      L"BottomStatus",
      L"btnPrev_ScanResult",
      L"SaveScanResultButton",
      L"btnMen",
      L"btnReview",
      L"btnRestoreFiles",
      // phone pages
      L"btnMobileRecover",
      L"label_MobileConnectPrompt",
      L"label_MobileConnectTitle",
      L"progress_MobileConnect",
      L"label_MobileDownloadTitle",
      L"btn_ReadConnectCourse",
      L"btn_MobileReconnect",
      L"btn_MobilePauseConnect",
      L"btn_DownloadRootTool",
      L"btn_DownloadDriveTool",
      L"label_MobileImageTitle",
      L"progress_MobileImage",
      L"label_MobileImageCheckTitle",
      L"progress_MobileImageCheck",
      L"listMobileDisk",
      L"btnNext_MoblieDiskCtrl",
      L"label_MobileScanTitle",
      L"progress_MobileScan",
      L"label_MobileDepthScan",
      L"check_ShowDelete",
      L"listSQLiteSms",
      L"listSQLiteContact",
      L"listSQLiteCall",
      L"label_MobileBottomStatus",
  };
  // An expectation and not an assertion, so one run reports every missing name instead of stopping
  // at the first.
  for (const wchar_t* name : names) EXPECT_NE(Find(name), nullptr) << Narrow(name);
  // The mode strip is found inside each device page.
  for (const wchar_t* page : {L"PAGE_DISKLIST", L"PAGE_PARTITIONFORMAT", L"PAGE_REMOVEABLEDISKLIST",
                              L"PAGE_PARTITIONRECV", L"PAGE_SUPERRECV"}) {
    for (const wchar_t* option :
         {L"tabDeletedFileRy", L"tabFormattedRy", L"tabUSBRy", L"tabPartMissRy", L"tabDeepRy"}) {
      // Five pages times five options make 25 lookups, each limited to its page. A search of the
      // whole window would be content with a strip on one page.
      EXPECT_NE(Find(page)->FindSubControl(option), nullptr) << Narrow(page) << " " << Narrow(option);
    }
  }
  // Kinds the program relies on.
  EXPECT_NE(m_frame->FindControl<CListUI>(L"listFile"), nullptr);
  EXPECT_NE(m_frame->FindControl<CTabLayoutUI>(L"ScanTab"), nullptr);
  EXPECT_NE(m_frame->FindControl<CGifAnimUI>(L"searchGif"), nullptr);
  EXPECT_NE(m_frame->FindControl<CProgressUI>(L"scanProgress"), nullptr);
  EXPECT_NE(m_frame->FindControl<CEditUI>(L"NameFilter"), nullptr);
  EXPECT_NE(m_frame->FindControl<COptionUI>(L"checkSelectAll"), nullptr);
  // The skin's own pictures that the program names.
  for (const wchar_t* image :
       {L"control/scroll_nor.png", L"control/scroll_hot.png", L"listitem/list_header_bg.png",
        L"button/btnPlay.png", L"image/app_icon.png"}) {
    // A picture that cannot be loaded comes back as a null image, which would otherwise only be
    // seen as a blank spot in the window.
    EXPECT_FALSE(CSkinResources::Instance().GetImage(image).isNull()) << Narrow(image);
  }
  for (const wchar_t* layout : {L"main_menu.xml", L"list_menu.xml"}) {
    // The menus are not opened here, so their layout files are only looked up by name in the
    // skin's archive.
    EXPECT_TRUE(CSkinResources::Instance().Archive().HasEntry(layout)) << Narrow(layout);
  }
}

// The seven lists share one scroll bar look: 12 wide, without the first arrow button and with the
// same thumb picture.
TEST_F(MainWindow, DeviceListsGetSlimScrollBars) {
  for (const wchar_t* name : {L"listSupportType", L"listAllDisk", L"listDisk", L"listLostDisk", L"listHD",
                              L"listRemoveableDisk", L"listHDAndPart"}) {
    CScrollBarUI* bar = m_frame->FindControl<CListUI>(name)->GetVerticalScrollBar();
    // The bar is read through in the next lines, so a list without one has to end the test here.
    ASSERT_NE(bar, nullptr) << Narrow(name);
    EXPECT_EQ(bar->GetFixedWidth(), 12);
    EXPECT_FALSE(bar->IsShowButton1());
    // The whole attribute text is compared, so a change of quoting or spacing counts as a
    // difference, even if it would draw the same.
    EXPECT_EQ(bar->ThumbHotImage(), L"file='control/scroll_hot.png' corner='0,12,0,12'");
  }
}

// ---- keys and the window frame ----

TEST_F(MainWindow, EscapeIsSwallowedReturnIsNot) {
  // True means the key has been dealt with and goes no further, which keeps Escape from closing
  // the window. Return and ordinary keys give false and carry on to the controls.
  EXPECT_TRUE(m_frame->ResponseDefaultKeyEvent(kVkEscape));
  EXPECT_FALSE(m_frame->ResponseDefaultKeyEvent(kVkReturn));
  EXPECT_FALSE(m_frame->ResponseDefaultKeyEvent('A'));
  // A close that was posted and not run at once would only show after the event loop has had a
  // turn, so the loop runs before the window is checked.
  PumpFor(20);
  EXPECT_TRUE(m_frame->IsWindowVisible());
}

// The two buttons take turns: exactly one of them is visible in either state. The pump after each
// click lets the window's change of state arrive before they are looked at.
TEST_F(MainWindow, MaximiseAndRestoreSwapTheirButtons) {
  Click(L"btnMax");
  PumpFor(20);
  EXPECT_FALSE(Find(L"btnMax")->IsVisible());
  EXPECT_TRUE(Find(L"btnRestore")->IsVisible());
  Click(L"btnRestore");
  PumpFor(20);
  EXPECT_TRUE(Find(L"btnMax")->IsVisible());
  EXPECT_FALSE(Find(L"btnRestore")->IsVisible());
}

// ---- the message table ----

TEST_F(MainWindow, EachMessageReachesItsHandler) {
  // Pairs each message with the name it leaves in the trace. Most rows name a method; three name
  // the message itself. Some parameters are picked to have little effect: kNoRow names no row to
  // move, and mode 4 has no page whose strip could be highlighted.
  const struct {
    uint32_t msg;
    uintptr_t wParam;
    const wchar_t* handler;
  } cases[] = {
      {WM_CLICK_REVIEW, 0, L"PreviewSelected"},
      {WM_SCAN_PROGRESS, 0, L"ShowScanProgress"},
      {WM_SHOW_LOST_PARTITIONS, 0, L"ShowLostPartitionsPage"},
      {WM_THUMBNAIL_READY, 0, L"OnThumbnailReady"},
      {WM_MOVE_RESULT_ROW, kNoRow, L"WM_MOVE_RESULT_ROW"},
      {WM_LOAD_THUMBNAILS, 0, L"RestartThumbnails"},
      {WM_HIGHLIGHT_MODE_TAB, 4, L"HighlightModeTab"},
      {WM_UPDATE_AVAILABLE, 0, L"ShowUpdateDialog"},
      {WM_SET_VIEW_MODE, 1, L"SetViewMode"},
      {WM_TREE_SELECT, 0, L"ApplyTreeSelection"},
      {WM_TREE_CHECK, 0, L"ApplyTreeChecks"},
      {WM_TREE_SELECT_STATE, 1, L"WM_TREE_SELECT_STATE"},
      {WM_TREE_RESIZE, 240, L"WM_TREE_RESIZE"},
      {WM_SCAN_FOUND_PARTITION, 0, L"ScanFoundPartition"},
      {WM_MENU_ITEM_CLICK, 0, L"OnMenuCommand"},
  };
  DialogCloser closer;  // the review without a selected row says so
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.handler));
    // Cleared for each case, so a name left by an earlier message cannot satisfy a later check.
    m_frame->ClearHandlerTrace();
    // The sends carry no payload and an lParam of 0, so the handlers, ShowScanProgress among them,
    // have to cope without any data.
    EXPECT_EQ(m_frame->SendMessage(c.msg, c.wParam, 0), 0);
    // Runs whatever the handler has posted, so that follow-up work is traced under its own case
    // and not under the next one.
    PumpFor(10);
    EXPECT_TRUE(Traced(c.handler)) << TraceText();
  }
  // Ignored numbers run nothing.
  for (uint32_t msg : {WM_MAIN_RESERVED_3, WM_TREE_CHECK_BEGIN, qx::kWmUser + 99}) {
    // An ignored message also answers 0, just as a handled one does, so the answer proves nothing
    // by itself. The empty trace is what shows that no handler ran.
    m_frame->ClearHandlerTrace();
    EXPECT_EQ(m_frame->SendMessage(msg, 0, 0), 0);
    EXPECT_TRUE(m_frame->GetHandlerTrace().empty()) << TraceText();
  }
}

TEST_F(MainWindow, ScanEndWithResults) {
  // The item is handed over to the result store; the test keeps no pointer to it and does not
  // delete it.
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"a.jpg", L"C:\\", L"2024-01-01  10:00", 10, 1));
  g_nScanMode = SCAN_MODE_DELETED;
  // The controls are first put into the opposite of the expected state, so the checks below can
  // only pass if the end of the scan really changed them.
  Find(L"btnStop")->SetVisible(true);
  Find(L"SaveScanResultButton")->SetEnabled(false);
  Find(L"btnReview")->SetEnabled(false);
  m_frame->SendMessage(WM_SCAN_END, 0, 0);
  EXPECT_FALSE(Find(L"btnStop")->IsVisible());
  EXPECT_FALSE(Find(L"btnPause")->IsVisible());
  EXPECT_FALSE(Find(L"btnResume")->IsVisible());
  EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"ScanTab")->GetCurSel(), 1);
  EXPECT_TRUE(Find(L"SaveScanResultButton")->IsEnabled());
  EXPECT_TRUE(Find(L"btnPrev_ScanResult")->IsEnabled());
  EXPECT_TRUE(Find(L"btnReview")->IsEnabled());
  // A scan for deleted files knows folders and dates, so their filters and columns are offered;
  // the deep scan in the next test hides the same four.
  for (const wchar_t* name : {L"optPathFilter", L"optTimeFilter", L"FilePath", L"LastModify"}) {
    EXPECT_TRUE(Find(name)->IsVisible()) << Narrow(name);
  }
  // lParam nonzero: saving stays disabled.
  m_frame->SendMessage(WM_SCAN_END, 0, 1);
  // The first message had enabled this button, so the second has to switch it off again and not
  // merely leave it alone.
  EXPECT_FALSE(Find(L"SaveScanResultButton")->IsEnabled());
}

TEST_F(MainWindow, ScanEndWithoutResultsSaysSo) {
  g_nScanMode = SCAN_MODE_DEEP;
  // Must exist before the message is sent. The box opens and is closed within SendMessage, which
  // is why the count can be read straight after it without pumping.
  DialogCloser closer;
  m_frame->SendMessage(WM_SCAN_END, 0, 0);
  EXPECT_EQ(closer.Count(), 1);
  EXPECT_FALSE(Find(L"SaveScanResultButton")->IsEnabled());
  // Deep scan: the type filter only, no folder and date columns.
  EXPECT_TRUE(m_frame->FindControl<COptionUI>(L"optTypeFilter")->IsSelected());
  for (const wchar_t* name : {L"optPathFilter", L"optTimeFilter", L"FilePath", L"LastModify"}) {
    EXPECT_FALSE(Find(name)->IsVisible()) << Narrow(name);
  }
}

// The deep scan's finds are counted from the result store: a deep scan that found files
// ends without the "nothing found" box and offers its results.
TEST_F(MainWindow, DeepScanEndWithFinds) {
  g_nScanMode = SCAN_MODE_DEEP;
  // The braces zero every field first, so only the three set below differ from zero.
  RawFoundItem find{};
  find.Size = 512;
  find.Valid = 1;
  // The name has 15 characters, and the sixteenth byte copied is its terminating zero.
  std::memcpy(find.Name, "File0000001.jpg", 16);
  EXPECT_EQ(m_frame->GetRawFoundItemCount(), 0u);
  m_frame->GetResults().AddRawFoundItem(find);
  // The same find is added twice on purpose: the store counts entries and does not merge equal
  // ones, so the count becomes 2.
  m_frame->GetResults().AddRawFoundItem(find);
  EXPECT_EQ(m_frame->GetRawFoundItemCount(), 2u);
  Find(L"btnReview")->SetEnabled(false);
  DialogCloser closer;
  m_frame->SendMessage(WM_SCAN_END, 0, 0);
  // Gives a box that opens late the time to appear; without this wait a count of 0 would say
  // little.
  PumpFor(100);
  EXPECT_EQ(closer.Count(), 0);
  EXPECT_TRUE(Find(L"btnReview")->IsEnabled());
  EXPECT_TRUE(Find(L"SaveScanResultButton")->IsEnabled());
  m_frame->GetResults().ClearRawFoundItems();
  EXPECT_EQ(m_frame->GetRawFoundItemCount(), 0u);
}

// The scan thread waits on the main window (a sent progress report) just as the user stops
// the scan: the stop keeps dispatching the window's messages while it waits, so the report
// is answered and the stop returns at once instead of hanging until the send gives up.
TEST_F(MainWindow, StopAnswersTheScanWhileItWaits) {
  // Three states: -1 while the scan function has not finished, 0 when its send was given up, 1
  // when the window answered it. It is atomic because the scan thread writes it and the test reads
  // it.
  std::atomic<int> delivered{-1};
  // The scan functions are registered per file system for the whole process, so the present one is
  // kept and put back at the end.
  const CScanControl::VolumeScanFn kept = CScanControl::GetVolumeScan(L"ReFS");
  // Stands in for a real volume scan: it idles until the stop is requested and only then sends a
  // progress report. That forces the critical order, with the window's thread already waiting for
  // the scan while the scan waits for the window.
  CScanControl::SetVolumeScan(L"ReFS", [&](CScanControl& s, const std::wstring&) {
    while (!s.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The send waits up to 10000 ms. If the stopping side did not dispatch messages, both threads
    // would be stuck until that time had run out.
    const bool sent =
        qx::CMessageBus::Instance().Send(s.GetOwnerWindow(), WM_SCAN_PROGRESS, 0, 1,
                                         MakeScanProgressPayload(new ScanProgress), nullptr, 10000);
    delivered = sent ? 1 : 0;
  });
  VolumeEntry volume;
  volume.FileSystem = L"ReFS";
  volume.Root = L"C:\\";
  g_nScanMode = SCAN_MODE_DELETED;
  CScanControl* scan = m_frame->GetScanControl();
  ASSERT_NE(scan, nullptr);
  // The scan control gets the address of a local variable, so the pointer has to be cleared before
  // this test returns.
  scan->m_pTargetVolume = &volume;
  DialogCloser closer;  // the end of an empty scan says so
  // Both ways to stop are tried, first the direct call and then the window's button, because each
  // must keep the messages flowing.
  for (bool byButton : {false, true}) {
    // Reset for each round, or the 1 from the first run would pass for the second.
    delivered = -1;
    ASSERT_TRUE(scan->Start());
    const auto start = std::chrono::steady_clock::now();
    if (byButton) {
      Click(L"btnStop");
    } else {
      scan->Stop();
    }
    // Five seconds lies well below the ten that the send may wait, so a stop that only returns
    // when the send gives up fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << byButton;
    EXPECT_EQ(delivered.load(), 1) << byButton;
    EXPECT_FALSE(scan->IsRunning()) << byButton;
    PumpFor(50);
    // Makes sure this round's scan is over before the next round starts one on the same control.
    scan->StopAndWait();
  }
  // The end of each run reaches the window (and its box is closed) before the test ends.
  PumpFor(200);
  // The function registered above refers to locals of this test, so it must be out of the table
  // before they go.
  CScanControl::SetVolumeScan(L"ReFS", kept);
  scan->m_pTargetVolume = nullptr;
}

TEST_F(MainWindow, ScanEndWithoutResultsBehindADialogStaysQuiet) {
  g_nScanMode = SCAN_MODE_DELETED;
  Find(L"btnReview")->SetEnabled(false);
  // Another window of the program is in front.
  auto* dlg = new CMessageDlg(L"busy", L"", 0x40, false);
  // Created without a modal loop, so the call returns and the test can go on while the dialog
  // stays open.
  ASSERT_TRUE(dlg->Create(m_frame->GetHWND(), L"", kUiWsDialog));
  // Left empty for now: a closer that already existed would close the dialog in front, and the
  // situation under test would be gone.
  DialogCloser* closer = nullptr;
  // No closer is running yet, so a "nothing found" box would have nobody to answer it. That the
  // call returns, with the review button enabled, shows that the scan's end was handled without
  // one.
  m_frame->SendMessage(WM_SCAN_END, 0, 0);
  EXPECT_TRUE(Find(L"btnReview")->IsEnabled());
  closer = new DialogCloser;  // closes the window of this test
  // The dialog's window has to be gone before its object is deleted below.
  PumpUntil([] { return WindowImplBase::FindWindowByClass(L"QXRecoveryDlg") == nullptr; });
  delete closer;
  delete dlg;
}

TEST_F(MainWindow, LostPartitionListWithoutFinds) {
  // Both buttons are shown first, so that finding them hidden later is the work of the message and
  // not their starting state.
  Find(L"btnNext_ScanLostPart")->SetVisible(true);
  Find(L"btnNext_DeepScan")->SetVisible(true);
  m_frame->SendMessage(WM_SHOW_LOST_PARTITIONS, 0, 0);
  EXPECT_EQ(CurrentPage(), kPageFoundPartitions);
  EXPECT_TRUE(Find(L"NotLostPart")->IsVisible());
  EXPECT_FALSE(Find(L"LostPartList")->IsVisible());
  EXPECT_FALSE(Find(L"btnNext_ScanLostPart")->IsVisible());
  EXPECT_FALSE(Find(L"btnNext_DeepScan")->IsVisible());
}

// Sends a mode number and checks the matching option on that mode's own page. The check does not
// need the page to be showing: the message sets the strip, it is not asked to switch pages.
TEST_F(MainWindow, HighlightModeTabSelectsTheOptionOfThePage) {
  const struct {
    int mode;
    const wchar_t* page;
    const wchar_t* option;
  } cases[] = {{SCAN_MODE_DELETED, L"PAGE_DISKLIST", L"tabDeletedFileRy"},
               {SCAN_MODE_FORMATTED, L"PAGE_PARTITIONFORMAT", L"tabFormattedRy"},
               {SCAN_MODE_REMOVABLE, L"PAGE_REMOVEABLEDISKLIST", L"tabUSBRy"},
               {SCAN_MODE_LOST_PARTITION, L"PAGE_PARTITIONRECV", L"tabPartMissRy"},
               {SCAN_MODE_DEEP, L"PAGE_SUPERRECV", L"tabDeepRy"}};
  for (const auto& c : cases) {
    m_frame->SendMessage(WM_HIGHLIGHT_MODE_TAB, static_cast<uintptr_t>(c.mode), 0);
    EXPECT_TRUE(OptionSelectedIn(c.page, c.option)) << c.mode;
  }
  // Mode 4 (recycle bins) has no page: nothing changes.
  m_frame->SendMessage(WM_HIGHLIGHT_MODE_TAB, SCAN_MODE_RECYCLE_BIN, 0);
  // The deep scan was the last row of the loop, so its option is still the selected one if mode 4
  // was passed over.
  EXPECT_TRUE(OptionSelectedIn(L"PAGE_SUPERRECV", L"tabDeepRy"));
}

TEST_F(MainWindow, SmallMessagesActInPlace) {
  // Row moves.
  auto* list = m_frame->FindControl<CListUI>(L"listFile");
  const ListRowId a = list->AddRow({L"a"});
  list->AddRow({L"b"});
  const ListRowId c = list->AddRow({L"c"});
  // The first parameter is the row's id and the second its new place. Moving c to 0 turns a, b, c
  // into c, a, b, so a is found at 1.
  m_frame->SendMessage(WM_MOVE_RESULT_ROW, c, 0);
  EXPECT_EQ(list->GetRowAt(0), c);
  EXPECT_EQ(list->GetRowAt(1), a);
  // "checkSelectAll" follows the trees.
  m_frame->SendMessage(WM_TREE_SELECT_STATE, 1, 0);
  EXPECT_TRUE(m_frame->FindControl<COptionUI>(L"checkSelectAll")->IsSelected());
  m_frame->SendMessage(WM_TREE_SELECT_STATE, 0, 0);
  EXPECT_FALSE(m_frame->FindControl<COptionUI>(L"checkSelectAll")->IsSelected());
  // The filter panel's width, found once.
  m_frame->SendMessage(WM_TREE_RESIZE, 260, 0);
  EXPECT_EQ(Find(L"filterCtl")->GetFixedWidth(), 260);
  m_frame->SendMessage(WM_TREE_RESIZE, 230, 0);
  // The second width is smaller than the first, so the panel must take the new value and not keep
  // the larger one.
  EXPECT_EQ(Find(L"filterCtl")->GetFixedWidth(), 230);
  // The view options.
  m_frame->SendMessage(WM_SET_VIEW_MODE, 0, 0);
  // The parameter 0 stands for the thumbnail view and 1 for the list view.
  EXPECT_TRUE(m_frame->FindControl<COptionUI>(L"optThumbView")->IsSelected());
  m_frame->SendMessage(WM_SET_VIEW_MODE, 1, 0);
  EXPECT_TRUE(m_frame->FindControl<COptionUI>(L"optListView")->IsSelected());
  // A tree message makes the visible tree's filter the active one (no tree is shown yet).
  m_frame->SendMessage(WM_TREE_CHECK, 0, 0);
  EXPECT_EQ(m_frame->GetActiveFilter(), kFilterName);
}

// A global, because the replacement function below captures nothing. It starts at -1 so that the
// expected exit code 0 cannot be there by chance.
int g_forcedExitCode = -1;

TEST_F(MainWindow, ForceExitEndsTheProcessQuietly) {
  // Replaces the real exit, which would end the test program together with all tests still to
  // come.
  CMainFrame::SetForceExitFunction([](int code) { g_forcedExitCode = code; });
  m_frame->SendMessage(WM_FORCE_EXIT, 0, 0);
  EXPECT_EQ(g_forcedExitCode, 0);
  EXPECT_EQ(g_nQuietExit.load(), 1);
  // The quiet-exit flag belongs to the whole process and would stay set for the tests that follow.
  g_nQuietExit = 0;
  CMainFrame::SetForceExitFunction(nullptr);
}

// ---- the click and notification dispatch ----

TEST_F(MainWindow, ModeButtonsChooseTheModeAndPage) {
  const struct {
    const wchar_t* button;
    int mode;
    int page;
    const wchar_t* pageName;
    const wchar_t* option;
  } cases[] = {
      {L"RecoverFileButton", SCAN_MODE_DELETED, 1, L"PAGE_DISKLIST", L"tabDeletedFileRy"},
      {L"FormatHDButton", SCAN_MODE_FORMATTED, 2, L"PAGE_PARTITIONFORMAT", L"tabFormattedRy"},
      {L"RecoverUButton", SCAN_MODE_REMOVABLE, 3, L"PAGE_REMOVEABLEDISKLIST", L"tabUSBRy"},
      {L"PartitionLostButton", SCAN_MODE_LOST_PARTITION, 5, L"PAGE_PARTITIONRECV", L"tabPartMissRy"},
      {L"QxReocverButton", SCAN_MODE_DEEP, 6, L"PAGE_SUPERRECV", L"tabDeepRy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.button));
    // The mode buttons are on the home page, while the previous case ended on a device page, so
    // each case goes home first.
    Click(L"btnPrevToHome");
    EXPECT_EQ(CurrentPage(), kPageHome);
    Click(c.button);
    EXPECT_EQ(g_nScanMode.load(), c.mode);
    EXPECT_EQ(CurrentPage(), c.page);
    PumpFor(20);  // the highlight is posted
    EXPECT_TRUE(OptionSelectedIn(c.pageName, c.option));
  }
  // The strip's options switch modes from any device page.
  Click(L"tabUSBRy");
  // The loop ended in the deep-scan mode on its page, so this one click has to change both the
  // mode and the page.
  EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_REMOVABLE);
  EXPECT_EQ(CurrentPage(), kPageRemovableVolumes);
  EXPECT_TRUE(Traced(L"UpdateRemovablePage"));
}

TEST_F(MainWindow, BackButtonsSelectTheirPages) {
  const struct {
    const wchar_t* button;
    int page;
  } cases[] = {{L"btnPrev_LostDiskListCtrl", 0},
               {L"btnPrevToPartRecv", 5},
               {L"btnNext_DiskList", 1},
               {L"btnPrevToHome", 0},
               {L"btnPrev_TypeList", 6}};
  for (const auto& c : cases) {
    // Page 9 is none of the expected targets, so each click must really switch pages to pass.
    m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(9);
    Click(c.button);
    EXPECT_EQ(CurrentPage(), c.page) << Narrow(c.button);
  }
  // Leaving the result or format page sets the deep-scan source back to a volume.
  m_frame->GetScanControl()->m_nTargetKind = 0;
  // The target kind was set to 0 just before, so reading 1 afterwards shows that the click itself
  // wrote it. The same is done for the result page's button below.
  Click(L"btnPrev_TypeList");
  EXPECT_EQ(m_frame->GetScanControl()->m_nTargetKind, 1);
  m_frame->GetScanControl()->m_nTargetKind = 0;
  Click(L"btnPrev_ScanResult");
  EXPECT_EQ(m_frame->GetScanControl()->m_nTargetKind, 1);
  EXPECT_TRUE(Traced(L"ResetResultView"));
}

TEST_F(MainWindow, ClicksReachTheHandlersOfLaterWork) {
  DialogCloser closer;  // the commands that answer with a message or a dialog
  // Pairs a control with the name its click leaves in the trace; for the last two that is the
  // control's own name. What the handlers then do is tested elsewhere, here only the way to them.
  const struct {
    const wchar_t* control;
    const wchar_t* handler;
  } cases[] = {
      {L"btnMen", L"ShowMainMenu"},
      {L"btnMainMenu", L"ShowMainMenu"},
      {L"RecoverRecycleButton", L"StartRecycleScan"},
      {L"ToDeepScan", L"ResetResultView"},
      {L"btnRestoreFiles", L"RecoverChecked"},
      {L"btnQXIPhoneRecover", L"OpenCompanionProduct"},
      {L"btnQXAndroidRecover", L"OpenCompanionProduct"},
      {L"btnReview", L"PreviewSelected"},
      {L"btnPauseScan", L"OnPauseScanButton"},
      {L"ScanRemoveableDiskTop", L"RefreshRemovableList"},
      {L"ScanRemoveableDisk", L"RefreshRemovableList"},
      {L"btnUpdate", L"StartManualUpdateCheck"},
      {L"btn_LoadVirtualDisk", L"LoadVirtualDisk"},
      {L"ListCheckAllType", L"CheckAllFormats"},
      {L"btnNext_TypeList", L"StartDeepScan"},
      {L"checkSelectAll", L"OnCheckSelectAll"},
      {L"btnNext_DiskListCtrl", L"StartDiskListScan"},
      {L"btnNext_AllDiskListCtrl", L"StartAllDiskScan"},
      {L"btnNext_RemoveableCtrl", L"StartRemovableScan"},
      {L"btnNext_HDListCtrl", L"ScanSelectedLostPartition"},
      {L"btnNext_HDPartListCtrl", L"SelectDeepScanTarget"},
      {L"btnDeepScanPart", L"ShowDeepScanPartitionDlg"},
      {L"optThumbView", L"SetViewMode"},
      {L"optListView", L"SetViewMode"},
      {L"optTypeFilter", L"SelectFilterTree"},
      {L"optPathFilter", L"SelectFilterTree"},
      {L"optTimeFilter", L"SelectFilterTree"},
      {L"btnPause", L"PauseScan"},
      {L"btnResume", L"ResumeScan"},
      {L"btnStop", L"StopScan"},
      {L"btn_LoadData", L"LoadScanResult"},
      {L"btn_AdvSetting", L"OpenAdvancedSettings"},
      {L"SaveScanResultButton", L"SaveScanResult"},
      {L"btnSite", L"btnSite"},
      {L"btnQQLine", L"btnQQLine"},
  };
  for (const auto& c : cases) {
    // Several controls share a handler, such as the two view options with SetViewMode, so without
    // clearing the second would pass on the first one's trace.
    m_frame->ClearHandlerTrace();
    Click(c.control);
    EXPECT_TRUE(Traced(c.handler)) << Narrow(c.control) << ": " << TraceText();
  }
  // "btnNext_DeepScan" does nothing.
  m_frame->ClearHandlerTrace();
  Click(L"btnNext_DeepScan");
  EXPECT_TRUE(m_frame->GetHandlerTrace().empty()) << TraceText();
}

TEST_F(MainWindow, NextButtonsWithoutASelectionAskForOne) {
  for (const wchar_t* button : {L"btnNext_ScanLostPart", L"btnNext_LostDiskListCtrl"}) {
    // A new closer for each button starts its count at 0, so exactly one box is required per
    // click.
    DialogCloser closer;
    m_frame->ClearHandlerTrace();
    Click(button);
    EXPECT_EQ(closer.Count(), 1) << Narrow(button);
    EXPECT_FALSE(Traced(L"ScanListedPartition"));
  }
  // With a selected row the found-partition scan goes on (an index beyond the finds does
  // nothing there).
  auto* found = m_frame->FindControl<CListUI>(L"listFindPart");
  // The row exists only in the list and no found partition stands behind it, so the handler is
  // reached but has nothing to scan.
  found->AddRow({L"partition"});
  m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageFoundPartitions);
  PumpFor(20);
  ASSERT_TRUE(found->SelectItem(0));
  DialogCloser closer;
  Click(L"btnNext_ScanLostPart");
  // No box this time: having a selected row is what lets the click through to ScanListedPartition.
  EXPECT_EQ(closer.Count(), 0);
  EXPECT_TRUE(Traced(L"ScanListedPartition"));
}

TEST_F(MainWindow, NotificationsByType) {
  auto* list = m_frame->FindControl<CListUI>(L"listFile");
  // Clears the trace before each notification, so every check below sees the effect of that one
  // alone.
  auto send = [&](const wchar_t* type, CControlUI* sender) {
    m_frame->ClearHandlerTrace();
    m_frame->GetPaintManager()->SendNotify(sender, type);
  };
  send(notify::kMenu, list);
  EXPECT_TRUE(Traced(L"ShowResultMenu"));
  // The same notification from another list must not open the result menu: the sender decides, not
  // only the type.
  send(notify::kMenu, Find(L"listDisk"));
  EXPECT_FALSE(Traced(L"ShowResultMenu"));
  send(notify::kItemClick, Find(L"listSupportType"));
  EXPECT_TRUE(Traced(L"OnTextRowClick"));
  send(notify::kTextChanged, Find(L"NameFilter"));
  EXPECT_TRUE(Traced(L"ApplyNameFilter"));
  send(notify::kScroll, list);
  EXPECT_TRUE(Traced(L"RestartThumbnails"));
  // The sender is the header column itself, which tells the sort handler what to sort by.
  send(notify::kHeaderClick, Find(L"FileSize"));
  EXPECT_TRUE(Traced(L"SortResultList"));
  send(L"thumbcheck", list);
  EXPECT_TRUE(Traced(L"OnRowCheck"));
  send(notify::kMultiSelectEnd, list);
  EXPECT_TRUE(Traced(L"OnMultiSelectEnd"));
  // These types do reach the window but must run no handler, hence the check for a wholly empty
  // trace.
  for (const wchar_t* ignored : {notify::kTabSelect, notify::kItemSelect, notify::kSelectChanged}) {
    send(ignored, list);
    EXPECT_TRUE(m_frame->GetHandlerTrace().empty()) << Narrow(ignored) << ": " << TraceText();
  }
  // "thumbpreview" selects the row, then previews it.
  list->AddRow({L"x"});
  list->AddRow({L"y"});
  m_frame->ClearHandlerTrace();
  // Built by hand because the helper above passes only a sender and a type, while this one needs
  // the row number. Rows count from 0, so nItem 1 is the row "y".
  TNotifyUI preview;
  preview.sType = L"thumbpreview";
  preview.pSender = list;
  preview.nItem = 1;
  m_frame->GetPaintManager()->SendNotify(preview);
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_TRUE(Traced(L"PreviewSelected"));
}

// Activating a row has to do what the page's next button does, so each list is checked against
// that button's handler. The two lists of page 5 lead to the same one.
TEST_F(MainWindow, DoubleClickOnADeviceRowPressesThePagesNextButton) {
  const struct {
    const wchar_t* list;
    int page;
    const wchar_t* handler;
  } cases[] = {{L"listDisk", 1, L"StartDiskListScan"},
               {L"listAllDisk", 2, L"StartAllDiskScan"},
               {L"listRemoveableDisk", 3, L"StartRemovableScan"},
               {L"listLostDisk", 5, L"ScanSelectedLostPartition"},
               {L"listHD", 5, L"ScanSelectedLostPartition"},
               {L"listHDAndPart", 6, L"SelectDeepScanTarget"}};
  DialogCloser closer;  // a row that names no device asks for one
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.list));
    m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(c.page);
    auto* list = m_frame->FindControl<CListUI>(c.list);
    // Without a selection nothing happens.
    m_frame->ClearHandlerTrace();
    // The list has no selected row yet, so the activation must stop before the handler.
    m_frame->GetPaintManager()->SendNotify(list, notify::kItemActivate);
    EXPECT_FALSE(Traced(c.handler));
    // The row has text but no device behind it; that is enough to get as far as the handler.
    list->AddRow({L"row"});
    PumpFor(10);
    ASSERT_TRUE(list->SelectItem(0));
    m_frame->ClearHandlerTrace();
    m_frame->GetPaintManager()->SendNotify(list, notify::kItemActivate);
    EXPECT_TRUE(Traced(c.handler)) << TraceText();
  }
  // On the result list it previews, through WM_CLICK_REVIEW.
  m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
  auto* files = m_frame->FindControl<CListUI>(L"listFile");
  files->AddRow({L"file"});
  PumpFor(10);
  ASSERT_TRUE(files->SelectItem(0));
  m_frame->ClearHandlerTrace();
  m_frame->GetPaintManager()->SendNotify(files, notify::kItemActivate);
  // The preview is posted as a message and not called directly, so the test pumps until it has
  // run, for 2000 ms at most. The device lists above need no such wait.
  PumpUntil([&] { return Traced(L"PreviewSelected"); }, 2000);
  EXPECT_TRUE(Traced(L"WM_CLICK_REVIEW"));
  EXPECT_TRUE(Traced(L"PreviewSelected"));
}

TEST_F(MainWindow, CloseButtonClosesTheWindow) {
  // With the close prompt switched off it closes at once.
  ASSERT_TRUE(
      qx::RegWriteDword(qx::RegistryHive::LocalMachine, L"Software\\Microsoft\\QXRecovery", L"hint", 0));
  Click(L"btnClose");
  // Closing finishes in the event loop, so the test pumps until the window is gone. TearDown then
  // finds it already closed.
  EXPECT_TRUE(PumpUntil([] { return !IsOpen(); }));
  // Removes the setting again, so that the close prompt is not left switched off for whatever runs
  // next.
  qx::RegDeleteValue(qx::RegistryHive::LocalMachine, L"Software\\Microsoft\\QXRecovery", L"hint");
}

// ---- a second start ----

TEST(MainWindowInstance, SecondStartBringsTheFirstToTheFrontAndCanCloseIt) {
  CSingleInstance instance;
  // The lock is shared with a running copy of the program. If that one holds it, the test is
  // skipped, since its requests would go to the wrong window.
  if (instance.Acquire(kMainWindowClassName) != CSingleInstance::kAcquired) {
    GTEST_SKIP() << "a QXRecovery of this user is running";
  }
  CMainFrame* frame = CreateMainWindow(&instance);
  ASSERT_NE(frame, nullptr);
  PumpFor(20);
  // Minimized first, so that the activation has something to undo and its effect can be checked.
  frame->SendMessage(kWmSysCommand, kScMinimize);
  PumpFor(20);
  std::atomic<bool> activated{false};
  std::atomic<bool> answered{false};
  // Plays the second start. The request waits for an answer from the window, whose thread is this
  // one, so it has to come from another thread while this one pumps.
  std::thread second([&] {
    activated = CSingleInstance::SendRequest(kMainWindowClassName, InstanceRequest::kActivate);
    // Set after the result is stored, so once the pumping loop sees it the request is over and the
    // join does not block.
    answered = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return answered.load(); }, 5000));
  second.join();
  EXPECT_TRUE(activated);
  EXPECT_FALSE(frame->IsMinimized());
  // The uninstaller's request closes it.
  std::atomic<bool> closed{false};
  std::thread third(
      [&] { closed = CSingleInstance::SendRequest(kMainWindowClassName, InstanceRequest::kClose); });
  // The thread is joined only after the pump: joining first would stop the messages through which
  // the window closes. The window is then gone, so nothing is left to close at the end.
  EXPECT_TRUE(PumpUntil([] { return !apptest::IsMainWindowOpen(); }, 5000));
  third.join();
  EXPECT_TRUE(closed);
}

// ---- pictures of the window, for looking at the skin ----

TEST(MainWindowScreenshot, SavesThePages) {
  CMainFrame* frame = apptest::NewMainWindow();
  ASSERT_NE(frame, nullptr);
  auto* tab = frame->FindControl<CTabLayoutUI>(L"tabMain");
  const struct {
    int page;
    const char* name;
  } shots[] = {{0, "home"},    {1, "deleted"}, {3, "removable"},        {5, "lost_partition"},
               {7, "formats"}, {9, "results"}, {10, "found_partitions"}};
  for (const auto& s : shots) {
    tab->SelectItem(s.page);
    // Shows the page in its state without any removable drive, whatever the machine running the
    // test has attached.
    if (s.page == 3) {
      frame->FindControl(L"DiskList")->SetVisible(false);
      frame->FindControl(L"DiskListEmpty")->SetVisible(true);
    }
    // Sent as a message so that the page is filled by its handler, here with no partitions found.
    if (s.page == 10) frame->SendMessage(WM_SHOW_LOST_PARTITIONS, 0, 0);
    // Lets the layout and painting finish before the picture is taken.
    PumpFor(60);
    const QImage shot = apptest::SaveScreenshot(frame->GetWidget(), std::string("main_window_") + s.name);
    ASSERT_FALSE(shot.isNull());
    // The picture is measured in device pixels: with a ratio of 2 the 800 by 600 window gives 1600
    // by 1200.
    EXPECT_EQ(shot.size(), QSize(800, 600) * shot.devicePixelRatio());
  }
  apptest::CloseMainWindow(frame);
}

}  // namespace

namespace {

TEST(MainWindowService, HotlineAndLinksFollowTheSettings) {
  // The settings are a global, so they are copied and put back at the end. They are changed before
  // the window is created, because it is the new window that has to show them.
  const ServiceSettings saved = g_ServiceSettings;
  g_ServiceSettings.Phone = L"4001234567";
  g_ServiceSettings.SiteUrl = L"https://qxr.example/";
  g_ServiceSettings.ChatUrl.clear();
  CMainFrame* frame = apptest::NewMainWindow();
  ASSERT_NE(frame, nullptr);
  CControlUI* phone = frame->FindControl(L"KefuPhoneNumber");
  const std::wstring expected = MakeServicePhoneText(L"4001234567", GetUIText(L"KefuPhoneNumber"));
  EXPECT_EQ(phone->GetText(), expected);
  // The hotline is only visible when there is a text to show; an empty result hides the control.
  EXPECT_EQ(phone->IsVisible(), !expected.empty());
  if (!expected.empty()) {
    // Characters 0-3, 3-6 and 6-10 in that order.
    const size_t a = expected.find(L"400");
    // Each search starts behind the previous part, so 400, 123 and 4567 must appear in that order,
    // whatever stands between them. If a part is missing, npos + 3 wraps round to 2 and the search
    // is still valid; the check below then fails on the missing part.
    const size_t b = expected.find(L"123", a + 3);
    const size_t c = expected.find(L"4567", b + 3);
    EXPECT_TRUE(a != std::wstring::npos && b != std::wstring::npos && c != std::wstring::npos)
        << Narrow(expected);
  }
  EXPECT_TRUE(frame->FindControl(L"btnSite")->IsVisible());
  // The chat address was cleared above, so its button is hidden, while the site's button, which
  // has an address, stays.
  EXPECT_FALSE(frame->FindControl(L"btnQQLine")->IsVisible());
  apptest::CloseMainWindow(frame);
  g_ServiceSettings = saved;
}

}  // namespace

namespace {

TEST(MainWindowPartner, RemovableDriveButtonFirst) {
  const int saved = g_OemSettings.URecoverIsFirst;
  // Set before the window is created, because the order of the buttons is checked on a window that
  // was opened with it.
  g_OemSettings.URecoverIsFirst = 1;
  CMainFrame* frame = apptest::NewMainWindow();
  ASSERT_NE(frame, nullptr);
  // The order is read from the container that holds the buttons, where a child's index is its
  // place in the row.
  auto* row = dynamic_cast<CContainerUI*>(frame->FindControl(L"RecoverFileButton")->GetParent());
  ASSERT_NE(row, nullptr);
  // The removable drive takes the deleted files' place, they take the formatted drive's,
  // which takes the removable drive's.
  EXPECT_EQ(row->GetItemAt(0)->GetName(), L"RecoverUButton");
  // The usual order of deleted, formatted, removable becomes removable, deleted, formatted: each
  // button keeps its own function and only the places rotate.
  EXPECT_EQ(row->GetItemAt(1)->GetName(), L"RecoverFileButton");
  EXPECT_EQ(row->GetItemAt(2)->GetName(), L"FormatHDButton");
  // The places are kept through a resize.
  frame->ResizeClient(1000, 700);
  PumpFor(30);
  // Compares positions on the window and not indexes, so it also covers the layout that runs again
  // after the resize.
  EXPECT_LT(frame->FindControl(L"RecoverUButton")->GetPos().left(),
            frame->FindControl(L"RecoverFileButton")->GetPos().left());
  apptest::CloseMainWindow(frame);
  // Put back so that windows opened by later tests have their usual order.
  g_OemSettings.URecoverIsFirst = saved;
}

}  // namespace
