// qxscan's deep mode: the signature scan over an image file or a block device.
//
//   qxscan scan --mode deep [--formats TAGS] SOURCE
//   qxscan recover --mode deep [--formats TAGS] SOURCE --to DIR [--keep-structure]
//
// The format plug-ins are loaded from the "type" folder beside qxscan. TAGS is a comma-
// separated list of format tags ("FILE_TYPE_JPG"), plug-in names ("fmt_jpg") or the names
// without "fmt_" ("jpg"); without it every loaded plug-in takes part. "scan" prints one
// tab-separated line per find: device offset of its first byte, size, extension, name and
// the plug-in's tag. "recover" writes every find into DIR (into DIR/QXRestore, or one folder
// per extension with --keep-structure), printing one line per find that was not written whole.
#include "tools/qxscan/qxscan_deep.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "engine/core/EngineUi.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanRun.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/PluginTable.h"
#include "tools/qxscan/qxscan_console.h"
#include "tools/qxscan/qxscan_results.h"

namespace {

// Names read from a disk are printed with control characters escaped: one find, one line.
std::string PrintableBytes(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string PrintableUtf8(const std::wstring& text) { return PrintableBytes(qx::WideToUtf8(text)); }

// A token of --formats as a tag: a tag as it stands, a plug-in name, or a name without "fmt_".
std::wstring ResolveFormatToken(const std::string& token, const std::vector<std::wstring>& loaded) {
  for (const std::wstring& tag : loaded) {
    if (qx::WideToUtf8(tag) == token) return tag;
  }
  std::string lower;
  for (char c : token) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  const std::string name = lower.rfind("fmt_", 0) == 0 ? lower : "fmt_" + lower;
  if (const FormatPluginRow* row = FindFormatPluginByName(name)) return qx::Utf8ToWide(std::string(row->Tag));
  return std::wstring();
}

// "; N unreadable areas (B bytes read as zeros)" after a scan that met unreadable sectors,
// each area on a line of its own before it ("unreadable<TAB>offset<TAB>length") on stderr.
std::string BadAreaSummary(const CDeepScanSetup& setup) {
  const std::vector<DeepScanBadArea> areas = setup.GetLastBadAreas();
  if (areas.empty()) return std::string();
  unsigned long long bytes = 0;
  for (const DeepScanBadArea& area : areas) {
    std::fprintf(stderr, "qxscan: unreadable\t%lld\t%lld\n", static_cast<long long>(area.Start),
                 static_cast<long long>(area.Length));
    bytes += static_cast<unsigned long long>(area.Length);
  }
  char text[96];
  std::snprintf(text, sizeof text, "; %zu unreadable areas (%llu bytes read as zeros)", areas.size(), bytes);
  return text;
}

}  // namespace

int RunDeepCommand(const DeepCommand& cmd) {
  SetProgramFolderFromExecutablePath(qx::Utf8ToWide(qx::GetExecutablePath()));

  struct stat st;
  if (stat(cmd.source.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    std::fprintf(stderr, "qxscan: %s is neither an image file nor a block device\n", cmd.source.c_str());
    return 2;
  }
  qx::FileHandle probe = qx::OpenReadOnly(cmd.source);
  if (probe == qx::kInvalidHandle) {
    std::fprintf(stderr, "qxscan: cannot read %s: %s\n", cmd.source.c_str(),
                 qx::WideToUtf8(qx::GetErrorText(qx::GetLastErrorCode())).c_str());
    return 2;
  }
  qx::CloseFileHandle(probe);

  CFormatPluginRegistry registry;
  registry.SetErrorReporter([](const wchar_t*) {});
  registry.LoadPlugins();
  registry.BuildModuleMap();
  if (registry.GetModuleCount() == 0) {
    std::fprintf(stderr, "qxscan: no format plug-in could be loaded from %s/type\n",
                 qx::WideToUtf8(g_szProgramFolder).c_str());
    return 2;
  }
  std::vector<std::wstring> tags;
  if (cmd.formats.empty()) {
    tags = registry.GetTags();
  } else {
    size_t at = 0;
    while (at <= cmd.formats.size()) {
      size_t comma = cmd.formats.find(',', at);
      if (comma == std::string::npos) comma = cmd.formats.size();
      const std::string token = cmd.formats.substr(at, comma - at);
      at = comma + 1;
      if (token.empty()) continue;
      const std::wstring tag = ResolveFormatToken(token, registry.GetTags());
      if (tag.empty() || registry.GetModuleByTag(tag) == nullptr) {
        std::fprintf(stderr, "qxscan: no loaded plug-in has the format \"%s\"\n", token.c_str());
        return 2;
      }
      tags.push_back(tag);
    }
  }

  CDeepScanSetup setup;
  setup.SetRegistry(&registry);
  setup.SetProblemReporter(
      [](const std::wstring& text) { std::fprintf(stderr, "qxscan: %s\n", PrintableUtf8(text).c_str()); });
  InstallDeepScan(&setup);

  g_nScanMode.store(SCAN_MODE_DEEP);
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  scan.m_vecSelectedTags = tags;
  if (S_ISBLK(st.st_mode)) {
    const int disk = qx::CDriveMap::Instance().MapDisk(cmd.source);
    if (disk < 0) {
      std::fprintf(stderr, "qxscan: cannot map %s as a disk\n", cmd.source.c_str());
      return 2;
    }
    scan.m_nTargetKind = 2;
    scan.m_nDiskNumber = disk;
  } else {
    scan.m_nTargetKind = 0;
    scan.m_strTargetPath = qx::Utf8ToWide(cmd.source);
  }

  const auto started = std::chrono::steady_clock::now();
  if (!scan.Start()) {
    std::fprintf(stderr, "qxscan: the scan could not be started\n");
    return 1;
  }
  scan.Wait();
  const double scanSeconds = qxscan::SecondsSince(started);
  if (setup.GetLastStatus() != DeepScanStatus::Completed) {
    std::fprintf(stderr, "qxscan: the deep scan did not complete (status %d)\n",
                 static_cast<int>(setup.GetLastStatus()));
    InstallDeepScan(nullptr);
    return 1;
  }
  const std::vector<std::wstring> bound = setup.GetLastBoundTags();
  const size_t count = results.RawFoundItemCount();

  if (cmd.command == "scan") {
    for (size_t i = 0; i < count; ++i) {
      const RawFoundItem* item = results.RawFoundItemAt(i);
      const size_t index = static_cast<size_t>(item->PluginIndex);
      std::printf("%llu\t%llu\t%s\t%s\t%s\n", static_cast<unsigned long long>(RawItemFileStart(*item)),
                  static_cast<unsigned long long>(item->Size),
                  PrintableBytes(RawItemExtension(*item)).c_str(), PrintableBytes(RawItemName(*item)).c_str(),
                  index < bound.size() ? PrintableUtf8(bound[index]).c_str() : "?");
    }
    std::fprintf(stderr, "qxscan: %zu finds in %.3f s (%llu candidates)%s\n", count, scanSeconds,
                 static_cast<unsigned long long>(setup.GetLastCandidateCount()),
                 BadAreaSummary(setup).c_str());
    InstallDeepScan(nullptr);
    if (!cmd.save.empty()) return SaveQxscanResult(cmd.save, SCAN_MODE_DEEP, cmd.source, results, scan);
    return 0;
  }

  const std::string badAreas = BadAreaSummary(setup);
  if (!badAreas.empty()) std::fprintf(stderr, "qxscan: the scan met%s\n", badAreas.c_str() + 1);

  // Checked against the source before it is made.
  const std::string target = qxscan::PrepareTarget(cmd.target, cmd.source);
  if (target.empty()) {
    InstallDeepScan(nullptr);
    return 2;
  }

  for (size_t i = 0; i < count; ++i) results.RawFoundItemAt(i)->Checked = 1;
  RecoverRunSetup run;
  run.results = &results;
  run.scanControl = &scan;
  run.scanMode = SCAN_MODE_DEEP;
  run.targetPath = qx::Utf8ToWide(target);
  run.keepStructure = cmd.keepStructure ? 1 : 0;
  run.singleFile = false;
  const int status = qxscan::RecoverAndSummarise(run, 0, "finds", count, scanSeconds);
  InstallDeepScan(nullptr);
  return status;
}
