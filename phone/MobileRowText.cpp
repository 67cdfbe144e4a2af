/*
 * Turns scanned records into the texts of list rows and writes a list out as padded plain text.
 * MobileRowTexts sizes the row with MobileListColumnCount, puts the row number first, and lets
 * each value's role pick its column and its formatting helper. A value whose storage type does not
 * suit its role leaves the column empty, except a duration, which then counts as 0 seconds.
 * WriteTextExport works apart from this, on a flat list of cells given row by row.
 */
#include "phone/MobileRowText.h"

#include <cstdio>

#include "common/language/language.h"
#include "common/ui_format.h"
#include "platform/qx_strings.h"

void MaskText(const std::wstring& text, int n, std::wstring* out) {
  // Working from a copy lets out be the same string as text.
  const std::wstring cut = text.substr(0, 519);
  const auto length = static_cast<long long>(cut.size());
  out->assign(cut);
  for (long long i = 0; i < length; ++i) {
    // The tail is kept only when the text is longer than n + 1. With n = 2, "13812345678" becomes
    // "13*******78" and "abc" becomes "ab*".
    const bool keep = i < n || (length > n + 1 && i >= length - n);
    if (!keep) (*out)[static_cast<size_t>(i)] = L'*';
  }
}

// Each count is one more than the highest column MobileRowTexts sets for that kind, so a new
// column there needs a higher count here.
int MobileListColumnCount(int kind) {
  switch (kind) {
    case MobileDataSms:
      return 5;
    case MobileDataContacts:
      return 3;
    case MobileDataCalls:
      return 6;
    default:
      return 0;
  }
}

namespace {

// SQLite can store the integer 1 as a constant without content bytes, so a type code may arrive in
// either form.
bool IsTypeValue(int type) { return type == MobileValueInt8 || type == MobileValueOne; }

std::wstring Masked(const std::wstring& text, int n) {
  std::wstring out;
  MaskText(text, n, &out);
  return out;
}

std::wstring SmsTypeText(int32_t type) {
  switch (type) {
    case 1:
      return GetUIText(L"SmsInBox");
    case 2:
    case 4:
      return GetUIText(L"SmsOutBox");
    case 3:
      return GetUIText(L"SmsDraft");
    default:
      return GetUIText(L"SmsOthers");
  }
}

std::wstring CallTypeText(int32_t type) {
  switch (type) {
    case 1:
      return GetUIText(L"CallIn");
    case 2:
      return GetUIText(L"CallOut");
    case 3:
      return GetUIText(L"CallNoConnect");
    // An unknown call type stays blank, whereas an unknown message type gets a text of its own.
    default:
      return std::wstring();
  }
}

std::wstring DurationText(int type, int64_t value) {
  long long seconds = 0;
  // The range test relies on the integer types up to 32 bits having consecutive values.
  if ((type >= MobileValueInt8 && type <= MobileValueInt32) || type == MobileValueZero ||
      type == MobileValueOne)
    seconds = static_cast<int32_t>(value);
  else if (type == MobileValueInt48 || type == MobileValueInt64)
    seconds = value;
  // Minutes are not carried into hours: 59 gives the seconds form with 59, 125 gives 2 and 5, and
  // 3725 gives 62 and 5.
  const long long minutes = seconds / 60;
  const long long rest = seconds - minutes * 60;
  if (minutes < 1) return FormatUiText(GetUIText(L"CallDurationS"), {rest});
  return FormatUiText(GetUIText(L"CallDurationM"), {minutes, rest});
}

}  // namespace

std::vector<std::wstring> MobileRowTexts(const MobileRecord& record, int kind, int rowNumber) {
  std::vector<std::wstring> texts(static_cast<size_t>(MobileListColumnCount(kind)));
  if (texts.empty()) return texts;
  texts[0] = std::to_wstring(rowNumber);
  auto set = [&texts](int column, const std::wstring& text) {
    // Drops a role whose column this kind lacks, such as a call name (column 3) in a contact row
    // of three columns.
    if (column < static_cast<int>(texts.size())) texts[static_cast<size_t>(column)] = text;
  };
  for (int i = 0; i < record.columnCount; ++i) {
    const auto at = static_cast<size_t>(i);
    const int type = record.valueTypes[at];
    const MobileValue& value = record.values[at];
    const bool isText = type == MobileValueText;
    switch (record.roles[at]) {
      case MobileRoleSmsType:
        if (IsTypeValue(type)) set(1, SmsTypeText(static_cast<int32_t>(value.integer)));
        break;
      case MobileRoleSmsAddress:
        if (isText) set(2, value.text);
        break;
      case MobileRoleSmsDate:
        // A present-day time in milliseconds, such as 1700000000000, needs more than 32 bits and
        // is stored in 48. Dates of another width stay blank, and the number is shown unformatted.
        if (type == MobileValueInt48) set(3, std::to_wstring(value.integer));
        break;
      case MobileRoleSmsBody:
        if (isText) set(4, Masked(value.text, 2));
        break;
      case MobileRoleContactNumber:
        if (isText) set(1, Masked(value.text, 2));
        break;
      case MobileRoleContactName:
        if (isText) set(2, value.text);
        break;
      case MobileRoleCallType:
        if (IsTypeValue(type)) set(1, CallTypeText(static_cast<int32_t>(value.integer)));
        break;
      case MobileRoleCallNumber:
        if (isText) set(2, Masked(value.text, 2));
        break;
      case MobileRoleCallName:
        if (isText) set(3, Masked(value.text, 1));
        break;
      case MobileRoleCallDate:
        if (type == MobileValueInt48) set(4, std::to_wstring(value.integer));
        break;
      case MobileRoleCallDuration:
        set(5, DurationText(type, value.integer));
        break;
      default:
        break;
    }
  }
  return texts;
}

std::wstring MobileStatusText(int rows, int deletedRows) {
  return FormatUiText(GetUIText(L"MobileScanStatusInfo"), {rows, deletedRows});
}

bool WriteTextExport(const std::string& path, const std::vector<ExportColumn>& columns,
                     const std::vector<ExportCell>& cells) {
  if (columns.empty() || columns.front().columnCount <= 0) return false;
  const auto count = static_cast<size_t>(columns.front().columnCount);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = true;
  size_t ordinal = 0;
  for (const ExportCell& cell : cells) {
    ++ordinal;
    // Cells count from 1, so 1 marks a row's first cell and 0 its last. With three columns, cell 4
    // starts the second row; with a single column every cell gives 0, so each has width 20 and its
    // own line.
    const size_t n = ordinal % count;
    const size_t width = n == 1 ? 10 : 20;
    std::string line = qx::WideToUtf8(cell.text);
    // Padding counts characters, not UTF-8 bytes. At width 10, four characters get 7 spaces and
    // ten get one; longer text is written whole with no space after it.
    if (cell.text.size() <= width) line.append(width - cell.text.size() + 1, ' ');
    if (n == 0) line += "\r\n";
    ok = std::fwrite(line.data(), 1, line.size(), file) == line.size() && ok;
  }
  // fclose comes first so that the file is closed even after a failed write, and a failure while
  // flushing also counts.
  return std::fclose(file) == 0 && ok;
}
