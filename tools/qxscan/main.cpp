// qxscan: a command-line driver of the scan engine, for end-to-end tests and benchmarks.
//
//   qxscan scan --mode deleted|recycle|formatted SOURCE
//   qxscan recover --mode deleted|recycle|formatted SOURCE --to DIR [--keep-structure]
//   qxscan scan|recover --mode deep ...   (the signature scan, see qxscan_deep.cpp)
//   qxscan scan|recover --mode lost [--deep] DISK ...   (lost partitions, see qxscan_lost.cpp)
//   qxscan disks [IMAGE...]               (disks, partitions and volumes, see qxscan_disks.cpp)
//   qxscan phone-rows DB                  (rows of a phone database, see qxscan_phone.cpp)
//   qxscan scan ... --save FILE.srf       (the result saved as a result file)
//   qxscan recover --from FILE.srf --to DIR [--keep-structure]   (see qxscan_results.cpp)
//
// SOURCE (an image file or a block device) is handed to the drive map as a volume and
// scanned read-only (the recycle mode walks its recycle folders only; the formatted mode
// searches the volume for what it held before it was formatted again). "scan" prints one
// tab-separated line per found item: path, name, size,
// deleted flag, recoverable share, time text; the summary goes to standard error. "recover"
// runs the scan and then the recovery run over every found item into DIR (refused, before
// anything is created, when DIR lies on SOURCE's device), printing one line per file that
// was not recovered cleanly, with its reason, and a summary of the files recovered, failed
// and not attempted. The exit status is 0 only when
// everything worked: 1 for a failed scan or any file that failed, 2 for a usage error or a
// source that cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "engine/core/EngineUi.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/fat/FatEngine.h"
#include "engine/formatted/FormattedScan.h"
#include "engine/hfs/HfsEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/recycle/RecycleScan.h"
#include "engine/udf/UdfEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_folders.h"
#include "platform/qx_fsprobe.h"
#include "platform/qx_strings.h"
#include "tools/qxscan/qxscan_console.h"
#include "tools/qxscan/qxscan_deep.h"
#include "tools/qxscan/qxscan_diskinfo.h"
#include "tools/qxscan/qxscan_disks.h"
#include "tools/qxscan/qxscan_lost.h"
#include "tools/qxscan/qxscan_phone.h"
#include "tools/qxscan/qxscan_results.h"

namespace {

// The letter the source is mapped to in this process's drive map.
constexpr wchar_t kSourceLetter = L'X';

struct Options {
  std::string command;
  std::string mode;
  std::string source;
  std::string target;
  std::string formats;  // --formats, deep mode
  std::string save;     // scan --save: the result file to write
  std::string from;     // recover --from: the result file to recover from
  bool keepStructure = false;
  bool deep = false;     // --deep, lost mode: the deep partition search
  unsigned threads = 0;  // --threads, deleted mode's recovery: writer threads (0: the default)
};

void Usage() {
  std::fprintf(stderr,
               "usage: qxscan scan --mode deleted|recycle|formatted SOURCE\n"
               "       qxscan recover --mode deleted|recycle|formatted SOURCE --to DIR [--keep-structure] "
               "[--threads N]\n"
               "       qxscan scan --mode deep [--formats TAGS] SOURCE\n"
               "       qxscan recover --mode deep [--formats TAGS] SOURCE --to DIR [--keep-structure]\n"
               "       qxscan scan --mode lost [--deep] DISK\n"
               "       qxscan recover --mode lost [--deep] DISK --to DIR [--keep-structure]\n"
               "       qxscan scan ... SOURCE --save FILE.srf\n"
               "       qxscan recover --from FILE.srf --to DIR [--keep-structure]\n"
               "       qxscan disks [IMAGE...]\n"
               "       qxscan disk-info\n"
               "       qxscan phone-rows DB\n");
}

bool ParseArgs(int argc, char** argv, Options* o) {
  if (argc < 2) return false;
  o->command = argv[1];
  if (o->command != "scan" && o->command != "recover") return false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mode" && i + 1 < argc) {
      o->mode = argv[++i];
    } else if (a == "--to" && i + 1 < argc && o->command == "recover") {
      o->target = argv[++i];
    } else if (a == "--keep-structure" && o->command == "recover") {
      o->keepStructure = true;
    } else if (a == "--threads" && i + 1 < argc && o->command == "recover") {
      const int n = std::atoi(argv[++i]);
      if (n < 1 || n > 64) return false;
      o->threads = static_cast<unsigned>(n);
    } else if (a == "--deep") {
      o->deep = true;
    } else if (a == "--formats" && i + 1 < argc) {
      o->formats = argv[++i];
    } else if (a == "--save" && i + 1 < argc && o->command == "scan") {
      o->save = argv[++i];
    } else if (a == "--from" && i + 1 < argc && o->command == "recover") {
      o->from = argv[++i];
    } else if (!a.empty() && a[0] != '-' && o->source.empty()) {
      o->source = a;
    } else {
      return false;
    }
  }
  if (!o->from.empty()) return o->mode.empty() && o->source.empty() && !o->target.empty();
  if (o->mode.empty() || o->source.empty()) return false;
  if (o->command == "recover" && o->target.empty()) return false;
  return true;
}

