// The reader and writer of files found on UDF volumes.
//
// A file is copied from the allocation descriptors its item carries (a copy the scan made
// of the file entry's allocation area): data embedded in the file entry is written as it
// is; otherwise the extents in order, each read from the partition, until the file's size
// is written. Extents that are allocated but not recorded (or not allocated) read as zeros.
// A descriptor list that cannot give the whole file (an extent past the partition, a
// continuation of the list elsewhere, fewer bytes than the size) refuses the copy before any
// target file exists, as does an item without descriptors (one restored from a result
// file, which does not carry them).
//
// Every read and write is checked: an unreadable sector is written as fill (the data after
// it keep their place) and the file counts as failed; a failed write removes the partial
// target. The target name is the item's name made safe inside the target folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/RecoverFile.h"

class CUDFVolume;
struct UdfAllocDescCopy;

// One piece of a UDF file's data.
struct UdfCopyPiece {
  uint64_t firstSector = 0;  // absolute sector of the volume; unused for zeros
  uint64_t length = 0;       // bytes of the file this piece gives
  bool zeros = false;        // allocated but not recorded, or not allocated: reads as zeros
};

// The pieces of a file of size bytes, cut at the size; false when the descriptors cannot
// give the whole file (embedded data has no pieces: the caller writes it as it is).
bool PlanUdfCopy(const CUDFVolume& volume, const UdfAllocDescCopy& descs, uint64_t size,
                 std::vector<UdfCopyPiece>* pieces);

class CRecoverFileUDF : public CRecoverFile {
 public:
  explicit CRecoverFileUDF(qx::WindowId owner) : CRecoverFile(owner) {}

  int Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
              const std::wstring& targetPath, const std::atomic<int>* stopFlag, bool singleFile) override;
  // byteLimit 0 asks for the whole file, which is refused (null, last error
  // kErrFileTooLarge) above kMaxWholeFileStreamBytes. A stream never holds fill in place of
  // unreadable data: such a file gives null.
  std::unique_ptr<CMemoryStream> ReadToStream(VolumeEntry* volume, const int* diskRef, FoundFileItem* item,
                                              uint64_t byteLimit, int mode) override;

  static constexpr uint64_t kMaxWholeFileStreamBytes = 256ull << 20;
};
