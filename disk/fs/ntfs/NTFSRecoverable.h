// How much of a deleted NTFS file's data the volume has not given to other files yet,
// from the volume's cluster bitmap ($Bitmap, record 6).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CNTFSVolume;
class CAttrBase;
class CFileRecord;
struct tagDataRun_Entry;

// 0 to 100: 100 for a resident attribute; for a non-resident one the average over its
// runs of the share of $Bitmap bytes covering the run that are all free (0 for an empty
// run list or an unreadable $Bitmap). A sparse run, and a run whose first bitmap byte
// lies past the bitmap, counts 100.
int GetNtfsRecoverablePercent(CNTFSVolume* volume, CAttrBase* data);

// The same share for many files of one volume (a scan): the $Bitmap record is loaded once,
// on first use, and each 64 KiB piece of the bitmap is read the first time a run needs it and
// kept, so a scan reads each bitmap byte it needs once, whatever the number of files. A piece
// that does not read whole is not kept: a run that needs it is counted by reading exactly
// its own bytes, as GetNtfsRecoverablePercent does, so the shares are the same.
class CNtfsClusterBitmap {
 public:
  explicit CNtfsClusterBitmap(CNTFSVolume* volume);
  ~CNtfsClusterBitmap();
  CNtfsClusterBitmap(const CNtfsClusterBitmap&) = delete;
  CNtfsClusterBitmap& operator=(const CNtfsClusterBitmap&) = delete;

  int RecoverablePercent(CAttrBase* data);

 private:
  bool Load();
  int RunShare(const tagDataRun_Entry& run);
  // Piece index of the bitmap (64 KiB, the last one shorter), read on first use; null when
  // it does not read whole.
  const std::vector<uint8_t>* Piece(uint64_t index);

  CNTFSVolume* m_volume;
  bool m_loaded = false;
  std::unique_ptr<CFileRecord> m_record;
  CAttrBase* m_bitmap = nullptr;
  uint64_t m_size = 0;
  uint64_t m_limit = UINT64_MAX;  // bitmap bytes a run can cover: one bit per device cluster
  std::unordered_map<uint64_t, std::vector<uint8_t>> m_pieces;  // empty vector: unreadable
  uint64_t m_keptBytes = 0;
};
