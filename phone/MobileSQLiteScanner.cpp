// The row scanner: the file header, the b-tree walk, cells with their overflow pages, records
// and values. The file format followed is SQLite's published "Database File Format".
#include "phone/MobileSQLiteScanner.h"

#include <algorithm>
#include <cstring>

#include "common/language/language.h"
#include "common/ui_format.h"
#include "phone/MobileColumnList.h"
#include "phone/MobileWorker.h"
#include "phone/sqlite_limits.h"
#include "platform/qx_strings.h"

namespace {

uint32_t ScanBe16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t ScanBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

int ReadSqliteVarint(const uint8_t* data, size_t size, size_t pos, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (pos + static_cast<size_t>(i) >= size) return -1;
    const uint8_t b = data[pos + static_cast<size_t>(i)];
    if (i == 8) {
      *value = (v << 8) | b;
      return 9;
    }
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      *value = v;
      return i + 1;
    }
  }
  return -1;
}

bool SqliteSerialType(uint64_t serial, int* type, uint64_t* size) {
  static const int kTypes[] = {MobileValueNull,  MobileValueInt8,  MobileValueInt16, MobileValueInt24,
                               MobileValueInt32, MobileValueInt48, MobileValueInt64, MobileValueReal,
                               MobileValueZero,  MobileValueOne};
  static const uint64_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (serial <= 9) {
    *type = kTypes[serial];
    *size = kSizes[serial];
    return true;
  }
  if (serial < 12) return false;  // 10 and 11 are reserved
  *type = (serial & 1) ? MobileValueText : MobileValueBlob;
  *size = (serial - ((serial & 1) ? 13 : 12)) / 2;
  return true;
}

CMobileSQLiteScanner::CMobileSQLiteScanner(CMobileWorker* owner) : m_pOwner(owner) {}

CMobileSQLiteScanner::~CMobileSQLiteScanner() { Reset(false); }

bool CMobileSQLiteScanner::Stopped() const { return m_pOwner && m_pOwner->IsStopped(); }

const CMobileColumnList* CMobileSQLiteScanner::Columns() const {
  return m_pOwner ? m_pOwner->GetColumnList() : nullptr;
}

int CMobileSQLiteScanner::ColumnCount() const {
  const CMobileColumnList* columns = Columns();
  return columns ? columns->Count() : 0;
}

int CMobileSQLiteScanner::Kind() const { return m_pOwner ? m_pOwner->GetDataKind() : MobileDataNone; }

void CMobileSQLiteScanner::Close() {
  if (m_hFile != qx::kInvalidHandle) qx::CloseFileHandle(m_hFile);
  m_hFile = qx::kInvalidHandle;
  m_nFileSize = 0;
  m_nPageSize = 0;
  m_nUsableSize = 0;
  m_nPageCount = 0;
  m_nMaxCells = 0;
  m_nTextEncoding = 0;
  if (m_hWal != qx::kInvalidHandle) qx::CloseFileHandle(m_hWal);
  m_hWal = qx::kInvalidHandle;
  m_walPages.clear();
}

int CMobileSQLiteScanner::Open(const std::wstring& path) {
  Close();
  const qx::FileHandle handle = qx::OpenReadOnly(qx::WideToUtf8(path));
  if (handle == qx::kInvalidHandle || !OpenHandle(handle)) return 0;
  OpenWriteAheadLog(qx::WideToUtf8(path) + "-wal");
  return 1;
}

