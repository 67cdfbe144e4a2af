// The HFS+ scan (see HfsScan.h).
#include "engine/hfs/HfsScan.h"

#include <algorithm>
#include <memory>

#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "engine/core/ScanControl.h"
#include "engine/hfs/HfsFoundFileItem.h"

bool CHfsScanSink::IsStopped() { return m_scan.IsStopped(); }

uint32_t CHfsScanSink::WaitWhilePaused() { return m_scan.WaitWhilePaused(); }

void CHfsScanSink::ReportPosition(uint64_t position) {
  m_scan.ReportPosition(std::min(position, m_scan.m_nPhaseTotal));
}

void CHfsScanSink::SetTotal(uint64_t total) { m_scan.SetTotal(total); }

void CHfsScanSink::OnFileFound(uint32_t fileId, std::wstring relativePath, std::wstring name,
                               std::wstring timeText, uint64_t size, HfsForkData fork) {
  const VolumeEntry* volume = m_scan.m_pTargetVolume;
  const std::wstring path = (volume != nullptr ? volume->Root : std::wstring()) + relativePath;
  auto* item = new HfsFoundFileItem(name.c_str(), path.c_str(), timeText.c_str(), size, fork, fileId);
  item->Deleted = m_bDeleted ? 1 : 0;
  m_scan.AddFoundFile(item);
}

void ScanHfsPlus(CScanControl& scan) {
  auto volume = std::make_unique<CHFSPlusVolume>();
  scan.ReportProgress(0, 0, scan.FormatScanningFileText(scan.m_nFilesFound).c_str(), 1, 1);
  // Only the drive letter of the root counts.
  const VolumeEntry* target = scan.m_pTargetVolume;
  const char letter[2] = {
      target != nullptr && !target->Root.empty() ? static_cast<char>(target->Root[0]) : '\0', '\0'};
  if (!volume->OpenVolume(letter)) {
    scan.SetOutcome(ScanOutcome::InvalidVolume);
    return;
  }
  CHfsScanSink sink(scan);
  volume->SetScanCallback(&sink);

  // The live catalog, on every volume. Its walk counts the index records it visits: about
  // one per node in use below the root.
  const BTHeaderRec& catalog = volume->m_CatalogHeader;
  scan.m_nPhaseCount = 1;
  scan.m_nPhase = 1;
  scan.m_nPhaseTotal = std::max<uint64_t>(
      1, catalog.totalNodes > catalog.freeNodes ? uint64_t{catalog.totalNodes} - catalog.freeNodes : 1);
  sink.SetDeleted(false);
  volume->ReadCatalogTreeNodes();
  volume->m_pCallback = nullptr;
}
