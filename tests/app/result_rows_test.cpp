// The main window's result list under the offscreen platform: items that a worker thread
// appends show as rows with their texts, hostile names stay text, the tile view gets
// thumbnails of the deep-scan fixture's pictures, clearing and closing while thumbnails load,
// going back from the result page, and a picture of the tile view.
#include "app/result_rows.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_feed.h"
#include "app/thumbnails.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "common/text_functions.h"
#include "engine/core/FoundFileItem.h"
#include "plugins/sdk/MemoryStream.h"
#include "result_test_support.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;

// Each test starts with an open window already on the result page. m_frame comes from the base
// class. The tests add finds to the window's store, start the feed, pump until it ends and then
// read the list.
class ResultList : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    g_nScanMode = SCAN_MODE_DELETED;
    OpenWindow();
    m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_NE(m_list, nullptr);
  }
  void TearDown() override {
    CloseWindow();
    if (m_device != qx::kInvalidHandle) qx::CloseFileHandle(m_device);
    g_nScanMode = 0;
  }
  // The control holds a stop flag, so running is stored as its inverse.
  void SetScanRunning(bool running) { m_frame->GetScanControl()->m_bStop.store(!running); }
  // Feeds until the feed completed (its timer is killed).
  bool FeedToTheEnd(uint32_t timeoutMs = 10000) {
    // Returns false on a timeout. Start the feed first: with no timer set, the condition already
    // holds and the call succeeds without any row having been fed.
    return PumpUntil([this] { return !m_frame->HasTimer(kResultRefreshTimer); }, timeoutMs);
  }
  std::wstring Text(const wchar_t* name) const { return m_frame->FindControl(name)->GetText(); }
  // The deep-scan fixture's pictures as finds of a finished deep scan.
  void AddFixtureFinds() {
    g_nScanMode = SCAN_MODE_DEEP;
    m_image = apptest::UnpackDeepScanImage(m_dir.Path());
    ASSERT_FALSE(m_image.empty());
    m_device = qx::OpenReadOnly(m_image.string());
    ASSERT_NE(m_device, qx::kInvalidHandle);
    // The store closes the device when the finds are cleared.
    m_frame->GetResults().SetDeepScanDevice(m_device);
    // Ownership has passed to the store. Forgetting the handle here keeps TearDown from closing it
    // a second time.
    m_device = qx::kInvalidHandle;
    m_frame->GetScanControl()->m_nTargetKind = 0;
    int n = 0;
    // The numbers given to the finds start at 1, since n is raised before each call.
    for (const auto& f : apptest::FixtureFinds({"jpg", "gif"})) {
      RawFoundItem raw = apptest::MakeFind(f, ++n);
      m_frame->GetResults().AddRawFoundItem(raw);
    }
  }
  // Both plug-ins are needed because AddFixtureFinds adds jpg as well as gif pictures.
  bool ImagePlugInsBuilt() const {
    return m_frame->GetPluginRegistry().GetModuleByExtension(L"jpg") &&
           m_frame->GetPluginRegistry().GetModuleByExtension(L"gif");
  }
  // Sends the option's click notification through the paint manager, so the view changes by the
  // window's own handler and not by a direct call.
  void ChooseView(const wchar_t* option) {
    m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(option), notify::kClick);
  }
  // Counts just the rows that hold a bitmap. Rows whose thumbnail ended as a text or a media mark
  // are left out.
  size_t RowsWithThumbnail() const {
    size_t n = 0;
    for (int i = 0; i < m_list->GetCount(); ++i) {
      n += m_frame->GetResultRows().Element(m_list->GetRowAt(i)).GetThumbnailState() == kThumbBitmap;
    }
    return n;
  }

  // Belongs to the window, so it is valid only while the window is open.
  CListUI* m_list = nullptr;
  qxtest::ScratchDir m_dir;
  std::filesystem::path m_image;
  // Held here only between opening the image and handing it to the store. TearDown closes it if
  // the test stopped in between.
  qx::FileHandle m_device = qx::kInvalidHandle;
};

