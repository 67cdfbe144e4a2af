// The video frame of a movie held in memory.
#include "plugins/fmt_mov/MovFrame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "plugins/sdk/PluginBitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace mov {
namespace {

// The I/O context's buffer.
constexpr int kIoBufferBytes = 64 * 1024;

// The bytes the demuxer reads; its read and seek callbacks never leave them.
struct MemorySource {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  uint64_t Pos = 0;
};

int ReadSource(void* opaque, uint8_t* buf, int size) {
  auto* source = static_cast<MemorySource*>(opaque);
  if (source == nullptr || buf == nullptr || size < 0) return AVERROR(EINVAL);
  if (source->Pos >= source->Size) return AVERROR_EOF;
  const uint64_t left = source->Size - source->Pos;
  const int n = left < static_cast<uint64_t>(size) ? static_cast<int>(left) : size;
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, source->Data + source->Pos, static_cast<size_t>(n));
  source->Pos += static_cast<uint64_t>(n);
  return n;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(opaque);
  if (source == nullptr) return AVERROR(EINVAL);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(source->Size);
  int64_t from = 0;
  if (whence == SEEK_CUR) {
    from = static_cast<int64_t>(source->Pos);
  } else if (whence == SEEK_END) {
    from = static_cast<int64_t>(source->Size);
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  int64_t to = 0;
  if (__builtin_add_overflow(from, offset, &to) || to < 0 || static_cast<uint64_t>(to) > source->Size) {
    return AVERROR(EINVAL);
  }
  source->Pos = static_cast<uint64_t>(to);
  return to;
}

// A demuxer that wants to open another resource (a reference movie, an external data
// reference) is refused: the found file is all we read.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The FFmpeg objects of one call, freed in every case.
struct Session {
  MemorySource Source;
  AVIOContext* Io = nullptr;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  AVFrame* Kept = nullptr;
  SwsContext* Scaler = nullptr;

  ~Session() {
    sws_freeContext(Scaler);
    av_frame_free(&Kept);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
    if (Io != nullptr) {
      av_freep(&Io->buffer);
      avio_context_free(&Io);
    }
  }

  bool Open(const uint8_t* data, size_t size) {
    Source = {data, size, 0};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return false;
    Io = avio_alloc_context(buffer, kIoBufferBytes, 0, &Source, &ReadSource, nullptr, &SeekSource);
    if (Io == nullptr) {
      av_free(buffer);
      return false;
    }
    Format = avformat_alloc_context();
    if (Format == nullptr) return false;
    Format->pb = Io;
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    Format->io_open = &RefuseNestedOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // Only the QuickTime/MP4 demuxer: the bytes are not probed as any other format.
    const AVInputFormat* demuxer = av_find_input_format("mov");
    AVFormatContext* format = Format;
    const int err = demuxer != nullptr ? avformat_open_input(&format, nullptr, demuxer, &options) : -1;
    av_dict_free(&options);
    if (err < 0) {
      Format = nullptr;  // freed by avformat_open_input on failure
      return false;
    }
    Format = format;
    return true;
  }
};

// The pixel format to convert from: the full-range ("J") forms of motion JPEG as their plain
// forms, with full range set on the converter instead.
AVPixelFormat SourceFormat(int format, bool* fullRange) {
  *fullRange = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    default:
      *fullRange = false;
      return static_cast<AVPixelFormat>(format);
  }
}

// The movie's duration in the video stream's time base, or 0 when unknown.
int64_t DurationOf(const AVFormatContext* format, const AVStream* stream) {
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) return stream->duration;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0 && stream->time_base.num > 0) {
    return av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, stream->time_base);
  }
  return 0;
}

