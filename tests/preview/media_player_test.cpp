// The memory media player without a window: the video placement and the volume levels as
// pure functions, the bounds of the demuxer's reads, the fixtures (made by ffmpeg) against
// ffprobe's lengths, and playing into the null audio output: seeking, skips, pause, stop and
// the end. Hostile bytes fail with a message.
#include "preview/media_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "common/trace.h"
#include "preview/media_demux.h"
#include "test_support.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

using namespace qxpreview;
using namespace std::chrono_literals;

// Exercises the player at three levels: the geometry and volume functions alone, the demuxer's
// read and seek callbacks on a ten-byte buffer, and whole files opened from memory. An opened file
// plays into a null audio output and a recording video output, whose counters and flags show what
// the player handed over. Playback goes on while the test thread looks, so results that take time
// are polled with WaitFor, and exact clock values are compared only when the clock is at rest. The
// kind passed to Open, 0 for audio and 1 for video, decides which stream the file has to contain.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(qxtest::FixturePath("media/" + name), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// ffprobe's lengths of the fixtures, in 100-ns units.
std::map<std::string, int64_t> ProbedLengths() {
  std::map<std::string, int64_t> out;
  // Each entry is a file name followed by its length in seconds; a length of 2 becomes 20000000.
  std::ifstream in(qxtest::FixturePath("media/durations.txt"));
  std::string name;
  double seconds = 0;
  while (in >> name >> seconds) out[name] = static_cast<int64_t>(seconds * kMediaUnitsPerSecond);
  return out;
}

// Polls every 5 ms and returns as soon as the condition holds, so the limit costs time only on
// failure. The condition is tested before the deadline, and the steady clock keeps changes of the
// system time out of it.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Takes the place of the preview window. Frames arrive while the test thread asks for the count
// and the last rectangle, so both sides take the same lock.
class CRecordingVideo : public IMediaVideoOutput {
 public:
  // The same size that FitVideoRect falls back to for an empty area, and the one the fixture test
  // passes when it computes the expected rectangle.
  void GetArea(int* w, int* h) override {
    *w = 558;
    *h = 283;
  }
  // Pixels take four bytes each. For a 503 x 283 picture the last one starts 282 strides plus 2008
  // bytes into the buffer.
  void Present(const MediaVideoFrame& frame) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_nFrames;
    m_last = frame.Place;
    // The corner pixel is read so that the sanitizers see a picture that is too small.
    m_nFirstByte = frame.Pixels[static_cast<size_t>(frame.Stride) * (frame.Place.Height - 1) +
                                4 * (frame.Place.Width - 1)];
  }
  int Frames() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nFrames;
  }
  VideoRect Last() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
  }

 private:
  std::mutex m_lock;
  int m_nFrames = 0;
  VideoRect m_last;
  uint8_t m_nFirstByte = 0;
};

constexpr int64_t kSecond = kMediaUnitsPerSecond;

// ---- pure functions ----

TEST(MediaGeometry, FitsTheVideoInBothDimensionsCentred) {
  // Sizes and margins are rounded down. For 1280 x 720 the height 283 gives a width of 503.1, so
  // 503, and a left margin of 55 / 2, so 27. For 2000 x 100 the width 558 gives a height of 27.9,
  // so 27, and a top margin of 128.
  struct Case {
    int w, h, areaW, areaH;
    VideoRect want;
  } cases[] = {
      {1280, 720, 558, 283, {27, 0, 503, 283}},   // wide: the height limits
      {720, 1280, 558, 283, {199, 0, 159, 283}},  // portrait
      {2000, 100, 558, 283, {0, 128, 558, 27}},   // very wide: the width limits
      {100, 100, 558, 283, {137, 0, 283, 283}},   // square, scaled up
      {160, 90, 0, 0, {27, 0, 503, 283}},         // an empty area counts as 558 x 283
      {0, 0, 400, 300, {0, 0, 400, 300}},         // size unknown: the whole area
      {640, 0, 400, 300, {0, 0, 400, 300}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitVideoRect(c.w, c.h, c.areaW, c.areaH), c.want) << c.w << "x" << c.h << " in " << c.areaW;
  }
}

