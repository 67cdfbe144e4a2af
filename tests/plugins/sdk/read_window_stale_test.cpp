// The read window never presents bytes it did not read from the device: not past the
// device's end, not after a failed read, and not behind a window that a seek kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "read_window_support.h"
#include "test_support.h"

namespace {

using qxtest::ClaimedBytesMatch;
using qxtest::LoggedDevice;
using qxtest::ReadRecord;

TEST(ReadWindowStaleBytes, SeekThatKeepsTheWindowReadsOnlyWhatLiesBehindIt) {
  auto data = qxtest::OffsetBytes(8192);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);  // window 1024
  ASSERT_EQ(r.WindowSize, 1024);
  // Poison the second half: whatever was there before must never pass for data.
  std::fill(r.AllocBase + 1024, r.AllocBase + 2048, uint8_t{0xA5});
  dev.ClearReads();
  ASSERT_EQ(r.SeekTo(900), 1);
  EXPECT_EQ(r.WindowBase, 0);  // the window stayed
  EXPECT_EQ(r.Cursor, 900);
  EXPECT_EQ(dev.ReadsAt(0), 0u);                                    // the held window was not read again
  EXPECT_EQ(dev.Reads(), (std::vector<ReadRecord>{{1024, 1024}}));  // 1924 rounded up to a sector
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
  // A further seek in the window needs nothing more.
  dev.ClearReads();
  ASSERT_EQ(r.SeekTo(1000), 1);
  EXPECT_TRUE(dev.Reads().empty());
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
}

TEST(ReadWindowStaleBytes, RealFileThroughTheHandleConstructor) {
  qxtest::ScratchDir dir;
  auto data = qxtest::OffsetBytes(100000);
  qxtest::WriteFileBytes(dir / "offsets.bin", data);
  qx::FileHandle h = qx::OpenReadOnly((dir / "offsets.bin").string());
  ASSERT_NE(h, qx::kInvalidHandle);
  {
    CDiskMappingPointer r(h, 0, 0, 1000);
    for (int64_t target : {900, 1023, 5000, 5900, 99000, 99999, 100000}) {
      ASSERT_EQ(r.SeekTo(target), 1) << target;
      EXPECT_EQ(r.GetAvailableBytes(), std::min<int64_t>(1024, 100000 - target)) << target;
      EXPECT_TRUE(ClaimedBytesMatch(r, data)) << target;
    }
  }
  qx::CloseFileHandle(h);
}

TEST(ReadWindowStaleBytes, AvailableBytesStopAtTheEndOfTheDevice) {
  // A 3000-byte source (not a whole number of sectors), windows of 1024.
  struct Row {
    const char* what;
    int64_t first;  // seek made before the tested one
    int64_t target;
    int64_t available;
  } rows[] = {
      {"re-read window that ends early", 100, 2100, 900},
      {"seek kept in a short window", 2100, 2900, 100},
      {"seek kept in a full window near the end", 2000, 2500, 500},
      {"last byte", 100, 2999, 1},
      {"at the end", 100, 3000, 0},
      {"full window well before the end", 0, 1000, 1024},
  };
  auto data = qxtest::OffsetBytes(3000);
  for (const auto& row : rows) {
    LoggedDevice dev(data);
    CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
    ASSERT_EQ(r.SeekTo(row.first), 1) << row.what;
    ASSERT_EQ(r.SeekTo(row.target), 1) << row.what;
    EXPECT_EQ(r.GetAvailableBytes(), row.available) << row.what;
    EXPECT_TRUE(ClaimedBytesMatch(r, data)) << row.what;
    // Advancing never claims more.
    r.Cursor += 1;
    EXPECT_EQ(r.GetAvailableBytes(), std::max<int64_t>(row.available - 1, 0)) << row.what;
  }
}

TEST(ReadWindowStaleBytes, NothingIsClaimedAfterAFailedRead) {
  auto data = qxtest::OffsetBytes(8192);
  LoggedDevice dev(data, [](int64_t off, uint32_t) { return off < 1024 ? qx::kErrCrc : 0u; });
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  EXPECT_EQ(r.LastError, qx::kErrCrc);
  EXPECT_EQ(r.ValidLength, 0);
  EXPECT_EQ(r.GetAvailableBytes(), 0);
  EXPECT_EQ(r.GetCurrentByte(), 0);
  // A seek that keeps the failed window reads nothing and still claims nothing.
  ASSERT_EQ(r.SeekTo(300), 1);
  EXPECT_TRUE(dev.Reads().empty());
  EXPECT_EQ(r.LastError, qx::kErrCrc);
  EXPECT_EQ(r.GetAvailableBytes(), 0);
  // A re-read elsewhere succeeds and clears the error.
  ASSERT_EQ(r.SeekTo(4096), 1);
  EXPECT_EQ(r.LastError, 0u);
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
}

TEST(ReadWindowStaleBytes, FailedReadBehindAKeptWindowClaimsOnlyTheWindow) {
  auto data = qxtest::OffsetBytes(8192);
  LoggedDevice dev(data, [](int64_t off, uint32_t) { return off >= 1024 && off < 2048 ? qx::kErrCrc : 0u; });
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  ASSERT_EQ(r.LastError, 0u);
  ASSERT_EQ(r.SeekTo(900), 1);
  EXPECT_EQ(r.LastError, qx::kErrCrc);
  EXPECT_EQ(r.GetAvailableBytes(), 124);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
  // The bad spot is not tried again on every seek.
  dev.ClearReads();
  ASSERT_EQ(r.SeekTo(950), 1);
  EXPECT_TRUE(dev.Reads().empty());
  EXPECT_EQ(r.GetAvailableBytes(), 74);
}

TEST(ReadWindowStaleBytes, BlockDeviceReadsBehindTheWindowInWholeSectors) {
  auto data = qxtest::OffsetBytes(16384);
  LoggedDevice dev(data, {}, false, true);
  CDiskMappingPointer r(dev.Handle(), 0, 2, 2048);  // window 2560
  ASSERT_EQ(r.WindowSize, 2560);
  ASSERT_EQ(r.TotalLength, 16384);
  dev.ClearReads();
  ASSERT_EQ(r.SeekTo(2000), 1);
  EXPECT_EQ(dev.Reads(), (std::vector<ReadRecord>{{2560, 2048}}));  // up to 4560, rounded to 4608
  EXPECT_EQ(r.LastError, 0u);
  EXPECT_EQ(r.GetAvailableBytes(), 2560);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
}

TEST(ReadWindowStaleBytes, SequentialModeNeverReadsIntoTheOtherHalf) {
  auto data = qxtest::OffsetBytes(8192);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  r.BeginDoubleBuffer();
  r.ReadNextWindow();  // window 1 in the second half
  ASSERT_EQ(r.Buffer, r.AllocBase + 1024);
  dev.ClearReads();
  ASSERT_EQ(r.SeekTo(1024 + 900), 1);
  EXPECT_TRUE(dev.Reads().empty());
  EXPECT_EQ(r.GetAvailableBytes(), 124);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
  r.EndDoubleBuffer();
}

TEST(ReadWindowStaleBytes, ShortFirstWindowOfAPathReader) {
  qxtest::ScratchDir dir;
  auto data = qxtest::OffsetBytes(5000);
  qxtest::WriteFileBytes(dir / "small.img", data);
  CDiskMappingPointer r((dir / "small.img").wstring(), 0, 0, 512, 0);
  EXPECT_EQ(r.ValidLength, 5000);
  ASSERT_EQ(r.SeekTo(4000), 1);
  EXPECT_EQ(r.GetAvailableBytes(), 1000);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
}

}  // namespace
