// The main window's format list and smaller commands, offscreen: the rows from the loaded
// plug-ins, check marks one by one and all at once, the chosen formats and options reaching
// the deep scan, the close prompt (with a scan running and without), the main menu, the
// companion products, the advanced settings dialog, and pictures of the format page and the
// dialog.
#include "app/main_frame_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/adv_settings_dlg.h"
#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/format_list.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "engine/core/ScanControl.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "engine/registry/PluginFolder.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;

// The 64-bit type makes every product with it 64-bit arithmetic: 20480 * kOneMiB is
// 21,474,836,480, which a 32-bit result could not hold.
constexpr uint64_t kOneMiB = 1ull << 20;
// The DWORD value "hint" under this key holds the close prompt's tick; 0 means the window closes
// without asking.
constexpr const wchar_t* kHintKey = L"Software\\Microsoft\\QXRecovery";

// Answers the message boxes that open while it lives.
class DialogAnswerer : public apptest::DialogCloser {
 public:
  // An instance has to exist before the click that opens a message box, since that click may not
  // return until the box is answered. Counts and texts belong to the instance, so tests open a new
  // scope for each answer they check.
  explicit DialogAnswerer(const wchar_t* button = nullptr, bool tick = false)
      : DialogCloser(Scope::kMessages, button, tick) {}
};

// Looks at files only: the folder has to be usable and hold at least one plug-in file. Tests that
// need rows skip themselves when this is false, so a build without plug-ins does not fail them.
bool HavePlugins() {
  const PluginFileListing listing = ListPluginFiles(GetPluginFolder(apptest::ProgramFolder()));
  return listing.FolderUsable && !listing.Paths.empty();
}

