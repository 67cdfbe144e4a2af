// RawDiskIo: settings, fill pattern, sector-size probe and chunked reads over fake and
// real devices.
#include "rawdisk/RawDiskIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "test_support.h"

namespace {

const std::string kDefaultFill = "UNREADABLESECTOR";

class RawDiskIoTest : public ::testing::Test {
 protected:
  void SetUp() override { RawDiskIo::InitValue(1, 32, L"UNREADABLESECTOR", nullptr); }
  void TearDown() override { RawDiskIo::InitValue(1, 32, L"UNREADABLESECTOR", nullptr); }
};

std::string Bytes(const std::vector<uint8_t>& v, size_t off, size_t len) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, len);
}

// A device range whose reads fail with an error number.
struct BadRange {
  int64_t offset;
  int64_t length;
  uint32_t error;
};

struct FakeDevice {
  qx::FileHandle h = qx::kInvalidHandle;
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  FakeDevice(std::vector<uint8_t> data, std::vector<BadRange> bad, bool block = false,
             uint32_t sectorSize = 512) {
    qx::FakeDeviceSpec spec;
    spec.data = std::move(data);
    spec.isBlockDevice = block;
    spec.sectorSize = sectorSize;
    spec.failRead = [bad](int64_t off, uint32_t len) -> uint32_t {
      for (const BadRange& b : bad) {
        if (off < b.offset + b.length && b.offset < off + static_cast<int64_t>(len)) return b.error;
      }
      return 0;
    };
    auto counter = reads;
    spec.onRead = [counter](int64_t, uint32_t) { ++*counter; };
    h = qx::CreateFakeDeviceHandle(std::move(spec));
  }
  ~FakeDevice() { qx::CloseFileHandle(h); }
  void* Ptr() const { return qx::HandleAsPointer(h); }
};

