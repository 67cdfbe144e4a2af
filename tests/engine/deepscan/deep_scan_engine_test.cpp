// The window walk of the deep scan with stand-in plug-ins over memory devices: what the check
// functions see behind a candidate (the tail margin), the step grid across windows, the scan
// end, the check reader, stop, and the candidate log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/config_settings.h"
#include "deepscan_test_support.h"
#include "engine/deepscan/WriteRawFile.h"
#include "platform/qx_error.h"

namespace {

namespace fs = std::filesystem;
using deeptest::FakePlugin;
using deeptest::IdleScanControl;
using deeptest::MemoryScan;

// 16384 bytes are 32 sectors of 512, or 0x4000. With windows this small, a device of a few dozen
// kilobytes already has several seams, and the offsets in the tests are given relative to them.
constexpr int64_t kWindow = 16384;

// A check-function plug-in that claims "CAPT" and keeps the kCandidateReadableBytes it was
// given; its GetRawFileInfo keeps the reader's position and accepts with size 8.
struct Capture {
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int64_t> positions;
};
// The plug-in callbacks write here and the tests read it after the run. It outlives a single test,
// so SetUp clears it, and a test that scans more than once and compares positions clears it
// between the runs.
Capture g_capture;

FakePlugin CapturePlugin() {
  FakePlugin p;
  p.Tag = "FILE_TYPE_CAPT";
  p.IsFileSigSimple = 0;
  p.Check = [](const uint8_t* data) {
    if (std::memcmp(data, "CAPT", 4) != 0) return 0;
    // The copy always takes the full length, whatever the candidate's place in its window. The
    // engine must therefore keep that many bytes readable behind each offset it tests, including
    // the last one before a seam or before the device's end.
    g_capture.seen.emplace_back(data, data + kCandidateReadableBytes);
    return 1;
  };
  p.RawInfo = [](CDiskMappingPointer* reader, RawFileInfo* info) {
    // The position is taken before anything is accepted, so it shows where the engine placed the
    // reader for this candidate: the tests expect the candidate's own device offset.
    g_capture.positions.push_back(reader->GetPosition());
    return deeptest::AcceptAs(8, "cap")(reader, info);
  };
  return p;
}

// Copies the characters without a terminating zero. There is no bounds check, so at plus the text
// length must lie within the vector.
void Plant(std::vector<uint8_t>* bytes, int64_t at, const char* text) {
  std::memcpy(bytes->data() + at, text, std::strlen(text));
}

// The device's bytes from at, kCandidateReadableBytes of them, zeros past the end.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& bytes, int64_t at) {
  std::vector<uint8_t> out(kCandidateReadableBytes, 0);
  for (size_t i = 0; i < out.size() && at + static_cast<int64_t>(i) < static_cast<int64_t>(bytes.size());
       ++i) {
    out[i] = bytes[static_cast<size_t>(at) + i];
  }
  return out;
}

class DeepScanWalk : public ::testing::Test {
 protected:
  void SetUp() override { g_capture = Capture{}; }

  // Runs the read loop over bytes with kWindow windows and the capture plug-in.
  int Scan(const std::vector<uint8_t>& bytes, int32_t step, int64_t start = 0, int64_t scanEnd = 0,
           DeepScanConfig config = DeepScanConfig{}) {
    // The step parameter replaces the step in config, so a caller sets it only through the
    // argument. Plug-ins and reader are both bound before Run. The result is Run's own: 1 for a
    // walk that ran, also when it was stopped early, and 0 when the step is not positive.
    auto lookup = deeptest::UseFakePlugins({CapturePlugin()});
    config.Step = step;
    MemoryScan source(bytes, kWindow, start, scanEnd);
    CDeepScanEngine engine(&control.scan, &control.results, config);
    engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
    engine.SetScanReader(source.reader.get());
    return engine.Run();
  }

  // The result store lives as long as the test, not as long as one Scan call. Finds of a second
  // scan add to those of the first unless the test clears them in between.
  IdleScanControl control;
};

TEST_F(DeepScanWalk, CandidatesSeeTheDeviceBytesBehindThemAcrossWindowsAndZerosPastTheEnd) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(2 * kWindow + 5000, 3);
  const std::vector<int64_t> at = {
      kWindow - 4096 - 512,  // tested in place, its bytes end just before the seam
      kWindow - 512,         // the window's last offset: its bytes run into the next window
      2 * kWindow - 512,     // the same at the next seam
      2 * kWindow + 4608,    // the device's last tested offset: 392 bytes, then the end
  };
  // The device has 37768 bytes. The last planted offset is 37376, so 392 device bytes and 3704
  // zeros are expected there; the next step, 37888, already lies past the end.
  for (int64_t a : at) Plant(&bytes, a, "CAPT");
  ASSERT_EQ(Scan(bytes, 512), 1);
  ASSERT_EQ(g_capture.seen.size(), at.size());
  for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(g_capture.seen[i], Expected(bytes, at[i])) << at[i];
  EXPECT_EQ(g_capture.positions, at);
  EXPECT_EQ(deeptest::FindOffsets(control.results), std::vector<uint64_t>(at.begin(), at.end()));
}

