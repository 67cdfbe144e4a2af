// The column list of the table the row scanner reads, from the table's schema.
#pragma once

#include <string>
#include <vector>

#include "platform/qx_messages.h"

class CMobileWorker;

// One column of the table, in table order.
struct MobileColumn {
  std::wstring name;          // at most 128 characters
  std::wstring declaredType;  // as declared ("INTEGER", "TEXT", ...), at most 128 characters
  int primaryKey = 0;         // its place in the primary key (1 and up), 0 outside it
};

class CMobileColumnList {
 public:
  explicit CMobileColumnList(CMobileWorker* worker = nullptr) : m_pWorker(worker) {}

  // Empties the list, then reads the columns of the data kind's table from the database at
  // path ("PRAGMA table_info"). True when at least one column name was read; false for another
  // kind and when the database cannot be opened or the query prepared.
  bool Load(int kind, const std::wstring& path);

  void Clear();

  // The place of the first column named name exactly (case-sensitive), -1 when none.
  int IndexOf(const std::wstring& name) const;

  // The column holding the row id when the table has one ("INTEGER PRIMARY KEY": the only
  // primary-key column, declared INTEGER); -1 otherwise.
  int RowIdAlias() const;

  int Count() const { return static_cast<int>(m_columns.size()); }
  int NameCount() const { return m_nNameCount; }
  const MobileColumn& At(int i) const { return m_columns[static_cast<size_t>(i)]; }
  // Test and tool use: the columns given directly.
  void Add(const MobileColumn& column);

  void SetNotifyWindow(qx::WindowId window) { m_hWnd = window; }
  CMobileWorker* GetWorker() const { return m_pWorker; }

 private:
  std::vector<MobileColumn> m_columns;
  int m_nNameCount = 0;
  qx::WindowId m_hWnd = qx::kNoWindow;
  CMobileWorker* m_pWorker;
};
