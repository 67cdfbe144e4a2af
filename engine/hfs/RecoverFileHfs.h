// The reader and writer of files found on HFS+ volumes.
//
// A file is copied from the data fork its item carries: the fork's eight extents, then,
// when the item knows its catalog node ID (FileId), the extents the volume's
// extents-overflow file holds for it, in order, until the file's size is written. An
// extent past the volume's blocks refuses the copy before any target file exists, as does
// an item without fork data (one restored from a result file, which does not carry it).
// Extents that end before the file's size (a deleted file whose overflow records are gone)
// give what they hold: the target keeps those bytes and the file counts as failed.
//
// Every read and write is checked: an unreadable block is written as fill of its size (the
// data after it keep their place) and the file counts as failed; a failed write removes the
// partial target. The target name is the item's name made safe inside the target folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/RecoverFile.h"
#include "engine/hfs/HfsForkData.h"

class CHFSPlusVolume;

// One extent's share of a file's data.
struct HfsCopyPiece {
  uint64_t offset = 0;  // byte offset in the volume
  uint64_t length = 0;  // bytes of the file this piece gives
};

enum class HfsCopyPlan {
  Whole,    // the pieces give every byte of the file
  Short,    // the extents end before the file's size: the pieces give what they hold
  Invalid,  // an extent lies past the volume's blocks
};

// The pieces of a file of size bytes with this data fork, cut at the size. catalogId 0:
// the fork's own eight extents only.
HfsCopyPlan PlanHfsCopy(CHFSPlusVolume& volume, const HfsForkData& fork, uint32_t catalogId, uint64_t size,
                        std::vector<HfsCopyPiece>* pieces);

class CRecoverFileHFS : public CRecoverFile {
 public:
  explicit CRecoverFileHFS(qx::WindowId owner) : CRecoverFile(owner) {}

  int Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
              const std::wstring& targetPath, const std::atomic<int>* stopFlag, bool singleFile) override;
  // byteLimit 0 asks for the whole file, which is refused (null, last error
  // kErrFileTooLarge) above kMaxWholeFileStreamBytes. A stream never holds fill in place of
  // unreadable data, nor fewer bytes than asked for: such a file gives null.
  std::unique_ptr<CMemoryStream> ReadToStream(VolumeEntry* volume, const int* diskRef, FoundFileItem* item,
                                              uint64_t byteLimit, int mode) override;

  static constexpr uint64_t kMaxWholeFileStreamBytes = 256ull << 20;
};
