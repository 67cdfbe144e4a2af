// A found compound document's title: the Title property of its SummaryInformation
// property set, or else the start of its text.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/sdk/PluginSkeleton.h"

namespace office {

// The Title property (an 8-bit string) of the SummaryInformation stream's bytes, when it has
// a byte above 0x20; "" otherwise. At most 46 bytes.
std::string TitleFromSummaryStream(const uint8_t* bytes, size_t size);

// Reads the title from the compound file in the bytes the reader holds (at most size and
// one window); true with the title and its flag set in info.
bool FillOfficeTitleFromProperties(CDiskMappingPointer* reader, uint64_t size, RawFileInfo* info);

// The start of the document's text (the thumbnail text of 45 bytes) as the title, when it
// has a byte above 0x20; true when a title was set.
bool FillOfficeTitleFromText(CDiskMappingPointer* reader, uint64_t size, const std::string& extension,
                             RawFileInfo* info);

}  // namespace office
