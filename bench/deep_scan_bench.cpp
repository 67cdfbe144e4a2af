// The deep signature scan with every built format plug-in over 1 GiB images in the page
// cache, against the plain sequential read of the same image.
//
// Two images (made on the first run and kept):
//  - QXR_DEEP_BENCH_IMAGE (default: <tmp>/qxr-bench-deepscan-v2-1024MiB.img): random filler
//    with about 1,250 pictures (JPEG baseline and progressive, GIF, icons, Photoshop files, one
//    of them with a layer section over 1 MiB) 64 KiB to 1.6 MiB apart, made by
//    bench/make_deep_scan_image.py (python3 and ImageMagick), with its manifest beside it;
//  - <tmp>/qxr-bench-deepscan-nohits-1GiB.img: random filler only, for the scan with no hits.
// Both are read once before the runs, so every run reads from the page cache.
//
// Figures (best of three runs each): the plain read() rate of each image, the read window's
// sequential rate, the scan with no hits, the scan of the planted image alone and with the
// writing of every find, each as a ratio to the plain read of the same image (targets: the
// scan alone at least 0.8, scan and recovery at least 0.5), the bytes the scan and the
// recovery read per byte of the image (the process's read counter), and how many planted
// pictures were found and written exactly (offset, length, SHA-256). PhotoRec and foremost run
// on the same image in bench/deep_scan_peers.sh.
//
// The plug-ins are loaded from <build>/bin/type (the driver lies in <build>/bench).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanRun.h"
#include "engine/deepscan/WriteRawFile.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/DiskMappingPointer.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int kRuns = 3;
constexpr double kScanTarget = 0.8;     // the scan alone, as a share of the plain read's rate
constexpr double kRecoverTarget = 0.5;  // scan and writing every find

using qxbench::Now;

double MiBps(int64_t bytes, double seconds) { return static_cast<double>(bytes) / (1 << 20) / seconds; }

fs::path ExeFolder() { return fs::path(qx::GetExecutablePath()).parent_path(); }

bool MakeNoHitImage(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && static_cast<int64_t>(fs::file_size(path, ec)) == kImageBytes) return true;
  std::fprintf(stderr, "creating %s\n", path.c_str());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block((1 << 20) / 8);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t at = 0; at < kImageBytes; at += 1 << 20) {
    for (uint64_t& v : block) {  // xorshift64*
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      v = x * 0x2545F4914F6CDD1Dull;
    }
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
  return out.good();
}

bool MakePlantedImage(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && fs::exists(path.string() + ".manifest.tsv", ec)) return true;
  fs::path script;
  if (const char* src = std::getenv("QXR_SOURCE_DIR"))
    script = fs::path(src) / "bench/make_deep_scan_image.py";
  if (script.empty() || !fs::exists(script, ec)) {
    script = ExeFolder().parent_path().parent_path() / "bench/make_deep_scan_image.py";
  }
  if (!fs::exists(script, ec)) {
    std::fprintf(stderr, "cannot find bench/make_deep_scan_image.py (set QXR_SOURCE_DIR)\n");
    return false;
  }
  const std::string command = "python3 '" + script.string() + "' '" + path.string() + "' 1024";
  std::fprintf(stderr, "creating %s\n", path.c_str());
  return std::system(command.c_str()) == 0;
}

// Bytes this process has read through read() and its kin so far (the kernel's rchar).
int64_t BytesReadSoFar() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

