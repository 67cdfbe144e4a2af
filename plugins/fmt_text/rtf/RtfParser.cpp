// The RTF group processor: one call per group level, words read one at a time.
#include "plugins/fmt_text/rtf/RtfParser.h"

#include <cstdio>
#include <vector>

namespace {

// Special types of the alignment marks (they write nothing in the text output).
constexpr int32_t kAlignBegin[4] = {0, 20, 19, 21};  // right, centre, justified
// Marks pair up by index with kAlignBegin: centred text (2) opens with 19 and closes with 22.
// Entry 0, left, is filler that the 1 to 3 range checks keep from being written.
constexpr int32_t kAlignEnd[4] = {0, 23, 22, 24};
constexpr int32_t kUnderlineCodes[] = {3, 4, 5, 6, 7, 8, 9, 10, 11};
// Attribute codes, not special types: the 23 and 24 in kAlignEnd belong to a separate numbering
// that goes to WriteSpecialChar.
constexpr int32_t kSuperSubCodes[] = {23, 24};
// A font name or an information field is kept to this many bytes (a damaged table may run
// on without its ";" or "}").
constexpr size_t kMaxCollectedText = 4096;
// Picture bytes go to the sink this many at a time.
constexpr size_t kPictureChunk = 512;

// The format must hold exactly one %s. A long name is cut to fit the buffer, and without a logger
// or its warning callback the message is dropped.
void Warn(const RtfParseContext& ctx, const char* format, const std::string& name) {
  if (ctx.Logger == nullptr || ctx.Logger->warning == nullptr) return;
  char text[128];
  std::snprintf(text, sizeof text, format, name.c_str());
  ctx.Logger->warning(ctx.Logger->self, text);
}

// GroupState holds what ends with one group; alignment, table and picture state that outlives a
// group sits in the shared context. ReadWord hands out a pointer to the reader's single word, so a
// word must be used up before the next read or nested call.
class GroupProcessor {
 public:
  explicit GroupProcessor(RtfParseContext& ctx) : m_ctx(ctx), m_p(*ctx.Processor), m_r(*ctx.Reader) {}
  // Processes the words of one group up to and including its "}" (or the end of input).
  void ProcessGroup(int depth);

 private:
  struct GroupState {
    // Set by a leading \*; an unknown control word then skips the rest of the group instead of
    // just being ignored.
    bool Ignorable = false;
    bool SawControlWord = false;
    bool AlignmentBegun = false;
    bool CellEnded = false;
    bool PictureHere = false;
    // Records that BeginPicture was asked, not what it returned, so a null answer is not followed
    // by another request for later words of this group.
    bool SinkOpened = false;
    // The alignment when the begin mark was written. A \qr after centred text changes the context,
    // but the end mark must still match the 19 already sent.
    int32_t AlignmentBegunWith = 0;
  };

  void BeginAlignment(GroupState& g);
  void EndAlignment(GroupState& g);
  void CloseTable();
  void OnText(GroupState& g, const RtfWord& w);
  // false: the group was skipped to its end.
  bool OnControl(GroupState& g, const RtfWord& w, int depth);
  void RunHandler(const RtfKeyword& k, const RtfWord& w, int depth);
  void ReadDestination(RtfDestination kind);
  void ReadField(int depth);
  void Attribute(int32_t code, const RtfWord& w);