TEST_F(DeepScanWalk, ALastWindowReadShortHoldsNoBytesOfAnEarlierWindow) {
  // The last window (3) is read into the half that held window 1 and delivers only 1000
  // bytes; the candidate at its offset 512 reads 4096 bytes, which without the clearing would
  // end in window 1's stale bytes (0x11) instead of zeros.
  std::vector<uint8_t> bytes(3 * kWindow + 1000, 0x11);
  Plant(&bytes, 3 * kWindow + 512, "CAPT");
  // From offset 512 of the last window only 488 of its 1000 bytes remain, so the expected copy is
  // 488 bytes of 0x11 followed by 3608 zeros.
  const std::vector<uint8_t> last = Expected(bytes, 3 * kWindow + 512);
  ASSERT_EQ(Scan(bytes, 512), 1);
  ASSERT_EQ(g_capture.seen.size(), 1u);
  EXPECT_EQ(g_capture.seen[0], last);
}

TEST_F(DeepScanWalk, TheStepGridRunsOnAcrossWindowsThatItDoesNotDivide) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(3 * kWindow, 4);
  // 10, 11, 21 and 22 times 1536: on both sides of the window starts 16384 and 32768.
  const std::vector<int64_t> at = {15360, 16896, 32256, 33792};
  for (int64_t a : at) Plant(&bytes, a, "CAPT");
  Plant(&bytes, 16384, "CAPT");  // a window start off the grid: not tested
  // 16384 is no multiple of 1536, so the first grid offset in window 1 is 16896, which is 512
  // bytes into it. A walk that restarted the grid at each window would test 16384 and miss 16896.
  ASSERT_EQ(Scan(bytes, 1536), 1);
  EXPECT_EQ(g_capture.positions, at);
}

TEST_F(DeepScanWalk, ASmallerStepFindsWhatTheSectorStepMisses) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(kWindow + 4096, 5);
  Plant(&bytes, 1024, "CAPT");
  Plant(&bytes, 2048 + 128, "CAPT");
  Plant(&bytes, kWindow - 128, "CAPT");
  // With a step of 512 only 1024 lies on the grid. 2176 and 16256 are multiples of 128 but not of
  // 512, so they appear only in the second scan. 16256 also lies 128 bytes before the seam, so
  // most of the bytes behind it come from the next window.
  ASSERT_EQ(Scan(bytes, 512), 1);
  EXPECT_EQ(g_capture.positions, (std::vector<int64_t>{1024}));
  g_capture = Capture{};
  control.results.ClearRawFoundItems();
  ASSERT_EQ(Scan(bytes, 128), 1);
  EXPECT_EQ(g_capture.positions, (std::vector<int64_t>{1024, 2048 + 128, kWindow - 128}));
}

TEST_F(DeepScanWalk, RangeStartIsRoundedDownAndTheScanEndIsNotTested) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(3 * kWindow, 6);
  for (int64_t a : {512, 4096, 8192, 20480, 40960}) Plant(&bytes, a, "CAPT");
  // The start, 4196, is rounded down to 4096, so the candidate there is still found. The scan end
  // is exclusive: 20480 has a signature planted exactly on it and must not be reported. 512 and
  // 40960 lie outside the range on either side.
  ASSERT_EQ(Scan(bytes, 512, 4096 + 100, 20480), 1);
  EXPECT_EQ(g_capture.positions, (std::vector<int64_t>{4096, 8192}));
}

TEST_F(DeepScanWalk, AStepOfZeroScansNothingAndEnds) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(kWindow, 7);
  Plant(&bytes, 0, "CAPT");
  // A step of zero would never move the walk forward and a negative one would move it backwards.
  // Run returns 0 for both before it tests offset 0, where a signature is waiting.
  EXPECT_EQ(Scan(bytes, 0), 0);
  EXPECT_EQ(Scan(bytes, -512), 0);
  EXPECT_TRUE(g_capture.positions.empty());
}

TEST_F(DeepScanWalk, StopEndsTheWalkAtTheNextOffset) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(3 * kWindow, 8);
  for (int64_t a = 0; a < 3 * kWindow; a += 4096) Plant(&bytes, a, "CAPT");
  FakePlugin stopper = CapturePlugin();
  CScanControl* scan = &control.scan;
  stopper.RawInfo = [scan](CDiskMappingPointer* reader, RawFileInfo* info) {
    g_capture.positions.push_back(reader->GetPosition());
    // The flag is set from inside the second candidate's own check, which then still accepts. The
    // engine therefore has to look at the flag again after the plug-in returns and before it adds
    // the item: two positions are seen, but one item is stored.
    if (g_capture.positions.size() == 2) scan->m_bStop.store(true);
    return deeptest::AcceptAs(8, "cap")(reader, info);
  };
  auto lookup = deeptest::UseFakePlugins({stopper});
  MemoryScan source(bytes, kWindow);
  CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  // A stopped walk still returns 1; callers tell a stop from a full scan by the flag, not by this
  // value.
  EXPECT_EQ(engine.Run(), 1);
  EXPECT_EQ(g_capture.positions.size(), 2u);
  // The candidate that saw the stop is not added.
  EXPECT_EQ(control.results.RawFoundItemCount(), 1u);
}

