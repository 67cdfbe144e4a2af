// libFuzzer target: the input is a run of disk sectors. Every sector is tried as the deep
// search tries it (with the rest of the input behind it) and as the quick search does (one
// sector); the input as a whole is also read as a $Volume file record.
//   fuzz_partition_candidates -max_len=65536 corpus/
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/partition/PartitionCandidates.h"
#include "engine/partition/PartitionScanControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t ss : {512u, 4096u}) {
    for (size_t off = 0; off + ss <= size; off += ss) {
      const uint8_t* sector = data + off;
      const uint64_t s = off / ss + 63;
      PartitionEntry e;
      if (lostpart::BuildDeepCandidate(sector, size - off, s, &e)) {
        // The invariant every reader relies on: the boot sector is StartSector + HiddenSectors.
        if (e.StartSector + e.HiddenSectors != s) std::abort();
        const uint64_t backup = lostpart::BackupBootSector(sector, size - off, s, e.Type, ss);
        if (backup != 0 && backup <= s) std::abort();
      }
      (void)lostpart::ClassifyBootSector(sector, ss, false);
      uint32_t rel = 0;
      if (lostpart::IsTableLikeSector(sector, ss, &rel) && rel > lostpart::kMaxTableRelativeStart)
        std::abort();
      uint64_t at = 0;
      uint32_t recordSize = 0;
      if (lostpart::LocateNtfsVolumeRecord(sector, ss, &at, &recordSize) &&
          (recordSize < 512 || recordSize > lostpart::kMaxNtfsRecordBytes))
        std::abort();
    }
  }
  if (size <= lostpart::kMaxNtfsRecordBytes) {
    std::vector<uint8_t> record(data, data + size);
    const std::wstring label = lostpart::ParseNtfsVolumeLabel(record.data(), record.size());
    if (label.size() * 2 > lostpart::kMaxLabelBytes) std::abort();
  }
  return 0;
}
