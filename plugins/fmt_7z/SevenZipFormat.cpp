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