TEST_F(DeepScanWalk, NoDeviceByteIsReadTwiceForCandidatesInsideTheScannedBytes) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(6 * kWindow + 1536, 9);
  const std::vector<int64_t> at = {1024, 3072, 6144, 7680, kWindow - 512, 40960, 41472, 6 * kWindow + 512};
  for (int64_t a : at) Plant(&bytes, a, "CAPT");
  std::map<int64_t, int> readsPerSector;
  std::mutex lock;
  // Counts each 512-byte sector that a read touches. A read may reach past the device's end, so
  // the loop also stops at the device size; otherwise sectors that do not exist would be counted.
  // The lock allows calls from more than one thread.
  auto onRead = [&](int64_t offset, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock);
    for (int64_t b = offset; b < offset + length && b < static_cast<int64_t>(bytes.size()); b += 512) {
      ++readsPerSector[b];
    }
  };
  // Each candidate's plug-in reads every byte its reader offers, as a measuring plug-in may.
  FakePlugin reading = CapturePlugin();
  uint64_t sum = 0;
  reading.RawInfo = [&sum](CDiskMappingPointer* reader, RawFileInfo* info) {
    g_capture.positions.push_back(reader->GetPosition());
    const int64_t n = reader->GetAvailableBytes();
    // A stride of 64 bytes touches every sector on offer without adding up every byte. The sum is
    // checked after the run, so these reads have a visible result.
    for (int64_t i = 0; i < n; i += 64) sum += reader->Buffer[reader->Cursor + i];
    return deeptest::AcceptAs(8, "cap")(reader, info);
  };
  auto lookup = deeptest::UseFakePlugins({reading});
  // The same counter is passed for both read hooks, so a sector fetched once through each of them
  // would show up as read twice.
  MemoryScan source(bytes, kWindow, 0, 0, onRead, nullptr, onRead);
  CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  ASSERT_EQ(engine.Run(), 1);
  EXPECT_EQ(g_capture.positions, at);
  EXPECT_NE(sum, 0u);
  // Every sector of the device was read exactly once, by the scan reader.
  EXPECT_EQ(readsPerSector.size(), (bytes.size() + 511) / 512);
  for (const auto& [offset, count] : readsPerSector) EXPECT_EQ(count, 1) << "sector at " << offset;
  // The engine's count is one window short of the device size because the scan reader's
  // constructor has already read the first window before Run starts.
  EXPECT_EQ(engine.GetBytesRead() + kWindow, static_cast<int64_t>(bytes.size()));
}

TEST_F(DeepScanWalk, PluginsSeeTheDefaultWindowSizeAndAWholeWindowOfDeviceBytes) {
  // A device of 3 MiB scanned in small windows: a candidate near its start is offered a whole
  // default window (the device's end comes first here), one near a window's end too.
  std::vector<uint8_t> bytes = qxtest::PatternBytes(3 << 20, 12);
  const std::vector<int64_t> at = {512, kWindow - 512, (2 << 20) + 1024};
  for (int64_t a : at) Plant(&bytes, a, "CAPT");
  struct Seen {
    int64_t position, windowSize, available;
    bool same;
  };
  std::vector<Seen> seen;
  FakePlugin looking = CapturePlugin();
  looking.RawInfo = [&](CDiskMappingPointer* reader, RawFileInfo* info) {
    const int64_t position = reader->GetPosition();
    const int64_t available = reader->GetAvailableBytes();
    // The comparison is done inside the callback, while the reader still stands at this candidate;
    // afterwards the walk moves on and the buffer may hold other bytes.
    const bool same = std::memcmp(reader->Buffer + reader->Cursor, bytes.data() + position,
                                  static_cast<size_t>(available)) == 0;
    seen.push_back({position, reader->WindowSize, available, same});
    return deeptest::AcceptAs(8, "cap")(reader, info);
  };
  auto lookup = deeptest::UseFakePlugins({looking});
  MemoryScan source(bytes, kWindow);
  CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  ASSERT_EQ(engine.Run(), 1);
  ASSERT_EQ(seen.size(), at.size());
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_EQ(seen[i].position, at[i]);
    // Plug-ins are told the default window size, not the 16 KiB that this scan reads at a time. A
    // plug-in that measures a file by WindowSize thus works the same however the scan itself is
    // cut up.
    EXPECT_EQ(seen[i].windowSize, kDefaultReadWindowSize);
    EXPECT_EQ(seen[i].available, static_cast<int64_t>(bytes.size()) - at[i]) << at[i];
    EXPECT_TRUE(seen[i].same) << at[i];
  }
}