TEST_F(ResultList, ItemsAppendedByAScanThreadShowAsRows) {
  // Marked as running before the feed starts, so that an empty store at the first tick is not
  // taken for a finished scan.
  SetScanRunning(true);
  m_frame->StartResultFeed();
  std::atomic<bool> done{false};
  // The thread touches only the store and the atomic, never the window's controls. Even numbers
  // become .txt and odd ones .jpg, with sizes from 1000 to 30000 bytes.
  std::thread scan([&] {
    for (int i = 0; i < 30; ++i) {
      const std::wstring name = L"file" + std::to_wstring(i) + (i % 2 ? L".jpg" : L".txt");
      m_frame->GetResults().AddFoundFile(
          new FoundFileItem(name.c_str(), L"C:\\photos\\", L"2024-03-04  05:06", 1000u * (i + 1), i + 16));
      // Spreads the 30 items over at least 150 ms, so rows can arrive while the feed is already
      // running.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
  });
  // The first item wakes the result page on the UI thread, by the next tick.
  EXPECT_TRUE(
      PumpUntil([&] { return m_frame->FindControl<CTabLayoutUI>(L"ScanTab")->GetCurSel() == 1; }, 3000));
  // Join before the scan is marked as stopped, or the feed could end ahead of the last items. The
  // check above is an EXPECT because leaving the test with an unjoined thread would terminate the
  // program.
  scan.join();
  SetScanRunning(false);
  ASSERT_TRUE(FeedToTheEnd());
  ASSERT_EQ(m_list->GetCount(), 30);
  CResultRows& rows = m_frame->GetResultRows();
  const ListRowId first = m_list->GetRowAt(0);
  // ColumnText has its own numbering: 0 name, 1 size, 2 folder, 3 date. The list's columns differ:
  // size is column 2 and folder column 4 there.
  EXPECT_EQ(rows.ColumnText(first, 0), L"file0.txt");
  EXPECT_EQ(rows.ColumnText(first, 1), FormatSizeText(1000));
  EXPECT_EQ(rows.ColumnText(first, 2), L"C:\\photos\\");
  EXPECT_EQ(rows.ColumnText(first, 3), L"2024-03-04  05:06");
  // The columns of the list show them by the header's names.
  m_list->Flush();
  // Rows keep the order of appending, so row 29 is the last item: odd, hence .jpg, with 1000 * 30
  // = 30000 bytes.
  EXPECT_EQ(m_list->DisplayText(29, 0).toStdWString(), L"file29.jpg");
  EXPECT_EQ(m_list->DisplayText(29, 2).toStdWString(), FormatSizeText(30000));
  EXPECT_EQ(m_list->DisplayText(29, 4).toStdWString(), L"C:\\photos\\");
  // The three figures are rows shown, finds checked and bytes checked. Nothing is checked here.
  EXPECT_EQ(Text(L"BottomStatus"), FormatBottomStatus(GetUIText(L"BottomStatus"), 30, 0, 0));
  EXPECT_TRUE(m_frame->FindControl(L"btnRestoreFiles")->IsEnabled());
  // Compares pointers: the row refers to the store's own item, not to a copy.
  EXPECT_EQ(rows.Element(first).GetFile(), m_frame->GetResults().FoundFileAt(0));
}

TEST_F(ResultList, HostileNamesShowAsText) {
  // Mixes HTML tags, an entity and brace markup. A layer that interpreted any of them would change
  // the text compared below.
  const std::wstring markup = L"<b>bold</b> &amp; <a href='x'>link</a> {c #FF0000}red{/c}";
  const std::wstring longName = std::wstring(4000, L'n') + L".jpg";
  m_frame->GetResults().AddFoundFile(new FoundFileItem(markup.c_str(), L"C:\\<i>dir</i>\\", L"", 1, 1));
  m_frame->GetResults().AddFoundFile(new FoundFileItem(longName.c_str(), L"C:\\", L"", 1, 2));
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  ASSERT_EQ(m_list->GetCount(), 2);
  m_list->Flush();
  EXPECT_EQ(m_list->DisplayText(0, 0).toStdWString(), markup);
  EXPECT_EQ(m_list->DisplayText(0, 4).toStdWString(), L"C:\\<i>dir</i>\\");
  EXPECT_EQ(m_list->DisplayText(1, 0).toStdWString(), longName);
  EXPECT_EQ(m_list->ToolTipAt(0).toStdWString(), markup);
  // Both views paint them (as plain text) without trouble.
  for (const wchar_t* view : {L"optListView", L"optThumbView"}) {
    ChooseView(view);
    PumpFor(50);
    // Grabbing renders the widget at once, so the paint code for both names runs even though
    // nothing is shown on a screen.
    const QImage shot = m_frame->GetWidget()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
  }
}

TEST_F(ResultList, TileViewDrawsThumbnailsOfDeepScanFinds) {
  if (!ImagePlugInsBuilt()) GTEST_SKIP() << "the image plug-ins are not built";
  AddFixtureFinds();
  const int finds = static_cast<int>(m_frame->GetResults().RawFoundItemCount());
  // Guards the wait below: with no finds, zero thumbnails would equal zero rows and the test would
  // pass without drawing anything.
  ASSERT_GE(finds, 4);
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  ASSERT_EQ(m_list->GetCount(), finds);
  ChooseView(L"optThumbView");
  EXPECT_EQ(g_ConfigSettings.ViewMode.load(), kViewModeThumbnails);
  EXPECT_TRUE(m_frame->FindControl(L"layListTop")->IsVisible());
  // Bitmaps arrive later, through messages to the UI thread, so the test has to pump until every
  // row has one.
  ASSERT_TRUE(PumpUntil([&] { return RowsWithThumbnail() == static_cast<size_t>(finds); }, 15000))
      << RowsWithThumbnail() << " of " << finds;
  for (int i = 0; i < finds; ++i) {
    const QImage picture = m_frame->GetResultRows().GetThumbnailImage(m_list->GetRowAt(i));
    ASSERT_FALSE(picture.isNull()) << i;
    EXPECT_LE(picture.width(), 140);
  }
  ChooseView(L"optListView");
  EXPECT_EQ(g_ConfigSettings.ViewMode.load(), kViewModeList);
  EXPECT_FALSE(m_frame->FindControl(L"layListTop")->IsVisible());
}

// File-system items whose bytes come slowly: thumbnails that are still loading.
void UseSlowThumbnails(CMainFrame* frame, std::atomic<int>* reads) {
  // The count goes up before the sleep, so it tells how many reads have begun. The null stream
  // means no picture comes out of it. The counter is captured by pointer and must outlive the last
  // read.
  frame->SetItemStreamOpener([reads](FoundFileItem*, uint64_t) -> std::unique_ptr<CMemoryStream> {
    reads->fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return nullptr;
  });
}

TEST_F(ResultList, ClearingWhileThumbnailsLoadWaitsForTheWorkerBriefly) {
  if (!ImagePlugInsBuilt()) GTEST_SKIP() << "the image plug-ins are not built";
  std::atomic<int> reads{0};
  UseSlowThumbnails(m_frame, &reads);
  // 60 reads of 150 ms take 9 seconds one after another. A clear that let the worker finish its
  // queue would break the 3 second limit below.
  for (int i = 0; i < 60; ++i) {
    m_frame->GetResults().AddFoundFile(
        new FoundFileItem((L"p" + std::to_wstring(i) + L".jpg").c_str(), L"C:\\", L"", 100, i + 1));
  }
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  ChooseView(L"optThumbView");
  // Waits for a second read to begin, so the clear meets a worker that is in the middle of its
  // queue.
  ASSERT_TRUE(PumpUntil([&] { return reads.load() >= 2; }, 5000));
  ASSERT_TRUE(m_frame->IsThumbnailWorkerRunning());
  const auto start = std::chrono::steady_clock::now();
  m_frame->ClearResults();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(m_frame->IsThumbnailWorkerRunning());
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(m_list->GetCount(), 0);
  EXPECT_EQ(m_frame->GetResults().FoundFileCount(), 0u);
  // Fewer reads than rows shows that the rest of the queue was dropped.
  EXPECT_LT(reads.load(), 60);
}

TEST_F(ResultList, ClosingWhileThumbnailsLoadDoesNotHang) {
  if (!ImagePlugInsBuilt()) GTEST_SKIP() << "the image plug-ins are not built";
  std::atomic<int> reads{0};
  UseSlowThumbnails(m_frame, &reads);
  for (int i = 0; i < 60; ++i) {
    m_frame->GetResults().AddFoundFile(new FoundFileItem(L"q.jpg", L"C:\\", L"", 100, i + 1));
  }
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  ChooseView(L"optThumbView");
  ASSERT_TRUE(PumpUntil([&] { return reads.load() >= 2; }, 5000));
  // The clock starts before Close, so the limit covers both the call and the pumping until the
  // window is gone.
  const auto start = std::chrono::steady_clock::now();
  m_frame->Close();
  EXPECT_TRUE(PumpUntil([] { return !IsOpen(); }, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The window no longer exists, so the fixture must not keep a pointer to it for TearDown.
  m_frame = nullptr;
}

TEST_F(ResultList, AThumbnailForClearedRowsIsDropped) {
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"a.jpg", L"C:\\", L"", 1, 1));
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  CResultRows& rows = m_frame->GetResultRows();
  ThumbnailResult stale;
  stale.Row = m_list->GetRowAt(0);
  // Taken before the clear, so it names the generation of the rows about to go.
  stale.Generation = rows.GetGeneration();
  stale.Code = kThumbDone;
  stale.IsBitmap = false;
  stale.Text = L"old";
  m_frame->ClearResults();
  // A new row, possibly under the same id.
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"b.jpg", L"C:\\", L"", 1, 1));
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  ASSERT_EQ(m_list->GetCount(), 1);
  // Points the old result at the new row. The row id is now valid, which leaves the generation as
  // the only reason to reject it.
  stale.Row = m_list->GetRowAt(0);
  m_frame->SendMessage(WM_THUMBNAIL_READY, 0, 0, qx::CMessagePayload(&stale, nullptr));
  EXPECT_EQ(rows.Element(m_list->GetRowAt(0)).GetThumbnailState(), kThumbNotLoaded);
  // One for this generation is stored.
  stale.Generation = rows.GetGeneration();
  m_frame->SendMessage(WM_THUMBNAIL_READY, 0, 0, qx::CMessagePayload(&stale, nullptr));
  EXPECT_EQ(rows.Element(m_list->GetRowAt(0)).GetThumbnailState(), kThumbText);
  EXPECT_EQ(rows.GetThumbnailText(m_list->GetRowAt(0)), L"old");
}

