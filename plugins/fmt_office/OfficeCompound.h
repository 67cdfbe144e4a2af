// Recognising and measuring compound files (OLE2 structured storage) on a disk: the header
// rules, the file's length from its sector allocation table (FAT), and the extension from the
// directory's stream names, the creator application in the SummaryInformation stream, or a
// search for characteristic names in the window bytes.
//
// Sector n of a file lies (n + 1) x sector size bytes from its first byte. Sectors inside the
// bytes the reader holds at the candidate are taken from there; sectors behind them are read
// through a second, small read window over the same device, so that a file larger than the
// caller's window is still sized exactly and the caller's reader is never moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/sdk/PluginSkeleton.h"

namespace office {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kMaxDifatSectors = 50;
constexpr uint64_t kMaxFatBytes = 0x2800000;  // 40 MiB
constexpr uint32_t kMinSummaryBytes = 48;
constexpr uint32_t kMaxSummaryBytes = 0x100000;
constexpr uint32_t kMaxMiniContainerBytes = 0xFFFFF;
constexpr size_t kMaxTitleBytes = 46;
// Window of the second reader that fetches sectors behind the caller's bytes.
constexpr int64_t kSectorWindowBytes = 256 * 1024;

// The header fields the measuring uses.
struct CompoundHeader {
  uint16_t MajorVersion = 0;
  uint32_t SectorSize = 0;
  uint32_t DirSectorCount = 0;
  uint32_t FatSectorCount = 0;  // F
  uint32_t FirstDirSector = 0;
  uint32_t MiniCutoff = 0;
  uint32_t FirstMiniFatSector = 0;
  uint32_t MiniFatSectorCount = 0;
  uint32_t FirstDifatSector = 0;
  uint32_t DifatSectorCount = 0;  // D
  uint32_t HeaderDifat[kHeaderDifatEntries] = {};
};

// Reads the header from the candidate's bytes and applies the header rules (version, byte
// order, sector shifts, reserved fields, directory sector count, FAT and DIFAT counts).
bool ParseCompoundHeader(const CByteView& bytes, CompoundHeader* header);

// Whole sectors of one candidate, from the caller's bytes or through a small window of its
// own on the same device.
class CSectorReader {
 public:
  CSectorReader(CDiskMappingPointer* reader, uint32_t sectorSize);
  ~CSectorReader();
  CSectorReader(const CSectorReader&) = delete;
  CSectorReader& operator=(const CSectorReader&) = delete;

  // Copies sector n (SectorSize bytes) to out. False when the sector's bytes are not all on
  // the device or cannot be read; a DIFAT sector also fails when its window read reported
  // an error.
  bool Read(uint32_t n, uint8_t* out, bool difat = false);
  uint32_t SectorSize() const { return m_uSectorSize; }
  // The bytes the caller's reader holds at the candidate.
  const CByteView& Held() const { return m_held; }
  // Window reads the second reader made (for tests of the read pattern).
  uint32_t SideReads() const { return m_uSideReads; }

 private:
  CDiskMappingPointer* m_pReader;
  int64_t m_nStart;
  uint32_t m_uSectorSize;
  CByteView m_held;
  std::unique_ptr<CDiskMappingPointer> m_pSide;
  bool m_bSideFailed = false;
  uint32_t m_uSideReads = 0;
};

// The FAT of one candidate, loaded once and used by every step.
struct CompoundFat {
  std::vector<uint32_t> Entries;  // E = F x S / 4 entries
  uint32_t Count() const { return static_cast<uint32_t>(Entries.size()); }
};

// Loads the DIFAT and the F FAT sectors; false when a read fails.
bool LoadCompoundFat(const CompoundHeader& header, CSectorReader& sectors, CompoundFat* fat);

// The file's length: the header sector plus every sector up to the last FAT entry in use,
// after the directory check (every stream fits in that length). 0 when the FAT cannot be
// loaded or the directory is impossible. The loaded FAT is left in fat.
uint64_t ComputeCompoundFileSize(const CompoundHeader& header, CSectorReader& sectors, CompoundFat* fat);

// Phase 1: walks the directory with the loaded FAT (and reads the SummaryInformation
// creator); the extension, or "" when the walk chose none or failed.
std::string DetectTypeFromDirectory(const CompoundHeader& header, CSectorReader& sectors,
                                    const CompoundFat& fat);

// Phase 2: a look at the directory as the held bytes show it, without reading sectors.
std::string DetectTypeFromWindow(const CompoundHeader& header, const CByteView& held, uint32_t fatEntries);

// Phase 3: the first row of the name-search table with a name present in the bytes; "ole"
// when none is.
std::string DetectTypeFromNames(const CByteView& bytes);

// The creator rule over a SummaryInformation stream's bytes; changes extension as the
// application name says (may set it, clear it or leave it).
void DetectCreatorFromSummary(const uint8_t* bytes, size_t size, std::string* extension);

// First occurrence of needle in [data, data + size), or -1.
int64_t FindBytes(const uint8_t* data, size_t size, const uint8_t* needle, size_t needleSize);

// GetRawFileInfo's body.
int32_t FillOfficeInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace office
