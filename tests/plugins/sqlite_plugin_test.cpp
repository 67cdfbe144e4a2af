// fmt_sqlite: recognition and length of SQLite databases made by the sqlite3 shell
// (tests/fixtures/plugins/make_sqlite_fixtures.sh), and of headers changed field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Sqlite() { return qxtest::LoadBuiltPlugin("fmt_sqlite"); }

void PutU32BE(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The database as an old writer leaves it: the version-valid-for number no longer equals the
// change counter, so the header's page count is not to be trusted.
std::vector<uint8_t> WithStaleSize(std::vector<uint8_t> db) {
  PutU32BE(&db, 92, 1);
  PutU32BE(&db, 24, 7);
  return db;
}

TEST(SqlitePlugin, RealDatabasesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  // Rollback and WAL journals, UTF-8 and UTF-16, pages of 512 to 65536 bytes (the 65536 one
  // with its page-size field holding 1).
  for (const char* name : {"sqlite_512.db", "sqlite_utf16.db", "sqlite_wal.db", "sqlite_65536.db"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Sqlite(), sample, sample.size(), "db");
  }
  EXPECT_EQ(Fixture("sqlite_65536.db")[16], 0);
  EXPECT_EQ(Fixture("sqlite_65536.db")[17], 1);
}

TEST(SqlitePlugin, SeveralDatabasesInOneImageAreEachFoundWhole) {
  const auto a = Fixture("sqlite_512.db");
  const auto b = Fixture("sqlite_wal.db");
  const auto c = Fixture("sqlite_65536.db");
  const auto image = Concat({Filler(777, 1), a, Filler(4096, 2), b, c, Filler(100, 3)});
  const auto finds = qxtest::FindAll(Sqlite(), image);
  const std::map<int64_t, uint64_t> expected = {
      {777, a.size()}, {777 + a.size() + 4096, b.size()}, {777 + a.size() + 4096 + b.size(), c.size()}};
  EXPECT_EQ(finds, expected);
}

struct HeaderCase {
  const char* what;
  size_t offset;
  std::vector<uint8_t> bytes;
  bool accepted;
};

TEST(SqlitePlugin, HeaderFieldsDecideTheFind) {
  const auto sample = Fixture("sqlite_512.db");
  const HeaderCase cases[] = {
      {"as made", 0, {}, true},
      {"page size 1024", 16, {0x04, 0x00}, true},
      {"page size 32768", 16, {0x80, 0x00}, true},
      {"page size 1 (65536)", 16, {0x00, 0x01}, true},
      {"page size 0", 16, {0x00, 0x00}, false},
      {"page size 256", 16, {0x01, 0x00}, false},
      {"page size 1000", 16, {0x03, 0xE8}, false},
      {"page size 2", 16, {0x00, 0x02}, false},
      {"write version 3", 18, {3}, false},
      {"read version 0", 19, {0}, false},
      {"reserved bytes leave 480", 20, {32}, true},
      {"reserved bytes leave 479", 20, {33}, false},
      {"maximum payload fraction", 21, {63}, false},
      {"minimum payload fraction", 22, {31}, false},
      {"leaf payload fraction", 23, {33}, false},
      {"schema format 5", 44, {0, 0, 0, 5}, false},
      {"encoding 3", 56, {0, 0, 0, 3}, true},
      {"encoding 4", 56, {0, 0, 0, 4}, false},
      {"reserved area not zero", 80, {1}, false},
      {"freelist trunk beyond the database", 32, {0, 0, 0, 15}, false},
      {"freelist as long as the database", 36, {0, 0, 0, 14}, false},
      {"magic without its zero", 15, {' '}, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = sample;
    for (size_t i = 0; i < c.bytes.size(); ++i) db[c.offset + i] = c.bytes[i];
    const auto m = qxtest::MeasureAt(Sqlite(), Concat({Filler(513, 4), db, Filler(600, 5)}), 513);
    EXPECT_EQ(m.Accepted, c.accepted);
    EXPECT_TRUE(m.PositionKept);
    if (c.accepted) {
      EXPECT_EQ(m.Extension(), "db");
    }
  }
  // A header cut short by the device's end is no database.
  const std::vector<uint8_t> head(sample.begin(), sample.begin() + 99);
  EXPECT_FALSE(qxtest::MeasureAt(Sqlite(), head, 0).Accepted);
}

TEST(SqlitePlugin, SizeWithoutATrustedPageCountRunsToTheNextDatabase) {
  const auto legacy = WithStaleSize(Fixture("sqlite_512.db"));
  const auto next = Fixture("sqlite_wal.db");
  // Followed by another database on a page boundary: ends where that one begins.
  const auto m = qxtest::MeasureAt(Sqlite(), Concat({Filler(513, 6), legacy, next}), 513);
  ASSERT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), legacy.size());
  // Followed by filler to the device's end: whole pages, never past what can be read.
  const auto alone = Concat({legacy, Filler(3000, 7)});
  const auto n = qxtest::MeasureAt(Sqlite(), alone, 0);
  ASSERT_TRUE(n.Accepted);
  EXPECT_EQ(n.Size(), (alone.size() / 512) * 512);
  // A trusted page count larger than the device: cut at the device's end.
  auto big = Fixture("sqlite_512.db");
  PutU32BE(&big, 28, 100000);
  const auto cut = qxtest::MeasureAt(Sqlite(), Concat({big, Filler(1000, 8)}), 0);
  ASSERT_TRUE(cut.Accepted);
  EXPECT_EQ(cut.Size(), big.size() + 1000);
}

}  // namespace
