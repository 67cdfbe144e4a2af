// The row scanner against databases written by SQLite itself: live rows must equal what
// SQLite selects, and every carved row must be one that was deleted, with its values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "phone/MobileQueries.h"
#include "phone/MobileWorker.h"
#include "phone_test_support.h"
#include "platform/qx_strings.h"

using namespace phonetest;

namespace {

std::vector<std::string> Tail(const std::vector<std::string>& row) {
  return std::vector<std::string>(row.begin() + (row.empty() ? 0 : 1), row.end());
}

struct RealCase {
  const char* name;
  int minCarved;  // deleted rows the carving must find at least
};

class RealDatabase : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealDatabase, LiveRowsEqualSqlitesAndCarvedRowsAreDeletedOnes) {
  ASSERT_FALSE(DatabaseFolder().empty()) << "the generator script failed";
  Expectation e;
  ASSERT_TRUE(LoadExpectation(GetParam().name, &e));
  const std::wstring path =
      qx::Utf8ToWide((DatabaseFolder() / (std::string(GetParam().name) + ".db")).string());

  CMobileWorker worker;
  worker.SetDataKind(e.kind);
  ASSERT_TRUE(worker.GetColumnList()->Load(e.kind, path));
  const long long root = GetRootPage(e.kind, path);
  ASSERT_GT(root, 0);
  CMobileSQLiteScanner& scanner = *worker.GetScanner();
  ASSERT_EQ(scanner.Open(path), 1);
  EXPECT_EQ(scanner.PageSize(), static_cast<uint32_t>(e.pageSize));
  const uint8_t type = scanner.GetPageType(static_cast<uint32_t>(root));
  if (e.depth == 1) {
    ASSERT_EQ(type, 13);
    EXPECT_EQ(scanner.ReadLeafPage(static_cast<uint32_t>(root)), 1);
  } else {
    ASSERT_EQ(type, 5);
    EXPECT_EQ(scanner.ReadInteriorPage(static_cast<uint32_t>(root)), 1);
  }

  // Rows the table marks deleted come first, the last one read foremost; the others follow
  // in row-id order.
  const int mark = worker.GetColumnList()->IndexOf(L"deleted");
  std::vector<std::vector<std::string>> wantMarked, wantOthers, gotMarked, gotOthers;
  for (const auto& row : e.live)
    (mark >= 0 && row[static_cast<size_t>(mark)] == "I1" ? wantMarked : wantOthers).push_back(row);
  std::reverse(wantMarked.begin(), wantMarked.end());
  for (const MobileRecord* r = scanner.FirstRecord(); r; r = r->next)
    (r->deleted ? gotMarked : gotOthers).push_back(EncodeRecord(*r));
  EXPECT_EQ(gotOthers, wantOthers);
  EXPECT_EQ(gotMarked, wantMarked);
  const int liveCount = scanner.RecordCount();
  ASSERT_EQ(liveCount, static_cast<int>(e.live.size()));

  // Carved rows go to the front of the list: their columns after the first (the row id, whose
  // serial type the free-block header overwrote) must be those of a deleted row.
  EXPECT_EQ(scanner.CarveDeletedRows(static_cast<uint32_t>(root)), 1);
  std::set<std::vector<std::string>> deleted, rejected;
  for (const auto& row : e.deleted) deleted.insert(Tail(row));
  for (const auto& row : e.rejected) rejected.insert(Tail(row));
  int carved = 0;
  std::set<std::vector<std::string>> found;
  const MobileRecord* r = scanner.FirstRecord();
  for (int i = 0; i < scanner.RecordCount() - liveCount; ++i, r = r->next) {
    ASSERT_EQ(r->deleted, 1);
    const auto tail = Tail(EncodeRecord(*r));
    EXPECT_EQ(deleted.count(tail), 1u) << "carved row " << i << " was never deleted";
    EXPECT_EQ(rejected.count(tail), 0u) << "carved row " << i << " should have been refused";
    EXPECT_TRUE(found.insert(tail).second) << "carved row " << i << " listed twice";
    ++carved;
  }
  std::printf("%s: %d live rows, %d of %zu deleted rows carved\n", GetParam().name, liveCount, carved,
              e.deleted.size());
  EXPECT_GE(carved, GetParam().minCarved);
}

