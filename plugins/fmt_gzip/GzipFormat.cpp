// gzip length, extension and text (see GzipFormat.h).
#include "plugins/fmt_gzip/GzipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace gzip {

namespace {

// Member header.
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFirstReservedFlag = 0x20;
constexpr size_t kFixedHeaderBytes = 10;
constexpr size_t kTrailerBytes = 8;
// Headers of 512 bytes or more (long names or comments) are not read.
constexpr size_t kMaxHeaderBytes = 511;
// Members that give fewer bytes than this are too small to be worth a find.
constexpr uint64_t kMinContentBytes = 16;
// Compressed bytes handed to one inflate call while measuring, and the output buffer.
constexpr uint64_t kInflateInputStep = 1 << 20;
constexpr size_t kInflateOutputBytes = 1 << 16;
// A member is followed at most this far: no find is longer (the deep scan's own limit).
constexpr uint64_t kMaxMemberBytes = 0x280000000;  // 10 GiB
// Decompressed bytes kept for the content tests and for the text.
constexpr size_t kContentHeadBytes = 512;
// The text inflates at most this many compressed bytes.
constexpr size_t kTextInputBytes = 512;

// The member header's length, or 0 when the bytes are not a deflate member's header or the
// header is not below 512 bytes and within the bytes given.
size_t HeaderLength(CByteView v) {
  if (!v.Has(0, kFixedHeaderBytes) || v.GetU8(0) != 0x1F || v.GetU8(1) != 0x8B || v.GetU8(2) != 8) return 0;
  const uint8_t flags = v.GetU8(3);
  if (flags >= kFirstReservedFlag) return 0;
  size_t h = kFixedHeaderBytes;
  if (flags & kFlagExtra) {
    if (!v.Has(10, 2)) return 0;
    h = 12 + v.GetU16LE(10);
  }
  for (uint8_t text : {kFlagName, kFlagComment}) {
    if ((flags & text) == 0) continue;
    const CByteView rest = v.From(h);
    const void* zero = rest.Size() > 0 ? std::memchr(rest.Data(), 0, rest.Size()) : nullptr;
    if (zero == nullptr) return 0;
    h += static_cast<size_t>(static_cast<const uint8_t*>(zero) - rest.Data()) + 1;
  }
  if (flags & kFlagHeaderCrc) h += 2;
  if (h > kMaxHeaderBytes || h >= v.Size()) return 0;
  return h;
}

// A raw inflate stream, ended with the object.
class CInflater {
 public:
  CInflater() { m_bOpen = inflateInit2(&m_Stream, -MAX_WBITS) == Z_OK; }
  ~CInflater() {
    if (m_bOpen) inflateEnd(&m_Stream);
  }
  CInflater(const CInflater&) = delete;
  CInflater& operator=(const CInflater&) = delete;
  bool IsOpen() const { return m_bOpen; }
  z_stream& Stream() { return m_Stream; }

 private:
  z_stream m_Stream{};
  bool m_bOpen = false;
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view ExtensionOfContent(std::string_view head) {
  // The most particular tests first: the first that matches names the content.
  if (head.size() > 272 && head.substr(257, 5) == "ustar" && (head[262] == '\0' || head[262] == ' ')) {
    return "tgz";
  }
  if (StartsWith(head, "PVP ")) return "pvp";
  if (StartsWith(head, "<?xml version=\"1.0\" standalone=\"no\"?>\n<xournal")) return "xoj";
  if (head.find("<!DOCTYPE KMYMONEY-FILE>") != std::string_view::npos) return "kmy";
  if (StartsWith(head, "RDX2")) return "rdata";
  if (StartsWith(head, std::string_view("\x0A\x00\x09Schematic", 12))) return "schematic";
  if (StartsWith(head, "<?xml version=")) return "xml.gz";
  std::string lower(head.substr(0, 256 + 5));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t html = lower.find("<html");
  if (html != std::string::npos && html < 256) return "html.gz";
  return "gz";
}

int32_t FillGzipInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  const size_t h = HeaderLength(ViewReaderBytes(reader, kMaxHeaderBytes + 1));
  if (h == 0) return 0;

  CReaderPositionGuard guard(reader);
  const int64_t start = ReaderPosition(reader);
  CInflater inflater;
  if (!inflater.IsOpen()) return 0;
  z_stream& zs = inflater.Stream();
  std::vector<uint8_t> out(kInflateOutputBytes);
  std::string head;
  uint64_t consumed = 0;
  bool ended = false;
  while (!ended && consumed < kMaxMemberBytes) {
    // The member's next bytes: from the window while it holds them, else through a seek.
    if (reader->SeekTo(start + static_cast<int64_t>(h + consumed)) == 0) break;
    const CByteView in = ViewReaderBytes(reader, std::min(kInflateInputStep, kMaxMemberBytes - consumed));
    if (in.Size() == 0) break;  // the device's end, or a spot that cannot be read
    zs.next_in = const_cast<Bytef*>(in.Data());
    zs.avail_in = static_cast<uInt>(in.Size());
    while (zs.avail_in > 0) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      const int status = inflate(&zs, Z_NO_FLUSH);
      const size_t produced = out.size() - zs.avail_out;
      if (head.size() < kContentHeadBytes) {
        head.append(reinterpret_cast<const char*>(out.data()),
                    std::min(produced, kContentHeadBytes - head.size()));
      }
      if (status == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) return 0;  // not deflate data
      if (status == Z_BUF_ERROR && produced == 0) break;      // no progress: wants more input
    }
    const uint64_t step = in.Size() - zs.avail_in;
    if (step == 0 && !ended) break;  // nothing taken: the data cannot go on
    consumed += step;
  }

  uint64_t size = h + consumed + (ended ? kTrailerBytes : 0);
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(reader->TotalLength - start, 0));
  size = std::min(size, left);  // a member cut by the device's end is kept up to that end
  info->Size = size;
  info->Flags = kRawInfoHasSize;
  if (zs.total_out < kMinContentBytes) return 0;
  SetRawFileInfoFound(info, size, ExtensionOfContent(head));
  return 1;
}

int32_t ShowGzipText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (data == nullptr || buf == nullptr || len <= 0) return 0;
  const CByteView input(data, static_cast<size_t>(std::min<uint64_t>(size, kTextInputBytes)));
  const size_t h = HeaderLength(input);
  if (h == 0) return 0;
  CInflater inflater;
  if (!inflater.IsOpen()) return 0;
  z_stream& zs = inflater.Stream();
  char out[kContentHeadBytes] = {};
  zs.next_in = const_cast<Bytef*>(input.Data() + h);
  zs.avail_in = static_cast<uInt>(input.Size() - h);
  zs.next_out = reinterpret_cast<Bytef*>(out);
  zs.avail_out = sizeof out - 1;
  const int status = inflate(&zs, Z_NO_FLUSH);
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return 0;
  const size_t produced = sizeof out - 1 - zs.avail_out;
  if (produced < kMinContentBytes) return 0;
  out[produced] = '\0';
  const size_t n = std::min(strnlen(out, produced), static_cast<size_t>(std::max(len - 2, 0)));
  if (len < 2) return 0;
  std::memcpy(buf, out, n);
  buf[n] = '\n';
  buf[n + 1] = '\0';
  return 1;
}

}  // namespace gzip
