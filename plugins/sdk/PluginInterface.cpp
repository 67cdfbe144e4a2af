// The program's side of RawFileInfo.
#include "plugins/sdk/PluginInterface.h"

#include <cstring>

void PrepareRawFileInfo(RawFileInfo* info, bool titleWanted) {
  // Must come first, as it would wipe the header byte and the title marker.
  std::memset(info, 0, sizeof(*info));
  info->HeaderByte = kRawFileInfoHeaderByte;
  if (!titleWanted) info->Title[0] = static_cast<char>(kNoTitleWantedMarker);
}

bool IsRawFileInfoAccepted(int32_t result, const RawFileInfo& info) {
  return result != 0 && (info.Flags & kRawInfoHasValid) != 0 && info.Valid != 0;
}

size_t BoundedTextLength(const char* field, size_t capacity) {
  if (field == nullptr) return 0;
  const void* zero = std::memchr(field, 0, capacity);
  // Without a zero byte the whole capacity counts: a 21-byte field holding "jpg" and a zero gives
  // 3, one filled throughout gives 21.
  return zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : capacity;
}