// Decodes frames from the packets until one at or after target is reached; the last frame
// decoded is kept. True when a frame was kept.
bool DecodeUpTo(Session* s, int streamIndex, int64_t target) {
  int decoded = 0;
  bool flushed = false;
  for (int packets = 0; packets < kMaxPacketsRead && !flushed;) {
    int err = av_read_frame(s->Format, s->Packet);
    if (err < 0) {
      avcodec_send_packet(s->Codec, nullptr);  // drain what the decoder holds
      flushed = true;
    } else {
      ++packets;
      if (s->Packet->stream_index != streamIndex) {
        av_packet_unref(s->Packet);
        continue;
      }
      err = avcodec_send_packet(s->Codec, s->Packet);
      av_packet_unref(s->Packet);
      if (err < 0 && err != AVERROR(EAGAIN)) continue;  // a damaged packet: try the next
    }
    while (avcodec_receive_frame(s->Codec, s->Frame) >= 0) {
      av_frame_unref(s->Kept);
      av_frame_move_ref(s->Kept, s->Frame);
      ++decoded;
      const int64_t pts = s->Kept->best_effort_timestamp;
      if ((pts != AV_NOPTS_VALUE && pts >= target) || decoded >= kMaxFramesDecoded) return true;
    }
  }
  return decoded > 0;
}

}  // namespace

bool DecodeMovieFrame(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out) {
  if (data == nullptr || size == 0 || out == nullptr) return false;
  Session s;
  if (!s.Open(data, size)) return false;
  const int streamIndex = av_find_best_stream(s.Format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (streamIndex < 0) return false;
  AVStream* stream = s.Format->streams[streamIndex];
  const int64_t duration = DurationOf(s.Format, stream);
  const int64_t target = duration / 10;
  if (target <= 0) return false;  // no known duration: no position to take the frame from

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return false;
  s.Codec = avcodec_alloc_context3(codec);
  if (s.Codec == nullptr || avcodec_parameters_to_context(s.Codec, stream->codecpar) < 0) return false;
  s.Codec->max_pixels = kMaxBitmapPixels;  // a hostile header cannot make one frame take gigabytes
  s.Codec->thread_count = 1;
  if (avcodec_open2(s.Codec, codec, nullptr) < 0) return false;
  s.Packet = av_packet_alloc();
  s.Frame = av_frame_alloc();
  s.Kept = av_frame_alloc();
  if (s.Packet == nullptr || s.Frame == nullptr || s.Kept == nullptr) return false;

  // To the key frame at or before the tenth; a failed seek decodes from the start.
  const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  if (av_seek_frame(s.Format, streamIndex, first + target, AVSEEK_FLAG_BACKWARD) < 0) {
    av_seek_frame(s.Format, streamIndex, first, AVSEEK_FLAG_BACKWARD);
  }
  if (!DecodeUpTo(&s, streamIndex, first + target)) return false;

  const AVFrame* frame = s.Kept;
  const int width = frame->width;
  const int height = frame->height;
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxBitmapPixels) return false;
  int32_t drawWidth = 0;
  int32_t drawHeight = 0;
  if (!ComputeFittedSize(width, height, request, &drawWidth, &drawHeight)) return false;
  if (!out->Allocate(drawWidth, drawHeight)) return false;
  bool fullRange = false;
  const AVPixelFormat source = SourceFormat(frame->format, &fullRange);
  s.Scaler = sws_getContext(width, height, source, drawWidth, drawHeight, AV_PIX_FMT_BGRA, SWS_AREA, nullptr,
                            nullptr, nullptr);
  if (s.Scaler == nullptr) return false;
  if (fullRange || frame->color_range == AVCOL_RANGE_JPEG) {
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(s.Scaler, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  uint8_t* planes[4] = {out->Pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {drawWidth * 4, 0, 0, 0};
  if (sws_scale(s.Scaler, frame->data, frame->linesize, 0, height, planes, strides) != drawHeight)
    return false;
  // Video has no transparency: every pixel opaque, whatever the converter left in alpha.
  for (size_t i = 3; i < out->Pixels.size(); i += 4) out->Pixels[i] = 255;
  out->NaturalWidth = width;
  out->NaturalHeight = height;
  return true;
}

}  // namespace mov
