// Caps on what the row scanner reads from a database file, each with its reason.
#pragma once

#include <cstdint>

// Depth of a table's b-tree. Real tables are a handful of levels deep (a level multiplies the
// rows by a page's child count); the cap only ends a loop of child pointers in a damaged file.
constexpr int kMaxTreeDepth = 40;

// The header of a database file: the first 100 bytes of page 1.
constexpr uint32_t kDatabaseHeaderSize = 100;

// The smallest usable page (page size less the reserved bytes) the file format allows.
constexpr uint32_t kMinUsablePageSize = 480;

// A row's payload: SQLite's own default limit on the length of a row (1,000,000,000 bytes);
// a cell that claims more is damaged. It is also bounded by the file's size.
constexpr uint64_t kMaxRowPayload = 1'000'000'000;

// A record's header: its size is a varint, bounded by the payload; this cap stops a damaged
// header from asking for more serial types than any table has columns (SQLite allows 32767).
constexpr int kMaxRecordColumns = 32767;

// The smallest cell of a table leaf page with its 2-byte pointer: SQLite never stores a cell
// in fewer than 4 bytes. A page claiming more cells than fit is damaged.
constexpr uint32_t kMinLeafCellWithPointer = 6;

// A carved row may begin with up to this many bytes left over from the overwritten row
// header before its serial types.
constexpr int kMaxCarveSkip = 13;
