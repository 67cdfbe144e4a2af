// The phone's deep scan against a phone played by the fake adb: the data partition's image
// holds real databases (made by Python's sqlite3 with secure_delete off) between random
// bytes; the deep scan with the built SQLite plug-in finds each at its offset, the carving
// copies them out, and the worker reads the rows of every one. Also the carving's ends and the
// worker's result over several databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/ScanMode.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanRun.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "fake_phone.h"
#include "phone/MobileCarving.h"
#include "phone/MobileWorker.h"
#include "phone_test_support.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "test_support.h"

namespace {

using phonetest::FakePhone;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Database(const std::string& name) {
  return ReadAll(phonetest::DatabaseFolder() / (name + ".db"));
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The phone page's stand-in: records the notifications (with their texts), gives `folder`
// for the image, and hands code 21 to `onScanImage`, which runs on a thread of its own as the
// page's image scan and carving do.
class DeepScanWindow : public qx::CQueueReceiver {
 public:
  DeepScanWindow() {
    SetHandler([this](qx::Message& m) -> intptr_t {
      if (m.id != WM_MOBILE_NOTIFY || m.wParam == kMobileNotifyProgress) return 0;
      std::string note = std::to_string(m.wParam);
      if (m.wParam == MobileNotifyInstall || m.wParam == MobileNotifyNoRows)
        note += ":" + std::to_string(m.lParam);
      if ((m.wParam == MobileNotifyScanImage || m.wParam == MobileNotifyReadingDatabase) && m.lParam)
        note += ":" + qx::WideToUtf8(*reinterpret_cast<const std::wstring*>(m.lParam));
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notes.push_back(note);
      }
      if (m.wParam == MobileNotifyChooseFolder) {
        reinterpret_cast<MobileFolderRequest*>(m.lParam)->folder = folder;
        return folder.empty() ? 0 : 1;
      }
      if (m.wParam == MobileNotifyScanImage && onScanImage) {
        const std::string image = qx::WideToUtf8(*reinterpret_cast<const std::wstring*>(m.lParam));
        m_scan = std::thread([this, image] { onScanImage(image); });
      }
      return m.wParam == MobileNotifyAsk ? 1 : 0;
    });
  }
  ~DeepScanWindow() override {
    if (m_scan.joinable()) m_scan.join();
    Detach();
  }
  void Finish(CMobileWorker& worker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (worker.GetCommand() != MobileCmdNone || worker.IsBusy()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command did not end";
      PumpWait(50);
    }
    PumpOnce();
    if (m_scan.joinable()) m_scan.join();
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_notes;
  }
  std::string folder;
  std::function<void(const std::string& image)> onScanImage;

 private:
  std::mutex m_lock;
  std::vector<std::string> m_notes;
  std::thread m_scan;
};

// A rooted phone whose data partition holds image (its size a whole number of KiB).
void PrepareDataPartition(FakePhone& phone, const std::string& image) {
  std::ofstream(phone.PhoneFolder() / "df.txt")
      << "Filesystem                    1K-blocks    Used Available Use% Mounted on\n"
      << "/dev/block/by-name/userdata    " << image.size() / 1024 << " 100 100 50% /data\n";
  phone.PutFile("/dev/block/by-name/userdata", image);
}

// Every row of the scanner, encoded, with its deleted flag last; sorted (the databases may be
// read in another order than the originals).
std::vector<std::vector<std::string>> SortedRows(CMobileWorker& worker) {
  std::vector<std::vector<std::string>> out;
  for (MobileRecord* r = worker.GetScanner()->FirstRecord(); r; r = r->next) {
    out.push_back(phonetest::EncodeRecord(*r));
    out.back().push_back(r->deleted ? "D" : "L");
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Placed {
  std::string name;
  uint64_t offset;
  uint64_t size;
};

class PhoneDeepScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry = new CFormatPluginRegistry;
    registry->SetErrorReporter([](const wchar_t*) {});
    registry->LoadPlugins(qx::Utf8ToWide(QXR_TEST_PROGRAM_DIR));
    registry->BuildModuleMap();
  }
  static void TearDownTestSuite() {
    delete registry;
    registry = nullptr;
  }
  void SetUp() override {
    if (registry->GetModuleByTag(L"FILE_TYPE_SQLite") == nullptr) GTEST_SKIP() << "fmt_sqlite is not built";
    ASSERT_FALSE(phonetest::DatabaseFolder().empty()) << "the generator script failed";
    savedMode = g_nScanMode.load();
    g_nScanMode.store(SCAN_MODE_DEEP);
    setup.SetRegistry(registry);
    InstallDeepScan(&setup);
  }
  void TearDown() override {
    scan.StopAndWait();
    InstallDeepScan(nullptr);
    g_nScanMode.store(savedMode);
  }
  // The page's part after code 21: the image scan for databases only, then the carving.
  void ScanAndCarve(CMobileWorker* worker, const std::string& image) {
    scan.m_nTargetKind = 0;
    scan.m_strTargetPath = qx::Utf8ToWide(image);
    scan.m_vecSelectedTags = {L"FILE_TYPE_SQLite"};
    if (scan.Start()) scan.Wait(120000);
    CarveFoundDatabases(worker, &results, [this](size_t items, int carved) {
      std::lock_guard<std::mutex> lock(progressLock);
      progress.emplace_back(items, carved);
    });
  }

  static CFormatPluginRegistry* registry;
  CDeepScanSetup setup;
  CResultStore results;
  CScanControl scan{&results, qx::kNoWindow};
  int savedMode = 0;
  std::mutex progressLock;
  std::vector<std::pair<size_t, int>> progress;
};

CFormatPluginRegistry* PhoneDeepScan::registry = nullptr;

TEST_F(PhoneDeepScan, DatabasesInTheDataImageAreFoundCarvedAndRead) {
  // Three SMS databases of different page sizes and encodings, and a contacts database
  // without an sms table, each between random bytes on 512-byte boundaries.
  const char* names[] = {"sms_512_utf8", "sms_1024_utf16le", "contacts_512_utf16be", "sms_4096_utf16be"};
  std::string image = RandomBytes(512 * 7, 1);
  std::vector<Placed> placed;
  uint32_t seed = 2;
  for (const char* name : names) {
    const std::string db = Database(name);
    ASSERT_FALSE(db.empty()) << name;
    placed.push_back({name, image.size(), db.size()});
    image += db + RandomBytes(512 * (1 + seed % 5), seed);
    ++seed;
  }
  image += RandomBytes(1024 - image.size() % 1024, 99);

  FakePhone phone("rooted", "android9");
  PrepareDataPartition(phone, image);
  // Files of the tools folder that are not ours stay; a carved file of an earlier scan goes.
  fs::create_directories(phone.ToolsFolder());
  std::ofstream(phone.ToolsFolder() / "qxr_c.db", std::ios::binary) << Database("contacts_4096_utf8");
  std::ofstream(phone.ToolsFolder() / "notes.txt") << "keep";
  std::ofstream(phone.ToolsFolder() / "RecvFile099.db", std::ios::binary) << Database("calls_4096_utf8");

  DeepScanWindow window;
  window.folder = (phone.Root() / "images").string();
  fs::create_directories(window.folder);
  CMobileWorker worker;
  window.onScanImage = [&](const std::string& path) { ScanAndCarve(&worker, path); };
  worker.SetDataKind(MobileDataSms);
  ASSERT_TRUE(worker.StartCommand(MobileCmdDeepScan, 0, window.Id()));
  window.Finish(worker);

  const std::string imagePath = window.folder + "/userdata.img";
  EXPECT_EQ(window.Notes(),
            (std::vector<std::string>{"3:505", "31", "21:" + imagePath, "22", "23:RecvFile000.db",
                                      "23:RecvFile001.db", "23:RecvFile003.db", "9"}));
  EXPECT_EQ(ReadAll(imagePath), image);

  // Each database found at its exact offset and size.
  ASSERT_EQ(results.RawFoundItemCount(), placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(placed[i].name);
    const RawFoundItem* item = results.RawFoundItemAt(i);
    EXPECT_EQ(RawItemFileStart(*item), placed[i].offset);
    const uint64_t size = item->Size;  // a packed field: read by value
    EXPECT_EQ(size, placed[i].size);
    EXPECT_EQ(RawItemExtension(*item), "db");
  }
  EXPECT_EQ(progress.back(), (std::pair<size_t, int>{4, 4}));

  // The SMS databases stay as carved, byte for byte; the one without the table is gone, and
  // so is the earlier scan's file; what is not ours is untouched.
  EXPECT_EQ(ReadAll(phone.ToolsFolder() / "RecvFile000.db"), Database(names[0]));
  EXPECT_EQ(ReadAll(phone.ToolsFolder() / "RecvFile001.db"), Database(names[1]));
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "RecvFile002.db"));
  EXPECT_EQ(ReadAll(phone.ToolsFolder() / "RecvFile003.db"), Database(names[3]));
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "RecvFile099.db"));
  EXPECT_EQ(ReadAll(phone.ToolsFolder() / "qxr_c.db"), Database("contacts_4096_utf8"));
  EXPECT_TRUE(fs::exists(phone.ToolsFolder() / "notes.txt"));

  // The rows of all three, as reading the original files one after another gives them.
  CMobileWorker direct;
  for (const char* name : {names[0], names[1], names[3]}) {
    direct.ResetResults(true);
    const std::wstring path =
        qx::Utf8ToWide((phonetest::DatabaseFolder() / (std::string(name) + ".db")).string());
    ASSERT_EQ(direct.ReadDatabase(MobileDataSms, path), MobileReadOk) << name;
    direct.GetScanner()->RemoveDuplicates();
    direct.GetScanner()->Close();
  }
  const auto rows = SortedRows(worker);
  EXPECT_EQ(rows, SortedRows(direct));

  // And as SQLite says: every listed row is one SQLite selected (live) or one that was deleted
  // (carved; its first column, the row id, is lost), and each database gave deleted rows.
  std::set<std::vector<std::string>> live, deletedTails;
  size_t carvedPerDatabase[3] = {};
  std::map<std::vector<std::string>, int> owner;
  for (int d = 0; d < 3; ++d) {
    phonetest::Expectation e;
    ASSERT_TRUE(phonetest::LoadExpectation(names[d == 2 ? 3 : d], &e));
    for (const auto& row : e.live) live.insert(row);
    for (const auto& row : e.deleted) {
      const std::vector<std::string> tail(row.begin() + 1, row.end());
      deletedTails.insert(tail);
      owner[tail] = d;
    }
  }
  size_t liveRows = 0;
  for (MobileRecord* r = worker.GetScanner()->FirstRecord(); r; r = r->next) {
    const auto row = phonetest::EncodeRecord(*r);
    const std::vector<std::string> tail(row.begin() + 1, row.end());
    if (live.count(row)) {
      ++liveRows;
    } else {
      ASSERT_EQ(deletedTails.count(tail), 1u) << "a row SQLite never held";
      EXPECT_EQ(r->deleted, 1);
      ++carvedPerDatabase[owner[tail]];
    }
  }
  EXPECT_GT(liveRows, 3000u);
  for (size_t carved : carvedPerDatabase) EXPECT_GT(carved, 0u);
}

