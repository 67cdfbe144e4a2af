// Carving deleted rows. When SQLite deletes a cell without zeroing it (secure_delete off), the
// cell's first four bytes become a free-block header (2 bytes: the next free block; 2 bytes:
// the block's size) and the rest of the record stays. Every offset of a page is tried as such
// a block: the serial types after it must fit the table's columns and the block, and a row
// carved from it must look like a real row of its kind and repeat no row already listed.
#include <ctime>

#include "common/language/language.h"
#include "common/ui_format.h"
#include "phone/MobileColumnList.h"
#include "phone/MobileSQLiteScanner.h"
#include "phone/MobileWorker.h"
#include "phone/sqlite_limits.h"

namespace {

uint32_t CarveBe16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

// Page numbers run up to UINT32_MAX, while the progress call is given int values, so larger counts
// stay at INT32_MAX.
int ClampToInt(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }

}  // namespace

// Returns 0 without an owner or a column list, else 1, also after a stop or when no row was found.
// Accepted rows join the scanner's record list, and a page that cannot be read is skipped. A first
// page of 0 counts as 1.
int CMobileSQLiteScanner::CarveDeletedRows(uint32_t first) {
  const int n = ColumnCount();
  if (!m_pOwner || n < 1) return 0;
  if (first < 1) first = 1;
  uint64_t candidates = 0;
  int accepted = 0;
  int rejected = 0;
  std::vector<uint8_t> data;
  // The counter has 64 bits because a 32-bit one would wrap to 0 after page UINT32_MAX and the
  // loop would not end.
  for (uint64_t page = first; page <= m_nPageCount && !Stopped(); ++page) {
    // Phase 1: the page's candidates. Phase 2: a row from each, checked and kept or dropped.
    // A page at a time keeps the candidate list to one page's offsets.
    m_blocks.clear();
    m_blockOffsets.clear();
    if (!ReadPage(static_cast<uint32_t>(page), &data)) continue;
    // The first column's serial type is taken as overwritten, so a one-column table leaves no type
    // to test and each offset with a fitting size would pass.
    if (n >= 2) CollectFreeBlocks(static_cast<uint32_t>(page), data);
    PostMobileProgress(
        m_hWnd, ClampToInt(page), ClampToInt(m_nPageCount),
        FormatUiText(GetUIText(L"MobileScanDeleteTitle"), {ClampToInt(m_nPageCount), ClampToInt(page)}),
        m_nLiveRowCount, 1);
    if (m_blocks.empty()) continue;
    const uint64_t pageStart = (page - 1) * m_nPageSize;
    for (const MobileFreeBlock& block : m_blocks) {
      ++candidates;
      auto* record = new MobileRecord(n);
      record->deleted = 1;
      bool blob = false;
      if (!ReadCarvedRow(data, pageStart, block, record, &blob)) {
        delete record;
        // A blob is counted as a rejected row; the other read failures are not counted, so
        // accepted plus rejected can be less than the candidates.
        if (blob) ++rejected;
        continue;
      }
      // On true the list owns the record. On false it was not linked and must be freed here.
      if (ValidateCarvedRow(record)) {
        ++accepted;
      } else {
        delete record;
        ++rejected;
      }
    }
    PostMobileProgress(
        m_hWnd, ClampToInt(candidates), ClampToInt(candidates),
        FormatUiText(GetUIText(L"MobileScanCheckTitle"), {ClampToInt(candidates), accepted, rejected}),
        accepted, rejected);
  }
  m_blocks.clear();
  m_blockOffsets.clear();
  return 1;
}

