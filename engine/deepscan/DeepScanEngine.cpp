// The deep signature scan: binding, the read loop and the window walk (see DeepScanEngine.h).
// The candidate check and the naming of finds are in DeepScanCandidate.cpp.
#include "engine/deepscan/DeepScanEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "common/language/language.h"
#include "common/trace.h"
#include "common/ui_format.h"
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

// Bad areas written to the program's log one by one; beyond this only their count.
constexpr size_t kLoggedBadAreas = 100;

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
      m_config(config) {}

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
  m_vecBadAreas.clear();
  m_nBytesRead = 0;
  if (reader->Device2 == qx::kInvalidHandle || m_config.CheckWindow < 512 ||
      m_config.CheckWindow % 512 != 0) {
    m_bRunning = 0;
    return 0;
  }
  const int64_t window = reader->WindowSize;
  // The check reader is lent the ring from the candidate's sector on, two check windows of
  // it (what a read window holds once a seek has read behind it): then a plug-in that measures
  // a file shorter than a check window never seeks out of the lent bytes. The lookahead covers
  // that from a window's last sector, and the trie walk's and the check functions' bytes.
  const int64_t lendStep = m_config.CheckWindow;
  const int64_t lookahead = std::max<int64_t>(kScanTailMargin, 2 * lendStep);
  const int64_t limit =
      reader->ScanEnd != 0 ? std::min(reader->ScanEnd, reader->TotalLength) : reader->TotalLength;
  try {
    // Made without a handle, so that its constructor reads nothing; then pointed at the
    // second handle and the device's length.
    m_pCheckReader =
        std::make_unique<CDiskMappingPointer>(qx::kInvalidHandle, 0, m_config.TargetKind, lendStep - 1);
    m_pCheckReader->Device = reader->Device2;
    m_pCheckReader->TotalLength = reader->TotalLength;
    m_pCheckReader->LastError = 0;
    m_pFeeder = std::make_unique<CDeepScanFeeder>();
    // A window too small for two slices is matched on the walk thread alone: no pool.
    const int32_t workers = window < 2 * std::max<int64_t>(m_config.SliceBytes, m_nStep) ? 0
                            : m_config.SliceWorkers < 0 ? DefaultSliceWorkers()
                                                        : m_config.SliceWorkers;
    m_pSlices = std::make_unique<CDeepScanSlices>(this, m_pScanControl, workers);
  } catch (const std::bad_alloc&) {
    m_pFeeder.reset();
    m_pCheckReader.reset();
    m_bRunning = 0;
    return 0;
  }
  if (!m_pFeeder->Start(reader, lookahead, limit, kScanTailMargin)) {
    m_pSlices.reset();
    m_pFeeder.reset();
    m_pCheckReader.reset();
    m_bRunning = 0;
    return 0;
  }

  m_nWindowStart = reader->WindowBase;
  // Tested offsets lie on one grid from the range's (aligned) start, whatever the window size.
  const int64_t gridOrigin = reader->WindowBase + reader->Cursor;
  for (int64_t index = 0;; ++index) {
    const int64_t base = reader->WindowBase + index * window;
    const int64_t position = index == 0 ? gridOrigin : base;
    if (position >= reader->TotalLength) break;
    if (m_pScanControl->IsStopped()) {
      m_bRunning = 0;
      break;
    }
    if (reader->ScanEnd != 0 && position >= reader->ScanEnd) break;

    FeederWindow held;
    if (!m_pFeeder->Acquire(index, &held)) break;
    WindowJob job;
    job.Base = position;
    job.Data = held.Data + (position - base);
    job.Length = window - (position - base);
    const int64_t intoGrid = (position - gridOrigin) % m_nStep;
    job.FirstOffset = intoGrid == 0 ? 0 : m_nStep - intoGrid;
    job.DeviceLength = reader->TotalLength;
    job.ScanEnd = reader->ScanEnd;
    job.LendData = held.Data;
    job.LendBase = base;
    job.LendLength = held.Contiguous;
    m_pWindowData = job.Data;
    m_nWindowStart = job.Base;

    ScanWindowGuarded(job);
    m_pFeeder->Release(index);
    if (m_bRunning.load() == 0) break;  // stopped, or the walk failed
    if (held.DeviceGone) break;         // the device went away: nothing more can be read
  }
  m_pSlices.reset();
  m_pFeeder->Stop();
  m_vecBadAreas = m_pFeeder->GetBadAreas();
  m_nBytesRead = m_pFeeder->GetBytesRead();
  // The check reader may still point into the ring: give it its own buffer back first.
  m_pCheckReader->Buffer = m_pCheckReader->AllocBase;
  m_pCheckReader.reset();
  m_pFeeder.reset();
  m_bRunning = 0;
  for (size_t i = 0; i < m_vecBadAreas.size() && i < kLoggedBadAreas; ++i) {
    const DeepScanBadArea& area = m_vecBadAreas[i];
    AppendFileLog(L"Deep scan: unreadable area at 0x%016llX, %lld bytes read as zeros (error %u)",
                  static_cast<unsigned long long>(area.Start), static_cast<long long>(area.Length),
                  static_cast<unsigned>(area.Error));
  }
  if (m_vecBadAreas.size() > kLoggedBadAreas) {
    AppendFileLog(L"Deep scan: %llu unreadable areas in all",
                  static_cast<unsigned long long>(m_vecBadAreas.size()));
  }
  m_pScanControl->ReportProgress(m_nFound, m_nFound, ProgressText().c_str(), 0, 1);
  return 1;
}

