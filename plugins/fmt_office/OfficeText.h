// The text of office documents stored as compound files: the start of a Word-family
// document's text (from the "WordDocument" stream at byte 2048) and the cells of a workbook's
// first worksheet (Excel 97-2003 records in the "Workbook" stream), or its shared strings
// when that worksheet holds no cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/sdk/PluginSkeleton.h"

namespace office {

// A copy shorter than this holds no document text worth reading.
constexpr uint64_t kMinTextSourceBytes = 2304;
// The Word text sample: stream bytes from this offset, at most this many.
constexpr uint64_t kWordTextOffset = 2048;
constexpr int32_t kMaxWordSampleBytes = 1024;
// Workbook limits.
constexpr size_t kMaxSharedStrings = 100;
constexpr int kMaxRecordsPerSubstream = 641;
constexpr uint16_t kMaxCellColumn = 1000;
constexpr int kGridRows = 20;
constexpr int kGridColumns = 20;
constexpr size_t kMaxPieceBytes = 100;
constexpr int kThumbnailListingEntries = 256;

enum class DocumentKind { kNone, kWord, kSheet };

// The kind of document the extension names, for the thumbnail (preview = false) or the
// preview.
DocumentKind KindFromExtension(const char* extension, size_t maxLength, bool preview);

// Accepts v as a calendar date (whole days since 30 December 1899) in the years 1901 to
// 2499, except 1 January and 31 December; year, month and day out.
bool IsCalendarDate(double v, int* year, int* month, int* day);
// A number as a sheet shows it: "%04d/%02d/%02d" for a calendar date, else "%.2lf", cut to
// 100 bytes.
std::string FormatCellNumber(double v);

struct WorkbookCell {
  enum class Kind : uint8_t { kEmpty, kNumber, kString } Type = Kind::kEmpty;
  double Number = 0;
  std::u16string Text;
};

// One worksheet's visible corner and the first shared strings of a workbook.
struct OfficeWorkbook {
  bool HasWorksheet = false;
  bool HoldsCells = false;
  WorkbookCell Cells[kGridRows][kGridColumns];
  std::vector<std::u16string> SharedStrings;
};

// Loads the workbook from a compound-file image in memory; false when the image does not
// open as a compound file.
bool LoadOfficeWorkbook(const uint8_t* bytes, size_t count, OfficeWorkbook* book);

// The sheet text into buf (len counted bytes): 0 for a workbook without a worksheet (the
// buffer cleared), else 1. listingEntries bounds the shared-string listing (-1: until the
// buffer is full).
int32_t WriteSheetText(const OfficeWorkbook& book, char* buf, int32_t len, int listingEntries);

// The text of the document in bytes (a compound-file image), by the kind its extension in
// buf names; 1 with the text in buf, else 0.
int32_t ExtractOfficeText(const uint8_t* bytes, size_t count, char* buf, int32_t len);

// The two text exports' bodies.
int32_t GetOfficeThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len);
int32_t GetOfficePreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len);

// UTF-16 units (up to the first 0 unit) as UTF-8, at most maxBytes bytes, cut at a
// character boundary; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, size_t count, size_t maxBytes);

}  // namespace office