// The write-ahead log: a 32-byte header (magic, version, page size, checkpoint sequence, two
// salts, a checksum), then frames of a 24-byte header (page number, the database's size in
// pages after a commit or 0, the two salts, a running checksum) and a page image. Frames count
// up to the last commit frame whose salts match and whose checksums run unbroken, as SQLite
// reads them; a later image of a page replaces an earlier one.
void CMobileSQLiteScanner::OpenWriteAheadLog(const std::string& path) {
  const qx::FileHandle wal = qx::OpenReadOnly(path);
  if (wal == qx::kInvalidHandle) return;
  uint8_t header[32];
  uint32_t got = 0;
  int64_t length = 0;
  const uint32_t magic =
      qx::ReadHandleAt(wal, 0, header, sizeof header, &got) && got == sizeof header ? ScanBe32(header) : 0;
  if ((magic != 0x377F0682 && magic != 0x377F0683) || ScanBe32(header + 8) != m_nPageSize ||
      !qx::GetDeviceLength(wal, &length)) {
    qx::CloseFileHandle(wal);
    return;
  }
  const bool bigEndian = magic & 1;
  uint32_t s0 = 0, s1 = 0;
  auto sum = [&](const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i + 8 <= count; i += 8) {
      const uint32_t x0 = bigEndian ? ScanBe32(bytes + i)
                                    : (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                       static_cast<uint32_t>(bytes[i + 3]) << 24);
      const uint32_t x1 = bigEndian ? ScanBe32(bytes + i + 4)
                                    : (bytes[i + 4] | bytes[i + 5] << 8 | bytes[i + 6] << 16 |
                                       static_cast<uint32_t>(bytes[i + 7]) << 24);
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  };
  sum(header, 24);
  if (s0 != ScanBe32(header + 24) || s1 != ScanBe32(header + 28)) {
    qx::CloseFileHandle(wal);
    return;
  }
  std::unordered_map<uint32_t, int64_t> pending;
  std::unordered_map<uint32_t, int64_t> committed;
  uint32_t committedPages = 0;
  std::vector<uint8_t> frame(24 + static_cast<size_t>(m_nPageSize));
  for (int64_t at = 32; at + static_cast<int64_t>(frame.size()) <= length;
       at += static_cast<int64_t>(frame.size())) {
    if (!qx::ReadHandleAt(wal, at, frame.data(), static_cast<uint32_t>(frame.size()), &got) ||
        got != frame.size() || std::memcmp(frame.data() + 8, header + 16, 8) != 0)
      break;
    sum(frame.data(), 8);
    sum(frame.data() + 24, m_nPageSize);
    if (s0 != ScanBe32(frame.data() + 16) || s1 != ScanBe32(frame.data() + 20)) break;
    const uint32_t page = ScanBe32(frame.data());
    if (page == 0) break;
    pending[page] = at + 24;
    if (const uint32_t size = ScanBe32(frame.data() + 4); size != 0) {
      for (const auto& [p, offset] : pending) committed[p] = offset;
      pending.clear();
      committedPages = size;
    }
  }
  if (committed.empty()) {
    qx::CloseFileHandle(wal);
    return;
  }
  // Pages the log adds past the file's end count up to the database's size at the last
  // commit, and only as far as the log holds them (a damaged size cannot make pages up).
  uint32_t lastLogged = 0;
  for (const auto& entry : committed) lastLogged = std::max(lastLogged, entry.first);
  m_hWal = wal;
  m_walPages = std::move(committed);
  m_nPageCount = std::max(m_nPageCount, std::min(committedPages, lastLogged));
}

int CMobileSQLiteScanner::OpenHandle(qx::FileHandle handle) {
  Close();
  m_hFile = handle;
  if (m_hFile == qx::kInvalidHandle) return 0;
  int64_t length = 0;
  uint8_t header[kDatabaseHeaderSize] = {};
  uint32_t got = 0;
  static const char kMagic[] = "SQLite format 3";  // 16 bytes with its zero byte
  if (!qx::GetDeviceLength(m_hFile, &length) || length < static_cast<int64_t>(kDatabaseHeaderSize) ||
      !qx::ReadHandleAt(m_hFile, 0, header, sizeof header, &got) || got != sizeof header ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    Close();
    return 0;
  }
  // Bytes 16-17: the page size, a power of two from 512 to 32768, or 1 for 65536.
  const uint32_t raw = ScanBe16(header + 16);
  const uint32_t pageSize = raw == 1 ? 65536 : raw;
  const uint32_t reserved = header[20];  // bytes at the end of each page that hold no cells
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || pageSize - reserved < kMinUsablePageSize) {
    Close();
    return 0;
  }
  m_nFileSize = static_cast<uint64_t>(length);
  m_nPageSize = pageSize;
  m_nUsableSize = pageSize - reserved;
  m_nPageCount = static_cast<uint32_t>(std::min<uint64_t>(m_nFileSize / pageSize, UINT32_MAX));
  m_nTextEncoding = static_cast<int>(ScanBe32(header + 56));  // 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE
  m_nMaxCells = (m_nUsableSize - 8) / kMinLeafCellWithPointer;
  return 1;
}

