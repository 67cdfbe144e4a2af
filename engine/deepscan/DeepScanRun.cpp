// The deep scan as a scan mode (see DeepScanRun.h).
#include "engine/deepscan/DeepScanRun.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/app_environment.h"
#include "common/language/language.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanEngine.h"
#include "engine/deepscan/WriteRawFile.h"
#include "platform/qx_deviceid.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/DiskMappingPointer.h"

namespace {

// "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": the prefix and a GUID in braces.
constexpr size_t kVolumeGuidPathChars = 48;

// EndRun calls this last, so whoever handles the message finds the outcome and the setup's record
// already stored. A scan without an owner window ends without a message.
void PostScanEnd(CScanControl& scan) {
  if (scan.GetOwnerWindow() == qx::kNoWindow) return;
  qx::CMessageBus::Instance().Post(scan.GetOwnerWindow(), WM_SCAN_END, 0, 0);
}

// The end of every run: the outcome, the setup's record, the stop flag and WM_SCAN_END.
void EndRun(CScanControl& scan, CDeepScanSetup& setup, DeepScanStatus status, ScanOutcome outcome,
            const CDeepScanEngine* engine = nullptr) {
  // The early exits pass no engine: the tags stay empty and the counts become 0, which overwrites
  // what an earlier run left in the setup.
  std::vector<std::wstring> tags;
  if (engine != nullptr) {
    for (int32_t i = 0; i < engine->GetPluginCount(); ++i) tags.push_back(engine->GetPluginTag(i));
  }
  setup.SetLastRun(status, std::move(tags), engine ? engine->GetFoundCount() : 0,
                   engine ? engine->GetCandidateCount() : 0);
  setup.SetLastBadAreas(engine ? engine->GetBadAreas() : std::vector<DeepScanBadArea>{});
  scan.SetOutcome(outcome);
  // Raised on every ending, a completed one too, so afterwards the flag does not tell a stopped
  // run from a finished one; the outcome does.
  scan.m_bStop.store(true);
  PostScanEnd(scan);
}

// Translates the writer's outcome into the report the recovery run expects. The detail starts as
// the writer's error number, and only an incomplete file replaces it, with its count of unread
// bytes.
RawWriteReport WriteForRecoveryRun(qx::FileHandle device, const std::wstring& targetPath,
                                   const RawFoundItem& item, int32_t lengthKind, qx::WindowId notify,
                                   const std::atomic<int>* stopFlag) {
  const RawWriteOutcome outcome = WriteRawFileEx(device, targetPath, &item, lengthKind, notify, stopFlag);
  RawWriteReport report;
  report.detail = outcome.Error;
  switch (outcome.Status) {
    case RawWriteStatus::Written:
      report.written = true;
      break;
    case RawWriteStatus::Incomplete:
      report.problem = RecoverProblem::ReadFailed;
      // The count is 64 bits wide and the detail 32, so it is capped: 5368709120 unread bytes are
      // reported as 4294967295, where a plain cast would give 1073741824.
      report.detail = static_cast<uint32_t>(std::min<uint64_t>(outcome.UnreadBytes, UINT32_MAX));
      break;
    case RawWriteStatus::InvalidItem:
      report.problem = RecoverProblem::NoData;
      break;
    case RawWriteStatus::TargetNotCreated:
      report.problem = RecoverProblem::TargetNotCreated;
      break;
    // The one status that ends the whole run: the other problems concern a single file, but
    // without the device the next files could not be read either.
    case RawWriteStatus::DeviceLost:
      report.problem = RecoverProblem::ReaderInvalid;
      report.stopRun = true;
      break;
    // A stop is not a problem of the file, so the problem field keeps its default.
    case RawWriteStatus::Stopped:
      report.stopped = true;
      break;
    case RawWriteStatus::WriteFailed:
    case RawWriteStatus::OutOfMemory:
      report.problem = RecoverProblem::WriteFailed;
      break;
  }
  return report;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Setup

void CDeepScanSetup::SetRegistry(const CFormatPluginRegistry* registry) {
  // Only the pointer is stored; the registry stays its owner's and must outlive the scans that
  // look plug-ins up in it.
  std::lock_guard<std::mutex> guard(m_lock);
  m_pRegistry = registry;
}

void CDeepScanSetup::SetPluginLookup(DeepScanPluginLookup lookup) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fnLookup = std::move(lookup);
}

// A lookup set by SetPluginLookup wins over the registry; with neither, the result is an empty
// function. The caller gets a copy, so the lookup itself runs without this lock.
DeepScanPluginLookup CDeepScanSetup::GetPluginLookup() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_fnLookup) return m_fnLookup;
  return m_pRegistry ? MakeRegistryPluginLookup(m_pRegistry) : DeepScanPluginLookup();
}

