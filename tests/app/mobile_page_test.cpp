// The phone pages of the main window, offscreen: the home page's phone link, the worker's
// notifications moving through the pages (a phone played by the fake adb, and scripted
// notifications for the edge cases), the rows of a real database made by sqlite, the
// deleted-rows filter and the text export.
#include "app/mobile_page.h"

#include <QThread>
#include <fstream>
#include <set>
#include <sstream>

#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app_test_support.h"
#include "common/language/language.h"
#include "common/ui_format.h"
#include "fake_phone.h"
#include "phone_test_support.h"

namespace {

using namespace apptest;
using namespace qx::ui;
using phonetest::FakePhone;
namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class PhonePages : public MainWindowTest {
 protected:
  void SetUp() override { OpenWindow(); }
  void TearDown() override {
    qxapp::CMobilePage::SetSavePathChooser(nullptr);
    CloseWindow(/*closeDialogs=*/true);
  }

  qxapp::CMobilePage* Page() const { return m_frame->GetMobilePage(); }
  CMobileWorker* Worker() const { return Page()->GetWorker(); }
  bool WorkerIdle() const { return Worker()->GetCommand() == MobileCmdNone && !Worker()->IsBusy(); }
  // Pumps until the worker has ended its command and the window has handled its reports.
  void WaitIdle(uint32_t ms = 60000) {
    ASSERT_TRUE(PumpUntil([this] { return WorkerIdle(); }, ms)) << "the phone command did not end";
    PumpFor(50);
  }
  bool Visible(const wchar_t* name) const { return Find(name) && Find(name)->IsVisible(); }
  std::wstring Text(const wchar_t* name) const { return Find(name) ? Find(name)->GetText() : L"<none>"; }
  void SetText(const wchar_t* name, const std::wstring& text) { Find(name)->SetText(text); }
  int Progress(const wchar_t* name) const { return m_frame->FindControl<CProgressUI>(name)->GetValue(); }
  CListUI* List(const wchar_t* name) const { return m_frame->FindControl<CListUI>(name); }
  // A notification as the worker sends it (every code but the progress is sent).
  intptr_t Notify(uintptr_t code, intptr_t lParam = 0) {
    return qx::CMessageBus::Instance().Send(m_frame->GetHWND(), WM_MOBILE_NOTIFY, code, lParam);
  }
  int VisibleRows(CListUI* list) const {
    int n = 0;
    for (int i = 0; i < list->GetCount(); ++i) n += list->IsRowVisible(list->GetRowAt(i)) ? 1 : 0;
    return n;
  }

  // Connects to the phone from the home page's link; the page the window shows afterwards.
  int ConnectFromHome() {
    Click(L"btnMobileRecover");
    EXPECT_EQ(CurrentPage(), qxapp::kPageMobileConnect);
    WaitIdle();
    return CurrentPage();
  }

  // The phone's SMS database: sms_512_utf8 from the generator (python's sqlite3, live and
  // deleted rows), put on the phone.
  void PutSmsDatabase(FakePhone& phone) {
    const fs::path db = phonetest::DatabaseFolder() / "sms_512_utf8.db";
    ASSERT_TRUE(fs::exists(db)) << "the database generator failed";
    phone.PutFile("/data/data/com.android.providers.telephony/databases/mmssms.db", ReadBytes(db));
  }

  // Connected, the SMS database pulled and read: the window shows the rows page.
  void ShowSmsRows(FakePhone& phone) {
    PutSmsDatabase(phone);
    ASSERT_EQ(ConnectFromHome(), qxapp::kPageMobileConnected);
    Click(L"btn_MobileDataRecover");
    ASSERT_EQ(CurrentPage(), qxapp::kPageMobileDatabases);
    Click(L"btn_MobileSmsRecover");
    EXPECT_EQ(CurrentPage(), qxapp::kPageMobileScan);
    EXPECT_EQ(Text(L"label_MobileScanTitle"), GetUIText(L"MobileCopyTitle"));
    WaitIdle(120000);
    ASSERT_EQ(CurrentPage(), qxapp::kPageMobileResults);
  }
};

// ---- the worker for real, against the fake adb ----

TEST_F(PhonePages, HomeLinkConnectsAndShowsWhatFailed) {
  const struct {
    const char* state;
    int page;
    const wchar_t* title;       // "label_MobileConnectTitle" afterwards (null: not checked)
    const wchar_t* background;  // "label_MobileConnectPrompt" afterwards
    bool driveHint, rootHint;
  } cases[] = {
      {"nodevice", qxapp::kPageMobileConnect, L"MobileNoConnect", L"mobile-connect-bg.png", true, false},
      {"offline", qxapp::kPageMobileConnect, L"MobileNoConnect", L"mobile-connect-bg.png", true, false},
      {"unrooted", qxapp::kPageMobileConnect, L"MobileNoRoot", L"mobile-connect-root.png", false, true},
      {"rooted", qxapp::kPageMobileConnected, nullptr, L"mobile-connect-bg.png", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    FakePhone phone(c.state);
    Click(L"btnMobileRecover");
    // The connect page as the start leaves it.
    EXPECT_EQ(CurrentPage(), qxapp::kPageMobileConnect);
    EXPECT_TRUE(Visible(L"btn_MobilePauseConnect"));
    EXPECT_FALSE(Visible(L"btn_MobileReconnect"));
    WaitIdle();
    EXPECT_EQ(CurrentPage(), c.page);
    if (c.title) {
      EXPECT_EQ(Text(L"label_MobileConnectTitle"), GetUIText(c.title));
    }
    EXPECT_EQ(Find(L"label_MobileConnectPrompt")->GetBkImage(), c.background);
    EXPECT_EQ(Visible(L"btn_DownloadDriveTool"), c.driveHint);
    EXPECT_EQ(Visible(L"btn_DownloadRootTool"), c.rootHint);
    EXPECT_EQ(Visible(L"btn_MobileReconnect"), c.driveHint || c.rootHint);
    EXPECT_EQ(Visible(L"btn_MobilePauseConnect"), !(c.driveHint || c.rootHint));
    if (c.rootHint) {
      EXPECT_EQ(Text(L"label_MobileDownloadTitle"),
                FormatUiText(GetUIText(L"MobileDownloadRool"), {GetUIText(L"RootApp")}));
    }
    if (c.driveHint) {
      EXPECT_EQ(Text(L"label_MobileDownloadTitle"),
                FormatUiText(GetUIText(L"MobileDownloadDrive"), {GetUIText(L"MobileHelper")}));
    }
    Click(L"btnPrev_MobileConnect");
    EXPECT_EQ(CurrentPage(), qxapp::kPageHome);
  }
}

TEST_F(PhonePages, PartitionsAreListedAndAnImageNeedsAChosenRow) {
  FakePhone phone("rooted", "android4");
  ASSERT_EQ(ConnectFromHome(), qxapp::kPageMobileConnected);
  Click(L"btn_MobileImageRecover");
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileImage);
  EXPECT_EQ(Text(L"label_MobileImageTitle"), GetUIText(L"MobileGetDiskTitle"));
  WaitIdle();
  ASSERT_EQ(CurrentPage(), qxapp::kPageMobileDisks);
  // The internal card, the external card and the data partition of the phone's outputs.
  CListUI* disks = List(L"listMobileDisk");
  ASSERT_EQ(disks->GetCount(), 3);
  const std::wstring card = FormatUiText(GetUIText(L"MobileCardInfo"), {7634944.0 / 1024 / 1024});
  EXPECT_EQ(disks->GetItemText(0, 0), card);
  EXPECT_EQ(disks->GetItemText(0, 1), L"/dev/block/mmcblk0");
  EXPECT_EQ(disks->GetItemText(1, 1), L"/dev/block/mmcblk1");
  EXPECT_EQ(disks->GetItemText(2, 1), L"/dev/block/mmcblk0p10");
  EXPECT_EQ(reinterpret_cast<const MobilePartition*>(disks->GetItemTag(2))->kind, MobilePartitionData);

  // No row chosen: "SelectDisk", nothing starts.
  {
    DialogCloser closer(DialogCloser::Scope::kMessages);
    Click(L"btnNext_MoblieDiskCtrl");
    EXPECT_EQ(closer.Count(), 1);
    EXPECT_TRUE(closer.Saw(L"SelectDisk"));
  }
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileDisks);
  EXPECT_TRUE(WorkerIdle());
  // A double click on a row is the next button: the chosen partition goes to the image, whose
  // folder chooser is answered with "cancel" (no image: back to the connected page).
  SetFolderChooserForTest([](qx::WindowId, const std::wstring&) {
    EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
    return std::wstring();
  });
  ASSERT_TRUE(disks->SelectItem(1));
  m_frame->GetPaintManager()->SendNotify(disks, notify::kItemActivate);
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileImage);
  EXPECT_EQ(Text(L"label_MobileImageTitle"), GetUIText(L"MobileGetImageTitle"));
  WaitIdle();
  SetFolderChooserForTest(nullptr);
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileConnected);
}

