// Cutting RTF into words.
#include "plugins/fmt_text/rtf/RtfWordReader.h"

#include <cstring>

namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // not a hexadecimal digit: counts as 0
}

}  // namespace

int RtfWordReader::ReadChar() {
  if (m_nUngot > 0) return m_aUnget[--m_nUngot];
  for (;;) {
    if (m_uPos >= m_uFill) {
      if (m_bSourceEnded) return kEnd;
      m_uFill = m_pSource->read(m_pSource->self, m_aBlock, sizeof m_aBlock);
      m_uPos = 0;
      if (m_uFill == 0) {
        m_bSourceEnded = true;
        return kEnd;
      }
    }
    int c = m_aBlock[m_uPos++];
    if (c == '\r') continue;
    if (c == '\n' && m_nLast == '\\') {
      // A backslash at the end of a line is a paragraph mark: "par" and a space.
      m_aUnget[0] = ' ';
      m_aUnget[1] = 'r';
      m_aUnget[2] = 'a';
      m_nUngot = 3;
      c = 'p';
    } else if (c == '\t') {
      c = ' ';
    }
    m_nLast = c;
    return c;
  }
}

void RtfWordReader::UngetChar(int c) {
  if (m_nUngot == 3) {
    if (m_pLogger && m_pLogger->error) m_pLogger->error(m_pLogger->self, "More than 3 ungot chars");
    // The oldest slot is lost.
    m_aUnget[0] = m_aUnget[1];
    m_aUnget[1] = m_aUnget[2];
    m_nUngot = 2;
  }
  m_aUnget[m_nUngot++] = c;
}

const RtfWord* RtfWordReader::ReadWord() {
  if (m_bPushedBack) {
    m_bPushedBack = false;
    return &m_word;
  }
  m_word.Type = kRtfText;
  m_word.HasParameter = false;
  m_word.Parameter = 0;
  m_word.Text.clear();

  int c = ReadChar();
  while (c == '\n') c = ReadChar();
  if (c == kEnd) return nullptr;
  if (c == ' ') {
    do {
      c = ReadChar();
    } while (c == ' ');
    UngetChar(c);
    m_word.Text = " ";
    return &m_word;
  }
  if (c == ';') {
    m_word.Text = ";";
    return &m_word;
  }
  if (c == '{') {
    m_word.Type = kRtfGroupStart;
    return &m_word;
  }
  if (c == '}') {
    m_word.Type = kRtfGroupEnd;
    return &m_word;
  }
  if (c == '\\') {
    const int next = ReadChar();
    if (next == kEnd) return nullptr;
    if (next == '\'') {
      const int hi = ReadChar();
      const int lo = hi == kEnd ? kEnd : ReadChar();
      m_word.Type = kRtfHexChar;
      m_word.Text.assign(1, static_cast<char>(HexValue(hi) * 16 + HexValue(lo)));
      return &m_word;
    }
    if (next == '{' || next == '}' || next == '\\') {
      // Escaped braces and backslash are the characters themselves; an escaped backslash
      // does not make a following line break a paragraph mark.
      m_word.Text.assign(1, static_cast<char>(next));
      m_nLast = 0;
      return &m_word;
    }
    if (next == '-' || next == '_' || next == '~') {
      // Optional hyphen, non-breaking hyphen and non-breaking space: control symbols whose
      // handlers write them.
      m_word.Type = kRtfControl;
      m_word.Text.assign(1, static_cast<char>(next));
      return &m_word;
    }
    ReadControlWord(next);
    return &m_word;
  }
  ReadTextWord(c);
  return &m_word;
}

void RtfWordReader::ReadControlWord(int c) {
  m_word.Type = kRtfControl;
  auto endsName = [](int ch) {
    return ch == kEnd || ch == ' ' || ch == '\n' || ch == ';' || ch == '\\' || ch == '{' || ch == '}';
  };
  while (!endsName(c) && !IsDigit(c) && c != '-') {
    if (m_word.Text.size() < kMaxWordChars) m_word.Text.push_back(static_cast<char>(c));
    c = ReadChar();
  }
  if (IsDigit(c) || c == '-') {
    bool negative = false;
    if (c == '-') {
      negative = true;
      c = ReadChar();
    }
    int64_t value = 0;
    bool digits = false;
    while (IsDigit(c)) {
      digits = true;
      if (value < INT32_MAX) value = value * 10 + (c - '0');  // large values saturate
      c = ReadChar();
    }
    if (value > INT32_MAX) value = INT32_MAX;
    m_word.HasParameter = digits;
    m_word.Parameter = static_cast<int32_t>(negative ? -value : value);
  }
  // A space or line feed that ends the word belongs to it; anything else is read again.
  if (c != ' ' && c != '\n' && c != kEnd) UngetChar(c);
}

void RtfWordReader::ReadTextWord(int c) {
  m_word.Type = kRtfText;
  for (;;) {
    if (c == kEnd) return;
    if (c == '\\' || c == '{' || c == '}' || c == ' ') {
      UngetChar(c);
      return;
    }
    if (c != '\n') {
      m_word.Text.push_back(static_cast<char>(c));
      if (m_word.Text.size() >= kMaxWordChars) return;  // the rest is the next word
    }
    c = ReadChar();
  }
}

void RtfWordReader::SkipGroup() {
  uint64_t depth = 1;
  while (const RtfWord* w = ReadWord()) {
    if (w->Type == kRtfGroupStart) {
      ++depth;
    } else if (w->Type == kRtfGroupEnd && --depth == 0) {
      return;
    }
  }
}

const RtfWord* RtfWordReader::NextControlWord() {
  while (const RtfWord* w = ReadWord()) {
    if (w->Type == kRtfControl) return w;
    if (w->Type == kRtfGroupEnd) return nullptr;
    if (w->Type == kRtfGroupStart) SkipGroup();
  }
  return nullptr;
}
