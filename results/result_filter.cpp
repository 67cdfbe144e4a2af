/*
 * Decides which rows of a result list are checked or shown, in what order they stand, and how the
 * check totals change. ApplyFilterKeys walks the rows once and reduces each to a yes or no, by a
 * check-all marker, the name filter's state or a match against the keys, then stores it through
 * IFilterRows. Sorting leaves the rows alone: SortRowOrder returns row indices, and the caller
 * asks CSortToggles for the direction before a sort and flips it afterwards. The functions keep no
 * state between calls; what lasts is in the rows, the toggles and the counters.
 */
#include "results/result_filter.h"

#include <algorithm>
#include <cwctype>
#include <numeric>

#include "results/category_tree.h"
#include "results/check_tree.h"

namespace qxresults {

namespace {

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// A folder path with its drive letter in upper case, as the folder tree's keys have it.
std::wstring NormalizeDrive(std::wstring path) {
  // "c:\Docs" becomes "C:\Docs"; a path without a colon in second place is returned as it came.
  if (path.size() >= 2 && path[1] == L':') path[0] = static_cast<wchar_t>(std::towupper(path[0]));
  return path;
}

bool FolderKeyMatches(const std::wstring& path, const std::wstring& key, const std::wstring& rootDir) {
  // The root-files node of a drive: only the drive's root itself.
  if (!rootDir.empty() && Contains(key, rootDir)) return path == NormalizeDrive(key.substr(0, 3));
  // A match anywhere in the path is enough, so files in subfolders match their parent folder's
  // key.
  return Contains(path, key);
}

// Whether a row takes part in a check fill that has a clicked key.
bool ConsideredForClickedKey(const IFilterRows& rows, size_t row, const FillRequest& req) {
  const std::wstring& k = req.clicked.key;
  switch (req.filter) {
    case kCategoryFilter: {
      const std::wstring ext = rows.GetExtension(row);
      // The clicked node may be a whole category or a single extension.
      return IsCategoryName(k) ? GetExtensionCategoryName(ext) == k : ext == k;
    }
    case kFolderFilter: {
      if (rows.IsRawItem(row)) return false;
      const std::wstring path = NormalizeDrive(rows.GetPath(row));
      // The root-files node: the rows of its drive.
      if (!req.rootDirLabel.empty() && Contains(k, req.rootDirLabel)) {
        // Wider than FolderKeyMatches: for a key starting "d:\", a file in "D:\Docs" takes part
        // here, though that key does not match it. Whether it ends up checked is left to
        // MatchesKeys and the full key set.
        return path.compare(0, 3, NormalizeDrive(k.substr(0, 3))) == 0;
      }
      return Contains(path, k);
    }
    case kDateFilter:
      return !rows.IsRawItem(row) && Contains(rows.GetTimeText(row), k);
    default:
      return true;
  }
}

bool MatchesKeys(const IFilterRows& rows, size_t row, const FillRequest& req) {
  const auto& keys = req.keys;
  switch (req.filter) {
    case kCategoryFilter: {
      const std::wstring ext = rows.GetExtension(row);
      // Whole extensions are compared, not parts, and a category name among the keys is not
      // expanded into its extensions.
      return std::find(keys.begin(), keys.end(), ext) != keys.end();
    }
    case kFolderFilter: {
      if (rows.IsRawItem(row)) return false;
      const std::wstring path = NormalizeDrive(rows.GetPath(row));
      return std::any_of(keys.begin(), keys.end(),
                         [&](const std::wstring& k) { return FolderKeyMatches(path, k, req.rootDirLabel); });
    }
    case kDateFilter: {
      if (rows.IsRawItem(row)) return false;
      const std::wstring time = rows.GetTimeText(row);
      return std::any_of(keys.begin(), keys.end(), [&](const std::wstring& k) { return Contains(time, k); });
    }
    // The name filter: one key found in the name is enough, and case counts.
    default: {
      const std::wstring name = rows.GetName(row);
      return std::any_of(keys.begin(), keys.end(), [&](const std::wstring& k) { return Contains(name, k); });
    }
  }
}

}  // namespace

size_t ApplyFilterKeys(IFilterRows& rows, const FillRequest& req) {
  if (req.keys.empty()) return 0;
  const bool checks = req.mode == FillMode::kChecks;
  const bool treeFilter = req.filter >= kCategoryFilter && req.filter <= kDateFilter;
  // The markers are honoured only in checks mode, under a tree filter and with the root clicked;
  // otherwise the same text is matched as an ordinary key.
  int marker = -1;  // 1 check all, 0 uncheck all, -1 none
  if (checks && treeFilter && req.clicked.isRoot) {
    if (req.keys.front() == kCheckAllKey) marker = 1;
    if (req.keys.front() == kUncheckAllKey) marker = 0;
  }
  size_t changed = 0;
  const size_t n = rows.GetRowCount();
  for (size_t row = 0; row < n; ++row) {
    if (!rows.HasItem(row)) continue;
    bool m;
    if (marker >= 0) {
      m = marker == 1;
    } else if (checks && req.filter == kNameFilter) {
      // Hidden rows keep their check state when "check all" is used under the name filter.
      if (!rows.IsVisible(row)) continue;
      // The key's text plays no part here, but keys must still hold something or the function
      // returns at its start.
      m = req.checkAllState;
    } else {
      // Example: with "jpg" clicked and keys holding just "png", jpg rows are unchecked and png
      // rows are left as they were.
      if (checks && treeFilter && req.clicked.hasKey && !ConsideredForClickedKey(rows, row, req)) continue;
      m = MatchesKeys(rows, row, req);
    }
    if (checks) {
      // Compared before the set, since afterwards the old state is lost. The setter runs even when
      // nothing changes.
      if (rows.IsChecked(row) != m) ++changed;
      rows.SetChecked(row, m);
    } else {
      if (rows.IsVisible(row) != m) ++changed;
      rows.SetVisible(row, m);
    }
  }
  return changed;
}

// ---- sorting ----

SortColumn SortColumnFromHeader(const std::wstring& headerName) {
  std::wstring lower = headerName;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  if (lower == L"filename") return SortColumn::kName;
  if (lower == L"filesize") return SortColumn::kSize;
  if (lower == L"filepath") return SortColumn::kPath;
  if (lower == L"lastmodify") return SortColumn::kTime;
  return SortColumn::kNone;
}

bool CSortToggles::NextDescending(SortColumn column) const {
  const int i = static_cast<int>(column);
  // kNone is -1 and falls outside the array, so it gets the default, descending. Asking does not
  // change the toggle; that takes a call to Flip.
  return i >= 0 && i < 4 ? !m_bAscendingNext[i] : true;
}

void CSortToggles::Flip(SortColumn column) {
  const int i = static_cast<int>(column);
  if (i >= 0 && i < 4) m_bAscendingNext[i] = !m_bAscendingNext[i];
}

namespace {

// Sorts row indices by a key that get reads from each row, and leaves the rows where they are.
template <typename Key>
std::vector<size_t> OrderBy(const IFilterRows& rows, bool descending,
                            Key (*get)(const IFilterRows&, size_t)) {
  const size_t n = rows.GetRowCount();
  std::vector<size_t> withItem;
  std::vector<size_t> without;
  withItem.reserve(n);
  for (size_t i = 0; i < n; ++i) (rows.HasItem(i) ? withItem : without).push_back(i);
  // Indexed by row number, not by sorted position. Each key is read once here, not at every
  // comparison of the sort.
  std::vector<Key> keys(n);
  for (size_t i : withItem) keys[i] = get(rows, i);
  // Descending swaps the operands instead of reversing the result, so equal rows keep their list
  // order both ways: sizes 5, 9, 5 give 1, 0, 2 descending and 0, 2, 1 ascending.
  std::stable_sort(withItem.begin(), withItem.end(),
                   [&](size_t a, size_t b) { return descending ? keys[b] < keys[a] : keys[a] < keys[b]; });
  withItem.insert(withItem.end(), without.begin(), without.end());
  return withItem;
}

// UTF-16 code units of a wide text, so that the order is the same on every platform.
std::u16string Units(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    const uint32_t cp = static_cast<uint32_t>(c);
    if (cp >= 0x10000) {
      // Where wchar_t has 32 bits, a character above 0xFFFF is split into a surrogate pair:
      // 0x1F600 becomes 0xD83D, 0xDE00. It then sorts before 0xFF21, as it does where wchar_t has
      // 16 bits.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string NameKey(const IFilterRows& r, size_t i) { return Units(r.GetName(i)); }
std::u16string PathKey(const IFilterRows& r, size_t i) { return Units(r.GetPath(i)); }
// Times are ordered by their text, character by character, not by a time value.
std::u16string TimeKey(const IFilterRows& r, size_t i) { return Units(r.GetTimeText(i)); }
uint64_t SizeKey(const IFilterRows& r, size_t i) { return r.GetSize(i); }
// std::string compares its chars as unsigned bytes (char_traits<char>::compare uses memcmp).
std::string RawNameKey(const IFilterRows& r, size_t i) { return r.GetRawName(i); }

}  // namespace

std::vector<size_t> SortRowOrder(const IFilterRows& rows, SortColumn column, bool descending) {
  // The first row that has an item decides for the whole list, so a list is expected to hold one
  // kind of item.
  bool raw = false;
  for (size_t i = 0; i < rows.GetRowCount(); ++i) {
    if (rows.HasItem(i)) {
      raw = rows.IsRawItem(i);
      break;
    }
  }
  switch (column) {
    case SortColumn::kName:
      return raw ? OrderBy<std::string>(rows, descending, RawNameKey)
                 : OrderBy<std::u16string>(rows, descending, NameKey);
    case SortColumn::kSize:
      return OrderBy<uint64_t>(rows, descending, SizeKey);
    case SortColumn::kPath:
      // Empty tells the caller that there is no new order to apply; a list without rows gives the
      // same result.
      if (raw) return {};
      return OrderBy<std::u16string>(rows, descending, PathKey);
    case SortColumn::kTime:
      if (raw) return {};
      return OrderBy<std::u16string>(rows, descending, TimeKey);
    default:
      return {};
  }
}

// ---- checks ----

void CheckCounters::Add(bool checked, uint64_t size) {
  if (checked) {
    ++count;
    bytes += size;
  } else {
    // Never below zero: a toggle the counters did not see first cannot wrap them.
    count = count > 0 ? count - 1 : 0;
    // With 100 bytes counted, taking off 300 leaves 0.
    bytes = bytes > size ? bytes - size : 0;
  }
}

bool AllVisibleChecked(const IFilterRows& rows) {
  for (size_t i = 0; i < rows.GetRowCount(); ++i) {
    // Hidden rows and rows without an item do not count against the result.
    if (rows.HasItem(i) && rows.IsVisible(i) && !rows.IsChecked(i)) return false;
  }
  return true;
}

}  // namespace qxresults
