// RTF to plain text: the operation tables' trampolines, the stream source and logger, the
// font and attribute stacks, the text processor and the three conversion functions.
#include "plugins/fmt_text/rtf/RtfText.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "plugins/fmt_text/rtf/RtfParser.h"

namespace format {
namespace {

// The void pointer stands for the bridge base, so it returns to that type first; the second cast
// then adjusts it to the processor. A single direct cast would skip that adjustment, which matters
// when the base is not at the start of the object.
processor* AsProcessor(void* self) {
  return static_cast<processor*>(static_cast<bridge<processor_table>*>(self));
}

}  // namespace

#define me AsProcessor
// The lambdas capture nothing, so the object is reached through self alone, and the virtual call
// lets a derived processor's override run.
void processor::Fill(processor_table* t) {
  // Each entry is a trampoline to the virtual operation; self is the bridge the table
  // belongs to.
  t->SetCharset = [](void* s, int32_t v) { me(s)->SetCharset(v); };
  t->SetCodePage = [](void* s, int32_t v) { me(s)->SetCodePage(v); };
  t->BeginDocument = [](void* s) { me(s)->BeginDocument(); };
  t->EndDocument = [](void* s) { me(s)->EndDocument(); };
  t->SetTitle = [](void* s, const std::string& v) { me(s)->SetTitle(v); };
  t->SetKeywords = [](void* s, const std::string& v) { me(s)->SetKeywords(v); };
  t->SetAuthor = [](void* s, const std::string& v) { me(s)->SetAuthor(v); };
  t->SetDocumentStatistic = [](void* s, int32_t k, int32_t v) { me(s)->SetDocumentStatistic(k, v); };
  t->WriteText = [](void* s, const std::string& v) { me(s)->WriteText(v); };
  t->WriteSpace = [](void* s) { me(s)->WriteSpace(); };
  // The result is handed back because the parser keeps or drops the fallback text by it.
  t->WriteUnicodeChar = [](void* s, int32_t v) { return me(s)->WriteUnicodeChar(v); };
  t->WriteHyperlink = [](void* s, const std::string& v) { me(s)->WriteHyperlink(v); };
  t->SetHyperlinkBase = [](void* s, const std::string& v) { me(s)->SetHyperlinkBase(v); };
  t->WriteSpecialChar = [](void* s, int32_t v) { me(s)->WriteSpecialChar(v); };
  t->BeginTable = [](void* s) { me(s)->BeginTable(); };
  t->EndTable = [](void* s) { me(s)->EndTable(); };
  t->BeginCell = [](void* s) { me(s)->BeginCell(); };
  t->EndCell = [](void* s) { me(s)->EndCell(); };
  t->BeginRow = [](void* s) { me(s)->BeginRow(); };
  t->EndRow = [](void* s) { me(s)->EndRow(); };
  t->BeginPicture = [](void* s, const picture_info& i) { return me(s)->BeginPicture(i); };
  t->EndPicture = [](void* s, picture_sink* k) { me(s)->EndPicture(k); };
  t->DefineFont = [](void* s, int32_t n, const std::string& v, int32_t c) { me(s)->DefineFont(n, v, c); };
  t->DefineColor = [](void* s, int32_t r, int32_t g, int32_t b) { me(s)->DefineColor(r, g, b); };
  t->BeginAttribute = [](void* s, int32_t c, int32_t v) { me(s)->BeginAttribute(c, v); };
  t->EndAttribute = [](void* s, int32_t c) { me(s)->EndAttribute(c); };
  t->BeginAttributeGroup = [](void* s) { me(s)->BeginAttributeGroup(); };
  t->EndAttributeGroup = [](void* s) { me(s)->EndAttributeGroup(); };
  t->EndAllAttributes = [](void* s) { me(s)->EndAllAttributes(); };
  t->EndAttributeList = [](void* s, const int32_t* c, size_t n) { me(s)->EndAttributeList(c, n); };
  t->SelectStyle = [](void* s, int32_t k, int32_t n) { me(s)->SelectStyle(k, n); };
}
#undef me

namespace utils {

// A short read at the end of the stream still returns the bytes it got, as counted by gcount. The
// word reader takes 0 as the end of the source.
size_t stream_source::Read(uint8_t* buffer, size_t n) {
  m_stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
  return static_cast<size_t>(std::max<std::streamsize>(m_stream.gcount(), 0));
}

void stream_source::Fill(source_table* t) {
  t->read = [](void* s, uint8_t* b, size_t n) {
    return static_cast<stream_source*>(static_cast<bridge<source_table>*>(s))->Read(b, n);
  };
}

void stream_logger::Debug(const char* text) { m_stream << "DEBUG   : " << text << '\n'; }
void stream_logger::Warning(const char* text) { m_stream << "WARNING : " << text << '\n'; }
void stream_logger::Error(const char* text) { m_stream << "ERROR   : " << text << '\n'; }

// As in AsProcessor, self must return to its bridge type before the cast down to the logger.
static stream_logger* AsLogger(void* s) {
  return static_cast<stream_logger*>(static_cast<bridge<observer_table>*>(s));
}

void stream_logger::Fill(observer_table* t) {
  t->debug = [](void* s, const char* m) { AsLogger(s)->Debug(m); };
  t->warning = [](void* s, const char* m) { AsLogger(s)->Warning(m); };
  t->error = [](void* s, const char* m) { AsLogger(s)->Error(m); };
}

// The limit is tested against the stored count, so once 4096 numbers are kept, a new name for a
// known number is ignored too. The third argument is not stored.
void fonts_stack::DefineFont(int32_t number, const std::string& name, int32_t) {
  // A damaged table may define many fonts; the names are not needed for text, so only a
  // bounded number is kept.
  if (m_mapFonts.size() < 4096) m_mapFonts[number] = name;
}

// The pair goes into the innermost level, so it ends with the group that set it.
void attributes_stack::BeginAttribute(int32_t code, int32_t value) {
  auto& level = m_vecLevels.back();
  if (level.size() < 256) level.emplace_back(code, value);
  OnAttributeBegun(code, value);
}

// Searches the innermost level alone and takes the latest pair with the code. With 1, 12 and 3 set
// in that order, ending 12 sends end 3, end 12, begin 3.
void attributes_stack::EndAttribute(int32_t code) {
  auto& level = m_vecLevels.back();
  // The pairs set after it are ended, it is ended, and they are begun again.
  auto it = std::find_if(level.rbegin(), level.rend(), [code](const auto& p) { return p.first == code; });
  if (it == level.rend()) return;
  // Turns the reverse position into a forward index: in a level of three pairs, a match on the
  // last gives 3 - 1 = 2.
  const size_t at = static_cast<size_t>(level.rend() - it - 1);
  // Runs from the last pair down to at + 1, and not at all when the match is the last pair.
  for (size_t i = level.size(); i-- > at + 1;) OnAttributeEnded(level[i].first);
  OnAttributeEnded(code);
  level.erase(level.begin() + static_cast<std::ptrdiff_t>(at));
  // The erase moved the later pairs down by one, so the first to begin again now sits at index at.
  for (size_t i = at; i < level.size(); ++i) OnAttributeBegun(level[i].first, level[i].second);
}

void attributes_stack::BeginAttributeGroup() {
  // Deep nesting is bounded by the group processor; the levels follow it.
  m_vecLevels.emplace_back();
}

void attributes_stack::EndAttributeGroup() {
  for (const auto& p : m_vecLevels.back()) OnAttributeEnded(p.first);
  // The last level is emptied rather than removed, so back() stays valid if an end arrives without
  // its begin.
  if (m_vecLevels.size() > 1) {
    m_vecLevels.pop_back();
  } else {
    m_vecLevels.back().clear();
  }
}

// Attributes set by enclosing groups stay in force; just the innermost level is ended.
void attributes_stack::EndAllAttributes() {
  for (const auto& p : m_vecLevels.back()) OnAttributeEnded(p.first);
  m_vecLevels.back().clear();
}

// EndAttribute passes over codes that are not set, so a caller can give the full list without
// checking.
void attributes_stack::EndAttributeList(const int32_t* codes, size_t count) {
  for (size_t i = 0; i < count; ++i) EndAttribute(codes[i]);
}

}  // namespace utils
}  // namespace format

