// What qxscan's recover commands share (see qxscan_console.h).
#include "tools/qxscan/qxscan_console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/EngineUi.h"
#include "engine/core/FoundFileItem.h"
#include "platform/qx_deviceid.h"
#include "platform/qx_error.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"

namespace qxscan {
namespace {

// English texts of the keys a recovery run can show, for a qxscan without language files.
struct KeyText {
  const wchar_t* key;
  const wchar_t* text;
};
constexpr KeyText kEnglish[] = {
    {L"RecoverDiffDrive",
     L"Do not recover files to the drive being scanned. Please choose a folder on another drive."},
    {L"DiskNoSpace", L"There is not enough free space on the target drive. Please choose another place."},
    {L"FileSystemUnknow", L"The file system of this partition is not supported."},
    {L"FileRecordParseErr", L"The file's record cannot be read; the file may have been overwritten."},
    {L"ReadDataErr", L"An error occurred while reading the file's data; the file may be damaged."},
    {L"ErrorWhenRecover", L"An error occurred while recovering the files; the recovery has stopped."},
    {L"ErrorAccessLostParttion", L"The lost partition cannot be accessed; the recovery has stopped."},
};

// The reason of a failure line in words.
std::string ReasonText(const RecoverFailure& f) {
  switch (f.problem) {
    case RecoverProblem::TargetNotCreated:
    case RecoverProblem::WriteFailed:
    case RecoverProblem::RecordUnreadable:
      return f.detail != 0 ? qx::WideToUtf8(qx::GetErrorText(f.detail)) : std::string();
    case RecoverProblem::NotAttempted:
      return f.detail == qx::kErrDiskFull ? Printable(MessageText(L"DiskNoSpace"))
                                          : std::string("the run ended before this file");
    case RecoverProblem::ReadFailed:
      // A deep-scan find counts the unread bytes, a file-system item its clusters.
      return std::to_string(f.detail) +
             (g_nScanMode.load() == SCAN_MODE_DEEP ? " unreadable bytes" : " unreadable clusters") +
             " written as fill";
    default:
      return std::string();
  }
}

}  // namespace

std::string Printable(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    auto u = static_cast<uint32_t>(c);
    if (c == L'\t') {
      out += "\\t";
    } else if (c == L'\n') {
      out += "\\n";
    } else if (c == L'\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += qx::WideToUtf8(std::wstring(1, c));
    }
  }
  return out;
}

std::wstring MessageText(const wchar_t* key) {
  if (key == nullptr) return std::wstring();
  std::wstring text = GetMessageText(key);
  if (!text.empty()) return text;
  for (const KeyText& k : kEnglish) {
    if (std::wcscmp(k.key, key) == 0) return k.text;
  }
  return key;
}

const char* ProblemName(RecoverProblem p) {
  switch (p) {
    case RecoverProblem::ReaderInvalid:
      return "volume-unreadable";
    case RecoverProblem::RecordUnreadable:
      return "record-unreadable";
    case RecoverProblem::TargetNotCreated:
      return "target-not-created";
    case RecoverProblem::OutsideTarget:
      return "outside-target";
    case RecoverProblem::WriteFailed:
      return "write-failed";
    case RecoverProblem::ReadFailed:
      return "unreadable-clusters-filled";
    case RecoverProblem::DecompressFailed:
      return "corrupt-compressed-data";
    case RecoverProblem::NoData:
      return "no-data";
    case RecoverProblem::EncryptedNotImported:
      return "encrypted-raw-form-only";
    case RecoverProblem::ClusterListMismatch:
      return "cluster-chain-mismatch";
    case RecoverProblem::NoWriter:
      return "no-writer";
    case RecoverProblem::NotAttempted:
      return "not-attempted";
  }
  return "unknown";
}

int CConsoleRecoverView::ShowMessageByKey(unsigned, const wchar_t* key) {
  std::fprintf(stderr, "qxscan: %s\n", Printable(MessageText(key)).c_str());
  return kMsgBoxResultClose;
}

void CConsoleRecoverView::OnFileFailed(const RecoverFailure& f) {
  std::printf("failed\t%s\t%s\t%s\t%u\t%s\t%s\n", Printable(f.sourcePath).c_str(), Printable(f.name).c_str(),
              ProblemName(f.problem), f.detail, Printable(f.targetPath).c_str(), ReasonText(f).c_str());
}

int CConsoleRecoverView::ShowSuccess(const std::wstring&, const std::wstring&) { return kMsgBoxResultClose; }

std::string PrepareTarget(const std::string& target, const std::string& source) {
  // Before anything is created: a new folder on the scanned volume could take the place of
  // what is to be recovered.
  if (qx::IsTargetOnSource(target, source)) {
    std::fprintf(stderr, "qxscan: %s (%s)\n", Printable(MessageText(L"RecoverDiffDrive")).c_str(),
                 target.c_str());
    return std::string();
  }
  if (!qx::CreateFolderPath(target, 0755)) {
    std::fprintf(stderr, "qxscan: cannot create the target folder %s: %s\n", target.c_str(),
                 qx::WideToUtf8(qx::GetErrorText(qx::GetLastErrorCode())).c_str());
    return std::string();
  }
  char* real = realpath(target.c_str(), nullptr);
  if (real == nullptr) {
    std::fprintf(stderr, "qxscan: cannot use the target folder %s\n", target.c_str());
    return std::string();
  }
  std::string absolute = real;
  std::free(real);
  return absolute;
}

int PrintSummary(const char* what, size_t count, double scanSeconds, const CRecoverProcess& run,
                 double recoverSeconds) {
  const uint64_t written = run.GetWrittenCount();
  const uint64_t failed = run.GetFailedCount();
  const uint64_t notAttempted = run.GetNotAttemptedCount();
  std::fprintf(
      stderr, "qxscan: %zu %s in %.3f s; %llu recovered, %llu failed, %llu not attempted, in %.3f s\n", count,
      what, scanSeconds, static_cast<unsigned long long>(written), static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(notAttempted), recoverSeconds);
  if (run.WasTargetRefused()) return 2;
  return (failed != 0 || notAttempted != 0 || written != count) ? 1 : 0;
}

double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int RecoverAndSummarise(const RecoverRunSetup& setup, unsigned writerThreads, const char* what, size_t count,
                        double scanSeconds) {
  CConsoleRecoverView view;
  const auto started = std::chrono::steady_clock::now();
  CRecoverProcess run(setup, &view);
  if (writerThreads != 0) run.SetWriterThreads(writerThreads);
  if (!run.Start()) {
    std::fprintf(stderr, "qxscan: the recovery run could not be started\n");
    return 1;
  }
  run.Wait();
  std::fflush(stdout);
  return PrintSummary(what, count, scanSeconds, run, SecondsSince(started));
}

}  // namespace qxscan
