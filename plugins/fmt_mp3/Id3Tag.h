// Reading an ID3v2 tag (id3.org: ID3v2.3.0 and ID3v2.4.0): the 10-byte header ("ID3",
// version, revision, flags, the tag size as a 28-bit synchsafe number), an optional extended
// header, then frames of a 4-character id, a size (a plain 32-bit number in version 3, a
// synchsafe one in version 4), two flag bytes and the content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/sdk/PluginSkeleton.h"

namespace id3 {

constexpr uint64_t kHeaderBytes = 10;
constexpr uint64_t kFooterBytes = 10;

// The 28 bits of a synchsafe number in four bytes (7 bits per byte, most significant first).
uint32_t ReadSynchsafe(const uint8_t* p);

// The bytes the tag occupies from its first byte: header, size and (version 4) footer; 0 when
// bytes do not begin a tag header.
uint64_t TagLength(const CByteView& bytes);

// One frame: its id and its content (after any grouping byte or data length field), with the
// unsynchronisation undone where the tag or the frame applies it.
struct Frame {
  char Id[5] = {};
  std::vector<uint8_t> Content;
};

// Finds the first frame with the id among the tag's frames in bytes (the tag from its first
// byte). False when there is none, or when the walk meets padding, a malformed frame header,
// a frame that runs past the bytes or the tag, or the end of either first. A compressed or
// encrypted frame is passed over.
bool FindFrame(const CByteView& bytes, const char* id, Frame* out);

// The picture bytes of an attached-picture ("APIC") frame's content: behind its text
// encoding byte, MIME type, picture type and description (terminated in its encoding). Empty
// when the MIME type is no image type or a field has no end.
CByteView PictureOfApic(const Frame& apic);

}  // namespace id3
