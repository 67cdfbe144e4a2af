// The read window: construction, seeks, saved positions, the sequential mode, copies and
// the memory stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "plugins/sdk/MemoryStream.h"
#include "read_window_support.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

using qxtest::ClaimedBytesMatch;
using qxtest::LoggedDevice;
using qxtest::ReadRecord;

// Builds CDiskMappingPointer readers over logging fake devices and over real files, then compares
// their window fields, the bytes they claim and the reads they cause with worked-out values. In
// most cases the device is declared before the reader, so the borrowed handle outlives it, and the
// read log is cleared just before the tested step so that it holds only that step's reads.
// Positions are WindowBase plus Cursor, and ClaimedBytesMatch ties the buffer at the cursor back
// to the source data. The cases go from construction through seeks, save and restore and
// double-buffered scanning to copies, streams and failed allocation.
bool IsOpenDescriptor(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

std::wstring WidePath(const std::filesystem::path& p) { return p.wstring(); }

// Requested sizes round up to whole 512-byte sectors, so 1000 gives 1024. Zero and negative sizes
// take the default of 32768000, and 209715200 is cut to the upper limit of 104857600.
TEST(ReadWindow, HandleConstructorSizesTheWindow) {
  struct Row {
    int64_t wanted;
    int64_t window;
  } rows[] = {{0, 32768000},          {1, 512},      {512, 1024}, {1000, 1024}, {104857600, 104857600},
              {209715200, 104857600}, {-5, 32768000}};
  LoggedDevice dev(qxtest::OffsetBytes(4096));
  for (const auto& row : rows) {
    CDiskMappingPointer r(dev.Handle(), 0, 0, row.wanted);
    EXPECT_EQ(r.WindowSize, row.window) << "wanted " << row.wanted;
    // The device holds 4096 bytes, so a 512-byte window is filled completely while the larger ones
    // stop at 4096 valid bytes.
    EXPECT_EQ(r.ValidLength, std::min<int64_t>(row.window, 4096)) << "wanted " << row.wanted;
  }
}

// The start rounds down and the size rounds up: start 1000 becomes 512 and size 1000 becomes 1024,
// so one read covers bytes 512 to 1535.
TEST(ReadWindow, HandleConstructorReadsTheFirstWindowAtTheAlignedStart) {
  auto data = qxtest::OffsetBytes(10000);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 1000, 0, 1000);
  EXPECT_EQ(dev.Reads(), (std::vector<ReadRecord>{{512, 1024}}));
  EXPECT_EQ(r.WindowBase, 512);
  EXPECT_EQ(r.Cursor, 0);
  // The reader stands at the aligned start, not at the requested 1000; a caller that needs the
  // exact byte has to seek to it.
  EXPECT_EQ(r.GetPosition(), 512);
  EXPECT_EQ(r.GetSavedPosition(), 512);
  EXPECT_EQ(r.TotalLength, 10000);
  EXPECT_EQ(r.LastError, 0u);
  EXPECT_EQ(r.SectorSize, 512u);
  EXPECT_EQ(r.GetSectorSize(), 512);
  EXPECT_EQ(r.ScanEnd, 0);
  EXPECT_EQ(r.OwnsHandles, 0);
  EXPECT_EQ(r.Device, dev.Handle());
  EXPECT_EQ(r.Device2, qx::kInvalidHandle);
  // SecondHalf is 1 while Buffer still points at the first half of the allocation; it tells where
  // the next sequential window goes, not where the current one lies.
  EXPECT_EQ(r.SecondHalf, 1);
  EXPECT_EQ(r.Buffer, r.AllocBase);
  EXPECT_EQ(r.GetCurrentByte(), data[512]);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
}