TEST_F(ResultList, BackFromADeepScanFreesItsFindsOnly) {
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"kept.doc", L"C:\\", L"", 1, 1));
  AddFixtureFinds();
  // Remembered before the reset because the store gives back an invalid handle afterwards, and the
  // closed check needs the old value.
  const qx::FileHandle device = m_frame->GetResults().GetDeepScanDevice();
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  // Both key sets are filled so that the reset has something to empty.
  m_frame->ShowFilterKeys() = {L"jpg"};
  m_frame->CheckFilterKeys() = {kCheckAllKey};
  ASSERT_GT(m_list->GetCount(), 0);
  m_frame->ResetResultView(false);
  EXPECT_EQ(m_frame->GetResults().RawFoundItemCount(), 0u);
  EXPECT_EQ(m_frame->GetResults().GetDeepScanDevice(), qx::kInvalidHandle);
  EXPECT_LT(qx::GetHandlePosition(device), 0);  // closed
  // The file-system find stays in the store although the list itself is emptied.
  EXPECT_EQ(m_frame->GetResults().FoundFileCount(), 1u);
  EXPECT_EQ(m_list->GetCount(), 0);
  EXPECT_TRUE(m_frame->ShowFilterKeys().empty());
  EXPECT_TRUE(m_frame->CheckFilterKeys().empty());
  EXPECT_EQ(Text(L"BottomStatus"), FormatBottomStatus(GetUIText(L"BottomStatus"), 0, 0, 0));
  EXPECT_FALSE(m_frame->FindControl(L"btnRestoreFiles")->IsEnabled());
  // The tab goes back to the page whose index equals the scan mode, which AddFixtureFinds set to
  // deep scan.
  EXPECT_EQ(m_frame->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), SCAN_MODE_DEEP);
}