// Fills m_blocks with the offsets of one page that could be free blocks. Sizes and types are
// tested here without decoding contents; ReadCarvedRow does that later on the same page data.
void CMobileSQLiteScanner::CollectFreeBlocks(uint32_t page, const std::vector<uint8_t>& data) {
  const int n = ColumnCount();
  const uint32_t usable = m_nUsableSize;
  const uint64_t pageStart = static_cast<uint64_t>(page - 1) * m_nPageSize;
  uint32_t b = 8;
  // The smallest block has the 4 header bytes and a one-byte serial type for each column but the
  // first, n + 3 in all: 8 bytes for 5 columns. The bound also keeps the size field at b + 2
  // inside the page.
  while (b + static_cast<uint32_t>(n) + 3 <= usable && !Stopped()) {
    const uint32_t z = CarveBe16(&data[b + 2]);
    if (z == 0 || b + z > usable || z < static_cast<uint32_t>(n) + 3) {
      ++b;
      continue;
    }
    uint32_t advance = 1;
    // A cell starts with its payload length, row id, record header size and first serial type.
    // With one byte each, the block header covers exactly these and the second column's type
    // follows at skip 0. A payload of 200 bytes and row id 1000 take two bytes each, so the prefix
    // has 6 bytes and the type is at skip 2. The smallest skip that fits is taken.
    for (int s = 0; s <= kMaxCarveSkip; ++s) {
      size_t pos = b + 4 + static_cast<size_t>(s);
      uint64_t consumed = 4 + static_cast<uint64_t>(s);
      bool ok = true;
      for (int col = 1; col < n && ok; ++col) {
        uint64_t serial = 0;
        int type = 0;
        uint64_t size = 0;
        const int len = ReadSqliteVarint(data.data(), b + z, pos, &serial);
        // Testing size against z before adding it keeps the sum from overflowing, as a damaged
        // varint can give a huge size.
        ok = len > 0 && SqliteSerialType(serial, &type, &size) && size <= z && SizePlausible(col, size) &&
             TypePlausible(col, type);
        if (!ok) break;
        consumed += static_cast<uint64_t>(len) + size;
        pos += static_cast<size_t>(len);
      }
      // Example with 3 columns, skip 0 and serial types 23 (5 bytes of text) and 5 (a 6-byte
      // integer): 4 + 1 + 5 + 1 + 6 = 17. A block of 20 is accepted with 3 bytes over, one of 16
      // is not.
      if (!ok || consumed > z) continue;
      const uint64_t offset = pageStart + b;
      if (m_blockOffsets.insert(offset).second) {
        MobileFreeBlock block;
        block.blockSize = static_cast<uint16_t>(z);
        block.fileOffset = offset;
        block.typesParsed = n - 1;
        block.skip = s;
        m_blocks.push_back(block);
      }
      // An exact fit is taken as a real block and stepped over whole. Otherwise the size may be
      // chance, and the search goes on at the next byte.
      if (consumed == z) advance = z;
      break;
    }
    b += advance;
  }
}

// Needs the page data the block was found in, since the block size is read from it again. On false
// the record may be partly filled and the caller frees it.
bool CMobileSQLiteScanner::ReadCarvedRow(const std::vector<uint8_t>& data, uint64_t pageStart,
                                         const MobileFreeBlock& block, MobileRecord* record, bool* blob) {
  const int n = record->columnCount;
  const size_t b = static_cast<size_t>(block.fileOffset - pageStart);
  const size_t z = CarveBe16(&data[b + 2]);
  const size_t end = b + z;
  if (end > m_nUsableSize) return false;
  size_t pos = b + 4 + static_cast<size_t>(block.skip);
  // This is 1 for blocks from CollectFreeBlocks. The lost column keeps size 0, so the contents are
  // read as starting with the second column's, which fits a first column stored as NULL, such as a
  // row id alias.
  const int lost = n - block.typesParsed;
  std::vector<uint64_t> sizes(static_cast<size_t>(n), 0);
  for (int col = lost; col < n; ++col) {
    uint64_t serial = 0;
    uint64_t size = 0;
    int type = 0;
    const int len = ReadSqliteVarint(data.data(), end, pos, &serial);
    if (len < 0 || !SqliteSerialType(serial, &type, &size) || size > z) return false;
    record->valueTypes[static_cast<size_t>(col)] = type;
    sizes[static_cast<size_t>(col)] = size;
    pos += static_cast<size_t>(len);
  }
  for (int col = 0; col < n; ++col) {
    const uint64_t size = sizes[static_cast<size_t>(col)];
    // The varint reads and this test keep pos at or below end, so the subtraction cannot wrap.
    if (size > end - pos) return false;
    if (!DecodeValue(data.data() + pos, record->valueTypes[static_cast<size_t>(col)], size,
                     &record->values[static_cast<size_t>(col)])) {
      *blob = record->valueTypes[static_cast<size_t>(col)] == MobileValueBlob;
      return false;
    }
    pos += static_cast<size_t>(size);
  }
  return true;
}

// Tests a content size against the column's declared type and, for the key columns of a kind, its
// name. Other declared types pass with any size.
bool CMobileSQLiteScanner::SizePlausible(int column, uint64_t size) const {
  const CMobileColumnList* columns = Columns();
  if (!columns || column < 0 || column >= columns->Count()) return false;
  const MobileColumn& c = columns->At(column);
  const int kind = Kind();
  if (c.declaredType == L"INTEGER") {
    // Dates are in milliseconds: 1700000000000 is too large for 4 bytes, and SQLite's next integer
    // size is 6.
    if ((kind == MobileDataSms || kind == MobileDataCalls) && c.name == L"date") return size == 6;
    if ((kind == MobileDataSms || kind == MobileDataCalls) && c.name == L"type") return size <= 1;
    if (kind == MobileDataContacts && (c.name == L"mimetype_id" || c.name == L"raw_contact_id"))
      return size <= 1;
    // SQLite's integers take 0 to 4, 6 or 8 bytes, so 5, 7 and longer contents belong to a text or
    // blob.
    return size <= 4 || size == 6 || size == 8;
  }
  if (c.declaredType == L"REAL") return size == 0 || size == 8;
  if (c.declaredType == L"TEXT") {
    if ((kind == MobileDataSms && c.name == L"address") || (kind == MobileDataCalls && c.name == L"number") ||
        (kind == MobileDataContacts && c.name == L"data1"))
      return size != 0;
  }
  return true;
}