// Kind 0 takes the file size, kinds 1 and 2 the device length. A query that fails or does not suit
// the handle leaves TotalLength at 0 and does not stop construction.
TEST(ReadWindow, LengthByKindAndFailedQueries) {
  struct Row {
    const char* what;
    bool failLength;
    bool block;
    int32_t kind;
    int64_t expected;
  } rows[] = {
      {"image, file size", false, false, 0, 6000},
      {"device, device length", false, false, 2, 6000},
      {"volume, device length", false, true, 1, 6144},
      {"block device asked for a file size", false, true, 0, 0},
      {"file whose size query fails", true, false, 0, 0},
      {"device whose length query fails", true, false, 2, 0},
      {"volume behind a handle: no fallback", true, false, 1, 0},
  };
  for (const auto& row : rows) {
    // 6144 is twelve whole 512-byte sectors, while 6000 is not a multiple of 512, so a length
    // rounded to sectors would show in the first two rows.
    LoggedDevice dev(qxtest::OffsetBytes(row.block ? 6144 : 6000), {}, row.failLength, row.block);
    CDiskMappingPointer r(dev.Handle(), 0, row.kind, 0);
    EXPECT_EQ(r.TotalLength, row.expected) << row.what;
  }
}

TEST(ReadWindow, HandleReaderLeavesTheCallersHandleOpen) {
  LoggedDevice dev(qxtest::OffsetBytes(2048));
  { CDiskMappingPointer r(dev.Handle(), 0, 0, 512); }
  EXPECT_TRUE(IsOpenDescriptor(dev.Handle()));
}

// The path constructor opens two handles of its own and must close both, unlike the handle
// constructor, which borrows the caller's.
TEST(ReadWindow, PathConstructorAlignsOpensTwiceAndClosesBoth) {
  qxtest::ScratchDir dir;
  auto data = qxtest::OffsetBytes(70000);
  qxtest::WriteFileBytes(dir / "image.bin", data);
  qx::FileHandle first = qx::kInvalidHandle;
  qx::FileHandle second = qx::kInvalidHandle;
  {
    CDiskMappingPointer r(WidePath(dir / "image.bin"), 1000, 0, 512, 5000);
    first = r.Device;
    second = r.Device2;
    EXPECT_NE(first, qx::kInvalidHandle);
    EXPECT_NE(second, qx::kInvalidHandle);
    EXPECT_NE(first, second);
    EXPECT_EQ(r.OwnsHandles, 1);
    EXPECT_EQ(r.WindowBase, 512);
    EXPECT_EQ(r.GetPosition(), 512);
    EXPECT_EQ(r.GetSavedPosition(), 512);
    // The scan end rounds down to the same unit as the start: 5000 becomes 9 * 512 = 4608.
    EXPECT_EQ(r.ScanEnd, 4608);
    EXPECT_EQ(r.WindowSize, 32768000);
    EXPECT_EQ(r.SectorSize, 512u);
    EXPECT_EQ(r.TotalLength, 70000);
    EXPECT_EQ(r.LastError, 0u);
    // The default window is far larger than the file, so the valid part is what remains behind the
    // aligned start: 70000 - 512 = 69488 bytes.
    EXPECT_EQ(r.ValidLength, 70000 - 512);
    EXPECT_TRUE(ClaimedBytesMatch(r, data));
    EXPECT_EQ(r.GetAvailableBytes(), 70000 - 512);
    // Another alignment unit (a scan step).
    CDiskMappingPointer s(WidePath(dir / "image.bin"), 9000, 2, 4096, 65000);
    // With a unit of 4096, start 9000 rounds down to 2 * 4096 = 8192 and end 65000 to 15 * 4096 =
    // 61440.
    EXPECT_EQ(s.WindowBase, 8192);
    EXPECT_EQ(s.ScanEnd, 61440);
    EXPECT_EQ(s.TotalLength, 70000);
    EXPECT_EQ(s.GetCurrentByte(), data[8192]);
  }
  // Both readers are gone here and nothing has been opened since, so a closed descriptor number
  // cannot have been reused and look open.
  EXPECT_FALSE(IsOpenDescriptor(first));
  EXPECT_FALSE(IsOpenDescriptor(second));
}

