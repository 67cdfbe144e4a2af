// The language files as they are stored: shared by the reader (language.cpp) and by the
// build tool that writes them (tools/langpack).
//
// A language file ("cn.dat", "tr.dat" or "en.dat" in the "language" folder beside the
// program) is a compound file whose root storage holds two streams, "UI" for labels and
// captions and "Message" for message-box texts. A stream is a list of UTF-16LE entries
// "key=value", each ended by a zero unit; an empty entry (or the end of the data) ends the
// list. Keys match exactly, unit by unit, case included; the first of two equal keys wins.
//
// The stream is lightly scrambled: taken as 32-bit little-endian words from its first byte,
// the word at byte offset 4k is XORed with kLanguageScrambleMask (in its low half, so only
// UTF-16 units 0, 2, 4, ... change) when 4k + 4 < n, n being the stream's length. The last
// word is left plain when it ends exactly at n, and so are the 1 to 3 bytes after the last
// whole word. The operation is its own inverse.
#pragma once

#include <cstddef>
#include <cstdint>

// The one mask of the program and of the tool that writes the files.
constexpr uint16_t kLanguageScrambleMask = 0x5AC3;

constexpr const wchar_t* kLanguageStreamUI = L"UI";
constexpr const wchar_t* kLanguageStreamMessage = L"Message";

// Language file names by code page: 936 Simplified Chinese, 950 Traditional Chinese, any
// other code page English.
constexpr int kCodePageSimplifiedChinese = 936;
constexpr int kCodePageTraditionalChinese = 950;
constexpr const wchar_t* kLanguageFolderName = L"language";
constexpr const wchar_t* kLanguageFileSimplified = L"cn.dat";
constexpr const wchar_t* kLanguageFileTraditional = L"tr.dat";
constexpr const wchar_t* kLanguageFileEnglish = L"en.dat";

// The reader reads at most this much of a stream (the size of its text buffer).
constexpr size_t kLanguageReadLimitBytes = 0x20000;
// A stream of this length or more cannot be held in that buffer together with its closing
// zero unit and the empty entry that ends the list. Such a stream is cut: only the entries
// that end (with their zero unit) within the first kLanguageKeptTextBytes bytes are used; an
// entry that runs across that point is dropped whole rather than read with a cut value.
// The build tool refuses to write a stream this long.
constexpr size_t kLanguageCutThresholdBytes = 0x1FFFE;
constexpr size_t kLanguageKeptTextBytes = 0x1FFFC;

// Buffer of a looked-up text in UTF-16 units, and the longest value delivered (a longer
// value is cut there, never in the middle of a surrogate pair).
constexpr size_t kLanguageTextBufferUnits = 260;
constexpr size_t kLanguageValueMaxUnits = kLanguageTextBufferUnits - 1;

// Scrambles or unscrambles the first n bytes of a stream in place (see above).
inline void ScrambleLanguageWords(size_t n, uint8_t* data) {
  if (data == nullptr) return;
  for (size_t offset = 0; n >= 4 && offset < n - 4; offset += 4) {
    data[offset] ^= static_cast<uint8_t>(kLanguageScrambleMask & 0xFF);
    data[offset + 1] ^= static_cast<uint8_t>(kLanguageScrambleMask >> 8);
  }
}
