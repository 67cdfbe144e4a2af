// Measuring a SQLite 3 database file.
#include "plugins/fmt_sqlite/SqliteMeasure.h"

#include <algorithm>

namespace sqlitefmt {
namespace {

// Checks the fixed fields of a database header and turns them into a file length. FillSqliteInfo
// views the first 100 bytes, has ParseSqliteHeader accept or refuse them, and then takes one of
// two ways to the size. A page count that survived parsing is multiplied by the page size; a count
// of 0 starts a search, page by page, for the next database's magic. Both ways are cut to the
// readable bytes.
constexpr uint8_t kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
// The smallest usable part of a page (page size less the reserved bytes) SQLite accepts.
constexpr uint32_t kMinUsableBytes = 480;

bool IsPageSize(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

}  // namespace

bool ParseSqliteHeader(const CByteView& header, SqliteHeader* out) {
  if (!header.Has(0, kHeaderBytes) || !header.Equals(0, kMagic, sizeof(kMagic))) return false;
  const uint16_t rawPageSize = header.GetU16BE(16);
  const uint32_t pageSize = rawPageSize == 1 ? 65536u : rawPageSize;
  if (!IsPageSize(pageSize)) return false;
  const uint8_t writeVersion = header.GetU8(18);
  const uint8_t readVersion = header.GetU8(19);
  if (writeVersion < 1 || writeVersion > 2 || readVersion < 1 || readVersion > 2) return false;
  // The page size is at least 512 here and the reserved byte at most 255, so the subtraction
  // cannot wrap. A 512-byte page may reserve 32 bytes (480 left) but not 33.
  if (pageSize - header.GetU8(20) < kMinUsableBytes) return false;
  if (header.GetU8(21) != 64 || header.GetU8(22) != 32 || header.GetU8(23) != 32) return false;
  if (header.GetU32BE(44) > 4) return false;  // schema format
  const uint32_t encoding = header.GetU32BE(56);
  if (encoding > 3) return false;
  if (!header.IsZero(72, 20)) return false;

  const uint32_t changeCounter = header.GetU32BE(24);
  uint32_t pageCount = header.GetU32BE(28);
  // A count of 0 also switches off the freelist check below, which needs a real count to compare
  // with.
  if (header.GetU32BE(92) != changeCounter) pageCount = 0;
  // A trusted size must hold the freelist it names.
  if (pageCount != 0 && (header.GetU32BE(32) > pageCount || header.GetU32BE(36) >= pageCount)) return false;
  if (out) {
    out->PageSize = pageSize;
    out->PageCount = pageCount;
    out->Encoding = encoding;
  }
  return true;
}

int32_t FillSqliteInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  SqliteHeader header;
  if (!ParseSqliteHeader(ViewReaderBytes(reader, kHeaderBytes), &header)) return 0;

  uint64_t size = 0;
  {
    CReaderPositionGuard keep(reader);
    CReaderWalk walk(reader);
    const uint64_t room = walk.Room();
    if (header.PageCount != 0) {
      // Multiplied in 64 bits, since a 32-bit page count times 65536 would overflow 32 bits.
      size = std::min<uint64_t>(uint64_t{header.PageCount} * header.PageSize, room);
    } else {
      // Without a trusted size: whole pages up to the next database's header.
      const uint64_t limit = std::min(room, kMaxGuessedBytes);
      size = header.PageSize;
      // The search starts one page in, so the database's own magic is not taken for the next one.
      // With 4096-byte pages and another magic at 12288, it stops with size 12288.
      while (size + header.PageSize <= limit &&
             !walk.At(size, sizeof(kMagic)).Equals(0, kMagic, sizeof(kMagic)))
        size += header.PageSize;
      size = std::min(size, room);
    }
  }
  if (size < kHeaderBytes) return 0;
  SetRawFileInfoFound(info, size, "db");
  return 1;
}

}  // namespace sqlitefmt
