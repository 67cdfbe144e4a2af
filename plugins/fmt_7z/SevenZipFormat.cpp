// 7z length and names (see SevenZipFormat.h).
#include "plugins/fmt_7z/SevenZipFormat.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace sevenzip {

namespace {

constexpr uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
// The next header begins with one of these property ids.
constexpr uint8_t kIdHeader = 0x01;
constexpr uint8_t kIdEncodedHeader = 0x17;
// Next headers up to this size are read whole to test their CRC.
constexpr uint64_t kMaxCheckedNextHeaderBytes = 1 << 20;
// Listing limits: names, and bytes of one name with its terminator.
constexpr int kMaxListedNames = 11;
constexpr size_t kMaxNameBytes = 100;

uint32_t Crc32(const uint8_t* p, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    const auto step = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = crc32(crc, p, step);
    p += step;
    n -= step;
  }
  return static_cast<uint32_t>(crc);
}

// The first bytes of name, at most maxBytes, never ending inside a UTF-8 sequence.
std::string CutUtf8(const char* name, size_t maxBytes) {
  size_t n = strnlen(name, maxBytes + 1);
  if (n <= maxBytes) return std::string(name, n);
  n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name, n);
}

// Runs the listing with a UTF-8 character type on this thread, so that libarchive hands out
// the stored UTF-16 names as UTF-8 whatever the process's locale.
class CUtf8ThreadLocale {
 public:
  CUtf8ThreadLocale() {
    m_Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (m_Locale != static_cast<locale_t>(0)) m_Old = uselocale(m_Locale);
  }
  ~CUtf8ThreadLocale() {
    if (m_Locale == static_cast<locale_t>(0)) return;
    uselocale(m_Old);
    freelocale(m_Locale);
  }
  CUtf8ThreadLocale(const CUtf8ThreadLocale&) = delete;
  CUtf8ThreadLocale& operator=(const CUtf8ThreadLocale&) = delete;

 private:
  locale_t m_Locale = static_cast<locale_t>(0);
  locale_t m_Old = static_cast<locale_t>(0);
};

// Decoded headers larger than this are not listed: libarchive would allocate the size the
// archive states before decoding.
constexpr uint64_t kMaxDecodedHeaderBytes = 64 << 20;
// Folders and coders of an encoded header read at most (real ones hold one folder of one or
// two coders).
constexpr uint64_t kMaxHeaderFolders = 64;
constexpr uint64_t kMaxFolderCoders = 64;
// Property ids of the header's streams information.
constexpr uint8_t kIdEnd = 0x00;
constexpr uint8_t kIdPackInfo = 0x06;
constexpr uint8_t kIdUnpackInfo = 0x07;
constexpr uint8_t kIdSize = 0x09;
constexpr uint8_t kIdCrc = 0x0A;
constexpr uint8_t kIdFolder = 0x0B;
constexpr uint8_t kIdUnpackSize = 0x0C;

// Reads the 7z format's numbers and bytes from a byte view; every read past the end fails.
class CHeaderReader {
 public:
  explicit CHeaderReader(CByteView v) : m_View(v) {}
  bool Byte(uint8_t* out) {
    if (!m_View.Has(m_nAt, 1)) return false;
    *out = m_View.GetU8(m_nAt++);
    return true;
  }
  // A number: the first byte's leading one bits say how many bytes follow.
  bool Number(uint64_t* out) {
    uint8_t first = 0;
    if (!Byte(&first)) return false;
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        *out = value | (uint64_t{first & (mask - 1u)} << (8 * i));
        return true;
      }
      uint8_t next = 0;
      if (!Byte(&next)) return false;
      value |= uint64_t{next} << (8 * i);
      mask >>= 1;
    }
    *out = value;
    return true;
  }
  bool Skip(uint64_t n) {
    if (!m_View.Has(m_nAt, n)) return false;
    m_nAt += n;
    return true;
  }
  // A digests record of n items: all-defined byte or bit field, then a u32 per defined one.
  bool SkipDigests(uint64_t n) {
    uint8_t allDefined = 0;
    if (!Byte(&allDefined)) return false;
    uint64_t defined = n;
    if (allDefined == 0) {
      defined = 0;
      for (uint64_t i = 0; i < n; i += 8) {
        uint8_t bits = 0;
        if (!Byte(&bits)) return false;
        defined += static_cast<uint64_t>(__builtin_popcount(bits));
      }
    }
    return defined <= m_View.Size() / 4 && Skip(defined * 4);
  }

 private:
  CByteView m_View;
  size_t m_nAt = 0;
};

