// The deep signature scan: binding, the read loop and the window walk (see DeepScanEngine.h).
// The candidate check and the naming of finds are in DeepScanCandidate.cpp.
#include "engine/deepscan/DeepScanEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "engine/core/ScanControl.h"
#include "engine/registry/PluginCalls.h"
#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"

namespace {

int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// GetFileSign is called once per scan while binding; a plug-in that throws there gives no
// signature (it is still bound, and never matches).
int32_t CallGetFileSign(GetFileSignProc getFileSign, void* out) noexcept {
  try {
    return getFileSign(out);
  } catch (...) {
    return 0;
  }
}

}  // namespace

CDeepScanEngine::CDeepScanEngine(CScanControl* scanControl, CResultStore* results,
                                 const DeepScanConfig& config)
    : m_pResults(results),
      m_pScanControl(scanControl),
      m_bSizeFilter(config.SizeFilter),
      m_nStep(config.Step),
      m_nMaxFileSize(config.MaxFileSize),
      m_nMinFileSize(config.MinFileSize),
      m_pTrieRoot(std::make_unique<CSignatureTrie>()),
      m_config(config),
      m_vecSeam(static_cast<size_t>(2 * kScanTailMargin), 0) {}

CDeepScanEngine::~CDeepScanEngine() = default;

const DeepScanPlugin* CDeepScanEngine::GetPlugin(int32_t index) const {
  if (index < 0 || index >= m_nPlugins) return nullptr;
  return &m_vecPlugins[static_cast<size_t>(index)];
}

std::wstring CDeepScanEngine::GetPluginTag(int32_t index) const {
  const DeepScanPlugin* plugin = GetPlugin(index);
  return plugin ? qx::AnsiToWide(AskPluginTag(plugin->GetSupportFormat)) : std::wstring();
}

// ---------------------------------------------------------------------------------------
// Binding

void CDeepScanEngine::BindPlugins(const std::vector<std::wstring>& tags, const DeepScanPluginLookup& lookup) {
  m_nPlugins = 0;
  m_vecPlugins.clear();
  m_vecCheckProcs.clear();
  m_pTrieRoot = std::make_unique<CSignatureTrie>();
  if (tags.empty() || !lookup) return;
  for (const std::wstring& tag : tags) {
    DeepScanPluginExports e;
    if (!lookup(tag, &e)) continue;
    // Looked up in this order; any one missing leaves the tag out.
    if (e.GetSupportFormat == nullptr || e.IsFileSigSimple == nullptr ||
        e.CanGetFileLenImmediately == nullptr) {
      continue;
    }
    DeepScanPlugin plugin;
    plugin.IsFileSigSimple = *e.IsFileSigSimple;
    plugin.CanGetFileLenImmediately = *e.CanGetFileLenImmediately;
    if (plugin.CanGetFileLenImmediately != 0 && e.GetFileSizeAtOnce == nullptr) continue;
    if (e.GetFileSign == nullptr || e.GetRawFileInfo == nullptr) continue;
    plugin.Module = e.Module;
    plugin.GetSupportFormat = e.GetSupportFormat;
    plugin.GetRawFileInfo = e.GetRawFileInfo;
    plugin.GetFileSizeAtOnce = plugin.CanGetFileLenImmediately != 0 ? e.GetFileSizeAtOnce : nullptr;

    if (plugin.IsFileSigSimple != 0) {
      SignatureRecord record{};
      if (CallGetFileSign(e.GetFileSign, &record) != 0 && record.Length < 256) {
        m_pTrieRoot->Insert(record.Bytes, record.Length, m_nPlugins);
      }
    } else {
      FileSignCheckProc check = nullptr;
      if (CallGetFileSign(e.GetFileSign, &check) != 0 && check != nullptr) {
        m_vecCheckProcs.push_back(SignatureCheckEntry{m_nPlugins, check});
      }
    }
    m_vecPlugins.push_back(plugin);
    ++m_nPlugins;
  }
}