void CDeepScanEngine::ScanWindowGuarded(const WindowJob& job) {
  // Nothing may leave the walk: an allocation that fails while a find is named ends the walk
  // like a stop, and the finds made so far stay.
  try {
    ScanWindow(job);
  } catch (...) {
    m_bRunning = 0;
  }
}

void CDeepScanEngine::LendCheckReader(const WindowJob& job, int64_t position) {
  CDiskMappingPointer* check = m_pCheckReader.get();
  if (check == nullptr || job.LendData == nullptr) return;
  // The lent base: the candidate's sector; two check windows from there are in the ring.
  const int64_t lendStep = m_config.CheckWindow;
  const int64_t into = (position - job.LendBase) - (position - job.LendBase) % kHandleReaderSectorSize;
  check->Buffer = const_cast<uint8_t*>(job.LendData) + into;
  check->WindowBase = job.LendBase + into;
  check->ValidLength = std::clamp<int64_t>(job.LendLength - into, 0, 2 * lendStep);
  check->Cursor = 0;
  check->SeekCursor = 0;
  check->LastError = 0;
}

void CDeepScanEngine::ScanWindow(const WindowJob& job) {
  const int64_t total = job.ScanEnd != 0 ? job.ScanEnd : job.DeviceLength;
  // Offsets below end are tested: inside the window, the device and the scan range.
  int64_t end = std::min(job.Length, job.DeviceLength - job.Base);
  if (job.ScanEnd != 0) end = std::min(end, job.ScanEnd - job.Base);
  CDeepScanSlices& slices = *m_pSlices;
  const int64_t sliceOffsets = std::max<int64_t>(1, m_config.SliceBytes / m_nStep);
  const int64_t count = slices.Begin(job.Data, job.FirstOffset, end, m_nStep, sliceOffsets, true);
  // However the walk leaves, nothing matches in the window's bytes afterwards.
  struct CloseWindow {
    CDeepScanSlices& slices;
    ~CloseWindow() { slices.End(); }
  } close{slices};

  for (int64_t s = 0; s < count && m_bRunning.load(std::memory_order_relaxed) != 0; ++s) {
    ReportScanProgress(job.Base + slices.SliceStart(s), total);
    m_pScanControl->WaitWhilePaused();
    if (m_pScanControl->IsStopped()) {
      m_bRunning = 0;
      break;
    }
    const std::vector<SliceHit>* hits = nullptr;
    const CDeepScanSlices::Outcome outcome = slices.Take(s, &hits);
    if (outcome == CDeepScanSlices::Outcome::Failed) throw std::bad_alloc();
    if (outcome == CDeepScanSlices::Outcome::Stopped) {
      m_bRunning = 0;
      break;
    }
    for (const SliceHit& hit : *hits) {
      m_pScanControl->WaitWhilePaused();
      if (m_pScanControl->IsStopped()) {
        m_bRunning = 0;
        break;
      }
      const int64_t v = hit.Offset;
      const int64_t position = job.Base + v;
      const uint8_t* candidate = job.Data + v;
      auto* item = new (std::nothrow) RawFoundItem{};
      if (item == nullptr) continue;
      item->PluginIndex = hit.PluginIndex;
      item->Start = static_cast<uint64_t>(job.Base);
      item->Offset = static_cast<uint64_t>(v);
      const DeepScanPlugin& plugin = m_vecPlugins[static_cast<size_t>(hit.PluginIndex)];
      if (plugin.CanGetFileLenImmediately != 0 && plugin.GetFileSizeAtOnce != nullptr) {
        item->Size = plugin.GetFileSizeAtOnce(candidate);
      }
      LendCheckReader(job, position);
      CheckCandidate(m_pCheckReader.get(), item);
    }
  }
}

std::wstring CDeepScanEngine::ProgressText() const {
  std::wstring text = m_pScanControl->FormatScanningFileText(static_cast<uint64_t>(m_nFound));
  const int64_t bad = m_pFeeder ? m_pFeeder->GetBadAreaCount() : static_cast<int64_t>(m_vecBadAreas.size());
  if (bad > 0) {
    static const std::wstring format = GetUIText(L"UnreadableAreas");
    text += L" " + FormatUiText(format, {static_cast<unsigned>(std::min<int64_t>(bad, UINT32_MAX))});
  }
  return text;
}

void CDeepScanEngine::ReportScanProgress(int64_t position, int64_t total) {
  const int64_t now = SteadyMilliseconds();
  if (m_nLastProgressMs >= 0 && now - m_nLastProgressMs < kProgressIntervalMs) return;
  m_nLastProgressMs = now;
  const double share = total > 0 ? static_cast<double>(position) / static_cast<double>(total) : 0.0;
  const auto value = static_cast<int32_t>(share * kProgressScale);
  m_pScanControl->ReportProgress(value, kProgressScale, ProgressText().c_str(), 1, 1);
}
