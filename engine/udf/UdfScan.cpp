// The UDF scan (see UdfScan.h).
#include "engine/udf/UdfScan.h"

#include <memory>
#include <string>

#include "disk/fs/udf/UDFVolume.h"
#include "engine/core/ScanControl.h"

void ScanUdf(CScanControl& scan) {
  auto volume = std::make_unique<CUDFVolume>();
  scan.ReportProgress(0, 0, scan.FormatScanningFileText(scan.m_nFilesFound).c_str(), 1, 1);
  // Only the drive letter of the root counts.
  const VolumeEntry* target = scan.m_pTargetVolume;
  const char letter[2] = {
      target != nullptr && !target->Root.empty() ? static_cast<char>(target->Root[0]) : '\0', '\0'};
  if (!volume->OpenVolume(letter)) {
    scan.SetOutcome(ScanOutcome::InvalidVolume);
    return;
  }
  volume->m_pCallback = &scan;
  scan.m_nPhaseCount = 1;
  scan.m_nPhase = 1;
  // The live tree first, so that the partition scan reports only what no directory reaches.
  volume->ReadDirectory(volume->m_RootEntry, volume->m_RootRecord, L"");
  volume->m_RootRecord.Parent = &volume->m_RootRecord;
  if (scan.IsStopped()) return;
  volume->ScanDeletedEntries();
  volume->m_pCallback = nullptr;
}
