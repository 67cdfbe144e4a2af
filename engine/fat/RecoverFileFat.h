// The readers and writers of files found on FAT32, FAT16 and exFAT volumes (normal,
// RAW-reported and lost-partition volumes).
//
// A file's clusters: a FAT entry with the deleted mark (and an exFAT stream marked "no FAT
// chain", whose item has Deleted set) is taken as contiguous from its first cluster; any
// other file follows its FAT chain, which must have exactly the clusters its size needs.
// A file the scan rated 0 (Recoverable) and every file of a formatted partition is copied
// contiguously from its first cluster. A cluster list that does not fit the file (a chain
// that is broken, loops, is too long or too short, a run that leaves the volume) refuses
// the copy before any target file exists.
//
// Every read and write is checked: an unreadable cluster is written as a fill of its size
// (the data after it keep their place) and the file counts as failed; a failed write
// removes the partial target. Names from the disk are made safe before they become target
// names, and a trailing dot (an 8.3 name without extension) is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/RecoverFile.h"

// What a copy needs of a FAT-family volume reader.
class CFatClusterSource {
 public:
  virtual ~CFatClusterSource() = default;
  virtual bool IsValid() const = 0;
  virtual uint32_t ClusterSize() const = 0;
  // The volume's last data cluster (clusters 2 .. this exist).
  virtual uint64_t LastCluster() const = 0;
  // Reads one cluster into buffer (ClusterSize bytes).
  virtual bool ReadCluster(uint32_t cluster, uint8_t* buffer) = 0;
  // The FAT chain of a file of size bytes; false when it is broken.
  virtual bool GetChain(uint32_t first, uint64_t size, std::vector<uint32_t>* out) = 0;
  // The first cluster and size as this file system stores them (FAT16: 16-bit clusters;
  // FAT16 and FAT32: 32-bit sizes).
  virtual uint32_t StoredFirstCluster(uint32_t first) const { return first; }
  virtual uint64_t StoredSize(uint64_t size) const { return size; }
};

// The clusters of one copy.
struct FatCopyPlan {
  std::vector<uint32_t> clusters;  // in file order
  uint64_t size = 0;               // bytes of the file
  uint32_t clusterSize = 0;
  bool contiguousCopy = false;  // clusters taken from the first cluster on (formatted mode, share 0)
};

// The cluster list of an item, or false when it does not fit the file (the copy is
// refused).
bool PlanFatCopy(CFatClusterSource& source, const FoundFileItem& item, int mode, FatCopyPlan* plan);

struct FatCopyOutcome {
  bool stopped = false;         // the progress callback asked to stop
  bool sinkFailed = false;      // the sink refused bytes
  uint64_t filledClusters = 0;  // unreadable clusters written as fill
  uint64_t produced = 0;        // bytes handed to the sink
};

// Copies the first limit bytes (at most the file's size) of the plan's clusters to sink.
// progress is called after each cluster's read with (index, total) as the per mille is
// taken and returns false to stop; sink returns false when it cannot take the bytes.
FatCopyOutcome RunFatCopy(CFatClusterSource& source, const FatCopyPlan& plan, uint64_t limit,
                          const std::function<bool(uint64_t index, uint64_t total)>& progress,
                          const std::function<bool(const uint8_t* bytes, size_t length)>& sink);

// The common reader-writer of the three file systems.
class CRecoverFileFatFamily : public CRecoverFile {
 public:
  int Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
              const std::wstring& targetPath, const std::atomic<int>* stopFlag, bool singleFile) override;
  // byteLimit 0 asks for the whole file, which is refused (null, last error
  // kErrFileTooLarge) above fatscan::kMaxWholeFileStreamBytes. A stream never holds fill in
  // place of unreadable data: such a file gives null.
  std::unique_ptr<CMemoryStream> ReadToStream(VolumeEntry* volume, const int* diskRef, FoundFileItem* item,
                                              uint64_t byteLimit, int mode) override;
  // The item's name without trailing dots (FatTargetName).
  std::wstring TargetFileName(const FoundFileItem& item) const override;

  // The reader of the item's volume; null when volume (or, in the lost-partition mode,
  // diskRef) is missing.
  virtual std::unique_ptr<CFatClusterSource> OpenSource(VolumeEntry* volume, const int* diskRef,
                                                        const FoundFileItem& item, int mode) = 0;

 protected:
  explicit CRecoverFileFatFamily(qx::WindowId owner) : CRecoverFile(owner) {}
};

class CRecoverFileFAT32 : public CRecoverFileFatFamily {
 public:
  explicit CRecoverFileFAT32(qx::WindowId owner) : CRecoverFileFatFamily(owner) {}
  std::unique_ptr<CFatClusterSource> OpenSource(VolumeEntry* volume, const int* diskRef,
                                                const FoundFileItem& item, int mode) override;
};

class CRecoverFileFAT16 : public CRecoverFileFatFamily {
 public:
  explicit CRecoverFileFAT16(qx::WindowId owner) : CRecoverFileFatFamily(owner) {}
  std::unique_ptr<CFatClusterSource> OpenSource(VolumeEntry* volume, const int* diskRef,
                                                const FoundFileItem& item, int mode) override;
};

class CRecoverFileExFAT : public CRecoverFileFatFamily {
 public:
  explicit CRecoverFileExFAT(qx::WindowId owner) : CRecoverFileFatFamily(owner) {}
  std::unique_ptr<CFatClusterSource> OpenSource(VolumeEntry* volume, const int* diskRef,
                                                const FoundFileItem& item, int mode) override;
};

// The target name of a found file: the name without its trailing dots (a name of dots
// only stays as it is; the target folder's rules make it safe).
std::wstring FatTargetName(const std::wstring& name);
