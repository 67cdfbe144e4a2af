// What the main window shows of a running scan, as plain logic.
#include "app/scan_control_ui.h"

#include <cwchar>

#include "common/ScanMode.h"
#include "common/ui_format.h"
#include "engine/core/ScanControl.h"

namespace qxapp {

// Decides whether a scan can start and turns progress reports into a bar value and a text. For the
// modes that scan a volume, a missing volume or an unknown file system is reported before the scan
// is looked up, so the later read of volume->FileSystem never meets a null pointer. The bar and
// the text both take their figure from ProgressValue and so agree. Only the throttle keeps state
// between calls.
ScanAvailability CheckScanAvailability(int mode, const VolumeEntry* volume, bool fileSystemKnown,
                                       bool partitionScans) {
  switch (mode) {
    case SCAN_MODE_DELETED:
    case SCAN_MODE_REMOVABLE:
    case SCAN_MODE_FORMATTED: {
      if (volume == nullptr || !fileSystemKnown) return ScanAvailability::kUnknownFileSystem;
      if (mode == SCAN_MODE_FORMATTED) {
        return CScanControl::HasScanBody(CScanControl::ScanBody::Formatted) ? ScanAvailability::kAvailable
                                                                            : ScanAvailability::kNotYet;
      }
      return CScanControl::GetVolumeScan(volume->FileSystem) ? ScanAvailability::kAvailable
                                                             : ScanAvailability::kNotYet;
    }
    case SCAN_MODE_RECYCLE_BIN:
      return CScanControl::HasScanBody(CScanControl::ScanBody::RecycleBin) ? ScanAvailability::kAvailable
                                                                           : ScanAvailability::kNotYet;
    case SCAN_MODE_DEEP:
      return CScanControl::HasScanBody(CScanControl::ScanBody::Deep) ? ScanAvailability::kAvailable
                                                                     : ScanAvailability::kNotYet;
    case SCAN_MODE_LOST_PARTITION:
      return partitionScans ? ScanAvailability::kAvailable : ScanAvailability::kNotYet;
    default:
      return ScanAvailability::kNotYet;
  }
}

bool CProgressThrottle::Admit(bool visibilityChanges, uint64_t nowMs) {
  if (visibilityChanges) return true;
  // The limit itself still counts as too early: after a report shown at 5000, one at 6000 is
  // dropped and one at 6001 passes. Until a first report has been shown, or after Reset, the
  // stored time is ignored.
  if (m_bShown && nowMs - m_uLastMs <= kIntervalMs) return false;
  m_bShown = true;
  m_uLastMs = nowMs;
  return true;
}

namespace {

// Progress in thousandths: position 1 of 3 gives about 333.33, which the bar cuts to 333 and the
// text shows as 33.33%.
float ProgressValue(int32_t position, int32_t total) {
  if (total == 0) return 0.0f;
  // Converting before multiplying keeps a large position from overflowing int32_t.
  float value = static_cast<float>(position) * 1000.0f / static_cast<float>(total);
  if (value < 0.0f) value = 0.0f;
  if (value > 1000.0f) value = 1000.0f;
  return value;
}

}  // namespace

int GetProgressBarValue(int32_t position, int32_t total) {
  return static_cast<int>(ProgressValue(position, total));
}

std::wstring MakeProgressText(const ScanProgress& progress, const std::wstring& remainFormat,
                              const std::wstring& progressFormat) {
  // A time supplied by the report is used as it stands; remainFormat wraps only the placeholder.
  const std::wstring remain =
      progress.RemainTime.empty() ? FormatUiText(remainFormat, {L"99:99:99"}) : progress.RemainTime;
  wchar_t percent[32];
  std::swprintf(percent, sizeof percent / sizeof percent[0], L"%2.2f%%",
                static_cast<double>(ProgressValue(progress.Position, progress.Total)) / 10.0);
  return FormatUiText(progressFormat, {std::wstring(percent), remain});
}

}  // namespace qxapp