TEST_F(ResultList, CheckedFindsForTheRecovery) {
  AddFixtureFinds();
  // Set before the feed starts, since the keys decide which rows are checked as they are added.
  m_frame->CheckFilterKeys() = {L"gif"};
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  std::vector<RawFoundItem*> items;
  std::vector<std::wstring> names;
  // The two calls fill parallel vectors: names[i] belongs to items[i], which the loop relies on.
  ASSERT_TRUE(m_frame->GetCheckedRawItems(&items));
  ASSERT_TRUE(m_frame->GetCheckedRawItemNames(&names));
  ASSERT_EQ(items.size(), names.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_STREQ(items[i]->Extension, "gif");
    EXPECT_EQ(names[i].substr(names[i].size() - 4), L".gif");
  }
  uint64_t bytes = 0;
  for (const RawFoundItem* raw : items) bytes += raw->Size;
  EXPECT_EQ(Text(L"BottomStatus"),
            FormatBottomStatus(GetUIText(L"BottomStatus"), m_list->GetCount(), items.size(), bytes));
  // The rows mirror the check marks.
  for (int i = 0; i < m_list->GetCount(); ++i) {
    const auto* raw = m_frame->GetResultRows().Element(m_list->GetRowAt(i)).GetRaw();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(m_list->IsRowChecked(m_list->GetRowAt(i)), raw->Checked != 0);
  }
}

