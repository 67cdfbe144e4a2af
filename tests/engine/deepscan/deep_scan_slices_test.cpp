// The window walk with its offsets matched in slices on several threads: the finds are those
// of a walk on one thread, in the same order, wherever the slices cut; a stop ends the walk
// and its threads; a pause holds every thread that matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "deepscan_test_support.h"

// A named namespace: the unity build puts this file beside the other walk tests.
namespace slicestest {

using deeptest::FakePlugin;
using deeptest::IdleScanControl;
using deeptest::MemoryScan;

constexpr int64_t kWindow = 16384;

void Plant(std::vector<uint8_t>* bytes, int64_t at, const char* text) {
  std::memcpy(bytes->data() + at, text, std::strlen(text));
}

// The order in which GetRawFileInfo saw candidates (it runs on the walk thread only).
std::vector<int64_t> g_positions;

std::function<int32_t(CDiskMappingPointer*, RawFileInfo*)> RecordAndAccept() {
  return [](CDiskMappingPointer* reader, RawFileInfo* info) {
    g_positions.push_back(reader->GetPosition());
    return deeptest::AcceptAs(8, "hit")(reader, info);
  };
}

// A byte-signature plug-in ("SIG1") and a check-function plug-in ("CHK!") whose check keeps
// no state, as the plug-in rules ask.
FakePlugin SignaturePlugin() {
  FakePlugin p;
  p.Tag = "FILE_TYPE_SIG1";
  p.Signature = {'S', 'I', 'G', '1'};
  p.RawInfo = RecordAndAccept();
  return p;
}

FakePlugin CheckPlugin(std::function<int32_t(const uint8_t*)> check = nullptr) {
  FakePlugin p;
  p.Tag = "FILE_TYPE_CHK";
  p.IsFileSigSimple = 0;
  p.Check = check ? std::move(check)
                  : [](const uint8_t* data) { return std::memcmp(data, "CHK!", 4) == 0 ? 1 : 0; };
  p.RawInfo = RecordAndAccept();
  return p;
}

class DeepScanSlicesTest : public ::testing::Test {
 protected:
  void SetUp() override { g_positions.clear(); }

  int Scan(const std::vector<uint8_t>& bytes, std::vector<FakePlugin> plugins, DeepScanConfig config,
           IdleScanControl* control, int64_t window = kWindow) {
    std::vector<std::wstring> tags;
    for (const FakePlugin& p : plugins) tags.push_back(qx::Utf8ToWide(p.Tag));
    auto lookup = deeptest::UseFakePlugins(std::move(plugins));
    MemoryScan source(bytes, window);
    CDeepScanEngine engine(&control->scan, &control->results, config);
    engine.BindPlugins(tags, lookup);
    engine.SetScanReader(source.reader.get());
    return engine.Run();
  }
};

TEST_F(DeepScanSlicesTest, FindsAreThoseOfAWalkOnOneThreadInTheSameOrderWhereverSlicesCut) {
  // Signatures on both sides of every slice boundary of every slice size below, at window
  // seams, on the first and the last tested offset: each slice size puts some of them on its
  // first or last offset.
  const int64_t windows = 5;
  std::vector<uint8_t> bytes = qxtest::PatternBytes(static_cast<size_t>(windows * kWindow), 21);
  std::vector<int64_t> planted;
  for (int64_t at = 0; at < windows * kWindow; at += 1024) planted.push_back(at);
  planted.push_back(windows * kWindow - 512);
  for (int64_t at = 1536; at < windows * kWindow; at += 4096) planted.push_back(at);
  std::sort(planted.begin(), planted.end());
  planted.erase(std::unique(planted.begin(), planted.end()), planted.end());
  for (size_t i = 0; i < planted.size(); ++i) Plant(&bytes, planted[i], i % 3 == 0 ? "CHK!" : "SIG1");

  struct Case {
    int32_t workers;
    int64_t sliceBytes;
  };
  const Case cases[] = {
      {0, kDefaultSliceBytes}, {0, 512}, {1, 512}, {3, 512}, {3, 1536}, {3, 4096}, {5, 8192}, {2, kWindow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " pool threads, slices of " << c.sliceBytes);
    for (int round = 0; round < 3; ++round) {  // a few runs: the threads take slices differently
      g_positions.clear();
      IdleScanControl control;
      DeepScanConfig config;
      config.SliceWorkers = c.workers;
      config.SliceBytes = c.sliceBytes;
      ASSERT_EQ(Scan(bytes, {SignaturePlugin(), CheckPlugin()}, config, &control), 1);
      ASSERT_EQ(g_positions, planted);
      const std::vector<uint64_t> finds = deeptest::FindOffsets(control.results);
      ASSERT_EQ(finds, std::vector<uint64_t>(planted.begin(), planted.end()));
      // Numbered in the order they were found.
      for (size_t i = 0; i < finds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "File%.7zu.hit", i + 1);
        ASSERT_EQ(RawItemName(*control.results.RawFoundItemAt(i)), name);
      }
    }
  }
}