// True when an encoded header's streams information reads whole and every size it states
// is bounded: the packed data lies within the bytes there are, and no decoded size exceeds
// kMaxDecodedHeaderBytes.
bool IsEncodedHeaderBounded(CByteView next, uint64_t packBase, uint64_t size) {
  CHeaderReader r(next.From(1));
  uint8_t id = 0;
  if (!r.Byte(&id) || id != kIdPackInfo) return false;
  uint64_t packPos = 0;
  uint64_t packStreams = 0;
  if (!r.Number(&packPos) || !r.Number(&packStreams) || packStreams == 0 || packStreams > kMaxHeaderFolders) {
    return false;
  }
  uint64_t packEnd = 0;
  if (__builtin_add_overflow(packBase, packPos, &packEnd)) return false;
  for (;;) {
    if (!r.Byte(&id)) return false;
    if (id == kIdEnd) break;
    if (id == kIdSize) {
      for (uint64_t i = 0; i < packStreams; ++i) {
        uint64_t n = 0;
        if (!r.Number(&n) || __builtin_add_overflow(packEnd, n, &packEnd)) return false;
      }
    } else if (id != kIdCrc || !r.SkipDigests(packStreams)) {
      return false;
    }
  }
  if (packEnd > size) return false;

  uint64_t folders = 0;
  uint8_t external = 0;
  if (!r.Byte(&id) || id != kIdUnpackInfo || !r.Byte(&id) || id != kIdFolder || !r.Number(&folders) ||
      folders == 0 || folders > kMaxHeaderFolders || !r.Byte(&external) || external != 0) {
    return false;
  }
  uint64_t unpackSizes = 0;
  for (uint64_t f = 0; f < folders; ++f) {
    uint64_t coders = 0;
    if (!r.Number(&coders) || coders == 0 || coders > kMaxFolderCoders) return false;
    uint64_t inputs = 0;
    uint64_t outputs = 0;
    for (uint64_t c = 0; c < coders; ++c) {
      uint8_t flags = 0;
      if (!r.Byte(&flags) || !r.Skip(flags & 0x0F)) return false;
      uint64_t in = 1;
      uint64_t out = 1;
      if ((flags & 0x10) != 0 && (!r.Number(&in) || !r.Number(&out))) return false;
      if (in > kMaxFolderCoders || out > kMaxFolderCoders) return false;
      inputs += in;
      outputs += out;
      uint64_t props = 0;
      if ((flags & 0x20) != 0 && (!r.Number(&props) || !r.Skip(props))) return false;
    }
    if (outputs == 0) return false;
    const uint64_t bindPairs = outputs - 1;
    for (uint64_t b = 0; b < 2 * bindPairs; ++b) {
      uint64_t ignored = 0;
      if (!r.Number(&ignored)) return false;
    }
    if (inputs < bindPairs) return false;
    const uint64_t packed = inputs - bindPairs;
    for (uint64_t p = 0; packed > 1 && p < packed; ++p) {
      uint64_t ignored = 0;
      if (!r.Number(&ignored)) return false;
    }
    unpackSizes += outputs;
  }
  if (!r.Byte(&id) || id != kIdUnpackSize) return false;
  for (uint64_t i = 0; i < unpackSizes; ++i) {
    uint64_t n = 0;
    if (!r.Number(&n) || n > kMaxDecodedHeaderBytes) return false;
  }
  return true;
}