TEST_F(PhonePages, RowsOfARealDatabaseFilterAndExport) {
  FakePhone phone("rooted");
  ShowSmsRows(phone);
  phonetest::Expectation expect;
  ASSERT_TRUE(phonetest::LoadExpectation("sms_512_utf8", &expect));
  // The SMS list alone, one row per record, numbered from 1.
  CListUI* sms = List(L"listSQLiteSms");
  EXPECT_TRUE(sms->IsVisible());
  EXPECT_FALSE(Visible(L"listSQLiteContact"));
  EXPECT_FALSE(Visible(L"listSQLiteCall"));
  int deleted = 0;
  for (MobileRecord* r = Worker()->GetScanner()->FirstRecord(); r; r = r->next) deleted += r->deleted;
  ASSERT_EQ(sms->GetCount(), Worker()->GetScanner()->RecordCount());
  EXPECT_GE(sms->GetCount(), static_cast<int>(expect.live.size()));
  EXPECT_GT(deleted, 0);
  EXPECT_EQ(sms->GetItemText(0, 0), L"1");
  EXPECT_EQ(sms->GetItemText(sms->GetCount() - 1, 0), std::to_wstring(sms->GetCount()));
  EXPECT_EQ(Text(L"label_MobileBottomStatus"), MobileStatusText(sms->GetCount(), deleted));
  // Every row SQLite lists is on show, its address as SQLite stores it (column 2 of the
  // table: "address", hex of its UTF-8 text).
  std::multiset<std::wstring> shown;
  for (int i = 0; i < sms->GetCount(); ++i) shown.insert(sms->GetItemText(i, 2));
  for (const std::vector<std::string>& row : expect.live) {
    const std::string& address = row.at(2);
    ASSERT_EQ(address[0], 'T');
    std::string text;
    for (size_t i = 1; i + 1 < address.size(); i += 2)
      text += static_cast<char>(std::stoi(address.substr(i, 2), nullptr, 16));
    const auto at = shown.find(qx::Utf8ToWide(text));
    ASSERT_NE(at, shown.end()) << text;
    shown.erase(at);
  }

  // The deleted-rows filter follows its box.
  auto* box = m_frame->FindControl<CCheckBoxUI>(L"check_ShowDelete");
  box->SetCheck(true);
  PumpFor(50);
  EXPECT_EQ(VisibleRows(sms), deleted);
  box->SetCheck(false);
  PumpFor(50);
  EXPECT_EQ(VisibleRows(sms), sms->GetCount());
  box->SetCheck(true);
  PumpFor(50);

  // The export: asked on the window's thread, written as UTF-8 fixed-width text, hidden rows
  // included.
  const fs::path target = phone.Root() / "sms rows.txt";
  bool chooserOnUiThread = false;
  qxapp::CMobilePage::SetSavePathChooser([&](qx::WindowId) {
    chooserOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return qx::Utf8ToWide(target.string());
  });
  DialogCloser answer(DialogCloser::Scope::kMessages, L"btnYes");
  Click(L"btn_MobileExport");
  WaitIdle();
  ASSERT_TRUE(PumpUntil([&] { return answer.Count() >= 2; }, 5000));
  EXPECT_TRUE(answer.Saw(L"ExportTxt"));
  EXPECT_TRUE(answer.Saw(L"ExportSuc"));
  EXPECT_TRUE(chooserOnUiThread);
  const std::string written = ReadBytes(target);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = written.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(written.substr(at, end - at));
  ASSERT_EQ(static_cast<int>(lines.size()), sms->GetCount());
  // Row 1: its number padded to 10 and a space, then each text padded to 20 and a space
  // (a longer text gets none).
  std::wstring first = L"1" + std::wstring(10, L' ');
  for (int column = 1; column < 5; ++column) {
    const std::wstring cell = sms->GetItemText(0, column);
    first += cell + (cell.size() <= 20 ? std::wstring(20 - cell.size() + 1, L' ') : std::wstring());
  }
  EXPECT_EQ(lines[0], qx::WideToUtf8(first));
  EXPECT_EQ(lines.back().substr(0, 11),
            std::to_string(sms->GetCount()) + std::string(11 - std::to_string(sms->GetCount()).size(), ' '));
}