class MainWindowCommands : public apptest::MainWindowTest {
 protected:
  // The order matters: the global scan mode and the stored hint are reset before the window opens,
  // and the handler trace is cleared after it, so that nothing traced while opening counts as a
  // test's result.
  void SetUp() override {
    g_nScanMode = 0;
    // A hint of 0 left by an interrupted run would suppress the close prompt and make the prompt
    // tests count no dialog.
    qx::RegDeleteValue(qx::RegistryHive::LocalMachine, kHintKey, L"hint");
    OpenWindow();
    m_frame->ClearHandlerTrace();
  }
  void TearDown() override {
    CloseWindow();
    // One test ticks the prompt's box and so stores 0; without this removal the setting would
    // outlive the test.
    qx::RegDeleteValue(qx::RegistryHive::LocalMachine, kHintKey, L"hint");
    g_nScanMode = 0;
  }
  CListUI* FormatRows() const { return m_frame->FindControl<CListUI>(L"listSupportType"); }
  bool AllOptionSelected() const {
    return m_frame->FindControl<COptionUI>(L"ListCheckAllType")->IsSelected();
  }
  // The format page as the deep-scan target page leaves it.
  void EnterFormatPage() {
    // The tags have to be in m_vecFormatTags before the page is shown, because showing the page
    // builds the rows from them.
    EnumPluginFormats(apptest::ProgramFolder(), &m_frame->GetScanControl()->m_vecFormatTags);
    m_frame->ShowFileTypePage(true);
    PumpFor(20);
  }
  // Sends the list's click notification straight to the paint manager instead of simulating a
  // mouse press. That lets a test pass an index with no row behind it, such as n + 1.
  void ClickRow(int index) {
    TNotifyUI msg;
    msg.sType = notify::kItemClick;
    msg.pSender = FormatRows();
    msg.nItem = index;
    m_frame->GetPaintManager()->SendNotify(msg);
  }
  std::filesystem::path ScratchFile(const std::string& name, size_t size) {
    // The process id in the name keeps test processes that run side by side from sharing a file.
    const auto path =
        std::filesystem::temp_directory_path() / ("qxr_commands_" + std::to_string(getpid()) + name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file has its full size before a scan opens it.
    std::ofstream(path, std::ios::binary) << std::string(size, '\0');
    m_files.push_back(path);
    return path;
  }
  // Call it after the scan has ended, since the scan reads these files. Removing a path that no
  // longer exists is not an error.
  void RemoveScratch() {
    for (const auto& p : m_files) std::filesystem::remove(p);
  }

  std::vector<std::filesystem::path> m_files;
};

// ---- the format list ----

TEST_F(MainWindowCommands, FormatListFillsFromTheLoadedPlugIns) {
  if (!HavePlugins()) GTEST_SKIP() << "no plug-ins built in bin/type";
  EnterFormatPage();
  EXPECT_EQ(CurrentPage(), kPageDeepScanFormats);
  CListUI* rows = FormatRows();
  // One row per plug-in tag with a name: every built plug-in, jpg, gif, ico and psd among them.
  const std::vector<std::wstring>& tags = m_frame->GetScanControl()->m_vecFormatTags;
  // Fatal, because the loops below use the list's row numbers as indexes into the format list's
  // own rows.
  ASSERT_EQ(rows->GetCount(), static_cast<int>(tags.size()));
  const int n = static_cast<int>(tags.size());
  EXPECT_EQ(m_frame->GetTypeCount(), n);
  std::set<std::wstring> listed;
  for (const FormatListRow& r : m_frame->GetFormatList().GetRows()) listed.insert(r.Tag);
  // Rows are sorted by name while the tags keep the order of the enumeration, so the two are
  // compared as sets.
  EXPECT_EQ(listed, std::set<std::wstring>(tags.begin(), tags.end()));
  for (const wchar_t* tag : {L"FILE_TYPE_JPG", L"FILE_TYPE_GIF", L"FILE_TYPE_ICON", L"FILE_TYPE_PSD"}) {
    EXPECT_EQ(listed.count(tag), 1u) << tag;
  }
  for (int i = 0; i < rows->GetCount(); ++i) {
    const FormatListRow* r = m_frame->GetFormatList().GetRow(i);
    EXPECT_EQ(rows->GetItemText(i, 0), FormatCheckText(true));
    EXPECT_EQ(rows->GetItemText(i, 1), FormatNameText(GetUIText(r->Tag.c_str())));
    // Row 0 has no row before it. Comparing each later row with its neighbour is enough to prove
    // the order of the whole list.
    if (i > 0) {
      EXPECT_TRUE(SortsBeforeDescending(m_frame->GetFormatList().GetRow(i - 1)->Name, r->Name));
    }
  }
  EXPECT_EQ(m_frame->GetCheckedTypeCount(), n);
  EXPECT_TRUE(AllOptionSelected());
  // Filling again (the result view's reset) rebuilds the rows, all checked.
  ClickRow(0);
  // The click just before left n - 1 rows checked. A checked count of n afterwards shows that the
  // marks were reset, and a row count of n rather than 2n shows that the old rows were replaced.
  m_frame->ShowFileTypePage(false);
  EXPECT_EQ(rows->GetCount(), n);
  EXPECT_EQ(m_frame->GetCheckedTypeCount(), n);
}

TEST_F(MainWindowCommands, RowsToggleAndCheckAllSetsEveryRow) {
  if (!HavePlugins()) GTEST_SKIP() << "no plug-ins built in bin/type";
  EnterFormatPage();
  CListUI* rows = FormatRows();
  const int n = rows->GetCount();
  ClickRow(1);
  // The check mark is stored as a digit in the text of column 0: 0 stands for unchecked and 4 for
  // checked.
  EXPECT_EQ(ReadFormatCheckDigit(rows->GetItemText(1, 0)), 0);
  EXPECT_EQ(m_frame->GetCheckedTypeCount(), n - 1);
  // The "all" option follows the rows: one unchecked row is enough to clear it, and checking that
  // row again sets it.
  EXPECT_FALSE(AllOptionSelected());
  // Checked again: every row is checked, and so is the option.
  ClickRow(1);
  EXPECT_EQ(ReadFormatCheckDigit(rows->GetItemText(1, 0)), 4);
  EXPECT_TRUE(AllOptionSelected());
  // A click beyond the rows does nothing.
  ClickRow(n + 1);
  EXPECT_EQ(m_frame->GetCheckedTypeCount(), n);
  // The option's click comes before it toggles: selected now means "none".
  Click(L"ListCheckAllType");
  EXPECT_EQ(m_frame->GetCheckedTypeCount(), 0);
  for (int i = 0; i < rows->GetCount(); ++i) EXPECT_EQ(ReadFormatCheckDigit(rows->GetItemText(i, 0)), 0);
  // Puts the option into the unselected state by hand, so the next click is known to start from
  // there. The handler reads the state before the toggle, so unselected means "check every row".
  m_frame->FindControl<COptionUI>(L"ListCheckAllType")->Selected(false, false);
  Click(L"ListCheckAllType");
  EXPECT_EQ(m_frame->GetCheckedTypeCount(), n);
  for (int i = 0; i < rows->GetCount(); ++i) EXPECT_EQ(ReadFormatCheckDigit(rows->GetItemText(i, 0)), 4);
}

TEST_F(MainWindowCommands, NothingCheckedAsksForAFormatAndStaysOnThePage) {
  if (!HavePlugins()) GTEST_SKIP() << "no plug-ins built in bin/type";
  EnterFormatPage();
  Click(L"ListCheckAllType");
  ASSERT_EQ(m_frame->GetCheckedTypeCount(), 0);
  DialogAnswerer answer;
  Click(L"btnNext_TypeList");
  EXPECT_EQ(answer.Count(), 1);
  EXPECT_EQ(answer.Texts().at(0), ReadMessageText(L"SelectRecoverType"));
  EXPECT_EQ(CurrentPage(), kPageDeepScanFormats);
  EXPECT_FALSE(m_frame->GetScanControl()->IsRunning());
  // The refusal comes before the chosen tags are handed over, so the scan control is left as it
  // was.
  EXPECT_TRUE(m_frame->GetScanControl()->m_vecSelectedTags.empty());
}

TEST_F(MainWindowCommands, TheChosenFormatsAndOptionsReachTheDeepScan) {
  if (!HavePlugins()) GTEST_SKIP() << "no plug-ins built in bin/type";
  g_nScanMode = SCAN_MODE_DEEP;
  EnterFormatPage();
  // The tag is kept before the row is unchecked, so that the test can later prove that exactly
  // this format is missing from the scan.
  const std::wstring unchecked = m_frame->GetFormatList().GetRow(0)->Tag;
  ClickRow(0);
  CScanControl* scan = m_frame->GetScanControl();
  // Kind 0 makes the scan read the file in m_strTargetPath. Kind 1, used further down, takes the
  // volume in m_pTargetVolume instead.
  scan->m_nTargetKind = 0;
  scan->m_strTargetPath = qx::Utf8ToWide(ScratchFile("image", 256 * 1024).string());
  AdvScanOptions& options = m_frame->GetAdvScanOptions();
  options.RangeEnabled = 1;
  options.StepSize = 1024;
  options.SizeFilterEnabled = 1;
  options.MinFileSize = 0;
  options.MaxFileSize = 4 * kOneMiB;
  DialogAnswerer answer;
  Click(L"btnNext_TypeList");
  // With false, GetSelectedTags returns the checked rows only, here all but one. The scan control
  // has to hold the same tags in the same order.
  std::vector<std::wstring> want = m_frame->GetFormatList().GetSelectedTags(false);
  const size_t listedCount = m_frame->GetFormatList().GetRows().size();
  EXPECT_EQ(want.size(), listedCount - 1);
  EXPECT_EQ(std::find(want.begin(), want.end(), unchecked), want.end());
  EXPECT_EQ(scan->m_vecSelectedTags, want);
  EXPECT_EQ(m_frame->GetDeepScanSetup().GetOptions().StepSize, 1024);
  EXPECT_EQ(m_frame->GetDeepScanSetup().GetOptions().MaxFileSize, 4 * kOneMiB);
  // Fatal, because the bound tags and the status below are results of the scan and mean nothing
  // until it has ended.
  ASSERT_TRUE(PumpUntil([&] { return !scan->IsRunning(); }, 10000));
  // The scan bound exactly the chosen plug-ins.
  std::vector<std::wstring> bound = m_frame->GetDeepScanSetup().GetLastBoundTags();
  // The plug-ins may be bound in another order than the rows are listed, so both vectors are
  // sorted before they are compared.
  std::sort(bound.begin(), bound.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(bound, want);
  EXPECT_EQ(m_frame->GetDeepScanSetup().GetLastStatus(), DeepScanStatus::Completed);
  PumpFor(100);  // the end of the scan reaches the window
  // "all" takes every listed row, checked or not.
  m_frame->StartDeepScan(true);
  EXPECT_EQ(scan->m_vecSelectedTags.size(), listedCount);
  // The second scan reads the same scratch file, so it too has to end before RemoveScratch deletes
  // it.
  ASSERT_TRUE(PumpUntil([&] { return !scan->IsRunning(); }, 10000));
  PumpFor(100);
  RemoveScratch();
}

TEST_F(MainWindowCommands, ImageScanUsesOnlyItsFixedFormats) {
  g_nScanMode = SCAN_MODE_DEEP;
  CScanControl* scan = m_frame->GetScanControl();
  scan->m_vecSelectedTags = {L"FILE_TYPE_GIF"};  // left from an earlier deep scan
  const std::wstring image = qx::Utf8ToWide(ScratchFile("phone", 64 * 1024).string());
  DialogAnswerer answer;
  m_frame->StartImageScan(image, false);
  // The leftover GIF tag has to be gone: an image scan replaces the selected tags and does not add
  // to them. The flag picks the fixed set, and true leaves just the SQLite format.
  EXPECT_EQ(scan->m_vecSelectedTags, GetImageScanTags(false));
  EXPECT_EQ(scan->m_nTargetKind, 0);
  EXPECT_EQ(scan->m_strTargetPath, image);
  EXPECT_EQ(CurrentPage(), kPagePartitionScan);
  ASSERT_TRUE(PumpUntil([&] { return !scan->IsRunning(); }, 10000));
  // Lets the window handle the end of the first scan before the second one starts on the same scan
  // control.
  PumpFor(100);
  m_frame->StartImageScan(image, true);
  EXPECT_EQ(scan->m_vecSelectedTags, std::vector<std::wstring>{L"FILE_TYPE_SQLite"});
  ASSERT_TRUE(PumpUntil([&] { return !scan->IsRunning(); }, 10000));
  PumpFor(100);
  RemoveScratch();
}

TEST_F(MainWindowCommands, BackFromTheFormatPageEmptiesTheList) {
  if (!HavePlugins()) GTEST_SKIP() << "no plug-ins built in bin/type";
  EnterFormatPage();
  ClickRow(0);
  // Set to 0 so that the 1 expected at the end can only come from the Back button.
  m_frame->GetScanControl()->m_nTargetKind = 0;
  Click(L"btnPrev_TypeList");
  EXPECT_EQ(CurrentPage(), kPageDeepScanTargets);
  EXPECT_EQ(FormatRows()->GetCount(), 0);
  EXPECT_EQ(m_frame->GetTypeCount(), 0);
  // Unchecking row 0 had cleared this option, so finding it selected shows that Back resets the
  // option together with the rows.
  EXPECT_TRUE(AllOptionSelected());
  EXPECT_EQ(m_frame->GetScanControl()->m_nTargetKind, 1);
}

// ---- the close prompt ----

TEST_F(MainWindowCommands, ClosePromptAsksAndCanBeSwitchedOff) {
  // No setting: the prompt shows, with its check box; "no" keeps the window.
  {
    // Answers "no" with the box ticked. The tick is stored even though the close is refused, which
    // the registry check below relies on.
    DialogAnswerer answer(L"btnClose", /*tick=*/true);
    Click(L"btnClose");
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(answer.Texts().at(0), GetUIText(L"CloseProgram"));
    EXPECT_TRUE(answer.CheckShown().at(0));
  }
  // Gives a wrongly accepted close time to take effect, so that IsOpen below is a real check.
  PumpFor(50);
  EXPECT_TRUE(IsOpen());
  // The box was ticked: the next close asks nothing.
  uint32_t hint = 1;
  ASSERT_TRUE(qx::RegReadDword(qx::RegistryHive::LocalMachine, kHintKey, L"hint", &hint));
  EXPECT_EQ(hint, 0u);
  DialogAnswerer none;
  Click(L"btnClose");
  EXPECT_TRUE(PumpUntil([&] { return !IsOpen(); }));
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(MainWindowCommands, YesClosesWithoutTouchingTheSetting) {
  DialogAnswerer answer(L"btnYes");
  Click(L"btnClose");
  EXPECT_TRUE(PumpUntil([&] { return !IsOpen(); }));
  EXPECT_EQ(answer.Count(), 1);
  // The box was not ticked, so the prompt is still wanted the next time.
  EXPECT_TRUE(IsClosePromptWanted());
}

// A scan that runs until it is stopped.
class SlowDeepScan {
 public:
  // The scan body is static and so shared by every scan control; it has to be set before Start.
  // The lambda keeps a pointer to this object, so the object has to outlive the scan.
  SlowDeepScan() {
    CScanControl::SetScanBody(CScanControl::ScanBody::Deep, [this](CScanControl& s) {
      running = true;
      while (!s.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      running = false;
    });
  }
  // Removes the body, which would otherwise point to a destroyed object when a later test starts a
  // deep scan.
  ~SlowDeepScan() { CScanControl::SetScanBody(CScanControl::ScanBody::Deep, nullptr); }
  // Atomic because the scan's thread writes it while the test's thread polls it.
  std::atomic<bool> running{false};
};

TEST_F(MainWindowCommands, ClosingDuringAScanStopsItAndDoesNotHang) {
  SlowDeepScan body;
  g_nScanMode = SCAN_MODE_DEEP;
  CScanControl* scan = m_frame->GetScanControl();
  ASSERT_TRUE(scan->Start());
  // Waits until the body has really been entered, so that the close meets a scan at work and not
  // one that is still starting.
  ASSERT_TRUE(PumpUntil([&] { return body.running.load(); }));
  // "No": the window stays and the scan goes on.
  {
    DialogAnswerer answer(L"btnClose");
    Click(L"btnClose");
    EXPECT_EQ(answer.Count(), 1);
  }
  PumpFor(50);
  EXPECT_TRUE(IsOpen());
  EXPECT_TRUE(scan->IsRunning());
  // "Yes": the scan is stopped and the window goes, within the stop's bound.
  DialogAnswerer answer(L"btnYes");
  // The steady clock does not jump when the system time is changed, so the measured duration is
  // reliable.
  const auto start = std::chrono::steady_clock::now();
  Click(L"btnClose");
  // The wait of 8 seconds is longer than the 6 second limit below, so a stop that takes 7 seconds
  // still closes the window and fails on the time alone.
  EXPECT_TRUE(PumpUntil([&] { return !IsOpen(); }, 8000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  // The body clears this flag as its last step, so false proves that its loop was left. The scan
  // pointer came from the frame and is not used once the window is gone.
  EXPECT_FALSE(body.running.load());
}

// ---- the main menu and the companion products ----

TEST_F(MainWindowCommands, MainMenuAndItsCommands) {
  Click(L"btnMainMenu");
  CMenuWnd* first = m_frame->GetMainMenu();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->HasItem(L"menuUpdate"));
  EXPECT_TRUE(first->HasItem(L"menuAbout"));
  first->Close();
  Click(L"btnMen");  // a new menu takes the place of the last one
  ASSERT_NE(m_frame->GetMainMenu(), nullptr);
  m_frame->GetMainMenu()->Close();

  const struct {
    const wchar_t* item;
    const wchar_t* handler;  // null: no handler, no dialog
    int dialogs;
  } cases[] = {
      {L"menuRestore", L"RecoverChecked", 1},         // nothing checked: it says so
      {L"MENUREVIEW", L"PreviewSelected", 1},         // no row selected: it says so
      {L"menuUpdate", L"StartManualUpdateCheck", 1},  // no update host: it says so
      {L"menuAbout", nullptr, 1},                     // the about dialog
      {L"menuFeedback", nullptr, 1},                  // no statistics service: it says so
      {L"menuSomethingElse", nullptr, 0},
  };
  for (const auto& c : cases) {
    // The base class is used here and not DialogAnswerer, because the about dialog is not a
    // message box and would not be counted.
    apptest::DialogCloser answer;
    m_frame->ClearHandlerTrace();
    m_frame->OnMenuCommand(c.item);
    PumpFor(60);
    // Only the cases that name a handler are looked up in the trace; the others are judged by
    // their dialog count alone.
    if (c.handler) {
      EXPECT_TRUE(Traced(c.handler)) << Narrow(c.item);
    }
    EXPECT_EQ(answer.Count(), c.dialogs) << Narrow(c.item);
  }
  m_frame->OnMenuCommand(nullptr);  // nothing
  // A chosen item reaches the window as a message (and its answer is a message box).
  DialogAnswerer answer;
  m_frame->ClearHandlerTrace();
  Click(L"btnMainMenu");
  ASSERT_TRUE(m_frame->GetMainMenu()->TriggerItem(L"menuUpdate"));
  // The menu's choice is delivered as a message, so the handler runs only once events are pumped,
  // not inside TriggerItem.
  EXPECT_TRUE(PumpUntil([&] { return Traced(L"StartManualUpdateCheck"); }, 2000));
}

TEST_F(MainWindowCommands, CompanionProductStartsOnlyAnInstalledTrustedProgram) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("qxr_companion_" + std::to_string(getpid()));
  fs::create_directories(folder);
  // An explicit chmod gives exactly this mode whatever the process umask is; only the owner may
  // write to the folder.
  chmod(folder.c_str(), 0755);
  const fs::path marker = folder / "started";
  const fs::path program = folder / "AndroidRecover-qx";
  { std::ofstream(program) << "#!/bin/sh\necho \"$#\" > '" << marker.string() << "'\n"; }
  // The stream above is already closed, so the script is complete and no longer open for writing
  // when it is started. It needs the execute bit to run as a program.
  chmod(program.c_str(), 0755);
  // Not installed and no installer set up: says so; nothing starts.
  {
    DialogAnswerer answer;
    Click(L"btnQXAndroidRecover");
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(answer.Texts().at(0), ReadMessageText(L"ServiceNotSetUp"));
  }
  // The value names the folder and not the program file; the program's own file name is added by
  // the code under test.
  ASSERT_TRUE(qx::RegWriteString(qx::RegistryHive::LocalMachine, L"SOFTWARE\\QXAndroidRecover", L"Path",
                                 qx::Utf8ToWide(folder.string())));
  DialogAnswerer answer;
  Click(L"btnQXAndroidRecover");
  // The shell creates the marker empty before echo writes to it, so waiting for the file alone
  // could read an empty string. A size above zero shows that text has arrived.
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 5000));
  std::ifstream in(marker);
  std::string args;
  in >> args;
  EXPECT_EQ(args, "0");  // started with no arguments
  EXPECT_EQ(answer.Count(), 0);
  EXPECT_TRUE(Find(L"btnQXAndroidRecover")->IsVisible());
  // Without this the product would still be registered in later runs, and the "not installed" half
  // of the test would fail.
  qx::RegDeleteValue(qx::RegistryHive::LocalMachine, L"SOFTWARE\\QXAndroidRecover", L"Path");
  fs::remove_all(folder);
}

// ---- the advanced settings ----

TEST_F(MainWindowCommands, AdvancedSettingsAreRefusedForAnImageFile) {
  m_frame->GetScanControl()->m_nTargetKind = 0;
  DialogAnswerer answer;
  Click(L"btn_AdvSetting");
  EXPECT_EQ(answer.Count(), 1);
  EXPECT_EQ(answer.Texts().at(0), ReadMessageText(L"NoSupportVirtualDisk"));
}

// Opens the dialog over the main window for a volume of diskSize bytes and runs actions on it
// while it is shown; true when it was left to start the scan.
class AdvDialogRun {
 public:
  // The click that opens the dialog does not return until the dialog is left, so the test cannot
  // act on it directly. The timer fires inside the dialog's event loop and runs the actions there.
  // Build this object before the click. The scan control then points to m_volume, so clear that
  // pointer before this object goes away.
  AdvDialogRun(CMainFrame* frame, uint64_t diskSize, std::function<void(CAdvSettingDlg&)> act)
      : m_act(std::move(act)) {
    m_volume.Length = diskSize;
    CScanControl* scan = frame->GetScanControl();
    scan->m_nTargetKind = 1;
    scan->m_pTargetVolume = &m_volume;
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      for (WindowImplBase* w : WindowImplBase::GetAllWindows()) {
        auto* dlg = dynamic_cast<CAdvSettingDlg*>(w);
        // Waits until the dialog is visible. The flag is set before the actions run, because an
        // action may open a message box whose event loop lets the timer fire again; the actions
        // would then run twice.
        if (dlg && dlg->IsWindowVisible() && !m_done) {
          m_done = true;
          seenSize = dlg->m_ullDiskSize;
          m_act(*dlg);
        }
      }
    });
    m_timer.start(20);
  }
  uint64_t seenSize = 0;

