// The date tree: a root for every result, a node per year below it, and a node per month
// and day below each year, each labelled with its count ("2019(2)").
//
// It is fed the time text of every result of a file-system scan ("2019-05-21  10:00"). A
// month-and-day node's label follows the "DateFormat" UI text (two "%s": month and day, with
// the month-day separator and an optional one after the day), and its key is always
// year-month-day (2019-05-21).
#pragma once

#include "results/check_tree.h"

namespace qxresults {

class CTimeTreeCtrl : public CCheckTreeCtrl {
 public:
  bool AddEntry(const std::wstring& timeText, int checked) override;
  bool AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const override;
  bool GetSelectionKeys(std::vector<std::wstring>& keys) const override;
  bool GetCheckedKeys(std::vector<std::wstring>& keys) const override { return CheckedKeysUnderRoot(keys); }
  bool GetClickedNodeKey(std::wstring& key) const override;
};

// The "DateFormat" text with month and day in its first two "%s" ("%%" is a "%"; nothing
// else of the text is a directive).
std::wstring FormatMonthDay(const std::wstring& format, const std::wstring& month, const std::wstring& day);

}  // namespace qxresults
