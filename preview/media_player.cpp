/*
 * Plays a media file from memory with one decoding thread and a clock based on elapsed time. Open
 * picks the streams, starts the clock and launches DecodeLoop, which reads packets, decodes them
 * and holds back frames until the clock reaches their time. The commands change the state, the
 * clock and a pending seek target under m_lock, then wake the thread, which carries out the seek
 * itself. A generation number, raised by a seek, marks frames decoded before it as stale.
 * ReleaseGraph must join the thread before it frees what the thread uses.
 */
#include "preview/media_player.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "common/trace.h"
#include "preview/media_demux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qxpreview {

// Levels in hundredths of a decibel, as VolumeGain reads them; the last two entries are 0, which
// is full volume.
const int32_t kVolumeLevelTable[100] = {
    -10000, -6418, -6147, -6000, -5892, -4826, -4647, -9017, -4162, -3876, -3614, -3500, -3492, -3374, -3261,
    -3100,  -3153, -3048, -2947, -2849, -2755, -2700, -2663, -2575, -2520, -2489, -2406, -2325, -2280, -2246,
    -2170,  -2095, -2050, -2023, -1952, -1900, -1884, -1834, -1820, -1800, -1780, -1757, -1695, -1636, -1579,
    -1521,  -1500, -1464, -1436, -1420, -1408, -1353, -1299, -1246, -1195, -1144, -1096, -1060, -1049, -1020,
    -1003,  -957,  -912,  -868,  -800,  -774,  -784,  -760,  -744,  -705,  -667,  -630,  -610,  -594,  -570,
    -558,   -525,  -493,  -462,  -432,  -403,  -375,  -348,  -322,  -297,  -285,  -273,  -250,  -228,  -207,
    -187,   -176,  -168,  -150,  -102,  -75,   -19,   -10,   0,     0,
};

// Turns a level into an amplitude factor: -2000 is -20 dB and gives 0.1. The muted level is
// handled apart because the power gets small but does not reach zero.
double VolumeGain(int32_t level) {
  if (level <= kVolumeMuted) return 0.0;
  if (level >= 0) return 1.0;
  return std::pow(10.0, static_cast<double>(level) / 2000.0);
}

// An index out of range takes the nearest end: -5 reads entry 0 and 150 reads entry 99.
int32_t VolumeLevelOfIndex(int index) { return kVolumeLevelTable[std::clamp(index, 0, 99)]; }

// Centres the video in the area with its proportions kept. 1280x720 in 640x480 has scales 0.5 and
// 0.667; 0.5 wins, giving 640x360 at left 0, top 60. An empty area takes the default size, and an
// unknown video size fills the area.
VideoRect FitVideoRect(int videoWidth, int videoHeight, int areaWidth, int areaHeight) {
  if (areaWidth <= 0 || areaHeight <= 0) {
    areaWidth = kDefaultVideoAreaWidth;
    areaHeight = kDefaultVideoAreaHeight;
  }
  VideoRect rect{0, 0, areaWidth, areaHeight};
  if (videoWidth <= 0 || videoHeight <= 0) return rect;
  // The bigger scale that keeps both sides inside the area.
  const double scale =
      std::min(static_cast<double>(areaWidth) / videoWidth, static_cast<double>(areaHeight) / videoHeight);
  // The lower bound keeps a very flat or narrow video visible: 10000x1 in 100x100 scales to a
  // height of 0.01, which is raised to 1.
  rect.Width = std::clamp(static_cast<int>(videoWidth * scale), 1, areaWidth);
  rect.Height = std::clamp(static_cast<int>(videoHeight * scale), 1, areaHeight);
  rect.Left = (areaWidth - rect.Width) / 2;
  rect.Top = (areaHeight - rect.Height) / 2;
  return rect;
}