// The rest drives the worker with a stand-in for the image scan and the carving: it puts
// prepared files into the tools folder and sets the carving-done flag.
class PhoneDeepScanWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(phonetest::DatabaseFolder().empty()) << "the generator script failed";
    PrepareDataPartition(phone, RandomBytes(64 * 1024, 5));
    window.folder = (phone.Root() / "images").string();
    fs::create_directories(window.folder);
    fs::create_directories(phone.ToolsFolder());
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(phone.ToolsFolder() / name, std::ios::binary) << bytes;
  }
  std::vector<std::string> Run(int kind) {
    worker.SetDataKind(kind);
    EXPECT_TRUE(worker.StartCommand(MobileCmdDeepScan, 0, window.Id()));
    window.Finish(worker);
    return window.Notes();
  }

  FakePhone phone{"rooted", "android9"};
  DeepScanWindow window;
  CMobileWorker worker;
};

// A database with a table "data" but no "mimetypes": SQLite finds the table, the contacts
// reading fails on the mimetypes.
std::string DataTableWithoutMimetypes(const fs::path& folder) {
  const fs::path path = folder / "broken_contacts.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE data (_id INTEGER PRIMARY KEY, data1 TEXT, data2 TEXT);"
                         "INSERT INTO data (data1) VALUES ('x');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return ReadAll(path);
}

