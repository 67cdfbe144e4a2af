// The read window's field layout is part of the plug-in interface: check the real object.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "plugins/sdk/DiskMappingPointer.h"
#include "read_window_support.h"
#include "test_support.h"

namespace {

// Pins the binary layout of CDiskMappingPointer, which plug-ins read as raw bytes. One test
// measures the fields of a constructed reader and compares their offsets and widths with a fixed
// table. The other copies values out of a live reader at the same numeric offsets after a seek and
// compares them with the expected state. A moved field fails the first test, and the second shows
// that the bytes there also carry the right values.
template <typename T>
size_t OffsetIn(const CDiskMappingPointer& r, const T& field) {
  // The field must be passed as a member of r itself; a copy would give a meaningless distance.
  return static_cast<size_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&r));
}

TEST(ReadWindowLayout, FieldsSitAtTheAssertedOffsetsOfTheRealObject) {
  qxtest::LoggedDevice dev(qxtest::OffsetBytes(4096));
  CDiskMappingPointer r(dev.Handle(), 0, 0, 1000);
  // Widths are checked beside offsets because a narrowed field can leave its neighbours in place:
  // the 4-byte LastError at 64 is followed by WindowBase at 72.
  struct Row {
    const char* name;
    size_t actual;
    size_t expected;
    size_t width;
    size_t expectedWidth;
  } rows[] = {
      {"ScanEnd", OffsetIn(r, r.ScanEnd), 8, sizeof(r.ScanEnd), 8},
      {"WindowSize", OffsetIn(r, r.WindowSize), 16, sizeof(r.WindowSize), 8},
      {"Device", OffsetIn(r, r.Device), 24, sizeof(r.Device), 4},
      {"Device2", OffsetIn(r, r.Device2), 28, sizeof(r.Device2), 4},
      {"SectorSize", OffsetIn(r, r.SectorSize), 32, sizeof(r.SectorSize), 4},
      {"SecondHalf", OffsetIn(r, r.SecondHalf), 36, sizeof(r.SecondHalf), 4},
      {"OwnsHandles", OffsetIn(r, r.OwnsHandles), 40, sizeof(r.OwnsHandles), 4},
      {"Buffer", OffsetIn(r, r.Buffer), 48, sizeof(r.Buffer), 8},
      {"TotalLength", OffsetIn(r, r.TotalLength), 56, sizeof(r.TotalLength), 8},
      {"LastError", OffsetIn(r, r.LastError), 64, sizeof(r.LastError), 4},
      {"WindowBase", OffsetIn(r, r.WindowBase), 72, sizeof(r.WindowBase), 8},
      {"Cursor", OffsetIn(r, r.Cursor), 80, sizeof(r.Cursor), 8},
      {"SeekCursor", OffsetIn(r, r.SeekCursor), 88, sizeof(r.SeekCursor), 8},
      {"AllocBase", OffsetIn(r, r.AllocBase), 96, sizeof(r.AllocBase), 8},
      {"SavedWindowBase", OffsetIn(r, r.SavedWindowBase), 104, sizeof(r.SavedWindowBase), 8},
      {"SavedCursor", OffsetIn(r, r.SavedCursor), 112, sizeof(r.SavedCursor), 8},
      {"SavedSeekCursor", OffsetIn(r, r.SavedSeekCursor), 120, sizeof(r.SavedSeekCursor), 8},
      {"ValidLength", OffsetIn(r, r.ValidLength), 128, sizeof(r.ValidLength), 8},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.actual, row.expected) << row.name;
    EXPECT_EQ(row.width, row.expectedWidth) << row.name;
  }
  // ValidLength at 128 plus its 8 bytes gives 136, so nothing may follow it.
  EXPECT_EQ(sizeof(CDiskMappingPointer), 136u);
  EXPECT_EQ(kDiskMappingPointerAbiVersion, 1u);
}

TEST(ReadWindowLayout, PluginSideViewOfTheBytesMatchesTheFields) {
  // A plug-in reads the object as bytes at fixed offsets; read a live reader the same way.
  auto data = qxtest::OffsetBytes(8192);
  qxtest::LoggedDevice dev(data);
  CDiskMappingPointer r(dev.Handle(), 3000, 0, 1000);
  ASSERT_EQ(r.SeekTo(3100), 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  // memcpy reads the bytes without alignment or aliasing trouble.
  auto i64 = [&](size_t off) {
    int64_t v;
    std::memcpy(&v, bytes + off, 8);
    return v;
  };
  auto u32 = [&](size_t off) {
    uint32_t v;
    std::memcpy(&v, bytes + off, 4);
    return v;
  };
  uint8_t* buffer = nullptr;
  std::memcpy(&buffer, bytes + 48, 8);
  EXPECT_EQ(i64(16), 1024);                                // WindowSize
  EXPECT_EQ(static_cast<int32_t>(u32(24)), dev.Handle());  // Device
  EXPECT_EQ(u32(32), 512u);                                // SectorSize
  EXPECT_EQ(i64(56), 8192);                                // TotalLength
  EXPECT_EQ(u32(64), 0u);                                  // LastError
  // The start 3000 rounds down to sector boundary 2560. The 1024-byte window from there still
  // holds 3100, so the seek keeps it, and the cursor is 3100 - 2560 = 540.
  EXPECT_EQ(i64(72), 2560);                                // WindowBase
  EXPECT_EQ(i64(80), 540);                                 // Cursor
  EXPECT_EQ(i64(88), 540);                                 // SeekCursor
  // Ties Buffer, Cursor and WindowBase together: buffer[540] must be device byte 3100.
  EXPECT_EQ(buffer[i64(80)], data[3100]);
}

}  // namespace
