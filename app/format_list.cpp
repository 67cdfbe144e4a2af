// The deep scan's format list as data (see format_list.h).
#include "app/format_list.h"

#include <algorithm>

#include "platform/qx_strings.h"

namespace qxapp {

// Keeps a sorted list of formats with check marks and yields the tags a scan binds. Fill asks the
// lookup for each tag's name and sorts the rows; the check methods then change marks by row index,
// and GetSelectedTags reads them back in row order. Another Fill replaces rows and marks, so
// earlier indexes and row pointers no longer hold. The free functions write a row's mark-up and
// read it back.
bool SortsBeforeDescending(const std::wstring& a, const std::wstring& b) {
  return qx::WideToUtf16(a) > qx::WideToUtf16(b);
}

void CFormatListModel::Fill(const std::vector<std::wstring>& tags, const NameLookup& name) {
  m_rows.clear();
  for (const std::wstring& tag : tags) {
    // A null lookup names nothing, which leaves the list empty.
    std::wstring text = name ? name(tag) : std::wstring();
    if (text.empty()) continue;
    m_rows.push_back(FormatListRow{tag, std::move(text), true});
  }
  // The stable sort keeps rows with equal names in the order of their tags.
  std::stable_sort(m_rows.begin(), m_rows.end(), [](const FormatListRow& a, const FormatListRow& b) {
    return SortsBeforeDescending(a.Name, b.Name);
  });
}

int CFormatListModel::GetCheckedTypeCount() const {
  return static_cast<int>(
      std::count_if(m_rows.begin(), m_rows.end(), [](const auto& r) { return r.Checked; }));
}

const FormatListRow* CFormatListModel::GetRow(int index) const {
  if (index < 0 || index >= GetTypeCount()) return nullptr;
  return &m_rows[static_cast<size_t>(index)];
}

bool CFormatListModel::Toggle(int index) {
  const FormatListRow* row = GetRow(index);
  return row != nullptr && SetChecked(index, !row->Checked);
}

bool CFormatListModel::SetChecked(int index, bool checked) {
  if (GetRow(index) == nullptr) return false;
  m_rows[static_cast<size_t>(index)].Checked = checked;
  return true;
}

void CFormatListModel::SetAllChecked(bool checked, const std::function<bool(int index)>& isVisible) {
  for (int i = 0; i < GetTypeCount(); ++i) {
    // The filter gets the row's index in the sorted list; a row it refuses keeps its mark.
    if (!isVisible || isVisible(i)) m_rows[static_cast<size_t>(i)].Checked = checked;
  }
}

std::vector<std::wstring> CFormatListModel::GetSelectedTags(bool all) const {
  std::vector<std::wstring> tags;
  for (const FormatListRow& row : m_rows) {
    if (all || row.Checked) tags.push_back(row.Tag);
  }
  return tags;
}

std::wstring FormatCheckText(bool checked) {
  return checked ? L"<x 8><i control/checkbox3.png 8 4>" : L"<x 8><i control/checkbox3.png 8 0>";
}

std::wstring FormatNameText(const std::wstring& name) {
  // Names come from a language file that users can replace: an opening bracket becomes a
  // lookalike character, so that no part of a name is read as mark-up.
  std::wstring safe;
  for (wchar_t c : name) {
    if (c == L'<') {
      safe += L"\u2039";  // a lookalike that the mark-up never reads
    } else if (c == L'{') {
      safe += L"\uFF5B";
    } else {
      safe += c;
    }
  }
  return L"<f 5>" + safe;
}

int ReadFormatCheckDigit(const std::wstring& text) {
  // The match starts at the last letter of "png": in "checkbox3.png 8 4" the character four places
  // on is the "4". The leading "<x 8>" cannot match, as it has no "g".
  const size_t at = text.find(L"g 8 ");
  if (at == std::wstring::npos || at + 4 >= text.size()) return -1;
  const wchar_t d = text[at + 4];
  return d >= L'0' && d <= L'9' ? d - L'0' : -1;
}

std::vector<std::wstring> GetImageScanTags(bool databasesOnly) {
  if (databasesOnly) return {L"FILE_TYPE_SQLite"};
  return {L"FILE_TYPE_MP3", L"FILE_TYPE_PNG",  L"FILE_TYPE_JPG",
          L"FILE_TYPE_BMP", L"FILE_TYPE_RIFF", L"FILE_TYPE_SQLite"};
}

}  // namespace qxapp