bool CMobileSQLiteScanner::ReadPage(uint32_t page, std::vector<uint8_t>* data) {
  if (m_hFile == qx::kInvalidHandle || page < 1 || page > m_nPageCount) return false;
  data->resize(m_nPageSize);
  uint32_t got = 0;
  if (const auto logged = m_walPages.find(page); logged != m_walPages.end())
    return qx::ReadHandleAt(m_hWal, logged->second, data->data(), m_nPageSize, &got) && got == m_nPageSize;
  const int64_t at = static_cast<int64_t>(page - 1) * m_nPageSize;
  return qx::ReadHandleAt(m_hFile, at, data->data(), m_nPageSize, &got) && got == m_nPageSize;
}

uint8_t CMobileSQLiteScanner::GetPageType(uint32_t page) {
  std::vector<uint8_t> data;
  if (!ReadPage(page, &data)) return 0;
  return data[HeaderOffset(page)];
}

int CMobileSQLiteScanner::ReadInteriorPage(uint32_t root) {
  std::vector<bool> visited(static_cast<size_t>(m_nPageCount) + 1, false);
  return WalkTree(root, 0, &visited) ? 1 : 0;
}

// Reads a page of the tree by its own type: a leaf's rows, or an interior page's children in
// key order (each cell's child, then the right-most child), so that rows come in row-id order.
bool CMobileSQLiteScanner::WalkTree(uint32_t page, int depth, std::vector<bool>* visited) {
  if (depth > kMaxTreeDepth || page < 1 || page > m_nPageCount || (*visited)[page] || Stopped()) return false;
  (*visited)[page] = true;
  std::vector<uint8_t> data;
  if (!ReadPage(page, &data)) return false;
  const uint32_t hdr = HeaderOffset(page);
  const uint8_t type = data[hdr];
  if (type == 10 || type == 13) return ReadLeafPage(page) != 0;
  if (type != 2 && type != 5) return false;
  const uint32_t cells = ScanBe16(&data[hdr + 3]);
  const uint32_t pointers = hdr + 12;
  if (cells > m_nMaxCells || pointers + 2 * cells > m_nUsableSize) return false;
  for (uint32_t i = 0; i < cells && !Stopped(); ++i) {
    const uint32_t cell = ScanBe16(&data[pointers + 2 * i]);
    if (cell < pointers + 2 * cells || cell + 4 > m_nUsableSize) continue;  // a damaged pointer
    WalkTree(ScanBe32(&data[cell]), depth + 1, visited);
  }
  const uint32_t rightMost = ScanBe32(&data[hdr + 8]);
  if (rightMost != 0) WalkTree(rightMost, depth + 1, visited);
  return true;
}

int CMobileSQLiteScanner::ReadLeafPage(uint32_t page) {
  std::vector<uint8_t> data;
  if (!ReadPage(page, &data)) return 0;
  const uint32_t hdr = HeaderOffset(page);
  const uint32_t cells = ScanBe16(&data[hdr + 3]);
  const uint32_t pointers = hdr + 8;
  if (cells > m_nMaxCells || pointers + 2 * cells > m_nUsableSize) return 0;
  for (uint32_t i = 0; i < cells && !Stopped(); ++i) {
    const uint32_t cell = ScanBe16(&data[pointers + 2 * i]);
    ReadLiveRowFrom(data, page, cell);
  }
  return 1;
}

bool CMobileSQLiteScanner::ReadLiveRow(uint32_t page, uint32_t offset) {
  std::vector<uint8_t> data;
  return ReadPage(page, &data) && ReadLiveRowFrom(data, page, offset);
}