// FFmpeg's own messages go to the trace (never to standard output or error): errors only.
namespace {
// FFmpeg's level numbers fall as severity rises, so a greater number than the error level is
// dropped. Text beyond the buffer is cut off.
void RouteFfmpegLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR || !IsTraceEnabled()) return;
  char text[512] = {};
  std::vsnprintf(text, sizeof(text), format, args);
  DebugPrint(L"FFmpeg: %s", text);
}
// The callback is global to the process, so one installation serves all players.
void InstallFfmpegLogRoute() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&RouteFfmpegLog); });
}
}  // namespace

// ---- the null output ----

bool CNullAudioOutput::Start(int sampleRate, int channels) {
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
  m_bStarted = true;
  return true;
}

void CNullAudioOutput::Write(const int16_t*, size_t frames) { m_nFrames += frames; }

void CNullAudioOutput::SetGain(double gain) { m_dGain = gain; }

// ---- what the decoding thread holds ----

namespace {
// Marks a frame without a timestamp. It has to be tested before any arithmetic, since subtracting
// from the smallest value would overflow.
constexpr int64_t kNoTime = INT64_MIN;
constexpr AVRational kMediaTimeBase{1, static_cast<int>(kMediaUnitsPerSecond)};
// Pictures are scaled into at most this many pixels a side.
constexpr int kMaxPictureSide = 8192;
// Given to the decoders as their pixel limit, so that a file declaring a huge picture is refused
// before memory is taken for it.
constexpr int64_t kMaxPlayerPixels = 8192LL * 8192LL;
}  // namespace

// What one open file needs for decoding. OpenStreams fills it before the thread starts, and
// afterwards the thread uses it without a lock until it is joined. The demuxer is a member, so it
// goes after the destructor's body has freed the decoders.
struct CMemPlayer::Decoding {
  CMemoryDemuxer Demuxer;
  AVCodecContext* Audio = nullptr;
  AVCodecContext* Video = nullptr;
  SwrContext* Swr = nullptr;
  int SwrInRate = 0;
  int SwrInFormat = -1;
  AVChannelLayout SwrInLayout{};
  SwsContext* Sws = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  std::vector<int16_t> Sound;
  std::vector<uint8_t> Picture;
  int OutRate = 0;
  int OutChannels = 0;
  int64_t StartOffset = 0;  // the container's first time, subtracted from every frame time
  int64_t DropBefore = 0;   // frames before this time (the last seek's target) are not shown
  // Where the next sound frame should begin, counted on from the last one; used when a frame has
  // no time of its own.
  int64_t AudioNext = kNoTime;
  bool AtEnd = false;

  ~Decoding() {
    avcodec_free_context(&Audio);
    avcodec_free_context(&Video);
    swr_free(&Swr);
    av_channel_layout_uninit(&SwrInLayout);
    sws_freeContext(Sws);
    av_packet_free(&Packet);
    av_frame_free(&Frame);
  }
};

namespace {

// A decoder for a stream; null with a message when there is none or it will not open.
AVCodecContext* OpenDecoder(const AVStream* stream, std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    *error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    return nullptr;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) throw std::bad_alloc();
  int err = avcodec_parameters_to_context(ctx, stream->codecpar);
  if (err >= 0) {
    ctx->pkt_timebase = stream->time_base;
    ctx->max_pixels = kMaxPlayerPixels;
    err = avcodec_open2(ctx, codec, nullptr);
  }
  if (err < 0) {
    *error = std::string("the decoder ") + codec->name + " will not open: " + MediaErrorString(err);
    // This also sets ctx to null, so the return below reports the failure.
    avcodec_free_context(&ctx);
  }
  return ctx;
}

}  // namespace

// ---- the player ----

CMemPlayer::CMemPlayer() { InstallFfmpegLogRoute(); }

CMemPlayer::~CMemPlayer() { ReleaseGraph(); }