TEST_F(DeepScanWalk, CandidatesInEveryWindowOfALongDeviceSeeTheWindowsAfterTheirs) {
  // Check windows of the scan window's size: the reader keeps three windows and wraps every
  // third one; each candidate, also those on a window's last offsets, is offered a whole check
  // window of the device's bytes.
  const int64_t windows = 23;
  std::vector<uint8_t> bytes = qxtest::PatternBytes(static_cast<size_t>(windows * kWindow + 3000), 16);
  std::vector<int64_t> at;
  for (int64_t w = 0; w < windows; ++w) {
    // Two candidates per window: one near the start, at an offset that changes with w % 7 (0 to
    // 3072), and one on the last 512-byte step. They are added in rising order, so the list can be
    // compared directly with the order of the walk.
    for (int64_t a : {w * kWindow + 512 * (w % 7), (w + 1) * kWindow - 512}) at.push_back(a);
  }
  at.push_back(windows * kWindow + 512);
  for (int64_t a : at) Plant(&bytes, a, "CAPT");
  int wrong = 0;
  std::vector<int64_t> positions;
  FakePlugin looking = CapturePlugin();
  looking.RawInfo = [&](CDiskMappingPointer* reader, RawFileInfo* info) {
    const int64_t position = reader->GetPosition();
    positions.push_back(position);
    const int64_t available = reader->GetAvailableBytes();
    // A whole check window is expected unless the device ends first. For the last candidate, at 23
    // windows plus 512, only 2488 bytes are left.
    const int64_t want = std::min<int64_t>(kWindow, static_cast<int64_t>(bytes.size()) - position);
    if (reader->WindowSize != kWindow || available != want ||
        std::memcmp(reader->Buffer + reader->Cursor, bytes.data() + position,
                    static_cast<size_t>(available)) != 0) {
      // Mismatches are only counted here, and one check after the run decides. A fault that
      // repeats in each window then gives one failure instead of dozens.
      ++wrong;
    }
    return deeptest::AcceptAs(8, "cap")(reader, info);
  };
  auto lookup = deeptest::UseFakePlugins({looking});
  DeepScanConfig config;
  // The check window sets how far a plug-in can see and so how many scan windows must be held at
  // once. At the scan window's size the buffer stays small, and 23 windows make it wrap several
  // times.
  config.CheckWindow = kWindow;
  MemoryScan source(bytes, kWindow);
  CDeepScanEngine engine(&control.scan, &control.results, config);
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  ASSERT_EQ(engine.Run(), 1);
  EXPECT_EQ(positions, at);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(engine.GetBytesRead() + kWindow, static_cast<int64_t>(bytes.size()));
}

// ---- Unreadable sectors ----

struct BadStretchCase {
  const char* name;
  int64_t deviceBytes;
  int64_t badStart, badEnd;  // reads touching [badStart, badEnd) fail
  std::vector<int64_t> planted;
  std::vector<int64_t> found;  // what the scan must find
  // The expected report, as start, length in bytes and error code. Neighbouring bad sectors must
  // be joined into one entry, and the length must not reach past the device.
  std::vector<DeepScanBadArea> areas;
};