TEST_F(PhonePages, MissingDatabaseShowsTheEmptyListAndTheFailure) {
  FakePhone phone("rooted");
  ASSERT_EQ(ConnectFromHome(), qxapp::kPageMobileConnected);
  Click(L"btn_MobileDataRecover");
  DialogCloser closer(DialogCloser::Scope::kMessages);
  Click(L"btn_MobileContactRecover");
  WaitIdle(120000);
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileResults);
  EXPECT_TRUE(Visible(L"listSQLiteContact"));
  EXPECT_EQ(List(L"listSQLiteContact")->GetCount(), 0);
  ASSERT_TRUE(PumpUntil([&] { return closer.Count() >= 1; }, 5000));
  EXPECT_EQ(closer.Texts().at(0), FormatUiText(ReadMessageText(L"ScanFailed"), {101}));
}

TEST_F(PhonePages, StopEndsTheCommandAndANewOneStartsAtOnce) {
  FakePhone phone("rooted");
  phone.Set("FAKE_ADB_SLEEP", "2");
  Click(L"btnMobileRecover");
  ASSERT_TRUE(PumpUntil([this] { return Worker()->IsBusy(); }, 5000));
  PumpFor(300);
  // A second start while the first is stored is refused.
  {
    DialogCloser closer(DialogCloser::Scope::kMessages);
    Click(L"btn_MobileReconnect");
    EXPECT_TRUE(closer.Saw(L"OrderNoEnd"));
  }
  Click(L"btn_MobilePauseConnect");
  EXPECT_EQ(Worker()->GetCommand(), MobileCmdNone);
  // The aborted connect reports its failure: the hint and the reconnect button.
  ASSERT_TRUE(PumpUntil([this] { return Visible(L"btn_MobileReconnect"); }, 60000));
  phone.Set("FAKE_ADB_SLEEP", "0");
  Click(L"btn_MobileReconnect");
  WaitIdle();
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileConnected);
}