// Replaces whatever was open. The buffer is borrowed for as long as the file stays open, because
// the decoding thread keeps reading from it. On failure everything is released again and GetState
// gives Stopped.
int32_t CMemPlayer::Open(const uint8_t* buffer, uint64_t size, int /*reserved*/, int isVideo) {
  ReleaseGraph();
  m_bVideo = isVideo ? 1 : 0;
  m_strError.clear();
  int32_t result = kMediaErrFail;
  try {
    result = OpenStreams(buffer, size);
  } catch (const std::bad_alloc&) {
    m_strError = "out of memory";
    result = kMediaErrOutOfMemory;
  }
  if (result < 0) {
    DebugPrint(L"Failed to create graph and render file - HRESULT 0x%8.8X (%s)\n",
               static_cast<uint32_t>(result), m_strError.c_str());
    ReleaseGraph();
    // ReleaseGraph leaves the message alone, so a specific one from OpenStreams survives and the
    // general text fills in just for an empty one.
    m_strError = m_strError.empty() ? std::string("the file cannot be played") : m_strError;
    return result;
  }

  // The length: from the container, else from the longest stream.
  AVFormatContext* format = m_pDecoding->Demuxer.Context();
  m_llDuration = 0;
  // FFmpeg's container times are in microseconds and the player's in 100-ns units, so 2,500,000
  // becomes 25,000,000. A length of 0 means unknown, and positions are then not capped at the end.
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    m_llDuration = av_rescale_q(format->duration, AV_TIME_BASE_Q, kMediaTimeBase);
  } else {
    for (int index : {m_nAudioStream, m_nVideoStream}) {
      if (index < 0) continue;
      const AVStream* stream = format->streams[index];
      if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        m_llDuration =
            std::max(m_llDuration, av_rescale_q(stream->duration, stream->time_base, kMediaTimeBase));
    }
  }
  if (m_llDuration == 0) DebugPrint(L"ERROR CPlayer PrepareSeeking GetDuration failed\n");

  {
    // Set before the thread starts, so that its first pass finds the player running and the clock
    // at zero.
    std::lock_guard<std::mutex> hold(m_lock);
    m_bOpen = true;
    m_state = MediaState::Running;
    m_llClockBase = 0;
    m_tClockBase = Clock::now();
  }
  if (!m_thread.Start([this] { DecodeLoop(); })) {
    DebugPrint(L"Failed to play graph - HRESULT 0x%8.8X\n", static_cast<uint32_t>(kMediaErrFail));
    ReleaseGraph();
    m_strError = "no thread for playing";
    return kMediaErrFail;
  }
  return kMediaOk;
}