void CDeepScanSetup::SetOptions(const AdvScanOptions& options) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_options = options;
}

AdvScanOptions CDeepScanSetup::GetOptions() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_options;
}

void CDeepScanSetup::SetDebugMode(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bDebug = on;
}

bool CDeepScanSetup::IsDebugMode() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bDebug;
}

void CDeepScanSetup::SetLogFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strLogFolder = folder;
}

std::string CDeepScanSetup::GetLogPath() const {
  std::wstring folder;
  {
    // The lock covers only the copy of the folder; the path is built after it is released.
    std::lock_guard<std::mutex> guard(m_lock);
    folder = m_strLogFolder;
  }
  const std::wstring path =
      folder.empty() ? GetAppDataPath(L"log.txt") : JoinPath(folder.c_str(), L"log.txt");
  return path.empty() ? std::string() : qx::WideToUtf8(path);
}

// Locked apart from SetLastRun, so status and bad areas belong to the same run once EndRun has
// made both calls.
void CDeepScanSetup::SetLastBadAreas(std::vector<DeepScanBadArea> areas) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_vecLastBadAreas = std::move(areas);
}

std::vector<DeepScanBadArea> CDeepScanSetup::GetLastBadAreas() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecLastBadAreas;
}

void CDeepScanSetup::SetProblemReporter(ProblemReporter reporter) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fnReport = std::move(reporter);
}

void CDeepScanSetup::ReportProblem(const std::wstring& text) const {
  ProblemReporter report;
  {
    // The reporter is copied under the lock and called after it: m_lock is not recursive, so a
    // reporter that called back into this setup would otherwise deadlock.
    std::lock_guard<std::mutex> guard(m_lock);
    report = m_fnReport;
  }
  if (report) {
    report(text);
  } else {
    DebugPrint(L"[QXRestore] deep scan refused: %ls\n", text.c_str());
  }
}

void CDeepScanSetup::SetLastRun(DeepScanStatus status, std::vector<std::wstring> boundTags, int32_t found,
                                uint64_t candidates) {
  // One lock spans all four values, so no getter can run while the record is half replaced.
  std::lock_guard<std::mutex> guard(m_lock);
  m_eLastStatus = status;
  m_vecLastTags = std::move(boundTags);
  m_nLastFound = found;
  m_nLastCandidates = candidates;
}

DeepScanStatus CDeepScanSetup::GetLastStatus() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_eLastStatus;
}

std::vector<std::wstring> CDeepScanSetup::GetLastBoundTags() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecLastTags;
}

int32_t CDeepScanSetup::GetLastFoundCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nLastFound;
}

uint64_t CDeepScanSetup::GetLastCandidateCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nLastCandidates;
}

// ---------------------------------------------------------------------------------------
// The device

std::wstring BuildScanDevicePath(const CScanControl& scan) {
  switch (scan.m_nTargetKind) {
    case 0:
      return scan.m_strTargetPath;
    case 1: {
      if (scan.m_pTargetVolume == nullptr || scan.m_pTargetVolume->Root.empty()) return std::wstring();
      const std::wstring& root = scan.m_pTargetVolume->Root;
      // A root that starts with a brace is a volume GUID: 10 characters of prefix and 38 of GUID
      // make 48, and the cut drops whatever follows the closing brace, such as a backslash.
      if (root[0] == L'{') return (L"\\\\?\\Volume" + root).substr(0, kVolumeGuidPathChars);
      // Any other root counts by its first character only: "C:\" becomes "\\.\C:". The wstring has
      // to come first, because a literal plus a wchar_t would be pointer arithmetic.
      return std::wstring(L"\\\\.\\") + root[0] + L":";
    }
    case 2:
      return L"\\\\.\\PhysicalDrive" + std::to_wstring(scan.m_nDiskNumber);
    default:
      return std::wstring();
  }
}