TEST(MediaVolume, TableIndexAndLinearGain) {
  // An index outside the table is clamped at both ends: 120 reads the last entry and -5 the first.
  EXPECT_EQ(VolumeLevelOfIndex(120), 0);  // past the end: index 99
  EXPECT_EQ(VolumeLevelOfIndex(-5), -10000);
  EXPECT_EQ(VolumeLevelOfIndex(7), -9017);  // used as listed, lower than the entry before
  EXPECT_EQ(VolumeLevelOfIndex(66), -784);
  // Levels are hundredths of a decibel, so the gain is 10 to the power of level / 2000: -600 gives
  // 10^-0.3, about 0.501. The muted level yields exactly 0, not the small positive number a power
  // would give.
  EXPECT_EQ(VolumeGain(kVolumeMuted), 0.0);
  EXPECT_EQ(VolumeGain(0), 1.0);
  EXPECT_NEAR(VolumeGain(-2000), 0.1, 1e-12);  // -20 dB
  EXPECT_NEAR(VolumeGain(-600), 0.501, 1e-3);  // -6 dB
  EXPECT_LT(VolumeGain(VolumeLevelOfIndex(7)), VolumeGain(VolumeLevelOfIndex(6)));
}

TEST(MediaTime, PerMilleAndSkipsOnAClosedPlayerDoNothing) {
  // Neither an audio output nor a video owner is set, so each command has to cope with having
  // nothing open and nothing to drive.
  CMemPlayer player;
  player.SeekPerMille(500);
  player.SkipForward();
  player.SkipBack();
  player.Play();
  player.SetVolumeIndex(50);
  EXPECT_EQ(player.GetPositionPerMille(), 0);
  EXPECT_EQ(player.GetPosition(), 0);
  EXPECT_EQ(player.GetState(), MediaState::Stopped);
}

// ---- the demuxer's reads ----

TEST(MemoryDemuxer, ReadAndSeekStayInsideTheBuffer) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  CMemoryDemuxer d;
  // The fields are filled directly, without opening a container, so the two callbacks can be
  // tested on their own.
  d.m_pData = bytes;
  d.m_nSize = sizeof(bytes);
  uint8_t out[16] = {};
  // The first read moves the position to 4, the second gets the remaining 6 of the 16 bytes asked
  // for, and the third reports AVERROR_EOF, not a count of 0.
  EXPECT_EQ(CMemoryDemuxer::Read(&d, out, 4), 4);
  EXPECT_EQ(CMemoryDemuxer::Read(&d, out, 16), 6);  // only what is left
  EXPECT_EQ(out[5], 9);
  EXPECT_EQ(CMemoryDemuxer::Read(&d, out, 16), AVERROR_EOF);
  // Position 10, just past the last byte, is valid and 11 is not. INT64_MAX relative to position
  // 10 would overflow a signed 64-bit sum, so the range has to be checked without forming it.
  // AVSEEK_FORCE is a flag added to whence and must not hide the SEEK_SET beneath it.
  struct Case {
    int64_t offset;
    int whence;
    int64_t want;
  } cases[] = {
      {0, AVSEEK_SIZE, 10},
      {3, SEEK_SET, 3},
      {2, SEEK_CUR, 5},
      {0, SEEK_END, 10},
      {-1, SEEK_SET, AVERROR(EINVAL)},
      {11, SEEK_SET, AVERROR(EINVAL)},
      {-11, SEEK_END, AVERROR(EINVAL)},
      {INT64_MAX, SEEK_CUR, AVERROR(EINVAL)},
      {INT64_MIN, SEEK_END, AVERROR(EINVAL)},
      {4, SEEK_SET | AVSEEK_FORCE, 4},
      {0, 7, AVERROR(EINVAL)},
  };
  // The cases run in order and each starts where the last success left off: 3, then 2 further on
  // gives 5. Asking for the size does not move the position.
  d.m_nPos = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(CMemoryDemuxer::Seek(&d, c.offset, c.whence), c.want) << c.offset << " " << c.whence;
  }
  EXPECT_EQ(d.m_nPos, 4u);  // failed seeks left the position alone
  d.m_pData = nullptr;      // borrowed bytes: nothing to free
  d.m_nSize = 0;
}

