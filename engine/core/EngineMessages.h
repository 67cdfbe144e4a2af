// Messages between the engine's worker threads and the windows they report to, and the
// progress record a scan hands the main window.
//
// Numbers are kWmUser based; equal numbers go to different windows. A record that travels
// with a message is allocated by the sender and freed by the receiver (the message bus
// carries it as the payload together with its deleter).
#pragma once

#include <cstdint>
#include <string>

#include "platform/qx_messages.h"

// To the main window.
constexpr uint32_t WM_SCAN_END = qx::kWmUser + 5;       // a scan thread ended; no record
constexpr uint32_t WM_SCAN_PROGRESS = qx::kWmUser + 7;  // a ScanProgress record, lParam 1

// To the recovery dialog.
constexpr uint32_t WM_RECOVER_PROGRESS = qx::kWmUser + 13;  // wParam: per mille of the current file
constexpr uint32_t WM_RECOVER_ERROR = qx::kWmUser + 16;     // the run must stop

// One progress report of a scan thread.
struct ScanProgress {
  int32_t Position = 0;
  int32_t Total = 0;
  bool ShowProgress = false;
  std::wstring Text;
  std::wstring RemainTime;
};

// Frees a record (both strings with it). Also the deleter the payload carries.
void FreeScanProgress(ScanProgress* progress);

// The payload form of a record: the receiver (or the bus, when the message cannot be
// delivered) frees it with FreeScanProgress.
qx::CMessagePayload MakeScanProgressPayload(ScanProgress* progress);