// ---- scripted notifications ----

TEST_F(PhonePages, HelperInstallStepsChooseThePage) {
  FakePhone phone("rooted");
  phone.Set("FAKE_ADB_SLEEP", "3");
  const struct {
    MobileCommand command;  // what the worker runs meanwhile (none: idle)
    intptr_t value;
    int page;              // -1: unchanged
    const wchar_t* title;  // "label_MobileImageCheckTitle" afterwards (null: unchanged)
  } cases[] = {
      {MobileCmdNone, 501, qxapp::kPageMobileInstall, L"InstallTool"},
      {MobileCmdNone, 503, -1, L"InstallBusybox"},
      {MobileCmdNone, 500, qxapp::kPageMobileConnected, nullptr},
      {MobileCmdNone, 505, qxapp::kPageMobileConnected, L"InstallBusybox"},
      {MobileCmdPullDatabase, 505, qxapp::kPageMobileScan, L"InstallBusybox"},
      {MobileCmdListPartitions, 505, qxapp::kPageMobileImage, L"InstallBusybox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.command != MobileCmdNone) {
      ASSERT_TRUE(Worker()->StartCommand(c.command, MobileDataSms, m_frame->GetHWND()));
      ASSERT_TRUE(PumpUntil([this] { return Worker()->IsBusy(); }, 5000));
    }
    m_frame->SelectMainTab(qxapp::kPageMobileConnect);
    const int before = CurrentPage();
    SetText(L"label_MobileImageCheckTitle", L"before");
    Notify(3, c.value);
    EXPECT_EQ(CurrentPage(), c.page < 0 ? before : c.page);
    EXPECT_EQ(Text(L"label_MobileImageCheckTitle"), c.title ? GetUIText(c.title) : L"before");
    if (c.value % 100 >= 1) {
      EXPECT_EQ(Progress(L"progress_MobileImageCheck"), static_cast<int>(c.value % 100) * 1000 / 5);
    }
    if (c.command != MobileCmdNone) {
      Page()->Stop();
      DialogCloser closer;
      WaitIdle();
    }
  }
}