TEST_F(DeepScanSlicesTest, AStopEndsTheWalkAndItsThreadsWithTheFindsSoFarInOrder) {
  // Every tested offset is a candidate; a stop while the walk is in its second window (from
  // GetRawFileInfo on the walk thread) or pressed while pool threads match (from a check
  // function) ends the run: the finds are the first ones, in order, and far fewer than all.
  const int64_t windows = 40;
  std::vector<uint8_t> bytes(static_cast<size_t>(windows * kWindow), 0);
  for (int64_t at = 0; at < windows * kWindow; at += 512) Plant(&bytes, at, "CHK!");
  for (bool fromCheck : {false, true}) {
    SCOPED_TRACE(fromCheck ? "stop from a check function" : "stop from the walk thread");
    g_positions.clear();
    IdleScanControl control;
    CScanControl* scan = &control.scan;
    FakePlugin p = CheckPlugin([scan, fromCheck](const uint8_t* data) {
      if (std::memcmp(data, "CHK!", 4) != 0) return 0;
      // Offsets of the third window hold a marker byte; the check function stops there.
      if (fromCheck && data[4] == 'S') scan->m_bStop.store(true);
      return 1;
    });
    if (fromCheck) {
      for (int64_t at = 2 * kWindow; at < 3 * kWindow; at += 512) bytes[static_cast<size_t>(at) + 4] = 'S';
    } else {
      p.RawInfo = [scan](CDiskMappingPointer* reader, RawFileInfo* info) {
        g_positions.push_back(reader->GetPosition());
        if (reader->GetPosition() == kWindow + 1024) scan->m_bStop.store(true);
        return deeptest::AcceptAs(8, "hit")(reader, info);
      };
    }
    DeepScanConfig config;
    config.SliceWorkers = 3;
    config.SliceBytes = 1024;
    ASSERT_EQ(Scan(bytes, {p}, config, &control), 1);
    const std::vector<uint64_t> finds = deeptest::FindOffsets(control.results);
    for (size_t i = 0; i < finds.size(); ++i) ASSERT_EQ(finds[i], i * 512) << "finds are the first ones";
    if (fromCheck) {
      EXPECT_LE(finds.size(), static_cast<size_t>(4 * kWindow / 512));
    } else {
      // The candidate that saw the stop is not added; nothing after it is asked.
      EXPECT_EQ(finds.size(), static_cast<size_t>((kWindow + 1024) / 512));
      EXPECT_EQ(g_positions.back(), kWindow + 1024);
    }
  }
}