// The archive opens only when its signature header, next header and (for an encoded header)
// the sizes libarchive would allocate are sound within the bytes given. 0: not an archive
// here; 1: an archive without files; 2: an archive to list.
int CheckArchiveBytes(CByteView bytes) {
  const CByteView header = bytes.From(0, kSignatureHeaderBytes);
  if (ArchiveLength(header) == 0) return 0;
  const uint64_t nextSize = header.GetU64LE(20);
  if (nextSize == 0) return 1;
  const uint64_t nextAt = kSignatureHeaderBytes + header.GetU64LE(12);
  const CByteView next =
      nextAt <= bytes.Size() ? bytes.Sub(static_cast<size_t>(nextAt), nextSize) : CByteView();
  if (next.Size() == 0 || Crc32(next.Data(), next.Size()) != header.GetU32LE(28)) return 0;
  const uint8_t id = next.GetU8(0);
  if (id == kIdHeader) return 2;
  if (id == kIdEncodedHeader && IsEncodedHeaderBounded(next, kSignatureHeaderBytes, bytes.Size())) return 2;
  return 0;
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

uint64_t ArchiveLength(CByteView header) {
  if (!header.Equals(0, kSignature, sizeof kSignature) || !header.Has(0, kSignatureHeaderBytes)) return 0;
  if (Crc32(header.Data() + 12, 20) != header.GetU32LE(8)) return 0;
  uint64_t length = 0;
  if (__builtin_add_overflow(header.GetU64LE(12), header.GetU64LE(20), &length)) return 0;
  if (__builtin_add_overflow(length, kSignatureHeaderBytes, &length)) return 0;
  return length < kMaxArchiveBytes ? length : 0;
}

int32_t FillSevenZipInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  const CByteView header = ViewReaderBytes(reader, kSignatureHeaderBytes);
  const uint64_t length = ArchiveLength(header);
  if (length == 0) return 0;
  const int64_t start = ReaderPosition(reader);
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(reader->TotalLength - start, 0));
  const uint64_t nextSize = header.GetU64LE(20);
  const uint64_t nextAt = length - nextSize;
  if (nextSize > 0 && length <= left) {
    // The next header lies on the device: it must begin as a header does and, when it is
    // small enough to read here, match its CRC.
    CReaderPositionGuard guard(reader);
    if (reader->SeekTo(start + static_cast<int64_t>(nextAt)) == 0) return 0;
    const CByteView next = ViewReaderBytes(reader, std::min(nextSize, kMaxCheckedNextHeaderBytes));
    const uint8_t id = next.GetU8(0);
    if (next.Size() == 0 || (id != kIdHeader && id != kIdEncodedHeader)) return 0;
    if (nextSize <= kMaxCheckedNextHeaderBytes && next.Size() == nextSize &&
        Crc32(next.Data(), next.Size()) != header.GetU32LE(28)) {
      return 0;
    }
  }
  // An archive cut by the device's end is kept up to that end.
  SetRawFileInfoFound(info, std::min(length, left), "7z");
  return 1;
}

int32_t ListSevenZipNames(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (data == nullptr || buf == nullptr || len <= 0 || size == 0) return 0;
  const int check = CheckArchiveBytes(CByteView(data, static_cast<size_t>(size)));
  if (check == 0) return 0;  // does not open: the buffer stays as it was
  if (check == 1) {
    buf[0] = '\0';  // an empty archive
    return 0;
  }
  CUtf8ThreadLocale utf8;
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a || archive_read_support_format_7zip(a.get()) != ARCHIVE_OK) return 0;
  if (archive_read_open_memory(a.get(), data, static_cast<size_t>(size)) != ARCHIVE_OK) return 0;

  int32_t result = 0;
  int64_t counted = 0;  // the budget: every name with its terminator or cut, and its line break
  size_t written = 0;
  int listed = 0;
  std::string last;
  bool opened = false;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF || status < ARCHIVE_WARN) {
      if (status == ARCHIVE_EOF && !opened) buf[0] = '\0';  // an empty archive
      break;
    }
    if (!opened) {
      opened = true;
      buf[0] = '\0';
    }
    const char* stored = archive_entry_pathname_utf8(entry);
    if (stored == nullptr || stored[0] == '\0') continue;
    result = 1;
    if (listed == kMaxListedNames) break;
    std::string name = CutUtf8(stored, kMaxNameBytes - 1);
    const size_t slash = name.find_first_of("/\\");
    const bool cut = slash != std::string::npos;
    if (cut) name.resize(slash);
    if (name == last) continue;
    const int64_t m = static_cast<int64_t>(name.size()) + (cut ? 0 : 1);
    if (counted + m + 2 > len) break;
    std::memcpy(buf + written, name.data(), name.size());
    written += name.size();
    buf[written++] = '\n';
    buf[written] = '\0';
    last = name;
    ++listed;
    counted += m + 1;
  }
  return result;
}

}  // namespace sevenzip
