// The result list's filters on a table of fake rows: visibility and checks from tree keys
// and from the name filter, the sort order of each column, and the check counters.
#include "results/result_filter.h"

#include <gtest/gtest.h>

#include "results/check_tree.h"
#include "tree_test_support.h"

namespace {

using namespace qxresults;

struct FakeRow {
  std::wstring name, ext, path, time;
  uint64_t size = 0;
  bool raw = false;
  bool hasItem = true;
  bool checked = false;
  bool visible = true;
};

class CFakeRows : public IFilterRows {
 public:
  std::vector<FakeRow> rows;
  size_t GetRowCount() const override { return rows.size(); }
  bool HasItem(size_t r) const override { return rows[r].hasItem; }
  bool IsRawItem(size_t r) const override { return rows[r].raw; }
  std::wstring GetName(size_t r) const override { return rows[r].name; }
  std::string GetRawName(size_t r) const override {
    std::string out;
    for (wchar_t c : rows[r].name) out.push_back(static_cast<char>(c));
    return out;
  }
  std::wstring GetExtension(size_t r) const override { return rows[r].ext; }
  std::wstring GetPath(size_t r) const override { return rows[r].path; }
  std::wstring GetTimeText(size_t r) const override { return rows[r].time; }
  uint64_t GetSize(size_t r) const override { return rows[r].size; }
  bool IsChecked(size_t r) const override { return rows[r].checked; }
  bool IsVisible(size_t r) const override { return rows[r].visible; }
  void SetChecked(size_t r, bool c) override { rows[r].checked = c; }
  void SetVisible(size_t r, bool v) override { rows[r].visible = v; }

  // "1" for each row whose flag is set.
  std::string Flags(bool FakeRow::*flag) const {
    std::string out;
    for (const auto& r : rows) out += r.*flag ? '1' : '0';
    return out;
  }
};

CFakeRows Sample() {
  CFakeRows f;
  f.rows = {
      {L"a.jpg", L"jpg", L"C:\\a\\", L"2019-05-21  10:00", 300},
      {L"b.png", L"png", L"C:\\a\\b\\", L"2019-05-22  11:30", 100},
      {L"c.mp3", L"mp3", L"C:\\", L"2020-01-02  00:00", 200},
      {L"d.doc", L"doc", L"D:\\x\\", L"2020-01-02  09:00", 50},
      {L"e.jpg", L"jpg", L"c:\\", L"2018-03-04  05:06", 10},
  };
  return f;
}

class ResultFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { treetest::SetEnglishTreeTexts(); }
};

TEST_F(ResultFilterTest, VisibilityFromKeys) {
  struct Case {
    int filter;
    std::vector<std::wstring> keys;
    const char* visible;
  };
  const Case cases[] = {
      {kCategoryFilter, {L"jpg", L"png"}, "11001"},
      {kCategoryFilter, {L"mp3"}, "00100"},
      // Folder keys hold their subfolders; the root-files key only the drive's root (any case).
      {kFolderFilter, {L"C:\\a\\"}, "11000"},
      {kFolderFilter, {L"C:\\Root Folder"}, "00101"},
      {kFolderFilter, {L"D:\\"}, "00010"},
      {kDateFilter, {L"2020"}, "00110"},
      {kDateFilter, {L"2019-05-21"}, "10000"},
      {kNameFilter, {L".jpg"}, "10001"},
      // An empty name text shows every row.
      {kNameFilter, {L""}, "11111"},
  };
  for (const Case& c : cases) {
    CFakeRows f = Sample();
    FillRequest req;
    req.keys = c.keys;
    req.filter = c.filter;
    req.mode = FillMode::kVisibility;
    req.rootDirLabel = L"Root Folder";
    ApplyFilterKeys(f, req);
    EXPECT_EQ(f.Flags(&FakeRow::visible), c.visible) << "filter " << c.filter;
  }
}

TEST_F(ResultFilterTest, EmptyKeysChangeNothing) {
  CFakeRows f = Sample();
  FillRequest req;
  req.filter = kNameFilter;
  EXPECT_EQ(ApplyFilterKeys(f, req), 0u);
  EXPECT_EQ(f.Flags(&FakeRow::visible), "11111");
}

