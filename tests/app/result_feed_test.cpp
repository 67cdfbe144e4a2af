// The live result feed as logic, over a real result store and a fake view: batches per tick,
// completion, the filter keys' membership test, the type texts and the status throttle.
#include "app/result_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ScanMode.h"
#include "common/text_functions.h"
#include "engine/core/ResultStore.h"

namespace {

using namespace qxapp;

// Records what the feed sends instead of drawing it, so a test can check content, order and number
// of calls after a tick. The rows keep bare item pointers that the view neither owns nor deletes.
struct FakeView : IResultFeedView {
  struct Row {
    FoundFileItem* file;
    RawFoundItem* raw;
    bool media;
    bool visible;
  };
  struct Push {
    int tree;
    std::wstring key;
    bool checked;
  };
  // Answers from a plain field, so a test can take the list away and see what the feed still does
  // without one.
  bool HasResultList() const override { return hasList; }
  void AddResultRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible) override {
    rows.push_back({file, raw, media, visible});
  }
  bool WantsTreeEntries() const override { return true; }
  void PushTreeEntry(int tree, const std::wstring& key, bool checked) override {
    pushes.push_back({tree, key, checked});
  }
  void SetStatusText(const std::wstring& text) override { statuses.push_back(text); }
  void WakeResultPage() override { ++wakes; }
  void StopFeedTimer() override { ++stops; }

  bool hasList = true;
  std::vector<Row> rows;
  std::vector<Push> pushes;
  std::vector<std::wstring> statuses;
  int wakes = 0;
  int stops = 0;
};

class ResultFeedTest : public ::testing::Test {
 protected:
  // The scan mode is a global, so it is set before each test and put back to 0 afterwards. Without
  // the reset, a test that switches to deep mode would leave that mode to whatever runs next.
  void SetUp() override { g_nScanMode = SCAN_MODE_DELETED; }
  void TearDown() override { g_nScanMode = 0; }

  void AddFiles(size_t n, const wchar_t* name = L"a.jpg", uint64_t size = 10) {
    for (size_t i = 0; i < n; ++i) {
      store.AddFoundFile(new FoundFileItem(name, L"C:\\dir\\", L"2024-01-02  10:00", size, 5));
    }
  }
  // The braces zero every field not set here, and snprintf cuts to the array size and always
  // terminates, so an overlong name cannot run into the next field.
  void AddRaw(const char* name, const char* ext, uint64_t size) {
    RawFoundItem raw{};
    snprintf(raw.Name, sizeof(raw.Name), "%s", name);
    snprintf(raw.Extension, sizeof(raw.Extension), "%s", ext);
    raw.Size = size;
    raw.Valid = 1;
    store.AddRawFoundItem(raw);
  }
  // The comparison adds 1 or 0 for each push, which counts the end markers of one tree.
  size_t SentinelsIn(int tree) const {
    size_t n = 0;
    for (const auto& p : view.pushes) n += p.tree == tree && p.key == kTreeDataEnd;
    return n;
  }

  // A hand-driven clock in milliseconds. The feed's lambda reads this field through the fixture,
  // so adding to it moves time without waiting.
  uint64_t now = 100000;
  CResultStore store;
  FakeView view;
  // Declared after the store and the view because it takes their addresses. Members are destroyed
  // in reverse order, so the feed goes before both.
  CResultFeed feed{&store, &view, [this] { return now; }};
};

// The first argument of Tick picks the raw list, the second says that the scan has ended. Of 5003
// files the first tick takes 5002 and reports a backlog, the second takes the one at index 5002,
// and the third finds nothing new.
TEST_F(ResultFeedTest, FeedsAtMost5002ItemsATick) {
  // Set before any file is added, because the note about the first item has to reach the feed
  // before the tick that wakes the page.
  store.SetFirstItemHandler([this] { feed.NoteFirstItem(); });
  AddFiles(5003);
  EXPECT_EQ(feed.Tick(false, false), CResultFeed::TickResult::kBacklog);
  EXPECT_EQ(view.rows.size(), 5002u);
  EXPECT_EQ(feed.FedCount(), 5002u);
  EXPECT_EQ(view.wakes, 1);  // the first item woke the page on the tick, once
  EXPECT_EQ(feed.Tick(false, false), CResultFeed::TickResult::kFed);
  EXPECT_EQ(view.rows.size(), 5003u);
  EXPECT_EQ(view.rows.back().file, store.FoundFileAt(5002));
  EXPECT_EQ(feed.Tick(false, false), CResultFeed::TickResult::kIdle);  // the scan goes on
  EXPECT_EQ(view.stops, 0);
  EXPECT_EQ(view.wakes, 1);
}