  RtfParseContext& m_ctx;
  const format::processor_table& m_p;
  RtfWordReader& m_r;
};

// Runs before text and before an inner group, and acts once until EndAlignment resets it. An
// alignment word arriving later does not alter this group's mark, though inner groups pick it up.
void GroupProcessor::BeginAlignment(GroupState& g) {
  if (g.AlignmentBegun) return;
  g.AlignmentBegun = true;
  g.AlignmentBegunWith = m_ctx.Alignment;
  if (m_ctx.Alignment >= 1 && m_ctx.Alignment <= 3)
    m_p.WriteSpecialChar(m_p.self, kAlignBegin[m_ctx.Alignment]);
}

void GroupProcessor::EndAlignment(GroupState& g) {
  if (!g.AlignmentBegun) return;
  g.AlignmentBegun = false;
  if (g.AlignmentBegunWith >= 1 && g.AlignmentBegunWith <= 3)
    m_p.WriteSpecialChar(m_p.self, kAlignEnd[g.AlignmentBegunWith]);
}

// Closes from the inside out and clears the flags, so that the next table starts with nothing
// begun.
void GroupProcessor::CloseTable() {
  if (!m_ctx.TableOpen) return;
  if (m_ctx.CellOpen || m_ctx.CellBegun) m_p.EndCell(m_p.self);
  if (m_ctx.RowOpen || m_ctx.RowBegun) m_p.EndRow(m_p.self);
  m_p.EndTable(m_p.self);
  m_ctx.TableOpen = m_ctx.RowOpen = m_ctx.CellOpen = m_ctx.CellBegun = m_ctx.RowBegun = false;
}

void GroupProcessor::OnText(GroupState& g, const RtfWord& w) {
  // Rows and cells are begun by the first text that needs them, the row before the cell.
  if (m_ctx.TableOpen) {
    if (!m_ctx.RowBegun) {
      m_p.BeginRow(m_p.self);
      m_ctx.RowBegun = m_ctx.RowOpen = true;
    }
    if (!m_ctx.CellBegun) {
      m_p.BeginCell(m_p.self);
      m_ctx.CellBegun = m_ctx.CellOpen = true;
    }
  }
  BeginAlignment(g);
  if (m_ctx.PictureMode) {
    // The sink is opened at the first data word rather than at \pict, because the kind and size
    // words come between and must be in m_ctx.Picture by then.
    if (!g.SinkOpened) {
      g.SinkOpened = true;
      m_ctx.PictureSink = m_p.BeginPicture(m_p.self, m_ctx.Picture);
    }
    if (m_ctx.PictureSink == nullptr || w.Text == " ") return;
    uint8_t bytes[kPictureChunk];
    size_t n = 0;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return 0;
    };
    // Two digits make one byte: "4a" gives 4 * 16 + 10 = 74. A full buffer is written at once and
    // the remainder after the loop.
    for (size_t i = 0; i + 1 < w.Text.size(); i += 2) {
      bytes[n++] = static_cast<uint8_t>(hex(w.Text[i]) * 16 + hex(w.Text[i + 1]));
      if (n == kPictureChunk) {
        m_ctx.PictureSink->Write(bytes, n);
        n = 0;
      }
    }
    if (n > 0) m_ctx.PictureSink->Write(bytes, n);
    return;
  }
  m_p.WriteText(m_p.self, w.Text);
}

// The caller has already read the "{". Whether the loop ends by "}", by end of input or by a
// skipped group, the closing steps below run, which keeps BeginAttributeGroup and
// EndAttributeGroup paired.
void GroupProcessor::ProcessGroup(int depth) {
  // Step 1: tables open and close at group starts.
  if (m_ctx.IntblCount > 0 && !m_ctx.TableOpen) {
    m_ctx.TableOpen = true;
    m_ctx.RowOpen = m_ctx.CellOpen = m_ctx.CellBegun = m_ctx.RowBegun = false;
    m_p.BeginTable(m_p.self);
  } else if (m_ctx.IntblCount <= 0 && m_ctx.TableOpen) {
    CloseTable();
  }
  m_p.BeginAttributeGroup(m_p.self);

  GroupState g;
  while (const RtfWord* w = m_r.ReadWord()) {
    if (w->Type == kRtfGroupEnd) break;
    if (w->Type == kRtfGroupStart) {
      BeginAlignment(g);
      // The document group has depth 1, so groups are processed down to level 1000 and one at
      // level 1001 is skipped. SkipGroup reads its "}" too, which leaves this group in step.
      if (depth >= kMaxRtfGroupDepth) {
        m_r.SkipGroup();
      } else {
        ProcessGroup(depth + 1);
      }
      continue;
    }
    if (w->Type == kRtfText || w->Type == kRtfHexChar) {
      OnText(g, *w);
      continue;
    }
    if (!OnControl(g, *w, depth)) break;  // the rest of the group was skipped
  }

  // Step 3: the group's end.
  if (g.PictureHere) {
    // BeginPicture may have returned null or not been reached, so there may be no sink to end.
    // Picture mode ends regardless, or later text would be taken for digits.
    if (m_ctx.PictureSink != nullptr) m_p.EndPicture(m_p.self, m_ctx.PictureSink);
    m_ctx.PictureSink = nullptr;
    m_ctx.PictureMode = false;
  }
  if (g.CellEnded) {
    m_p.EndAllAttributes(m_p.self);
  }
  m_p.EndAttributeGroup(m_p.self);
  EndAlignment(g);
}

