// Recognising and measuring ASF files (Windows Media video and audio): the Header Object
// (GUID, 64-bit size, number of header objects, two reserved bytes, then its sub-objects),
// the File Properties Object with the file's size, and the Stream Properties Objects with the
// type of each stream. All fields little-endian; GUIDs in their stored byte order.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace asf {

// The Header Object's fixed part; its first sub-object follows.
constexpr uint64_t kHeaderObjectBytes = 30;
// A header with fewer objects than this cannot hold the objects a playable file needs.
constexpr uint32_t kMinHeaderObjects = 4;
// An object's GUID and size.
constexpr uint64_t kObjectHeaderBytes = 24;
// The File Properties and Stream Properties Objects hold at least this much.
constexpr uint64_t kMinPropertiesObjectBytes = 40;
// A file shorter than this cannot hold a header and a data object.
constexpr uint64_t kMinFileSize = 86;

// GetRawFileInfo's body: the size from the File Properties Object and "wmv" when a stream
// is video, else "wma" for audio; 0 when refused. Reads the header where it lies in the
// window; the reader is not moved.
int32_t FillAsfInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace asf
