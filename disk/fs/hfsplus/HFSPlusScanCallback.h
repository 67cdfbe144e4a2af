// Report interface of the HFS+ catalog walk and journal scan, and the fork record that
// travels with each found file. The scan controller implements the interface; the volume
// calls it on the thread that runs the walk.
#pragma once

#include <cstdint>
#include <string>

// HFSPlusForkData in host byte order: u64 logical size, u32 clump size, u32 total blocks,
// eight extents of {u32 start block, u32 block count}.
struct HfsForkData {
  uint8_t Bytes[80];
};
static_assert(sizeof(HfsForkData) == 80, "HFS+ fork data is 80 bytes");

// Operations in slot order.
class IScanJournalCallback {
 public:
  virtual bool IsStopped() = 0;
  virtual uint32_t WaitWhilePaused() = 0;
  virtual void ReportPosition(uint64_t position) = 0;
  virtual void OnFileFound(uint32_t fileId, std::wstring relativePath, std::wstring name,
                           std::wstring timeText, uint64_t size, HfsForkData fork) = 0;
  virtual void OnScanEnd() = 0;
  virtual void SetTotal(uint64_t total) = 0;

 protected:
  ~IScanJournalCallback() = default;
};
