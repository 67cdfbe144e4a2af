// Thumbnails of found items from the built image plug-ins: deep-scan finds of the committed
// fixture image read through a bounded window, file-system items read through an opener, the
// failure codes, the rows a run visits and the worker's stop.
#include "app/thumbnails.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <new>

#include "app_test_support.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "plugins/sdk/MemoryStream.h"
#include "result_test_support.h"

namespace {

using namespace qxapp;

// The fixture loads the image plug-ins once for the suite, then for each test unpacks the disk
// image, opens it and puts registry and handle into a ThumbnailSource. Most tests pass that source
// and a found item straight to the thumbnail functions and check the returned code and bitmap. The
// worker tests instead hand over a list of jobs and a receiver, and read what was delivered after
// Join. The last test checks the row arithmetic alone. The source borrows the registry and the
// device, so both must outlive its use.
class Thumbnails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry = new CFormatPluginRegistry;
    // Set before loading, so that whatever is reported while the plug-ins load goes to this empty
    // handler.
    registry->SetErrorReporter([](const wchar_t*) {});
    registry->LoadPlugins(apptest::ProgramFolder());
    registry->BuildModuleMap();
  }
  static void TearDownTestSuite() {
    delete registry;
    registry = nullptr;
  }
  void SetUp() override {
    for (const wchar_t* tag : {L"jpg", L"gif"}) {
      // The skip returns from SetUp before the image is opened. TearDown still runs then, which is
      // why it tests the handle before closing it.
      if (registry->GetModuleByExtension(tag) == nullptr) GTEST_SKIP() << "the image plug-ins are not built";
    }
    image = apptest::UnpackDeepScanImage(dir.Path());
    ASSERT_FALSE(image.empty()) << "fixture deepscan/deepscan.img.xz is missing";
    device = qx::OpenReadOnly(image.string());
    ASSERT_NE(device, qx::kInvalidHandle);
    source.Registry = registry;
    source.DeepMode = true;
    source.DeepDevice = device;
    source.TargetKind = 0;
  }
  void TearDown() override {
    if (device != qx::kInvalidHandle) qx::CloseFileHandle(device);
  }
  // Reads through a stream of its own, so the position of the device handle does not move. The
  // vector keeps the full length asked for; after a short read its tail is zero.
  std::vector<uint8_t> ImageBytes(uint64_t offset, uint64_t length) const {
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes(length);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
  }

  static CFormatPluginRegistry* registry;
  qxtest::ScratchDir dir;
  std::filesystem::path image;
  qx::FileHandle device = qx::kInvalidHandle;
  ThumbnailSource source;
};
CFormatPluginRegistry* Thumbnails::registry = nullptr;

TEST_F(Thumbnails, DeepScanFindsGetBitmapsFromThePlugIns) {
  const auto finds = apptest::FixtureFinds({"jpg", "gif"});
  // The loop below would pass on an empty list, so the number of finds is checked first.
  ASSERT_GE(finds.size(), 4u);
  int n = 0;
  for (const auto& f : finds) {
    SCOPED_TRACE(f.extension + " at " + std::to_string(f.offset));
    RawFoundItem raw = apptest::MakeFind(f, ++n);
    // The same find, described as a window start and an offset inside it.
    RawFoundItem shifted = raw;
    // Start and Offset still add up to the same place: a find at 5000 becomes Start 4900 with
    // Offset 100. Code that ignored Offset would begin 100 bytes early and miss the picture's
    // header.
    shifted.Start = f.offset - 100;
    shifted.Offset = 100;
    for (const RawFoundItem& item : {raw, shifted}) {
      ThumbnailResult result;
      ASSERT_EQ(GetRawItemThumbnail(source, &item, &result), kThumbDone);
      ASSERT_TRUE(result.IsBitmap);
      ASSERT_TRUE(result.Bitmap);
      EXPECT_GT(result.Bitmap->Width, 0);
      EXPECT_GT(result.Bitmap->Height, 0);
      EXPECT_LE(result.Bitmap->Width, 140);
    }
  }
}

TEST_F(Thumbnails, DeepScanReadLeavesTheSharedFilePositionAlone) {
  // The recovery reads the same handle as a seek followed by a read: the thumbnail must not
  // move the position between them.
  ASSERT_TRUE(qx::SeekHandle(device, 4321, qx::SeekOrigin::Begin, nullptr));
  const auto finds = apptest::FixtureFinds({"jpg"});
  ASSERT_FALSE(finds.empty());
  RawFoundItem raw = apptest::MakeFind(finds.front(), 1);
  ThumbnailResult result;
  EXPECT_EQ(GetRawItemThumbnail(source, &raw, &result), kThumbDone);
  EXPECT_EQ(qx::GetHandlePosition(device), 4321);
}

