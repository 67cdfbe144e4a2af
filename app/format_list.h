// The deep scan's format list as data: one row per format tag of the loaded plug-ins that has
// a display name, sorted by name, each with a check mark; which tags a scan binds. The main
// window shows the rows in "listSupportType" (main_frame_formats.cpp); this part needs no
// window.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qxapp {

struct FormatListRow {
  std::wstring Tag;   // "FILE_TYPE_JPG"
  std::wstring Name;  // the display name, the UI text of the tag
  bool Checked = true;
};

class CFormatListModel {
 public:
  // The display name of a tag (the UI text whose key is the tag; empty: not offered).
  using NameLookup = std::function<std::wstring(const std::wstring& tag)>;

  // Rows for every tag with a name, in descending order of the names' UTF-16 code units
  // (lower-case letters before upper-case ones); every row starts checked.
  void Fill(const std::vector<std::wstring>& tags, const NameLookup& name);
  void Clear() { m_rows.clear(); }

  int GetTypeCount() const { return static_cast<int>(m_rows.size()); }
  int GetCheckedTypeCount() const;
  bool IsAllChecked() const { return GetCheckedTypeCount() == GetTypeCount(); }
  const FormatListRow* GetRow(int index) const;
  const std::vector<FormatListRow>& GetRows() const { return m_rows; }

  // Flips one row; false for an index outside the list.
  bool Toggle(int index);
  // Sets one row.
  bool SetChecked(int index, bool checked);
  // Checks or unchecks every row that isVisible accepts (null: every row).
  void SetAllChecked(bool checked, const std::function<bool(int index)>& isVisible = nullptr);

  // The tags a scan binds, in list order: every row's, or only the checked rows' ones.
  std::vector<std::wstring> GetSelectedTags(bool all) const;

 private:
  std::vector<FormatListRow> m_rows;
};

// Texts of a row in the list's mark-up: column 0 the check picture (picture 4 of the skin's
// eight-picture "control/checkbox3.png" when checked, picture 0 when not), column 1 the name
// in skin font 5. Names are shown as text: mark-up in a name is not read.
std::wstring FormatCheckText(bool checked);
std::wstring FormatNameText(const std::wstring& name);
// The picture number after "g 8 " in a check text; -1 when there is none.
int ReadFormatCheckDigit(const std::wstring& text);

// Descending order of two texts by UTF-16 code units (what a wide-string comparison on the
// platform the names were first sorted on gives): true when a sorts before b.
bool SortsBeforeDescending(const std::wstring& a, const std::wstring& b);

// The fixed format sets of a phone partition image's scan.
std::vector<std::wstring> GetImageScanTags(bool databasesOnly);

}  // namespace qxapp