TEST_F(PhonePages, ConnectFailureTextsAndIgnoredCodes) {
  // The root hint for "su: not found" in any case; the driver hint for any other text.
  for (const wchar_t* error : {L"su: not found", L"SU: Not Found"}) {
    const std::wstring text = error;
    Notify(MobileNotifyConnectFailed, reinterpret_cast<intptr_t>(&text));
    EXPECT_EQ(Text(L"label_MobileConnectTitle"), GetUIText(L"MobileNoRoot"));
    EXPECT_TRUE(Visible(L"btn_DownloadRootTool"));
    EXPECT_FALSE(Visible(L"btn_DownloadDriveTool"));
  }
  const std::wstring other = L"device offline";
  Notify(MobileNotifyConnectFailed, reinterpret_cast<intptr_t>(&other));
  EXPECT_EQ(Text(L"label_MobileConnectTitle"), GetUIText(L"MobileNoConnect"));
  EXPECT_TRUE(Visible(L"btn_DownloadDriveTool"));
  // Codes 15 to 20 and unknown ones change nothing; a progress report for an idle worker is
  // dropped unshown.
  m_frame->SelectMainTab(qxapp::kPageMobileScan);
  for (uintptr_t code : {15u, 18u, 20u, 24u, 99u}) Notify(code, 0);
  PostMobileProgress(m_frame->GetHWND(), 5, 7, L"not shown", 1, 1);
  PumpFor(50);
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileScan);
  EXPECT_EQ(Progress(L"progress_MobileScan"), 0);
  EXPECT_NE(Text(L"label_MobileScanTitle"), L"not shown");
  // Codes 22 and 23 of the deep scan: the carving's title, then the database being read.
  const wchar_t* name = L"RecvFile3.db";
  Notify(22);
  EXPECT_EQ(Text(L"label_MobileScanTitle"), GetUIText(L"MobileDepthScanTitle"));
  Notify(23, reinterpret_cast<intptr_t>(name));
  EXPECT_TRUE(Visible(L"label_MobileDepthScan"));
  EXPECT_EQ(Text(L"label_MobileDepthScan"), FormatUiText(GetUIText(L"MobileDepthScanInfo"), {name}));
}