TEST_F(Thumbnails, DeepScanFindOfAbsurdSizeReadsThroughABoundedWindow) {
  // A size as the plug-in claimed it, far beyond the device: the window stays bounded and
  // the picture is still drawn from the bytes there are.
  const auto finds = apptest::FixtureFinds({"jpg"});
  ASSERT_FALSE(finds.empty());
  RawFoundItem raw = apptest::MakeFind(finds.front(), 1);
  // 2^40 bytes is 1 TiB, so a buffer of the claimed size would be far too large to allocate for a
  // thumbnail.
  raw.Size = uint64_t{1} << 40;
  ThumbnailResult result;
  EXPECT_EQ(GetRawItemThumbnail(source, &raw, &result), kThumbDone);
  EXPECT_TRUE(result.Bitmap);
}

TEST_F(Thumbnails, FailureCodes) {
  ThumbnailResult result;
  EXPECT_EQ(GetRawItemThumbnail(source, nullptr, &result), kThumbBadArgument);
  EXPECT_EQ(GetFileThumbnail(source, nullptr, &result), kThumbBadArgument);
  RawFoundItem raw{};
  std::snprintf(raw.Extension, sizeof(raw.Extension), "%s", "xyz");
  raw.Size = 10;
  // The source has a valid device here, so the code can come from the extension alone.
  EXPECT_EQ(GetRawItemThumbnail(source, &raw, &result), kThumbNoPlugin);
  // A plug-in, but no device to read.
  std::snprintf(raw.Extension, sizeof(raw.Extension), "%s", "jpg");
  // Changed on a copy, because the fixture's own source is needed again below with its device.
  ThumbnailSource noDevice = source;
  noDevice.DeepDevice = qx::kInvalidHandle;
  EXPECT_EQ(GetRawItemThumbnail(noDevice, &raw, &result), kThumbNothingMade);
  // Bytes that are no picture.
  raw.Start = 0;
  EXPECT_EQ(GetRawItemThumbnail(source, &raw, &result), kThumbNothingMade);
}

TEST_F(Thumbnails, FileItemsAreReadThroughTheOpenerUpToTheLimit) {
  const auto finds = apptest::FixtureFinds({"gif"});
  ASSERT_FALSE(finds.empty());
  const std::vector<uint8_t> gif = ImageBytes(finds.front().offset, finds.front().length);
  std::vector<uint64_t> limits;
  source.DeepMode = false;
  // Records the limit it is given but ignores it and hands back the complete GIF, so the large
  // item can be drawn although its claimed 40 MiB do not exist. Each call returns a new stream
  // that the caller owns.
  source.OpenFileStream = [&](FoundFileItem*, uint64_t limit) {
    limits.push_back(limit);
    auto stream = std::make_unique<CMemoryStream>();
    stream->Write(gif.data(), gif.size());
    return stream;
  };
  FoundFileItem small(L"still.gif", L"C:\\", L"", gif.size(), 1);
  small.SetTypeText(L"gif");
  FoundFileItem large(L"big.gif", L"C:\\", L"", 40ull << 20, 1);
  large.SetTypeText(L"gif");
  ThumbnailResult a, b;
  EXPECT_EQ(GetFileThumbnail(source, &small, &a), kThumbDone);
  EXPECT_TRUE(a.Bitmap);
  EXPECT_EQ(GetFileThumbnail(source, &large, &b), kThumbDone);
  // The small file is opened with limit 0, the 40 MiB one (41943040 bytes) with 31457280, which is
  // 30 MiB.
  EXPECT_EQ(limits, (std::vector<uint64_t>{0, 31457280}));
  FoundFileItem unknown(L"notes.xyz", L"C:\\", L"", 10, 1);
  unknown.SetTypeText(L"xyz");
  EXPECT_EQ(GetFileThumbnail(source, &unknown, &a), kThumbNoPlugin);
}