bool CMobileSQLiteScanner::ReadLiveRowFrom(const std::vector<uint8_t>& data, uint32_t page, uint32_t offset) {
  const CMobileColumnList* columns = Columns();
  const int n = ColumnCount();
  if (n < 1) return false;
  uint64_t rowId = 0;
  std::vector<uint8_t> payload;
  if (offset < HeaderOffset(page) + 8 || !ReadPayload(data, offset, &rowId, &payload)) return false;
  auto* record = new MobileRecord(n);
  if (!DecodeRecord(payload, record)) {
    delete record;
    return false;
  }
  // An "INTEGER PRIMARY KEY" column is stored as NULL: its value is the row id.
  const int alias = columns->RowIdAlias();
  if (alias >= 0 && record->valueTypes[static_cast<size_t>(alias)] == MobileValueNull) {
    record->valueTypes[static_cast<size_t>(alias)] = MobileValueInt64;
    record->values[static_cast<size_t>(alias)].integer = static_cast<int64_t>(rowId);
  }
  // A row the program itself marks deleted ("mark_deleted", else "deleted" holding 1).
  int mark = columns->IndexOf(L"mark_deleted");
  if (mark < 0) mark = columns->IndexOf(L"deleted");
  const bool softDeleted = mark >= 0 && IsMobileInteger(record->valueTypes[static_cast<size_t>(mark)]) &&
                           record->values[static_cast<size_t>(mark)].integer == 1;
  if (softDeleted) {
    record->deleted = 1;
    PushFront(record);
  } else {
    PushBack(record);
  }
  bool counted = Kind() == MobileDataSms || Kind() == MobileDataCalls;
  if (Kind() == MobileDataContacts) {
    const int mime = columns->IndexOf(L"mimetype_id");
    counted = mime < 0 || record->values[static_cast<size_t>(mime)].integer == m_pOwner->GetPhoneMimetypeId();
  }
  if (counted) {
    ++m_nLiveRowCount;
    PostMobileProgress(m_hWnd, 0, static_cast<int>(std::min<uint32_t>(m_nPageCount, INT32_MAX)),
                       FormatUiText(GetUIText(L"MobileScanTitle"), {m_nLiveRowCount}), m_nLiveRowCount, 1);
  }
  return true;
}

// A table leaf cell: payload length, row id, then the payload; what does not fit on the page
// continues on a chain of overflow pages (4 bytes: the next page; then content).
bool CMobileSQLiteScanner::ReadPayload(const std::vector<uint8_t>& page, uint32_t offset, uint64_t* rowId,
                                       std::vector<uint8_t>* payload) {
  const uint8_t* data = page.data();
  const size_t usable = m_nUsableSize;
  size_t pos = offset;
  uint64_t length = 0;
  int used = ReadSqliteVarint(data, usable, pos, &length);
  if (used < 0) return false;
  pos += static_cast<size_t>(used);
  used = ReadSqliteVarint(data, usable, pos, rowId);
  if (used < 0) return false;
  pos += static_cast<size_t>(used);
  if (length > kMaxRowPayload || length > m_nFileSize) return false;
  // How much of the payload the page holds (the file format's rule for table leaf cells).
  const uint64_t u = usable;
  const uint64_t maxLocal = u - 35;
  const uint64_t minLocal = (u - 12) * 32 / 255 - 23;
  uint64_t local = length;
  if (length > maxLocal) {
    const uint64_t k = minLocal + (length - minLocal) % (u - 4);
    local = k <= maxLocal ? k : minLocal;
  }
  if (pos > usable || local > usable - pos) return false;
  payload->assign(data + pos, data + pos + local);
  if (local == length) return true;
  if (usable - pos - local < 4) return false;
  uint32_t next = ScanBe32(data + pos + local);
  uint64_t left = length - local;
  std::vector<uint8_t> overflow;
  while (left > 0) {
    if (next < 2 || !ReadPage(next, &overflow)) return false;
    const uint64_t take = std::min<uint64_t>(left, u - 4);
    payload->insert(payload->end(), overflow.begin() + 4,
                    overflow.begin() + 4 + static_cast<ptrdiff_t>(take));
    left -= take;
    next = ScanBe32(overflow.data());
  }
  return true;
}

