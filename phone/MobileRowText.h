// The texts of the phone lists and the text export: what each row shows by its columns'
// roles, the masking of numbers and bodies, and the fixed-width text file.
#pragma once

#include <string>
#include <vector>

#include "phone/MobileTypes.h"

// Masks text for the lists: of its first 519 characters, with L of them, the character at i
// stays when i < n or, when L > n + 1, when i >= L - n; every other one becomes '*'.
void MaskText(const std::wstring& text, int n, std::wstring* out);

// The number of text columns of the list of a data kind (SMS 5, contacts 3, calls 6; 0 for
// another kind).
int MobileListColumnCount(int kind);

// The texts of one row of the list of a data kind: column 0 the row number (from 1), the
// others by the roles of the record's values (a value whose type does not fit its role
// leaves its column empty). The type, duration and status texts come from the language file.
std::vector<std::wstring> MobileRowTexts(const MobileRecord& record, int kind, int rowNumber);

// The status line under the lists: "MobileScanStatusInfo" with the rows and the deleted ones.
std::wstring MobileStatusText(int rows, int deletedRows);

// One column and one cell of the list being exported, in the order of the list.
struct ExportColumn {
  int columnCount = 0;  // the number of columns of the list
  int index = 0;        // from 0
  int width = 0;        // the width of the column's header item in pixels
  std::wstring title;   // at most 259 characters
};
struct ExportCell {
  int rowCount = 0;  // the number of rows of the list
  int row = 0;       // from 0
  int column = 0;    // from 0
  std::wstring text;
};

// Writes the cells as fixed-width UTF-8 text to path, replacing the file: each cell's text,
// padded with spaces to 10 characters in the first column and 20 in the others plus one space
// (a longer text gets none), each row ended with CR LF after its last column; the titles are
// not written. False without columns, with a column count of 0, or when the file cannot be
// written.
bool WriteTextExport(const std::string& path, const std::vector<ExportColumn>& columns,
                     const std::vector<ExportCell>& cells);
