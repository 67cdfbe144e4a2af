// Page-level row recovery from an SQLite 3 database file: the live rows of a table read from
// its b-tree, and deleted rows carved out of the freed space of its pages.
//
// The file is read as the published SQLite database file format describes it (the header,
// b-tree pages, cells, overflow pages, records and varints), without the SQLite library:
// SQLite serves only the schema queries that give the scanner its inputs (the root page, the
// column list and the mimetype ids). Every number read from the file is checked against the
// page and the file before it is used; caps are in sqlite_limits.h.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "phone/MobileTypes.h"
#include "platform/qx_fileio.h"

class CMobileWorker;
class CMobileColumnList;

// Reads an SQLite varint (big-endian base 128, at most 9 bytes, the ninth giving 8 bits) at
// pos of data: the bytes used, or -1 when it runs past size.
int ReadSqliteVarint(const uint8_t* data, size_t size, size_t pos, uint64_t* value);

// The value type and content size of a record's serial type; false for the reserved 10 and 11.
bool SqliteSerialType(uint64_t serial, int* type, uint64_t* size);

// One carving candidate: a freed cell whose first bytes became a free-block header.
struct MobileFreeBlock {
  uint16_t blockSize = 0;   // from the free-block header
  uint64_t fileOffset = 0;  // where the block begins in the file
  int typesParsed = 0;      // serial types read for it
  int skip = 0;             // bytes between the 4-byte block header and the first serial type
};

class CMobileSQLiteScanner {
 public:
  explicit CMobileSQLiteScanner(CMobileWorker* owner);
  ~CMobileSQLiteScanner();
  CMobileSQLiteScanner(const CMobileSQLiteScanner&) = delete;
  CMobileSQLiteScanner& operator=(const CMobileSQLiteScanner&) = delete;

  // Opens a database file read-only and reads its header: 1, or 0 when the file cannot be
  // opened or its header is unusable (no "SQLite format 3" header, a page size that is not a
  // power of two from 512 to 65536, a usable page size below the format's minimum). When its
  // write-ahead log ("-wal") lies beside it, the pages of the log's committed transactions are
  // read in place of the file's, as SQLite itself would read them.
  int Open(const std::wstring& path);
  // The same over a handle opened for reading, which the scanner owns from now on (closed
  // also when the header is unusable).
  int OpenHandle(qx::FileHandle handle);
  void Close();

  // The type byte of a page (2 and 5 interior, 10 and 13 leaf), 0 when it cannot be read.
  uint8_t GetPageType(uint32_t page);

  // The live rows below an interior page: every child is read by its own type, to any depth.
  // 1 when the page was read, 0 when not.
  int ReadInteriorPage(uint32_t root);
  // The live rows of a leaf page: 1, or 0 when the page cannot be read or is damaged.
  int ReadLeafPage(uint32_t page);
  // Reads the cell at offset of a leaf page as a row of the table; true when it was listed.
  bool ReadLiveRow(uint32_t page, uint32_t offset);

  // Carves deleted rows out of the freed space of every page from first to the end of the
  // file: 1, or 0 without an owner or column list.
  int CarveDeletedRows(uint32_t first);

  // Contacts: keeps the phone-number rows of table "data" with the contact's name beside
  // them (the database at path answers the mimetype and raw-contact queries).
  bool MakeContactRows(const std::wstring& path, int phoneId, int nameId);
  // Writes each record's column roles for the lists; false when a needed column is missing.
  bool AssignRoles();
  // Frees rows that repeat another row's shown values.
  bool RemoveDuplicates();

  // Clears the counters and the per-column arrays and closes the file; frees every record
  // unless keepRows.
  void Reset(bool keepRows);

  // The rows found so far, live and deleted, in the list's order.
  MobileRecord* FirstRecord() const { return m_pFirstRecord; }
  int RecordCount() const { return m_nRecordCount; }
  int LiveRowCount() const { return m_nLiveRowCount; }
  void SetNotifyWindow(qx::WindowId window) { m_hWnd = window; }

  // Header values of the open file.
  uint32_t PageSize() const { return m_nPageSize; }
  uint32_t PageCount() const { return m_nPageCount; }
  // Pages read from the write-ahead log instead of the file.
  size_t LogPageCount() const { return m_walPages.size(); }
  int TextEncoding() const { return m_nTextEncoding; }

 private:
  // A row's serial types and contents, as read from a record.
  struct RecordFields {
    std::vector<int> types;
    std::vector<uint64_t> sizes;
  };

  bool Stopped() const;
  const CMobileColumnList* Columns() const;
  int ColumnCount() const;
  int Kind() const;

  bool ReadPage(uint32_t page, std::vector<uint8_t>* data);
  void OpenWriteAheadLog(const std::string& path);
  uint32_t HeaderOffset(uint32_t page) const { return page == 1 ? kHeaderBytes : 0; }
  bool WalkTree(uint32_t page, int depth, std::vector<bool>* visited);
  bool ReadLiveRowFrom(const std::vector<uint8_t>& data, uint32_t page, uint32_t offset);
  bool ReadPayload(const std::vector<uint8_t>& page, uint32_t offset, uint64_t* rowId,
                   std::vector<uint8_t>* payload);
  bool DecodeRecord(const std::vector<uint8_t>& payload, MobileRecord* record);
  bool DecodeValue(const uint8_t* bytes, int type, uint64_t size, MobileValue* value) const;
  std::wstring DecodeText(const uint8_t* bytes, size_t size) const;

  // Carving.
  void CollectFreeBlocks(uint32_t page, const std::vector<uint8_t>& data);
  bool ReadCarvedRow(const std::vector<uint8_t>& data, uint64_t pageStart, const MobileFreeBlock& block,
                     MobileRecord* record, bool* blob);
  bool SizePlausible(int column, uint64_t size) const;
  bool TypePlausible(int column, int type) const;
  bool ValidateCarvedRow(MobileRecord* record);

  // The record list.
  void PushFront(MobileRecord* record);
  void PushBack(MobileRecord* record);
  void Remove(MobileRecord* record);  // unlinks and frees
  void FreeRecords();

  static constexpr uint32_t kHeaderBytes = 100;

  qx::WindowId m_hWnd = qx::kNoWindow;
  CMobileWorker* m_pOwner;
  MobileRecord* m_pFirstRecord = nullptr;
  MobileRecord* m_pLastRecord = nullptr;
  int m_nRecordCount = 0;
  int m_nLiveRowCount = 0;
  uint32_t m_nPageCount = 0;
  std::vector<MobileFreeBlock> m_blocks;  // the candidates of the page being carved
  std::unordered_set<uint64_t> m_blockOffsets;
  qx::FileHandle m_hFile = qx::kInvalidHandle;
  uint64_t m_nFileSize = 0;
  uint32_t m_nPageSize = 0;
  uint32_t m_nUsableSize = 0;  // page size less the reserved bytes at the end of each page
  int m_nTextEncoding = 0;
  uint32_t m_nMaxCells = 0;
  qx::FileHandle m_hWal = qx::kInvalidHandle;        // the write-ahead log, when one is read
  std::unordered_map<uint32_t, int64_t> m_walPages;  // page -> offset of its newest committed image
};