// Only kind 1 falls back to the size of the mounted file system when the length query fails; kinds
// 2 and 0 keep a length of 0.
TEST(ReadWindow, VolumeWhoseLengthQueryFailsTakesTheMountedSize) {
  // A made-up system: one volume, character device 1:3 (/dev/null, whose length cannot be
  // queried), mounted on a scratch folder.
  qxtest::ScratchDir dir;
  const auto block = dir / "block" / "fakevol";
  std::filesystem::create_directories(block);
  std::ofstream(block / "size") << "2048\n";
  std::ofstream(block / "dev") << "1:3\n";
  std::ofstream(block / "uevent") << "MAJOR=1\nMINOR=3\nDEVNAME=null\n";
  // The 1:3 here has to match the dev file above, since the device number is what links a mount to
  // its volume.
  std::ofstream(dir / "mountinfo") << "40 1 1:3 / " << dir.Path().string() << " rw - ext4 /dev/null rw\n";
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  map.RefreshFrom((dir / "block").string(), (dir / "mountinfo").string());
  const auto volumes = map.Volumes();
  ASSERT_EQ(volumes.size(), 1u);
  ASSERT_EQ(volumes[0].mountPoint, dir.Path().string());
  struct statvfs fs {};
  ASSERT_EQ(statvfs(dir.Path().c_str(), &fs), 0);
  // f_blocks counts units of f_frsize, so the product is the size in bytes; both factors are
  // widened first to keep the multiplication in 64 bits.
  const int64_t mounted = static_cast<int64_t>(fs.f_blocks) * static_cast<int64_t>(fs.f_frsize);
  const std::wstring path = std::wstring(L"\\\\.\\") + volumes[0].letter + L":";
  struct Row {
    int32_t kind;
    int64_t expected;
  } rows[] = {{1, mounted}, {2, 0}, {0, 0}};
  for (const auto& row : rows) {
    CDiskMappingPointer r(path, 0, row.kind, 512, 0);
    // The open has to succeed, otherwise a length of 0 would only show a failed open and not the
    // failed length query.
    EXPECT_NE(r.Device, qx::kInvalidHandle);
    EXPECT_EQ(r.TotalLength, row.expected) << "kind " << row.kind;
  }
  // The drive map is one instance for the whole process, so the made-up volume is dropped and the
  // real system read again before other tests use it.
  map.Clear();
  map.Refresh();
}

// A failed open does not throw. The reader exists with invalid handles, zero length and no
// available bytes, so callers have to look at LastError or Device.
TEST(ReadWindow, PathThatCannotBeOpenedShowsInLastError) {
  CDiskMappingPointer r(L"/nonexistent-qxr-dir/none.img", 0, 0, 512, 0);
  EXPECT_EQ(r.Device, qx::kInvalidHandle);
  EXPECT_EQ(r.Device2, qx::kInvalidHandle);
  EXPECT_EQ(r.LastError, qx::kErrInvalidHandle);
  EXPECT_EQ(r.TotalLength, 0);
  EXPECT_EQ(r.GetAvailableBytes(), 0);
  EXPECT_EQ(r.SeekTo(1), 0);
}

TEST(ReadWindow, SeekAtAndPastTheEnd) {
  auto data = qxtest::OffsetBytes(5000);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  dev.ClearReads();
  // The end itself is a valid target: 5000 lies at cursor 392 of the sector starting at 4608, with
  // no byte left behind it.
  EXPECT_EQ(r.SeekTo(5000), 1);
  EXPECT_FALSE(r.IsPastEnd());
  EXPECT_EQ(r.GetAvailableBytes(), 0);
  dev.ClearReads();
  const int64_t seekCursor = r.SeekCursor;
  EXPECT_EQ(r.SeekTo(5001), 0);
  EXPECT_TRUE(dev.Reads().empty());
  // A seek past the end returns 0 and reads nothing, yet it still moves the position, which is how
  // IsPastEnd becomes true. Only SeekCursor keeps its old value.
  EXPECT_EQ(r.GetPosition(), 5001);
  EXPECT_TRUE(r.IsPastEnd());
  EXPECT_EQ(r.SeekCursor, seekCursor);
  // A negative target holds no device byte: refused, nothing changes.
  const int64_t before = r.GetPosition();
  EXPECT_EQ(r.SeekTo(-5), 0);
  EXPECT_EQ(r.GetPosition(), before);
  EXPECT_TRUE(dev.Reads().empty());
}