// Chooses and opens the streams and the sound output. On an error it may leave m_pDecoding partly
// filled, and failed allocations are thrown; Open deals with both.
int32_t CMemPlayer::OpenStreams(const uint8_t* buffer, uint64_t size) {
  if (buffer == nullptr || size == 0) {
    m_strError = "the file is empty";
    return kMediaErrPointer;
  }
  m_pDecoding = std::make_unique<Decoding>();
  Decoding& d = *m_pDecoding;
  if (!d.Demuxer.Open(buffer, size, &m_strError)) return kMediaErrUnsupported;
  AVFormatContext* format = d.Demuxer.Context();
  // Some containers do not begin at zero. With a first time of 1,400,000 microseconds the offset
  // is 14,000,000 units, and a frame stamped 1.4 s plays at position 0.
  if (format->start_time != AV_NOPTS_VALUE)
    d.StartOffset = av_rescale_q(format->start_time, AV_TIME_BASE_Q, kMediaTimeBase);
  d.Packet = av_packet_alloc();
  d.Frame = av_frame_alloc();
  if (d.Packet == nullptr || d.Frame == nullptr) throw std::bad_alloc();

  std::string audioError;
  std::string videoError;
  const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // A decoder that will not open is not yet an error. Its message is kept aside and used if no
  // playable stream remains.
  if (audio >= 0) {
    d.Audio = OpenDecoder(format->streams[audio], &audioError);
    if (d.Audio != nullptr) m_nAudioStream = audio;
  } else {
    audioError = "no audio stream";
  }
  if (m_bVideo) {
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A cover picture attached to a song is not a video.
    if (video >= 0 && !(format->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      d.Video = OpenDecoder(format->streams[video], &videoError);
      if (d.Video != nullptr) {
        m_nVideoStream = video;
        const AVCodecParameters* par = format->streams[video]->codecpar;
        m_nVideoWidth = par->width;
        m_nVideoHeight = par->height;
        const AVRational sar = par->sample_aspect_ratio;
        // Pixels need not be square, so the width is stretched to the shape on screen: 720 with a
        // 16:15 ratio becomes 768, while the height stays.
        if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
          m_nVideoWidth = static_cast<int>(av_rescale(par->width, sar.num, sar.den));
      }
    } else {
      videoError = "no video stream";
    }
  }

  // A video file may play with its sound alone or its pictures alone; it fails when neither has a
  // decoder.
  if (m_bVideo && m_nVideoStream < 0 && m_nAudioStream < 0) {
    m_strError = videoError + "; " + audioError;
    return audio < 0 ? kMediaErrNotFound : kMediaErrNoDecoder;
  }
  if (!m_bVideo && m_nAudioStream < 0) {
    m_strError = audioError;
    return audio < 0 ? kMediaErrNotFound : kMediaErrNoDecoder;
  }
  // The demuxer can skip the packets of streams that nobody decodes.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != m_nAudioStream && static_cast<int>(i) != m_nVideoStream)
      format->streams[i]->discard = AVDISCARD_ALL;
  }

  if (m_nAudioStream >= 0) {
    d.OutRate = d.Audio->sample_rate;
    // Sound goes out as mono or stereo: six channels are mixed down to two, and a count of 0 is
    // taken as one.
    d.OutChannels = std::min(2, std::max(1, d.Audio->ch_layout.nb_channels));
    // Without a usable output the file still plays, because the clock does not depend on the
    // sound.
    if (m_pAudioOut != nullptr && d.OutRate > 0 && d.OutRate <= 768000) {
      m_bAudioStarted = m_pAudioOut->Start(d.OutRate, d.OutChannels);
      if (m_bAudioStarted) {
        // The volume level outlives ReleaseGraph, so a volume chosen for an earlier file applies
        // to this one.
        m_pAudioOut->SetGain(VolumeGain(m_nVolumeLevel.load()));
        m_pAudioOut->SetPaused(false);
      } else {
        DebugPrint(L"CMemPlayer: no sound output, playing without sound\n");
      }
    }
  }
  return kMediaOk;
}

// Also runs with nothing open, as Open calls it first. The quit flag is set under the lock so that
// a thread about to wait cannot miss it. The join comes before closing the output and freeing the
// decoders, which the thread uses without a lock.
void CMemPlayer::ReleaseGraph() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bQuit = true;
  }
  m_wake.notify_all();
  m_thread.Join();
  if (m_bAudioStarted && m_pAudioOut != nullptr) m_pAudioOut->Close();
  m_bAudioStarted = false;
  m_pDecoding.reset();
  std::lock_guard<std::mutex> hold(m_lock);
  m_bQuit = false;
  m_bOpen = false;
  m_state = MediaState::Stopped;
  m_llClockBase = 0;
  m_bSeekPending = false;
  m_bEnded = false;
  ++m_nGeneration;
  m_llDuration = 0;
  m_nAudioStream = -1;
  m_nVideoStream = -1;
  m_nVideoWidth = 0;
  m_nVideoHeight = 0;
}

// ---- the clock and the commands ----

int64_t CMemPlayer::ClockLocked() const {
  // The caller holds m_lock. While running, the position is the base plus the time since it was
  // set: a base of 50,000,000 and 1.5 s give 65,000,000. In the other states it is the base alone.
  int64_t position = m_llClockBase;
  if (m_state == MediaState::Running) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_tClockBase);
    position += elapsed.count() / 100;
  }
  if (m_llDuration > 0) position = std::min(position, m_llDuration);
  return std::max<int64_t>(position, 0);
}

int64_t CMemPlayer::GetPosition() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bOpen ? ClockLocked() : 0;
}

