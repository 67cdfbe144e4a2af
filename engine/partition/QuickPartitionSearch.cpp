// The quick search: boot sectors at likely offsets of the gaps between known partitions.
#include <cstring>

#include "common/trace.h"
#include "disk/partitions/PartitionTable.h"
#include "engine/partition/PartitionCandidates.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_bytes.h"

// Picks one source for the whole list. The volumes are used when there are at least as many of
// them as table entries, otherwise the table is: with 3 entries and 2 volumes, the 3 entries are
// returned. The scheme falls back to 1 when the table read does not succeed. With stopAware set, a
// stop ends the loops early and the list may be partial.
std::vector<KnownPartitionRange> CPartitionScanControl::CollectKnownPartitions(
    const std::vector<VolumeRef>& volumes, int* scheme, bool stopAware) {
  std::vector<KnownPartitionRange> known;
  PartitionTable table;
  *scheme = table.ReadHardDiskMBR(m_nDisk) == 1 ? table.Scheme : 1;
  if (volumes.size() >= table.GetCount()) {
    for (const VolumeRef& volume : volumes) {
      if (stopAware && m_bStop.load()) break;
      PartitionInformation info;
      // A volume that is null or cannot report its place is skipped, so the list can end up
      // shorter than the volumes given, or empty.
      if (!volume || !volume->GetPartitionInformation(&info)) continue;
      // The system counts hidden sectors in 512-byte units; the search counts disk sectors.
      const uint32_t hidden = m_nSectorSize == 512
                                  ? info.HiddenSectors
                                  : static_cast<uint32_t>(info.StartingOffset / m_nSectorSize);
      // Byte values become disk sectors, rounded down: an offset of 1,048,576 is sector 2048 with
      // 512-byte sectors and 256 with 4096-byte ones. In the latter case hidden is the first
      // sector too.
      known.push_back({static_cast<uint64_t>(info.StartingOffset / static_cast<int64_t>(m_nSectorSize)),
                       static_cast<uint64_t>(info.PartitionLength / static_cast<int64_t>(m_nSectorSize)),
                       hidden});
      DebugPrint(L"[QXRestore] QuickParsePartition 1 start=%llu Length=%llu Hide=%u\n",
                 static_cast<unsigned long long>(known.back().FirstSector),
                 static_cast<unsigned long long>(known.back().SectorCount), hidden);
    }
  }
  // The two sources never mix: either the loop above was not entered, or it added nothing.
  if (volumes.size() < table.GetCount() || known.empty()) {
    for (const auto& e : table.Entries()) {
      if (stopAware && m_bStop.load()) break;
      known.push_back({e->StartSector, e->SectorCount, static_cast<uint32_t>(e->HiddenSectors)});
      DebugPrint(L"[QXRestore] QuickParsePartition 2 start=%llu Length=%llu Hide=%u\n",
                 static_cast<unsigned long long>(e->StartSector),
                 static_cast<unsigned long long>(e->SectorCount), static_cast<uint32_t>(e->HiddenSectors));
    }
  }
  return known;
}

// False covers three outcomes: no known partition, no gap between them, or no partition that was
// not already in the found list.
bool CPartitionScanControl::QuickParsePartition(const std::vector<VolumeRef>& volumes) {
  int scheme = 1;
  // Must not be stop-aware: m_bStop is also set while no worker runs, which would end the loops at
  // their first element.
  std::vector<KnownPartitionRange> known = CollectKnownPartitions(volumes, &scheme, false);
  if (known.empty()) return false;
  lostpart::SortKnownPartitions(known);
  uint64_t diskSectors = 0;
  if (m_nDisk >= 0) {
    const DiskIdentity* disk = nullptr;
    if (m_pOwner != nullptr && m_pOwner->FindDiskIdentity) disk = m_pOwner->FindDiskIdentity(m_nDisk);
    // The record and the disk number are set separately from each other, so the object's own copy
    // counts only if it describes this disk. With no record at all, diskSectors stays 0.
    if (disk == nullptr && m_pDiskInfo != nullptr && m_pDiskInfo->DriveIndex == m_nDisk) disk = m_pDiskInfo;
    if (disk != nullptr) diskSectors = disk->Sectors;
  }
  const std::vector<PartitionGap> gaps = lostpart::BuildPartitionGaps(known, diskSectors);
  for (const KnownPartitionRange& k : known)
    DebugPrint(L"[QXRestore] QuickParsePartition other partition HideSectors = %u\n", k.HiddenSectors);
  if (gaps.empty()) return false;
  std::vector<uint32_t> offsets = lostpart::BuildCandidateOffsets(known, scheme);
  // A partition that begins right at the gap (the one after a deleted neighbour, as the
  // partitioning tools lay them out) is probed first.
  if (scheme != 2) offsets.insert(offsets.begin(), 0u);
  return FindLostPartition(gaps, offsets, scheme);
}

