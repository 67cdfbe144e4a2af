// Read-only access to compound files (OLE structured storage, MS-CFB versions 3 and 4):
// the language files' "UI" and "Message" streams, and office documents found on a disk.
//
// Such files come from outside (a user can replace a language file; a found document may
// be cut or damaged), so everything read is checked: sector numbers against the file,
// every chain bounded by its length and tested for loops, stream sizes against the file
// size, the directory tree walked once with every entry visited at most once. A damaged
// file gives an error value; nothing here crashes or loops on it.
//
// Names are matched as the format compares them (upper-cased unit by unit); paths join
// storage and stream names with '/', e.g. "UI" or "ObjectPool/_1234/Ole".
//
// An object reads through its source from one thread at a time; a CCompoundStream stays
// valid while the file it came from stays open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/compound/compound_format.h"

namespace qx {

enum class CompoundError : uint32_t {
  kOk = 0,
  kOpenFailed,       // the file could not be opened or read
  kNotOpen,          // no file is open
  kTooSmall,         // shorter than its header
  kBadSignature,     // not a compound file
  kBadHeader,        // byte order, mini stream cutoff or counts out of range
  kBadVersion,       // major version other than 3 or 4
  kBadSectorShift,   // sector or mini sector size that does not fit the version
  kBadDifat,         // the list of FAT sectors is cut, loops or leaves the file
  kBadFat,           // FAT sector count or FAT sector numbers out of range
  kChainLoop,        // a sector chain comes back to a sector it already passed
  kChainOutOfRange,  // a chain points outside the file or ends before its data does
  kBadDirectory,     // no root entry, or more entries than the reader takes
  kNotFound,         // no entry of that path
  kNotAStream,       // the entry is a storage
  kStreamTooLarge,   // the stream claims more bytes than the file holds
  kBadName,          // (writer) a name the format cannot store
  kAlreadyExists,    // (writer) a second entry of the same name in one storage
  kTooLarge,         // (writer) the image would exceed the writer's limit
  kWriteFailed,      // (writer) the output file could not be written
};

// Short English text of an error for traces and tool messages.
const char* CompoundErrorText(CompoundError error);

struct CompoundEntry {
  uint32_t uId = 0;                   // directory entry number
  uint32_t uParentId = kCfbNoStream;  // storage holding it; kCfbNoStream for the root
  CompoundEntryType nType = CompoundEntryType::kUnused;
  std::wstring strName;  // as stored ("Root Entry" for the root)
  std::wstring strPath;  // '/'-joined names below the root; "" for the root
  uint32_t uDepth = 0;   // 0 root, 1 its children, ...
  uint64_t ullSize = 0;  // stream size (version 3: the low 32 bits)
  uint32_t uStartSector = 0;
  uint8_t abClsid[16] = {};
  uint32_t uStateBits = 0;
  uint64_t ullCreated = 0;  // FILETIME, 0 when not set
  uint64_t ullModified = 0;
  uint8_t nColor = 0;
  uint32_t uLeft = kCfbNoStream;  // sibling and child links as stored
  uint32_t uRight = kCfbNoStream;
  uint32_t uChild = kCfbNoStream;

  bool IsStream() const { return nType == CompoundEntryType::kStream; }
  bool IsStorage() const { return nType == CompoundEntryType::kStorage || nType == CompoundEntryType::kRoot; }
};

class CCompoundFile;

// One open stream: its size and its sectors, read at any offset.
class CCompoundStream {
 public:
  uint64_t GetSize() const { return m_ullSize; }
  // Reads up to length bytes at offset (fewer at the end of the stream); *bytesRead gets
  // the count. False on a read failure of the underlying file or when nothing is open.
  bool ReadAt(uint64_t offset, void* buffer, size_t length, size_t* bytesRead) const;

 private:
  friend class CCompoundFile;
  const CCompoundFile* m_pFile = nullptr;
  uint64_t m_ullSize = 0;
  bool m_bMini = false;              // in 64-byte mini sectors of the mini stream
  std::vector<uint32_t> m_vSectors;  // its chain, in stream order
};

class CCompoundFile {
 public:
  CCompoundFile();
  ~CCompoundFile();
  CCompoundFile(const CCompoundFile&) = delete;
  CCompoundFile& operator=(const CCompoundFile&) = delete;