TEST_F(DeepScanWalk, UnreadableSectorsAreRetriedOneByOneAndOnlyTheyAreLost) {
  const uint32_t crc = qx::kErrCrc;
  // In the seam case the bad bytes belong to two windows, yet one area of 2048 bytes is expected.
  // In the last case the failing range is 1024 bytes long, but the device ends after 700 of them,
  // so the area is cut to 700.
  const std::vector<BadStretchCase> cases = {
      {"one sector inside a window: the rest of the window is still scanned",
       4 * kWindow,
       2048,
       2560,
       {1024, 2048, 4096, 12288, kWindow + 512},
       {1024, 4096, 12288, kWindow + 512},
       {{2048, 512, crc}}},
      {"a stretch across a window seam",
       4 * kWindow,
       kWindow - 1024,
       kWindow + 1024,
       {kWindow - 1536, kWindow - 512, kWindow + 1024, kWindow + 2048},
       {kWindow - 1536, kWindow + 1024, kWindow + 2048},
       {{kWindow - 1024, 2048, crc}}},
      {"the first sector, which the reader's constructor reads",
       2 * kWindow,
       0,
       512,
       {0, 512, 8192},
       {512, 8192},
       {{0, 512, crc}}},
      {"a whole window",
       3 * kWindow,
       kWindow,
       2 * kWindow,
       {512, kWindow + 512, 2 * kWindow + 512},
       {512, 2 * kWindow + 512},
       {{kWindow, kWindow, crc}}},
      {"the device's last, partial sector",
       2 * kWindow + 700,
       2 * kWindow,
       2 * kWindow + 1024,
       {512, 2 * kWindow},
       {512},
       {{2 * kWindow, 700, crc}}},
  };
  for (const BadStretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_capture = Capture{};
    control.results.ClearRawFoundItems();
    std::vector<uint8_t> bytes = qxtest::PatternBytes(static_cast<size_t>(c.deviceBytes), 13);
    for (int64_t a : c.planted) Plant(&bytes, a, "CAPT");
    auto lookup = deeptest::UseFakePlugins({CapturePlugin()});
    const int64_t badStart = c.badStart;
    const int64_t badEnd = c.badEnd;
    // A read fails if it overlaps the bad range at all, as a device fails a large read for one bad
    // sector. With 2048 to 2560 bad, a read of the whole first window fails, while a single sector
    // at 1536 ends exactly at 2048 and succeeds.
    MemoryScan source(bytes, kWindow, 0, 0, nullptr, [=](int64_t offset, uint32_t length) -> uint32_t {
      return offset < badEnd && offset + static_cast<int64_t>(length) > badStart ? crc : 0u;
    });
    CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
    engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
    engine.SetScanReader(source.reader.get());
    ASSERT_EQ(engine.Run(), 1);
    EXPECT_EQ(g_capture.positions, c.found);
    EXPECT_EQ(engine.GetBadAreas(), c.areas);
    // The bytes the plug-in saw before the bad stretch are the device's, the stretch reads as
    // zeros.
    for (size_t i = 0; i < g_capture.seen.size(); ++i) {
      std::vector<uint8_t> expected = Expected(bytes, g_capture.positions[i]);
      for (int64_t b = 0; b < static_cast<int64_t>(expected.size()); ++b) {
        const int64_t device = g_capture.positions[i] + b;
        // The planted bytes in the test's vector are intact, so the expected copy has to be
        // blanked by device offset. For the candidate at 1024 this clears bytes 1024 to 1535 of
        // its copy, which are device bytes 2048 to 2559.
        if (device >= badStart && device < badEnd) expected[static_cast<size_t>(b)] = 0;
      }
      EXPECT_EQ(g_capture.seen[i], expected) << g_capture.positions[i];
    }
  }
}

TEST_F(DeepScanWalk, AFindOverAnUnreadableStretchIsFoundWithItsSizeAndWrittenWithFill) {
  qxtest::ScratchDir dir;
  std::vector<uint8_t> bytes = qxtest::PatternBytes(4 * kWindow, 14);
  Plant(&bytes, 4096, "CAPT");
  // The sectors from 8192 up to 9216 fail. The same function serves the scan reader and the later
  // write, so both meet the same damage.
  auto failRead = [](int64_t offset, uint32_t length) -> uint32_t {
    return offset < 9216 && offset + static_cast<int64_t>(length) > 8192 ? qx::kErrCrc : 0u;
  };
  FakePlugin sized = CapturePlugin();
  sized.RawInfo = deeptest::AcceptAs(20000, "cap");  // 4096 .. 24096: over the stretch and a seam
  auto lookup = deeptest::UseFakePlugins({sized});
  MemoryScan source(bytes, kWindow, 0, 0, nullptr, failRead);
  CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  ASSERT_EQ(engine.Run(), 1);
  ASSERT_EQ(control.results.RawFoundItemCount(), 1u);
  const RawFoundItem* item = control.results.RawFoundItemAt(0);
  EXPECT_EQ(uint64_t{item->Size}, 20000u);

  // The writer reads the device again through its own handle and uses nothing that the scan
  // buffered, so it needs a device of its own with the same failing range.
  qx::FakeDeviceSpec spec;
  spec.bytes = bytes;
  spec.failRead = failRead;
  const qx::FileHandle device = qx::CreateFakeDeviceHandle(spec);
  const fs::path out = dir / "find.cap";
  const RawWriteOutcome r = WriteRawFileEx(device, out.wstring(), item, 0, qx::kNoWindow, nullptr);
  qx::CloseFileHandle(device);
  // A file with an unreadable stretch is written at its full length and reported as incomplete,
  // with the number of bytes lost, rather than dropped.
  EXPECT_EQ(r.Status, RawWriteStatus::Incomplete);
  EXPECT_EQ(r.UnreadBytes, 1024u);
  const std::vector<uint8_t> written = qxtest::ReadFileBytes(out);
  ASSERT_EQ(written.size(), 20000u);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 4096, bytes.begin() + 4096));
  // Byte 5120 of the file is device byte 9216 (4096 + 5120), the first one after the stretch. Good
  // data must keep its place in the file: closing the gap would shift everything behind it by 1024
  // bytes.
  EXPECT_TRUE(std::equal(written.begin() + 5120, written.end(), bytes.begin() + 9216));
}