TEST_F(RawDiskIoTest, DefaultsAndSetters) {
  EXPECT_EQ(RawDiskIo::m_bSkipBadSector, 1);
  EXPECT_EQ(RawDiskIo::m_uSkipBadSectorNums, 32u);
  EXPECT_EQ(RawDiskIo::m_uChunkSize, 16384u);
  EXPECT_EQ(RawDiskIo::m_strFillBadSectorValue, L"UNREADABLESECTOR");

  RawDiskIo::SetSkipNums(8);
  EXPECT_EQ(RawDiskIo::m_uChunkSize, 4096u);
  RawDiskIo::SetSkipNums(0x00800001u);  // count × 512 wraps in 32 bits
  EXPECT_EQ(RawDiskIo::m_uChunkSize, 512u);

  RawDiskIo::SetBadSectorValue(nullptr);
  EXPECT_EQ(RawDiskIo::m_strFillBadSectorValue, L"UNREADABLESECTOR");
  RawDiskIo::InitValue(0, 4, L"X", reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(RawDiskIo::m_bSkipBadSector, 0);
  EXPECT_EQ(RawDiskIo::m_uSkipBadSectorNums, 4u);
  EXPECT_EQ(RawDiskIo::m_uChunkSize, 2048u);
  EXPECT_EQ(RawDiskIo::m_strFillBadSectorValue, L"X");
  RawDiskIo::InitValue(1, 4, nullptr, nullptr);
  EXPECT_EQ(RawDiskIo::m_strFillBadSectorValue, L"X");
}

TEST_F(RawDiskIoTest, FillBadBlocksPieces) {
  struct Case {
    const wchar_t* text;
    uint32_t length;
    std::string expected;
  };
  const Case cases[] = {
      {L"UNREADABLESECTOR", 40, "UNREADABLESECTORUNREADABLESECTORUNREADAB"},
      {L"UNREADABLESECTOR", 16, "UNREADABLESECTOR"},
      {L"UNREADABLESECTOR", 5, "UNREA"},
      {L"", 6, std::string(6, '\0')},
      {L"AB", 5, "ABABA"},
      // Three characters: the piece is the first three bytes of the six CP936 bytes.
      {L"坏扇区", 7, "\xBB\xB5\xC9\xBB\xB5\xC9\xBB"},
      // Characters the code page lacks become '?', one per UTF-16 unit.
      {L"\u0E01x", 5, "?x?x?"},
      {L"\U0001F600z", 7, "??z??z?"},
  };
  for (const Case& c : cases) {
    RawDiskIo::SetBadSectorValue(c.text);
    std::vector<uint8_t> buf(c.length + 4, 0xEE);
    EXPECT_EQ(RawDiskIo::FillBadBlocks(buf.data(), c.length), 1);
    EXPECT_EQ(Bytes(buf, 0, c.length), c.expected) << "text length " << wcslen(c.text);
    EXPECT_EQ(Bytes(buf, c.length, 4), std::string(4, '\xEE'));  // nothing past the range
  }
}

// One chunked read: device bytes are OffsetBytes, the read starts at a nonzero position.
struct ReadCase {
  const char* name;
  uint32_t chunk;  // written directly, so it may differ from nums × 512
  uint32_t nums;
  uint32_t length;
  int64_t deviceSize;
  std::vector<BadRange> bad;                        // device offsets, relative to the start
  std::vector<std::pair<uint32_t, uint32_t>> fill;  // buffer ranges holding fill pattern
  uint32_t bytesRead;
  int64_t finalPos;  // relative to the start
};

constexpr int64_t kStart = 3 * 512;
constexpr uint32_t kCrc = qx::kErrCrc;

std::vector<ReadCase> ReadCases() {
  const uint32_t len = 4 * 512 + 100;  // four whole chunks of 512 and a rest of 100
  const int64_t dev = 64 * 1024;
  return {
      {"AllGood", 512, 1, len, dev, {}, {}, len, len},
      {"BadFirstChunk", 512, 1, len, dev, {{0, 512, kCrc}}, {{0, 512}}, len - 512, len},
      {"BadMiddleChunk", 512, 1, len, dev, {{1024, 1, kCrc}}, {{1024, 512}}, len - 512, len},
      {"BadLastWholeChunk", 512, 1, len, dev, {{1536, 512, kCrc}}, {{1536, 512}}, len - 512, len},
      {"SeveralBad",
       512,
       1,
       len,
       dev,
       {{0, 512, kCrc}, {1024, 1024, kCrc}},
       {{0, 512}, {1024, 512}, {1536, 512}},
       612,
       len},
      {"BadRest", 512, 1, len, dev, {{2048, 10, kCrc}}, {{2048, 100}}, 2048, len},
      {"BadRestAfterBadChunk",
       512,
       1,
       len,
       dev,
       {{512, 1, qx::kErrReadFault}, {2100, 1, kCrc}},
       {{512, 512}, {2048, 100}},
       1536,
       len},
      // A skip of up to four chunks at chunk 1 covers chunks 1 to 3 (the whole-chunk area).
      {"SkipLargerThanRemaining", 512, 4, len, dev, {{512, 512, kCrc}}, {{512, 1536}}, 612, len},
      // A two-chunk skip from chunk 1; chunk 3 is read again and holds its own data.
      {"SkipWithinRequest", 512, 2, 8 * 512, dev, {{512, 512, kCrc}}, {{512, 1024}}, 6 * 512, 8 * 512},
      {"SkipAtLastWholeChunk", 512, 4, len, dev, {{1536, 1, kCrc}}, {{1536, 512}}, len - 512, len},
      // Another error than a CRC error fills and steps over that chunk only.
      {"OtherErrorOneChunk", 512, 4, len, dev, {{512, 512, qx::kErrReadFault}}, {{512, 512}}, len - 512, len},
      {"OtherErrorLastChunk",
       512,
       4,
       len,
       dev,
       {{1536, 512, qx::kErrGenFailure}},
       {{1536, 512}},
       len - 512,
       len},
      // The chunk is larger than one sector: a single bad sector costs the whole chunk.
      {"BadSectorInBigChunk",
       2048,
       4,
       3 * 2048,
       dev,
       {{2048 + 512, 512, kCrc}},
       {{2048, 2048}},
       2 * 2048,
       3 * 2048},
      // Default geometry: chunk 16384, skip 32 × 512 = one chunk.
      {"DefaultSettings",
       16384,
       32,
       3 * 16384,
       128 * 1024,
       {{16384, 512, kCrc}},
       {{16384, 16384}},
       2 * 16384,
       3 * 16384},
      // The device ends inside chunk 2: the missing bytes are fill, the count is the device bytes.
      {"EndOfDevice", 512, 1, len, kStart + 1200, {}, {{1200, len - 1200}}, 1200, 1200},
      {"EndOfDeviceAfterBad",
       512,
       1,
       len,
       kStart + 1200,
       {{0, 512, kCrc}},
       {{0, 512}, {1200, len - 1200}},
       688,
       1200},
  };
}

TEST_F(RawDiskIoTest, ReadDataExFillsAndKeepsPositions) {
  const std::vector<uint8_t> pattern(kDefaultFill.begin(), kDefaultFill.end());
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    RawDiskIo::m_uChunkSize = c.chunk;
    RawDiskIo::m_uSkipBadSectorNums = c.nums;
    const std::vector<uint8_t> data = qxtest::OffsetBytes(static_cast<size_t>(c.deviceSize));
    std::vector<BadRange> bad = c.bad;
    for (BadRange& b : bad) b.offset += kStart;
    FakeDevice dev(data, bad);
    ASSERT_GE(dev.h, 0);
    ASSERT_TRUE(qx::SeekHandle(dev.h, kStart, qx::SeekOrigin::Begin, nullptr));

    std::vector<uint8_t> buf(c.length, 0xEE);
    uint32_t got = 12345;
    const int ret = RawDiskIo::ReadDataEx(dev.Ptr(), buf.data(), c.length, &got, nullptr);
    EXPECT_EQ(got, c.bytesRead);
    EXPECT_EQ(ret, c.bytesRead == c.length ? 1 : 0);
    EXPECT_EQ(qx::GetHandlePosition(dev.h), kStart + c.finalPos);

    std::vector<uint8_t> expected(c.length);
    for (uint32_t i = 0; i < c.length; ++i) {
      const size_t at = static_cast<size_t>(kStart) + i;
      expected[i] = at < data.size() ? data[at] : 0;  // past the device's end: fill, set below
    }
    for (const auto& [from, count] : c.fill) {
      for (uint32_t i = 0; i < count; ++i) expected[from + i] = pattern[i % pattern.size()];
    }
    for (uint32_t i = 0; i < c.length; ++i) {
      if (buf[i] != expected[i]) {
        ADD_FAILURE() << "first wrong byte at " << i;
        break;
      }
    }
  }
}