 private:
  VolumeEntry m_volume;
  QTimer m_timer;
  bool m_done = false;
  std::function<void(CAdvSettingDlg&)> m_act;
};

// A fatal assertion needs a function returning void, and it leaves only this helper: the caller
// goes on after a failed click.
void ClickIn(CAdvSettingDlg& dlg, const wchar_t* name) {
  ASSERT_TRUE(apptest::ClickIn(&dlg, name)) << Narrow(name);
}

TEST_F(MainWindowCommands, AdvancedSettingsScanStartsTheDeepScanWithTheTypedRange) {
  // The start is what counts here: the volume has no device, so the scan ends at once with
  // a message, which is answered.
  DialogAnswerer answer;
  g_nScanMode = SCAN_MODE_DEEP;
  if (HavePlugins()) EnterFormatPage();
  // 10 MB plus 90 MB ends exactly at the 100 MB disk's end, the largest range that still fits. Add
  // puts the typed range into the record, and the option named "4096" gives the step size.
  AdvDialogRun run(m_frame, 100 * kOneMiB, [](CAdvSettingDlg& dlg) {
    dlg.FindControl(L"beginScanPos")->SetText(L"10");
    dlg.FindControl(L"ScanSize")->SetText(L"90");
    ClickIn(dlg, L"btnAdd");
    dlg.FindControl<COptionUI>(L"4096")->Selected(true, false);
    ClickIn(dlg, L"btnScan");
  });
  m_frame->ClearHandlerTrace();
  Click(L"btn_AdvSetting");
  EXPECT_EQ(run.seenSize, 100 * kOneMiB);
  const AdvScanOptions& o = m_frame->GetAdvScanOptions();
  EXPECT_EQ(o.RangeEnabled, 1);
  EXPECT_EQ(o.BeginPos, 10 * kOneMiB);
  EXPECT_EQ(o.ScanSize, 90 * kOneMiB);
  EXPECT_EQ(o.StepSize, 4096);
  EXPECT_TRUE(Traced(L"StartDeepScan"));
  // The options reach the deep-scan setup only when there are formats to scan with, so these two
  // checks need plug-ins. The record and the trace are checked either way.
  if (HavePlugins()) {
    EXPECT_EQ(m_frame->GetDeepScanSetup().GetOptions().BeginPos, 10 * kOneMiB);
    EXPECT_EQ(m_frame->GetDeepScanSetup().GetOptions().StepSize, 4096);
  }
  PumpUntil([&] { return !m_frame->GetScanControl()->IsRunning(); }, 5000);
  PumpFor(100);
  // The volume lives inside run, which is destroyed before TearDown closes the window, so the scan
  // control must not keep pointing to it.
  m_frame->GetScanControl()->m_pTargetVolume = nullptr;
}