using qxscan::Printable;

std::string ErrorText(uint32_t code) { return qx::WideToUtf8(qx::GetErrorText(code)); }

int PrintMessageBox(qx::WindowId, unsigned, const wchar_t* key, const std::wstring& text) {
  std::fprintf(stderr, "qxscan: %s\n", Printable(text.empty() ? qxscan::MessageText(key) : text).c_str());
  return kMsgBoxResultClose;
}

// Sends what is written to standard output to standard error while it lives.
class TraceToStderr {
 public:
  TraceToStderr() {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    if (m_saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~TraceToStderr() {
    std::fflush(stdout);
    if (m_saved < 0) return;
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }
  TraceToStderr(const TraceToStderr&) = delete;
  TraceToStderr& operator=(const TraceToStderr&) = delete;

 private:
  int m_saved = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "disks") == 0) return RunDisksCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "disk-info") == 0) return RunDiskInfoCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "phone-rows") == 0) return RunPhoneRowsCommand(argc - 2, argv + 2);
  Options opt;
  if (!ParseArgs(argc, argv, &opt)) {
    Usage();
    return 2;
  }
  if (!opt.from.empty()) {  // a saved result: qxscan_results.cpp
    SetEngineMessageBoxHandler(PrintMessageBox);
    SetProgramFolderFromExecutablePath(qx::Utf8ToWide(qx::GetExecutablePath()));
    return RecoverFromResultFile(opt.from, opt.target, opt.keepStructure);
  }
  if (opt.mode == "deep") {  // the signature scan: qxscan_deep.cpp
    SetEngineMessageBoxHandler(PrintMessageBox);
    return RunDeepCommand({opt.command, opt.source, opt.target, opt.formats, opt.keepStructure, opt.save});
  }
  if (opt.deep && opt.mode != "lost") {
    Usage();
    return 2;
  }
  if (opt.mode == "lost") {  // lost partitions of a whole disk: qxscan_lost.cpp
    if (!opt.save.empty()) {
      std::fprintf(stderr, "qxscan: the lost-partition mode saves no result file\n");
      return 2;
    }
    SetEngineMessageBoxHandler(PrintMessageBox);
    return RunLostCommand({opt.command, opt.source, opt.target, opt.deep, opt.keepStructure});
  }
  if (opt.mode != "deleted" && opt.mode != "recycle" && opt.mode != "formatted") {
    std::fprintf(stderr,
                 "qxscan: the mode \"%s\" is not available (only \"deleted\", \"recycle\", \"formatted\", "
                 "\"deep\", \"lost\")\n",
                 opt.mode.c_str());
    return 2;
  }
  const bool recycle = opt.mode == "recycle";
  const bool formatted = opt.mode == "formatted";
  if (recycle && !opt.save.empty()) {
    std::fprintf(stderr, "qxscan: the recycle mode saves no result file\n");
    return 2;
  }
  SetEngineMessageBoxHandler(PrintMessageBox);
  // The language files beside qxscan give the message texts (English ones are built in).
  SetProgramFolderFromExecutablePath(qx::Utf8ToWide(qx::GetExecutablePath()));
  RegisterNtfsEngine();     // NTFS volumes
  RegisterFatEngine();      // FAT16, FAT32 and exFAT volumes
  RegisterUdfEngine();      // UDF volumes
  RegisterHfsEngine();      // HFS+ volumes
  RegisterRecycleEngine();  // the recycle folders of those volumes
  RegisterFormattedEngine();

  // The source must be an image file or a block device that can be read; it is only ever
  // opened read-only.
  struct stat st;
  if (stat(opt.source.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    std::fprintf(stderr, "qxscan: %s is neither an image file nor a block device\n", opt.source.c_str());
    return 2;
  }
  qx::FileHandle probe = qx::OpenReadOnly(opt.source);
  if (probe == qx::kInvalidHandle) {
    uint32_t err = qx::GetLastErrorCode();
    std::fprintf(stderr, "qxscan: cannot read %s: %s\n", opt.source.c_str(), ErrorText(err).c_str());
    return 2;
  }
  qx::CloseFileHandle(probe);
  if (!qx::CDriveMap::Instance().MapVolume(kSourceLetter, opt.source)) {
    std::fprintf(stderr, "qxscan: cannot map %s as a volume\n", opt.source.c_str());
    return 2;
  }
  std::wstring fsName = qx::ProbeFileSystemNameAt(opt.source);
  // The system names no HFS+ volume: its reader tells (as the volume list does for RAW ones).
  if (fsName.empty() && ProbeHfsPlusVolume(kSourceLetter)) fsName = L"HFS Plus";
  if (fsName.empty()) {
    std::fprintf(stderr, "qxscan: %s holds no file system this program recognises\n", opt.source.c_str());
    return 1;
  }

  auto volumeRef = std::make_shared<VolumeEntry>();
  VolumeEntry& volume = *volumeRef;
  volume.Root = std::wstring(1, kSourceLetter) + L":\\";
  volume.FileSystem = fsName;
  volume.DriveType = 3;
  int64_t length = 0;
  qx::FileHandle h = qx::OpenReadOnly(opt.source);
  if (h != qx::kInvalidHandle) {
    if (qx::GetDeviceLength(h, &length)) volume.Length = static_cast<uint64_t>(length);
    qx::CloseFileHandle(h);
  }

  const int scanMode = recycle ? SCAN_MODE_RECYCLE_BIN : formatted ? SCAN_MODE_FORMATTED : SCAN_MODE_DELETED;
  g_nScanMode.store(scanMode);
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  scan.m_pTargetVolume = &volume;
  // The recycle mode visits the source as the one fixed volume of the machine.
  if (recycle) SetRecycleBinVolumes({volumeRef});
  const auto started = std::chrono::steady_clock::now();
  // Trace lines of the volume readers go to standard error while the scan runs: standard
  // output carries the listing alone.
  auto traceToStderr = std::make_unique<TraceToStderr>();
  if (!(recycle ? scan.StartRecycleBinScan() : scan.Start())) {
    std::fprintf(stderr, "qxscan: the scan could not be started\n");
    return 1;
  }
  scan.Wait();
  traceToStderr.reset();
  const double scanSeconds = qxscan::SecondsSince(started);
  switch (scan.GetOutcome()) {
    case ScanOutcome::Completed:
      break;
    case ScanOutcome::InvalidVolume:
      std::fprintf(stderr, "qxscan: %s is not a usable %s volume\n", opt.source.c_str(),
                   qx::WideToUtf8(fsName).c_str());
      return 1;
    case ScanOutcome::NotSupported:
      std::fprintf(stderr, "qxscan: scanning %s volumes for %s files is not available in this build\n",
                   qx::WideToUtf8(fsName).c_str(), formatted ? "formatted-over" : "deleted");
      return 1;
    default:
      std::fprintf(stderr, "qxscan: the scan did not complete\n");
      return 1;
  }

  const size_t count = results.FoundFileCount();
  if (opt.command == "scan") {
    for (size_t i = 0; i < count; ++i) {
      const FoundFileItem* item = results.FoundFileAt(i);
      std::printf("%s\t%s\t%llu\t%d\t%d\t%s\n", Printable(item->GetPath()).c_str(),
                  Printable(item->GetName()).c_str(), static_cast<unsigned long long>(item->Size),
                  item->Deleted, item->Recoverable, Printable(item->GetTimeText()).c_str());
    }
    std::fprintf(stderr, "qxscan: %zu items in %.3f s\n", count, scanSeconds);
    if (!opt.save.empty()) return SaveQxscanResult(opt.save, scanMode, opt.source, results, scan);
    return 0;
  }

  // recover: the target is checked against the source before it is made, then used by its
  // absolute path.
  const std::string target = qxscan::PrepareTarget(opt.target, opt.source);
  if (target.empty()) return 2;

  for (size_t i = 0; i < count; ++i) results.FoundFileAt(i)->Checked = 1;
  RecoverRunSetup setup;
  setup.results = &results;
  setup.scanControl = &scan;
  setup.scanMode = scanMode;
  setup.volume = &volume;
  setup.findVolumeByLetter = [&volume](wchar_t letter) -> VolumeEntry* {
    return letter == volume.Root[0] ? &volume : nullptr;
  };
  setup.targetPath = qx::Utf8ToWide(target);
  setup.keepStructure = opt.keepStructure ? 1 : 0;
  setup.singleFile = false;
  return qxscan::RecoverAndSummarise(setup, opt.threads, "items found", count, scanSeconds);
}