// The window is kept when the sector holding the target lies wholly inside it. Target 1023 aligns
// to 512, the last sector of the window 0 to 1023, and stays; target 1024 aligns to 1024 and needs
// a new window.
TEST(ReadWindow, SeekKeepsOrReReadsTheWindow) {
  // Window of 1024 bytes at 0; sectors of 512.
  struct Row {
    const char* what;
    int64_t firstSeek;  // where the cursor is put before the tested seek
    int64_t target;
    bool reRead;  // the tested seek reads a new window at the aligned target
  } rows[] = {
      {"inside the window", 100, 700, false},
      {"aligned start is the last whole sector", 100, 1023, false},
      {"one sector further", 100, 1024, true},
      {"before the window", 2100, 1500, true},
      {"after a past-end seek left the cursor outside", 99999, 700, true},
  };
  auto data = qxtest::OffsetBytes(20000);
  for (const auto& row : rows) {
    LoggedDevice dev(data);
    CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
    // The result is not checked because the last row seeks to 99999 on purpose, past the 20000
    // bytes of the device.
    r.SeekTo(row.firstSeek);
    const int64_t base = r.WindowBase;
    dev.ClearReads();
    ASSERT_EQ(r.SeekTo(row.target), 1) << row.what;
    const int64_t aligned = row.target - row.target % 512;
    if (row.reRead) {
      EXPECT_EQ(r.WindowBase, aligned) << row.what;
      EXPECT_EQ(r.Cursor, row.target % 512) << row.what;
      ASSERT_FALSE(dev.Reads().empty()) << row.what;
      EXPECT_EQ(dev.Reads()[0], (ReadRecord{aligned, 1024})) << row.what;
    } else {
      EXPECT_EQ(r.WindowBase, base) << row.what;
      EXPECT_EQ(r.Cursor, row.target - base) << row.what;
      // Only a second read of the window's own start is ruled out. Other reads may occur, because
      // a kept window still has to offer 1024 bytes from the cursor on.
      EXPECT_EQ(dev.ReadsAt(base), 0u) << row.what;
    }
    EXPECT_EQ(r.SeekCursor, r.Cursor) << row.what;
    EXPECT_EQ(r.GetPosition(), row.target) << row.what;
    // A full window is claimed from the target wherever the cursor lands. At target 1023 only one
    // byte of the first window is left, so the other 1023 must come from behind it.
    EXPECT_EQ(r.GetAvailableBytes(), 1024) << row.what;
    EXPECT_TRUE(ClaimedBytesMatch(r, data)) << row.what;
  }
}

TEST(ReadWindow, AvailableBytesFallAsTheCursorAdvances) {
  auto data = qxtest::OffsetBytes(20000);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  ASSERT_EQ(r.SeekTo(3333), 1);
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  for (int64_t n : {1, 100, 1023, 1024, 1500}) {
    // Callers consume bytes by moving Cursor directly. The available count is then 1024 minus the
    // distance from SeekCursor, and it stops at 0 for a step of 1500 instead of going negative.
    r.Cursor = r.SeekCursor + n;
    EXPECT_EQ(r.GetAvailableBytes(), std::max<int64_t>(1024 - n, 0)) << n;
    EXPECT_TRUE(ClaimedBytesMatch(r, data)) << n;
  }
  ASSERT_EQ(r.SeekRelative(-1000), 1);
  // The relative seek counts from the moved cursor, even though that ran beyond the claimed bytes:
  // 3333 + 1500 - 1000 = 3833.
  EXPECT_EQ(r.GetPosition(), 3333 + 1500 - 1000);
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
}

TEST(ReadWindow, RestoreAfterAFarSeekReadsTheSavedWindowAgain) {
  auto data = qxtest::OffsetBytes(50000);
  for (int64_t savedTarget : {4100, 4100 + 900}) {  // cursor near the start, and deep inside
    LoggedDevice dev(data);
    CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
    // This puts the window at 4096. The following seek to 5000 aligns to 4608, still a whole
    // sector inside that window, so the cursor ends up at 904 without a new base.
    ASSERT_EQ(r.SeekTo(4100), 1);
    ASSERT_EQ(r.SeekTo(savedTarget), 1);
    r.Cursor += 7;  // a caller consumed a few bytes
    r.SavePosition();
    const int64_t savedAvailable = r.GetAvailableBytes();
    // The bytes are copied out because the far seek below overwrites the buffer they lie in.
    std::vector<uint8_t> before(r.Buffer + r.Cursor, r.Buffer + r.Cursor + savedAvailable);
    ASSERT_EQ(r.SeekTo(30000), 1);
    dev.ClearReads();
    r.RestorePosition();
    // Exactly one read at the saved base: the window is fetched again, and not twice. The
    // available count must also come back as 1024 - 7 = 1017, not as a fresh 1024.
    EXPECT_EQ(dev.ReadsAt(r.SavedWindowBase), 1u) << savedTarget;
    EXPECT_EQ(r.GetPosition(), savedTarget + 7);
    EXPECT_EQ(r.GetAvailableBytes(), savedAvailable) << savedTarget;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.Buffer + r.Cursor)) << savedTarget;
    EXPECT_TRUE(ClaimedBytesMatch(r, data)) << savedTarget;
  }
}

