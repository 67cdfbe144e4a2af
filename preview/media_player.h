// The memory media player: plays one audio or video file held in memory, without writing it
// anywhere. FFmpeg demuxes the buffer (media_demux.h) and decodes it on the player's own
// thread; sound goes to an audio output and pictures to a video output, both given by the
// caller (a Qt audio sink and a widget in the media window, a null output in tests). The
// player keeps its own clock (a monotonic clock, frozen while paused) and paces both outputs
// by it.
//
// Times are in 100-ns units. Results are 0 or a positive value on success and one of the
// negative kMedia* codes on failure.
//
// Nothing here uses Qt.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/qx_thread.h"

namespace qxpreview {

// Results of CMemPlayer::Open (the numbers of the matching COM and DirectShow errors).
constexpr int32_t kMediaOk = 0;
constexpr int32_t kMediaErrFail = static_cast<int32_t>(0x80004005);         // anything else
constexpr int32_t kMediaErrPointer = static_cast<int32_t>(0x80004003);      // no buffer or no graph
constexpr int32_t kMediaErrOutOfMemory = static_cast<int32_t>(0x8007000E);  // out of memory
constexpr int32_t kMediaErrNotFound = static_cast<int32_t>(0x80040216);     // no stream of the kind asked for
constexpr int32_t kMediaErrUnsupported = static_cast<int32_t>(0x80040265);  // the container cannot be read
constexpr int32_t kMediaErrNoDecoder = static_cast<int32_t>(0x80040218);    // the stream cannot be decoded

constexpr int64_t kMediaUnitsPerSecond = 10'000'000;
constexpr int64_t kMediaSkip = 5 * kMediaUnitsPerSecond;  // SkipBack / SkipForward
// Sound is decoded this far ahead of the clock.
constexpr int64_t kMediaAudioLead = kMediaUnitsPerSecond * 3 / 10;

// Volume levels by slider position 0..99, in hundredths of a decibel; used as listed (a few
// entries are lower than the one before them).
extern const int32_t kVolumeLevelTable[100];
constexpr int32_t kVolumeMuted = -10000;
// The linear gain of a level: 10^(level / 2000); the mute level and below give 0.
double VolumeGain(int32_t level);
// The table entry for a slider position, the position limited to 0..99.
int32_t VolumeLevelOfIndex(int index);

// Where the video goes inside an area of the given size: fitted in both dimensions keeping its
// shape, centred. A size that is not known fills the area; an empty area counts as 558 x 283.
struct VideoRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const VideoRect&) const = default;
};
constexpr int kDefaultVideoAreaWidth = 558;
constexpr int kDefaultVideoAreaHeight = 283;
VideoRect FitVideoRect(int videoWidth, int videoHeight, int areaWidth, int areaHeight);

// Sound: interleaved signed 16-bit samples. Every call comes from the player's thread except
// SetGain and SetPaused, which also come from the caller's; outputs are thread-safe.
class IMediaAudioOutput {
 public:
  virtual ~IMediaAudioOutput() = default;
  // False when no sound can be made; the player then plays without it.
  virtual bool Start(int sampleRate, int channels) = 0;
  virtual void Write(const int16_t* samples, size_t frames) = 0;
  virtual void SetGain(double gain) = 0;
  virtual void SetPaused(bool paused) = 0;
  // Drops the queued sound (after a seek or a stop).
  virtual void Flush() = 0;
  virtual void Close() = 0;
};

// An audio output that plays nothing: counts what it is given (tests, machines without sound).
class CNullAudioOutput : public IMediaAudioOutput {
 public:
  bool Start(int sampleRate, int channels) override;
  void Write(const int16_t* samples, size_t frames) override;
  void SetGain(double gain) override;
  void SetPaused(bool paused) override { m_bPaused = paused; }
  void Flush() override { ++m_nFlushes; }
  void Close() override { m_bStarted = false; }

  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bPaused{false};
  std::atomic<int> m_nSampleRate{0};
  std::atomic<int> m_nChannels{0};
  std::atomic<uint64_t> m_nFrames{0};
  std::atomic<int> m_nFlushes{0};
  std::atomic<double> m_dGain{1.0};
};

// One picture, 32-bit BGRA (little-endian ARGB words), already scaled to Place's size.
struct MediaVideoFrame {
  const uint8_t* Pixels = nullptr;
  int Stride = 0;
  VideoRect Place;  // where it goes in the area
  int64_t Time = 0;
};

