// The HFS+ scan: the files of an HFS+ or HFSX volume's catalog, and the deleted files whose
// catalog records survive in its journal, as found items.
//
// Runs on the scan thread of a CScanControl (the controller's volume-scan table calls it,
// RegisterHfsEngine). The reader (CHFSPlusVolume) walks the live catalog, then, on a
// journaled volume whose journal loads, the pending transactions and the older ones the
// journal has not reused yet. Each file it reports becomes an HfsFoundFileItem with the
// file's data fork and catalog node ID: live ones under the volume name, deleted ones under
// "LostFileDir\" (a file the live catalog still holds is listed once, as live). A volume
// the reader cannot open ends the run as InvalidVolume, without items.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "disk/fs/hfsplus/HFSPlusScanCallback.h"

class CScanControl;

void ScanHfsPlus(CScanControl& scan);

// The reader's report interface during a scan: found files become items of the scan,
// positions its progress (never past the phase's total), pauses and stops are the scan's.
class CHfsScanSink final : public IScanJournalCallback {
 public:
  explicit CHfsScanSink(CScanControl& scan) : m_scan(scan) {}

  bool IsStopped() override;
  uint32_t WaitWhilePaused() override;
  void ReportPosition(uint64_t position) override;
  void OnFileFound(uint32_t fileId, std::wstring relativePath, std::wstring name, std::wstring timeText,
                   uint64_t size, HfsForkData fork) override;
  void OnScanEnd() override {}
  void SetTotal(uint64_t total) override;

  // Whether the files reported from now on are deleted ones (the journal's).
  void SetDeleted(bool deleted) { m_bDeleted = deleted; }

 private:
  CScanControl& m_scan;
  bool m_bDeleted = false;
  std::unordered_set<uint32_t> m_liveIds;  // catalog node IDs of the live files
};