// Targets 4900 and 4700 both lie in the sector starting at 4608, so the window never moves and the
// restore only has to put the cursor back.
TEST(ReadWindow, RestoreInsideTheSameWindowReadsNothing) {
  auto data = qxtest::OffsetBytes(50000);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  ASSERT_EQ(r.SeekTo(4900), 1);
  r.SavePosition();
  ASSERT_EQ(r.SeekTo(4700), 1);
  r.Cursor += 3;
  dev.ClearReads();
  r.RestorePosition();
  EXPECT_TRUE(dev.Reads().empty());
  EXPECT_EQ(r.GetPosition(), 4900);
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
}

TEST(ReadWindow, SequentialReadsAlternateHalves) {
  auto data = qxtest::OffsetBytes(10000);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  r.BeginDoubleBuffer();
  EXPECT_EQ(r.AllocBase, r.Buffer);
  EXPECT_EQ(r.SecondHalf, 1);
  // The allocation holds two windows of 1024 bytes. The constructor filled the first half, so
  // sequential reads go to the second, the first and the second again.
  uint8_t* const halves[] = {r.AllocBase + 1024, r.AllocBase, r.AllocBase + 1024};
  for (int i = 0; i < 3; ++i) {
    r.ReadNextWindow();
    EXPECT_EQ(r.Buffer, halves[i]) << i;
    EXPECT_EQ(r.WindowBase, 1024 * (i + 1)) << i;
    // The flag flips with each read: 0 once the second half is current, 1 once the first half is.
    EXPECT_EQ(r.SecondHalf, i % 2 == 0 ? 0 : 1) << i;
    EXPECT_EQ(r.Cursor, 0) << i;
    EXPECT_EQ(r.GetAvailableBytes(), 1024) << i;
    EXPECT_TRUE(ClaimedBytesMatch(r, data)) << i;
  }
  // The window scanned before stays intact in the other half while the next one is read.
  EXPECT_TRUE(std::equal(r.AllocBase, r.AllocBase + 1024, data.begin() + 2048));
  r.EndDoubleBuffer();
  // Three reads left Buffer in the second half, so ending the mode has to move it back to the
  // start of the allocation.
  EXPECT_EQ(r.Buffer, r.AllocBase);
  EXPECT_EQ(r.SecondHalf, 1);
}

TEST(ReadWindow, SequentialReadAfterAFailedWindowStaysInStep) {
  auto data = qxtest::OffsetBytes(8192);
  // The callback returns the error for a read, and 0 lets it through, so only the window starting
  // at 1024 fails.
  LoggedDevice dev(data, [](int64_t off, uint32_t) { return off == 1024 ? qx::kErrCrc : 0u; });
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  r.BeginDoubleBuffer();
  r.ReadNextWindow();
  EXPECT_EQ(r.LastError, qx::kErrCrc);
  EXPECT_EQ(r.ValidLength, 0);
  EXPECT_EQ(r.GetAvailableBytes(), 0);
  r.ReadNextWindow();
  EXPECT_EQ(r.LastError, 0u);
  // The failed window is stepped over, not tried again: the next read starts at 2048, so offsets
  // and data stay matched.
  EXPECT_EQ(r.WindowBase, 2048);
  EXPECT_TRUE(ClaimedBytesMatch(r, data));
  EXPECT_EQ(r.GetAvailableBytes(), 1024);
  // The last, short window: nothing past the end is claimed.
  for (int i = 0; i < 6; ++i) r.ReadNextWindow();
  // Six more reads start at 3072, 4096, 5120, 6144, 7168 and 8192. The last one begins exactly at
  // the end of the data and claims nothing.
  EXPECT_EQ(r.WindowBase, 8192);
  EXPECT_EQ(r.GetAvailableBytes(), 0);
  r.EndDoubleBuffer();
}

