// The scan controller: thread, run control, dispatch and progress (see ScanControl.h).
#include "engine/core/ScanControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "common/language/language.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/ResultStore.h"
#include "engine/hfs/HfsFoundFileItem.h"
#include "engine/udf/UdfFoundFileItem.h"

namespace {

// A Send to the owner window (the report that precedes an error box) waits at most this
// long for the window to take it, so that a window that is itself waiting for the scan
// thread cannot hold the scan up for ever.
constexpr uint32_t kSendTimeoutMs = 5000;

// Remaining times of this many seconds and more show 99 hours.
constexpr double kMaxShownSeconds = 356400;

struct VolumeScanEntry {
  const wchar_t* name;
  CScanControl::VolumeScanFn scan;
};

struct ScanTables {
  std::shared_mutex lock;
  // The volume scans in dispatch order. Entries without a function are scans that come with
  // other libraries; until one is set they end the run as NotSupported. "ReFS" finds
  // nothing by design.
  std::vector<VolumeScanEntry> volumeScans;
  CScanControl::ScanBodyFn formatted, recycleBin, deep;
};

ScanTables& Tables() {
  static ScanTables* tables = [] {
    auto* t = new ScanTables;  // never destroyed: scans may run up to exit
    auto refs = [](CScanControl&, const std::wstring&) {};
    t->volumeScans = {
        {L"NTFS", nullptr},      {L"FAT32", nullptr},   {L"FAT", nullptr},       {L"exFAT", nullptr},
        {L"HFS Plus", nullptr},  {L"UDF", nullptr},     {L"ReFS", refs},         {L"NTFS_RAW", nullptr},
        {L"FAT32_RAW", nullptr}, {L"FAT_RAW", nullptr}, {L"exFAT_RAW", nullptr},
    };
    return t;
  }();
  return *tables;
}

// The table's body of a kind (the caller holds the lock).
CScanControl::ScanBodyFn& BodySlot(ScanTables& t, CScanControl::ScanBody kind) {
  switch (kind) {
    case CScanControl::ScanBody::Formatted:
      return t.formatted;
    case CScanControl::ScanBody::RecycleBin:
      return t.recycleBin;
    case CScanControl::ScanBody::Deep:
      break;
  }
  return t.deep;
}

std::atomic<CScanControl::ClockFn> g_pfnClock{nullptr};

double SystemSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The values ReportProgress and ReportPosition keep for the whole process (one scan
// thread reports at a time; the lock only keeps the words whole).
struct ProgressTimes {
  std::mutex lock;
  bool estimateStarted = false;
  double lastEstimate = 0;
  std::wstring lastRemainText;
  bool positionStarted = false;
  double lastPosition = 0;
};

ProgressTimes& Times() {
  static ProgressTimes* times = new ProgressTimes;
  return *times;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and run control

CScanControl::CScanControl(CResultStore* results, qx::WindowId ownerWindow)
    : m_pResults(results), m_hOwnerWnd(ownerWindow) {}

CScanControl::~CScanControl() {
  m_bStop.store(true);
  m_evPause.Set();
  // Never freed under a running thread: wait for as long as the thread takes (unless this
  // is the scan thread itself, which cannot wait for itself).
  if (m_thread.GetId() != std::this_thread::get_id()) {
    while (!WaitForThread(qx::kInfinite)) {
    }
  }
  m_bThreadRecorded.store(false);
}

bool CScanControl::WaitForThread(uint32_t timeoutMs) {
  // A stop asked for on the scan thread itself (from a callback) cannot wait for itself.
  if (m_thread.GetId() == std::this_thread::get_id()) return false;
  if (m_fnPumpedWait) {
    m_fnPumpedWait([this] { return !m_thread.IsRunning(); }, timeoutMs);
    // The body has returned once IsRunning is false; the join then only collects it.
    return m_thread.IsRunning() ? false : m_thread.Join(qx::kInfinite);
  }
  return m_thread.Join(timeoutMs);
}

bool CScanControl::StartBody(std::function<void()> body) {
  m_evPause.Set();
  m_tStart = Now();
  m_bStop.store(false);
  m_bPaused.store(false);
  m_eOutcome.store(ScanOutcome::NotRun);
  // Recorded before the thread exists: the body may ask for its own stop at once.
  m_bThreadRecorded.store(true);
  if (!m_thread.Start(std::move(body))) {
    m_bStop.store(true);
    m_bThreadRecorded.store(false);
    return false;
  }
  return true;
}

bool CScanControl::Start() {
  if (m_pResults == nullptr) return false;
  if (m_thread.IsRunning()) {
    DebugPrint(L"[QXRestore] a scan is still running; the new one is not started\n");
    return false;
  }
  int mode = g_nScanMode.load();
  if (m_pTargetVolume == nullptr && mode != SCAN_MODE_DEEP) {
    m_eOutcome.store(ScanOutcome::NoTarget);
    PostScanEnd();
    return false;
  }
  BodyKind kind = mode == SCAN_MODE_FORMATTED ? BodyKind::Formatted
                  : mode == SCAN_MODE_DEEP    ? BodyKind::Deep
                                              : BodyKind::Volume;
  return StartBody([this, kind] { ThreadMain(kind); });
}

bool CScanControl::StartRecycleBinScan() {
  if (m_pResults == nullptr) return false;
  if (m_thread.IsRunning()) return false;
  return StartBody([this] { ThreadMain(BodyKind::RecycleBin); });
}

bool CScanControl::Stop(uint32_t timeoutMs) {
  if (!m_bThreadRecorded.load()) return true;
  m_evPause.Set();
  m_bStop.store(true);
  return WaitForThread(timeoutMs);
}

void CScanControl::Pause() {
  if (!m_bThreadRecorded.load()) return;
  m_evPause.Reset();
  m_bPaused.store(true);
}

void CScanControl::Resume() {
  if (!m_bThreadRecorded.load()) return;
  m_evPause.Set();
  m_bPaused.store(false);
}

bool CScanControl::StopAndWait() {
  if (!m_bThreadRecorded.load()) return true;
  m_bStop.store(true);
  m_evPause.Set();
  if (!WaitForThread(kStopAndWaitMs)) return false;  // still recorded: a later wait collects it
  m_bThreadRecorded.store(false);
  return true;
}

bool CScanControl::Wait(uint32_t timeoutMs) {
  if (m_thread.GetId() == std::this_thread::get_id()) return false;
  return m_thread.Join(timeoutMs);
}

bool CScanControl::IsFileSystemSupported() const {
  if (m_pTargetVolume == nullptr) return false;
  ScanTables& t = Tables();
  std::shared_lock<std::shared_mutex> guard(t.lock);
  for (const VolumeScanEntry& e : t.volumeScans) {
    if (m_pTargetVolume->FileSystem == e.name) return true;
  }
  return false;
}

void CScanControl::ThreadMain(BodyKind kind) {
  ScanBodyFn body;
  if (kind != BodyKind::Volume) {
    ScanTables& t = Tables();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    body = kind == BodyKind::Formatted ? t.formatted : kind == BodyKind::Deep ? t.deep : t.recycleBin;
  }
  if (kind == BodyKind::Volume) {
    ScanVolume();
  } else if (body) {
    body(*this);
  } else {
    RunMissingBody();
  }
  m_bStop.store(true);
  m_bPaused.store(false);
  m_evPause.Set();
}

void CScanControl::RunMissingBody() {
  DebugPrint(L"[QXRestore] this build has no scan for mode %d\n", g_nScanMode.load());
  m_eOutcome.store(ScanOutcome::NotSupported);
  m_bStop.store(true);
  ReportProgress(0, 0, FormatScanningFileText(m_nFilesFound).c_str(), 0, 1);
  PostScanEnd();
}

void CScanControl::ScanVolume() {
  std::wstring fsName = m_pTargetVolume ? m_pTargetVolume->FileSystem : std::wstring();
  bool known = false;
  VolumeScanFn scan;
  {
    ScanTables& t = Tables();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    for (const VolumeScanEntry& e : t.volumeScans) {
      if (fsName == e.name) {
        known = true;
        scan = e.scan;
        break;
      }
    }
  }
  m_eOutcome.store(ScanOutcome::Completed);
  if (scan) {
    scan(*this, m_strFolderLimit);
  } else if (known) {
    DebugPrint(L"[QXRestore] this build has no scan for %ls volumes\n", fsName.c_str());
    m_eOutcome.store(ScanOutcome::NotSupported);
  }
  // A stop that arrived during the walk decides the outcome unless the walk said otherwise.
  if (m_bStop.load() && m_eOutcome.load() == ScanOutcome::Completed) m_eOutcome.store(ScanOutcome::Stopped);
  m_bStop.store(true);
  ReportProgress(0, 0, FormatScanningFileText(m_nFilesFound).c_str(), 0, 1);
  PostScanEnd();
  m_strFolderLimit.clear();
}

void CScanControl::PostScanEnd() {
  if (m_hOwnerWnd == qx::kNoWindow) return;
  qx::CMessageBus::Instance().Post(m_hOwnerWnd, WM_SCAN_END, 0, 0);
}

// ---------------------------------------------------------------------------------------
// Tables and clock

bool CScanControl::SetVolumeScan(const std::wstring& fsName, VolumeScanFn scan) {
  ScanTables& t = Tables();
  std::unique_lock<std::shared_mutex> guard(t.lock);
  for (VolumeScanEntry& e : t.volumeScans) {
    if (fsName == e.name) {
      e.scan = std::move(scan);
      return true;
    }
  }
  return false;
}

CScanControl::VolumeScanFn CScanControl::GetVolumeScan(const std::wstring& fsName) {
  ScanTables& t = Tables();
  std::shared_lock<std::shared_mutex> guard(t.lock);
  for (const VolumeScanEntry& e : t.volumeScans) {
    if (fsName == e.name) return e.scan;
  }
  return nullptr;
}

void CScanControl::SetScanBody(ScanBody kind, ScanBodyFn body) {
  ScanTables& t = Tables();
  std::unique_lock<std::shared_mutex> guard(t.lock);
  BodySlot(t, kind) = std::move(body);
}

bool CScanControl::HasScanBody(ScanBody kind) {
  ScanTables& t = Tables();
  std::shared_lock<std::shared_mutex> guard(t.lock);
  return static_cast<bool>(BodySlot(t, kind));
}

void CScanControl::SetClock(ClockFn clock) { g_pfnClock.store(clock); }

double CScanControl::Now() {
  ClockFn clock = g_pfnClock.load();
  return clock ? clock() : SystemSeconds();
}

void CScanControl::ResetProgressTimes() {
  ProgressTimes& t = Times();
  std::lock_guard<std::mutex> guard(t.lock);
  t.estimateStarted = false;
  t.lastEstimate = 0;
  t.lastRemainText.clear();
  t.positionStarted = false;
  t.lastPosition = 0;
}

// ---------------------------------------------------------------------------------------
// Progress

std::wstring FormatRemainingClock(double remaining) {
  if (!(remaining >= 0)) remaining = 0;  // also catches NaN
  double total = std::floor(remaining);
  unsigned hours = total >= kMaxShownSeconds ? 99u : static_cast<unsigned>(total / 3600);
  unsigned minutes = static_cast<unsigned>(std::fmod(remaining / 60, 60));
  unsigned seconds = static_cast<unsigned>(std::fmod(remaining, 60));
  return FormatUiText(L"%02d:%02d:%02d", {hours, minutes, seconds});
}

std::wstring CScanControl::FormatScanningFileText(uint64_t count) const {
  static const std::wstring format = GetUIText(L"ScanningFile");
  return FormatUiText(format, {static_cast<unsigned>(count & 0xFFFFFFFFu)});
}

void CScanControl::ReportProgress(int32_t position, int32_t total, const wchar_t* text, int showProgress,
                                  int post) {
  if (m_pResults == nullptr || m_hOwnerWnd == qx::kNoWindow) return;
  auto* record = new (std::nothrow) ScanProgress;
  if (record == nullptr) return;
  record->Total = total;
  record->Position = position < total ? position : total;
  record->Text = text ? text : L"";
  record->ShowProgress = showProgress != 0;

  {
    ProgressTimes& t = Times();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.estimateStarted) {
      t.estimateStarted = true;
      t.lastEstimate = Now();
    }
    if (m_tStart != 0 && record->Position > 0) {
      double now = Now();
      if (now - t.lastEstimate > 1.0) {
        double fraction = static_cast<double>(record->Position) / static_cast<double>(total);
        double elapsed = now - m_tStart;
        double remaining = elapsed / fraction * (1.0 - fraction);
        t.lastRemainText = FormatUiText(GetUIText(L"RemainTime"), {FormatRemainingClock(remaining)});
        t.lastEstimate = now;
      }
      record->RemainTime = t.lastRemainText;
    }
  }

  qx::CMessageBus& bus = qx::CMessageBus::Instance();
  qx::CMessagePayload payload = MakeScanProgressPayload(record);
  // A stop request means the window may be waiting for this thread: never block on it then.
  if (post != 0 || m_bStop.load()) {
    bus.Post(m_hOwnerWnd, WM_SCAN_PROGRESS, 0, 1, std::move(payload));
  } else {
    bus.Send(m_hOwnerWnd, WM_SCAN_PROGRESS, 0, 1, std::move(payload), nullptr, kSendTimeoutMs);
  }
}

uint32_t CScanControl::WaitWhilePaused() {
  m_evPause.Wait(qx::kInfinite);
  return 0;
}

void CScanControl::ReportPosition(uint64_t position) {
  ProgressTimes& t = Times();
  double now = Now();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.positionStarted) {
      t.positionStarted = true;
      t.lastPosition = now;
    }
    if (!(now - t.lastPosition > 1.0)) return;
  }
  // Without a total there is no share to show: nothing is reported, the pause still holds.
  if (m_nPhaseTotal != 0) {
    int32_t phases = m_nPhaseCount > 0 ? m_nPhaseCount : 1;
    int32_t share = 100 / phases;
    float part = static_cast<float>(share) * static_cast<float>(position) / static_cast<float>(m_nPhaseTotal);
    int32_t value = static_cast<int32_t>(part) + (m_nPhase - 1) * share;
    ReportProgress(value, 100, FormatScanningFileText(m_nFilesFound).c_str(), 1, 1);
  }
  WaitWhilePaused();
  std::lock_guard<std::mutex> guard(t.lock);
  t.lastPosition = now;
}

