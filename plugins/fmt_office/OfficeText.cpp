// The text of office documents (see OfficeText.h).
#include "plugins/fmt_office/OfficeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/compound/compound_file.h"

namespace office {

namespace {

// These ids stand in the first two bytes of a record's 4-byte head, the data length in the last
// two. The load loops step over records of other types by that length.
constexpr uint16_t kRecordEof = 0x000A;
constexpr uint16_t kRecordContinue = 0x003C;
constexpr uint16_t kRecordBoundSheet = 0x0085;
constexpr uint16_t kRecordSst = 0x00FC;
constexpr uint16_t kRecordRk = 0x027E;
constexpr uint16_t kRecordRkOld = 0x007E;
constexpr uint16_t kRecordLabelSst = 0x00FD;

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year and
  // month lengths follow one formula. z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // which is 1 January 1970.
  z += 719468;
  // C++ division rounds towards zero; the offset for negative z makes it round down, which keeps
  // doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here (0 = March, 11 = February). The year therefore goes up by one at
  // the end for January and February.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

// The decoded value of an RK number.
double DecodeRk(uint32_t rk) {
  // Bit 1 picks a signed 30-bit integer or the top 30 bits of a double, and bit 0 divides the
  // result by 100. 0xC0E7 holds the integer 12345 with both bits set and gives 123.45; 0x3FF00000
  // has neither and gives 1.0.
  double v;
  if (rk & 0x02) {
    // The cast to a signed type comes before the shift so that negative numbers keep their sign:
    // 0xFFFFFFFE becomes -2 and then -1.
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  if (rk & 0x01) v /= 100;
  return v;
}

// One record with the CONTINUE records that followed it joined on; Breaks holds where each
// continued part begins in Data.
struct BiffRecord {
  uint16_t Type = 0;
  std::vector<uint8_t> Data;
  std::vector<size_t> Breaks;
};

// Records of a stream read from any position; bytes past the stream's end read as 0xFF.
class CBiffReader {
 public:
  // The stream is held by reference and must outlive the reader; its size is taken once, here.
  explicit CBiffReader(const qx::CCompoundStream& stream) : m_stream(stream), m_size(stream.GetSize()) {}

  void Seek(uint64_t position) { m_pos = position; }
  bool AtEnd() const { return m_pos >= m_size; }

  // The next record; false at the end of the stream.
  bool Next(BiffRecord* record) {
    // Reads one head and its data, then joins on each CONTINUE record that follows directly. A
    // head cut off by the stream's end is completed with 0xFF bytes, which is why the load loops
    // also stop at type 0xFFFF.
    if (AtEnd()) return false;
    uint8_t head[4];
    Read(m_pos, head, 4);
    record->Type = static_cast<uint16_t>(head[0] | (head[1] << 8));
    const uint16_t length = static_cast<uint16_t>(head[2] | (head[3] << 8));
    // Data gets its declared length even when the stream ends earlier; the missing tail stays
    // 0xFF, so the length of Data does not tell whether the record was complete.
    record->Data.assign(length, 0xFF);
    record->Breaks.clear();
    Read(m_pos + 4, record->Data.data(), length);
    m_pos += 4 + uint64_t{length};
    while (!AtEnd()) {
      Read(m_pos, head, 4);
      // The head was only peeked at: m_pos has not moved, so the next call reads this record from
      // its start.
      if ((head[0] | (head[1] << 8)) != kRecordContinue) break;
      const uint16_t more = static_cast<uint16_t>(head[2] | (head[3] << 8));
      const size_t at = record->Data.size();
      record->Breaks.push_back(at);
      record->Data.resize(at + more, 0xFF);
      Read(m_pos + 4, record->Data.data() + at, more);
      // Each round moves on by at least the 4 head bytes, so even a run of empty CONTINUE records
      // comes to the stream's end.
      m_pos += 4 + uint64_t{more};
    }
    return true;
  }

 private:
  void Read(uint64_t at, uint8_t* out, size_t n) {
    if (n == 0) return;  // an empty record has no buffer
    // The fill comes before the read, so bytes that ReadAt does not deliver keep the value 0xFF.
    std::memset(out, 0xFF, n);
    if (at >= m_size) return;
    size_t got = 0;
    m_stream.ReadAt(at, out, static_cast<size_t>(std::min<uint64_t>(n, m_size - at)), &got);
  }

  const qx::CCompoundStream& m_stream;
  uint64_t m_size;
  uint64_t m_pos = 0;
};

// Reads the strings of an SST record (Unicode strings that may continue across CONTINUE
// records, where the character data goes on behind a new flags byte).
class CSstReader {
 public:
  explicit CSstReader(const BiffRecord& record) : m_r(record) {}

  // A string is a 16-bit character count, a flags byte, an optional run count (flag 0x08), an
  // optional 32-bit size of extra data (flag 0x04), the characters, then the runs and the extra
  // data. On false, out may hold part of a string and the position is somewhere inside it, so the
  // caller has to stop reading the table.
  bool ReadString(std::u16string* out) {
    out->clear();
    uint16_t chars = 0;
    uint8_t flags = 0;
    if (!U16(&chars) || !U8(&flags)) return false;
    uint16_t runs = 0;
    uint32_t extBytes = 0;
    if ((flags & 0x08) && !U16(&runs)) return false;
    if ((flags & 0x04) && !U32(&extBytes)) return false;
    bool wide = (flags & 0x01) != 0;
    size_t left = chars;
    while (left > 0) {
      const size_t end = SegmentEnd();
      if (m_pos == end) {
        // The characters go on in the next part, behind a flags byte of their own.
        if (end >= m_r.Data.size() || !U8(&flags)) return false;
        wide = (flags & 0x01) != 0;
        continue;
      }
      const size_t unit = wide ? 2 : 1;
      const size_t here = std::min(left, (end - m_pos) / unit);
      if (here == 0) return false;  // half a character before the break
      for (size_t i = 0; i < here; ++i) {
        const uint8_t* p = m_r.Data.data() + m_pos + i * unit;
        out->push_back(wide ? static_cast<char16_t>(p[0] | (p[1] << 8)) : static_cast<char16_t>(p[0]));
      }
      m_pos += here * unit;
      left -= here;
    }
    // Runs take 4 bytes each and are stepped over with the extra data to reach the next string: 2
    // runs and 10 extra bytes skip 18. The sum is made in 64 bits because extBytes alone may fill
    // 32.
    return Skip(uint64_t{runs} * 4 + extBytes);
  }

  void Start(size_t at) { m_pos = at; }

 private:
  size_t SegmentEnd() const {
    for (size_t b : m_r.Breaks) {
      if (b > m_pos) return b;
    }
    return m_r.Data.size();
  }
  bool Skip(uint64_t n) {
    // The subtraction cannot wrap: ReadString has read its count and flags by now, which fails
    // when the start position lies behind the data, so m_pos is at most the size.
    if (n > m_r.Data.size() - m_pos) return false;
    m_pos += static_cast<size_t>(n);
    return true;
  }
  bool U8(uint8_t* v) {
    if (m_pos >= m_r.Data.size()) return false;
    *v = m_r.Data[m_pos++];
    return true;
  }
  bool U16(uint16_t* v) {
    uint8_t a = 0;
    uint8_t b = 0;
    if (!U8(&a) || !U8(&b)) return false;
    *v = static_cast<uint16_t>(a | (b << 8));
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t a = 0;
    uint16_t b = 0;
    if (!U16(&a) || !U16(&b)) return false;
    *v = a | (static_cast<uint32_t>(b) << 16);
    return true;
  }

  const BiffRecord& m_r;
  size_t m_pos = 0;
};

// A field that does not lie wholly inside the record reads as 0, so callers cannot tell a short
// record from a real zero.
uint16_t RecordU16(const BiffRecord& r, size_t at) {
  return at + 2 <= r.Data.size() ? static_cast<uint16_t>(r.Data[at] | (r.Data[at + 1] << 8)) : 0;
}
uint32_t RecordU32(const BiffRecord& r, size_t at) {
  return at + 4 <= r.Data.size() ? (RecordU16(r, at) | (static_cast<uint32_t>(RecordU16(r, at + 2)) << 16))
                                 : 0;
}

// Appends text pieces to the caller's buffer under the running count.
class CTextSink {
 public:
  // Two counts run side by side: m_w is what the pieces are charged, m_n the bytes really written.
  // The string "ab" and a one-space separator charge 3 + 2 = 5 but write 3 bytes. len must be
  // positive, since Add casts it to an unsigned type.
  CTextSink(char* buf, int32_t len) : m_buf(buf), m_len(len) {}

  // Counts counted bytes; false (and nothing appended) when the count passes the length.
  bool Add(const std::string& text, uint64_t counted) {
    // The charge stays even when the piece is refused, so callers stop at the first false.
    m_w += counted;
    if (m_w > static_cast<uint64_t>(m_len)) return false;
    // The text always leaves room for the terminator inside the counted length.
    if (m_n + text.size() >= static_cast<size_t>(m_len)) return false;
    std::memcpy(m_buf + m_n, text.data(), text.size());
    m_n += text.size();
    m_buf[m_n] = '\0';
    return true;
  }

 private:
  char* m_buf;
  int32_t m_len;
  uint64_t m_w = 0;
  size_t m_n = 0;
};

// A string piece: UTF-8, at most 99 bytes of text, counted with its terminator.
bool AddStringPiece(CTextSink& sink, const std::u16string& text) {
  const std::string piece = Utf16ToUtf8(text.data(), text.size(), kMaxPieceBytes - 1);
  return sink.Add(piece, piece.size() + 1);
}

// On entry the buffer holds the file's extension, so this may run only after KindFromExtension has
// read it.
void ClearStart(char* buf, int32_t len) { std::memset(buf, 0, static_cast<size_t>(std::min(len, 4))); }

bool ConvertWordSample(const uint8_t* sample, int32_t r, char* buf, int32_t len) {
  auto unit = [&](int32_t i) { return static_cast<uint16_t>(sample[2 * i] | (sample[2 * i + 1] << 8)); };
  if (r == 3) {
    // No terminator is written here; the zeros from ClearStart provide one when len is above 3.
    // ExtractWordText returns 0 for such a sample, because 3 bytes do not pass its minimum.
    std::memcpy(buf, sample, static_cast<size_t>(std::min(3, len)));
    return true;
  }
  // Only units inside the bytes read are looked at: behind a short sample the zero fill would
  // pass as UTF-16 text. Below 3 bytes the first units are tested all the same.
  for (int32_t k = 0; r < 3 ? k <= 2 : 2 * k + 8 <= r; k += 2) {
    const uint16_t a = unit(k);
    const uint16_t b = unit(k + 1);
    const bool highLows = (a & 0xFF) >= 0x80 && (b & 0xFF) >= 0x80;
    const bool asciiPairs = a < 0x80 && b == 0 && unit(k + 2) < 0x80 && unit(k + 3) == 0;
    if (highLows || asciiPairs) {
      std::u16string units;
      for (int32_t i = 0; i < kMaxWordSampleBytes && unit(i) != 0; ++i)
        units.push_back(static_cast<char16_t>(unit(i)));
      // The limit of len - 1 bytes leaves room for the terminator written below.
      const std::string text =
          Utf16ToUtf8(units.data(), units.size(), static_cast<size_t>(std::min(r, len - 1)));
      std::memcpy(buf, text.data(), text.size());
      buf[text.size()] = '\0';
      return true;
    }
  }
  // With no match above, the sample is taken as 8-bit text and copied unchanged; a zero byte
  // inside it ends the text for the length test in ExtractWordText.
  const auto n = static_cast<size_t>(std::min(r, len - 1));
  std::memcpy(buf, sample, n);
  buf[n] = '\0';
  return true;
}

int32_t ExtractWordText(const uint8_t* bytes, size_t count, char* buf, int32_t len) {
  qx::CCompoundFile file;
  if (file.OpenView(bytes, count) != qx::CompoundError::kOk) return 0;
  qx::CCompoundStream stream;
  if (file.OpenStream(L"WordDocument", &stream) != qx::CompoundError::kOk) return 0;
  // Twice the largest read, because ConvertWordSample may index up to kMaxWordSampleBytes units of
  // two bytes each. The zero fill ends its unit loop behind a short read.
  uint8_t sample[2 * kMaxWordSampleBytes] = {};
  const auto wanted = static_cast<size_t>(std::min(len, kMaxWordSampleBytes));
  size_t got = 0;
  if (!stream.ReadAt(kWordTextOffset, sample, wanted, &got)) return 0;
  ConvertWordSample(sample, static_cast<int32_t>(got), buf, len);
  // Seven bytes of text are the least that counts as a result. With less, 0 is returned but the
  // short text stays in buf.
  return strnlen(buf, static_cast<size_t>(len)) > 6 ? 1 : 0;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* units, size_t count, size_t maxBytes) {
  std::string out;
  for (size_t i = 0; i < count && units[i] != 0; ++i) {
    uint32_t c = units[i];
    // A high surrogate joins with the low one behind it: D83D DE00 gives 0x10000 + 0xF400 + 0x200
    // = 0x1F600. A surrogate without its partner becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    char e[4];
    size_t n;
    if (c < 0x80) {
      e[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      e[0] = static_cast<char>(0xC0 | (c >> 6));
      e[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      e[0] = static_cast<char>(0xE0 | (c >> 12));
      e[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      e[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      e[0] = static_cast<char>(0xF0 | (c >> 18));
      e[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      e[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      e[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    // The limit is tested for the whole character, so the output does not end inside a multi-byte
    // sequence. With a limit of 4, "abc" followed by a two-byte character gives "abc".
    if (out.size() + n > maxBytes) break;
    out.append(e, n);
  }
  return out;
}

DocumentKind KindFromExtension(const char* extension, size_t maxLength, bool preview) {
  // The match is exact and in lower case. strnlen keeps the scan inside the buffer when the
  // extension has no terminator.
  const std::string_view ext(extension, strnlen(extension, maxLength));
  if (ext == "doc" || ext == "wps" || ext == "asd") return DocumentKind::kWord;
  if (ext == "xls" || ext == "et" || ext == "xlt") return DocumentKind::kSheet;
  // A preview tries any other extension, even an empty one, as a workbook; a thumbnail gives up.
  return preview ? DocumentKind::kSheet : DocumentKind::kNone;
}

bool IsCalendarDate(double v, int* year, int* month, int* day) {
  // Beyond these bounds no day number gives a year up to 2499 (and the cast stays defined).
  if (!(v >= -657434.0) || !(v < 1.0e7)) return false;
  // The fraction, the time of day, is dropped: 45000.75 is 15 March 2023. The outputs are written
  // only when the result is true.
  const auto days = static_cast<int64_t>(std::trunc(v));
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days - 25569, &y, &m, &d);  // 30 December 1899 is 25569 days before 1970
  // The first year accepted is 1901, so small values such as 100 stay plain numbers; the lowest
  // value that passes is 368, 2 January 1901.
  if (y < 1901 || y > 2499) return false;
  // Values on the first or last day of a year count as numbers: 44927, which is 1 January 2023,
  // prints as 44927.00.
  if ((m == 1 && d == 1) || (m == 12 && d == 31)) return false;
  *year = static_cast<int>(y);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
  return true;
}

std::string FormatCellNumber(double v) {
  // Large enough for the longest "%.2lf" result, a sign, 309 digits, the point and two decimals;
  // the cut to kMaxPieceBytes comes afterwards.
  char text[512];
  int y = 0;
  int m = 0;
  int d = 0;
  if (IsCalendarDate(v, &y, &m, &d)) {
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", y, m, d);
  } else {
    std::snprintf(text, sizeof text, "%.2lf", v);
  }
  std::string out(text);
  if (out.size() > kMaxPieceBytes) out.resize(kMaxPieceBytes);
  return out;
}

// False means only that the container could not be opened. A missing Workbook stream, or a first
// sheet of another type, returns true with HasWorksheet unset, and WriteSheetText then returns 0.
bool LoadOfficeWorkbook(const uint8_t* bytes, size_t count, OfficeWorkbook* book) {
  qx::CCompoundFile file;
  if (file.OpenView(bytes, count) != qx::CompoundError::kOk) return false;
  qx::CCompoundStream stream;  // an absent or unreadable stream reads as empty
  if (file.OpenStream(L"Workbook", &stream) != qx::CompoundError::kOk) stream = qx::CCompoundStream{};
  CBiffReader reader(stream);
  BiffRecord record;

  bool haveSheet = false;
  uint32_t sheetPosition = 0;
  uint8_t sheetType = 0xFF;
  // The first pass goes over the workbook's global records. It does not stop at the sheet entry,
  // because the shared strings may come behind it and the cells refer to them by index.
  for (int n = 0; n < kMaxRecordsPerSubstream && reader.Next(&record); ++n) {
    if (record.Type == kRecordEof || record.Type == 0xFFFF) break;
    if (record.Type == kRecordBoundSheet && !haveSheet) {
      haveSheet = true;
      sheetPosition = RecordU32(record, 0);
      sheetType = record.Data.size() > 5 ? record.Data[5] : 0xFF;
    } else if (record.Type == kRecordSst) {
      book->SharedStrings.clear();
      const uint32_t unique = RecordU32(record, 4);
      CSstReader sst(record);
      sst.Start(8);
      std::u16string text;
      // The count comes from the file, so kMaxSharedStrings and the first failed read also end the
      // loop. Strings read before a failure are kept, and empty ones too, so that indexes still
      // match.
      for (uint32_t i = 0; i < unique && book->SharedStrings.size() < kMaxSharedStrings; ++i) {
        if (!sst.ReadString(&text)) break;
        book->SharedStrings.push_back(text);
      }
    }
  }
  if (!haveSheet || sheetType != 0) return true;

  book->HasWorksheet = true;
  reader.Seek(sheetPosition);
  if (!reader.Next(&record)) return true;  // the sheet's BOF, not looked at
  for (int n = 0; n < kMaxRecordsPerSubstream && reader.Next(&record); ++n) {
    if (record.Type == kRecordEof || record.Type == 0xFFFF) break;
    const bool rk = record.Type == kRecordRk || record.Type == kRecordRkOld;
    if (!rk && record.Type != kRecordLabelSst) continue;
    const uint16_t row = RecordU16(record, 0);
    const uint16_t column = RecordU16(record, 2);
    if (column > kMaxCellColumn) continue;
    // Set for cells outside the shown grid as well: a sheet with data only further down yields
    // blank grid rows, not the listing of shared strings.
    book->HoldsCells = true;
    const uint32_t value = RecordU32(record, 6);
    const bool shown = row < kGridRows && column < kGridColumns;
    if (rk) {
      if (shown) {
        WorkbookCell& cell = book->Cells[row][column];
        cell.Type = WorkbookCell::Kind::kNumber;
        cell.Number = DecodeRk(value);
        cell.Text.clear();
      }
    } else if (value < book->SharedStrings.size() && shown) {
      WorkbookCell& cell = book->Cells[row][column];
      cell.Type = WorkbookCell::Kind::kString;
      cell.Text = book->SharedStrings[value];
    }
  }
  return true;
}

// Returns 1 as soon as there is a worksheet, even when the buffer fills up and the text is cut;
// what was added until then stays terminated.
int32_t WriteSheetText(const OfficeWorkbook& book, char* buf, int32_t len, int listingEntries) {
  ClearStart(buf, len);
  if (!book.HasWorksheet) return 0;
  CTextSink sink(buf, len);
  if (book.HoldsCells) {
    for (int row = 0; row < kGridRows; ++row) {
      for (int column = 0; column < kGridColumns; ++column) {
        const WorkbookCell& cell = book.Cells[row][column];
        if (cell.Type == WorkbookCell::Kind::kString) {
          if (!AddStringPiece(sink, cell.Text)) return 1;
        } else if (cell.Type == WorkbookCell::Kind::kNumber && cell.Number != 0) {
          const std::string piece = FormatCellNumber(cell.Number);
          if (!sink.Add(piece, piece.size())) return 1;
        }
        if (!sink.Add(column == kGridColumns - 1 ? " \n" : " ", 2)) return 1;
      }
    }
    return 1;
  }
  // A negative listingEntries sets no limit. The loop still ends, because each round charges at
  // least 2 to the sink, even behind the last string.
  for (int k = 0; listingEntries < 0 || k < listingEntries; ++k) {
    const size_t index = static_cast<size_t>(k);
    if (index < book.SharedStrings.size() && !book.SharedStrings[index].empty()) {
      if (!AddStringPiece(sink, book.SharedStrings[index])) return 1;
    }
    // The line breaks after entries 0, 4, 8 and so on: the first line holds one entry, the
    // following ones four.
    if (!sink.Add(k % 4 == 0 ? " \n" : " ", 2)) return 1;
  }
  return 1;
}

int32_t ExtractOfficeText(const uint8_t* bytes, size_t count, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0) return 0;
  // buf is input and output: the extension must be read before ClearStart wipes it.
  const DocumentKind kind = KindFromExtension(buf, static_cast<size_t>(len), false);
  if (kind == DocumentKind::kNone) return 0;
  ClearStart(buf, len);
  if (bytes == nullptr) return 0;
  if (kind == DocumentKind::kWord) return ExtractWordText(bytes, count, buf, len);
  OfficeWorkbook book;
  if (!LoadOfficeWorkbook(bytes, count, &book)) return 0;
  return WriteSheetText(book, buf, len, kThumbnailListingEntries);
}

int32_t GetOfficeThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0 || reader == nullptr) return 0;
  const CByteView held = ViewReaderBytes(reader);
  // The smallest of the three sizes is used, so the text code does not look past the bytes the
  // reader holds; a negative WindowSize counts as 0.
  const uint64_t n = std::min<uint64_t>(
      {size, static_cast<uint64_t>(std::max<int64_t>(reader->WindowSize, 0)), held.Size()});
  if (n < kMinTextSourceBytes) return 0;
  return ExtractOfficeText(held.Ptr(0, static_cast<size_t>(n)), static_cast<size_t>(n), buf, len);
}

int32_t GetOfficePreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0) return 0;
  const auto count = static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX));
  if (KindFromExtension(buf, static_cast<size_t>(len), true) == DocumentKind::kWord) {
    if (size < kMinTextSourceBytes || data == nullptr) return 0;
    // buf has not been cleared yet, because ExtractOfficeText reads the extension from it again.
    return ExtractOfficeText(data, count, buf, len);
  }
  ClearStart(buf, len);
  OfficeWorkbook book;
  if (data == nullptr || !LoadOfficeWorkbook(data, count, &book)) return 0;
  // Without an entry limit, the listing runs until the buffer is full.
  return WriteSheetText(book, buf, len, -1);
}

}  // namespace office
