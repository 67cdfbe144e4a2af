/*
 * Holds one table's columns in table order and finds one by name or as row-id alias; Load fills
 * the same members.
 */
#include "phone/MobileColumnList.h"

#include <algorithm>

void CMobileColumnList::Clear() {
  m_columns.clear();
  m_nNameCount = 0;
}

void CMobileColumnList::Add(const MobileColumn& column) {
  m_columns.push_back(column);
  ++m_nNameCount;
}

int CMobileColumnList::IndexOf(const std::wstring& name) const {
  // Load also stores columns that came without a name but does not count them, so the search stops
  // at the smaller number.
  const int counted = std::min(m_nNameCount, Count());
  for (int i = 0; i < counted; ++i) {
    if (m_columns[static_cast<size_t>(i)].name == name) return i;
  }
  return -1;
}

int CMobileColumnList::RowIdAlias() const {
  int alias = -1;
  for (int i = 0; i < Count(); ++i) {
    const MobileColumn& c = m_columns[static_cast<size_t>(i)];
    if (c.primaryKey == 0) continue;
    // With key places 1 and 2, the second key column lands here.
    if (alias >= 0 || c.primaryKey != 1) return -1;  // a primary key of several columns
    std::wstring upper;
    for (wchar_t ch : c.declaredType) upper += static_cast<wchar_t>(ch >= L'a' && ch <= L'z' ? ch - 32 : ch);
    if (upper != L"INTEGER") return -1;
    alias = i;
  }
  return alias;
}