// ---- the fixtures ----

struct FixtureCase {
  const char* name;
  int kind;  // 0 audio, 1 video
  bool audio;
  bool video;
  // Both dimensions are 0 for a file without video, which is also what the player reports for it.
  int width;
  int height;
};
// The silent clip is the one entry with pictures but no sound, and the mkv the one that is taller
// than wide.
constexpr FixtureCase kFixtures[] = {
    {"sine.wav", 0, true, false, 0, 0},      {"sine.mp3", 0, true, false, 0, 0},
    {"testsrc.mp4", 1, true, true, 160, 90}, {"testsrc_silent.mp4", 1, false, true, 160, 90},
    {"testsrc.mkv", 1, true, true, 96, 128},
};

TEST(MediaFixtures, OpenWithFfprobesLengthAndStreams) {
  const auto lengths = ProbedLengths();
  // Checked first because lengths.at() below throws for a name that is not in the table.
  ASSERT_EQ(lengths.size(), 5u) << "tests/fixtures/media/durations.txt";
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Fixture(c.name);
    ASSERT_FALSE(bytes.empty());
    const MediaProbe probe = ProbeMemoryMedia(bytes.data(), bytes.size(), 1000);
    ASSERT_TRUE(probe.Opened) << probe.Error;
    EXPECT_GT(probe.DecodedFrames, 0);

    // Locals are destroyed in reverse order, so the player goes first and the outputs it points to
    // outlive it.
    CNullAudioOutput sound;
    CRecordingVideo video;
    CMemPlayer player;
    player.SetAudioOutput(&sound);
    player.m_hOwner = &video;
    ASSERT_EQ(player.Open(bytes.data(), bytes.size(), 0, c.kind), kMediaOk) << player.GetErrorText();
    // The container's length and ffprobe's may differ slightly; 0.03 s, or 300000 units, is
    // accepted.
    EXPECT_NEAR(static_cast<double>(player.GetDuration()), static_cast<double>(lengths.at(c.name)),
                0.03 * kSecond);
    EXPECT_EQ(player.HasAudio(), c.audio);
    EXPECT_EQ(player.HasVideo(), c.video);
    // The audio output is started only when the file has a sound stream.
    EXPECT_EQ(sound.m_bStarted.load(), c.audio);
    EXPECT_EQ(player.GetVideoWidth(), c.width);
    EXPECT_EQ(player.GetVideoHeight(), c.height);
    EXPECT_EQ(player.GetState(), MediaState::Running);
    EXPECT_TRUE(player.GetErrorText().empty());
    if (c.video) {
      // A second frame shows that playback goes on after the first. For the 96 x 128 clip the
      // rectangle is then 212 wide, with a left margin of 173.
      ASSERT_TRUE(WaitFor([&] { return video.Frames() >= 2; }));
      EXPECT_EQ(video.Last(), FitVideoRect(c.width, c.height, 558, 283));
    }
    if (c.audio) {
      EXPECT_TRUE(WaitFor([&] { return sound.m_nFrames.load() > 0; }));
    }
  }
}

