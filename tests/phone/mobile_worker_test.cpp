// The phone worker's commands against a phone played by the fake adb: the notification
// sequences the window gets, the stop between commands, imaging and the database pull.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "fake_phone.h"
#include "phone/MobileWorker.h"
#include "phone_test_support.h"

namespace {

using phonetest::FakePhone;
namespace fs = std::filesystem;

// The phone page's stand-in: records every notification but the progress, answers questions
// with `yes`, folder requests with `folder` and save requests with `savePath`.
class TestWindow : public qx::CQueueReceiver {
 public:
  TestWindow() {
    SetHandler([this](qx::Message& m) -> intptr_t {
      if (m.id != WM_MOBILE_NOTIFY || m.wParam == kMobileNotifyProgress) return 0;
      std::lock_guard<std::mutex> lock(m_lock);
      std::string note = std::to_string(m.wParam);
      if (m.wParam == MobileNotifyInstall || m.wParam == MobileNotifyNoRows)
        note += ":" + std::to_string(m.lParam);
      if ((m.wParam == MobileNotifyConnectFailed || m.wParam == MobileNotifyImageReady) && m.lParam) {
        const auto* text = reinterpret_cast<const std::wstring*>(m.lParam);
        note += ":" + std::string(text->begin(), text->end());
      }
      if (m.wParam == MobileNotifyAsk || m.wParam == MobileNotifyMessage) {
        const std::wstring key = reinterpret_cast<const wchar_t*>(m.lParam);
        note += ":" + std::string(key.begin(), key.end());
      }
      notes.push_back(note);
      if (m.wParam == MobileNotifyAsk) return yes ? 1 : 0;
      if (m.wParam == MobileNotifyChooseFolder) {
        reinterpret_cast<MobileFolderRequest*>(m.lParam)->folder = folder;
        return folder.empty() ? 0 : 1;
      }
      if (m.wParam == MobileNotifyChooseSavePath) {
        *reinterpret_cast<std::string*>(m.lParam) = savePath;
        return 1;
      }
      return 0;
    });
  }
  ~TestWindow() override { Detach(); }
  // Pumps until the worker is idle again.
  void Finish(CMobileWorker& worker, uint32_t ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (worker.GetCommand() != MobileCmdNone || worker.IsBusy()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command did not end";
      PumpWait(50);
    }
    PumpOnce();
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return notes;
  }
  bool yes = true;
  std::string folder, savePath;
  std::vector<std::string> notes;

 private:
  std::mutex m_lock;
};

struct ConnectCase {
  const char* state;
  std::vector<std::string> notes;
  int connectState;
};

TEST(MobileWorker, ConnectByPhoneState) {
  const ConnectCase cases[] = {
      {"rooted", {"1"}, 1},
      {"unrooted", {"2:su: not found"}, 2},
      {"nodevice", {"2:device not found"}, 2},
      {"offline", {"2:device offline"}, 2},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.state);
    FakePhone phone(c.state);
    TestWindow window;
    CMobileWorker worker;
    ASSERT_TRUE(worker.StartCommand(MobileCmdConnect, 0, window.Id()));
    window.Finish(worker);
    EXPECT_EQ(window.Notes(), c.notes);
    EXPECT_EQ(worker.GetConnectState(), c.connectState);
    EXPECT_EQ(phone.Calls(), (std::vector<std::string>{"kill-server", "start-server", "shell|-t|-t"}));
  }
}

TEST(MobileWorker, ListPartitionsWithoutExternalCard) {
  FakePhone phone("rooted", "android9");
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdListPartitions, 0, window.Id()));
  EXPECT_FALSE(worker.StartCommand(MobileCmdConnect, 0, window.Id())) << "a command is stored";
  window.Finish(worker);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"3:505", "4"}));
  const std::list<MobilePartition> list = worker.GetPartitions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().kind, MobilePartitionInternal);
  EXPECT_EQ(list.back().kind, MobilePartitionData);
  EXPECT_EQ(list.back().devicePath, L"/dev/block/by-name/userdata");
}

TEST(MobileWorker, HelperThatCannotBeInstalledEndsTheListing) {
  FakePhone phone("rooted");
  phone.Set("FAKE_ADB_BUSYBOX", "no");  // and no busybox.apk in the tools folder
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdListPartitions, 0, window.Id()));
  window.Finish(worker);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"3:501", "3:500"}));
}

TEST(MobileWorker, HelperInstalledThenBusyboxWorks) {
  FakePhone phone("rooted");
  phone.Set("FAKE_ADB_BUSYBOX", "after-install");
  fs::create_directories(phone.ToolsFolder());
  std::ofstream(phone.ToolsFolder() / "busybox.apk") << "apk";
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdListPartitions, 0, window.Id()));
  window.Finish(worker);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"3:501", "3:502", "3:503", "3:504", "3:505", "4"}));
}

