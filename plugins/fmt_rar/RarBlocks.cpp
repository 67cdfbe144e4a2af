// The RAR 4 block walk and name listing (see RarBlocks.h).
#include "plugins/fmt_rar/RarBlocks.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "plugins/fmt_rar/Cp936.h"

namespace rar {

namespace {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint64_t kMarkerBytes = sizeof kMarker;

// Block types.
constexpr uint8_t kTypeMain = 0x73;
constexpr uint8_t kTypeFile = 0x74;
constexpr uint8_t kTypeFirstOther = 0x75;  // comment, AV, old subblock, recovery, sign,
constexpr uint8_t kTypeLastOther = 0x7A;   // new subblock
constexpr uint8_t kTypeEnd = 0x7B;

// Header flags.
constexpr uint16_t kFlagLongBlock = 0x8000;  // a u32 added size follows at 7
constexpr uint16_t kFlagLargeFile = 0x0100;  // file header: high packed and unpacked sizes at 32

// Every block header holds CRC, type, flags and size.
constexpr uint16_t kMinHeaderBytes = 7;
// A file header's fixed part: 32 bytes, 40 with the high size fields.
constexpr uint16_t kFileFixedBytes = 32;
constexpr uint16_t kLargeFileFixedBytes = 40;
// The end-of-archive block: 7 bytes, more with its optional archive data CRC (4), volume
// number (2) and reserved space (7); anything larger is not an end block.
constexpr uint16_t kMaxEndHeaderBytes = 32;
// Names of 1 to 259 bytes are listed.
constexpr uint16_t kMaxListedNameBytes = 259;
constexpr int kMaxListedNames = 11;
// A thumbnail walks at most this many blocks, whatever the archive holds.
constexpr int kMaxListedBlocks = 100000;
// Bytes of a block a reader must hold to read its header and a listed name.
constexpr uint64_t kBlockViewBytes = kLargeFileFixedBytes + kMaxListedNameBytes;

enum class BlockKind { kEnd, kFile, kOther, kBad };

struct Block {
  BlockKind Kind = BlockKind::kBad;
  uint16_t Flags = 0;
  uint16_t HeaderBytes = 0;
  uint64_t Length = 0;      // header and data: the distance to the next block
  uint16_t NameOffset = 0;  // file header: where the name starts
  uint16_t NameBytes = 0;
};

// The block at the start of v.
Block ReadBlock(CByteView v) {
  Block b;
  if (!v.Has(0, kMinHeaderBytes)) return b;
  const uint8_t type = v.GetU8(2);
  b.Flags = v.GetU16LE(3);
  b.HeaderBytes = v.GetU16LE(5);
  if (b.HeaderBytes < kMinHeaderBytes) return b;
  if (type == kTypeEnd) {
    // Recognised by its type and size whatever its flags (a volume's end block and one with
    // the archive's data CRC are end blocks too).
    if (b.HeaderBytes > kMaxEndHeaderBytes) return b;
    b.Kind = BlockKind::kEnd;
    b.Length = b.HeaderBytes;
    return b;
  }
  if (type == kTypeFile) {
    const bool large = (b.Flags & kFlagLargeFile) != 0;
    b.NameOffset = large ? kLargeFileFixedBytes : kFileFixedBytes;
    if (b.HeaderBytes < b.NameOffset || !v.Has(0, b.NameOffset)) return b;
    b.NameBytes = v.GetU16LE(26);
    b.Length = uint64_t{b.HeaderBytes} + v.GetU32LE(7);
    if (large) b.Length += uint64_t{v.GetU32LE(32)} << 32;  // cannot wrap: below 2^48 + 2^33
    b.Kind = BlockKind::kFile;
    return b;
  }
  if (type >= kTypeFirstOther && type <= kTypeLastOther && (b.Flags & kFlagLongBlock) != 0) {
    if (!v.Has(0, 11)) return b;
    b.Length = uint64_t{b.HeaderBytes} + v.GetU32LE(7);
    b.Kind = BlockKind::kOther;
    return b;
  }
  return b;  // an unlisted type, or a short block of a listed one
}

// The offset of the first block after the main header, or 0 when the archive does not
// begin with the marker and a main header of its own (type 0x73, not a long block).
uint64_t FirstBlockOffset(const CSourceBytes& bytes) {
  if (!bytes.At(0, kMarkerBytes).Equals(0, kMarker, kMarkerBytes)) return 0;
  const CByteView main = bytes.At(kMarkerBytes, kMinHeaderBytes);
  if (!main.Has(0, kMinHeaderBytes) || main.GetU8(2) != kTypeMain) return 0;
  if ((main.GetU16LE(3) & kFlagLongBlock) != 0) return 0;
  const uint16_t size = main.GetU16LE(5);
  if (size < kMinHeaderBytes) return 0;
  return kMarkerBytes + size;
}

// Appends the distinct top-level names of the file headers to buf.
class CNameList {
 public:
  CNameList(char* buf, int32_t len) : m_pBuf(buf), m_nLen(len) { m_pBuf[0] = '\0'; }

