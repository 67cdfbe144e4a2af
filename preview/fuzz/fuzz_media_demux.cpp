// libFuzzer target of a media file held in memory: any bytes open cleanly or fail with a
// message, and the demuxer's reads stay inside the bytes given. Seeds: the media fixtures.
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "preview/media_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  // A copy of exactly size bytes, so that the sanitizer sees any read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  const qxpreview::MediaProbe probe = qxpreview::ProbeMemoryMedia(bytes.data(), bytes.size(), 64);
  if (!probe.Opened && probe.Error.empty()) __builtin_trap();
  return 0;
}