TEST_F(DeepScanSlicesTest, APauseHoldsEveryThreadThatMatchesUntilTheScanResumes) {
  // The first candidate pauses the scan while the pool threads have most of a large window
  // before them (each check takes a while); while it is paused no check function runs any more
  // (after the slices already taken), and after the resume the walk ends with every find.
  const int64_t window = int64_t{1} << 20;
  const int64_t offsets = window / 512;
  std::vector<uint8_t> bytes(static_cast<size_t>(window), 0);
  for (int64_t at = 0; at < window; at += 65536) Plant(&bytes, at, "CHK!");
  static std::atomic<int64_t> checks{0};
  checks = 0;
  IdleScanControl control;
  CScanControl* scan = &control.scan;
  std::atomic<bool> paused{false};
  FakePlugin p = CheckPlugin([](const uint8_t* data) {
    checks.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::memcmp(data, "CHK!", 4) == 0 ? 1 : 0;
  });
  p.RawInfo = [scan, &paused](CDiskMappingPointer* reader, RawFileInfo* info) {
    g_positions.push_back(reader->GetPosition());
    if (!paused.exchange(true)) scan->m_evPause.Reset();
    return deeptest::AcceptAs(8, "hit")(reader, info);
  };
  DeepScanConfig config;
  config.SliceWorkers = 3;
  config.SliceBytes = 1024;
  int result = -1;
  std::thread run([&] { result = Scan(bytes, {p}, config, &control, window); });
  while (!paused.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the slices taken end
  const int64_t held = checks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(checks.load(), held) << "a thread matched while the scan was paused";
  EXPECT_LT(held, offsets / 2);
  scan->m_evPause.Set();
  run.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(checks.load(), offsets);
  EXPECT_EQ(deeptest::FindOffsets(control.results).size(), static_cast<size_t>(window / 65536));
}

TEST_F(DeepScanSlicesTest, LargeWindowsReadInPartsHoldTheBytesBadAreasAndEndOfAReadInOnePiece) {
  // Windows of 8 MiB are read in parts on several threads (and copied into their spares in
  // parts: small check windows make the ring wrap). Unreadable sectors inside a part and across
  // two parts, and a device that goes away inside a window, end as they do for any window.
  const int64_t window = int64_t{8} << 20;
  const int64_t part = (window / 3 + 511) / 512 * 512;  // where the parts of a window meet
  const int64_t device = 4 * window + 700;
  const uint32_t crc = qx::kErrCrc;
  const std::vector<int64_t> planted = {512,
                                        window - 512,
                                        window + (3 << 20),
                                        window + (3 << 20) + 1024,
                                        2 * window + part - 512,
                                        2 * window + part + 512,
                                        2 * window + (6 << 20),
                                        3 * window + 512,
                                        4 * window};
  struct Case {
    const char* name;
    std::function<uint32_t(int64_t, uint32_t)> failRead;
    std::vector<int64_t> found;
    std::vector<DeepScanBadArea> areas;
  };
  auto touches = [](int64_t offset, uint32_t length, int64_t start, int64_t end) {
    return offset < end && offset + static_cast<int64_t>(length) > start;
  };
  const Case cases[] = {
      {"every part readable", nullptr, planted, {}},
      {"a sector inside a part and two sectors across parts",
       [=](int64_t offset, uint32_t length) -> uint32_t {
         const bool bad = touches(offset, length, window + (3 << 20), window + (3 << 20) + 1024) ||
                          touches(offset, length, 2 * window + part - 512, 2 * window + part + 512);
         return bad ? crc : 0u;
       },
       {512, window - 512, window + (3 << 20) + 1024, 2 * window + part + 512, 2 * window + (6 << 20),
        3 * window + 512, 4 * window},
       {{window + (3 << 20), 1024, crc}, {2 * window + part - 512, 1024, crc}}},
      {"the device gone inside the third window's last part",
       [=](int64_t offset, uint32_t length) -> uint32_t {
         return touches(offset, length, 2 * window + 2 * part + 4096, device) ? qx::kErrFileInvalid : 0u;
       },
       {512, window - 512, window + (3 << 20), window + (3 << 20) + 1024},
       {}},
  };
  std::vector<uint8_t> bytes = qxtest::PatternBytes(static_cast<size_t>(device), 22);
  for (int64_t at : planted) Plant(&bytes, at, "CHK!");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_positions.clear();
    IdleScanControl control;
    auto lookup = deeptest::UseFakePlugins({CheckPlugin()});
    MemoryScan source(bytes, window, 0, 0, nullptr, c.failRead);
    DeepScanConfig config;
    config.CheckWindow = kWindow;
    CDeepScanEngine engine(&control.scan, &control.results, config);
    engine.BindPlugins({L"FILE_TYPE_CHK"}, lookup);
    engine.SetScanReader(source.reader.get());
    ASSERT_EQ(engine.Run(), 1);
    EXPECT_EQ(g_positions, c.found);
    EXPECT_EQ(engine.GetBadAreas(), c.areas);
    if (!c.failRead) {
      EXPECT_EQ(engine.GetBytesRead() + window, device);  // no byte read twice
    }
  }
}

}  // namespace slicestest