TEST_F(RawDiskIoTest, ReadDataExRefusesBadHandles) {
  std::vector<uint8_t> buf(1024);
  uint32_t got = 7;
  EXPECT_EQ(RawDiskIo::ReadDataEx(nullptr, buf.data(), 1024, &got, nullptr), 0);
  EXPECT_EQ(RawDiskIo::ReadDataEx(reinterpret_cast<void*>(~uintptr_t{0}), buf.data(), 1024, &got, nullptr),
            0);
  RawDiskIo::EnableSkip(0);
  EXPECT_EQ(RawDiskIo::ReadDataEx(nullptr, buf.data(), 1024, &got, nullptr), 0);
  EXPECT_EQ(got, 7u);
}

TEST_F(RawDiskIoTest, ReadDataExWithoutCountDoesNotRead) {
  FakeDevice dev(qxtest::OffsetBytes(64 * 1024), {});
  std::vector<uint8_t> buf(32 * 1024, 0xEE);
  EXPECT_EQ(RawDiskIo::ReadDataEx(dev.Ptr(), buf.data(), 32 * 1024, nullptr, nullptr), 0);
  EXPECT_EQ(*dev.reads, 0);
  EXPECT_EQ(qx::GetHandlePosition(dev.h), 0);
  EXPECT_EQ(buf[0], 0xEE);
}

// With skipping off or a chunk size of 0 the call is one plain read, also without a count.
TEST_F(RawDiskIoTest, ReadDataExPlainRead) {
  struct Case {
    const char* name;
    int skip;
    uint32_t nums;
    bool withCount;
    bool badAt1000;
  };
  const Case cases[] = {
      {"SkipOff", 0, 32, true, false},       {"SkipOffNoCount", 0, 32, false, false},
      {"SkipNumsZero", 1, 0, true, false},   {"SkipNumsZeroNoCount", 1, 0, false, false},
      {"SkipNumsZeroBad", 1, 0, true, true}, {"SkipOffBad", 0, 32, true, true},
  };
  const std::vector<uint8_t> data = qxtest::OffsetBytes(64 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawDiskIo::EnableSkip(c.skip);
    RawDiskIo::SetSkipNums(c.nums);
    std::vector<BadRange> bad;
    if (c.badAt1000) bad.push_back({1000, 1, kCrc});
    FakeDevice dev(data, bad);
    std::vector<uint8_t> buf(40000, 0xEE);
    uint32_t got = 999;
    const int ret =
        RawDiskIo::ReadDataEx(dev.Ptr(), buf.data(), 40000, c.withCount ? &got : nullptr, nullptr);
    if (c.badAt1000) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(*dev.reads, 0);
      EXPECT_EQ(qx::GetHandlePosition(dev.h), 0);
      EXPECT_EQ(qx::GetLastErrorCode(), kCrc);
      continue;
    }
    EXPECT_EQ(ret, 1);
    if (c.withCount) {
      EXPECT_EQ(got, 40000u);
    }
    EXPECT_EQ(*dev.reads, 1);
    EXPECT_EQ(buf, std::vector<uint8_t>(data.begin(), data.begin() + 40000));
  }
}