TEST_F(MainWindowCommands, AdvancedSettingsCloseLeavesTheRecordOutOfForce) {
  // Starts in force so that the 0 expected later shows that closing the dialog switched the record
  // off.
  m_frame->GetAdvScanOptions().RangeEnabled = 1;
  AdvDialogRun run(m_frame, 100 * kOneMiB, [](CAdvSettingDlg& dlg) {
    dlg.FindControl(L"beginScanPos")->SetText(L"1");
    dlg.FindControl(L"ScanSize")->SetText(L"2");
    ClickIn(dlg, L"btnAdd");
    ClickIn(dlg, L"btnClose");
  });
  m_frame->ClearHandlerTrace();
  Click(L"btn_AdvSetting");
  const AdvScanOptions& o = m_frame->GetAdvScanOptions();
  EXPECT_EQ(o.RangeEnabled, 0);
  EXPECT_EQ(o.BeginPos, kOneMiB);  // the edited fields stay in the record
  EXPECT_FALSE(Traced(L"StartDeepScan"));
  m_frame->GetScanControl()->m_pTargetVolume = nullptr;
}

// The dialog on its own, shown without a modal run.
class AdvDialog : public ::testing::Test {
 protected:
  // Fill in options before calling this, since the dialog takes its starting values from them. The
  // hook collects message keys instead of opening boxes, so a refused input does not block the
  // test.
  void Open(uint64_t diskSize) {
    CAdvSettingDlg::SetMessageFunctionForTest([this](const wchar_t* key) { messages.emplace_back(key); });
    dlg = std::make_unique<CAdvSettingDlg>(nullptr, diskSize, &options);
    ASSERT_TRUE(dlg->Create(qx::kNoWindow, L"", kUiWsDialog));
    PumpFor(30);
  }
  void TearDown() override {
    // OK, Scan or Escape may have closed the window already. The dialog is released before the
    // hook is removed, because the hook points to this fixture and the dialog may call it while it
    // lives.
    if (dlg && dlg->IsWindow()) dlg->DestroyWindow();
    PumpFor(10);
    dlg.reset();
    CAdvSettingDlg::SetMessageFunctionForTest(nullptr);
  }
  std::wstring Text(const wchar_t* name) const { return dlg->FindControl(name)->GetText(); }
  void Set(const wchar_t* name, const wchar_t* text) { dlg->FindControl(name)->SetText(text); }
  void Press(const wchar_t* name) { ClickIn(*dlg, name); }
  CListUI* Ranges() const { return dlg->FindControl<CListUI>(L"listScanPos"); }
  std::wstring LastMessage() const { return messages.empty() ? L"" : messages.back(); }