MediaState CMemPlayer::GetState() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_state;
}

bool CMemPlayer::IsEnded() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bEnded;
}

// The clock jumps at once, so GetPosition shows the target before the thread has moved the
// demuxer. Several calls in quick succession leave just the last target to be carried out.
void CMemPlayer::SetPosition(int64_t position) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bOpen) return;
    position = std::max<int64_t>(position, 0);
    if (m_llDuration > 0) position = std::min(position, m_llDuration);
    m_llClockBase = position;
    m_tClockBase = Clock::now();
    m_llSeekTarget = position;
    m_bSeekPending = true;
    m_bEnded = false;
    ++m_nGeneration;
  }
  m_wake.notify_all();
}

// Counts in whole seconds: 90.7 s of 240 s gives 375. A file shorter than one second would have
// length 0 here, so it is computed from the fine units instead.
int CMemPlayer::GetPositionPerMille() const {
  if (!m_bOpen || m_llDuration <= 0) return 0;
  const float position = static_cast<float>(GetPosition() / kMediaUnitsPerSecond);
  const float length = static_cast<float>(m_llDuration / kMediaUnitsPerSecond);
  if (length <= 0.0f) return static_cast<int>(static_cast<double>(GetPosition()) * 1000 / m_llDuration);
  return static_cast<int>(position * 1000.0f / length);
}

void CMemPlayer::SeekPerMille(int n) {
  if (!m_bOpen) return;
  const double seconds = static_cast<double>(m_llDuration) / kMediaUnitsPerSecond;
  SetPosition(static_cast<int64_t>(seconds * n / 1000.0 * kMediaUnitsPerSecond));
}

void CMemPlayer::SkipBack() {
  if (!m_bOpen) return;
  SetPosition(std::max<int64_t>(GetPosition() - kMediaSkip, 0));
}

void CMemPlayer::SkipForward() {
  if (!m_bOpen) return;
  int64_t position = GetPosition() + kMediaSkip;
  if (m_llDuration > 0) position = std::min(position, m_llDuration);
  SetPosition(position);
}

void CMemPlayer::SetVolumeIndex(int index) {
  if (m_nAudioStream < 0) return;
  // Stored even when no output was started; a file without sound leaves the level as it was.
  m_nVolumeLevel = VolumeLevelOfIndex(index);
  if (m_bAudioStarted) m_pAudioOut->SetGain(VolumeGain(m_nVolumeLevel.load()));
}

// The former level is not kept, so sound returns with the next SetVolumeIndex.
void CMemPlayer::Mute() {
  if (m_nAudioStream < 0) return;
  m_nVolumeLevel = kVolumeMuted;
  if (m_bAudioStarted) m_pAudioOut->SetGain(0.0);
}

void CMemPlayer::Play() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bOpen || m_state == MediaState::Running) return;
    if (m_bEnded) {
      // Played to the end: Play starts again from the beginning.
      m_llClockBase = 0;
      m_llSeekTarget = 0;
      m_bSeekPending = true;
      m_bEnded = false;
      ++m_nGeneration;
    }
    m_state = MediaState::Running;
    // Restarting from now keeps the time spent paused out of the position.
    m_tClockBase = Clock::now();
  }
  if (m_bAudioStarted) m_pAudioOut->SetPaused(false);
  m_wake.notify_all();
}

void CMemPlayer::Pause() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bOpen || m_state == MediaState::Paused) return;
    // The position has to be read while the state is still Running; after the change, ClockLocked
    // would leave out the time since the last base.
    m_llClockBase = ClockLocked();
    m_tClockBase = Clock::now();
    m_state = MediaState::Paused;
  }
  if (m_bAudioStarted) m_pAudioOut->SetPaused(true);
  m_wake.notify_all();
}