TEST(ReadWindow, PathReaderScansAFileWindowByWindow) {
  // Three default windows over a sparse file whose window starts carry their offsets.
  qxtest::ScratchDir dir;
  const int64_t window = kDefaultReadWindowSize;
  const int64_t length = 3 * window + 4096;
  {
    std::ofstream out(dir / "sparse.img", std::ios::binary);
    for (int64_t w = 0; w <= 3; ++w) {
      out.seekp(w * window);
      int64_t mark = w * window;
      out.write(reinterpret_cast<const char*>(&mark), sizeof(mark));
    }
    // One byte at the last offset fixes the file's length; the gaps between the marks are never
    // written.
    out.seekp(length - 1);
    out.put('\xEE');
  }
  CDiskMappingPointer r(WidePath(dir / "sparse.img"), 0, 0, 512, 0);
  ASSERT_EQ(r.TotalLength, length);
  r.BeginDoubleBuffer();
  int64_t cycles = 0;
  // The cycle limit ends the test with a failure if the reader never reaches the end, instead of
  // looping forever.
  while (!r.IsPastEnd() && r.LastError != qx::kErrFileInvalid && cycles < 10) {
    int64_t mark = -1;
    std::memcpy(&mark, r.Buffer + r.Cursor, sizeof(mark));
    EXPECT_EQ(mark, r.GetPosition());
    EXPECT_EQ(r.Buffer, r.AllocBase + (cycles % 2) * window);
    EXPECT_EQ(r.GetAvailableBytes(), std::min(window, length - r.GetPosition()));
    r.ReadNextWindow();
    ++cycles;
  }
  r.EndDoubleBuffer();
  // Three full windows and the 4096-byte tail make four cycles.
  EXPECT_EQ(cycles, 4);
}

// ReadWindow neither aligns nor seeks. It reads wherever the handle's file pointer stands, here
// 3000, which is no multiple of 512, so whoever calls it has to place the pointer first.
TEST(ReadWindow, ReadWindowReadsAtTheFilePointer) {
  auto data = qxtest::OffsetBytes(8192);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  ASSERT_TRUE(qx::SeekHandle(dev.Handle(), 3000, qx::SeekOrigin::Begin, nullptr));
  dev.ClearReads();
  EXPECT_TRUE(r.ReadWindow());
  EXPECT_EQ(dev.Reads(), (std::vector<ReadRecord>{{3000, 1024}}));
  EXPECT_TRUE(std::equal(r.Buffer, r.Buffer + 1024, data.begin() + 3000));
  EXPECT_EQ(r.LastError, 0u);
}

// The source window starts at 9728, and position 12000 is cursor 2272 in it. Copies of 4096 or
// more can hold that cursor; a 1024-byte copy cannot, so it reads anew at 11776, with the cursor
// at 224.
TEST(ReadWindow, CopyTakesThePositionAndTheHeldBytes) {
  auto data = qxtest::OffsetBytes(50000);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 4000);  // window 4096
  ASSERT_EQ(r.SeekTo(10000), 1);
  ASSERT_EQ(r.SeekTo(12000), 1);  // stays: cursor deep inside
  struct Row {
    int64_t window;
    bool readsAtBase;  // the copy reads its window from the device at the aligned position
  } rows[] = {{0, false}, {4096, false}, {1024, true}, {8192, false}};
  for (const auto& row : rows) {
    dev.ClearReads();
    CDiskMappingPointer c(r, row.window);
    EXPECT_EQ(c.WindowSize, row.window ? row.window : 4096);
    EXPECT_EQ(c.OwnsHandles, 0);
    EXPECT_EQ(c.Device, r.Device);
    EXPECT_EQ(c.GetPosition(), 12000) << row.window;
    EXPECT_EQ(c.GetSavedPosition(), r.GetSavedPosition());
    EXPECT_EQ(dev.ReadsAt(12000 - 12000 % 512), row.readsAtBase ? 1u : 0u) << row.window;
    // Each copy offers its full window from the cursor on, even the 8192-byte one, which is larger
    // than the window it was copied from.
    EXPECT_EQ(c.GetAvailableBytes(), c.WindowSize) << row.window;
    EXPECT_TRUE(ClaimedBytesMatch(c, data)) << row.window;
  }
  EXPECT_TRUE(IsOpenDescriptor(dev.Handle()));
}

