// libFuzzer target: a result file as the reader meets it. The input is written to a file of
// this process, then its header is read, its device opened (when it names one that may be)
// and its records loaded with the key of the folder the seeds were written with. The file is
// removed after each input: the fuzzer may end without running destructors.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/core/ResultStore.h"
#include "results/result_file.h"

namespace {

const std::string& InputPath() {
  static const std::string path = "/tmp/qxr-fuzz-result-" + std::to_string(getpid()) + ".srf";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  struct RemoveAfter {
    ~RemoveAfter() { unlink(InputPath().c_str()); }
  } removeAfter;
  ScanResultHeader header;
  if (ReadScanResultHeader(InputPath(), &header) != ResultFileStatus::Ok) return 0;
  qx::FileHandle device = qx::kInvalidHandle;
  if (OpenResultDevice(header, true, &device, nullptr) == ResultFileStatus::Ok) qx::CloseFileHandle(device);
  // The seeds were written by a qxscan in this folder (make_seeds.sh).
  static const std::vector<uint8_t> key = MakeResultFileKey(L"/tmp/qxr-seeds/bin");
  CResultStore store;
  LoadScanResultRecords(InputPath(), header, key, &store, nullptr, nullptr, nullptr);
  return 0;
}