void Warm(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(8 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// Seconds of a plain sequential read() of the whole file in windows of the scan's size.
double PlainReadSeconds(const fs::path& path) {
  std::vector<char> buf(static_cast<size_t>(kDefaultReadWindowSize));
  const double start = Now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
  ::close(fd);
  return Now() - start;
}

double ReadWindowRate(const fs::path& path) {
  const double start = Now();
  CDiskMappingPointer reader(path.wstring(), 0, 0, 512, 0);
  reader.BeginDoubleBuffer();
  volatile uint8_t sink = 0;
  int64_t total = 0;
  while (reader.WindowBase < reader.TotalLength) {
    for (int64_t i = 0; i < reader.ValidLength; i += 4096) sink = sink + reader.Buffer[i];
    total += reader.ValidLength;
    reader.ReadNextWindow();
  }
  reader.EndDoubleBuffer();
  return MiBps(total, Now() - start);
}

struct ScanRun {
  double seconds = 0;
  int64_t bytes = 0;
  int64_t bytesRead = 0;
  DeepScanStatus status = DeepScanStatus::NotRun;
  uint64_t candidates = 0;
};

ScanRun DeepScan(CDeepScanSetup& setup, const fs::path& image, const std::vector<std::wstring>& tags,
                 CResultStore* results) {
  CScanControl scan(results, qx::kNoWindow);
  scan.m_nTargetKind = 0;
  scan.m_strTargetPath = image.wstring();
  scan.m_vecSelectedTags = tags;
  ScanRun run;
  const int64_t readBefore = BytesReadSoFar();
  const double start = Now();
  if (!scan.Start()) return run;
  scan.Wait();
  run.seconds = Now() - start;
  run.bytesRead = BytesReadSoFar() - readBefore;
  run.bytes = static_cast<int64_t>(fs::file_size(image));
  run.status = setup.GetLastStatus();
  run.candidates = setup.GetLastCandidateCount();
  return run;
}

struct PlantedRow {
  uint64_t offset = 0, length = 0;
  std::string extension, sha256;
};

std::vector<PlantedRow> ReadManifest(const fs::path& path) {
  std::vector<PlantedRow> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string placement, source;
    PlantedRow r;
    f >> placement >> r.offset >> r.length >> r.extension >> r.sha256 >> source;
    rows.push_back(r);
  }
  return rows;
}

// SHA-256 of every file in folder by its path, from the coreutils' sha256sum.
std::map<std::string, std::string> Sha256OfFiles(const fs::path& folder) {
  std::map<std::string, std::string> out;
  const std::string command = "find '" + folder.string() + "' -type f -exec sha256sum {} +";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() > 66) out[text.substr(66)] = text.substr(0, 64);
  }
  ::pclose(pipe);
  return out;
}

}  // namespace

