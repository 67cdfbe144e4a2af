// Saving and loading a scan result of a large scan.
//
//   bench_result_file [items] [folder]
//
// Fills a result store with `items` found files (default 1,000,000: realistic names, a few
// thousand folders, the NTFS scans' time text) and as many deep-scan finds, saves each list
// as a result file into `folder` (default: the temporary folder), loads it back into a new
// store and reports the time of each step (wall clock, and processor time of all threads:
// the save packs records on up to eight threads) and the file size. The device the files name is a
// small image file the driver makes; the files are removed at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_finds.h"
#include "bench/bench_support.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ResultStore.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_strings.h"
#include "results/result_file.h"

namespace {

namespace fs = std::filesystem;

using qxbench::Now;
using qxbench::Rng;

void FillStore(CResultStore* store, size_t items) {
  Rng rng;
  for (size_t i = 0; i < items; ++i) {
    store->AddFoundFile(qxbench::MakeBenchFile(i, rng));
    store->AddRawFoundItem(qxbench::MakeBenchRawFind(i, rng));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path image = folder / ("qxr-bench-device-" + std::to_string(getpid()) + ".img");
  std::ofstream(image).close();
  fs::resize_file(image, 1 << 20);
  const std::vector<uint8_t> key = MakeResultFileKey(L"/usr/lib/qxrecovery");

  double t = Now();
  CResultStore store;
  FillStore(&store, items);
  std::printf("filled %zu found files and %zu finds in %.2f s\n", items, items, Now() - t);

  for (int mode : {SCAN_MODE_DELETED, SCAN_MODE_DEEP}) {
    const fs::path file =
        folder / ("qxr-bench-" + std::to_string(getpid()) + "-" + std::to_string(mode) + ".srf");
    ResultSaveRequest request;
    request.Mode = mode;
    request.SourceKind = kResultSourceImage;
    request.DevicePath = qx::Utf8ToWide(image.string());
    request.DeviceSize = 1 << 20;
    request.Key = key;
    t = Now();
    double cpu = qxbench::ProcessCpuSeconds();
    const ResultFileStatus saved = WriteScanResultFile(file.string(), request, store, nullptr, nullptr);
    const double saveSeconds = Now() - t;
    const double saveCpu = qxbench::ProcessCpuSeconds() - cpu;
    if (saved != ResultFileStatus::Ok) {
      std::fprintf(stderr, "save failed: status %d\n", static_cast<int>(saved));
      return 1;
    }
    const uintmax_t bytes = fs::file_size(file);

    t = Now();
    cpu = qxbench::ProcessCpuSeconds();
    CResultStore loaded;
    ScanResultHeader header;
    ResultLoadCounts counts;
    ResultFileStatus status = ReadScanResultHeader(file.string(), &header);
    if (status == ResultFileStatus::Ok) {
      status = LoadScanResultRecords(file.string(), header, key, &loaded, nullptr, nullptr, &counts);
    }
    const double loadSeconds = Now() - t;
    const double loadCpu = qxbench::ProcessCpuSeconds() - cpu;
    if (status != ResultFileStatus::Ok || counts.Kept != items) {
      std::fprintf(stderr, "load failed: status %d, %u kept\n", static_cast<int>(status), counts.Kept);
      return 1;
    }
    std::printf(
        "mode %d: %zu records, save %.2f s (processor %.2f s), load %.2f s (processor %.2f s), file %.1f MiB "
        "(%.1f bytes a record)\n",
        mode, items, saveSeconds, saveCpu, loadSeconds, loadCpu, static_cast<double>(bytes) / 1048576.0,
        static_cast<double>(bytes) / static_cast<double>(items));
    fs::remove(file);
  }
  fs::remove(image);
  return 0;
}
