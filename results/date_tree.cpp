/*
 * Sorts time texts into a tree of years and month-day nodes, and turns those nodes back into date
 * keys. AddEntry cuts year, month and day out of the text by position and counts the entry at the
 * root, then the year, then the day. The key methods go the other way and have only the labels to
 * work from, so g_strDateFormat must stay the same while labels made with it are in the tree.
 */
#include "results/date_tree.h"

#include "common/language/ui_texts.h"

namespace qxresults {

std::wstring FormatMonthDay(const std::wstring& format, const std::wstring& month, const std::wstring& day) {
  std::wstring out;
  int arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
      // The first "%s" takes the month and the second the day; a third or later one adds nothing.
      out += arg == 0 ? month : arg == 1 ? day : std::wstring();
      ++arg;
      ++i;
    } else if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

namespace {

// The separators of the date format: its text without the "%s".
std::wstring DateSeparators() {
  std::wstring seps;
  const std::wstring& f = g_strDateFormat;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == L'%' && i + 1 < f.size() && f[i + 1] == L's') {
      ++i;
    } else {
      seps += f[i];
    }
  }
  return seps;
}

}  // namespace

bool CTimeTreeCtrl::AddEntry(const std::wstring& timeText, int checked) {
  const std::wstring year = timeText.substr(0, 4);
  // For "2019-05-21  10:00" the rest is "05-21  10:00", which gives month "05" and day "21". The
  // length test keeps substr from throwing on a shorter text, which then fails for want of a dash.
  const std::wstring rest = timeText.size() > 5 ? timeText.substr(5) : std::wstring();
  const size_t dash = rest.find(L'-');
  if (dash == std::wstring::npos) return false;
  const std::wstring month = rest.substr(0, dash);
  const std::wstring day = rest.substr(dash + 1, 2);

  bool rootNew = false;
  TreeIndexNode* root = CountRoot(g_strAllDate, checked, &rootNew);
  if (root == nullptr) return true;
  if (TreeIndexNode* yearNode = CountChild(root, year, 0, checked)) {
    CountChild(yearNode, FormatMonthDay(g_strDateFormat, month, day), 0, checked);
  }
  if (rootNew) ShowNewRoot();
  return true;
}

// Rebuilds the key from two labels. With the format "%s/%s." the leaf "05/21.(3)" under "2019(7)"
// loses its count, "/" becomes "-", "." is dropped, and the key is "2019-05-21".
bool CTimeTreeCtrl::AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const {
  const std::wstring seps = DateSeparators();
  // A format without separators gives month and day texts that cannot be told apart.
  if (seps.empty()) return false;
  std::wstring label;
  GetItemLabel(leaf, label);
  std::wstring md;
  for (wchar_t c : CutBeforeLast(label, L'(')) {
    if (c == seps[0]) {
      md += L'-';
    } else if (seps.size() < 2 || c != seps[1]) {
      md += c;
    }
  }
  std::wstring yearLabel;
  GetItemLabel(m_nodes.GetParent(leaf), yearLabel);
  std::wstring key = CutBeforeLast(yearLabel, L'(') + L"-" + md;
  if (key.empty()) return false;
  keys.push_back(std::move(key));
  return true;
}

bool CTimeTreeCtrl::GetSelectionKeys(std::vector<std::wstring>& keys) const {
  const TreeItem sel = m_nodes.GetSelection();
  if (sel == kTreeNone || sel == m_nodes.GetRoot()) return false;
  // A node with children is a year and gives just "2019"; a leaf gives its full date.
  if (m_nodes.GetChild(sel) != kTreeNone) {
    std::wstring label;
    GetItemLabel(sel, label);
    std::wstring year = CutBeforeLast(label, L'(');
    if (!year.empty()) keys.push_back(std::move(year));
  } else {
    AddLeafKey(sel, keys);
  }
  return !keys.empty();
}

bool CTimeTreeCtrl::GetClickedNodeKey(std::wstring& key) const {
  key.clear();
  if (m_hClickedItem == kTreeNone || m_hClickedItem == m_nodes.GetRoot()) return false;
  if (m_nodes.GetChild(m_hClickedItem) != kTreeNone) {
    std::wstring label;
    GetItemLabel(m_hClickedItem, label);
    key = CutBeforeLast(label, L'(');
  } else {
    std::vector<std::wstring> keys;
    if (AddLeafKey(m_hClickedItem, keys)) key = keys.front();
  }
  return !key.empty();
}

}  // namespace qxresults