TEST_F(ResultFilterTest, ChecksFromTrees) {
  struct Case {
    const char* name;
    int filter;
    std::vector<std::wstring> keys;
    ClickedNode clicked;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      // The root's marker checks or unchecks every row, visible or not.
      {"root check all", kCategoryFilter, {kCheckAllKey}, {true, false, L""}, "00000", "11111"},
      {"root uncheck all", kDateFilter, {kUncheckAllKey}, {true, false, L""}, "11111", "00000"},
      // A category: only its rows take part, the others keep their state.
      {"category", kCategoryFilter, {L"jpg", L"png"}, {false, true, L"Pictures"}, "00110", "11111"},
      {"category off", kCategoryFilter, {kUncheckAllKey}, {false, true, L"Pictures"}, "11111", "00110"},
      {"one extension", kCategoryFilter, {L"mp3"}, {false, true, L"mp3"}, "00000", "00100"},
      // A folder: rows in it and its subfolders.
      {"folder", kFolderFilter, {L"C:\\a\\b\\", L"C:\\a\\"}, {false, true, L"C:\\a\\"}, "00010", "11010"},
      // The root-files node: the rows of its drive, never another drive's.
      {"root files",
       kFolderFilter,
       {L"C:\\Root Folder"},
       {false, true, L"C:\\Root Folder"},
       "01010",
       "00111"},
      {"date", kDateFilter, {L"2019-05-22"}, {false, true, L"2019-05-21"}, "00001", "00001"},
      {"year", kDateFilter, {L"2020-01-02"}, {false, true, L"2020"}, "00000", "00110"},
  };
  for (const Case& c : cases) {
    CFakeRows f = Sample();
    for (size_t i = 0; i < f.rows.size(); ++i) f.rows[i].checked = c.before[i] == '1';
    f.rows[1].visible = false;  // hidden rows take part in tree checks
    FillRequest req;
    req.keys = c.keys;
    req.filter = c.filter;
    req.mode = FillMode::kChecks;
    req.clicked = c.clicked;
    req.rootDirLabel = L"Root Folder";
    ApplyFilterKeys(f, req);
    EXPECT_EQ(f.Flags(&FakeRow::checked), c.after) << c.name;
  }
}

TEST_F(ResultFilterTest, NameFilterChecksVisibleRowsOnly) {
  CFakeRows f = Sample();
  f.rows[0].visible = false;
  f.rows[3].visible = false;
  FillRequest req;
  req.keys = {kNameFilterCheckKey};
  req.filter = kNameFilter;
  req.mode = FillMode::kChecks;
  req.checkAllState = true;
  ApplyFilterKeys(f, req);
  EXPECT_EQ(f.Flags(&FakeRow::checked), "01101");
}

TEST_F(ResultFilterTest, DeepScanRowsHaveNoFolderOrDate) {
  CFakeRows f;
  f.rows = {{L"f1.jpg", L"jpg", L"", L"", 5, true}, {L"f2.gif", L"gif", L"", L"", 6, true}};
  FillRequest req;
  req.keys = {L"C:\\"};
  req.filter = kFolderFilter;
  ApplyFilterKeys(f, req);
  EXPECT_EQ(f.Flags(&FakeRow::visible), "00");
  EXPECT_TRUE(SortRowOrder(f, SortColumn::kPath, true).empty());
  EXPECT_TRUE(SortRowOrder(f, SortColumn::kTime, true).empty());
  EXPECT_EQ(SortRowOrder(f, SortColumn::kName, false), (std::vector<size_t>{0, 1}));
}

TEST_F(ResultFilterTest, SortOrders) {
  CFakeRows f = Sample();
  f.rows.push_back({L"", L"", L"", L"", 0, false, /*hasItem=*/false});
  EXPECT_EQ(SortRowOrder(f, SortColumn::kSize, true), (std::vector<size_t>{0, 2, 1, 3, 4, 5}));
  EXPECT_EQ(SortRowOrder(f, SortColumn::kSize, false), (std::vector<size_t>{4, 3, 1, 2, 0, 5}));
  EXPECT_EQ(SortRowOrder(f, SortColumn::kName, false), (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(SortRowOrder(f, SortColumn::kTime, true), (std::vector<size_t>{3, 2, 1, 0, 4, 5}));
  // Code units: "C" (0x43) sorts before "D" before "c" (0x63).
  EXPECT_EQ(SortRowOrder(f, SortColumn::kPath, false), (std::vector<size_t>{2, 0, 1, 3, 4, 5}));
  EXPECT_TRUE(SortRowOrder(f, SortColumn::kNone, false).empty());
}

TEST_F(ResultFilterTest, HeadersAndToggles) {
  EXPECT_EQ(SortColumnFromHeader(L"FileSize"), SortColumn::kSize);
  EXPECT_EQ(SortColumnFromHeader(L"filename"), SortColumn::kName);
  EXPECT_EQ(SortColumnFromHeader(L"LASTMODIFY"), SortColumn::kTime);
  EXPECT_EQ(SortColumnFromHeader(L"FilePath"), SortColumn::kPath);
  EXPECT_EQ(SortColumnFromHeader(L"ListPreview"), SortColumn::kNone);
  CSortToggles t;
  EXPECT_TRUE(t.NextDescending(SortColumn::kSize));
  t.Flip(SortColumn::kSize);
  EXPECT_FALSE(t.NextDescending(SortColumn::kSize));
  EXPECT_TRUE(t.NextDescending(SortColumn::kName));
}

TEST_F(ResultFilterTest, CountersAndSelectAllMirror) {
  CheckCounters c;
  c.Add(true, 100);
  c.Add(true, 20);
  c.Add(false, 100);
  EXPECT_EQ(c.count, 1u);
  EXPECT_EQ(c.bytes, 20u);
  c.Add(false, 20);
  c.Add(false, 20);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.bytes, 0u);

  CFakeRows f = Sample();
  EXPECT_FALSE(AllVisibleChecked(f));
  for (auto& r : f.rows) r.visible = false;
  EXPECT_TRUE(AllVisibleChecked(f));  // no visible row
  f.rows[2].visible = true;
  f.rows[2].checked = true;
  EXPECT_TRUE(AllVisibleChecked(f));
}

}  // namespace
