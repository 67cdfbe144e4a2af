// What the result list's filters decide, without windows: which rows a set of filter keys
// shows or checks, the order a column header sorts the rows into, and the check counters.
//
// The rows are reached through IFilterRows (the main window's list and result store, or a
// fake in tests). The key sets come from the filter trees (folder, date and category keys,
// or a check-all marker) or from the name filter's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxresults {

// Which filter drives the list.
enum ResultFilter : int { kCategoryFilter = 0, kFolderFilter = 1, kDateFilter = 2, kNameFilter = 3 };

// The check key of the name filter: no row's data can hold it.
inline constexpr wchar_t kNameFilterCheckKey[] = L":\\?QXRFILTERBYNAME<>|";

class IFilterRows {
 public:
  virtual ~IFilterRows() = default;
  virtual size_t GetRowCount() const = 0;
  // False when the row has no item.
  virtual bool HasItem(size_t row) const = 0;
  // A deep-scan find (no folder, no time).
  virtual bool IsRawItem(size_t row) const = 0;
  virtual std::wstring GetName(size_t row) const = 0;
  // The deep-scan find's name as stored (8-bit), for sorting by bytes.
  virtual std::string GetRawName(size_t row) const = 0;
  virtual std::wstring GetExtension(size_t row) const = 0;
  virtual std::wstring GetPath(size_t row) const = 0;
  virtual std::wstring GetTimeText(size_t row) const = 0;
  virtual uint64_t GetSize(size_t row) const = 0;
  virtual bool IsChecked(size_t row) const = 0;
  virtual bool IsVisible(size_t row) const = 0;
  // The item's check state and the row's mirror of it.
  virtual void SetChecked(size_t row, bool checked) = 0;
  virtual void SetVisible(size_t row, bool visible) = 0;
};

enum class FillMode { kChecks, kVisibility };

// The last clicked node of the filter tree (checks mode with a tree filter only).
struct ClickedNode {
  bool isRoot = false;
  bool hasKey = false;
  std::wstring key;
};

struct FillRequest {
  std::vector<std::wstring> keys;
  int filter = kCategoryFilter;
  FillMode mode = FillMode::kVisibility;
  ClickedNode clicked;
  // Checks mode under the name filter: the new state of "check all".
  bool checkAllState = false;
  // The label of the folder tree's root-files node.
  std::wstring rootDirLabel;
};

// Applies keys to every row: sets check states or visibility. Nothing for empty keys.
// Returns the number of rows changed.
size_t ApplyFilterKeys(IFilterRows& rows, const FillRequest& request);

// ---- sorting ----

enum class SortColumn { kNone = -1, kName = 0, kSize = 1, kPath = 2, kTime = 3 };

// The column of a header name ("FileName", "FileSize", "FilePath", "LastModify"), compared
// without regard to case; kNone for others.
SortColumn SortColumnFromHeader(const std::wstring& headerName);

// The four direction toggles: each column sorts descending first and flips after each sort.
class CSortToggles {
 public:
  bool NextDescending(SortColumn column) const;
  void Flip(SortColumn column);

 private:
  bool m_bAscendingNext[4] = {false, false, false, false};
};

// The rows' new order (row indices), or empty when the column does not sort these rows
// (path and time of deep-scan finds, kNone). Rows without an item go last.
std::vector<size_t> SortRowOrder(const IFilterRows& rows, SortColumn column, bool descending);

// ---- checks ----

struct CheckCounters {
  uint64_t count = 0;
  uint64_t bytes = 0;
  void Add(bool checked, uint64_t size);
};

// True when every visible row's item is checked (also when no row is visible).
bool AllVisibleChecked(const IFilterRows& rows);

}  // namespace qxresults
