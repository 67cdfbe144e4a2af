// Recognising and measuring Flash SWF movies.
#include "plugins/fmt_swf/SwfMeasure.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace swf {

int32_t IsSwfHeader(const uint8_t* data) {
  if (data == nullptr) return 0;
  return (data[0] == 'F' || data[0] == 'C') && data[1] == 'W' && data[2] == 'S' ? 1 : 0;
}

bool ReadSwfBits(const CByteView& bytes, uint64_t* bit, uint32_t nbits, int64_t* value) {
  if (nbits == 0 || nbits > 32) return false;
  uint64_t raw = 0;
  for (uint32_t i = 0; i < nbits; ++i, ++*bit) {
    uint8_t byte = 0;
    if (!bytes.GetU8(static_cast<size_t>(*bit / 8), &byte)) return false;
    raw = (raw << 1) | ((byte >> (7 - *bit % 8)) & 1u);
  }
  const uint64_t sign = uint64_t{1} << (nbits - 1);
  *value = (raw & sign) != 0 ? static_cast<int64_t>(raw) - static_cast<int64_t>(sign << 1)
                             : static_cast<int64_t>(raw);
  return true;
}

bool IsPlausibleRect(const CByteView& bytes) {
  uint8_t first = 0;
  if (!bytes.GetU8(0, &first) || first < 16) return false;  // Nbits below 2
  const uint32_t nbits = first >> 3;
  uint64_t bit = 5;
  int64_t xmin = 0;
  int64_t xmax = 0;
  int64_t ymin = 0;
  int64_t ymax = 0;
  if (!ReadSwfBits(bytes, &bit, nbits, &xmin) || !ReadSwfBits(bytes, &bit, nbits, &xmax) ||
      !ReadSwfBits(bytes, &bit, nbits, &ymin) || !ReadSwfBits(bytes, &bit, nbits, &ymax)) {
    return false;
  }
  return xmin == 0 && ymin == 0 && xmax > 0 && ymax > 0;
}

namespace {

// Inflates the zlib stream of a CWS movie that starts at device offset start + 8 to its end,
// reading through the reader. The first inflated bytes go to rect; the rest is counted and
// dropped. The stream may not inflate to more than limit bytes (the movie's own FileLength).
// Returns the compressed bytes the stream took (its header and check value included), or 0
// when it is damaged, too long, or the device ends first.
uint64_t MeasureCompressedBody(CDiskMappingPointer* reader, int64_t start, uint64_t limit, uint8_t* rect,
                               size_t* rectBytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  std::vector<uint8_t> scratch(64 * 1024);
  uint64_t consumed = 0;
  uint64_t produced = 0;
  int status = Z_OK;
  // Deflate stores incompressible data with 5 bytes per block at worst: the compressed form
  // of limit bytes never takes more than this.
  const uint64_t maxInput = limit + limit / 1024 + 1024;
  while (status != Z_STREAM_END) {
    const int64_t at = start + static_cast<int64_t>(kHeaderBytes + consumed);
    if (consumed >= maxInput || at >= reader->TotalLength || reader->SeekTo(at) == 0 ||
        reader->LastError != 0) {
      break;
    }
    const CByteView input = ViewReaderBytes(reader, kInflateInputStep);
    if (input.Size() == 0) break;
    stream.next_in = const_cast<Bytef*>(input.Data());
    stream.avail_in = static_cast<uInt>(input.Size());
    // Also called again while a full output buffer may leave inflated bytes pending.
    while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0)) {
      const bool toRect = *rectBytes < kRectProbeBytes;
      uint8_t* out = toRect ? rect + *rectBytes : scratch.data();
      const size_t room = toRect ? kRectProbeBytes - *rectBytes : scratch.size();
      stream.next_out = out;
      stream.avail_out = static_cast<uInt>(room);
      const uInt inBefore = stream.avail_in;
      status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR) status = Z_OK;  // nothing more from these bytes
      const size_t made = room - stream.avail_out;
      if (toRect) *rectBytes += made;
      produced += made;
      if (produced > limit) status = Z_DATA_ERROR;
      if (made == 0 && stream.avail_in == inBefore) break;  // no progress
    }
    const size_t used = input.Size() - stream.avail_in;
    consumed += used;
    if (used == 0 && status == Z_OK) break;  // no progress: never loop on the same bytes
    if (status != Z_OK && status != Z_STREAM_END) break;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? consumed : 0;
}

}  // namespace

int32_t FillSwfInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView bytes = ViewReaderBytes(reader);
  uint8_t version = 0;
  uint32_t fileLength = 0;
  if (!bytes.Has(0, kHeaderBytes + 1) || IsSwfHeader(bytes.Data()) == 0 || !bytes.GetU8(3, &version) ||
      !bytes.GetU32LE(4, &fileLength) || fileLength < kHeaderBytes + 1) {
    return 0;
  }
  uint64_t size = fileLength;
  if (bytes.Data()[0] == 'C') {
    if (version < 6 || version > 20 || (bytes.Data()[8] & 0x0F) != Z_DEFLATED) return 0;
    uint8_t rect[kRectProbeBytes] = {};
    size_t rectBytes = 0;
    const int64_t start = ReaderPosition(reader);
    uint64_t compressed = 0;
    {
      CReaderPositionGuard keep(reader);
      compressed = MeasureCompressedBody(
          reader, start, std::min<uint64_t>(fileLength - kHeaderBytes, kMaxInflatedBytes), rect, &rectBytes);
    }
    if (compressed == 0 || rectBytes < kMinRectBytes || !IsPlausibleRect(CByteView(rect, rectBytes))) {
      return 0;
    }
    // The movie ends where its zlib stream ends; FileLength counts the inflated bytes.
    size = kHeaderBytes + compressed;
  } else {
    if (version < 3 || version > 20 || !IsPlausibleRect(bytes.From(kHeaderBytes))) return 0;
  }
  SetRawFileInfoFound(info, size, "swf");
  return 1;
}

}  // namespace swf