TEST(MediaFixtures, AudioPlaysToItsEndIntoTheNullOutput) {
  const std::vector<uint8_t> bytes = Fixture("sine.wav");
  CNullAudioOutput sound;
  CMemPlayer player;
  player.SetAudioOutput(&sound);
  ASSERT_EQ(player.Open(bytes.data(), bytes.size(), 0, 0), kMediaOk);
  // The output is opened with the file's own format, 8000 samples a second in one channel, which
  // is why the whole second comes to 8000 frames below.
  EXPECT_EQ(sound.m_nSampleRate.load(), 8000);
  EXPECT_EQ(sound.m_nChannels.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return player.IsEnded(); }, 4000ms));
  // Every sample of the second was handed over, and the clock rests on the length.
  EXPECT_EQ(sound.m_nFrames.load(), 8000u);
  EXPECT_EQ(player.GetPosition(), player.GetDuration());
  EXPECT_EQ(player.GetPositionPerMille(), 1000);
  // Play at the end starts again from the beginning.
  player.Pause();
  player.Play();
  // The clock is already running again after Play, so the check allows half a second and does not
  // ask for exactly 0.
  EXPECT_LT(player.GetPosition(), kSecond / 2);
  EXPECT_FALSE(player.IsEnded());
}

TEST(MediaFixtures, ASilentVideoOpensAndIgnoresTheVolume) {
  const std::vector<uint8_t> bytes = Fixture("testsrc_silent.mp4");
  CNullAudioOutput sound;
  CMemPlayer player;
  player.SetAudioOutput(&sound);
  ASSERT_EQ(player.Open(bytes.data(), bytes.size(), 0, 1), kMediaOk);
  player.SetVolumeIndex(10);
  player.Mute();
  // Without a sound stream neither the index nor the mute is recorded, so the level stays at 0.
  EXPECT_EQ(player.GetVolumeLevel(), 0);
  EXPECT_FALSE(sound.m_bStarted.load());
  // Pictures advance although no audio output is running to pace them.
  EXPECT_TRUE(WaitFor([&] { return player.GetFramesShown() > 0; }));
}

TEST(MediaFixtures, AnAudioItemWithoutSoundFailsCleanly) {
  const std::vector<uint8_t> bytes = Fixture("testsrc_silent.mp4");
  CNullAudioOutput sound;
  CMemPlayer player;
  player.SetAudioOutput(&sound);
  // The same clip opens as kind 1; as kind 0 it is refused for want of sound. The refusal leaves
  // the player closed, with length 0, but keeps the error text for the caller.
  EXPECT_EQ(player.Open(bytes.data(), bytes.size(), 0, 0), kMediaErrNotFound);
  EXPECT_NE(player.GetErrorText().find("no audio stream"), std::string::npos);
  EXPECT_FALSE(player.IsOpen());
  EXPECT_FALSE(sound.m_bStarted.load());
  EXPECT_EQ(player.GetDuration(), 0);
  player.Play();  // nothing to play: no effect
  EXPECT_EQ(player.GetState(), MediaState::Stopped);
}