TEST_F(ResultList, AVisibleRowSchedulesTheFirstRowProbe) {
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"a.jpg", L"C:\\", L"", 1, 1));
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  // Emptied after the feed ended, so only a message handled from now on can satisfy the wait.
  m_frame->ClearHandlerTrace();
  EXPECT_TRUE(PumpUntil(
      [&] {
        const auto& t = m_frame->GetHandlerTrace();
        return std::find(t.begin(), t.end(), L"WM_LOAD_THUMBNAILS") != t.end();
      },
      4000));
}

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  // The last button argument is the state after the event, so a release passes NoButton. sendEvent
  // delivers at once, and callers can check the result right after it.
  QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

TEST_F(ResultList, TheCellsCheckBoxAndPictureRaiseTheirNotifications) {
  // Makes mp4 a media kind, which gives the second row its media state without any thumbnail being
  // read.
  m_frame->SetMediaKindLookup([](const std::wstring& ext) { return ext == L"mp4"; });
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"a.jpg", L"C:\\", L"", 1, 1));
  m_frame->GetResults().AddFoundFile(new FoundFileItem(L"clip.mp4", L"C:\\", L"", 1, 2));
  m_frame->StartResultFeed();
  ASSERT_TRUE(FeedToTheEnd());
  // No plug-in reads in this test: the worker finds nothing to draw.
  m_frame->SetItemStreamOpener([](FoundFileItem*, uint64_t) { return std::unique_ptr<CMemoryStream>(); });
  ChooseView(L"optThumbView");
  // Stop first, then wait: once the worker has ended, nothing can move the first cell out of the
  // not-loaded state while the clicks are tested.
  m_frame->SetThumbnailStop(true);  // keep the first cell in state 0
  m_frame->WaitForThumbnails(5000, true);
  PumpFor(50);
  QAbstractItemView* view = nullptr;
  // The list can hold more than one item view, and only the visible one takes the clicks.
  for (auto* v : m_list->findChildren<QAbstractItemView*>()) {
    if (v->isVisible()) view = v;
  }
  ASSERT_NE(view, nullptr);
  // Item rectangles are relative to the window, but mouse events need viewport positions. dx and
  // dy count from the cell's top left corner.
  auto at = [&](int index, int dx, int dy) {
    const QRect rc = m_list->GetItemRect(index);
    return view->viewport()->mapFrom(m_frame->GetWidget(), rc.topLeft() + QPoint(dx, dy));
  };
  auto click = [&](const QPoint& p) {
    SendMouse(view->viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view->viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
  };
  const auto traced = [&](const wchar_t* name) {
    const auto& t = m_frame->GetHandlerTrace();
    return std::find(t.begin(), t.end(), name) != t.end();
  };
  CResultRows& rows = m_frame->GetResultRows();
  ASSERT_EQ(rows.Element(m_list->GetRowAt(0)).GetThumbnailState(), kThumbNotLoaded);
  // The check box of the cell.
  m_frame->ClearHandlerTrace();
  click(at(0, 15, 121));
  EXPECT_TRUE(traced(L"OnRowCheck"));
  EXPECT_TRUE(m_list->IsRowChecked(m_list->GetRowAt(0)));
  // The picture of a cell whose thumbnail is not loaded yet: no preview.
  m_frame->ClearHandlerTrace();
  click(at(0, 70, 50));
  EXPECT_FALSE(traced(L"PreviewSelected"));
  // An audio or video cell previews at once: the window it opens runs modally inside the
  // click, so it is closed here as soon as it shows.
  ASSERT_EQ(rows.Element(m_list->GetRowAt(1)).GetThumbnailState(), kThumbMedia);
  {
    // Must exist before the click, because the click does not return until the window it opened is
    // closed.
    apptest::DialogCloser closer;
    click(at(1, 70, 50));
    EXPECT_EQ(closer.Count(), 1);
  }
  EXPECT_TRUE(traced(L"PreviewSelected"));
  EXPECT_EQ(m_list->GetCurSel(), 1);
}