// Opens the target and hands the handle to the result store as well as to the caller, so the
// caller must not close it while the store has it. The device path is filled in even when the open
// fails, and the length is reset first, so a failure never leaves the length of an earlier device.
qx::FileHandle OpenScanDevice(CScanControl& scan, std::wstring* devicePath) {
  scan.m_nDeviceLength = 0;
  const std::wstring path = BuildScanDevicePath(scan);
  if (devicePath) *devicePath = path;
  if (path.empty()) {
    // No system call has failed here, so the error is set by hand: RunDeepScan shows the last
    // error to the user.
    qx::SetLastErrorCode(qx::kErrFileNotFound);
    return qx::kInvalidHandle;
  }
  const qx::FileHandle handle = qx::OpenDeviceForRead(path);
  if (handle == qx::kInvalidHandle) return qx::kInvalidHandle;
  int64_t length = 0;
  // An unknown length does not fail the open; it stays 0.
  if (qx::GetDeviceLength(handle, &length)) scan.m_nDeviceLength = static_cast<uint64_t>(length);
  if (scan.GetResults() != nullptr) scan.GetResults()->SetDeepScanDevice(handle);
  return handle;
}

// ---------------------------------------------------------------------------------------
// The scan thread's body

void RunDeepScan(CScanControl& scan, CDeepScanSetup& setup) {
  // Tested before the open: BuildScanDevicePath would return an empty path for this case, and the
  // run would end as a failed open with an error message instead of as a missing target.
  if (scan.m_nTargetKind == 1 && scan.m_pTargetVolume == nullptr) {
    EndRun(scan, setup, DeepScanStatus::NoVolume, ScanOutcome::NoTarget);
    return;
  }
  std::wstring devicePath;
  const qx::FileHandle device = OpenScanDevice(scan, &devicePath);
  if (device == qx::kInvalidHandle) {
    ShowLastErrorMessage(scan.GetOwnerWindow(), qx::GetLastErrorCode());
    EndRun(scan, setup, DeepScanStatus::DeviceNotOpened, ScanOutcome::InvalidVolume);
    return;
  }
  // Having nothing selected is no error: the run ends as completed, with the device already open
  // and known to the result store.
  if (scan.m_vecSelectedTags.empty()) {
    EndRun(scan, setup, DeepScanStatus::NoFormats, ScanOutcome::Completed);
    return;
  }

  // One copy serves the whole run, so options set while it works apply to the next one.
  const AdvScanOptions options = setup.GetOptions();
  const std::wstring refusal = CheckAdvScanOptions(options);
  if (!refusal.empty()) {
    setup.ReportProblem(refusal);
    EndRun(scan, setup, DeepScanStatus::InvalidOptions, ScanOutcome::NotSupported);
    return;
  }

  // A device path given as the target of kind 0 has no file size: its length is the device's.
  const int32_t lengthKind =
      scan.m_nTargetKind == 0 && qx::IsBlockDeviceHandle(device) ? 2 : scan.m_nTargetKind;
  DeepScanConfig config;
  config.TargetKind = lengthKind;
  config.DebugMode = setup.IsDebugMode();
  if (config.DebugMode) config.LogPath = setup.GetLogPath();
  int64_t begin = 0;
  int64_t end = 0;  // none
  // With the range off, the size filter and step settings are ignored too: config keeps its own
  // defaults and the scan starts at 0.
  if (options.RangeEnabled != 0) {
    config.SizeFilter = options.SizeFilterEnabled;
    config.MinFileSize = options.MinFileSize;
    config.MaxFileSize = options.MaxFileSize;
    config.Step = options.StepSize;
    // The options are unsigned and the scan's offsets signed; without the cap a huge BeginPos
    // would turn negative.
    begin = static_cast<int64_t>(std::min<uint64_t>(options.BeginPos, INT64_MAX));
    if (options.ScanSize != 0) {
      // The size is capped to what still fits above begin, so the sum cannot overflow. BeginPos
      // 1048576 with ScanSize 4096 gives end 1052672, the first offset after the range.
      end = static_cast<int64_t>(
                std::min<uint64_t>(options.ScanSize, static_cast<uint64_t>(INT64_MAX - begin))) +
            begin;
    }
  }

  CDeepScanEngine engine(&scan, scan.GetResults(), config);
  scan.ReportProgress(0, 0, GetUIText(L"InInitSuperRecover").c_str(), 1, 1);
  engine.BindPlugins(scan.m_vecSelectedTags, setup.GetPluginLookup());
  // Checked before the reader is made, so a run without usable plug-ins does not open the device
  // again.
  if (engine.GetPluginCount() == 0) {
    EndRun(scan, setup, DeepScanStatus::NoPlugins, ScanOutcome::NotSupported, &engine);
    return;
  }

  // The scan reader opens the path twice: its own handles, beside the device handle the
  // result store keeps. For kinds 1 and 2 the device path built above is used.
  const std::wstring readerPath = scan.m_nTargetKind == 0 ? scan.m_strTargetPath : devicePath;
  std::unique_ptr<CDiskMappingPointer> reader;
  try {
    reader = std::make_unique<CDiskMappingPointer>(readerPath, begin, lengthKind,
                                                   static_cast<uint32_t>(config.Step), end);
  } catch (const std::bad_alloc&) {
    reader.reset();
  }
  // A failed open shows in the reader's handles, not as an exception, and both handles are
  // required.
  if (!reader || reader->Device == qx::kInvalidHandle || reader->Device2 == qx::kInvalidHandle) {
    EndRun(scan, setup, DeepScanStatus::DeviceNotOpened, ScanOutcome::InvalidVolume, &engine);
    return;
  }
  // The engine gets a bare pointer; the reader stays owned here and must live until Run returns.
  engine.SetScanReader(reader.get());
  const int scanned = engine.Run();
  // From here on the engine may only be asked for its results, as EndRun does with tags, counts
  // and bad areas.
  reader.reset();

  // Asked before EndRun, which raises the stop flag itself.
  const bool stopped = scan.IsStopped();
  // Nothing scanned takes precedence over a stop in the status, while the outcome below looks at
  // the stop alone: a run that scanned nothing and was not stopped is NothingToScan, yet
  // Completed.
  DeepScanStatus status = scanned == 0 ? DeepScanStatus::NothingToScan
                          : stopped    ? DeepScanStatus::Stopped
                                       : DeepScanStatus::Completed;
  EndRun(scan, setup, status, stopped ? ScanOutcome::Stopped : ScanOutcome::Completed, &engine);
}