  AdvScanOptions options;
  std::unique_ptr<CAdvSettingDlg> dlg;
  std::vector<std::wstring> messages;
};

TEST_F(AdvDialog, TypedRangesTheirErrorsAndRemoval) {
  Open(100 * kOneMiB);
  // The cases run in order on one dialog. The first four have to leave the list empty for the
  // fifth to be taken: 10 + 91 = 101 passes the disk's 100 MB, while 10 + 90 just fits. The sixth
  // is valid by itself and is refused because a range is already listed.
  const struct {
    const wchar_t* begin;
    const wchar_t* size;
    const wchar_t* message;  // null: taken
  } cases[] = {
      {L"", L"5", L"ErrorInputInBeginPos"},
      {L"5", L"", L"ErrorInputInScanSize"},
      {L"-1", L"5", L"ErrorInputInvalidSize"},  // refused, not turned into a huge begin
      {L"10", L"91", L"ErrorInputOverSize"},
      {L"10", L"90", nullptr},
      {L"1", L"1", L"AddOnlyOne"},
  };
  for (const auto& c : cases) {
    messages.clear();
    Set(L"beginScanPos", c.begin);
    Set(L"ScanSize", c.size);
    Press(L"btnAdd");
    EXPECT_EQ(LastMessage(), c.message ? c.message : L"") << Narrow(c.begin) << " " << Narrow(c.size);
  }
  ASSERT_EQ(Ranges()->GetCount(), 1);
  EXPECT_EQ(Ranges()->GetItemText(0, 0), L"10 MB");
  EXPECT_EQ(Ranges()->GetItemText(0, 1), L"90 MB");
  EXPECT_EQ(options.BeginPos, 10 * kOneMiB);
  EXPECT_EQ(options.ScanSize, 90 * kOneMiB);
  // A click left of the remove icon does nothing; one on it removes the range.
  TNotifyUI click;
  click.sType = notify::kItemClick;
  click.pSender = Ranges();
  click.nItem = 0;
  // The row spans x from 10 to 410. The first click at 310 lies 100 pixels from the right edge,
  // and the second at 390 lies 20 pixels from it, on the icon.
  click.rcItem = QRect(10, 100, 400, 30);
  click.ptMouse = QPoint(10 + 400 - 100, 110);
  dlg->GetPaintManager()->SendNotify(click);
  EXPECT_EQ(Ranges()->GetCount(), 1);
  click.ptMouse = QPoint(10 + 400 - 20, 110);
  dlg->GetPaintManager()->SendNotify(click);
  EXPECT_EQ(Ranges()->GetCount(), 0);
  // Removing the row also clears the record, so the deleted range cannot reach a scan.
  EXPECT_EQ(options.BeginPos, 0u);
  EXPECT_EQ(options.ScanSize, 0u);
  // And a new one can be added.
  messages.clear();
  Set(L"beginScanPos", L"0");
  Set(L"ScanSize", L"100");
  Press(L"btnAdd");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(options.ScanSize, 100 * kOneMiB);
}

