// libFuzzer target: the input is the start of a disk. It is read as a disk of 512-byte
// and of 4096-byte sectors; every entry found must lie inside the table's bounds.
//   fuzz_partition_table -max_len=65536 corpus/
#include <cstdint>
#include <cstdlib>

#include "disk/partitions/PartitionTable.h"
#include "disk/partitions/partition_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t ss : {512u, 4096u}) {
    CMemoryDiskSource src(data, size, ss);
    PartitionTable t;
    t.SetVolumeLookup([](int, uint64_t, PartitionVolumeInfo*) { return false; });
    t.ReadFromSource(src, 0);
    // Four primaries, four chains of at most four logical partitions per EBR, one GPT
    // array: anything more means a bound was lost.
    if (t.GetCount() > 4 + 4 * 4 * partlimits::kMaxExtendedLinks + partlimits::kMaxGptEntries) std::abort();
    for (const auto& e : t.Entries()) {
      if (e->SectorCount == 0 && e->Scheme == 2) std::abort();
      (void)e->GetSizeText();
    }
  }
  return 0;
}