// Words matched by name here bypass the keyword table and its parameter rules; the rest go through
// both before RunHandler.
bool GroupProcessor::OnControl(GroupState& g, const RtfWord& w, int depth) {
  const bool first = !g.SawControlWord;
  g.SawControlWord = true;
  const std::string& name = w.Text;
  if (name == "ql" || name == "qr" || name == "qc" || name == "qj") {
    m_ctx.Alignment = name == "ql" ? 0 : name == "qr" ? 1 : name == "qc" ? 2 : 3;
    return true;
  }
  if (name == "*" && first) {
    g.Ignorable = true;
    return true;
  }
  if (name == "pard") {
    m_p.EndAllAttributes(m_p.self);
    EndAlignment(g);
    m_p.SelectStyle(m_p.self, 0, 0);
    m_ctx.Alignment = 0;
    // The count stops at zero. In \pard\intbl it goes from 1 to 0 and back to 1 with no group
    // start between, so the table stays open.
    if (m_ctx.IntblCount > 0) --m_ctx.IntblCount;
    return true;
  }
  if (name == "pict") {
    m_ctx.PictureMode = true;
    m_ctx.Picture = format::picture_info{};
    m_ctx.PictureSink = nullptr;
    g.PictureHere = true;
    g.SinkOpened = false;
    return true;
  }
  if (name == "cell") {
    // An empty cell had no text to begin it, so it is begun here to give EndCell its partner.
    if (!m_ctx.CellBegun) {
      m_p.BeginCell(m_p.self);
      m_ctx.CellBegun = true;
    }
    m_p.EndAllAttributes(m_p.self);
    m_p.EndCell(m_p.self);
    m_ctx.CellBegun = m_ctx.CellOpen = false;
    g.CellEnded = true;
    return true;
  }
  if (name == "row") {
    if (m_ctx.TableOpen) {
      m_p.EndRow(m_p.self);
      m_ctx.RowBegun = m_ctx.RowOpen = false;
    }
    return true;
  }
  const RtfKeyword* k = FindRtfKeyword(name);
  if (k == nullptr) {
    // Logged before SkipGroup, which reads on and overwrites the word that name refers to.
    Warn(m_ctx, "Command not found in hash table : %s", name);
    if (g.Ignorable) {
      m_r.SkipGroup();
      return false;
    }
    return true;
  }
  if (k->Handler == RtfHandler::kNone) return true;
  if (k->ParameterRule == 2 && w.HasParameter) {
    Warn(m_ctx, "Command '%s' should be without param.", name);
    return true;
  }
  // A word that breaks its rule is not run, so handlers of rule 1 words can count on a real
  // parameter. For rule 0 words a missing one reads as 0.
  if (k->ParameterRule == 1 && !w.HasParameter) {
    Warn(m_ctx, "Command '%s' should be with param.", name);
    return true;
  }
  RunHandler(*k, w, depth);
  return true;
}