// Yields at most one partition per gap, and the order of offsets decides which. For a gap at
// 206848 and offsets 0 and 2048, sector 206848 is probed first and 208896 only if that fails.
bool CPartitionScanControl::FindLostPartition(const std::vector<PartitionGap>& gaps,
                                              const std::vector<uint32_t>& offsets, int scheme) {
  int found = 0;
  auto keep = [this, &found](std::unique_ptr<PartitionEntry> p) {
    // A repeated search meets the same volumes again. The duplicate is freed here and not counted,
    // and the record already held stays valid for those who point at it.
    if (FindFoundPartitionByStart(p->Disk, p->StartSector + p->HiddenSectors) != nullptr) return;
    if (AppendFoundPartition(std::move(p)) != nullptr) ++found;
  };
  for (const PartitionGap& gap : gaps) {
    if (scheme == 1) {
      // The first sector of the gap may be the table of a deleted extended partition.
      std::unique_ptr<uint8_t[]> sector = ReadSectors(gap.FirstSector, 1);
      uint32_t relative = 0;
      if (sector && lostpart::IsTableLikeSector(sector.get(), m_nSectorSize, &relative)) {
        DebugPrint(L"[QXRestore] FindLostPartition part startoffset=%llu hideSector=%u\n",
                   static_cast<unsigned long long>(gap.FirstSector), relative);
        // The table's relative value serves as the hidden sectors, so the boot sector is looked
        // for at gap.FirstSector + relative. If nothing valid is there, the general offsets below
        // are still tried.
        if (std::unique_ptr<PartitionEntry> p = CheckPartitionIsValid(gap.FirstSector, relative)) {
          keep(std::move(p));
          continue;  // this gap is done; the others are still searched
        }
      }
    }
    for (uint32_t offset : offsets) {
      if (std::unique_ptr<PartitionEntry> p = CheckPartitionIsValid(gap.FirstSector, offset)) {
        keep(std::move(p));
        // A hit ends the gap even when keep dropped it as a duplicate.
        break;
      }
    }
  }
  return found > 0;
}

std::unique_ptr<PartitionEntry> CPartitionScanControl::CheckPartitionIsValid(uint64_t start,
                                                                             uint32_t hidden) {
  DebugPrint(L"[QXRestore] CheckPartitionIsValid start=%llu Hide=%u\n",
             static_cast<unsigned long long>(start), hidden);
  // Without this, the sum could wrap and a sector near the disk's start would be probed instead.
  if (start > UINT64_MAX - hidden) return nullptr;
  const uint64_t bootSector = start + hidden;
  std::unique_ptr<uint8_t[]> sector = ReadSectors(bootSector, 1);
  if (!sector) return nullptr;
  const FileSystemType kind = lostpart::ClassifyBootSector(sector.get(), m_nSectorSize, false);
  if (kind == FS_TYPE_UNKNOWN) return nullptr;
  const qx::CByteView v(sector.get(), m_nSectorSize);
  // The hidden-sectors field counts from the table that holds the partition: from the
  // extended partition's table for a logical one, from the disk start for a primary one.
  const uint32_t field = v.GetU32LE(0x1C);
  // With start 1,000,000 and hidden 2048, the field may be 2048 or 1,002,048. A probe at offset 0
  // has no expected value, so the field is not compared.
  if (hidden != 0 && field != hidden && field != bootSector) return nullptr;
  auto entry = std::unique_ptr<PartitionEntry>(new (std::nothrow) PartitionEntry);
  if (!entry) return nullptr;
  entry->Disk = m_nDisk;
  entry->Active = 0;
  entry->Type = kind;
  entry->Scheme = 0;
  entry->BytesPerSector = static_cast<int32_t>(m_nSectorSize);
  entry->StartSector = start;
  entry->HiddenSectors = hidden;
  entry->SectorCount = lostpart::BootSectorVolumeSectors(sector.get(), m_nSectorSize, kind);
  // An NTFS label lies in a record away from the boot sector and takes another read. If that fails
  // the name is empty, but the partition is still returned.
  if (kind == FS_TYPE_NTFS)
    entry->Name = ReadNtfsVolumeLabel(bootSector, sector.get());
  else if (kind == FS_TYPE_FAT32)
    entry->Name = lostpart::ReadFatLabel(sector.get(), m_nSectorSize, 0x47);
  else
    entry->Name = lostpart::ReadFatLabel(sector.get(), m_nSectorSize, 0x2B);
  return entry;
}

std::wstring CPartitionScanControl::ReadNtfsVolumeLabel(uint64_t bootSector, const uint8_t* boot) {
  uint64_t recordOffset = 0;
  uint32_t recordSize = 0;
  if (!lostpart::LocateNtfsVolumeRecord(boot, m_nSectorSize, &recordOffset, &recordSize))
    return std::wstring();
  // Byte arithmetic, so that a record smaller than a sector or a volume whose own sector
  // size differs from the disk's is read all the same.
  if (bootSector > (UINT64_MAX / 2) / m_nSectorSize) return std::wstring();
  const uint64_t volumeByte = bootSector * m_nSectorSize;
  if (recordOffset > UINT64_MAX / 2 - volumeByte) return std::wstring();
  const uint64_t at = volumeByte + recordOffset;
  const uint64_t first = at / m_nSectorSize;
  const uint32_t within = static_cast<uint32_t>(at % m_nSectorSize);
  // Rounds up to whole sectors, counting the bytes before the record: with 512-byte sectors,
  // within 256 and a 1024-byte record give 1791 / 512 = 3 sectors.
  const uint32_t count = (within + recordSize + m_nSectorSize - 1) / m_nSectorSize;
  std::unique_ptr<uint8_t[]> data = ReadSectors(first, count);
  if (!data) return std::wstring();
  std::vector<uint8_t> record(data.get() + within, data.get() + within + recordSize);
  return lostpart::ParseNtfsVolumeLabel(record.data(), record.size());
}