// ---- a picture of the tile view ----

TEST(MainWindowScreenshot, TileViewWithThumbnails) {
  // This test runs without the fixture, so it sets the mode itself and puts the globals back at
  // the end.
  g_nScanMode = SCAN_MODE_DEEP;
  CMainFrame* frame = apptest::NewMainWindow();
  ASSERT_NE(frame, nullptr);
  frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
  qxtest::ScratchDir scratch;
  const auto image = apptest::UnpackDeepScanImage(scratch.Path());
  ASSERT_FALSE(image.empty());
  // The handle goes straight to the store, which then owns it, so there is nothing to close here.
  frame->GetResults().SetDeepScanDevice(qx::OpenReadOnly(image.string()));
  frame->GetScanControl()->m_nTargetKind = 0;
  int n = 0;
  for (const auto& f : apptest::FixtureFinds({"jpg", "gif", "ico", "psd"})) {
    frame->GetResults().AddRawFoundItem(apptest::MakeFind(f, ++n));
  }
  frame->StartResultFeed();
  PumpUntil([&] { return !frame->HasTimer(kResultRefreshTimer); }, 10000);
  frame->GetPaintManager()->SendNotify(frame->FindControl(L"optThumbView"), notify::kClick);
  auto* list = frame->FindControl<CListUI>(L"listFile");
  // Waits until no row is left in the not-loaded state. Unlike RowsWithThumbnail it also accepts a
  // text result, so a format that yields no bitmap does not hold up the picture.
  PumpUntil(
      [&] {
        for (int i = 0; i < list->GetCount(); ++i) {
          if (frame->GetResultRows().Element(list->GetRowAt(i)).GetThumbnailState() == kThumbNotLoaded)
            return false;
        }
        return true;
      },
      15000);
  PumpFor(100);
  ASSERT_FALSE(apptest::SaveScreenshot(frame->GetWidget(), "main_window_tile_view").isNull());
  apptest::CloseMainWindow(frame);
  g_nScanMode = 0;
  g_ConfigSettings.ViewMode = kViewModeList;
}

}  // namespace
