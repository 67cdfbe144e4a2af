// The row scanner's handling of damaged and unusual files, and the evidence's safety when
// SQLite answers the schema queries.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "phone/MobileQueries.h"
#include "phone/MobileWorker.h"
#include "phone_test_support.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_strings.h"
#include "test_support.h"

using namespace phonetest;

namespace {

std::wstring Wide(const std::filesystem::path& p) { return qx::Utf8ToWide(p.string()); }

// Makes a database with SQLite from SQL statements; secure_delete off so deleted cells stay.
void MakeDatabase(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT leaves just this helper; the calling test goes on.
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const std::string all = "PRAGMA secure_delete=OFF;" + sql;
  EXPECT_EQ(sqlite3_exec(db, all.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Reads the live rows of a kind's table the way the worker does, without carving.
std::vector<std::vector<std::string>> LiveRows(CMobileWorker* worker, int kind, const std::wstring& path) {
  std::vector<std::vector<std::string>> rows;
  worker->SetDataKind(kind);
  // An empty result can mean unreadable columns or an unreadable file as well as a table without
  // rows, so callers compare with the rows they expect.
  if (!worker->GetColumnList()->Load(kind, path)) return rows;
  const auto root = static_cast<uint32_t>(GetRootPage(kind, path));
  CMobileSQLiteScanner& scanner = *worker->GetScanner();
  if (!scanner.Open(path)) return rows;
  // In SQLite's file format a page of type 5 is an interior table page and 13 a table leaf. A
  // small table has a leaf as its root; another type leaves the list empty here.
  const uint8_t type = scanner.GetPageType(root);
  if (type == 5) scanner.ReadInteriorPage(root);
  if (type == 13) scanner.ReadLeafPage(root);
  for (const MobileRecord* r = scanner.FirstRecord(); r; r = r->next) rows.push_back(EncodeRecord(*r));
  return rows;
}

TEST(SqliteVarint, ReadsOneToNineBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    int used;
    uint64_t value;
  };
  // The first eight bytes give seven bits each, highest first, and a set high bit says another
  // byte follows: 0x81 0x00 is 1 * 128 + 0 = 128. With nine bytes the lowest bit of the first is
  // moved by 7 * 7 + 8 = 57 places, hence 1 << 57.
  const Case cases[] = {
      {{0x00}, 1, 0},
      {{0x7F}, 1, 127},
      {{0x81, 0x00}, 2, 128},
      {{0xFF, 0x7F}, 2, 16383},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 9, uint64_t{1} << 57},
      // The ninth byte gives all eight bits, high bit included.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 9, UINT64_MAX},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}, 9, 0x81},
      {{0x81}, -1, 0},  // runs past the end
      {{}, -1, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(ReadSqliteVarint(c.bytes.data(), c.bytes.size(), 0, &value), c.used);
    // After a failed read the -1 is all that counts; the value is not looked at.
    if (c.used > 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(SqliteHeader, UnusableHeadersFailToOpen) {
  ASSERT_FALSE(DatabaseFolder().empty());
  const std::vector<uint8_t> good = qxtest::ReadFileBytes(DatabaseFolder() / "calls_1024_utf16le.db");
  ASSERT_GE(good.size(), 1024u);
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    int opens;
  };
  // The page size is a big-endian pair of bytes at offset 16 and must be a power of two from 512
  // up, or 1; 0x0B 0xB8 is 3000. Byte 20 is the space reserved at each page's end. SQLite needs
  // 480 usable bytes, so with 512-byte pages 32 reserved bytes leave just enough (480) and 40 too
  // few (472).
  const Case cases[] = {
      {"as made", 0, {}, 1},
      {"page size 0", 16, {0, 0}, 0},
      {"page size 256", 16, {1, 0}, 0},
      {"page size 3000", 16, {0x0B, 0xB8}, 0},
      {"page size field 1 (65536), longer than the file", 16, {0, 1}, 1},
      {"512-byte pages with 40 reserved bytes", 16, {2, 0, 1, 1, 40}, 0},
      {"512-byte pages with 32 reserved bytes", 16, {2, 0, 1, 1, 32}, 1},
      {"no header text", 0, {'X'}, 0},
  };
  qxtest::ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.at));
    qxtest::WriteFileBytes(dir / "db", bytes);
    CMobileWorker worker;
    EXPECT_EQ(worker.GetScanner()->Open(Wide(dir / "db")), c.opens) << c.what;
  }
  // One byte short of the 100-byte database header.
  std::vector<uint8_t> shortFile(good.begin(), good.begin() + 99);
  qxtest::WriteFileBytes(dir / "short", shortFile);
  // One worker serves the failing opens and the good one after them, so a refused Open must not
  // spoil the next.
  CMobileWorker worker;
  EXPECT_EQ(worker.GetScanner()->Open(Wide(dir / "short")), 0);
  EXPECT_EQ(worker.GetScanner()->Open(Wide(dir / "missing")), 0);
  // A page-size field of 1 is a 65536-byte page.
  EXPECT_EQ(worker.GetScanner()->Open(Wide(DatabaseFolder() / "calls_65536_utf8.db")), 1);
  EXPECT_EQ(worker.GetScanner()->PageSize(), 65536u);
}

// A cell whose lengths are damaged loses that row only.
TEST(SqliteCells, DamagedPayloadLengthLosesOnlyItsRow) {
  ASSERT_FALSE(DatabaseFolder().empty());
  const std::filesystem::path source = DatabaseFolder() / "calls_1024_utf16le.db";
  const long long root = GetRootPage(MobileDataCalls, Wide(source));
  // Page 1 begins with the 100-byte file header, which shifts its b-tree header. The offsets below
  // hold for later pages, so the root must be past it.
  ASSERT_GT(root, 1);
  std::vector<uint8_t> bytes = qxtest::ReadFileBytes(source);
  // Pages are numbered from 1: page 3 would start at 2 * 1024 = 2048.
  const size_t page = static_cast<size_t>(root - 1) * 1024;
  ASSERT_EQ(bytes[page], 13);  // a leaf
  // In a leaf the cell pointers start 8 bytes into the page, two big-endian bytes each, counted
  // from the page's start. The first belongs to the lowest row id, and its cell opens with the
  // payload length, which the patches overwrite.
  const size_t cell = page + ((bytes[page + 8] << 8) | bytes[page + 9]);
  qxtest::ScratchDir dir;
  CMobileWorker reference;
  const auto all = LiveRows(&reference, MobileDataCalls, Wide(source));
  ASSERT_EQ(all.size(), 5u);
  // These are varints: 0x84 0x80 0x80 0x00 is 4 << 21 = 8388608. A patch longer than the stored
  // length also covers the bytes behind it.
  const std::vector<std::vector<uint8_t>> lengths = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 2^64 - 1
      {0x84, 0x80, 0x80, 0x00},                                // 8 MiB: more than the file
      {0x83, 0x70},                                            // on overflow pages past the file
      {0x01},                                                  // shorter than its record
  };
  for (const auto& length : lengths) {
    std::vector<uint8_t> damaged = bytes;
    std::copy(length.begin(), length.end(), damaged.begin() + static_cast<ptrdiff_t>(cell));
    qxtest::WriteFileBytes(dir / "db", damaged);
    CMobileWorker worker;
    worker.SetDataKind(MobileDataCalls);
    // The columns come from the undamaged source, so a row lost below is lost by the page reading
    // alone.
    ASSERT_TRUE(worker.GetColumnList()->Load(MobileDataCalls, Wide(source)));
    CMobileSQLiteScanner& scanner = *worker.GetScanner();
    ASSERT_EQ(scanner.Open(Wide(dir / "db")), 1);
    EXPECT_EQ(scanner.ReadLeafPage(static_cast<uint32_t>(root)), 1);
    EXPECT_EQ(scanner.RecordCount(), 4) << "length bytes " << length.size();
    // Carving the same page must also get past the damaged cell and report success.
    EXPECT_EQ(scanner.CarveDeletedRows(static_cast<uint32_t>(root)), 1);
  }
}

// A page that cannot be read yields nothing; the pages after it are still carved.
TEST(SqliteCarving, UnreadablePageDoesNotEndTheCarving) {
  ASSERT_FALSE(DatabaseFolder().empty());
  const std::filesystem::path source = DatabaseFolder() / "calls_4096_utf8.db";
  const auto root = static_cast<uint32_t>(GetRootPage(MobileDataCalls, Wide(source)));
  // Each run has its own worker and reads no live rows first, so the count it returns is of carved
  // rows.
  auto carve = [&](int64_t badOffset) {
    CMobileWorker worker;
    worker.SetDataKind(MobileDataCalls);
    EXPECT_TRUE(worker.GetColumnList()->Load(MobileDataCalls, Wide(source)));
    const qx::FileHandle h = qx::CreateFakeDeviceWithBadSector(qxtest::ReadFileBytes(source), badOffset);
    CMobileSQLiteScanner& scanner = *worker.GetScanner();
    EXPECT_EQ(scanner.OpenHandle(h), 1);
    EXPECT_EQ(scanner.CarveDeletedRows(root), 1);
    return scanner.RecordCount();
  };
  const int whole = carve(1 << 30);  // no bad sector inside the file
  ASSERT_GT(whole, 10);
  // Page n starts at (n - 1) * 4096, so this is 512 bytes into page root + 2: with a root of 3 it
  // would be byte 16896, in page 5.
  const int withBadPage = carve(int64_t{root + 1} * 4096 + 512);  // the page after the root's first child
  EXPECT_LT(withBadPage, whole);
  // The lower bound is there to tell a skipped page from a carving that stopped at it.
  EXPECT_GT(withBadPage, whole / 2);
}

// Rows written before a column was added hold fewer fields; the missing ones read as NULL.
// A row holding a blob is not listed.
TEST(SqliteRecords, ShortRecordsAndBlobs) {
  qxtest::ScratchDir dir;
  // ALTER TABLE ADD COLUMN does not rewrite stored rows, so the first record holds five fields
  // under a six-column table. The blob row stands between good ones to show that it costs no other
  // row. -1, -129 and -8388608 take one, two and three bytes in a record, so the sign must be
  // extended from each width.
  MakeDatabase(
      dir / "db",
      "CREATE TABLE sms (_id INTEGER PRIMARY KEY, address TEXT, date INTEGER, type INTEGER, body TEXT);"
      "INSERT INTO sms VALUES (NULL, '10086', 1700000000000, 1, 'old row');"
      "ALTER TABLE sms ADD COLUMN seen INTEGER;"
      "INSERT INTO sms VALUES (NULL, '10010', -1, 2, 'new row', 5);"
      "INSERT INTO sms VALUES (NULL, X'00FF', 1, 1, 'blob row', 0);"
      "INSERT INTO sms VALUES (NULL, '95555', -129, 3, 'after', -8388608);");
  CMobileWorker worker;
  const auto rows = LiveRows(&worker, MobileDataSms, Wide(dir / "db"));
  // An INTEGER PRIMARY KEY is stored as NULL in the record and its value is the cell's row id, yet
  // it must come out as a number: I1, I2, I4. The 3 left out is the blob row.
  const std::vector<std::vector<std::string>> want = {
      {"I1", "T3130303836", "I1700000000000", "I1", "T6f6c6420726f77", "N"},
      {"I2", "T3130303130", "I-1", "I2", "T6e657720726f77", "I5"},
      {"I4", "T3935353535", "I-129", "I3", "T6166746572", "I-8388608"},
  };
  EXPECT_EQ(rows, want);
}

// Copies of an evidence database with its companions: SQLite must neither roll back the hot
// journal nor check-point the write-ahead log into the database, nor leave files beside it.
TEST(EvidenceDatabase, QueriesLeaveTheFilesAsTheyWere) {
  qxtest::ScratchDir dir;
  // Both pairs are copied while the writing connection is still open, since closing it would clear
  // the companion away. For the log, the first row is check-pointed into the database and the
  // second written afterwards with automatic check-points off, so it is in the -wal file alone.
  // For the journal, a cache of one page makes the large uncommitted update spill into the
  // database file, so the copied journal is hot.
  const std::string script = R"py(
import shutil, sqlite3, sys
out = sys.argv[1]
w = sqlite3.connect(out + '/live_wal.db', isolation_level=None)
w.execute('PRAGMA journal_mode=WAL'); w.execute('PRAGMA wal_autocheckpoint=0')
w.execute('CREATE TABLE sms (_id INTEGER PRIMARY KEY, address TEXT, date INTEGER, type INTEGER, body TEXT)')
w.execute("INSERT INTO sms VALUES (NULL, '10086', 1700000000000, 1, 'in the database')")
w.execute('PRAGMA wal_checkpoint(TRUNCATE)')
w.execute("INSERT INTO sms VALUES (NULL, '10010', 1700000000001, 1, 'in the log')")
shutil.copy(out + '/live_wal.db', out + '/wal.db'); shutil.copy(out + '/live_wal.db-wal', out + '/wal.db-wal')
j = sqlite3.connect(out + '/live_j.db', isolation_level=None)
j.execute('PRAGMA cache_size=1')
j.execute('CREATE TABLE sms (_id INTEGER PRIMARY KEY, address TEXT, date INTEGER, type INTEGER, body TEXT)')
j.execute("INSERT INTO sms VALUES (NULL, '10086', 1700000000000, 1, 'kept')")
j.execute('BEGIN'); j.execute("UPDATE sms SET body='half written' || zeroblob(20000)")
shutil.copy(out + '/live_j.db', out + '/journal.db'); shutil.copy(out + '/live_j.db-journal', out + '/journal.db-journal')
)py";
  qxtest::WriteFileBytes(dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(RunCommand(std::string(QXR_PYTHON3) + " '" + (dir / "make.py").string() + "' '" +
                       dir.Path().string() + "'"),
            0);
  for (const char* name : {"wal.db", "journal.db"}) {
    const std::filesystem::path db = dir / name;
    const std::string companion = std::string(name) == "wal.db" ? "-wal" : "-journal";
    // Taken before the first query, so a change made by any of the readers below shows.
    const auto before = qxtest::ReadFileBytes(db);
    const auto companionBefore = qxtest::ReadFileBytes(db.string() + companion);
    ASSERT_FALSE(companionBefore.empty()) << name;
    CMobileWorker worker;
    // A missing file gives -1, so this asks just that the schema query was answered.
    EXPECT_GE(GetRootPage(MobileDataSms, Wide(db)), 0) << name;
    EXPECT_TRUE(worker.GetColumnList()->Load(MobileDataSms, Wide(db))) << name;
    EXPECT_EQ(worker.ReadDatabase(MobileDataSms, Wide(db)), MobileReadOk) << name;
    // The row still in the write-ahead log is read from the log's committed page.
    const bool wal = std::string(name) == "wal.db";
    // With the log, one row comes from the database and one from the -wal file. With the journal
    // left alone, the single row is read from the database file as it stands.
    EXPECT_EQ(worker.GetScanner()->RecordCount(), wal ? 2 : 1) << name;
    EXPECT_EQ(worker.GetScanner()->LogPageCount() > 0, wal) << name;
    if (wal && worker.GetScanner()->RecordCount() == 2) {
      // Index 4 is body, after _id, address, date and type; the count checked just before keeps
      // next from being null.
      EXPECT_EQ(worker.GetScanner()->FirstRecord()->next->values[4].text, L"in the log");
    }
    // Closing comes before the comparison, so anything written on closing would be noticed as
    // well.
    worker.GetScanner()->Close();
    EXPECT_TRUE(qxtest::ReadFileBytes(db) == before) << name << " changed";
    EXPECT_TRUE(qxtest::ReadFileBytes(db.string() + companion) == companionBefore)
        << name << companion << " changed";
    // SQLite makes a -shm file when it opens a write-ahead-log database in the usual way.
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm")) << name;
  }
}

TEST(EvidenceDatabase, UriEscapesEveryOddCharacter) {
  EXPECT_EQ(MakeImmutableUri("/data/db file?#%.db"), "file:///data/db%20file%3F%23%25.db?immutable=1");
  EXPECT_EQ(MakeImmutableUri("rel/a.db"), "file:rel/a.db?immutable=1");
  qxtest::ScratchDir dir;
  const std::filesystem::path odd = dir / "odd name?#%.db";
  MakeDatabase(odd, "CREATE TABLE calls (_id INTEGER PRIMARY KEY, number TEXT);");
  // The name is escaped here and decoded again by SQLite, so finding the table shows that the two
  // agree.
  EXPECT_GT(GetRootPage(MobileDataCalls, Wide(odd)), 0);
  EXPECT_EQ(GetRootPage(MobileDataCalls, Wide(dir / "missing.db")), -1);
  // A plain sqlite3_open would create the missing file; a query must not add files beside the
  // evidence.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

}  // namespace
