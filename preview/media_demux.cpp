/*
 * Lets FFmpeg demux a media file that lies in memory, and probes such a file for its duration,
 * streams and decodable frames. Open builds an I/O context whose callbacks, Read and Seek, serve
 * the caller's bytes and share the position m_nPos. The bytes are borrowed, so they must stay
 * valid until Close. ProbeMemoryMedia opens a demuxer of its own, picks the best audio and video
 * stream and, if asked, decodes a limited number of packets.
 */
#include "preview/media_demux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace qxpreview {
namespace {

// A demuxer that wants to open another resource (a playlist entry, a reference file, a
// subtitle beside the movie) is refused: the item is all we read.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Frames bigger than this are not decoded (a hostile header cannot make the decoder allocate
// gigabytes for one picture).
constexpr int64_t kMaxDecodedPixels = 8192LL * 8192LL;

}  // namespace

std::string MediaErrorString(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(err, text, sizeof(text)) < 0) std::snprintf(text, sizeof(text), "error %d", err);
  return text;
}

CMemoryDemuxer::~CMemoryDemuxer() { Close(); }

int CMemoryDemuxer::Read(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<CMemoryDemuxer*>(opaque);
  if (self == nullptr || buf == nullptr || size < 0) return AVERROR(EINVAL);
  // The end is reported as AVERROR_EOF, because FFmpeg does not expect a read callback to return
  // 0.
  if (self->m_nPos >= self->m_nSize) return AVERROR_EOF;
  const uint64_t left = self->m_nSize - self->m_nPos;
  // The comparison is made in 64 bits, so a remainder too large for an int is never narrowed.
  const int n = left < static_cast<uint64_t>(size) ? static_cast<int>(left) : size;
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, self->m_pData + self->m_nPos, static_cast<size_t>(n));
  self->m_nPos += static_cast<uint64_t>(n);
  return n;
}

int64_t CMemoryDemuxer::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<CMemoryDemuxer*>(opaque);
  if (self == nullptr) return AVERROR(EINVAL);
  // FFmpeg may combine this flag with whence, so it is removed before the value is compared.
  whence &= ~AVSEEK_FORCE;
  // A question about the size, not a move: m_nPos stays as it is.
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(self->m_nSize);
  int64_t from = 0;
  switch (whence) {
    case SEEK_SET:
      from = 0;
      break;
    case SEEK_CUR:
      from = static_cast<int64_t>(self->m_nPos);
      break;
    case SEEK_END:
      from = static_cast<int64_t>(self->m_nSize);
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Sizes stay far below 2^62, so from + offset cannot overflow unless offset is hostile.
  if ((offset > 0 && from > INT64_MAX - offset) || (offset < 0 && from < INT64_MIN - offset))
    return AVERROR(EINVAL);
  const int64_t to = from + offset;
  // Landing exactly on the end is allowed, and the next Read reports the end. With 1000 bytes,
  // SEEK_END and -100 gives 900, while +1 is refused.
  if (to < 0 || static_cast<uint64_t>(to) > self->m_nSize) return AVERROR(EINVAL);
  self->m_nPos = static_cast<uint64_t>(to);
  return to;
}

bool CMemoryDemuxer::Open(const uint8_t* data, uint64_t size, std::string* error) {
  Close();
  // Every failure goes through here, so Close releases whatever was built so far and a failed Open
  // leaves nothing behind.
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    Close();
    return false;
  };
  if (data == nullptr || size == 0) return fail("the file is empty");
  m_pData = data;
  m_nSize = size;
  m_nPos = 0;

  auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kDemuxIoBufferBytes));
  if (ioBuffer == nullptr) return fail("out of memory");
  // The callbacks receive this object's address, so it must stay in place while open. The 0 makes
  // the context read-only.
  m_pIo = avio_alloc_context(ioBuffer, kDemuxIoBufferBytes, 0, this, &CMemoryDemuxer::Read, nullptr,
                             &CMemoryDemuxer::Seek);
  if (m_pIo == nullptr) {
    // No context has taken the buffer yet, so Close could not free it.
    av_free(ioBuffer);
    return fail("out of memory");
  }
  m_pFormat = avformat_alloc_context();
  if (m_pFormat == nullptr) return fail("out of memory");
  m_pFormat->pb = m_pIo;
  // With this flag avformat_close_input leaves pb alone; Close frees it.
  m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  m_pFormat->io_open = &RefuseNestedOpen;

  AVDictionary* options = nullptr;
  // No protocol at all: every byte comes through our I/O context.
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  AVFormatContext* format = m_pFormat;
  int err = avformat_open_input(&format, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (err < 0) {
    // avformat_open_input frees the context on failure (not our I/O context).
    m_pFormat = nullptr;
    return fail("the container cannot be read: " + MediaErrorString(err));
  }
  m_pFormat = format;
  err = avformat_find_stream_info(m_pFormat, nullptr);
  if (err < 0) return fail("the streams cannot be read: " + MediaErrorString(err));
  if (m_pFormat->nb_streams == 0) return fail("the file holds no stream");
  return true;
}