// A record: its header (the header's size as a varint, then one serial type per field) and
// the fields' contents. A record may hold fewer fields than the table has columns (columns
// added later): the missing ones are NULL.
bool CMobileSQLiteScanner::DecodeRecord(const std::vector<uint8_t>& payload, MobileRecord* record) {
  const size_t n = static_cast<size_t>(record->columnCount);
  uint64_t headerSize = 0;
  const int used = ReadSqliteVarint(payload.data(), payload.size(), 0, &headerSize);
  if (used < 0 || headerSize < static_cast<uint64_t>(used) || headerSize > payload.size()) return false;
  std::vector<uint64_t> sizes;
  size_t pos = static_cast<size_t>(used);
  uint64_t contents = 0;
  while (pos < headerSize) {
    uint64_t serial = 0;
    const int len = ReadSqliteVarint(payload.data(), static_cast<size_t>(headerSize), pos, &serial);
    int type = 0;
    uint64_t size = 0;
    if (len < 0 || sizes.size() >= n || !SqliteSerialType(serial, &type, &size)) return false;
    if (size > payload.size()) return false;
    record->valueTypes[sizes.size()] = type;
    sizes.push_back(size);
    contents += size;
    pos += static_cast<size_t>(len);
  }
  if (sizes.empty() || headerSize + contents != payload.size()) return false;
  for (size_t i = sizes.size(); i < n; ++i) record->valueTypes[i] = MobileValueNull;
  size_t at = static_cast<size_t>(headerSize);
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (!DecodeValue(payload.data() + at, record->valueTypes[i], sizes[i], &record->values[i])) return false;
    at += static_cast<size_t>(sizes[i]);
  }
  return true;
}

bool CMobileSQLiteScanner::DecodeValue(const uint8_t* bytes, int type, uint64_t size,
                                       MobileValue* value) const {
  value->integer = 0;
  value->text.clear();
  switch (type) {
    case MobileValueInt8:
    case MobileValueInt16:
    case MobileValueInt24:
    case MobileValueInt32:
    case MobileValueInt48:
    case MobileValueInt64: {
      // Big-endian two's complement, sign-extended from its own width.
      uint64_t v = 0;
      for (uint64_t i = 0; i < size; ++i) v = (v << 8) | bytes[i];
      const unsigned shift = static_cast<unsigned>(64 - 8 * size);
      value->integer = shift ? static_cast<int64_t>(v << shift) >> shift : static_cast<int64_t>(v);
      return true;
    }
    case MobileValueOne:
      value->integer = 1;
      return true;
    case MobileValueBlob:
      return false;  // rows with a blob are not listed
    case MobileValueText:
      value->text = DecodeText(bytes, static_cast<size_t>(size));
      return true;
    default:
      return true;
  }
}

std::wstring CMobileSQLiteScanner::DecodeText(const uint8_t* bytes, size_t size) const {
  if (m_nTextEncoding == 2) return qx::Utf16LeBytesToWide(bytes, size);
  if (m_nTextEncoding == 3) {
    std::vector<uint8_t> swapped(bytes, bytes + size);
    for (size_t i = 0; i + 1 < size; i += 2) std::swap(swapped[i], swapped[i + 1]);
    return qx::Utf16LeBytesToWide(swapped.data(), swapped.size());
  }
  return qx::Utf8ToWide(std::string(reinterpret_cast<const char*>(bytes), size));
}

void CMobileSQLiteScanner::PushFront(MobileRecord* record) {
  record->prev = nullptr;
  record->next = m_pFirstRecord;
  if (m_pFirstRecord) m_pFirstRecord->prev = record;
  m_pFirstRecord = record;
  if (!m_pLastRecord) m_pLastRecord = record;
  ++m_nRecordCount;
}

void CMobileSQLiteScanner::PushBack(MobileRecord* record) {
  record->next = nullptr;
  record->prev = m_pLastRecord;
  if (m_pLastRecord) m_pLastRecord->next = record;
  m_pLastRecord = record;
  if (!m_pFirstRecord) m_pFirstRecord = record;
  ++m_nRecordCount;
}

void CMobileSQLiteScanner::Remove(MobileRecord* record) {
  if (record->prev) record->prev->next = record->next;
  if (record->next) record->next->prev = record->prev;
  if (m_pFirstRecord == record) m_pFirstRecord = record->next;
  if (m_pLastRecord == record) m_pLastRecord = record->prev;
  --m_nRecordCount;
  delete record;
}

void CMobileSQLiteScanner::FreeRecords() {
  while (m_pFirstRecord) Remove(m_pFirstRecord);
}

void CMobileSQLiteScanner::Reset(bool keepRows) {
  m_nLiveRowCount = 0;
  m_blocks.clear();
  m_blockOffsets.clear();
  Close();
  if (!keepRows) FreeRecords();
}