// The file and the thread stay in place. The seek to the start is carried out while stopped, since
// DecodeLoop looks for a pending seek before it looks at the state.
void CMemPlayer::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bOpen || m_state == MediaState::Stopped) return;
    // Stopped goes back to the start; the next Play plays from there.
    m_state = MediaState::Stopped;
    m_llClockBase = 0;
    m_tClockBase = Clock::now();
    m_llSeekTarget = 0;
    m_bSeekPending = true;
    m_bEnded = false;
    ++m_nGeneration;
  }
  if (m_bAudioStarted) m_pAudioOut->SetPaused(true);
  m_wake.notify_all();
}

// ---- the decoding thread ----

bool CMemPlayer::WaitForClock(int64_t time, uint64_t generation) {
  // Blocks the decoding thread until a frame is due. False means that a seek or shutdown has
  // overtaken the frame and the caller must drop it. While paused or stopped the frame is held
  // here.
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    if (m_bQuit || m_bSeekPending || m_nGeneration != generation) return false;
    if (m_state == MediaState::Running) {
      const int64_t now = ClockLocked();
      // The clock stops at the duration, so a frame stamped later than that would otherwise wait
      // forever.
      if (now >= time || (m_llDuration > 0 && now >= m_llDuration)) return true;
      // Ten units make a microsecond. A frame 300,000 units ahead sleeps 30 ms, one 2,000,000
      // ahead sleeps 50 ms and looks again, and the shortest sleep is 1 ms. A command ends the
      // sleep early.
      const int64_t waitUnits = std::min<int64_t>(time - now, kMediaUnitsPerSecond / 20);
      m_wake.wait_for(hold, std::chrono::microseconds(std::max<int64_t>(waitUnits / 10, 1000)));
    } else {
      m_wake.wait_for(hold, std::chrono::milliseconds(50));
    }
  }
}

bool CMemPlayer::HandleSeek() {
  int64_t target = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bSeekPending) return false;
    // Cleared before the work, so a seek that arrives meanwhile sets it again and is handled on
    // the next pass.
    m_bSeekPending = false;
    target = m_llSeekTarget;
  }
  Decoding& d = *m_pDecoding;
  AVFormatContext* format = d.Demuxer.Context();
  const int64_t to = av_rescale_q(target + d.StartOffset, kMediaTimeBase, AV_TIME_BASE_Q);
  // Decoding has to begin at a key frame, so the seek lands at or before the target and DropBefore
  // hides the frames in between. If that fails, a second attempt accepts any position within the
  // full range.
  int err = av_seek_frame(format, -1, to, AVSEEK_FLAG_BACKWARD);
  if (err < 0) err = avformat_seek_file(format, -1, INT64_MIN, to, INT64_MAX, 0);
  if (err < 0) DebugPrint(L"CMemPlayer: seek failed (%s)\n", MediaErrorString(err).c_str());
  // The decoders still hold frames from the old position, and after the end of the file they
  // accept packets again once flushed.
  if (d.Audio) avcodec_flush_buffers(d.Audio);
  if (d.Video) avcodec_flush_buffers(d.Video);
  if (m_bAudioStarted) m_pAudioOut->Flush();
  d.DropBefore = target;
  d.AudioNext = kNoTime;
  d.AtEnd = false;
  return true;
}

// Gives a frame's time on the player's scale, where the container's start is zero, or kNoTime when
// the frame carries no timestamp.
int64_t CMemPlayer::FrameTime(const AVFrame* frame, int stream) const {
  const int64_t ts =
      frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (ts == AV_NOPTS_VALUE) return kNoTime;
  const AVStream* s = m_pDecoding->Demuxer.Context()->streams[stream];
  return av_rescale_q(ts, s->time_base, kMediaTimeBase) - m_pDecoding->StartOffset;
}