TEST_F(PhoneDeepScanWorker, OnlyCarvedDatabasesWithoutTheTableAreDeletedAndEveryReadCounts) {
  // Sorted by name, the failing database is read last: the rows of the good one still count.
  const std::string broken = DataTableWithoutMimetypes(phone.Root());
  window.onScanImage = [&](const std::string&) {
    Put("RecvFile000.db", Database("contacts_4096_utf8"));
    Put("RecvFile001.db", broken);
    Put("RecvFile002.db", Database("sms_512_utf8"));  // no table "data"
    Put("RecvFile003.db", "not a database at all");
    worker.SetCarvingDone();
  };
  Put("mine.db", Database("calls_4096_utf8"));  // no table "data", not ours
  const auto notes = Run(MobileDataContacts);
  EXPECT_EQ(notes, (std::vector<std::string>{"3:505", "31", "21:" + window.folder + "/userdata.img", "22",
                                             "23:RecvFile000.db", "23:RecvFile001.db", "9"}));
  EXPECT_GT(worker.GetScanner()->RecordCount(), 0);
  EXPECT_TRUE(fs::exists(phone.ToolsFolder() / "RecvFile000.db"));
  EXPECT_TRUE(fs::exists(phone.ToolsFolder() / "RecvFile001.db"));
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "RecvFile002.db"));
  EXPECT_FALSE(fs::exists(phone.ToolsFolder() / "RecvFile003.db"));
  EXPECT_TRUE(fs::exists(phone.ToolsFolder() / "mine.db"));
}

