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
  // A file the live catalog still holds is not deleted: the journal's copies of the leaf
  // nodes around it name it again.
  if (m_bDeleted ? m_liveIds.count(fileId) != 0 : !m_liveIds.insert(fileId).second) return;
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
  // The journal first, so that the phases are known; a volume without one (or with one
  // that lies elsewhere, cannot be read or is damaged) still has its live catalog.
  const bool journal = volume->ReadJournalInfoBlock() && volume->LoadJournal();
  if (!journal) volume->FreeJournal();
  scan.m_nPhaseCount = journal ? 3 : 1;
  volume->SetScanCallback(&sink);

  // Phase 1: the live catalog. Its walk counts the index records it visits: about one per
  // node in use below the root.
  const BTHeaderRec& catalog = volume->m_CatalogHeader;
  scan.m_nPhase = 1;
  scan.m_nPhaseTotal =
      catalog.totalNodes > catalog.freeNodes ? uint64_t{catalog.totalNodes} - catalog.freeNodes : 1;
  sink.SetDeleted(false);
  volume->ReadCatalogTreeNodes();

  if (journal && !scan.IsStopped()) {
    // Phase 2: the pending transactions; phase 3: older ones the journal has not reused.
    // Files found there that the catalog no longer holds are listed under "LostFileDir\".
    sink.SetDeleted(true);
    scan.m_nPhase = 2;
    scan.m_nPhaseTotal = std::max<uint64_t>(1, volume->GetJournalUsedSize());
    volume->ScanLiveBlockLists(&sink);
    if (!scan.IsStopped()) {
      scan.m_nPhase = 3;
      scan.m_nPhaseTotal = 1;  // the expired scan sets its own
      volume->ScanExpiredBlockLists(&sink);
    }
  }
  volume->FreeJournal();
  volume->m_pCallback = nullptr;
}