// ---------------------------------------------------------------------------------------
// Items

void CScanControl::AddFoundFile(FoundFileItem* item) {
  if (item == nullptr) return;
  if (m_pResults == nullptr) {
    delete item;
    return;
  }
  m_pResults->AddFoundFile(item);
  ++m_nFilesFound;
}

void CScanControl::OnFileFound(uint32_t /*fileId*/, std::wstring relativePath, std::wstring name,
                               std::wstring timeText, uint64_t size, HfsForkData fork) {
  std::wstring path = (m_pTargetVolume ? m_pTargetVolume->Root : std::wstring()) + relativePath;
  auto* item = new HfsFoundFileItem(name.c_str(), path.c_str(), timeText.c_str(), size, fork);
  item->Deleted = 1;
  AddFoundFile(item);
}

void CScanControl::OnFileFound(std::wstring name, uint64_t size, std::wstring timeText, std::wstring path,
                               const UdfDescriptorRecord* descriptors) {
  std::wstring fullPath = (m_pTargetVolume ? m_pTargetVolume->Root : std::wstring()) + path;
  auto* item = new UdfFoundFileItem(name.c_str(), fullPath.c_str(), timeText.c_str(), size);
  if (descriptors != nullptr) {
    auto copy = std::make_unique<UdfAllocDescCopy>();
    copy->Kind = descriptors->Kind;
    copy->Length = descriptors->Length;
    if (descriptors->Data != nullptr && descriptors->Length != 0) {
      copy->Bytes.reset(new uint8_t[descriptors->Length]);
      std::copy(descriptors->Data, descriptors->Data + descriptors->Length, copy->Bytes.get());
    }
    item->SetAllocDescs(std::move(copy));
  }
  item->Deleted = 1;
  AddFoundFile(item);
}

// ---------------------------------------------------------------------------------------
// Path helpers

int NextPathComponent(const wchar_t** cursor, wchar_t* out) {
  const wchar_t* p = *cursor;
  if (p == nullptr || *p == L'\0') {
    out[0] = L'\0';
    return 0;
  }
  int n = 0;
  out[n] = p[n];
  ++n;
  while (n < 260 && p[n] != L'\0' && p[n] != L'\\' && p[n] != L'"') {
    out[n] = p[n];
    ++n;
  }
  out[n] = L'\0';
  p += n;
  while (*p == L'\\' || *p == L'"') ++p;
  *cursor = p;
  return n;
}

bool IsValidPathText(const wchar_t* text) {
  if (text == nullptr) return true;
  for (const wchar_t* p = text; *p; ++p) {
    switch (*p) {
      case L'/':
      case L'*':
      case L'?':
      case L'<':
      case L'>':
      case L'|':
      case L'"':
        return false;
      default:
        break;
    }
  }
  return true;
}