namespace RtfReader {

void text::WriteSpecialChar(int32_t type) {
  switch (type) {
    case 0:  // bullet
    case 2:  // right quote
      m_out << '\'';
      break;
    case 3:   // left quote
    case 4:   // right double quote
    case 15:  // left double quote
      m_out << '"';
      break;
    case 5:  // non-breaking space
      m_out << ' ';
      break;
    case 13:  // non-breaking hyphen
    case 14:  // optional hyphen
      m_out << '-';
      break;
    case 16:  // paragraph, line
    case 17:  // page
      // Raw line breaks in the RTF source are dropped by the word reader, so paragraph and page
      // words supply the breaks instead.
      m_out << "\r\n";
      break;
    case 18:  // section
      m_out << "\r\n\t";
      break;
    case 25:
      m_out << '\t';
      break;
    default:  // dashes and alignment marks write nothing
      break;
  }
}

// Checks the first three bytes, rewinds and runs the parser. out is assigned after the parse has
// finished, so a false return from a failed check or parse leaves it as it was.
bool RtfStream2TextStringLogged(std::string& out, std::istream& in, std::ostream& log) {
  try {
    const std::istream::pos_type start = in.tellg();
    char head[3] = {};
    in.read(head, 3);
    if (in.gcount() != 3 || head[0] != '{' || head[1] != '\\' || head[2] != 'r') return false;
    in.clear();
    // The parser needs the three checked bytes again. Where the starting position is unknown (-1),
    // reading restarts at 0.
    in.seekg(start == std::istream::pos_type(-1) ? std::istream::pos_type(0) : start);
    if (!in) return false;

    // The operation tables refer back to these objects, so they must outlive the ParseRtf call.
    format::utils::stream_source source(in);
    format::utils::stream_logger logger(log);
    std::ostringstream output;
    text processor(output);
    ParseRtf(source.BindOperations(), processor.BindOperations(), logger.BindOperations());
    out = std::move(output).str();
    return true;
  } catch (...) {
    // Exceptions, such as a failed allocation, become false and do not leave the function.
    return false;
  }
}

bool RtfStream2TextString(std::string& out, std::istream& in) {
  return RtfStream2TextStringLogged(out, in, std::cerr);
}

// The try block here covers copying the string into the stream, which happens before the inner
// function's own handler is in place.
bool RtfString2TextString(std::string& out, const std::string& in) {
  try {
    std::istringstream stream(in);
    return RtfStream2TextString(out, stream);
  } catch (...) {
    return false;
  }
}

bool RtfFile2TextString(std::string& out, const std::string& path) {
  try {
    // Binary mode keeps the bytes as stored where text mode would translate line ends.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    const bool ok = RtfStream2TextString(out, file);
    file.close();
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace RtfReader
