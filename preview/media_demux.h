// Demuxing an audio or video file held in memory: FFmpeg reads the container through an I/O
// context of ours whose read and seek callbacks never leave the buffer, and that may open no
// other file or address (a playlist or reference file in a found item must not make the
// demuxer read anything else).
//
// Nothing here uses Qt.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace qxpreview {

// The I/O context's buffer (FFmpeg reads the container through it in pieces of this size).
constexpr int kDemuxIoBufferBytes = 64 * 1024;

class CMemoryDemuxer {
 public:
  CMemoryDemuxer() = default;
  ~CMemoryDemuxer();
  CMemoryDemuxer(const CMemoryDemuxer&) = delete;
  CMemoryDemuxer& operator=(const CMemoryDemuxer&) = delete;

  // Opens the container in data[0, size) and reads its stream information. The bytes are
  // borrowed and must outlive the demuxer. False with a message when nothing can be read.
  bool Open(const uint8_t* data, uint64_t size, std::string* error);
  void Close();
  AVFormatContext* Context() const { return m_pFormat; }

  // The read and seek callbacks (public for the tests of their bounds).
  static int Read(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const uint8_t* m_pData = nullptr;
  uint64_t m_nSize = 0;
  uint64_t m_nPos = 0;

 private:
  AVIOContext* m_pIo = nullptr;
  AVFormatContext* m_pFormat = nullptr;
};

// FFmpeg's text for an error number.
std::string MediaErrorString(int err);

// What a file in memory holds, read without playing it: the second look of the tests and the
// fuzz target. Decodes at most decodeLimit packets (0: none).
struct MediaProbe {
  bool Opened = false;
  std::string Error;
  int64_t Duration = 0;  // 100-ns units; 0 when unknown
  bool HasAudio = false;
  bool HasVideo = false;
  int Width = 0;
  int Height = 0;
  int SampleRate = 0;
  int Channels = 0;
  int DecodedFrames = 0;
};
MediaProbe ProbeMemoryMedia(const uint8_t* data, uint64_t size, int decodeLimit);

}  // namespace qxpreview