TEST_F(AdvDialog, OkTakesTheSliderAndTheSizeFilter) {
  Open(100 * kOneMiB);
  auto* slider = dlg->FindControl<CSliderRangeUI>(L"ScanRange");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetStartValue(), 0);
  EXPECT_EQ(slider->GetEndValue(), 100);
  EXPECT_EQ(Text(L"EndScanPercent"), L"100%");
  // Equal bounds with the filter on: refused, the dialog stays and nothing is taken.
  dlg->FindControl<COptionUI>(L"FileSizeLimit")->Selected(true, false);
  // The minimum has to be strictly below the maximum, so 5 and 5 is the tightest pair that is
  // refused.
  Set(L"minFileSize", L"5");
  Set(L"maxFileSize", L"5");
  Press(L"btnOk");
  EXPECT_EQ(LastMessage(), L"ErrorMinBiger");
  EXPECT_TRUE(dlg->IsWindow());
  EXPECT_EQ(options.RangeEnabled, 0);
  Set(L"minFileSize", L"-5");
  // Scan checks the input just as OK does; when it is refused, m_bStartScan stays 0 and no scan
  // follows.
  Press(L"btnScan");
  EXPECT_EQ(LastMessage(), L"ErrorInputInvalidSize");
  EXPECT_EQ(dlg->m_bStartScan, 0);
  // Valid bounds and the whole slider: the whole device.
  Set(L"minFileSize", L"1");
  Set(L"maxFileSize", L"64");
  Press(L"btnOk");
  EXPECT_EQ(options.RangeEnabled, 1);
  EXPECT_EQ(options.SizeFilterEnabled, 1);
  EXPECT_EQ(options.MinFileSize, kOneMiB);
  EXPECT_EQ(options.MaxFileSize, 64 * kOneMiB);
  // No range was typed, so the slider decides: 0% to 100% of 100 MB gives begin 0 and the full
  // size.
  EXPECT_EQ(options.BeginPos, 0u);
  EXPECT_EQ(options.ScanSize, 100 * kOneMiB);
  EXPECT_EQ(dlg->m_bStartScan, 0);
}

