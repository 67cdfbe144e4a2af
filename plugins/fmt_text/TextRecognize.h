// Recognising text files. Text has no magic number: the check function admits an offset only
// when it begins with one of the known prefixes (TextPrefixTable); GetRawFileInfo then
// measures the text up to its first zero byte, refuses what does not read as text (too few
// text bytes, no line feed, embedded picture metadata, one repeated byte or bytes that never
// repeat) and names the extension from the prefix or the content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/sdk/PluginSkeleton.h"

namespace text {

struct TextPrefix {
  std::string_view Prefix;
  int32_t Length;
  std::string_view Extension;
};

// The 44 known prefixes, tried from the top; the first match wins.
extern const TextPrefix TextPrefixTable[44];

// The folded sample holds at most this many bytes (and ends with a zero).
constexpr size_t kFoldedSampleBytes = 2048;
// The metadata search and the folded sample read at most this many bytes of the text.
constexpr size_t kTextSampleBytes = 2048;
// The line-feed test reads at most this many bytes.
constexpr size_t kLineFeedSampleBytes = 512;
// The interpreter line is read up to this many bytes after "#!".
constexpr size_t kInterpreterLineBytes = 510;
// A title is at most this many bytes of an RTF file's text.
constexpr size_t kTitleBytes = 46;

// The check function: 1 when data begins with a known prefix whose next byte is not zero.
// Reads at most 49 bytes.
int32_t CheckTextPrefix(const uint8_t* data);

// The first row whose prefix begins bytes, or null.
const TextPrefix* MatchTextPrefix(const CByteView& bytes);

// The first occurrence of pattern that lies wholly within the first dataLength bytes of
// data, or null (null at once when dataLength < patternLength).
const uint8_t* FindBytes(const uint8_t* data, uint32_t dataLength, const uint8_t* pattern,
                         uint32_t patternLength);

// 0 when the first n bytes of text equal those of prefix with ASCII letters compared without
// case; otherwise the difference of the first unequal bytes. text ends at a zero byte.
int StartsWithNoCase(const char* text, const char* prefix, size_t n);

// The folded sample of text: one byte per accepted character, ASCII letters lower-cased,
// the common UTF-8 forms as their Windows-1252 bytes. Written into out (room for
// kFoldedSampleBytes + 1 bytes, zero-terminated); reads only the bytes of text. Returns the
// number of source bytes consumed (N); *foldedLength receives the number of folded bytes.
uint32_t FoldTextSample(const CByteView& text, uint8_t* out, size_t* foldedLength);

// GetRawFileInfo's body.
int32_t FillTextInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace text