// Codes without a case of their own begin on a missing or nonzero parameter and end on an explicit
// 0. HasParameter is needed to tell these apart, since a missing parameter also reads as 0.
void GroupProcessor::Attribute(int32_t code, const RtfWord& w) {
  switch (code) {
    case 12:  // font size in half points
      // 24 half points give 12; integer division drops the half of an odd size, so 25 gives 12 as
      // well.
      m_p.BeginAttribute(m_p.self, code, w.Parameter / 2);
      return;
    case 14:
    case 15:
    case 16:
      // Here 0 is passed on as a value and does not mean off.
      m_p.BeginAttribute(m_p.self, code, w.Parameter);
      return;
    case 3:
      if (w.HasParameter && w.Parameter == 0) {
        m_p.EndAttributeList(m_p.self, kUnderlineCodes, std::size(kUnderlineCodes));
        return;
      }
      break;
    default:
      break;
  }
  if (w.HasParameter && w.Parameter == 0) {
    m_p.EndAttribute(m_p.self, code);
    return;
  }
  const bool valued = code == 21 || code == 22 || code == 27;  // embo, impr, expand
  m_p.BeginAttribute(m_p.self, code, valued ? w.Parameter : 0);
}

void GroupProcessor::RunHandler(const RtfKeyword& k, const RtfWord& w, int depth) {
  switch (k.Handler) {
    case RtfHandler::kNone:
    case RtfHandler::kNothing:
      return;
    case RtfHandler::kCharset:
      m_p.SetCharset(m_p.self, k.Value);
      return;
    case RtfHandler::kCodePage:
      m_p.SetCodePage(m_p.self, w.Parameter);
      return;
    case RtfHandler::kAttribute:
      Attribute(k.Value, w);
      return;
    case RtfHandler::kFontFamily:
      m_p.BeginAttribute(m_p.self, 14, k.Value);
      return;
    case RtfHandler::kUnderlineOff:
      m_p.EndAttributeList(m_p.self, kUnderlineCodes, std::size(kUnderlineCodes));
      return;
    case RtfHandler::kSuperSubOff:
      m_p.EndAttributeList(m_p.self, kSuperSubCodes, std::size(kSuperSubCodes));
      return;
    case RtfHandler::kPlain:
      m_p.EndAllAttributes(m_p.self);
      return;
    case RtfHandler::kStyle:
      m_p.SelectStyle(m_p.self, k.Value, w.Parameter);
      return;
    case RtfHandler::kSpecial:
      m_p.WriteSpecialChar(m_p.self, k.Value);
      return;
    case RtfHandler::kDestination:
      // The "}" is left pushed back, so the calling ProcessGroup loop reads it next and closes the
      // group.
      ReadDestination(static_cast<RtfDestination>(k.Value));
      return;
    case RtfHandler::kField:
      ReadField(depth);
      return;
    case RtfHandler::kPicture:
      // Positive values are picture kinds; negative ones select a size field. For kind 1 the
      // parameter also picks the mapping mode: 8 gives MM_ANISOTROPIC, while 0 or 9 gives the
      // default.
      if (k.Value > 0) {
        m_ctx.Picture.Kind = k.Value;
        if (k.Value == 1) {
          static const char* const kModes[] = {"MM_TEXT",      "MM_LOMETRIC",   "MM_HIMETRIC",
                                               "MM_LOENGLISH", "MM_HIENGLISH",  "MM_TWIPS",
                                               "MM_ISOTROPIC", "MM_ANISOTROPIC"};
          m_ctx.Picture.MappingMode =
              w.Parameter >= 1 && w.Parameter <= 8 ? kModes[w.Parameter - 1] : "default:MM_TEXT";
        }
      } else if (m_ctx.PictureMode) {
        if (k.Value == -1) m_ctx.Picture.Width = w.Parameter;
        if (k.Value == -2) m_ctx.Picture.Height = w.Parameter;
        if (k.Value == -3) m_ctx.Picture.BitsPerPixel = w.Parameter;
      }
      return;
    case RtfHandler::kIntbl:
      // The word is just counted; ProcessGroup opens the table at the next group start.
      ++m_ctx.IntblCount;
      return;
    case RtfHandler::kUnicode:
      // On a 0 answer the fallback word stays in the stream and is output as ordinary text.
      if (m_p.WriteUnicodeChar(m_p.self, w.Parameter) != 0) {
        // The fallback text after the escape is dropped; anything else is read again.
        const RtfWord* next = m_r.ReadWord();
        if (next != nullptr && next->Type != kRtfText) m_r.PushBack();
      }
      return;
  }
}