TEST_F(Thumbnails, AFailedAllocationFailsThatThumbnailOnly) {
  const auto finds = apptest::FixtureFinds({"gif"});
  ASSERT_FALSE(finds.empty());
  const std::vector<uint8_t> gif = ImageBytes(finds.front().offset, finds.front().length);
  FoundFileItem hungry(L"hungry.gif", L"C:\\", L"", 10, 1);
  hungry.SetTypeText(L"gif");
  FoundFileItem fine(L"fine.gif", L"C:\\", L"", gif.size(), 2);
  fine.SetTypeText(L"gif");
  source.DeepMode = false;
  source.OpenFileStream = [&](FoundFileItem* item, uint64_t) -> std::unique_ptr<CMemoryStream> {
    // Stands for memory running out on one item. An exception that left a thread's function would
    // end the whole process, so it has to be turned into a failure code for that row.
    if (item == &hungry) throw std::bad_alloc();
    auto stream = std::make_unique<CMemoryStream>();
    stream->Write(gif.data(), gif.size());
    return stream;
  };
  std::vector<ThumbnailJob> jobs(2);
  jobs[0].Row = 7;
  // The jobs hold plain pointers to the items on this stack, so the items must live until the
  // worker has been joined.
  jobs[0].File = &hungry;
  jobs[1].Row = 8;
  jobs[1].File = &fine;
  std::vector<std::unique_ptr<ThumbnailResult>> got;
  std::mutex lock;
  CThumbnailWorker worker;
  ASSERT_TRUE(worker.Start(std::move(jobs), source, 3, [&](std::unique_ptr<ThumbnailResult> r) {
    // The receiver may run on the worker's thread, hence the lock. Returning true lets the run go
    // on to the next job.
    std::lock_guard<std::mutex> g(lock);
    got.push_back(std::move(r));
    return true;
  }));
  // After the join nothing writes to the results, so they are read below without the lock.
  ASSERT_TRUE(worker.Join(10000));
  ASSERT_EQ(got.size(), 2u);
  // Results arrive in job order, the failed row included, and carry the row of their job and the
  // generation given to Start.
  EXPECT_EQ(got[0]->Row, 7u);
  EXPECT_EQ(got[0]->Code, kThumbNothingMade);
  EXPECT_EQ(got[1]->Row, 8u);
  EXPECT_EQ(got[1]->Code, kThumbDone);
  EXPECT_EQ(got[1]->Generation, 3u);
}

TEST(ThumbnailWorker, StopsBeforeItsNextRow) {
  std::vector<ThumbnailJob> jobs(10);
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].Row = static_cast<uint32_t>(i);
    jobs[i].IsRaw = true;
    std::snprintf(jobs[i].Raw.Extension, sizeof(jobs[i].Raw.Extension), "%s", "xyz");
  }
  CThumbnailWorker worker;
  int delivered = 0;
  // The source has no registry or device, yet each visited row still delivers a result, so
  // deliveries can be counted without plug-ins.
  ASSERT_TRUE(worker.Start(std::move(jobs), ThumbnailSource(), 1, [&](std::unique_ptr<ThumbnailResult>) {
    // Set from inside the third delivery: the row in hand is finished and the fourth is not begun,
    // so 3 of the 10 rows are visited.
    if (++delivered == 3) worker.SetStop(true);
    return true;
  }));
  ASSERT_TRUE(worker.Join(10000));
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(worker.VisitedRows(), 3);
  // A receiver that is gone ends the run as well.
  std::vector<ThumbnailJob> more(5);
  for (auto& j : more) std::snprintf(j.Raw.Extension, sizeof(j.Raw.Extension), "%s", "xyz"), j.IsRaw = true;
  delivered = 0;
  // The same worker is started again after a stop, so Start has to clear the stop flag; otherwise
  // nothing would be delivered.
  ASSERT_TRUE(worker.Start(std::move(more), ThumbnailSource(), 1, [&](std::unique_ptr<ThumbnailResult>) {
    ++delivered;
    return false;
  }));
  ASSERT_TRUE(worker.Join(10000));
  EXPECT_EQ(delivered, 1);
}

TEST(ThumbnailRunRows, RowsAroundTheScrollPosition) {
  const struct {
    int pos, range, visible;
    int first, last;
  } cases[] = {
      {0, 0, 10, 1, 10},          // at the top: n runs 0..10, 0 names no row
      {0, 500, 10, 1, 10},        // scroll bar at the top
      {50, 100, 1000, 480, 534},  // 20 rows above the position, 55 values
      {100, 100, 30, 10, 30},     // at the bottom: up to the last row
      {5, 100, 100, 1, 54},       // 20 above would be negative: from 0, which names no row
  };
  for (const auto& c : cases) {
    // For {50, 100, 1000} the position maps to row 50 * 1000 / 100 = 500, the run starts at 480
    // and 55 values end at 534. For {100, 100, 30} it starts at 10 and is cut at row 30. A range
    // of 0 must not be divided by.
    const std::vector<int> rows = ThumbnailRunRows(c.pos, c.range, c.visible);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), c.first) << c.pos << "/" << c.range;
    EXPECT_EQ(rows.back(), c.last) << c.pos << "/" << c.range;
    // With both ends checked, the count shows that no row in between is missing or doubled.
    EXPECT_EQ(rows.size(), static_cast<size_t>(c.last - c.first + 1));
  }
  EXPECT_TRUE(ThumbnailRunRows(0, 0, 0).empty());
}

}  // namespace
