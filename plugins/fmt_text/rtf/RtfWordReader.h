// Cutting RTF into words: text runs, group braces, control words with their parameter, and
// hexadecimal character escapes. Reads the source in 256-byte blocks with at most three
// characters pushed back.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/fmt_text/rtf/RtfFormat.h"

enum RtfWordType : int32_t {
  kRtfText = 0,
  kRtfGroupStart = 1,  // "{"
  kRtfGroupEnd = 2,    // "}"
  kRtfControl = 3,     // backslash and a name, with an optional parameter
  kRtfHexChar = 4,     // \'hh: one byte
};

// One word of the input, valid until the next one is read.
struct RtfWord {
  RtfWordType Type = kRtfText;
  bool HasParameter = false;
  int32_t Parameter = 0;
  std::string Text;  // the text, the control word's name without backslash, or the one byte
};

class RtfWordReader {
 public:
  // A text word and a control word's name end after this many characters (a longer text
  // continues as the next word; a longer name is cut).
  static constexpr size_t kMaxWordChars = 256;
  // What ReadChar gives at the end of the input; differs from every byte value.
  static constexpr int kEnd = -1;

  RtfWordReader(const format::source_table* source, const format::observer_table* logger)
      : m_pSource(source), m_pLogger(logger) {}

  int ReadChar();
  void UngetChar(int c);
  // The next word, or null at the end of the input.
  const RtfWord* ReadWord();
  // Makes the next ReadWord return the current word again.
  void PushBack() { m_bPushedBack = true; }
  const RtfWord& Current() const { return m_word; }
  // Reads words up to and including the "}" that closes the current group. Counts nesting;
  // no recursion, so any depth is skipped in constant stack.
  void SkipGroup();
  // Skips text and whole nested groups up to the next control word (returned) or the
  // closing "}" of the current group (null; the "}" is the current word).
  const RtfWord* NextControlWord();

 private:
  void ReadControlWord(int first);
  void ReadTextWord(int first);

  const format::source_table* m_pSource;
  const format::observer_table* m_pLogger;
  uint8_t m_aBlock[256] = {};
  size_t m_uFill = 0;
  size_t m_uPos = 0;
  bool m_bSourceEnded = false;
  int m_aUnget[3] = {-1, -1, -1};
  int m_nUngot = 0;
  int m_nLast = kEnd;
  RtfWord m_word;
  bool m_bPushedBack = false;
};