// Pictures: the area the video is fitted into and the frames to show. Both calls come from
// the player's thread.
class IMediaVideoOutput {
 public:
  virtual ~IMediaVideoOutput() = default;
  virtual void GetArea(int* width, int* height) = 0;
  virtual void Present(const MediaVideoFrame& frame) = 0;
};

enum class MediaState { Stopped, Paused, Running };

class CMemPlayer {
 public:
  CMemPlayer();
  virtual ~CMemPlayer();
  CMemPlayer(const CMemPlayer&) = delete;
  CMemPlayer& operator=(const CMemPlayer&) = delete;

  // Where sound goes (null: nowhere); set before Open. The output is borrowed.
  void SetAudioOutput(IMediaAudioOutput* output) { m_pAudioOut = output; }

  // Opens the file in buffer[0, size) (borrowed: it must outlive the player or the next
  // ReleaseGraph) as video or audio and starts playing it. A video needs a picture or a sound
  // stream; an audio file a sound stream (kMediaErrNotFound without one).
  int32_t Open(const uint8_t* buffer, uint64_t size, int reserved, int isVideo);
  // Stops playing and frees everything Open made.
  virtual void ReleaseGraph();

  int GetPositionPerMille() const;
  void SeekPerMille(int n);
  void SkipBack();
  void SkipForward();
  void SetVolumeIndex(int index);
  void Mute();
  void Play();
  void Pause();
  void Stop();

  // ---- state, for the window and tests ----
  bool IsOpen() const { return m_bOpen.load(); }
  int64_t GetPosition() const;
  int64_t GetDuration() const { return m_llDuration; }
  MediaState GetState() const;
  // True once the end was played (the clock then stays at the length).
  bool IsEnded() const;
  bool HasAudio() const { return m_nAudioStream >= 0; }
  bool HasVideo() const { return m_nVideoStream >= 0; }
  int GetVideoWidth() const { return m_nVideoWidth; }
  int GetVideoHeight() const { return m_nVideoHeight; }
  int32_t GetVolumeLevel() const { return m_nVolumeLevel.load(); }
  uint64_t GetFramesShown() const { return m_nFramesShown.load(); }
  // What went wrong in the last Open (empty after a success).
  const std::string& GetErrorText() const { return m_strError; }

  int m_bVideo = 0;
  IMediaVideoOutput* m_hOwner = nullptr;  // takes the pictures; set before Open
  int64_t m_llDuration = 0;

 private:
  struct Decoding;
  using Clock = std::chrono::steady_clock;
  int32_t OpenStreams(const uint8_t* buffer, uint64_t size);
  void SetPosition(int64_t position);
  int64_t ClockLocked() const;
  void DecodeLoop();
  // Waits until the clock reaches time; false when a seek, a stop or the end of the player
  // came first (the item is then dropped).
  bool WaitForClock(int64_t time, uint64_t generation);
  bool HandleSeek();
  void DeliverAudio(struct AVFrame* frame, uint64_t generation);
  void DeliverVideo(struct AVFrame* frame, uint64_t generation);
  int64_t FrameTime(const struct AVFrame* frame, int stream) const;

  IMediaAudioOutput* m_pAudioOut = nullptr;
  bool m_bAudioStarted = false;
  std::unique_ptr<Decoding> m_pDecoding;
  std::atomic<bool> m_bOpen{false};
  std::string m_strError;
  int m_nAudioStream = -1;
  int m_nVideoStream = -1;
  int m_nVideoWidth = 0;
  int m_nVideoHeight = 0;
  std::atomic<int32_t> m_nVolumeLevel{0};
  std::atomic<uint64_t> m_nFramesShown{0};

  // The clock and the commands to the decoding thread, under m_lock.
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  MediaState m_state = MediaState::Stopped;
  int64_t m_llClockBase = 0;  // the position at m_tClockBase
  Clock::time_point m_tClockBase{};
  uint64_t m_nGeneration = 0;  // changes with every seek and stop
  bool m_bSeekPending = false;
  int64_t m_llSeekTarget = 0;
  bool m_bEnded = false;
  bool m_bQuit = false;
  qx::CWorkerThread m_thread;
};

}  // namespace qxpreview
