// The row scanner against databases written by SQLite itself: live rows must equal what
// SQLite selects, and every carved row must be one that was deleted, with its values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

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