TEST(MediaFixtures, HostileBytesFailWithAMessage) {
  const std::vector<uint8_t> mp4 = Fixture("testsrc.mp4");
  const std::vector<uint8_t> mkv = Fixture("testsrc.mkv");
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(15);
  std::vector<uint8_t> noise(20000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> zeros(4096, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int kind;
  } cases[] = {
      {"noise", noise, 1},
      {"zeros", zeros, 0},
      {"one byte", {0x1A}, 1},
      // The MP4's index lies at its end: its first half cannot be played.
      {"mp4 head",
       std::vector<uint8_t>(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(mp4.size() / 2)), 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CNullAudioOutput sound;
    CMemPlayer player;
    player.SetAudioOutput(&sound);
    const int32_t result = player.Open(c.bytes.data(), c.bytes.size(), 0, c.kind);
    // Failure codes are negative, so the check holds whichever of them the demuxer's verdict leads
    // to.
    EXPECT_LT(result, 0);
    EXPECT_FALSE(player.GetErrorText().empty());
  }
  CMemPlayer player;
  // A null buffer is refused with its own code and text.
  EXPECT_EQ(player.Open(nullptr, 0, 0, 1), kMediaErrPointer);
  EXPECT_EQ(player.GetErrorText(), "the file is empty");

  // A Matroska file cut in half still plays what it holds, to the end, without a fault.
  std::vector<uint8_t> half(mkv.begin(), mkv.begin() + static_cast<std::ptrdiff_t>(mkv.size() / 2));
  CNullAudioOutput sound;
  CRecordingVideo video;
  CMemPlayer cut;
  cut.SetAudioOutput(&sound);
  cut.m_hOwner = &video;
  // Either outcome is accepted: the cut file opens and plays to its end, or it is refused with a
  // message.
  if (cut.Open(half.data(), half.size(), 0, 1) == kMediaOk) {
    // The target may lie beyond the data that is left; the player still has to report the end and
    // not wait for packets that never come.
    cut.SeekPerMille(900);
    EXPECT_TRUE(WaitFor([&] { return cut.IsEnded(); }, 4000ms));
  } else {
    EXPECT_FALSE(cut.GetErrorText().empty());
  }
}

// Kept at file scope because the trace sink is a plain function pointer and cannot carry a
// capture.
std::wstring g_trace;
void KeepTrace(const wchar_t* text) { g_trace += text; }

TEST(MediaFixtures, FailuresGoToTheTraceNotToStandardOutput) {
  g_trace.clear();
  SetDebugOutputSink(&KeepTrace);
  SetTraceEnabled(true);
  const std::vector<uint8_t> silent = Fixture("testsrc_silent.mp4");
  const std::vector<uint8_t> noise(3000, 0x47);
  // Capturing begins before the first failure, so that anything either Open prints is caught. From
  // here to the cleanup only EXPECT is used: an ASSERT would return early and leave the capture
  // and the sink in place for later tests.
  testing::internal::CaptureStdout();
  CMemPlayer player;
  EXPECT_LT(player.Open(silent.data(), silent.size(), 0, 0), 0);
  EXPECT_LT(player.Open(noise.data(), noise.size(), 0, 1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  SetTraceEnabled(false);
  SetDebugOutputSink(nullptr);
  EXPECT_EQ(out, "");
  // The two failures have codes of their own: the first file has no sound for an audio item, the
  // second is noise opened as video.
  EXPECT_NE(g_trace.find(L"Failed to create graph and render file - HRESULT 0x80040216 (no audio stream)"),
            std::wstring::npos);
  EXPECT_NE(g_trace.find(L"HRESULT 0x80040265"), std::wstring::npos);
}

// ---- commands while playing ----

class PlayingVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bytes = Fixture("testsrc.mp4");
    m_player.SetAudioOutput(&m_sound);
    m_player.m_hOwner = &m_video;
    ASSERT_EQ(m_player.Open(m_bytes.data(), m_bytes.size(), 0, 1), kMediaOk) << m_player.GetErrorText();
    // Later checks compute positions from exactly two seconds, so a clip of another length stops
    // the test here.
    ASSERT_EQ(m_player.GetDuration(), 2 * kSecond);
  }
  // The player is declared last and therefore destroyed first, while the outputs it was given
  // still exist.
  std::vector<uint8_t> m_bytes;
  CNullAudioOutput m_sound;
  CRecordingVideo m_video;
  CMemPlayer m_player;
};

TEST_F(PlayingVideo, SeekPerMilleMovesTheClockAtOnce) {
  // With the clock at rest, the positions after each seek can be compared exactly.
  m_player.Pause();
  // 501 thousandths of 20000000 units is 10020000, or 1.002 s. The per-mille getter counts whole
  // seconds, so it reports 1 * 1000 / 2 = 500 and not 501.
  m_player.SeekPerMille(501);
  EXPECT_EQ(m_player.GetPosition(), 2 * kSecond * 501 / 1000);
  EXPECT_EQ(m_player.GetPositionPerMille(), 500);  // whole seconds: 1 of 2
  m_player.SeekPerMille(1001);                     // the slider's 1000 + 1: the end
  EXPECT_EQ(m_player.GetPosition(), 2 * kSecond);
  // A negative value is clamped to the start, as one above 1000 is to the end.
  m_player.SeekPerMille(-3);
  EXPECT_EQ(m_player.GetPosition(), 0);
  // The sound queued before a seek is dropped (seeks made at once are done as one).
  EXPECT_TRUE(WaitFor([&] { return m_sound.m_nFlushes.load() >= 1; }));
}

TEST_F(PlayingVideo, SkipsStopAtTheStartAndTheEnd) {
  m_player.Pause();
  // A quarter of two seconds is 0.5 s, less than one skip, so going back is cut off at 0.
  m_player.SeekPerMille(250);
  m_player.SkipBack();
  EXPECT_EQ(m_player.GetPosition(), 0);
  m_player.SkipForward();  // 5 s past a 2 s video
  EXPECT_EQ(m_player.GetPosition(), m_player.GetDuration());
  m_player.Play();
  // The default limit of 5 s is longer than the whole clip, so the wait is enough even if Play
  // begins again from the start.
  EXPECT_TRUE(WaitFor([&] { return m_player.IsEnded(); }));
  EXPECT_EQ(m_player.GetPosition(), m_player.GetDuration());
}

TEST_F(PlayingVideo, PauseFreezesTheClockAndPlayGoesOn) {
  // Proves that the clock was running, since a clock that never started would also look frozen.
  ASSERT_TRUE(WaitFor([&] { return m_player.GetPosition() > kSecond / 10; }));
  m_player.Pause();
  EXPECT_EQ(m_player.GetState(), MediaState::Paused);
  EXPECT_TRUE(m_sound.m_bPaused.load());
  const int64_t held = m_player.GetPosition();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(m_player.GetPosition(), held);
  // Counted after the first sleep, so a frame already on its way when Pause was called does not
  // disturb the comparison.
  const int shown = m_video.Frames();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(m_video.Frames(), shown);
  m_player.Play();
  EXPECT_FALSE(m_sound.m_bPaused.load());
  EXPECT_TRUE(WaitFor([&] { return m_player.GetPosition() > held + kSecond / 10; }));
  EXPECT_TRUE(WaitFor([&] { return m_video.Frames() > shown; }));
}

TEST_F(PlayingVideo, StopGoesBackToTheStartAndPlayStartsAgain) {
  ASSERT_TRUE(WaitFor([&] { return m_player.GetPosition() > kSecond / 10; }));
  m_player.Stop();
  EXPECT_EQ(m_player.GetState(), MediaState::Stopped);
  EXPECT_EQ(m_player.GetPosition(), 0);
  // A clock that was only reset but still running would have moved on by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m_player.GetPosition(), 0);
  // Stop keeps the file open, so Play works without another Open.
  m_player.Play();
  EXPECT_EQ(m_player.GetState(), MediaState::Running);
  EXPECT_TRUE(WaitFor([&] { return m_player.GetPosition() > kSecond / 10; }));
}

TEST_F(PlayingVideo, VolumeReachesTheOutputAsAGain) {
  m_player.SetVolumeIndex(120);
  EXPECT_EQ(m_sound.m_dGain.load(), 1.0);
  // Index 64 stands for level -800, and 10^(-800 / 2000) is 10^-0.4, about 0.398.
  m_player.SetVolumeIndex(64);
  EXPECT_EQ(m_player.GetVolumeLevel(), -800);
  EXPECT_NEAR(m_sound.m_dGain.load(), std::pow(10.0, -0.4), 1e-9);
  m_player.Mute();
  EXPECT_EQ(m_sound.m_dGain.load(), 0.0);
  EXPECT_EQ(m_player.GetVolumeLevel(), kVolumeMuted);
}

TEST_F(PlayingVideo, ReleaseEndsEverythingAndTheNextOpenWorks) {
  m_player.ReleaseGraph();
  EXPECT_FALSE(m_player.IsOpen());
  EXPECT_FALSE(m_sound.m_bStarted.load());
  EXPECT_EQ(m_player.GetDuration(), 0);
  const std::vector<uint8_t> wav = Fixture("sine.wav");
  // The same player and outputs are used again, now for a sound file.
  ASSERT_EQ(m_player.Open(wav.data(), wav.size(), 0, 0), kMediaOk);
  // One second, not the two of the video before it, so no length is left over from the released
  // file.
  EXPECT_EQ(m_player.GetDuration(), kSecond);
}

}  // namespace