TEST_F(DeepScanWalk, ADeviceThatGoesAwayEndsTheScanAfterItsWindow) {
  std::vector<uint8_t> bytes = qxtest::PatternBytes(6 * kWindow, 15);
  const std::vector<int64_t> at = {512, kWindow + 512, 2 * kWindow + 512, 4 * kWindow + 512};
  for (int64_t a : at) Plant(&bytes, a, "CAPT");
  auto lookup = deeptest::UseFakePlugins({CapturePlugin()});
  MemoryScan source(bytes, kWindow, 0, 0, nullptr, [](int64_t offset, uint32_t) -> uint32_t {
    // This error means that the device is gone, unlike the checksum error of a bad sector. It must
    // end the scan without sector retries, so no bad area is recorded and the candidate in window
    // 4 is not reached.
    return offset >= 3 * kWindow ? qx::kErrFileInvalid : 0u;
  });
  CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  ASSERT_EQ(engine.Run(), 1);
  // Window 3 found the device gone: it and everything after it are not scanned.
  EXPECT_EQ(g_capture.positions, (std::vector<int64_t>{512, kWindow + 512, 2 * kWindow + 512}));
  EXPECT_TRUE(engine.GetBadAreas().empty());
}

TEST_F(DeepScanWalk, AWindowWhoseDeviceWentAwayHoldsNoBytesOfAnEarlierWindow) {
  // The ring reuses its slots: the window that finds the device gone lands in a slot an
  // earlier window filled. None of that earlier window's bytes may be scanned again.
  const int64_t windows = 12;
  std::vector<uint8_t> bytes = qxtest::PatternBytes(windows * kWindow, 16);
  // The signature has the same place in each window. If window 9 were scanned with leftover bytes
  // of an earlier one, a find would appear at 9 * 16384 + 8192, one more than the nine expected.
  for (int64_t w = 0; w < windows; ++w) Plant(&bytes, w * kWindow + kWindow / 2, "CAPT");
  // As a constexpr value this can be used in the reader's lambda without being captured.
  constexpr int64_t goneAt = 9 * kWindow;
  auto lookup = deeptest::UseFakePlugins({CapturePlugin()});
  MemoryScan source(bytes, kWindow, 0, 0, nullptr, [](int64_t offset, uint32_t) -> uint32_t {
    return offset >= goneAt ? qx::kErrFileInvalid : 0u;
  });
  DeepScanConfig config;
  config.CheckWindow = kWindow;  // a ring of a few windows, reused along the device
  CDeepScanEngine engine(&control.scan, &control.results, config);
  engine.BindPlugins({L"FILE_TYPE_CAPT"}, lookup);
  engine.SetScanReader(source.reader.get());
  ASSERT_EQ(engine.Run(), 1);
  std::vector<int64_t> expected;
  for (int64_t w = 0; w * kWindow < goneAt; ++w) expected.push_back(w * kWindow + kWindow / 2);
  EXPECT_EQ(g_capture.positions, expected);
}

TEST_F(DeepScanWalk, TheCandidateLogIsWrittenOnlyInDebugMode) {
  qxtest::ScratchDir dir;
  std::vector<uint8_t> bytes = qxtest::PatternBytes(2 * kWindow, 10);
  Plant(&bytes, 512, "CAPT");
  Plant(&bytes, kWindow + 1024, "CAPT");
  DeepScanConfig config;
  config.LogPath = (dir / "log.txt").string();
  // A log path alone is not enough: with debug mode off the file must not even be created.
  ASSERT_EQ(Scan(bytes, 512, 0, 0, config), 1);
  EXPECT_FALSE(fs::exists(dir / "log.txt"));

  control.results.ClearRawFoundItems();
  config.DebugMode = true;
  ASSERT_EQ(Scan(bytes, 512, 0, 0, config), 1);
  // One line per candidate, in scan order: the plug-in's tag, the device offset as 16 hex digits,
  // and a carriage return with line feed. 512 is 0x200 and 16384 + 1024 is 0x4400.
  const auto log = qxtest::ReadFileBytes(dir / "log.txt");
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "FILE_TYPE_CAPT : 0x0000000000000200\r\nFILE_TYPE_CAPT : 0x0000000000004400\r\n");
}

// ---- The candidate check ----

class DeepScanCandidate : public ::testing::Test {
 protected:
  // The rename setting is global to the process, so it is saved here and put back in TearDown;
  // otherwise a test that changes it would affect the tests that run after it.
  void SetUp() override { savedRename = g_ConfigSettings.RenameFile.load(); }
  void TearDown() override { g_ConfigSettings.RenameFile.store(savedRename); }