INSTANTIATE_TEST_SUITE_P(Databases, RealDatabase,
                         ::testing::Values(RealCase{"sms_512_utf8", 1}, RealCase{"sms_1024_utf16le", 1},
                                           RealCase{"sms_4096_utf16be", 1}, RealCase{"sms_4096_wide", 1},
                                           RealCase{"sms_512_past_65535", 1}, RealCase{"calls_4096_utf8", 1},
                                           RealCase{"calls_1024_utf16le", 0}, RealCase{"calls_65536_utf8", 1},
                                           RealCase{"contacts_4096_utf8", 1},
                                           RealCase{"contacts_512_utf16be", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

std::wstring DbPath(const char* name) {
  return qx::Utf8ToWide((DatabaseFolder() / (std::string(name) + ".db")).string());
}

// The contacts reading keeps the phone-number rows, each with its contact's name in data2 and
// deleted when the raw contact is marked deleted; SQLite's join of the same tables says which.
TEST(ContactRows, NumbersCarryTheirContactsNames) {
  ASSERT_FALSE(DatabaseFolder().empty());
  Expectation e;
  ASSERT_TRUE(LoadExpectation("contacts_4096_utf8", &e));
  const std::wstring path = DbPath("contacts_4096_utf8");
  CMobileWorker worker;
  ASSERT_EQ(worker.ReadDatabase(MobileDataContacts, path), MobileReadOk);
  const int phone = worker.GetPhoneMimetypeId();
  const int name = worker.GetNameMimetypeId();
  ASSERT_EQ(phone, 3);
  ASSERT_EQ(name, 2);

  sqlite3* db = OpenEvidenceDatabase(qx::WideToUtf8(path));
  ASSERT_NE(db, nullptr);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db,
                "SELECT d.data1, (SELECT n.data1 FROM data n WHERE n.raw_contact_id = d.raw_contact_id"
                " AND n.mimetype_id = ?2), r.deleted FROM data d JOIN raw_contacts r ON"
                " r._id = d.raw_contact_id WHERE d.mimetype_id = ?1 ORDER BY d._id",
                -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_int(stmt, 1, phone);
  sqlite3_bind_int(stmt, 2, name);
  std::multiset<std::tuple<std::string, std::string, int>> want;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    want.insert({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                 reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), sqlite3_column_int(stmt, 2)});
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_GT(want.size(), 50u);

  const CMobileColumnList& columns = *worker.GetColumnList();
  const auto mime = static_cast<size_t>(columns.IndexOf(L"mimetype_id"));
  const auto data1 = static_cast<size_t>(columns.IndexOf(L"data1"));
  const auto data2 = static_cast<size_t>(columns.IndexOf(L"data2"));
  std::set<std::string> deletedNumbers;
  for (const auto& row : e.deleted) deletedNumbers.insert(row[data1]);
  std::multiset<std::tuple<std::string, std::string, int>> got;
  int carved = 0;
  for (const MobileRecord* r = worker.GetScanner()->FirstRecord(); r; r = r->next) {
    EXPECT_EQ(r->values[mime].integer, phone);
    EXPECT_EQ(r->roles[data1], MobileRoleContactNumber);
    EXPECT_EQ(r->roles[data2], MobileRoleContactName);
    const std::tuple<std::string, std::string, int> row = {qx::WideToUtf8(r->values[data1].text),
                                                           qx::WideToUtf8(r->values[data2].text), r->deleted};
    if (want.count(row) > got.count(row)) {
      got.insert(row);
    } else {
      ++carved;
      EXPECT_EQ(deletedNumbers.count(EncodeValue(MobileValueText, r->values[data1])), 1u);
      EXPECT_EQ(r->deleted, 1);
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(carved, 0);
}

// The deep scan reads several databases into one list; rows that repeat the shown values of
// another go, whatever database they came from.
TEST(DuplicateRows, RowsReadTwiceAreKeptOnce) {
  ASSERT_FALSE(DatabaseFolder().empty());
  const std::wstring path = DbPath("sms_512_utf8");
  CMobileWorker once;
  ASSERT_EQ(once.ReadDatabase(MobileDataSms, path), MobileReadOk);
  const int read = once.GetScanner()->RecordCount();
  ASSERT_TRUE(once.GetScanner()->RemoveDuplicates());
  const int distinct = once.GetScanner()->RecordCount();
  EXPECT_LT(distinct, read);  // the equal rows written on purpose, and rows without a 6-byte date

  CMobileWorker twice;
  ASSERT_EQ(twice.ReadDatabase(MobileDataSms, path), MobileReadOk);
  twice.ResetResults(true);
  ASSERT_EQ(twice.ReadDatabase(MobileDataSms, path), MobileReadOk);
  // The second copy's carved rows repeat listed ones and are refused as they are carved.
  EXPECT_GT(twice.GetScanner()->RecordCount(), read);
  ASSERT_TRUE(twice.GetScanner()->RemoveDuplicates());
  EXPECT_EQ(twice.GetScanner()->RecordCount(), distinct);
}

}  // namespace