// A tick that feeds rows reports kFed even when the scan has ended. Only a later tick that finds
// nothing new closes the trees and stops the timer, so here completion takes two ticks for three
// files.
TEST_F(ResultFeedTest, CompletesOnlyOnTheTickAfterTheLastItem) {
  AddFiles(3);
  EXPECT_EQ(feed.Tick(false, true), CResultFeed::TickResult::kFed);
  EXPECT_EQ(view.stops, 0);
  EXPECT_EQ(SentinelsIn(kCategoryFilter), 0u);
  EXPECT_EQ(feed.Tick(false, true), CResultFeed::TickResult::kCompleted);
  EXPECT_EQ(view.stops, 1);
  EXPECT_EQ(feed.FedCount(), 0u);  // the next feed starts at the head
  for (int tree : {kCategoryFilter, kFolderFilter, kDateFilter}) EXPECT_EQ(SentinelsIn(tree), 1u) << tree;
  // The sentinel comes with checked 1, last.
  EXPECT_EQ(view.pushes.back().key, kTreeDataEnd);
  EXPECT_TRUE(view.pushes.back().checked);
  EXPECT_EQ(view.statuses.back(), L"3 files, 0 checked, " + FormatSizeText(0));
}

// With nothing to feed, the first tick is already the one that finds nothing new, so it completes
// at once and still writes a status line.
TEST_F(ResultFeedTest, ScanWithoutResultsCompletesOnItsFirstTick) {
  EXPECT_EQ(feed.Tick(false, true), CResultFeed::TickResult::kCompleted);
  EXPECT_EQ(view.stops, 1);
  EXPECT_TRUE(view.rows.empty());
  ASSERT_FALSE(view.statuses.empty());
  EXPECT_EQ(view.statuses.back(), L"0 files, 0 checked, " + FormatSizeText(0));
}

TEST_F(ResultFeedTest, PausedScanFeedsButNeverCompletes) {
  AddFiles(2);
  feed.Tick(false, false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(feed.Tick(false, false), CResultFeed::TickResult::kIdle);
  EXPECT_EQ(view.stops, 0);
}

// Overrides the mode from SetUp. The first tick feeds the two raw items and the second completes,
// so the loop over the pushes also proves that the folder and date trees get no end marker here.
TEST_F(ResultFeedTest, DeepModeFeedsOnlyTheCategoryTree) {
  g_nScanMode = SCAN_MODE_DEEP;
  AddRaw("f1.jpg", "jpg", 100);
  AddRaw("f2.gif", "gif", 200);
  AddFiles(4);  // the other list stays untouched
  feed.Tick(true, true);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].raw, store.RawFoundItemAt(0));
  EXPECT_EQ(view.rows[0].file, nullptr);
  feed.Tick(true, true);
  for (const auto& p : view.pushes) EXPECT_EQ(p.tree, kCategoryFilter);
  EXPECT_EQ(view.pushes[0].key, L"jpg");
  EXPECT_EQ(SentinelsIn(kCategoryFilter), 1u);
}

// An empty key list checks nothing. The uncheck-all marker wins although the matching key jpg
// follows it, and a plain key checks files whose type text equals it. Three checked files of 1000
// bytes give a count of 3 and 3000 bytes.
TEST_F(ResultFeedTest, CheckKeysDecideTheStartingCheckAndTheCounters) {
  const struct {
    std::vector<std::wstring> keys;
    int filter;
    bool checked;
  } cases[] = {
      {{}, kCategoryFilter, false},
      {{kCheckAllKey}, kCategoryFilter, true},
      {{kUncheckAllKey, L"jpg"}, kCategoryFilter, false},
      {{kNameFilterCheckKey}, kNameFilter, false},
      {{L"jpg"}, kCategoryFilter, true},
  };
  // Each case builds its own store, view and feed, since counters and pushes would otherwise add
  // up across cases.
  for (const auto& c : cases) {
    CResultStore s;
    FakeView v;
    CResultFeed f(&s, &v);
    f.CheckFilterKeys = c.keys;
    f.ActiveFilter = c.filter;
    for (int i = 0; i < 3; ++i) s.AddFoundFile(new FoundFileItem(L"p.jpg", L"C:\\", L"", 1000, 1));
    f.Tick(false, false);
    ASSERT_EQ(v.rows.size(), 3u);
    EXPECT_EQ(f.CheckedCount(), c.checked ? 3u : 0u);
    EXPECT_EQ(f.CheckedBytes(), c.checked ? 3000u : 0u);
    EXPECT_EQ(s.FoundFileAt(0)->Checked, c.checked ? 1 : 0);
    EXPECT_EQ(v.pushes[0].checked, c.checked);
    EXPECT_TRUE(v.rows[0].visible);  // empty show keys: everything shows
  }
}