TEST_F(AdvDialog, OpensFromTheRecordWithSixtyFourBitMegabytes) {
  // A 16 TB disk with a range 5,000,000 MB in: more megabytes than 32 bits hold.
  const uint64_t disk = 16ull * 1000 * 1000 * 1000 * 1000;
  options.RangeEnabled = 1;
  options.SizeFilterEnabled = 1;
  options.MinFileSize = 512;
  options.MaxFileSize = 10737418240ull;
  // In bytes this is 5,242,880,000,000, far above what 32 bits hold, so the position has to stay
  // 64-bit all the way to the edit's text.
  options.BeginPos = 5000000ull * kOneMiB;
  options.ScanSize = 4200000ull * kOneMiB;
  options.StepSize = 8192;
  Open(disk);
  EXPECT_EQ(Text(L"beginScanPos"), L"5000000");
  EXPECT_EQ(Text(L"ScanSize"), L"4200000");
  ASSERT_EQ(Ranges()->GetCount(), 1);
  EXPECT_EQ(Ranges()->GetItemText(0, 0), L"5000000 MB");
  EXPECT_TRUE(dlg->FindControl<COptionUI>(L"FileSizeLimit")->IsSelected());
  EXPECT_TRUE(dlg->FindControl(L"minFileSize")->IsEnabled());
  EXPECT_EQ(Text(L"minFileSize"), L"0");  // 512 bytes show as 0 MB
  EXPECT_EQ(Text(L"maxFileSize"), L"10240");
  EXPECT_TRUE(dlg->FindControl<COptionUI>(L"8192")->IsSelected());
  auto* slider = dlg->FindControl<CSliderRangeUI>(L"ScanRange");
  EXPECT_EQ(slider->GetStartValue(), 32);  // 5,242,880,000,000 of 16,000,000,000,000 bytes
  // The range ends at 9,646,899,200,000 bytes, which is 60.29% of the disk and is cut to 60; the
  // start at 32.77% is likewise cut to 32.
  EXPECT_EQ(slider->GetEndValue(), 60);
  EXPECT_EQ(Text(L"StartScanPercent"), L"32%");
}

