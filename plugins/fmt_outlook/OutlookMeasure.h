// Recognising and measuring mail stores (little-endian).
// PST and OST (Outlook personal and offline stores, [MS-PST] 2.2.2.6): "!BDN" at 0, the
// format version u16 at 10 (14 or 15: the ANSI format, 23 or more: the Unicode format), the
// file's end (ibFileEof of the root record) u32 at 168 in the ANSI format and u64 at 184 in the
// Unicode format. OST files are the same format and are found as "pst".
// DBX (Outlook Express mail folders): CF AD 12 FE at 0, the file size u32 at 124.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace outlook {

// Smallest sizes a header of each kind can give: the ANSI header ends at 172 bytes, the
// Unicode header at 512, the DBX header holds its size field at 124.
constexpr uint64_t kMinAnsiStoreSize = 461;
constexpr uint64_t kMinUnicodeStoreSize = 513;
constexpr uint64_t kMinDbxSize = 128;

// The check function: "!BDN", CF AD 12 FE, or the 16-byte class id that some stores begin
// with (no format this plug-in measures begins so; such candidates are refused later).
int32_t IsOutlookHeader(const uint8_t* data);

// GetRawFileInfo's body. A store is found at the size its header gives, as long as that size
// lies within the device from the candidate on.
int32_t FillOutlookInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace outlook