// The permille is cut off, not rounded: 9 of 10000 gives 0 and 3333 gives 333. Only the very end
// gives 1000.
TEST(ReadWindow, ProgressPermille) {
  LoggedDevice dev(qxtest::OffsetBytes(10000));
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  struct Row {
    int64_t pos;
    int permille;
  } rows[] = {{0, 0}, {9, 0}, {10, 1}, {3333, 333}, {9999, 999}, {10000, 1000}};
  for (const auto& row : rows) {
    r.SeekTo(row.pos);
    EXPECT_EQ(r.GetProgressPermille(), row.permille) << row.pos;
  }
  LoggedDevice noLength(qxtest::OffsetBytes(1000), {}, true);
  CDiskMappingPointer z(noLength.Handle(), 0, 0, 1000);
  // Without a known length the progress is 0, which also keeps the length from being used as a
  // divisor.
  EXPECT_EQ(z.GetProgressPermille(), 0);
}

TEST(ReadWindow, CreateStreamCopiesTheWindowAndZeroesWhatWasNotRead) {
  auto data = qxtest::OffsetBytes(1500);
  LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 0, 0, 2000);  // window 2048, file 1500
  ASSERT_EQ(r.SeekTo(700), 1);
  std::unique_ptr<CMemoryStream> s = r.CreateStream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSize(), 2048);
  // The new stream stands behind its last byte, so a consumer has to seek back before reading, as
  // is done below.
  EXPECT_EQ(s->GetPosition(), 2048);
  const auto& bytes = s->GetData();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));  // from WindowBase, not the cursor
  EXPECT_TRUE(std::all_of(bytes.begin() + 1500, bytes.end(), [](uint8_t b) { return b == 0; }));
  int64_t pos = -1;
  ASSERT_TRUE(s->Seek(100, qx::SeekOrigin::Begin, &pos));
  uint8_t got[8];
  EXPECT_EQ(s->Read(got, 8), 8u);
  EXPECT_TRUE(std::equal(got, got + 8, data.begin() + 100));
  EXPECT_FALSE(s->Seek(-1, qx::SeekOrigin::Begin));
}

#if !QXTEST_ADDRESS_SANITIZER
// The process's address-space size now, from /proc.
rlim_t CurrentAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // The first field of statm is the total program size in pages, hence the factor.
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

size_t OpenDescriptorCount() {
  size_t n = 0;
  // The iterator's own descriptor is counted as well. That happens in both counts that are
  // compared, so they still match when nothing leaked.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

#endif

TEST(ReadWindowDeathTest, FailedBufferAllocationLeavesTheConstructorAsBadAlloc) {
#if QXTEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#else
  // The threadsafe style runs the statement in a freshly started child process, so the
  // address-space limit set there dies with it and does not reach other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "f.img", qxtest::OffsetBytes(4096));
  const std::wstring path = WidePath(dir / "f.img");
  EXPECT_EXIT(
      {
        LoggedDevice dev(qxtest::OffsetBytes(4096));
        // Open the path once without a limit, so that only the buffer can fail below.
        { CDiskMappingPointer warm(path, 0, 0, 512, 0); }
        const size_t fdsBefore = OpenDescriptorCount();
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = CurrentAddressSpace() + (rlim_t{16} << 20);
        setrlimit(RLIMIT_AS, &limit);
        int caught = 0;
        try {
          // A window size of 0 asks for the default 32768000 bytes, more than the 16 MiB the limit
          // leaves free, so the buffer allocation has to fail.
          CDiskMappingPointer r(dev.Handle(), 0, 0, 0);
        } catch (const std::bad_alloc&) {
          caught |= 1;
        }
        try {
          CDiskMappingPointer r(path, 0, 0, 512, 0);
        } catch (const std::bad_alloc&) {
          // Each constructor has its own bit, so 3 means both threw. An exit code of 13 then
          // points to handles left open, and 11 to a path constructor that did not throw
          // bad_alloc.
          caught |= 2;
        }
        // The path constructor closed the handles it had opened. The child made its own
        // scratch folder (threadsafe death tests run the test again) and leaves no destructor.
        const bool closed = OpenDescriptorCount() == fdsBefore;
        std::error_code ec;
        std::filesystem::remove_all(dir.Path(), ec);
        std::_Exit(caught == 3 && closed ? 0 : 10 + caught);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
