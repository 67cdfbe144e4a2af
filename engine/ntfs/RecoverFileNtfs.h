// The reader and writer of files found on NTFS (normal, RAW-reported and lost-partition
// volumes).
//
// The unnamed $DATA attribute is copied in 64 KiB pieces. A compressed attribute is copied
// compression unit by compression unit (16 clusters): the unit's runs decide what it holds:
// all clusters allocated, the unit is stored as it is; none, it is zeros; a sparse tail, the
// allocated clusters hold LZNT1 data that is expanded. Corrupt LZNT1 data is reported and
// written as fill, never as content. An EFS-encrypted file is written as its raw backup form
// (metadata block and ciphertext); this system has no EFS import, so such a file is kept in
// that form and counted as not recovered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/RecoverFile.h"

class CNTFSVolume;
class CAttrBase;
class CFileRecord;

// Bytes before the $EFS stream in the metadata block of the raw backup form.
constexpr uint32_t kEfsMetadataHeaderBytes = 66;

// The metadata block of the raw backup form for a $EFS stream of efsLength bytes (the
// stream's bytes follow the 66-byte header).
std::unique_ptr<uint8_t[]> BuildEfsMetadataBlock(const uint8_t* efsStream, uint32_t efsLength);

// What a copy of a data attribute met.
struct NtfsCopyOutcome {
  bool stopped = false;         // the stop flag ended the copy
  bool sinkFailed = false;      // the sink refused bytes (a write failed)
  uint64_t filledClusters = 0;  // unreadable clusters written as fill
  uint64_t corruptUnits = 0;    // compression units that did not expand, written as fill
  uint64_t produced = 0;        // bytes handed to the sink
};

// Copies the first limit bytes of the data attribute (limit capped at its data size) to
// sink, in order. progress is called before each piece with (bytes done, bytes to do) and
// returns false to stop the copy. sink returns false when it cannot take the bytes.
NtfsCopyOutcome CopyNtfsData(CNTFSVolume* reader, CAttrBase* data, uint64_t limit,
                             const std::function<bool(uint64_t done, uint64_t total)>& progress,
                             const std::function<bool(const uint8_t* bytes, size_t length)>& sink);

class CRecoverFileNTFS : public CRecoverFile {
 public:
  explicit CRecoverFileNTFS(qx::WindowId owner) : CRecoverFile(owner) {}

  int Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
              const std::wstring& targetPath, const std::atomic<int>* stopFlag, bool singleFile) override;
  std::unique_ptr<CMemoryStream> ReadToStream(VolumeEntry* volume, const int* diskRef, FoundFileItem* item,
                                              uint64_t byteLimit, int mode) override;

  std::unique_ptr<uint8_t[]> ReadRawMftRecord(CNTFSVolume* reader, uint64_t recordNumber);
  std::unique_ptr<CMemoryStream> ReadVolumeFileToStream(VolumeEntry* volume, FoundFileItem* item,
                                                        uint64_t byteLimit, bool formatted);
  std::unique_ptr<CMemoryStream> ReadLostPartitionFileToStream(const int* diskRef, FoundFileItem* item,
                                                               uint64_t byteLimit);

 private:
  std::unique_ptr<CMemoryStream> ReadRecordToStream(CNTFSVolume* reader, FoundFileItem* item,
                                                    uint64_t byteLimit, bool formatted);
};