// Reads a destination group whole, up to its "}", which is pushed back so that the group
// closes normally. The font table, colour table and information group report what they
// define; no text of any destination reaches the output.
void GroupProcessor::ReadDestination(RtfDestination kind) {
  // Counts from 1, the destination's own group, whose "{" and name have been read.
  uint64_t depth = 1;
  // Font table: the font being defined.
  int32_t fontNumber = 0;
  int32_t charset = 0;
  std::string collected;
  // Colour table.
  int32_t rgb[3] = {0, 0, 0};
  // Information group: what the inner group at the first level collects.
  std::string infoField;
  while (const RtfWord* w = m_r.ReadWord()) {
    if (w->Type == kRtfGroupStart) {
      ++depth;
      if (kind == RtfDestination::kInfo && depth == 2) {
        infoField.clear();
        collected.clear();
      }
      continue;
    }
    if (w->Type == kRtfGroupEnd) {
      if (depth == 1) {
        m_r.PushBack();
        return;
      }
      // For {\title My Book} the words "My", " " and "Book" have been joined by now, and the inner
      // "}" reports them as one string.
      if (kind == RtfDestination::kInfo && depth == 2 && !infoField.empty()) {
        if (infoField == "title") m_p.SetTitle(m_p.self, collected);
        if (infoField == "keywords") m_p.SetKeywords(m_p.self, collected);
        if (infoField == "author") m_p.SetAuthor(m_p.self, collected);
        if (infoField == "hlinkbase") m_p.SetHyperlinkBase(m_p.self, collected);
        infoField.clear();
      }
      --depth;
      continue;
    }
    switch (kind) {
      case RtfDestination::kFontTable:
        if (w->Type == kRtfControl && w->Text == "f") {
          fontNumber = w->Parameter;
          collected.clear();
        } else if (w->Type == kRtfControl && w->Text == "fcharset") {
          charset = w->Parameter;
        } else if (w->Type == kRtfText || w->Type == kRtfHexChar) {
          // The ";" may sit inside a word: "Arial;" arrives whole, and the part before the mark
          // completes the name. A ";" on its own adds nothing but still ends the definition.
          const size_t semicolon = w->Text.find(';');
          if (collected.size() < kMaxCollectedText) collected += w->Text.substr(0, semicolon);
          if (semicolon != std::string::npos) {
            m_p.DefineFont(m_p.self, fontNumber, collected, charset);
            collected.clear();
          }
        }
        break;
      case RtfDestination::kColorTable:
        if (w->Type == kRtfControl) {
          // Wider component values are shifted down to one byte: 65535 becomes 255 and 256 becomes
          // 1.
          int32_t v = w->Parameter;
          while (v > 255) v >>= 8;
          if (w->Text == "red") rgb[0] = v;
          if (w->Text == "green") rgb[1] = v;
          if (w->Text == "blue") rgb[2] = v;
        } else if (w->Type == kRtfText && w->Text == ";") {
          // A ";" with no component before it defines 0, 0, 0. The reset keeps the next colour
          // from inheriting components it does not name.
          m_p.DefineColor(m_p.self, rgb[0], rgb[1], rgb[2]);
          rgb[0] = rgb[1] = rgb[2] = 0;
        }
        break;
      case RtfDestination::kInfo:
        if (depth == 2 && w->Type == kRtfControl && infoField.empty()) {
          if (w->Text == "title" || w->Text == "keywords" || w->Text == "author" || w->Text == "hlinkbase") {
            infoField = w->Text;
          } else if (w->Text == "nofpages" || w->Text == "nofwords" || w->Text == "nofchars") {
            const int32_t which = w->Text == "nofpages" ? 0 : w->Text == "nofwords" ? 1 : 2;
            m_p.SetDocumentStatistic(m_p.self, which, w->Parameter);
          }
        } else if (depth == 2 && !infoField.empty() && (w->Type == kRtfText || w->Type == kRtfHexChar)) {
          if (collected.size() < kMaxCollectedText) collected += w->Text;
        }
        break;
      case RtfDestination::kStyleSheet:
      case RtfDestination::kOther:
        break;
    }
  }
}