TEST_F(PhoneDeepScanWorker, ResultsOfTheCommand) {
  struct Case {
    const char* what;
    int kind;
    std::vector<const char*> files;  // carved into the tools folder, in order
    std::string last;                // the last notification
  } cases[] = {
      {"no database found", MobileDataSms, {}, "9"},
      {"no kind chosen: nothing matches", MobileDataNone, {"sms_512_utf8"}, "9"},
      {"the only database fails", MobileDataContacts, {"broken"}, "10:102"},
  };
  const std::string broken = DataTableWithoutMimetypes(phone.Root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeepScanWindow w;
    w.folder = window.folder;
    w.onScanImage = [&](const std::string&) {
      int n = 0;
      for (const char* f : c.files) {
        char name[32];
        std::snprintf(name, sizeof name, "RecvFile%03d.db", n++);
        Put(name, std::string(f) == "broken" ? broken : Database(f));
      }
      worker.SetCarvingDone();
    };
    worker.SetDataKind(c.kind);
    ASSERT_TRUE(worker.StartCommand(MobileCmdDeepScan, 0, w.Id()));
    w.Finish(worker);
    ASSERT_FALSE(w.Notes().empty());
    EXPECT_EQ(w.Notes().back(), c.last);
    fs::remove_all(phone.ToolsFolder());
    fs::create_directories(phone.ToolsFolder());
  }
}

TEST_F(PhoneDeepScanWorker, StopWhileWaitingForTheCarving) {
  std::atomic<bool> asked{false};
  window.onScanImage = [&](const std::string&) { asked.store(true); };  // never carves
  worker.SetDataKind(MobileDataSms);
  ASSERT_TRUE(worker.StartCommand(MobileCmdDeepScan, 0, window.Id()));
  // The image is asked for from the window's own thread: pumped until that has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!asked.load()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "code 21 never came";
    window.PumpWait(20);
  }
  EXPECT_FALSE(worker.IsCarvingDone());
  worker.Abort();
  window.Finish(worker);
  EXPECT_EQ(window.Notes().back(), "10:0");
}

TEST_F(PhoneDeepScanWorker, NoFolderChosen) {
  window.folder.clear();
  EXPECT_EQ(Run(MobileDataSms), (std::vector<std::string>{"3:505", "31", "7", "10:202"}));
}

// The carving alone, over a store filled by hand with finds on an image file.
class Carving : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(phonetest::DatabaseFolder().empty()) << "the generator script failed";
    a = Database("sms_512_utf8");
    b = Database("calls_4096_utf8");
    image = RandomBytes(1000, 3) + a + RandomBytes(300, 4) + b;
    const fs::path path = phone.Root() / "image.bin";
    std::ofstream(path, std::ios::binary) << image;
    results.SetDeepScanDevice(qx::OpenReadOnly(path.string()));
    Add(1000, a.size());
    Add(1000 + a.size() + 300, b.size());
  }
  void Add(uint64_t start, uint64_t size, int valid = 1) {
    RawFoundItem item{};
    item.Start = start;
    item.Size = size;
    item.Valid = valid;
    results.AddRawFoundItem(item);
  }
  fs::path Carved(int n) const { return CarvedDatabasePath(phone.ToolsFolder().string(), n); }

  FakePhone phone{"rooted", ""};
  CMobileWorker worker;
  CResultStore results;
  std::string a, b, image;
};

TEST_F(Carving, CopiesEveryFindByteForByte) {
  CarveFoundDatabases(&worker, &results);
  EXPECT_TRUE(worker.IsCarvingDone());
  EXPECT_EQ(ReadAll(Carved(0)), a);
  EXPECT_EQ(ReadAll(Carved(1)), b);
  EXPECT_EQ(Carved(1).filename(), "RecvFile001.db");
}

