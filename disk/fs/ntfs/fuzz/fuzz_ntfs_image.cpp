// Fuzz target: a whole volume image (boot sector, bootstrap, every record with its
// attributes, folder paths, data and index), as The Sleuth Kit's fls fuzzer does.
#include <cstddef>
#include <cstdint>
#include <set>

#include "disk/fs/ntfs/fuzz/fuzz_common.h"
#include "disk/fs/ntfs/fuzz/fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512) return 0;
  std::vector<uint8_t> image(data, data + size);
  CFuzzVolume volume(image);
  if (!volume.Open(image.data(), image.size())) return 0;
  const uint64_t count = std::min<uint64_t>(volume.GetRecordCount(), 64);
  CFileRecord record(&volume);
  for (uint64_t n = 0; n < count; ++n) {
    record.m_dwAttrMask = 0xFFFFFFFF;
    if (!record.LoadRecord(n) || !record.BuildAttributes()) continue;
    FuzzRecord(record);
    // The folder path, as the scan walks it.
    std::set<uint64_t> met;
    CFileRecord folder(&volume);
    for (uint64_t parent = record.GetParentRecordRef();
         parent != 5 && parent < count && met.insert(parent).second;) {
      folder.m_dwAttrMask = 7;
      if (!folder.LoadRecord(parent) || !folder.BuildAttributes()) break;
      parent = folder.GetParentRecordRef();
    }
  }
  return 0;
}