// Installs the scan body and the recovery hooks together; null removes both. The body captures the
// bare setup pointer, so the setup must stay alive until it is uninstalled and no deep scan is
// running.
void InstallDeepScan(CDeepScanSetup* setup) {
  if (setup == nullptr) {
    CScanControl::SetScanBody(CScanControl::ScanBody::Deep, nullptr);
    SetRawRecoverHooks(RawRecoverHooks{});
    return;
  }
  CScanControl::SetScanBody(CScanControl::ScanBody::Deep,
                            [setup](CScanControl& scan) { RunDeepScan(scan, *setup); });
  RawRecoverHooks hooks;
  hooks.writeRawFile = WriteForRecoveryRun;
  // Reopening goes through the same function as the scan's own open, so the device length and the
  // result store's handle are renewed with it.
  hooks.reopenDevice = [](CScanControl& scan) { return OpenScanDevice(scan, nullptr); };
  hooks.isFolderOnSource = [](CScanControl& scan, const std::wstring& folder) {
    // By device: the scanned device, its partitions and holders, or a loop over the image.
    const std::string source = qx::ResolvePlatformPath(BuildScanDevicePath(scan));
    return qx::IsTargetOnSource(qx::WideToUtf8(folder), source);
  };
  SetRawRecoverHooks(std::move(hooks));
}
