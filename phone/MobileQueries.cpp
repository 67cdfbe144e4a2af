/*
 * Answers questions about a phone database's tables, columns and contacts, with a connection of
 * its own for each query. A query function builds a CQuery, which opens the file through
 * OpenEvidenceDatabase and prepares the SQL; Ready must be checked before values are bound, then
 * Step walks the rows and the destructor closes everything. Where several rows hold an integer,
 * the last one wins. Nothing is shared between calls except the column list that Load fills.
 */
#include "phone/MobileQueries.h"

#include <sqlite3.h>

#include "phone/MobileColumnList.h"
#include "phone/MobileTypes.h"
#include "platform/qx_strings.h"

namespace {

// A prepared statement on an evidence database, both closed when it goes.
class CQuery {
 public:
  CQuery(const std::wstring& path, const char* sql) {
    m_pDb = OpenEvidenceDatabase(qx::WideToUtf8(path));
    if (m_pDb && sqlite3_prepare_v2(m_pDb, sql, -1, &m_pStmt, nullptr) != SQLITE_OK) m_pStmt = nullptr;
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  ~CQuery() {
    if (m_pStmt) sqlite3_finalize(m_pStmt);
    if (m_pDb) sqlite3_close(m_pDb);
  }
  CQuery(const CQuery&) = delete;
  CQuery& operator=(const CQuery&) = delete;

  bool Ready() const { return m_pStmt != nullptr; }
  sqlite3_stmt* Stmt() const { return m_pStmt; }
  // An error ends the rows just like their normal end, so a damaged page leaves callers with what
  // was read before it.
  bool Step() { return m_pStmt && sqlite3_step(m_pStmt) == SQLITE_ROW; }

 private:
  sqlite3* m_pDb = nullptr;
  sqlite3_stmt* m_pStmt = nullptr;
};

// sqlite3_column_text has to run before sqlite3_column_bytes, since it may convert the value and
// so change its length. Passing the length keeps text after an embedded zero byte; NULL becomes an
// empty string.
std::wstring ColumnText(sqlite3_stmt* stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  if (!text) return std::wstring();
  return qx::Utf8ToWide(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
}

}  // namespace

std::string MakeImmutableUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

sqlite3* OpenEvidenceDatabase(const std::string& path) {
  if (path.empty()) return nullptr;
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(MakeImmutableUri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed too;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// A file that is no database usually opens without complaint and fails only when the query is
// prepared, which gives -1. ReadToolsDatabases treats -1 and 0 alike and deletes a carved file for
// either.
long long GetRootPage(int kind, const std::wstring& path) {
  const char* table = MobileTableName(kind);
  if (!table) return 0;
  CQuery q(path, "SELECT rootpage FROM sqlite_master WHERE type='table' AND name=?1");
  if (!q.Ready()) return -1;
  sqlite3_bind_text(q.Stmt(), 1, table, -1, SQLITE_STATIC);
  long long root = 0;
  while (q.Step()) {
    for (int i = 0; i < sqlite3_column_count(q.Stmt()); ++i) {
      const char* name = sqlite3_column_name(q.Stmt(), i);
      if (name && sqlite3_stricmp(name, "rootpage") == 0 &&
          sqlite3_column_type(q.Stmt(), i) == SQLITE_INTEGER)
        root = sqlite3_column_int64(q.Stmt(), i);
    }
  }
  return root;
}

bool CMobileColumnList::Load(int kind, const std::wstring& path) {
  Clear();
  const char* table = MobileTableName(kind);
  if (!table) return false;
  const std::string sql = std::string("PRAGMA table_info('") + table + "')";
  CQuery q(path, sql.c_str());
  if (!q.Ready()) return false;
  while (q.Step()) {
    MobileColumn column;
    bool named = false;
    for (int i = 0; i < sqlite3_column_count(q.Stmt()); ++i) {
      const char* name = sqlite3_column_name(q.Stmt(), i);
      if (!name) continue;
      if (std::string_view(name) == "name") {
        column.name = ColumnText(q.Stmt(), i).substr(0, 127);
        named = true;
      } else if (std::string_view(name) == "type") {
        column.declaredType = ColumnText(q.Stmt(), i).substr(0, 127);
      } else if (std::string_view(name) == "pk") {
        column.primaryKey = sqlite3_column_int(q.Stmt(), i);
      }
    }
    m_columns.push_back(column);
    if (named) ++m_nNameCount;
  }
  return m_nNameCount > 0;
}

bool GetMimetypeId(const std::wstring& path, const std::wstring& mimetype, int* id) {
  CQuery q(path, "SELECT _id FROM mimetypes WHERE mimetype=?1");
  if (!q.Ready()) return false;
  const std::string text = qx::WideToUtf8(mimetype);
  // SQLite copies the text here, because text is destroyed before q finalizes the statement.
  sqlite3_bind_text(q.Stmt(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  while (q.Step()) {
    if (sqlite3_column_type(q.Stmt(), 0) == SQLITE_INTEGER && id) *id = sqlite3_column_int(q.Stmt(), 0);
  }
  return true;
}

int IsRawContactDeleted(const std::wstring& path, long long rawContactId) {
  CQuery q(path, "SELECT deleted FROM raw_contacts WHERE _id=?1");
  if (!q.Ready()) return -1;
  sqlite3_bind_int64(q.Stmt(), 1, rawContactId);
  int result = -1;
  while (q.Step()) {
    if (sqlite3_column_type(q.Stmt(), 0) == SQLITE_INTEGER)
      result = sqlite3_column_int64(q.Stmt(), 0) == 1 ? 1 : 0;
  }
  return result;
}

int GetMaxMimetypeId(const std::wstring& path) {
  CQuery q(path, "SELECT max(_id) FROM mimetypes");
  if (!q.Ready()) return 0;
  int result = 0;
  while (q.Step()) {
    // max() over an empty table still returns one row, holding NULL, so result stays 0.
    if (sqlite3_column_type(q.Stmt(), 0) == SQLITE_INTEGER) result = sqlite3_column_int(q.Stmt(), 0);
  }
  return result;
}