int main() {
  const fs::path tmp = fs::temp_directory_path();
  const char* env = std::getenv("QXR_DEEP_BENCH_IMAGE");
  const fs::path planted = env && *env ? fs::path(env) : tmp / "qxr-bench-deepscan-v2-1024MiB.img";
  const fs::path noHits = tmp / "qxr-bench-deepscan-nohits-1GiB.img";
  if (!MakeNoHitImage(noHits) || !MakePlantedImage(planted)) return 1;
  Warm(noHits);
  Warm(planted);
  const auto plantedBytes = static_cast<int64_t>(fs::file_size(planted));

  CFormatPluginRegistry registry;
  registry.SetErrorReporter([](const wchar_t*) {});
  registry.LoadPlugins((ExeFolder().parent_path() / "bin").wstring());
  registry.BuildModuleMap();
  const std::vector<std::wstring> tags = registry.GetTags();
  if (tags.empty()) {
    std::fprintf(stderr, "no format plug-in in %s/bin/type: build qxr_format_plugins first\n",
                 ExeFolder().parent_path().c_str());
    return 1;
  }
  std::string tagList;
  for (const std::wstring& t : tags) tagList += (tagList.empty() ? "" : ",") + qx::WideToUtf8(t);

  CDeepScanSetup setup;
  setup.SetRegistry(&registry);
  InstallDeepScan(&setup);
  g_nScanMode.store(SCAN_MODE_DEEP);

  double plainNoHit = 1e9, plainPlanted = 1e9, window = 0, noHit = 1e9;
  int64_t noHitRead = 0;
  uint64_t noHitCandidates = 0;
  for (int i = 0; i < kRuns; ++i) {
    plainNoHit = std::min(plainNoHit, PlainReadSeconds(noHits));
    plainPlanted = std::min(plainPlanted, PlainReadSeconds(planted));
    window = std::max(window, ReadWindowRate(noHits));
    CResultStore none;
    const ScanRun r = DeepScan(setup, noHits, tags, &none);
    if (r.status != DeepScanStatus::Completed) {
      std::fprintf(stderr, "the scan with no hits did not complete\n");
      return 1;
    }
    noHit = std::min(noHit, r.seconds);
    noHitRead = r.bytesRead;
    noHitCandidates = r.candidates;
  }

  // The planted image: scan, then write every find and compare it with the manifest.
  const std::vector<PlantedRow> rows = ReadManifest(planted.string() + ".manifest.tsv");
  std::map<uint64_t, const PlantedRow*> byOffset;
  for (const PlantedRow& r : rows) byOffset[r.offset] = &r;
  std::map<std::string, int> plantedPerExt;
  for (const PlantedRow& r : rows) plantedPerExt[r.extension]++;
  const fs::path out = tmp / "qxr-bench-deepscan-out";
  CResultStore results;
  double scanSeconds = 1e9, writeSeconds = 1e9;
  int64_t scanRead = 0, writeRead = 0;
  uint64_t hitCandidates = 0;
  std::map<std::string, int> exact;
  int extra = 0;
  for (int i = 0; i < kRuns; ++i) {
    results.ClearRawFoundItems();
    const ScanRun r = DeepScan(setup, planted, tags, &results);
    if (r.status != DeepScanStatus::Completed) {
      std::fprintf(stderr, "the scan of the planted image did not complete\n");
      return 1;
    }
    scanSeconds = std::min(scanSeconds, r.seconds);
    scanRead = r.bytesRead;
    hitCandidates = r.candidates;

    fs::remove_all(out);
    fs::create_directories(out);
    const qx::FileHandle device = qx::OpenReadOnly(planted.string());
    std::map<std::string, uint64_t> writtenAt;  // target path -> find's offset
    const int64_t readBefore = BytesReadSoFar();
    const double writeStart = Now();
    for (size_t f = 0; f < results.RawFoundItemCount(); ++f) {
      const RawFoundItem* item = results.RawFoundItemAt(f);
      const fs::path target = out / RawItemName(*item);
      if (WriteRawFile(device, target.wstring(), item, 0, qx::kNoWindow, nullptr)) {
        writtenAt[target.string()] = RawItemFileStart(*item);
      }
    }
    writeSeconds = std::min(writeSeconds, Now() - writeStart);
    writeRead = BytesReadSoFar() - readBefore;
    qx::CloseFileHandle(device);

    exact.clear();
    extra = 0;
    for (const auto& [path, hash] : Sha256OfFiles(out)) {
      auto at = writtenAt.find(path);
      auto it = at == writtenAt.end() ? byOffset.end() : byOffset.find(at->second);
      if (it == byOffset.end()) {
        ++extra;
        continue;
      }
      if (fs::file_size(path) == it->second->length && hash == it->second->sha256)
        exact[it->second->extension]++;
    }
  }
  fs::remove_all(out);
  InstallDeepScan(nullptr);

  const double gib = static_cast<double>(plantedBytes) / (1 << 30);
  const double scanRatio = plainPlanted / scanSeconds;
  const double recoverRatio = plainPlanted / (scanSeconds + writeSeconds);
  std::printf("deep scan benchmark: %.2f GiB images from the page cache, plug-ins %s\n", gib,
              tagList.c_str());
  std::printf("  plain read(), no-hit image    %8.0f MiB/s  (%.3f s)\n", MiBps(kImageBytes, plainNoHit),
              plainNoHit);
  std::printf("  plain read(), planted image   %8.0f MiB/s  (%.3f s)\n", MiBps(plantedBytes, plainPlanted),
              plainPlanted);
  std::printf("  read window, sequential       %8.0f MiB/s\n", window);
  std::printf(
      "  deep scan, no hits            %8.0f MiB/s  (%.2f of the plain read; %.3f bytes read per byte; "
      "%llu candidates)\n",
      MiBps(kImageBytes, noHit), plainNoHit / noHit,
      static_cast<double>(noHitRead) / static_cast<double>(kImageBytes),
      static_cast<unsigned long long>(noHitCandidates));
  std::printf(
      "  deep scan, planted image      %8.0f MiB/s  (%.2f of the plain read, target >= %.2f; %.3f bytes "
      "read per byte; %zu finds, %llu candidates)\n",
      MiBps(plantedBytes, scanSeconds), scanRatio, kScanTarget,
      static_cast<double>(scanRead) / static_cast<double>(plantedBytes), results.RawFoundItemCount(),
      static_cast<unsigned long long>(hitCandidates));
  std::printf(
      "  scan and writing every find   %8.3f s     (%.2f of the plain read, target >= %.2f; writing %.3f s, "
      "%.3f bytes read per byte of the image)\n",
      scanSeconds + writeSeconds, recoverRatio, kRecoverTarget, writeSeconds,
      static_cast<double>(writeRead) / static_cast<double>(plantedBytes));
  int exactAll = 0;
  for (const auto& [ext, count] : plantedPerExt) {
    std::printf("  %-4s planted %4d, found and written exactly %4d\n", ext.c_str(), count, exact[ext]);
    exactAll += exact[ext];
  }
  std::printf("  all  planted %4zu, exactly %4d, finds outside the manifest %d\n", rows.size(), exactAll,
              extra);
  const bool met = scanRatio >= kScanTarget && recoverRatio >= kRecoverTarget;
  return (met && exactAll == static_cast<int>(rows.size())) ? 0 : 2;
}
