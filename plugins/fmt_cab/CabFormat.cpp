// Cabinet length and names (see CabFormat.h).
#include "plugins/fmt_cab/CabFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/fmt_rar/Cp936.h"

namespace cab {

namespace {

// CFHEADER fields.
constexpr size_t kHeaderBytes = 36;  // the fixed part, without the optional reserve fields
constexpr size_t kOffCabinetBytes = 8;
constexpr size_t kOffFirstFile = 16;
constexpr size_t kOffVersionMinor = 24;
constexpr size_t kOffVersionMajor = 25;
constexpr size_t kOffFileCount = 28;
constexpr size_t kOffFlags = 30;
constexpr uint16_t kMaxHeaderFlags = 4;  // previous and next cabinet, reserve present
// CFFILE: cbFile, uoffFolderStart, iFolder, date, time, attribs, then the name.
constexpr size_t kFileFixedBytes = 16;
constexpr size_t kOffAttribs = 14;
constexpr uint16_t kAttribNameIsUtf8 = 0x80;
constexpr size_t kMaxNameBytes = 259;
constexpr int kMaxListedEntries = 10;

// The header's version is 1.3 and its flags are known.
bool IsKnownHeader(CByteView h) {
  return h.Has(0, kHeaderBytes) && h.Equals(0, "MSCF", 4) && h.GetU8(kOffVersionMinor) == 3 &&
         h.GetU8(kOffVersionMajor) == 1 && h.GetU16LE(kOffFlags) <= kMaxHeaderFlags;
}

int32_t ListNames(const CSourceBytes& bytes, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0) return 0;
  std::memset(buf, 0, static_cast<size_t>(len));
  const CByteView header = bytes.At(0, kHeaderBytes);
  if (!IsKnownHeader(header)) return 0;
  uint64_t p = header.GetU32LE(kOffFirstFile);
  const int entries = std::min<int>(header.GetU16LE(kOffFileCount), kMaxListedEntries);
  size_t written = 0;
  std::string last;
  for (int i = 0; i < entries; ++i) {
    const CByteView entry = bytes.At(p, kFileFixedBytes + kMaxNameBytes + 1);
    if (!entry.Has(0, kFileFixedBytes + 1)) break;
    const CByteView rest = entry.From(kFileFixedBytes);
    const auto* zero = static_cast<const uint8_t*>(std::memchr(rest.Data(), 0, rest.Size()));
    if (zero == nullptr) break;  // longer than 259 bytes, or cut by the end of the bytes
    const size_t n = static_cast<size_t>(zero - rest.Data());
    if (n == 0) break;
    std::string name(reinterpret_cast<const char*>(rest.Data()), n);
    const size_t cut = name.find_first_of("\\/");
    if (cut != std::string::npos) name.resize(cut);  // the top-level component
    if (!name.empty() && name != last) {
      // Names flagged UTF-8 are taken as they are; the others are in the code page 936.
      const bool utf8 =
          (entry.GetU16LE(kOffAttribs) & kAttribNameIsUtf8) != 0 && archive_names::IsCleanUtf8(name);
      const std::string text = utf8 ? name : archive_names::ConvertCp936ToUtf8(name);
      // The name, its "\r\n" and the terminator must fit.
      if (written + text.size() + 3 > static_cast<size_t>(len)) break;
      std::memcpy(buf + written, text.data(), text.size());
      written += text.size();
      buf[written++] = '\r';
      buf[written++] = '\n';
      buf[written] = '\0';
      last = name;
    }
    p += kFileFixedBytes + n + 1;
  }
  return written > 0 ? 1 : 0;
}

}  // namespace

int32_t FillCabInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  const CByteView header = ViewReaderBytes(reader, kHeaderBytes);
  if (!IsKnownHeader(header)) return 0;
  const uint64_t size = header.GetU32LE(kOffCabinetBytes);
  if (size < kHeaderBytes) return 0;  // not even its own header
  // A cabinet cut by the device's end is kept up to that end.
  const uint64_t left =
      static_cast<uint64_t>(std::max<int64_t>(reader->TotalLength - ReaderPosition(reader), 0));
  SetRawFileInfoFound(info, std::min(size, left), "cab");
  return 1;
}

int32_t ListCabNames(CDiskMappingPointer* reader, char* buf, int32_t len) {
  if (reader == nullptr) return 0;
  CReaderPositionGuard guard(reader);
  return ListNames(CSourceBytes(reader), buf, len);
}

int32_t ListCabNames(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (data == nullptr) return 0;
  return ListNames(CSourceBytes(data, size), buf, len);
}

}  // namespace cab