// A field: the result group's text is output; the instruction is examined for a
// hyperlink; every other group is skipped. Ends at the field's "}", pushed back.
void GroupProcessor::ReadField(int depth) {
  while (const RtfWord* w = m_r.ReadWord()) {
    if (w->Type == kRtfGroupEnd) {
      m_r.PushBack();
      return;
    }
    if (w->Type != kRtfGroupStart) continue;
    const RtfWord* c = m_r.NextControlWord();
    if (c == nullptr) continue;  // the inner group ended without a control word
    if (c->Text == "fldrslt") {
      if (depth >= kMaxRtfGroupDepth) {
        m_r.SkipGroup();
      } else {
        ProcessGroup(depth + 1);
      }
      continue;
    }
    if (c->Text == "*") {
      const RtfWord* inst = m_r.NextControlWord();
      // The inner group's "}" has been read by now, so a SkipGroup here would run on into the
      // field itself.
      if (inst == nullptr) continue;
      if (inst->Text == "fldinst") {
        bool hyperlink = false;
        // Reads the instruction at its own level up to its "}". The match needs the whole word in
        // capitals, and nested groups are not searched.
        while (const RtfWord* iw = m_r.ReadWord()) {
          if (iw->Type == kRtfGroupEnd) break;
          if (iw->Type == kRtfGroupStart) {
            m_r.SkipGroup();
            continue;
          }
          if (iw->Type == kRtfText && iw->Text == "HYPERLINK") hyperlink = true;
        }
        // The link's target is not part of the text: the result group shows the link.
        if (hyperlink) m_p.WriteHyperlink(m_p.self, std::string());
        continue;
      }
    }
    // Inner groups with other names land here, as does a \fldinst without its \*.
    m_r.SkipGroup();
  }
}

}  // namespace

// BeginDocument and EndDocument are sent even for an empty source. The context is filled before
// GroupProcessor is built, because its constructor dereferences the processor and reader pointers.
void ParseRtf(const format::source_table* source, const format::processor_table* processor,
              const format::observer_table* logger) {
  RtfWordReader reader(source, logger);
  RtfParseContext ctx;
  ctx.Processor = processor;
  ctx.Logger = logger;
  ctx.Reader = &reader;
  processor->BeginDocument(processor->self);
  GroupProcessor groups(ctx);
  if (const RtfWord* first = reader.ReadWord()) {
    // ProcessGroup expects the "{" to be gone. A different first word is put back, and the input
    // is handled as if it stood inside a group.
    if (first->Type != kRtfGroupStart) reader.PushBack();
    groups.ProcessGroup(1);
  }
  // Tables otherwise close at a group start, and none may follow the last row.
  if (ctx.TableOpen) {
    if (ctx.CellBegun) processor->EndCell(processor->self);
    if (ctx.RowBegun) processor->EndRow(processor->self);
    processor->EndTable(processor->self);
  }
  processor->EndDocument(processor->self);
}