// May be called repeatedly. The format context goes first because it still refers to the I/O
// context. The buffer is freed through m_pIo, since FFmpeg may have replaced the one allocated in
// Open, and avio_context_free does not release it.
void CMemoryDemuxer::Close() {
  if (m_pFormat != nullptr) {
    avformat_close_input(&m_pFormat);
    m_pFormat = nullptr;
  }
  if (m_pIo != nullptr) {
    av_freep(&m_pIo->buffer);
    avio_context_free(&m_pIo);
    m_pIo = nullptr;
  }
  m_pData = nullptr;
  m_nSize = 0;
  m_nPos = 0;
}

MediaProbe ProbeMemoryMedia(const uint8_t* data, uint64_t size, int decodeLimit) {
  MediaProbe probe;
  CMemoryDemuxer demuxer;
  if (!demuxer.Open(data, size, &probe.Error)) return probe;
  probe.Opened = true;
  AVFormatContext* format = demuxer.Context();
  // FFmpeg counts microseconds, so the factor 10 gives units of 100 ns: 1.5 seconds is 1500000
  // there and 15000000 here.
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) probe.Duration = format->duration * 10;

  struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  };
  std::unique_ptr<AVCodecContext, CodecFree> decoders[2];
  // Slot 0 is audio and slot 1 video, in all three arrays; -1 means no such stream was chosen.
  int streams[2] = {-1, -1};
  const AVMediaType types[2] = {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO};
  for (int i = 0; i < 2; ++i) {
    const int index = av_find_best_stream(format, types[i], -1, -1, nullptr, 0);
    if (index < 0) continue;
    const AVStream* stream = format->streams[index];
    // Cover art is stored as a video stream, so a song with a cover is not reported as having
    // video.
    if (types[i] == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    streams[i] = index;
    const AVCodecParameters* par = stream->codecpar;
    if (i == 0) {
      probe.HasAudio = true;
      probe.SampleRate = par->sample_rate;
      probe.Channels = par->ch_layout.nb_channels;
    } else {
      probe.HasVideo = true;
      probe.Width = par->width;
      probe.Height = par->height;
    }
    if (decodeLimit <= 0) continue;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    // Without a usable decoder the stream's details stay in the probe; its slot remains null and
    // the packet loop passes over it.
    if (codec == nullptr) continue;
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) continue;
    ctx->max_pixels = kMaxDecodedPixels;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) continue;
    decoders[i] = std::move(ctx);
  }
  if (decodeLimit <= 0) return probe;

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (packet != nullptr && frame != nullptr) {
    // The limit counts packets of all streams, including those not decoded. It is tested before
    // the read, so no packet is fetched and then left unreleased.
    for (int n = 0; n < decodeLimit && av_read_frame(format, packet) >= 0; ++n) {
      for (int i = 0; i < 2; ++i) {
        if (packet->stream_index != streams[i] || !decoders[i]) continue;
        if (avcodec_send_packet(decoders[i].get(), packet) < 0) continue;
        // One packet can yield no frame or several, so the decoder is emptied before it gets the
        // next. Frames it still holds back after the last packet are not counted.
        while (avcodec_receive_frame(decoders[i].get(), frame) >= 0) {
          ++probe.DecodedFrames;
          av_frame_unref(frame);
        }
      }
      av_packet_unref(packet);
    }
  }
  // Both calls accept a null pointer, which covers the case where only one allocation succeeded.
  av_frame_free(&frame);
  av_packet_free(&packet);
  return probe;
}

}  // namespace qxpreview