TEST(MobileWorker, StopLetsTheAbortedCommandEndBeforeTheNextStarts) {
  FakePhone phone("rooted", "android9");
  phone.Set("FAKE_ADB_SLEEP", "2");
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdConnect, 0, window.Id()));
  for (int i = 0; i < 500 && !worker.IsBusy(); ++i) window.PumpWait(10);
  ASSERT_TRUE(worker.IsBusy());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The page's Stop: abort, idle at once, and a new command right away.
  worker.Abort();
  worker.MarkIdle();
  phone.Set("FAKE_ADB_SLEEP", "0");
  ASSERT_TRUE(worker.StartCommand(MobileCmdListPartitions, 0, window.Id()));
  window.Finish(worker, 120000);
  // The aborted Connect reported its failure first; the listing then ran unhindered by the
  // stop that ended the Connect.
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"2:", "3:505", "4"}));
  EXPECT_EQ(worker.GetConnectState(), 2);
  EXPECT_EQ(worker.GetPartitions().size(), 2u);
}

TEST(MobileWorker, ExportAsksOnTheWindowThread) {
  FakePhone phone("rooted");
  TestWindow window;
  window.savePath = (phone.Root() / "rows.txt").string();
  CMobileWorker worker;
  std::vector<ExportColumn> columns{{1, 0, 80, L"Body"}};
  std::vector<ExportCell> cells{{1, 0, 0, L"hello"}};
  ASSERT_TRUE(worker.StartCommand(MobileCmdExport, 0, window.Id(), &columns, &cells));
  window.Finish(worker);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"30:ExportTxt", "32", "13"}));
  EXPECT_TRUE(fs::exists(window.savePath));

  window.notes.clear();
  window.yes = false;
  std::vector<ExportColumn> c2 = columns;
  std::vector<ExportCell> r2 = cells;
  ASSERT_TRUE(worker.StartCommand(MobileCmdExport, 0, window.Id(), &c2, &r2));
  window.Finish(worker);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"30:ExportTxt", "14"}));
}

// A phone whose external card is 64 KiB, served by the listener.
void PrepareSmallCard(FakePhone& phone, std::string* bytes) {
  std::ofstream(phone.PhoneFolder() / "partitions.txt")
      << "major minor  #blocks  name\n\n 179 0 64 mmcblk1\n";
  std::mt19937 rng(7);
  bytes->resize(64 * 1024);
  for (char& c : *bytes) c = static_cast<char>(rng());
  phone.PutFile("/dev/block/mmcblk1", *bytes);
}

TEST(MobileWorker, ImageIsReadyOnlyWhenComplete) {
  enum Transfer { kWhole, kBroken, kSlowTail };
  for (const Transfer kind : {kWhole, kBroken, kSlowTail}) {
    const bool broken = kind == kBroken;
    SCOPED_TRACE(kind == kWhole ? "whole transfer" : broken ? "broken transfer" : "slow tail");
    FakePhone phone("rooted");
    std::string bytes;
    PrepareSmallCard(phone, &bytes);
    if (broken) phone.Set("FAKE_ADB_CUT", "1000");
    // Data still arriving several seconds after the phone's side ended is waited for.
    if (kind == kSlowTail) phone.Set("FAKE_ADB_TAIL", "4");
    TestWindow window;
    window.folder = (phone.Root() / "images").string();
    fs::create_directories(window.folder);
    CMobileWorker worker;
    ASSERT_TRUE(worker.StartCommand(MobileCmdListPartitions, 0, window.Id()));
    window.Finish(worker);
    window.notes.clear();
    ASSERT_TRUE(worker.StartCommand(MobileCmdImagePartition, MobilePartitionExternal, window.Id()));
    window.Finish(worker, 120000);
    const std::string image = window.folder + "/mmcblk1.img";
    if (broken) {
      EXPECT_EQ(window.Notes(), (std::vector<std::string>{"31", "7"}));
      EXPECT_FALSE(fs::exists(image));
    } else {
      EXPECT_EQ(window.Notes(), (std::vector<std::string>{"31", "6:" + image}));
      std::ifstream in(image, std::ios::binary);
      std::stringstream got;
      got << in.rdbuf();
      EXPECT_EQ(got.str(), bytes);
    }
    const std::vector<std::string> calls = phone.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "forward|tcp:52330|tcp:52330"), calls.end());
  }
}

TEST(MobileWorker, NoPartitionOfTheKindGivesNoImage) {
  FakePhone phone("rooted", "android9");
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdImagePartition, MobilePartitionExternal, window.Id()));
  window.Finish(worker);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"7"}));
}