TEST_F(ResultFeedTest, MembershipByActiveFilter) {
  FoundFileItem file(L"Holiday.JPG", L"C:\\a\\b\\", L"2024-01-02  10:00", 1, 1);
  // The category filter compares the type text, not the name. No tick runs in this test to derive
  // it, so it is set by hand.
  file.SetTypeText(L"jpg");
  RawFoundItem raw{};
  snprintf(raw.Name, sizeof(raw.Name), "%s", "00012.gif");
  snprintf(raw.Extension, sizeof(raw.Extension), "%s", "gif");
  const struct {
    int filter;
    std::wstring key;
    bool file;
    bool raw;
  } cases[] = {
      {kCategoryFilter, L"jpg", true, false},
      {kCategoryFilter, L"JPG", false, false},  // exact, case-sensitive
      {kCategoryFilter, L"gif", false, true},
      {kFolderFilter, L"C:\\a\\", true, false},  // a plain substring: C:\a\b\ is inside C:\a\ .
      {kFolderFilter, L"C:\\a\\c\\", false, false},
      {kFolderFilter, L"RootDir", false, false},  // no special rule for drive-root keys
      {kDateFilter, L"2024-01", true, false},
      {kDateFilter, L"2023", false, false},
      {kNameFilter, L"liday", true, false},
      {kNameFilter, L"0001", false, true},
      {kNameFilter, kNameFilterCheckKey, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.filter) + " " + std::string(c.key.begin(), c.key.end()));
    feed.ActiveFilter = c.filter;
    // The key under test comes second, so a match proves that the search goes on past a key that
    // fails.
    const std::vector<std::wstring> keys = {L"no-such-key", c.key};
    EXPECT_EQ(feed.MatchesFilterKeys(keys, true, &file, nullptr), c.file);
    EXPECT_EQ(feed.MatchesFilterKeys(keys, false, &file, nullptr), c.file);
    EXPECT_EQ(feed.MatchesFilterKeys(keys, true, nullptr, &raw), c.raw);
  }
  // No item, empty vectors, the markers.
  EXPECT_FALSE(feed.MatchesFilterKeys({}, true, nullptr, nullptr));
  // The second argument is the answer for an empty key list: true suits the show keys, false the
  // check keys. With keys present it changes nothing, as the pairs in the loop show.
  EXPECT_TRUE(feed.MatchesFilterKeys({}, true, &file, nullptr));
  EXPECT_FALSE(feed.MatchesFilterKeys({}, false, &file, nullptr));
  EXPECT_TRUE(feed.MatchesFilterKeys({kCheckAllKey}, true, nullptr, &raw));
  EXPECT_FALSE(feed.MatchesFilterKeys({kUncheckAllKey}, true, &file, nullptr));
}

// A row that fails the show keys still reaches the view, only with its visible flag off, so list
// positions stay in step with the store.
TEST_F(ResultFeedTest, ShowKeysHideRowsButStillFeedThem) {
  feed.ActiveFilter = kCategoryFilter;
  feed.ShowFilterKeys = {L"png"};
  store.AddFoundFile(new FoundFileItem(L"a.png", L"C:\\", L"", 1, 1));
  store.AddFoundFile(new FoundFileItem(L"b.txt", L"C:\\", L"", 1, 1));
  feed.Tick(false, false);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_TRUE(view.rows[0].visible);
  EXPECT_FALSE(view.rows[1].visible);
}

// The type is the lower-cased text after the last dot, up to six characters. Seven characters, no
// dot or nothing after the dot give "unknow", a literal that has to keep this spelling.
TEST_F(ResultFeedTest, TypeTextsOfNames) {
  const struct {
    const wchar_t* name;
    const wchar_t* type;
  } cases[] = {
      {L"README", L"unknow"},          {L"photo.JPG", L"jpg"},    {L"archive.abcdef", L"abcdef"},
      {L"archive.abcdefg", L"unknow"}, {L"trailing.", L"unknow"}, {L"a.b.Mp3", L"mp3"},
  };
  for (const auto& c : cases) store.AddFoundFile(new FoundFileItem(c.name, L"C:\\", L"", 1, 1));
  feed.Tick(false, false);
  ASSERT_EQ(view.rows.size(), std::size(cases));
  size_t i = 0;
  // Category pushes arrive in store order, so i walks the table alongside them. The scan has not
  // ended, so no end marker adds an extra entry.
  for (const auto& p : view.pushes) {
    if (p.tree != kCategoryFilter) continue;
    EXPECT_EQ(p.key, cases[i].type) << i;
    ++i;
  }
}