  // Opens a file for reading (POSIX path, read-only handle held until Close).
  CompoundError Open(const std::string& path);
  // Opens an image held in memory: the object keeps its own copy.
  CompoundError OpenBytes(std::vector<uint8_t> image);
  // Opens an image the caller keeps alive and unchanged until Close.
  CompoundError OpenView(const uint8_t* data, size_t size);
  void Close();
  bool IsOpen() const { return m_pSource != nullptr; }

  // Every entry reachable from the root, the root first, then by directory entry number.
  const std::vector<CompoundEntry>& ListEntries() const { return m_vEntries; }
  // The entry at a path ("" is the root); null when there is none.
  const CompoundEntry* FindEntry(const std::wstring& path) const;
  // Entries directly inside a storage, in name order.
  std::vector<const CompoundEntry*> ListChildren(const std::wstring& storagePath) const;

  CompoundError OpenStream(const std::wstring& path, CCompoundStream* stream) const;
  // Reads a whole stream, or its first maxBytes bytes when it is longer.
  CompoundError ReadStream(const std::wstring& path, std::vector<uint8_t>* bytes,
                           uint64_t maxBytes = UINT64_MAX) const;

  uint16_t GetMajorVersion() const { return m_uMajorVersion; }
  uint32_t GetSectorSize() const { return m_uSectorSize; }
  // Directory links that were out of range, pointed back to visited entries, to unused
  // entries or too deep: the entries behind them were left out of the listing.
  uint32_t GetDamagedLinkCount() const { return m_uDamagedLinks; }

  // Interface of the byte source the reader runs on (a file or memory).
  class CSource;

 private:
  friend class CCompoundStream;

  CompoundError Load();
  CompoundError ReadHeader(std::vector<uint8_t>* header);
  CompoundError LoadFat(const std::vector<uint8_t>& header);
  CompoundError LoadDirectory(const std::vector<uint8_t>& header);
  void BuildTree();
  void LoadMiniStream(const std::vector<uint8_t>& header);
  // Reads sector n whole; bytes past the end of a cut last sector read as zero.
  bool ReadSector(uint32_t sector, uint8_t* buffer) const;
  bool ReadSectorPart(uint32_t sector, uint32_t offset, uint8_t* buffer, uint32_t length) const;
  // Follows a chain from start through table. With wanted set, stops after that many
  // sectors (and fails when the chain ends before); otherwise reads to the end of the
  // chain, at most maxLength sectors. universe is the number of valid sector numbers.
  CompoundError FollowChain(const std::vector<uint32_t>& table, uint32_t start, uint64_t wanted,
                            uint64_t maxLength, uint32_t universe, std::vector<uint32_t>* chain) const;
  bool ReadMiniSector(uint32_t miniSector, uint32_t offset, uint8_t* buffer, uint32_t length) const;
  const CompoundEntry* FindChild(uint32_t storageId, const std::u16string& name) const;

  std::unique_ptr<CSource> m_pSource;
  uint64_t m_ullFileSize = 0;
  uint16_t m_uMajorVersion = 0;
  uint32_t m_uSectorShift = 0;
  uint32_t m_uSectorSize = 0;
  uint32_t m_uSectorCount = 0;  // sectors that start inside the file
  std::vector<uint32_t> m_vFat;
  std::vector<uint32_t> m_vMiniFat;
  std::vector<uint32_t> m_vMiniStreamSectors;  // chain of the mini stream (root entry data)
  uint64_t m_ullMiniStreamSize = 0;
  CompoundError m_eMiniError = CompoundError::kOk;  // why small streams cannot be read
  std::vector<CompoundEntry> m_vAllEntries;         // every directory entry, by number
  std::vector<std::u16string> m_vNames16;           // their names as UTF-16 units
  std::vector<CompoundEntry> m_vEntries;            // the reachable ones
  std::vector<int32_t> m_vReachableIndex;           // entry number -> index in m_vEntries, or -1
  uint32_t m_uDamagedLinks = 0;
};

}  // namespace qx
