// libFuzzer target of the inspection of a library's file before it is loaded: any bytes give
// a clean answer, read only inside the bytes given. Seed: seeds/plugin_exports.so.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/qx_elfcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<qx::RequiredExport> kRequired = {
      {"QxrPluginAbiVersion", true}, {"IsFileSigSimple", true},    {"CanGetFileLenImmediately", true},
      {"HasThumbnail", true},        {"HasThumbnailBitmap", true}, {"GetSupportFormat", false},
      {"GetFileSizeAtOnce", false},  {"GetFileSign", false},       {"GetRawFileInfo", false},
  };
  // A copy of exactly size bytes, so that the sanitizer sees any read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  const qx::SharedObjectInspection result = qx::InspectSharedObject(bytes.data(), bytes.size(), kRequired);
  if (result.Ok == !result.Problem.empty()) __builtin_trap();
  return 0;
}
