// The RTF reading core: the keyword table and the group processor, which walks a document
// word by word and reports what it understands through a processor's operation table.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/fmt_text/rtf/RtfFormat.h"
#include "plugins/fmt_text/rtf/RtfWordReader.h"

// Groups nested deeper than this are skipped whole (as one group, without descending), so
// that hostile nesting cannot exhaust the stack: one level of recursion per level.
constexpr int kMaxRtfGroupDepth = 1000;

// What a control word does when the keyword table knows it.
enum class RtfHandler : uint8_t {
  kNone,          // recognised and ignored
  kNothing,       // a handler that does nothing
  kCharset,       // ansi, mac, pc, pca
  kCodePage,      // ansicpg
  kAttribute,     // character attributes (code in the entry)
  kFontFamily,    // fnil ... ftech (value in the entry)
  kUnderlineOff,  // ulnone
  kSuperSubOff,   // nosupersub
  kPlain,         // plain
  kStyle,         // s (0) and cs (2)
  kSpecial,       // special characters (type in the entry)
  kDestination,   // a destination read whole (kind in the entry)
  kField,         // field
  kPicture,       // picture kinds and sizes
  kIntbl,         // intbl
  kUnicode,       // u
};

enum class RtfDestination : uint8_t { kFontTable, kColorTable, kStyleSheet, kInfo, kOther };

struct RtfKeyword {
  std::string_view Name;
  uint8_t ParameterRule;  // 0 either, 1 must have a parameter, 2 must have none
  RtfHandler Handler;
  int32_t Value;  // attribute code, special type, charset, destination or picture kind
  std::string_view Description;
};

// The entry of a control word's name (exact, case-sensitive), or null.
const RtfKeyword* FindRtfKeyword(std::string_view name);
// The number of entries (132).
size_t RtfKeywordCount();

// The core's state for one document.
struct RtfParseContext {
  const format::processor_table* Processor = nullptr;
  const format::observer_table* Logger = nullptr;
  RtfWordReader* Reader = nullptr;
  int32_t IntblCount = 0;
  bool TableOpen = false;
  bool RowOpen = false;
  bool CellOpen = false;
  bool CellBegun = false;
  bool RowBegun = false;
  int32_t Alignment = 0;  // 0 left, 1 right, 2 centre, 3 justified
  bool PictureMode = false;
  format::picture_info Picture;
  format::picture_sink* PictureSink = nullptr;
};

// Runs one document: BeginDocument, the document group, an open table closed, EndDocument.
void ParseRtf(const format::source_table* source, const format::processor_table* processor,
              const format::observer_table* logger);