TEST_F(ResultFeedTest, MediaRowsAskTheMediaTable) {
  feed.SetMediaLookup([](const std::wstring& ext) { return ext == L"mp4"; });
  store.AddFoundFile(new FoundFileItem(L"clip.mp4", L"C:\\", L"", 1, 1));
  store.AddFoundFile(new FoundFileItem(L"pic.jpg", L"C:\\", L"", 1, 1));
  feed.Tick(false, false);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_TRUE(view.rows[0].media);
  EXPECT_FALSE(view.rows[1].media);
}

// Four files push one entry to each of three trees, which makes 12, and four checked files of 7
// bytes make 28.
TEST_F(ResultFeedTest, WithoutTheListTreesAndCountersAreStillFed) {
  view.hasList = false;
  feed.CheckFilterKeys = {kCheckAllKey};
  AddFiles(4, L"x.doc", 7);
  feed.Tick(false, false);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(view.pushes.size(), 12u);
  EXPECT_EQ(feed.CheckedCount(), 4u);
  EXPECT_EQ(feed.CheckedBytes(), 28u);
}

// The last write happens 1001 ms after the first but only 1 ms after the unthrottled one. It still
// goes through, so unthrottled writes must not restart the interval.
TEST_F(ResultFeedTest, StatusLineIsThrottledOnAMonotonicClock) {
  feed.UpdateBottomStatus(1, 0, 0, true);
  EXPECT_EQ(view.statuses.size(), 1u);
  now += 1000;  // not more than 1000 ms: skipped
  feed.UpdateBottomStatus(2, 0, 0, true);
  EXPECT_EQ(view.statuses.size(), 1u);
  feed.UpdateBottomStatus(3, 0, 0, false);  // unthrottled writes always go through
  EXPECT_EQ(view.statuses.size(), 2u);
  now += 1;
  feed.UpdateBottomStatus(4, 1, 2048, true);
  ASSERT_EQ(view.statuses.size(), 3u);
  EXPECT_EQ(view.statuses.back(), L"4 files, 1 checked, " + FormatSizeText(2048));
}

// Known conversions are replaced as text, in the order files, checked, size. In the second
// template %lld still receives the first value, because the unknown conversions before it use none
// up.
TEST_F(ResultFeedTest, StatusTemplateFromTheLanguageFileIsNeverRunAsPrintf) {
  EXPECT_EQ(FormatBottomStatus(L"%lld / %lld / %s", 5, 2, 1024), L"5 / 2 / " + FormatSizeText(1024));
  // A hostile template shows its unknown conversions instead of reading the stack.
  EXPECT_EQ(FormatBottomStatus(L"%n%p %lld", 1, 2, 3), L"%n%p 1");
}

TEST_F(ResultFeedTest, AnEmptiedListIsFedAgainFromItsHead) {
  AddFiles(3);
  feed.Tick(false, false);
  store.ClearFoundFiles();
  // The feed has already counted three items, so without the restart its position would lie beyond
  // the two new ones. The fake view keeps its old rows, which puts the first new file at row 3.
  feed.RestartFromHead();
  AddFiles(2, L"new.png");
  feed.Tick(false, false);
  ASSERT_EQ(view.rows.size(), 5u);
  EXPECT_EQ(view.rows[3].file, store.FoundFileAt(0));
}

// Names come back in store order with the unchecked middle item left out. The return value tells
// whether anything was checked at all.
TEST_F(ResultFeedTest, CheckedRawItemNames) {
  AddRaw("one.jpg", "jpg", 1);
  AddRaw("two.gif", "gif", 1);
  AddRaw("three.ico", "ico", 1);
  store.RawFoundItemAt(0)->Checked = 1;
  store.RawFoundItemAt(2)->Checked = 1;
  std::vector<std::wstring> names;
  EXPECT_TRUE(GetCheckedRawItemNames(store, &names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one.jpg", L"three.ico"}));
  store.RawFoundItemAt(0)->Checked = 0;
  store.RawFoundItemAt(2)->Checked = 0;
  names.clear();
  EXPECT_FALSE(GetCheckedRawItemNames(store, &names));
}

}  // namespace
