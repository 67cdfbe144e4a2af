// The deleted-file scans of NTFS and FAT32 against The Sleuth Kit's `fls -rd` on the same
// image.
//
//   QXR_NTFS_BENCH_IMAGE=/path/ntfs_bench.img QXR_FAT32_BENCH_IMAGE=/path/fat32_bench.img
//       bench_volume_scan [rounds]
//
// The NTFS image (100,000 files, 20,000 deleted) is made by
// bench/images/make_ntfs_bench_image.sh, the FAT32 image (50,000 files, 10,000 deleted) by
// bench/images/make_fat_bench_image.sh; a file system whose variable is not set is skipped.
// Both sides read the image from the page cache (one warm-up run each); the best of the
// rounds counts. The result is the ratio of fls's time to the scan's: above 1 the scan is
// faster.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "common/ScanMode.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

extern char** environ;

namespace {

using qxbench::Now;

// One deleted-file scan of the volume; the number of items found.
size_t RunScan(VolumeEntry* volume) {
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  scan.m_pTargetVolume = volume;
  if (!scan.Start()) return 0;
  scan.Wait();
  return results.FoundFileCount();
}

// One `fls -rd image`; the number of lines it printed, or -1 when it could not run.
long RunFls(const std::string& image) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "fls", flags = "-rd", path = image;
  char* argv[] = {program.data(), flags.data(), path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "fls", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  long lines = 0;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) lines += std::count(buf, buf + n, '\n');
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? lines : -1;
}

// Scans the image as a volume of the file system, then runs fls on it; prints both and the ratio.
void CompareWithFls(const char* fsName, const char* image, int rounds) {
  qx::CDriveMap::Instance().MapVolume(L'B', image);
  VolumeEntry volume;
  volume.Root = L"B:\\";
  volume.FileSystem = qx::Utf8ToWide(fsName);
  g_nScanMode = SCAN_MODE_DELETED;

  size_t items = RunScan(&volume);  // warm-up
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    double t = Now();
    items = RunScan(&volume);
    best = std::min(best, Now() - t);
  }
  std::printf("%s engine scan: %zu deleted files, best of %d: %.3f s\n", fsName, items, rounds, best);

  long entries = RunFls(image);  // warm-up
  if (entries < 0) {
    std::printf("fls could not be run (install sleuthkit); no ratio\n");
    return;
  }
  double bestFls = 1e30;
  for (int i = 0; i < rounds; ++i) {
    double t = Now();
    entries = RunFls(image);
    bestFls = std::min(bestFls, Now() - t);
  }
  std::printf("%s fls -rd:     %ld entries, best of %d: %.3f s\n", fsName, entries, rounds, bestFls);
  std::printf("%s ratio fls / engine: %.2f (above 1: the engine is faster)\n", fsName, bestFls / best);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  RegisterNtfsEngine();
  RegisterFatEngine();
  struct Bench {
    const char* fsName;
    const char* variable;
    const char* script;
  } const benches[] = {
      {"NTFS", "QXR_NTFS_BENCH_IMAGE", "bench/images/make_ntfs_bench_image.sh"},
      {"FAT32", "QXR_FAT32_BENCH_IMAGE", "bench/images/make_fat_bench_image.sh"},
  };
  for (const Bench& b : benches) {
    const char* image = std::getenv(b.variable);
    if (image == nullptr || access(image, R_OK) != 0) {
      std::printf("%s skipped: set %s to the image made by %s\n", b.fsName, b.variable, b.script);
      continue;
    }
    CompareWithFls(b.fsName, image, rounds);
  }
  return 0;
}