TEST_F(Carving, ADatabaseLargerThanTheReadWindowIsCopiedWhole) {
  const std::string big = Database("sms_512_past_65535");
  ASSERT_GT(big.size(), static_cast<size_t>(kDefaultReadWindowSize));
  const fs::path path = phone.Root() / "big.bin";
  std::ofstream(path, std::ios::binary) << RandomBytes(4608, 6) << big << RandomBytes(512, 7);
  CResultStore store;
  store.SetDeepScanDevice(qx::OpenReadOnly(path.string()));
  RawFoundItem item{};
  item.Start = 4096;
  item.Offset = 512;
  item.Size = big.size();
  item.Valid = 1;
  store.AddRawFoundItem(item);
  CarveFoundDatabases(&worker, &store);
  EXPECT_TRUE(ReadAll(Carved(0)) == big);
}

TEST_F(Carving, EndsOnAnInvalidFindAndOnStopWithTheFlagSet) {
  // A find marked not valid ends the carving there: the one behind it is not copied.
  CResultStore marked;
  marked.SetDeepScanDevice(qx::OpenReadOnly((phone.Root() / "image.bin").string()));
  RawFoundItem bad{};
  bad.Start = 1000;
  bad.Size = a.size();
  marked.AddRawFoundItem(bad);
  marked.AddRawFoundItem(*results.RawFoundItemAt(1));
  CarveFoundDatabases(&worker, &marked);
  EXPECT_TRUE(worker.IsCarvingDone());
  EXPECT_FALSE(fs::exists(Carved(0)));
  EXPECT_FALSE(fs::exists(Carved(1)));

  // A stop after the first find: the second is not copied, the flag is set.
  CMobileWorker stopped;
  std::vector<int> counts;
  CarveFoundDatabases(&stopped, &results, [&](size_t items, int carved) {
    EXPECT_EQ(items, 2u);
    counts.push_back(carved);
    stopped.SetStop(true);
  });
  EXPECT_TRUE(stopped.IsCarvingDone());
  EXPECT_EQ(counts, std::vector<int>{1});
  EXPECT_EQ(ReadAll(Carved(0)), a);
  EXPECT_FALSE(fs::exists(Carved(1)));

  // Stopped before it began, and without a result list: nothing copied, the flag set.
  for (const CResultStore* store :
       {static_cast<const CResultStore*>(&results), static_cast<const CResultStore*>(nullptr)}) {
    CMobileWorker w;
    w.SetStop(true);
    fs::remove(Carved(0));
    CarveFoundDatabases(&w, store);
    EXPECT_TRUE(w.IsCarvingDone());
    EXPECT_FALSE(fs::exists(Carved(0)));
  }
}

TEST_F(Carving, ReadsTheDeviceOnlyWhileTheStoreHoldsIt) {
  // The finds stay listed but the device is gone (closed by the store): nothing is read
  // through a closed handle, and the carving still ends with the flag set.
  results.SetDeepScanDevice(qx::kInvalidHandle);
  CarveFoundDatabases(&worker, &results);
  EXPECT_TRUE(worker.IsCarvingDone());
  EXPECT_FALSE(fs::exists(Carved(0)));
}

}  // namespace

#ifdef QXR_QXSCAN
// Headless: qxscan's deep mode with the SQLite plug-in lists the databases of an image at
// their offsets and sizes, one tab-separated line each.
TEST(PhoneDeepScanTool, QxscanListsTheDatabasesOfAnImage) {
  ASSERT_FALSE(phonetest::DatabaseFolder().empty()) << "the generator script failed";
  const std::string a = Database("calls_65536_utf8");
  const std::string b = Database("sms_1024_utf16le");
  const std::string image = RandomBytes(1536, 11) + a + RandomBytes(2048, 12) + b + RandomBytes(700, 13);
  qxtest::ScratchDir dir;
  std::ofstream(dir / "userdata.img", std::ios::binary) << image;
  const std::string command = std::string(QXR_QXSCAN) + " scan --mode deep --formats sqlite '" +
                              (dir / "userdata.img").string() + "'";
  FILE* out = popen((command + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(out), 0) << text;
  std::vector<std::vector<std::string>> finds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() == 5) finds.push_back({fields[0], fields[1], fields[2], fields[4]});
  }
  const std::vector<std::vector<std::string>> want = {
      {"1536", std::to_string(a.size()), "db", "FILE_TYPE_SQLite"},
      {std::to_string(1536 + a.size() + 2048), std::to_string(b.size()), "db", "FILE_TYPE_SQLite"}};
  EXPECT_EQ(finds, want);
}
#endif
