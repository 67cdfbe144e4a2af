// Report interface of the UDF directory walk and deleted-entry scan. The scan controller
// implements it; the reader calls it on the thread that runs the walk.
#pragma once

#include <cstdint>
#include <string>

// The UDF reader's descriptor record handed to OnFileFound; it belongs to the reader, and
// the callee copies what it keeps.
struct UdfDescriptorRecord {
  uint16_t Kind;        // ICB flags & 7: 0 short, 1 long, 2 extended descriptors, 3 embedded data
  uint32_t Length;      // bytes of the allocation area (L_AD)
  const uint8_t* Data;  // the allocation area; null when there is none
};

// Operations in slot order. Its pause wait returns the wait result as the HFS+ journal
// interface's does (one function of the controller serves both).
class IUDFScanCallback {
 public:
  virtual void OnFileFound(std::wstring name, uint64_t size, std::wstring timeText, std::wstring path,
                           const UdfDescriptorRecord* descriptors) = 0;
  virtual bool IsStopped() = 0;
  virtual uint32_t WaitWhilePaused() = 0;
  virtual void ReportPosition(uint64_t position) = 0;
  virtual void SetTotal(uint64_t total) = 0;

 protected:
  ~IUDFScanCallback() = default;
};
