// The deep signature scan with every built format plug-in over 1 GiB images in the page
// cache, against the plain sequential read and the read window on the same bytes.
//
// Two images (made on the first run and kept):
//  - QXR_DEEP_BENCH_IMAGE (default: <tmp>/qxr-bench-deepscan-1GiB.img): random filler with
//    the fixture's pictures (JPEG baseline and progressive, GIF, icons, PSD) placed
//    contiguously 1 to 7 MiB apart, made by tests/fixtures/deepscan/make_images.py bench
//    (python3 and ImageMagick), with its manifest beside it;
//  - <tmp>/qxr-bench-deepscan-nohits-1GiB.img: random filler only, for the scan with no hits.
// Both are read once before the runs, so every run reads from the page cache.
//
// Figures (best of three runs each): the plain read() rate, the read window's sequential rate
// (path constructor, double buffering, as the scan drives it), the scan with no hits and its
// ratio to the read window (target: at least 0.5), the scan of the planted image, and how many
// planted pictures were found and written exactly (offset, length, SHA-256). PhotoRec and
// foremost run on the same image in bench/deep_scan_peers.sh.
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
#include "tests/fixture_support.h"  // SHA-256

namespace {

namespace fs = std::filesystem;
constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int kRuns = 3;
constexpr double kNoHitTarget = 0.5;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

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
    script = fs::path(src) / "tests/fixtures/deepscan/make_images.py";
  if (script.empty() || !fs::exists(script, ec)) {
    script = ExeFolder().parent_path().parent_path() / "tests/fixtures/deepscan/make_images.py";
  }
  if (!fs::exists(script, ec)) {
    std::fprintf(stderr, "cannot find make_images.py (set QXR_SOURCE_DIR)\n");
    return false;
  }
  const std::string command = "python3 '" + script.string() + "' bench '" + path.string() + "' 1024";
  std::fprintf(stderr, "creating %s\n", path.c_str());
  return std::system(command.c_str()) == 0;
}

void Warm(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(8 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

double PlainRead(const fs::path& path) {
  std::vector<char> buf(static_cast<size_t>(kDefaultReadWindowSize));
  const double start = Now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
  ::close(fd);
  return MiBps(total, Now() - start);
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
  const double start = Now();
  if (!scan.Start()) return run;
  scan.Wait();
  run.seconds = Now() - start;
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

std::string Sha256OfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return qxtest::Sha256Hex(bytes);
}

}  // namespace

int main() {
  const fs::path tmp = fs::temp_directory_path();
  const char* env = std::getenv("QXR_DEEP_BENCH_IMAGE");
  const fs::path planted = env && *env ? fs::path(env) : tmp / "qxr-bench-deepscan-1GiB.img";
  const fs::path noHits = tmp / "qxr-bench-deepscan-nohits-1GiB.img";
  if (!MakeNoHitImage(noHits) || !MakePlantedImage(planted)) return 1;
  Warm(noHits);
  Warm(planted);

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

  double plain = 0, window = 0, noHit = 0, hit = 0;
  uint64_t noHitCandidates = 0;
  for (int i = 0; i < kRuns; ++i) {
    plain = std::max(plain, PlainRead(noHits));
    window = std::max(window, ReadWindowRate(noHits));
    CResultStore none;
    const ScanRun r = DeepScan(setup, noHits, tags, &none);
    if (r.status != DeepScanStatus::Completed) {
      std::fprintf(stderr, "the scan with no hits did not complete\n");
      return 1;
    }
    noHit = std::max(noHit, MiBps(r.bytes, r.seconds));
    noHitCandidates = r.candidates;
  }

  // The planted image: scan, then write every find and compare it with the manifest.
  CResultStore results;
  uint64_t hitCandidates = 0;
  for (int i = 0; i < kRuns; ++i) {
    results.ClearRawFoundItems();
    const ScanRun r = DeepScan(setup, planted, tags, &results);
    if (r.status != DeepScanStatus::Completed) {
      std::fprintf(stderr, "the scan of the planted image did not complete\n");
      return 1;
    }
    hit = std::max(hit, MiBps(r.bytes, r.seconds));
    hitCandidates = r.candidates;
  }
  const std::vector<PlantedRow> rows = ReadManifest(planted.string() + ".manifest.tsv");
  std::map<uint64_t, const PlantedRow*> byOffset;
  for (const PlantedRow& r : rows) byOffset[r.offset] = &r;
  const fs::path out = tmp / "qxr-bench-deepscan-out";
  fs::remove_all(out);
  fs::create_directories(out);
  const qx::FileHandle device = qx::OpenReadOnly(planted.string());
  std::map<std::string, int> exact, plantedPerExt;
  for (const PlantedRow& r : rows) plantedPerExt[r.extension]++;
  int extra = 0;
  const double writeStart = Now();
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i) {
    const RawFoundItem* item = results.RawFoundItemAt(i);
    const fs::path target = out / RawItemName(*item);
    if (!WriteRawFile(device, target.wstring(), item, 0, qx::kNoWindow, nullptr)) continue;
    auto it = byOffset.find(RawItemFileStart(*item));
    if (it == byOffset.end()) {
      ++extra;
      continue;
    }
    if (it->second->length == item->Size && Sha256OfFile(target) == it->second->sha256)
      exact[it->second->extension]++;
  }
  const double writeSeconds = Now() - writeStart;
  qx::CloseFileHandle(device);
  fs::remove_all(out);
  InstallDeepScan(nullptr);

  std::printf("deep scan benchmark: 1 GiB images from the page cache, plug-ins %s\n", tagList.c_str());
  std::printf("  plain read()                 %8.0f MiB/s\n", plain);
  std::printf("  read window, sequential      %8.0f MiB/s\n", window);
  std::printf(
      "  deep scan, no hits           %8.0f MiB/s  (%.2f of the read window; target >= %.2f; %llu "
      "candidates)\n",
      noHit, noHit / window, kNoHitTarget, static_cast<unsigned long long>(noHitCandidates));
  std::printf(
      "  deep scan, planted image     %8.0f MiB/s  (%zu finds, %llu candidates; writing them took %.2f s)\n",
      hit, results.RawFoundItemCount(), static_cast<unsigned long long>(hitCandidates), writeSeconds);
  int exactAll = 0;
  for (const auto& [ext, count] : plantedPerExt) {
    std::printf("  %-4s planted %4d, found and written exactly %4d\n", ext.c_str(), count, exact[ext]);
    exactAll += exact[ext];
  }
  std::printf("  all  planted %4zu, exactly %4d, finds outside the manifest %d\n", rows.size(), exactAll,
              extra);
  return (noHit / window >= kNoHitTarget && exactAll == static_cast<int>(rows.size())) ? 0 : 2;
}
