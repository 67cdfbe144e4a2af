// The UDF deleted-entry scan: every sector of the partition is tested for the start of a
// file identifier descriptor (tag 257), so that identifiers no live directory reaches any
// more (deleted directories and files, identifiers left in freed space) are found too.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text_functions.h"
#include "disk/fs/udf/UDFLimits.h"
#include "disk/fs/udf/UDFVolume.h"

void CUDFVolume::ScanDeletedEntries() {
  if (!m_pCallback) return;
  constexpr uint32_t kSector = udffs::kSectorSize;
  constexpr uint32_t kBlockSectors = udffs::kScanBlockBytes / kSector;
  const uint64_t start = GetPartitionStart();
  uint64_t end = GetPartitionEnd();
  if (m_uDeviceSectors != 0) end = std::min(end, m_uDeviceSectors);
  m_pCallback->SetTotal(GetPartitionLength());
  std::vector<uint8_t> block(udffs::kScanBlockBytes);
  std::vector<bool> readable(kBlockSectors);
  for (uint64_t s = start; s < end; s += kBlockSectors) {
    if (m_pCallback->IsStopped()) return;
    // Positions count from the partition's first sector, against its length.
    m_pCallback->ReportPosition(s - start);
    m_pCallback->WaitWhilePaused();
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kBlockSectors, end - s));
    if (ReadSectors(s, uint64_t{count} * kSector, block.data())) {
      std::fill(readable.begin(), readable.end(), true);
    } else {
      // Sector by sector, so that one bad sector does not hide the block; what a failed
      // read left in the buffer is never looked at.
      Diagnose("Unreadable block in the partition, read sector by sector");
      for (uint32_t i = 0; i < count; ++i) {
        readable[i] = ReadSectors(s + i, kSector, block.data() + size_t{i} * kSector);
        if (!readable[i]) std::memset(block.data() + size_t{i} * kSector, 0, kSector);
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (m_pCallback->IsStopped()) return;
      m_pCallback->WaitWhilePaused();
      const uint8_t* p = block.data() + size_t{i} * kSector;
      if (!readable[i] || p[0] != 0x01 || p[1] != 0x01) continue;
      // A chain runs to the end of the block or to the first unreadable sector.
      uint32_t last = i + 1;
      while (last < count && readable[last]) ++last;
      const std::span<const uint8_t> chain(p, size_t{last - i} * kSector);
      UDFFileIdentifier first;
      if (!first.Parse(chain)) continue;
      WalkIdentifiers(chain, [&](const UDFFileIdentifier& fid) { HandleScannedEntry(fid); });
    }
  }
}

void CUDFVolume::HandleScannedEntry(const UDFFileIdentifier& fid) {
  UDFFileEntry fe;
  if (!ReadNewFileEntry(fid, &fe)) return;
  const std::wstring raw = DecodeUdfName(fid.m_vIdentifier);
  const std::wstring name = MakeSafeFileName(raw);
  if (fid.m_uCharacteristics & UDF_FID_DIRECTORY) {
    if (!EnterDirectory(fid.m_uIcbBlock)) return;
    UDFEntryRecord sub{name, fe.m_tModified, nullptr};
    WalkDirectory(fe, sub, L"Deleted\\" + name + L"\\", 1);
    return;
  }
  if (raw.empty()) return;
  const UdfDescriptorRecord rec = fe.AsDescriptorRecord();
  if (!(fid.m_uCharacteristics & UDF_FID_DELETED)) {
    m_pCallback->OnFileFound(name, fe.m_uObjectSize, FormatUdfTime(fe.m_tModified), L"Deleted\\", &rec);
  } else if (fe.m_uLengthAD != 0) {
    m_pCallback->OnFileFound(name, fe.m_uObjectSize, FormatUdfTime(m_RootRecord.Modified), L"Deleted\\",
                             &rec);
  }
}