  // Adds one stored name; false when the listing is to stop.
  bool Add(const char* raw, size_t n) {
    std::string name(raw, strnlen(raw, n));  // a Unicode part follows the first zero
    const size_t cut = name.find_first_of("\\/");
    if (cut != std::string::npos) name.resize(cut);  // the top-level component
    if (name.empty() || !m_Seen.insert(name).second) return true;
    const std::string text = archive_names::ConvertCp936ToUtf8(name);
    if (m_nWritten + static_cast<int64_t>(text.size()) + 2 > m_nLen) return false;
    std::memcpy(m_pBuf + m_nWritten, text.data(), text.size());
    m_nWritten += static_cast<int64_t>(text.size());
    m_pBuf[m_nWritten++] = '\n';
    m_pBuf[m_nWritten] = '\0';
    return ++m_nListed < kMaxListedNames;
  }
  bool Empty() const { return m_nWritten == 0; }

 private:
  char* m_pBuf;
  int64_t m_nLen;
  int64_t m_nWritten = 0;
  int m_nListed = 0;
  std::set<std::string> m_Seen;
};

int32_t ListNames(const CSourceBytes& bytes, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0) return 0;
  buf[0] = '\0';
  uint64_t p = FirstBlockOffset(bytes);
  if (p == 0) return 0;
  CNameList list(buf, len);
  for (int i = 0; i < kMaxListedBlocks; ++i) {
    const CByteView v = bytes.At(p, kBlockViewBytes);
    const Block b = ReadBlock(v);
    if (b.Kind != BlockKind::kFile) break;
    if (b.NameBytes >= 1 && b.NameBytes <= kMaxListedNameBytes) {
      const uint8_t* name = v.Ptr(b.NameOffset, b.NameBytes);
      if (name == nullptr) break;  // the name runs past the bytes there are
      if (!list.Add(reinterpret_cast<const char*>(name), b.NameBytes)) break;
    }
    if (b.Length > bytes.Left(p)) break;
    p += b.Length;
  }
  return list.Empty() ? 0 : 1;
}

}  // namespace

int32_t FillRarInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  CReaderPositionGuard guard(reader);
  const CSourceBytes bytes(reader);
  uint64_t p = FirstBlockOffset(bytes);
  if (p == 0) return 0;
  // Every block is at least 7 bytes long, so the walk ends within the device's length.
  for (;;) {
    if (p > bytes.Left(0)) return 0;  // past the device's end
    const Block b = ReadBlock(bytes.At(p, kBlockViewBytes));
    if (b.Kind == BlockKind::kBad || b.Length == 0) return 0;
    if (b.Kind == BlockKind::kEnd) {
      SetRawFileInfoFound(info, p + b.Length, "rar");
      return 1;
    }
    if (b.Length > bytes.Left(p)) return 0;
    p += b.Length;
  }
}

int32_t ListRarNames(CDiskMappingPointer* reader, char* buf, int32_t len) {
  if (reader == nullptr) return 0;
  CReaderPositionGuard guard(reader);
  return ListNames(CSourceBytes(reader), buf, len);
}

int32_t ListRarNames(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (data == nullptr) return 0;
  return ListNames(CSourceBytes(data, size), buf, len);
}

}  // namespace rar