  // Binds one plug-in with the given GetRawFileInfo and checks a candidate at start over a
  // small device; returns the item added, or null.
  const RawFoundItem* Check(std::function<int32_t(CDiskMappingPointer*, RawFileInfo*)> rawInfo,
                            uint64_t start = 1024, DeepScanConfig config = DeepScanConfig{},
                            uint64_t sizeAtOnce = 0) {
    FakePlugin p;
    p.Tag = "FILE_TYPE_ONE";
    // CheckCandidate is called directly on a device that holds only zeros, so this signature is
    // never looked for; accepting or refusing depends on the plug-in's answer and the engine's
    // limits.
    p.Signature = {'O', 'N', 'E'};
    p.RawInfo = std::move(rawInfo);
    auto lookup = deeptest::UseFakePlugins({p});
    // One engine per configuration: its count of finds numbers the unnamed ones.
    if (!engine || config.SizeFilter != lastConfig.SizeFilter ||
        config.MinFileSize != lastConfig.MinFileSize) {
      engine = std::make_unique<CDeepScanEngine>(&control.scan, &control.results, config);
      lastConfig = config;
    }
    engine->BindPlugins({L"FILE_TYPE_ONE"}, lookup);
    std::vector<uint8_t> bytes(0x10000, 0);
    qx::FakeDeviceSpec spec;
    spec.bytes = bytes;
    const qx::FileHandle h = qx::CreateFakeDeviceHandle(spec);
    CDiskMappingPointer reader(h, 0, 0, 0);
    // The helper never frees the item: CheckCandidate takes it over. Whether it was accepted is
    // read from the result store afterwards and not through this pointer.
    auto* item = new RawFoundItem{};
    // The position is split into a sector start and the rest within the sector: 1000 would become
    // 512 and 488. The two must add up to start.
    item->Start = start - start % 512;
    item->Offset = start % 512;
    item->Size = sizeAtOnce;
    const size_t before = control.results.RawFoundItemCount();
    engine->CheckCandidate(&reader, item);
    qx::CloseFileHandle(h);
    // A new item is appended, so the count taken before the call is also its index.
    return control.results.RawFoundItemCount() > before ? control.results.RawFoundItemAt(before) : nullptr;
  }

  static std::function<int32_t(CDiskMappingPointer*, RawFileInfo*)> Info(uint8_t flags, uint64_t size,
                                                                         const char* ext, int32_t valid,
                                                                         const char* title = nullptr) {
    // The lambda keeps copies of the pointers, not of the texts, so ext and title must stay valid
    // until the check has run.
    return [=](CDiskMappingPointer*, RawFileInfo* info) {
      info->Flags = flags;
      info->Size = size;
      if (ext) std::memcpy(info->Extension, ext, std::min<size_t>(std::strlen(ext), sizeof info->Extension));
      info->Valid = valid;
      // Behaves as a cooperative plug-in: if the engine has put its marker in the first title
      // byte, no title is written, even when the test supplies one.
      if (title && static_cast<uint8_t>(info->Title[0]) != kNoTitleWantedMarker) {
        std::memcpy(info->Title, title, std::min(std::strlen(title), sizeof info->Title));
      }
      return 1;
    };
  }

  IdleScanControl control;
  std::unique_ptr<CDeepScanEngine> engine;
  DeepScanConfig lastConfig;
  int savedRename = 1;
};

// Leaves out the title flag, so tests that want a title taken must add it themselves.
constexpr uint8_t kAll = kRawInfoHasSize | kRawInfoHasExtension | kRawInfoHasValid;

TEST_F(DeepScanCandidate, TitlesAreCleanedIntoNamesAndUntitledFindsAreNumbered) {
  g_ConfigSettings.RenameFile.store(1);
  const RawFoundItem* titled = Check(Info(kAll | kRawInfoHasTitle, 600, "doc", 1, "A<B> C:D"));
  ASSERT_NE(titled, nullptr);
  EXPECT_EQ(RawItemName(*titled), "ABCD.doc");
  // These five take numbers 2 to 6, because the titled find above already used up 1. The next
  // title consists only of characters that are removed, so that find falls back to a number, 7.
  for (int i = 0; i < 5; ++i) ASSERT_NE(Check(Info(kAll, 600, "doc", 1)), nullptr);
  const RawFoundItem* empty = Check(Info(kAll | kRawInfoHasTitle, 600, "doc", 1, " *?\"<>|/\\: "));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(RawItemName(*empty), "File0000007.doc");  // numbering counts titled finds too
  const RawFoundItem* noExtension = Check(Info(kRawInfoHasSize | kRawInfoHasValid, 600, nullptr, 1));
  ASSERT_NE(noExtension, nullptr);
  // Without an extension the dot still ends the name, while the extension field itself stays
  // empty.
  EXPECT_EQ(RawItemName(*noExtension), "File0000008.");
  EXPECT_EQ(RawItemExtension(*noExtension), "");
}

TEST_F(DeepScanCandidate, WithRenameOffThePluginSeesTheMarkerAndNoTitleIsTaken) {
  g_ConfigSettings.RenameFile.store(0);
  uint8_t seen = 0;
  const RawFoundItem* item = Check([&](CDiskMappingPointer* r, RawFileInfo* info) {
    seen = static_cast<uint8_t>(info->Title[0]);
    // Overwrites the marker and also sets the title flag, so the engine cannot rely on either: the
    // setting alone decides that the find gets a numbered name.
    std::strcpy(info->Title, "Ignored");  // a plug-in that writes one anyway
    return Info(kAll | kRawInfoHasTitle, 600, "txt", 1)(r, info);
  });
  EXPECT_EQ(seen, kNoTitleWantedMarker);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(RawItemName(*item), "File0000001.txt");
}

