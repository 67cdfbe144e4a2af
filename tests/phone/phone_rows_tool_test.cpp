// qxscan phone-rows: the rows of a database file, one tab-separated line each.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "phone_test_support.h"
#include "test_support.h"

using namespace phonetest;

namespace {

struct ToolRun {
  // -1 remains when the pipe could not be opened, and is also given for a tool that did not exit
  // by itself, such as one ended by a signal.
  int status = -1;
  std::vector<std::vector<std::string>> lines;
};

ToolRun RunPhoneRows(const std::string& args) {
  ToolRun run;
  // popen hands the line to a shell, so callers must put paths in quotes. Standard output is what
  // comes back; error text is dropped.
  FILE* out = popen((std::string(QXR_QXSCAN) + " phone-rows " + args + " 2>/dev/null").c_str(), "r");
  if (!out) return run;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // getline yields no field after a final tab: a line of "a" and a tab gives just "a", so the
    // empty last cell is added here to keep the field count right.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    run.lines.push_back(fields);
  }
  return run;
}

TEST(PhoneRowsTool, ListsLiveAndDeletedRowsOfACallLog) {
  ASSERT_FALSE(DatabaseFolder().empty());
  Expectation e;
  ASSERT_TRUE(LoadExpectation("calls_4096_utf8", &e));
  const ToolRun run = RunPhoneRows("'" + (DatabaseFolder() / "calls_4096_utf8.db").string() + "'");
  ASSERT_EQ(run.status, 0);
  size_t live = 0, deleted = 0;
  const size_t columns = e.live.front().size();
  for (const auto& fields : run.lines) {
    // Two leading names and the closing deleted flag surround the table's columns, so column k is
    // in fields[k + 2].
    ASSERT_EQ(fields.size(), columns + 3);
    EXPECT_EQ(fields[0], "calls");
    EXPECT_EQ(fields[1], "calls");
    (fields.back() == "1" ? deleted : live)++;
  }
  EXPECT_EQ(live, e.live.size());
  EXPECT_GT(deleted, 0u);
  EXPECT_LE(deleted, e.deleted.size());
  // The first live row, as SQLite gives it: the row id, then the number.
  const auto& first = run.lines[deleted];
  // Deleted rows are listed before the live ones, so their count is the index of the first live
  // line.
  EXPECT_EQ(first[2], "1");
  EXPECT_EQ(
      "T" +
          [&] {
            std::string hex;
            for (unsigned char c : first[3]) {
              char two[3];
              std::snprintf(two, sizeof two, "%02x", c);
              hex += two;
            }
            return hex;
          }(),
      e.live.front()[1]);
}

TEST(PhoneRowsTool, RefusesWhatIsNoDatabase) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "not.db", std::vector<uint8_t>(4096, 0x41));
  struct Case {
    std::string args;
    int status;
  };
  // Status 2 is for an argument that names no file (none, a missing one, a folder), 1 for a file
  // that is there but is no database.
  const Case cases[] = {
      {"", 2},
      {"'" + (dir / "missing.db").string() + "'", 2},
      {"'" + dir.Path().string() + "'", 2},
      {"'" + (dir / "not.db").string() + "'", 1},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunPhoneRows(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_TRUE(run.lines.empty()) << c.args;
  }
}

}  // namespace