void CMemPlayer::DeliverAudio(AVFrame* frame, uint64_t generation) {
  Decoding& d = *m_pDecoding;
  int64_t time = FrameTime(frame, m_nAudioStream);
  // Without a timestamp the frame follows the previous one, or begins at the seek target when it
  // is the first.
  if (time == kNoTime) time = d.AudioNext == kNoTime ? d.DropBefore : d.AudioNext;
  const int rate = frame->sample_rate > 0 ? frame->sample_rate : d.OutRate;
  if (rate <= 0 || frame->nb_samples <= 0) return;
  const int64_t length = av_rescale(frame->nb_samples, kMediaUnitsPerSecond, rate);
  // Updated before the checks below, so dropped frames still move the count on. 1024 samples at
  // 48000 Hz add 213,333 units.
  d.AudioNext = time + length;
  // A frame that reaches past the seek target is played whole; one that ends at or before it is
  // dropped.
  if (time + length <= d.DropBefore || !m_bAudioStarted) return;
  // Sound is handed over ahead of its time, so that the output has a reserve while the thread
  // waits for a picture.
  if (!WaitForClock(time - kMediaAudioLead, generation)) return;

  // Resampled to the output's rate and channels as 16-bit samples; the converter is made
  // again when the frames change their form.
  AVChannelLayout inLayout{};
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
    if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) return;
  } else {
    // A frame may state just a channel count; the converter needs a real layout, so the usual one
    // for that count is used.
    av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
  }
  if (d.Swr == nullptr || d.SwrInRate != rate || d.SwrInFormat != frame->format ||
      av_channel_layout_compare(&d.SwrInLayout, &inLayout) != 0) {
    swr_free(&d.Swr);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, d.OutChannels);
    int err = swr_alloc_set_opts2(&d.Swr, &outLayout, AV_SAMPLE_FMT_S16, d.OutRate, &inLayout,
                                  static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (err >= 0) err = swr_init(d.Swr);
    if (err < 0) {
      swr_free(&d.Swr);
      av_channel_layout_uninit(&inLayout);
      DebugPrint(L"CMemPlayer: sound conversion failed (%s)\n", MediaErrorString(err).c_str());
      return;
    }
    d.SwrInRate = rate;
    d.SwrInFormat = frame->format;
    av_channel_layout_uninit(&d.SwrInLayout);
    av_channel_layout_copy(&d.SwrInLayout, &inLayout);
  }
  av_channel_layout_uninit(&inLayout);
  // An upper bound that includes samples still held in the converter, so the buffer is large
  // enough for the call below.
  const int capacity = swr_get_out_samples(d.Swr, frame->nb_samples);
  if (capacity <= 0) return;
  d.Sound.resize(static_cast<size_t>(capacity) * static_cast<size_t>(d.OutChannels));
  auto* out = reinterpret_cast<uint8_t*>(d.Sound.data());
  const int made = swr_convert(d.Swr, &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                               frame->nb_samples);
  // The converter returns samples per channel, which is the frame count that Write expects.
  if (made > 0) m_pAudioOut->Write(d.Sound.data(), static_cast<size_t>(made));
}