int32_t CDeepScanEngine::MatchSignature(const uint8_t* candidate) const {
  const int32_t index = m_pTrieRoot->Match(candidate);
  if (index != -1) return index;
  for (const SignatureCheckEntry& entry : m_vecCheckProcs) {
    if (CallFileSignCheck(entry.Check, candidate) != 0) return entry.PluginIndex;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// The read loop

int CDeepScanEngine::Run() {
  if (m_config.DebugMode && !m_config.LogPath.empty()) m_log.Open(m_config.LogPath);
  const int result = ReadLoop();
  m_log.Close();
  return result;
}

int CDeepScanEngine::ReadLoop() {
  CDiskMappingPointer* reader = m_pScanReader;
  if (reader == nullptr || reader->TotalLength <= 0 || m_nStep <= 0 || reader->WindowSize <= 0) {
    m_bRunning = 0;
    return 0;
  }
  m_bRunning = 1;
  if (m_pScanControl == nullptr) {
    m_bRunning = 0;
    return 0;
  }
  m_nCandidates = 0;
  m_nLastProgressMs = -1;
  if (reader->Device2 == qx::kInvalidHandle) {
    m_bRunning = 0;
    return 0;
  }
  try {
    // The handle constructor adds a sector to a wanted size: ask for one byte less.
    const int64_t wanted = m_config.CheckReaderWindow > 0 ? m_config.CheckReaderWindow - 1 : 0;
    m_pCheckReader = std::make_unique<CDiskMappingPointer>(reader->Device2, 0, m_config.TargetKind, wanted);
  } catch (const std::bad_alloc&) {
    m_bRunning = 0;
    return 0;
  }

  reader->BeginDoubleBuffer();
  m_nWindowStart = reader->WindowBase;
  // Tested offsets lie on one grid from the range's (aligned) start, whatever the window size.
  const int64_t gridOrigin = reader->WindowBase + reader->Cursor;
  for (;;) {
    const int64_t position = reader->WindowBase + reader->Cursor;
    if (position >= reader->TotalLength) break;
    if (m_pScanControl->IsStopped()) {
      m_bRunning = 0;
      break;
    }
    if (reader->ScanEnd != 0 && position >= reader->ScanEnd) break;

    reader->SavePosition();
    WindowJob job;
    job.Base = position;
    job.Data = reader->Buffer + reader->Cursor;
    job.Length = reader->WindowSize - reader->Cursor;
    const int64_t intoGrid = (position - gridOrigin) % m_nStep;
    job.FirstOffset = intoGrid == 0 ? 0 : m_nStep - intoGrid;
    job.DeviceLength = reader->TotalLength;
    job.ScanEnd = reader->ScanEnd;
    PrepareWindow(&job);
    m_pWindowData = job.Data;
    m_nWindowStart = job.Base;

    // The worker scans this window while the next one is read into the other half.
    std::thread worker;
    try {
      worker = std::thread([this, job] { ScanWindowGuarded(job); });
    } catch (const std::system_error&) {
      ScanWindowGuarded(job);  // no thread to be had: scan it here, before reading on
    }
    reader->ReadNextWindow();
    if (worker.joinable()) worker.join();
    if (m_bRunning.load() == 0) break;                    // stopped, or the walk failed
    if (reader->LastError == qx::kErrFileInvalid) break;  // the device went away
  }
  reader->EndDoubleBuffer();
  m_bRunning = 0;
  m_pScanControl->ReportProgress(
      m_nFound, m_nFound, m_pScanControl->FormatScanningFileText(static_cast<uint64_t>(m_nFound)).c_str(), 0,
      1);
  m_pCheckReader.reset();
  return 1;
}

void CDeepScanEngine::PrepareWindow(WindowJob* job) {
  CDiskMappingPointer* reader = m_pScanReader;
  auto* data = const_cast<uint8_t*>(job->Data);
  const int64_t valid = std::clamp<int64_t>(reader->ValidLength - reader->Cursor, 0, job->Length);
  // What the read did not deliver (the device's end, an unreadable stretch) holds bytes of an
  // earlier window: zeros instead.
  if (valid < job->Length) std::memset(data + valid, 0, static_cast<size_t>(job->Length - valid));

  const int64_t tail = std::min(kScanTailMargin, job->Length);
  job->SeamStart = job->Length - tail;
  uint8_t* seam = m_vecSeam.data();
  std::memset(seam, 0, m_vecSeam.size());
  std::memcpy(seam, data + job->SeamStart, static_cast<size_t>(tail));
  // The device's bytes after the window, read on this thread before the worker starts; the
  // window read that follows sets its own file position.
  const int64_t next = job->Base + job->Length;
  if (valid == job->Length && next < reader->TotalLength &&
      qx::SeekHandle(reader->Device, next, qx::SeekOrigin::Begin, nullptr)) {
    uint32_t got = 0;
    if (!qx::ReadFromHandle(reader->Device, seam + tail, static_cast<uint32_t>(kScanTailMargin), &got)) {
      got = 0;  // an unreadable spot after the window reads as zeros, like one inside it
    }
    const int64_t deviceLeft = reader->TotalLength - next;
    const int64_t keep = std::min<int64_t>(got, deviceLeft);
    std::memset(seam + tail + keep, 0, static_cast<size_t>(kScanTailMargin - keep));
  }
}

void CDeepScanEngine::ScanWindowGuarded(const WindowJob& job) {
  // Nothing may leave a thread's body: an allocation that fails while a find is named ends
  // the walk like a stop, and the finds made so far stay.
  try {
    ScanWindow(job);
  } catch (...) {
    m_bRunning = 0;
  }
}

void CDeepScanEngine::ScanWindow(const WindowJob& job) {
  const int64_t total = job.ScanEnd != 0 ? job.ScanEnd : job.DeviceLength;
  int32_t sinceProgress = 0;
  for (int64_t v = job.FirstOffset; v < job.Length && m_bRunning.load(std::memory_order_relaxed) != 0;
       v += m_nStep) {
    const int64_t position = job.Base + v;
    if (position >= job.DeviceLength || (job.ScanEnd != 0 && position >= job.ScanEnd)) break;
    if (sinceProgress == 0) ReportScanProgress(position, total);
    if (++sinceProgress == kProgressEveryOffsets) sinceProgress = 0;
    m_pScanControl->WaitWhilePaused();
    if (m_pScanControl->IsStopped()) {
      m_bRunning = 0;
      break;
    }
    const uint8_t* candidate = v < job.SeamStart ? job.Data + v : m_vecSeam.data() + (v - job.SeamStart);
    const int32_t index = MatchSignature(candidate);
    if (index == -1) continue;
    auto* item = new (std::nothrow) RawFoundItem{};
    if (item == nullptr) continue;
    item->PluginIndex = index;
    item->Start = static_cast<uint64_t>(job.Base);
    item->Offset = static_cast<uint64_t>(v);
    const DeepScanPlugin& plugin = m_vecPlugins[static_cast<size_t>(index)];
    if (plugin.CanGetFileLenImmediately != 0 && plugin.GetFileSizeAtOnce != nullptr) {
      item->Size = plugin.GetFileSizeAtOnce(candidate);
    }
    CheckCandidate(m_pCheckReader.get(), item);
  }
}

void CDeepScanEngine::ReportScanProgress(int64_t position, int64_t total) {
  const int64_t now = SteadyMilliseconds();
  if (m_nLastProgressMs >= 0 && now - m_nLastProgressMs < kProgressIntervalMs) return;
  m_nLastProgressMs = now;
  const double share = total > 0 ? static_cast<double>(position) / static_cast<double>(total) : 0.0;
  const auto value = static_cast<int32_t>(share * kProgressScale);
  m_pScanControl->ReportProgress(
      value, kProgressScale, m_pScanControl->FormatScanningFileText(static_cast<uint64_t>(m_nFound)).c_str(),
      1, 1);
}