TEST_F(DeepScanCandidate, AcceptanceNeedsTheValidFlagAndAValidWord) {
  // Three refusals with one condition missing in each: the flag that says Valid is filled in, a
  // nonzero Valid, and a nonzero return value. A plug-in that throws counts as a refusal too, and
  // the exception must not leave CheckCandidate.
  EXPECT_EQ(Check(Info(kRawInfoHasSize | kRawInfoHasExtension, 600, "x", 1)), nullptr);
  EXPECT_EQ(Check(Info(kAll, 600, "x", 0)), nullptr);
  EXPECT_EQ(Check([](CDiskMappingPointer*, RawFileInfo* info) {
              info->Flags = kAll;
              info->Valid = 1;
              return 0;
            }),
            nullptr);
  EXPECT_EQ(Check([](CDiskMappingPointer*, RawFileInfo*) -> int32_t { throw std::runtime_error("no"); }),
            nullptr);
  // Valid without a size keeps what GetFileSizeAtOnce gave.
  const RawFoundItem* kept =
      Check(Info(kRawInfoHasExtension | kRawInfoHasValid, 0, "x", 7), 1024, DeepScanConfig{}, 4321);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(uint64_t{kept->Size}, 4321u);
  // Valid is not reduced to 0 or 1: the 7 that the plug-in gave is stored as it is.
  EXPECT_EQ(int32_t{kept->Valid}, 7);
}

TEST_F(DeepScanCandidate, SizeLimitsWithAndWithoutTheFilter) {
  // The upper limit is inclusive and applies with the filter off as well. The filter's own bounds,
  // tested below with 1000 and 2000, are inclusive at both ends.
  EXPECT_NE(Check(Info(kAll, kMaxDeepScanFileSize, "big", 1)), nullptr);
  EXPECT_EQ(Check(Info(kAll, kMaxDeepScanFileSize + 1, "big", 1)), nullptr);
  DeepScanConfig filtered;
  filtered.SizeFilter = 1;
  filtered.MinFileSize = 1000;
  filtered.MaxFileSize = 2000;
  EXPECT_EQ(Check(Info(kAll, 999, "f", 1), 1024, filtered), nullptr);
  EXPECT_NE(Check(Info(kAll, 1000, "f", 1), 1024, filtered), nullptr);
  EXPECT_NE(Check(Info(kAll, 2000, "f", 1), 1024, filtered), nullptr);
  EXPECT_EQ(Check(Info(kAll, 2001, "f", 1), 1024, filtered), nullptr);
}

TEST_F(DeepScanCandidate, IsoStartsAreMovedBackToTheImageStartWhenTheyCanBe) {
  // An ISO image is recognised by a descriptor that lies 0x8000 bytes into it, so the start moves
  // back by that much: 0x8200 becomes 0x200. A find at 0x4000 has no room for this and keeps its
  // position, since the subtraction would go below zero.
  const RawFoundItem* moved = Check(Info(kAll, 0x10000, "iso", 1), 0x8200);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(uint64_t{moved->Start}, 0x200u);
  EXPECT_EQ(uint64_t{moved->Offset}, 0u);
  const RawFoundItem* kept = Check(Info(kAll, 0x10000, "iso", 1), 0x4000);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(RawItemFileStart(*kept), 0x4000u);
}

TEST_F(DeepScanCandidate, AnExtensionWithoutTerminatorIsCutToTwentyCharacters) {
  const RawFoundItem* item = Check([](CDiskMappingPointer*, RawFileInfo* info) {
    // Fills the whole array, so reading it as a zero-terminated string would run on into the
    // fields behind it. The engine has to bound the length itself and keep the last of the 21
    // bytes for the zero.
    std::memset(info->Extension, 'e', sizeof info->Extension);  // 21 bytes, no zero
    info->Flags = kAll;
    info->Size = 10;
    info->Valid = 1;
    return 1;
  });
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(RawItemExtension(*item), std::string(20, 'e'));
  EXPECT_EQ(item->Extension[20], '\0');
  EXPECT_EQ(RawItemName(*item), "File0000001." + std::string(20, 'e'));
}

TEST_F(DeepScanCandidate, ALongTitleIsCutSoTheNameKeepsItsZero) {
  g_ConfigSettings.RenameFile.store(1);
  const std::string title(300, 'T');
  const RawFoundItem* item = Check(Info(kAll | kRawInfoHasTitle, 10, "jpg", 1, title.c_str()));
  ASSERT_NE(item, nullptr);
  // 259 characters plus the zero at index 259 use 260 bytes. The 300-character title therefore has
  // to be cut before the name is stored.
  EXPECT_EQ(RawItemName(*item).size(), 259u);
  EXPECT_EQ(item->Name[259], '\0');
}

}  // namespace