TEST_F(AdvDialog, ADeviceOfSizeZeroDividesByNothing) {
  options.RangeEnabled = 1;
  options.BeginPos = 4 * kOneMiB;
  options.ScanSize = 4 * kOneMiB;
  Open(0);
  auto* slider = dlg->FindControl<CSliderRangeUI>(L"ScanRange");
  // A percentage is a position divided by the device size, so size 0 needs its own path: both ends
  // show 0, and OK then replaces the 4 MB range in the record with an empty one.
  EXPECT_EQ(slider->GetStartValue(), 0);
  EXPECT_EQ(slider->GetEndValue(), 0);
  EXPECT_EQ(Text(L"EndScanPercent"), L"0%");
  Press(L"btnOk");
  EXPECT_EQ(options.BeginPos, 0u);
  EXPECT_EQ(options.ScanSize, 0u);
}

TEST_F(AdvDialog, FileSizeLimitEnablesItsEditsAndRenameIsSaved) {
  // The setting is global to the process, so its value is kept here and put back at the end of the
  // test.
  const int keptRename = g_ConfigSettings.RenameFile;
  g_ConfigSettings.RenameFile = 1;
  Open(100 * kOneMiB);
  EXPECT_FALSE(dlg->FindControl<COptionUI>(L"FileSizeLimit")->IsSelected());
  EXPECT_FALSE(dlg->FindControl(L"minFileSize")->IsEnabled());
  Press(L"FileSizeLimit");  // unchecked at the click: it is being checked
  EXPECT_TRUE(dlg->FindControl(L"minFileSize")->IsEnabled());
  EXPECT_TRUE(dlg->FindControl(L"maxFileSize")->IsEnabled());
  // Sets the state that the toggle would have reached. The next click then finds the option
  // checked, takes it as being unchecked and disables the edits.
  dlg->FindControl<COptionUI>(L"FileSizeLimit")->Selected(true, false);
  Press(L"FileSizeLimit");
  EXPECT_FALSE(dlg->FindControl(L"minFileSize")->IsEnabled());
  dlg->FindControl<COptionUI>(L"FileSizeLimit")->Selected(false, false);
  EXPECT_TRUE(dlg->FindControl<COptionUI>(L"RenameFile")->IsSelected());
  dlg->FindControl<COptionUI>(L"RenameFile")->Selected(false, false);
  Press(L"btnScan");
  EXPECT_EQ(dlg->m_bStartScan, 1);
  EXPECT_EQ(options.RangeEnabled, 1);
  EXPECT_EQ(options.SizeFilterEnabled, 0);
  // Leaving through Scan writes the changed check box back to the global settings.
  EXPECT_EQ(g_ConfigSettings.RenameFile.load(), 0);
  g_ConfigSettings.SetRenameFile(keptRename);
}

TEST_F(AdvDialog, EscapeLeavesLikeCancel) {
  options.RangeEnabled = 1;
  Open(100 * kOneMiB);
  // False means the key was not handled, so Return does not leave the dialog. Escape is handled
  // and takes the record out of force, as Close does.
  EXPECT_FALSE(dlg->ResponseDefaultKeyEvent(kVkReturn));
  EXPECT_TRUE(dlg->ResponseDefaultKeyEvent(kVkEscape));
  EXPECT_EQ(options.RangeEnabled, 0);
  EXPECT_EQ(dlg->m_bStartScan, 0);
}

// ---- pictures ----

TEST(MainWindowScreenshot, FormatList) {
  CMainFrame* frame = apptest::NewMainWindow();
  ASSERT_NE(frame, nullptr);
  EnumPluginFormats(apptest::ProgramFolder(), &frame->GetScanControl()->m_vecFormatTags);
  frame->ShowFileTypePage(true);
  // Unchecks one row so that the picture shows both kinds of check mark; the guard keeps row 1
  // from being used when the list is shorter.
  if (frame->GetTypeCount() > 1) frame->ToggleFormatRow(1);
  PumpFor(80);
  ASSERT_FALSE(apptest::SaveScreenshot(frame->GetWidget(), "main_window_format_list").isNull());
  // No fixture is used here, so the test has to close the window itself.
  apptest::CloseMainWindow(frame);
}

TEST(MainWindowScreenshot, AdvancedSettings) {
  AdvScanOptions options;
  options.RangeEnabled = 1;
  options.SizeFilterEnabled = 1;
  // 20480 MB of 128000 MB is 16%, and the range ends at 61440 MB, which is 48%, so the slider in
  // the picture stands clear of both ends.
  options.BeginPos = 20480 * kOneMiB;
  options.ScanSize = 40960 * kOneMiB;
  // The dialog works on options through a pointer, so options is declared first and is destroyed
  // after the dialog.
  CAdvSettingDlg dlg(nullptr, 128000 * kOneMiB, &options);
  ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", kUiWsDialog));
  dlg.CenterWindow();
  PumpFor(80);
  ASSERT_FALSE(apptest::SaveScreenshot(dlg.GetWidget(), "advanced_settings").isNull());
  dlg.DestroyWindow();
  PumpFor(20);
}

}  // namespace