TEST_F(PhonePages, DeepScanAnsweredNoStartsNothing) {
  m_frame->SelectMainTab(qxapp::kPageMobileDatabases);
  DialogCloser no(DialogCloser::Scope::kMessages);
  Click(L"btn_MobileDepthScan");
  EXPECT_TRUE(no.Saw(L"DoDepthScan"));
  EXPECT_EQ(CurrentPage(), qxapp::kPageMobileDatabases);
  EXPECT_TRUE(WorkerIdle());
}

// ---- the deep scan through the window's image scan and the carving ----

TEST_F(PhonePages, DeepScanFindsTheDatabasesOfTheImageCarvesThemAndShowsTheirRows) {
  // Two SMS databases between other bytes on the phone's data partition (a whole number of
  // KiB, as df counts it).
  const std::string first = ReadBytes(phonetest::DatabaseFolder() / "sms_512_utf8.db");
  const std::string second = ReadBytes(phonetest::DatabaseFolder() / "sms_1024_utf16le.db");
  ASSERT_FALSE(first.empty() || second.empty()) << "the database generator failed";
  std::string image = std::string(512 * 3, '\x11') + first + std::string(512 * 5, '\x22') + second;
  image += std::string(1024 - image.size() % 1024 + 2048, '\x33');
  FakePhone phone("rooted", "android9");
  std::ofstream(phone.PhoneFolder() / "df.txt")
      << "Filesystem                    1K-blocks    Used Available Use% Mounted on\n"
      << "/dev/block/by-name/userdata    " << image.size() / 1024 << " 100 100 50% /data\n";
  phone.PutFile("/dev/block/by-name/userdata", image);
  const fs::path images = phone.Root() / "images";
  fs::create_directories(images);

  ASSERT_EQ(ConnectFromHome(), qxapp::kPageMobileConnected);
  SetFolderChooserForTest([&](qx::WindowId, const std::wstring&) { return images.wstring(); });
  Worker()->SetDataKind(MobileDataSms);
  m_frame->SelectMainTab(qxapp::kPageMobileDatabases);
  {
    DialogCloser yes(DialogCloser::Scope::kMessages, L"btnYes");
    Click(L"btn_MobileDepthScan");
    EXPECT_TRUE(yes.Saw(L"DoDepthScan"));
  }
  // The worker images the partition, the window's deep scan finds the databases in the image,
  // its end starts the carving, and the worker reads the carved files.
  WaitIdle(240000);
  SetFolderChooserForTest(nullptr);
  EXPECT_EQ(ReadBytes(images / "userdata.img"), image);
  EXPECT_EQ(m_frame->GetResults().RawFoundItemCount(), 2u);
  EXPECT_EQ(ReadBytes(phone.ToolsFolder() / "RecvFile000.db"), first);
  EXPECT_EQ(ReadBytes(phone.ToolsFolder() / "RecvFile001.db"), second);
  ASSERT_EQ(CurrentPage(), qxapp::kPageMobileResults);
  // The rows of both databases, live and deleted, in the SMS list.
  phonetest::Expectation one, two;
  ASSERT_TRUE(phonetest::LoadExpectation("sms_512_utf8", &one));
  ASSERT_TRUE(phonetest::LoadExpectation("sms_1024_utf16le", &two));
  CListUI* sms = List(L"listSQLiteSms");
  EXPECT_TRUE(sms->IsVisible());
  EXPECT_GE(sms->GetCount(), static_cast<int>(one.live.size() + two.live.size()));
}

// ---- a picture of the rows page ----

class MainWindowScreenshot : public PhonePages {};

TEST_F(MainWindowScreenshot, PhoneRowsPage) {
  FakePhone phone("rooted");
  ShowSmsRows(phone);
  PumpFor(100);
  ASSERT_FALSE(SaveScreenshot(m_frame->GetWidget(), "main_window_phone_rows").isNull());
}

}  // namespace