void CMemPlayer::DeliverVideo(AVFrame* frame, uint64_t generation) {
  Decoding& d = *m_pDecoding;
  const int64_t time = FrameTime(frame, m_nVideoStream);
  // After a seek these pictures had to be decoded because later ones are built on them, but they
  // are not shown.
  if (time != kNoTime && time < d.DropBefore) return;
  if (time != kNoTime && !WaitForClock(time, generation)) return;
  if (frame->width <= 0 || frame->height <= 0) return;
  ++m_nFramesShown;
  if (m_hOwner == nullptr) return;

  int areaWidth = 0;
  int areaHeight = 0;
  // Asked again for each picture, so a resized window takes effect with the next one.
  m_hOwner->GetArea(&areaWidth, &areaHeight);
  int shownWidth = frame->width;
  const AVRational sar = frame->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
    shownWidth =
        static_cast<int>(std::clamp<int64_t>(av_rescale(frame->width, sar.num, sar.den), 1, kMaxPictureSide));
  VideoRect place = FitVideoRect(shownWidth, frame->height, std::min(areaWidth, kMaxPictureSide),
                                 std::min(areaHeight, kMaxPictureSide));
  // The same scaler is returned while sizes and format stay equal, and a new one is made when they
  // change. BGRA bytes are what the widget's RGB32 image holds on a little-endian machine.
  d.Sws = sws_getCachedContext(d.Sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                               place.Width, place.Height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                               nullptr);
  if (d.Sws == nullptr) return;
  // Rows are rounded up to a multiple of 64 bytes: a width of 250 needs 1000 and gets 1024.
  const int stride = (place.Width * 4 + 63) & ~63;
  d.Picture.resize(static_cast<size_t>(stride) * static_cast<size_t>(place.Height) + 64);
  uint8_t* planes[4] = {d.Picture.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (sws_scale(d.Sws, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return;
  MediaVideoFrame picture;
  picture.Pixels = d.Picture.data();
  picture.Stride = stride;
  picture.Place = place;
  picture.Time = time == kNoTime ? 0 : time;
  // The pixels stay in a buffer that the next picture overwrites, so the receiver has to copy what
  // it wants to keep.
  m_hOwner->Present(picture);
}

// Runs on the decoding thread until m_bQuit. Each pass waits until there is work, then either
// carries out a seek or reads one packet and delivers its frames.
void CMemPlayer::DecodeLoop() {
  Decoding& d = *m_pDecoding;
  AVFormatContext* format = d.Demuxer.Context();
  // One packet can yield no frame or several, so frames are taken until the decoder has none left.
  // After a seek the remaining stale ones pass through quickly, because WaitForClock refuses them.
  auto drain = [&](AVCodecContext* ctx, bool audio, uint64_t generation) {
    while (avcodec_receive_frame(ctx, d.Frame) >= 0) {
      if (audio)
        DeliverAudio(d.Frame, generation);
      else
        DeliverVideo(d.Frame, generation);
      av_frame_unref(d.Frame);
    }
  };
  for (;;) {
    uint64_t generation = 0;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      for (;;) {
        if (m_bQuit) return;
        if (m_bSeekPending) break;
        if (m_state == MediaState::Running) {
          if (!d.AtEnd) break;
          // Everything was decoded: the end is reached when the clock gets there.
          if (!m_bEnded && (m_llDuration <= 0 || ClockLocked() >= m_llDuration)) m_bEnded = true;
        }
        // The timeout lets the loop notice the clock reaching the end, for which no one sends a
        // wake-up.
        m_wake.wait_for(hold, std::chrono::milliseconds(20));
      }
      // Read under the same lock as the seek check, so any later seek makes this pass's frames
      // stale.
      generation = m_nGeneration;
    }
    if (HandleSeek()) continue;

    const int err = av_read_frame(format, d.Packet);
    if (err < 0) {
      // The end of the file, or bytes that cannot be read further: what the decoders hold
      // is still shown, then the player waits at the end.
      if (err != AVERROR_EOF)
        DebugPrint(L"CMemPlayer: reading stopped (%s)\n", MediaErrorString(err).c_str());
      // A null packet tells the decoder that no more input comes, and it then gives out the frames
      // it was holding.
      if (d.Audio && avcodec_send_packet(d.Audio, nullptr) >= 0) drain(d.Audio, true, generation);
      if (d.Video && avcodec_send_packet(d.Video, nullptr) >= 0) drain(d.Video, false, generation);
      if (d.Audio) avcodec_flush_buffers(d.Audio);
      if (d.Video) avcodec_flush_buffers(d.Video);
      // If a seek cut the draining short, it is still pending, and HandleSeek resets this on the
      // next pass.
      d.AtEnd = true;
      continue;
    }
    const bool audio = d.Packet->stream_index == m_nAudioStream;
    const bool video = d.Packet->stream_index == m_nVideoStream;
    AVCodecContext* ctx = audio ? d.Audio : video ? d.Video : nullptr;
    if (ctx != nullptr && avcodec_send_packet(ctx, d.Packet) >= 0) drain(ctx, audio, generation);
    // The packet is reused, so its data must be released before the next read, also when no
    // decoder took it.
    av_packet_unref(d.Packet);
  }
}

}  // namespace qxpreview