TEST(MobileWorker, ImageSpaceLimits) {
  struct Case {
    MobileVolumeKind volume;
    uint64_t freeBytes;
    int64_t sizeKiB;
    const wchar_t* problem;
  } cases[] = {
      {MobileVolumeFat32, 1ull << 40, 4194303, nullptr},
      {MobileVolumeFat32, 1ull << 40, 4194304, L"InvalidFat32"},  // 4 GiB does not fit a FAT32 file
      {MobileVolumeFat16, 1ull << 40, 2097151, nullptr},
      {MobileVolumeFat16, 1ull << 40, 2097152, L"InvalidFat16"},
      {MobileVolumeOther, 1ull << 40, 8388608, nullptr},
      {MobileVolumeOther, 1024 * 1024, 1024, L"DiskNoSpace"},
  };
  for (const Case& c : cases) {
    const wchar_t* got = CheckImageSpace(c.volume, c.freeBytes, c.sizeKiB);
    EXPECT_EQ(got ? std::wstring(got) : L"", c.problem ? std::wstring(c.problem) : L"") << c.sizeKiB;
  }
}

TEST(MobileWorker, PullStreamsTheDatabaseAndReadsItsRows) {
  const fs::path db = phonetest::DatabaseFolder() / "sms_512_utf8.db";
  ASSERT_TRUE(fs::exists(db));
  FakePhone phone("rooted");
  std::ifstream in(db, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  phone.PutFile("/data/data/com.android.providers.telephony/databases/mmssms.db", bytes.str());
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdPullDatabase, MobileDataSms, window.Id()));
  window.Finish(worker, 120000);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"3:505", "9"}));
  // The streamed copy gives exactly the rows of the original.
  CMobileWorker direct;
  ASSERT_EQ(direct.ReadDatabase(MobileDataSms, db.wstring()), MobileReadOk);
  auto rows = [](CMobileWorker& w) {
    std::vector<std::vector<std::string>> out;
    for (MobileRecord* r = w.GetScanner()->FirstRecord(); r; r = r->next) {
      out.push_back(phonetest::EncodeRecord(*r));
      out.back().push_back(r->deleted ? "D" : "L");
    }
    return out;
  };
  const auto pulled = rows(worker);
  EXPECT_GT(pulled.size(), 100u);
  EXPECT_EQ(pulled, rows(direct));
  // Nothing went to the phone's shared storage, and the local copy is gone after the reading.
  for (const std::string& call : phone.Calls()) EXPECT_EQ(call.find("sdcard"), std::string::npos) << call;
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "qxr_s.db"));
}

// A database whose newest row is still only in its write-ahead log: the log comes along with
// the database, its row is read, and both local copies are gone afterwards.
TEST(MobileWorker, PullBringsTheWriteAheadLogAlong) {
  FakePhone phone("rooted");
  const fs::path made = phone.Root() / "made";
  fs::create_directories(made);
  const std::string script = R"py(
import shutil, sqlite3, sys
out = sys.argv[1]
w = sqlite3.connect(out + '/live.db', isolation_level=None)
w.execute('PRAGMA journal_mode=WAL'); w.execute('PRAGMA wal_autocheckpoint=0')
w.execute('CREATE TABLE sms (_id INTEGER PRIMARY KEY, address TEXT, date INTEGER, type INTEGER, body TEXT)')
w.execute("INSERT INTO sms VALUES (NULL, '10086', 1700000000000, 1, 'in the database')")
w.execute('PRAGMA wal_checkpoint(TRUNCATE)')
w.execute("INSERT INTO sms VALUES (NULL, '10010', 1700000000001, 1, 'in the log')")
shutil.copy(out + '/live.db', out + '/wal.db'); shutil.copy(out + '/live.db-wal', out + '/wal.db-wal')
)py";
  std::ofstream(made / "make.py") << script;
  ASSERT_EQ(phonetest::RunCommand(std::string(QXR_PYTHON3) + " '" + (made / "make.py").string() + "' '" +
                                  made.string() + "'"),
            0);
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  const std::string phonePath = "/data/data/com.android.providers.telephony/databases/mmssms.db";
  phone.PutFile(phonePath, read(made / "wal.db"));
  phone.PutFile(phonePath + "-wal", read(made / "wal.db-wal"));
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdPullDatabase, MobileDataSms, window.Id()));
  window.Finish(worker, 120000);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"3:505", "9"}));
  ASSERT_EQ(worker.GetScanner()->RecordCount(), 2);
  EXPECT_EQ(worker.GetScanner()->FirstRecord()->next->values[4].text, L"in the log");
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "qxr_s.db"));
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "qxr_s.db-wal"));
}

TEST(MobileWorker, PullOfAMissingDatabaseFails) {
  FakePhone phone("rooted");
  TestWindow window;
  CMobileWorker worker;
  ASSERT_TRUE(worker.StartCommand(MobileCmdPullDatabase, MobileDataContacts, window.Id()));
  window.Finish(worker, 120000);
  EXPECT_EQ(window.Notes(), (std::vector<std::string>{"3:505", "10:101"}));
}

}  // namespace