TEST_F(RawDiskIoTest, ReadDataExShorterThanChunkIsOneRead) {
  const std::vector<uint8_t> data = qxtest::OffsetBytes(64 * 1024);
  FakeDevice dev(data, {});
  std::vector<uint8_t> buf(5000);
  uint32_t got = 0;
  EXPECT_EQ(RawDiskIo::ReadDataEx(dev.Ptr(), buf.data(), 5000, &got, nullptr), 1);
  EXPECT_EQ(got, 5000u);
  EXPECT_EQ(*dev.reads, 1);
  EXPECT_EQ(buf, std::vector<uint8_t>(data.begin(), data.begin() + 5000));
}

// --- sector-size probe ---

TEST_F(RawDiskIoTest, ComputeSectorSizeOfImageFile) {
  qxtest::ScratchDir dir;
  const auto path = dir / "image.bin";
  qxtest::WriteFileBytes(path, qxtest::PatternBytes(8192));
  qx::FileHandle h = qx::OpenReadOnly(path.string());
  ASSERT_GE(h, 0);
  ASSERT_TRUE(qx::SeekHandle(h, 1000, qx::SeekOrigin::Begin, nullptr));
  EXPECT_EQ(RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h)), 512u);
  EXPECT_EQ(qx::GetHandlePosition(h), 1000);
  // At the end of the file every read gives 0 bytes: 512, position unchanged.
  ASSERT_TRUE(qx::SeekHandle(h, 0, qx::SeekOrigin::End, nullptr));
  EXPECT_EQ(RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h)), 512u);
  EXPECT_EQ(qx::GetHandlePosition(h), 8192);
  // 300 bytes before the end: the 512-byte read is short, the others too.
  ASSERT_TRUE(qx::SeekHandle(h, 8192 - 300, qx::SeekOrigin::Begin, nullptr));
  EXPECT_EQ(RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h)), 512u);
  EXPECT_EQ(qx::GetHandlePosition(h), 8192 - 300);
  qx::CloseFileHandle(h);
}

TEST_F(RawDiskIoTest, ComputeSectorSizeOfFakeDevices) {
  struct Case {
    const char* name;
    uint32_t sectorSize;
    bool allFail;
    unsigned expected;
  };
  const Case cases[] = {
      {"Block512", 512, false, 512},           {"Block1024", 1024, false, 1024},
      {"Block4096", 4096, false, 4096},        {"EveryReadFails", 512, true, 512},
      {"EveryReadFails4096", 4096, true, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BadRange> bad;
    if (c.allFail) bad.push_back({0, 1 << 20, kCrc});
    FakeDevice dev(qxtest::OffsetBytes(64 * 1024), bad, true, c.sectorSize);
    ASSERT_TRUE(qx::SeekHandle(dev.h, 8192, qx::SeekOrigin::Begin, nullptr));
    EXPECT_EQ(RawDiskIo::ComputeSectorSize(dev.Ptr()), c.expected);
    EXPECT_EQ(qx::GetHandlePosition(dev.h), 8192);
  }
  EXPECT_EQ(RawDiskIo::ComputeSectorSize(nullptr), 512u);
}

// A real block device with 4096-byte logical sectors (a loop device), when one can be made.
TEST_F(RawDiskIoTest, ComputeSectorSizeOfLoopDevice) {
  if (!qxtest::IsRoot() || access("/dev/loop-control", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root and /dev/loop-control for a loop device";
  }
  qxtest::ScratchDir dir;
  const auto img = dir / "loop.img";
  qxtest::WriteFileBytes(img, qxtest::PatternBytes(1 << 20));
  const auto out = dir / "dev.txt";
  const std::string cmd =
      "losetup -f --show --sector-size 4096 '" + img.string() + "' > '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "losetup could not make a loop device";
  std::vector<uint8_t> name = qxtest::ReadFileBytes(out);
  std::string loop(name.begin(), name.end());
  while (!loop.empty() && (loop.back() == '\n' || loop.back() == '\r')) loop.pop_back();
  ASSERT_FALSE(loop.empty());

  qx::FileHandle h = qx::OpenReadOnly(loop);
  if (h >= 0) {
    EXPECT_TRUE(qx::SeekHandle(h, 8192, qx::SeekOrigin::Begin, nullptr));
    EXPECT_EQ(RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h)), 4096u);
    EXPECT_EQ(qx::GetHandlePosition(h), 8192);
    qx::CloseFileHandle(h);
  }
  std::system(("losetup -d '" + loop + "'").c_str());
  ASSERT_GE(h, 0) << "cannot open " << loop;
}

}  // namespace
