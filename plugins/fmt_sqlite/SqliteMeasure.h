// Measuring a SQLite 3 database file from its 100-byte header: the magic text
// "SQLite format 3" and a zero, the page size (big-endian at 16; 1 stands for 65536), the
// format versions, the reserved bytes per page and the payload fractions, the change counter
// (24), the database size in pages (28), the freelist (32, 36), the schema format (44), the
// text encoding (56), twenty zero bytes (72) and the version-valid-for number (92).
//
// The database size in the header is trusted only when the version-valid-for number equals
// the change counter (every writer since 2010 keeps the two equal). Otherwise the database
// is taken to run, page by page, up to the next database header on a page boundary or the
// end of the readable bytes, at most kMaxGuessedBytes.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace sqlitefmt {

constexpr size_t kHeaderBytes = 100;
// The guessed extent of a database whose header does not give its size.
constexpr uint64_t kMaxGuessedBytes = uint64_t{256} << 20;

// What the header says, when it is a sound database header.
struct SqliteHeader {
  uint32_t PageSize = 0;   // 512 to 65536
  uint32_t PageCount = 0;  // the header's database size in pages, 0 when not trusted
  uint32_t Encoding = 0;   // 1 UTF-8, 2 UTF-16le, 3 UTF-16be; 0 before any schema
};

// True when header holds a sound database header (at least kHeaderBytes of it); *out (may
// be null) gets its fields.
bool ParseSqliteHeader(const CByteView& header, SqliteHeader* out);

// GetRawFileInfo's body: 1 with Size, Extension "db" and Valid; 0 when refused. The reader
// is left where it was.
int32_t FillSqliteInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace sqlitefmt