// Complements SizePlausible: serial types 5, 24 and 25 all have 6 bytes of content, but only 5 is
// an integer and can be a date.
bool CMobileSQLiteScanner::TypePlausible(int column, int type) const {
  const CMobileColumnList* columns = Columns();
  if (!columns || column < 0 || column >= columns->Count()) return false;
  const std::wstring& name = columns->At(column).name;
  switch (Kind()) {
    case MobileDataSms:
      if (name == L"date") return type == MobileValueInt48;
      if (name == L"address" || name == L"body") return type == MobileValueText;
      if (name == L"type") return type == MobileValueInt8 || type == MobileValueOne;
      return true;
    case MobileDataCalls:
      if (name == L"date") return type == MobileValueInt48;
      if (name == L"number") return type == MobileValueText;
      if (name == L"name") return type == MobileValueText || type == MobileValueNull;
      if (name == L"type") return type == MobileValueInt8 || type == MobileValueOne;
      return true;
    case MobileDataContacts:
      if (name == L"data1") return type == MobileValueText;
      return true;
    default:
      return true;
  }
}

namespace {

// The column's place when it exists with exactly that declared type, else -1.
int TypedColumn(const CMobileColumnList& columns, const wchar_t* name, const wchar_t* declared) {
  const int i = columns.IndexOf(name);
  return i >= 0 && columns.At(i).declaredType == declared ? i : -1;
}

// Two NULLs do not count as the same text.
bool SameText(const MobileRecord& a, const MobileRecord& b, size_t i) {
  return a.valueTypes[i] == MobileValueText && b.valueTypes[i] == MobileValueText &&
         a.values[i].text == b.values[i].text;
}

}  // namespace

// On true the record is linked into the list; on false it stays the caller's. Values that are NULL
// or text read as integer 0 here.
bool CMobileSQLiteScanner::ValidateCarvedRow(MobileRecord* record) {
  const CMobileColumnList* columns = Columns();
  if (!columns) return false;
  const int kind = Kind();
  auto value = [record](int i) { return record->values[static_cast<size_t>(i)].integer; };
  if (kind == MobileDataSms || kind == MobileDataCalls) {
    const int date = columns->IndexOf(L"date");
    // Milliseconds become seconds for the comparison with the current time; a row dated in the
    // future is dropped.
    if (date >= 0 && value(date) / 1000 > static_cast<int64_t>(std::time(nullptr))) return false;
  }
  if (kind == MobileDataCalls) {
    const int type = columns->IndexOf(L"type");
    if (type >= 0) {
      const auto t = static_cast<int32_t>(value(type));
      if (t < 1 || t > 3) return false;
    }
  }
  if (kind == MobileDataContacts) {
    const int mime = columns->IndexOf(L"mimetype_id");
    const int raw = columns->IndexOf(L"raw_contact_id");
    if ((mime >= 0 && value(mime) < 1) || (raw >= 0 && value(raw) < 1)) return false;
  }
  // A row that repeats a listed one (a cell's old copy left behind when a page was rewritten).
  for (const MobileRecord* other = m_pFirstRecord; other; other = other->next) {
    // Rows already finished by MakeContactRows are left out of the comparison. Rows carved earlier
    // are in the list too, so of two equal carved copies the first found stays.
    if (other->processed) continue;
    if (kind == MobileDataSms || kind == MobileDataCalls) {
      const int date = TypedColumn(*columns, L"date", L"INTEGER");
      if (date < 0) return false;
      if (other->values[static_cast<size_t>(date)].integer != value(date)) continue;
      const int key = TypedColumn(*columns, kind == MobileDataSms ? L"address" : L"number", L"TEXT");
      if (key < 0) return false;
      if (SameText(*record, *other, static_cast<size_t>(key))) return false;
    } else if (kind == MobileDataContacts) {
      const int raw = TypedColumn(*columns, L"raw_contact_id", L"INTEGER");
      if (raw < 0) return false;
      if (other->values[static_cast<size_t>(raw)].integer != value(raw)) continue;
      const int mime = TypedColumn(*columns, L"mimetype_id", L"INTEGER");
      if (mime < 0) return false;
      // The texts are not compared: one contact id with one mimetype id already listed is enough
      // to drop the row.
      if (other->values[static_cast<size_t>(mime)].integer == value(mime)) return false;
    }
  }
  // Carved rows go before the live ones, as the rows marked deleted do in ReadLiveRowFrom.
  PushFront(record);
  return true;
}
