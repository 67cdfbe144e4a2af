// Compound-file reader. Follows the MS-CFB layout (see compound_format.h); every field
// read from the file goes through the bounds-checked loaders below.
#include "platform/compound/compound_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/compound/compound_names.h"
#include "platform/qx_fileio.h"

namespace qx {

// ---- byte sources ----

class CCompoundFile::CSource {
 public:
  // Virtual because CCompoundFile deletes its source through a CSource pointer; without it the
  // CFileSource destructor, which closes the handle, would not run.
  virtual ~CSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies length bytes at offset; the range lies within Size().
  virtual bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const = 0;
};

namespace {

// Serves both memory cases with one read path: an owned image keeps its bytes in m_vOwned, a view
// leaves that vector empty and points at the caller's bytes. Reads go through m_pData and m_uSize
// alone.
class CMemorySource final : public CCompoundFile::CSource {
 public:
  // The pointer is taken from the member after the move, since the parameter no longer holds the
  // bytes by then. A copied object would still point into the first one's vector, so keep
  // instances behind the unique_ptr.
  explicit CMemorySource(std::vector<uint8_t> owned) : m_vOwned(std::move(owned)) {
    m_pData = m_vOwned.data();
    m_uSize = m_vOwned.size();
  }
  // A null pointer counts as an empty image whatever size says, so Load() ends with kTooSmall
  // instead of reading through it.
  CMemorySource(const uint8_t* data, size_t size) : m_pData(data), m_uSize(data ? size : 0) {}
  uint64_t Size() const override { return m_uSize; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const override {
    // Written as a subtraction because offset + length could wrap around. The first test
    // guarantees that m_uSize - offset does not go below zero.
    if (offset > m_uSize || length > m_uSize - offset) return false;
    // An empty image may have a null m_pData, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (length > 0) std::memcpy(buffer, m_pData + offset, length);
    return true;
  }

 private:
  std::vector<uint8_t> m_vOwned;
  const uint8_t* m_pData = nullptr;
  size_t m_uSize = 0;
};

// Owns the handle from construction to destruction. The size is the one measured at opening; if
// the file shrinks later, a read hits its end early and ReadAt fails.
class CFileSource final : public CCompoundFile::CSource {
 public:
  CFileSource(FileHandle h, uint64_t size) : m_hFile(h), m_ullSize(size) {}
  ~CFileSource() override { CloseFileHandle(m_hFile); }
  uint64_t Size() const override { return m_ullSize; }
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const override {
    if (offset > m_ullSize || length > m_ullSize - offset) return false;
    // Seek and read are two steps on one shared file position, which is why two threads must not
    // read through the same object at once.
    if (!SeekHandle(m_hFile, static_cast<int64_t>(offset), SeekOrigin::Begin, nullptr)) return false;
    while (length > 0) {
      // The read call takes a 32-bit count while length may be wider, so big requests go out in
      // pieces of at most 1 GiB.
      uint32_t piece = length > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(length);
      uint32_t got = 0;
      // A short read is continued by the next round. Zero bytes before the request is filled
      // counts as failure; otherwise the loop would never end.
      if (!ReadFromHandle(m_hFile, buffer, piece, &got) || got == 0) return false;
      buffer += got;
      length -= got;
    }
    return true;
  }

 private:
  FileHandle m_hFile;
  uint64_t m_ullSize;
};

// Little-endian loads from a buffer of known size; a field outside it reads as 0.
uint16_t GetU16(const std::vector<uint8_t>& b, size_t off) {
  if (off > b.size() || 2 > b.size() - off) return 0;
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

// The first test keeps size - off from wrapping, so a huge offset yields 0 as well.
uint32_t GetU32(const uint8_t* p, size_t size, size_t off) {
  if (off > size || 4 > size - off) return 0;
  p += off;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t GetU32(const std::vector<uint8_t>& b, size_t off) { return GetU32(b.data(), b.size(), off); }

// The two halves are checked separately: a field of which only the low four bytes lie inside the
// buffer gives those with a high half of 0.
uint64_t GetU64(const uint8_t* p, size_t size, size_t off) {
  return static_cast<uint64_t>(GetU32(p, size, off)) |
         (static_cast<uint64_t>(GetU32(p, size, off + 4)) << 32);
}

// Rounds up without computing a + b - 1, which could overflow. 1025 bytes in 512-byte sectors give
// 2 + 1 = 3, and 0 bytes give 0. b must not be zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

}  // namespace

const char* CompoundErrorText(CompoundError error) {
  // There is no default case, so compilers that check enum switches can point out a new error
  // value that has no text here.
  switch (error) {
    case CompoundError::kOk:
      return "success";
    case CompoundError::kOpenFailed:
      return "the file could not be opened or read";
    case CompoundError::kNotOpen:
      return "no compound file is open";
    case CompoundError::kTooSmall:
      return "the file is shorter than a compound-file header";
    case CompoundError::kBadSignature:
      return "not a compound file";
    case CompoundError::kBadHeader:
      return "damaged compound-file header";
    case CompoundError::kBadVersion:
      return "unknown compound-file version";
    case CompoundError::kBadSectorShift:
      return "sector size does not fit the version";
    case CompoundError::kBadDifat:
      return "damaged list of FAT sectors";
    case CompoundError::kBadFat:
      return "damaged FAT";
    case CompoundError::kChainLoop:
      return "a sector chain loops";
    case CompoundError::kChainOutOfRange:
      return "a sector chain leaves the file or ends early";
    case CompoundError::kBadDirectory:
      return "damaged directory";
    case CompoundError::kNotFound:
      return "no such stream or storage";
    case CompoundError::kNotAStream:
      return "the entry is not a stream";
    case CompoundError::kStreamTooLarge:
      return "the stream is larger than the file";
    case CompoundError::kBadName:
      return "invalid entry name";
    case CompoundError::kAlreadyExists:
      return "an entry of that name exists";
    case CompoundError::kTooLarge:
      return "the compound file would be too large";
    case CompoundError::kWriteFailed:
      return "the compound file could not be written";
  }
  // Reached when the value matches none of the cases, such as a number cast to the enum.
  return "unknown error";
}

// ---- streams ----

bool CCompoundStream::ReadAt(uint64_t offset, void* buffer, size_t length, size_t* bytesRead) const {
  // Cleared before the first return, so the caller finds a valid count on every path.
  if (bytesRead) *bytesRead = 0;
  // m_pFile is a plain pointer that does not keep the file alive: the CCompoundFile object must
  // outlive its streams. IsOpen() then tells whether it has been closed.
  if (!m_pFile || !m_pFile->IsOpen() || (length > 0 && !buffer)) return false;
  // Reading at or behind the end is a success with zero bytes, not an error.
  if (offset >= m_ullSize || length == 0) return true;
  // The test above ensures offset < m_ullSize, so the subtraction cannot wrap. With a size of 100,
  // offset 90 and length 50, n becomes 10.
  uint64_t n = std::min<uint64_t>(length, m_ullSize - offset);
  auto* dst = static_cast<uint8_t*>(buffer);
  const uint32_t unit = m_bMini ? kCfbMiniSectorSize : m_pFile->m_uSectorSize;
  uint64_t done = 0;
  while (done < n) {
    // Position to chain index: offset 1000 with 512-byte sectors gives index 1 and within 488, so
    // this round takes at most 24 bytes. Later rounds start at a sector's beginning.
    uint64_t at = offset + done;
    uint64_t index = at / unit;
    auto within = static_cast<uint32_t>(at % unit);
    if (index >= m_vSectors.size()) return false;  // cannot happen: the chain covers the size
    uint64_t take = std::min<uint64_t>(unit - within, n - done);
    bool ok;
    if (m_bMini) {
      ok = m_pFile->ReadMiniSector(m_vSectors[index], within, dst + done, static_cast<uint32_t>(take));
    } else {
      // Sectors that follow each other in the file are read in one go.
      uint64_t run = 1;
      // A run grows while the next chain number is the next sector in the file and a whole further
      // sector is still wanted; a partial tail is left to the next round. Reading 2048 bytes from
      // sectors 7, 8, 9, 20 of 512 bytes takes 1536 bytes at once, then 512 from sector 20. The
      // cap of 4096 sectors keeps take within the 32 bits it is cast to.
      while (index + run < m_vSectors.size() && m_vSectors[index + run] == m_vSectors[index] + run &&
             take + unit <= n - done && run < 4096) {
        take += unit;
        ++run;
      }
      ok = m_pFile->ReadSectorPart(m_vSectors[index], within, dst + done, static_cast<uint32_t>(take));
    }
    if (!ok) return false;
    done += take;
    // Updated after each piece, so that after a failure the caller knows how many leading bytes of
    // the buffer are valid.
    if (bytesRead) *bytesRead = static_cast<size_t>(done);
  }
  return true;
}

// ---- the file ----

CCompoundFile::CCompoundFile() = default;

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// CSource type.
CCompoundFile::~CCompoundFile() = default;

// Returns the object to its freshly built state. Every opening starts with it, and Load() calls it
// on failure, so nothing of a former or half-read file remains. Entry pointers and references
// handed out earlier become invalid here. A new member that holds file state must be reset here
// too.
void CCompoundFile::Close() {
  m_pSource.reset();
  m_ullFileSize = 0;
  m_uMajorVersion = 0;
  m_uSectorShift = 0;
  m_uSectorSize = 0;
  m_uSectorCount = 0;
  m_vFat.clear();
  m_vMiniFat.clear();
  m_vMiniStreamSectors.clear();
  m_ullMiniStreamSize = 0;
  m_eMiniError = CompoundError::kOk;
  m_vAllEntries.clear();
  m_vNames16.clear();
  m_vEntries.clear();
  m_vReachableIndex.clear();
  m_uDamagedLinks = 0;
}

CompoundError CCompoundFile::Open(const std::string& path) {
  Close();
  FileHandle h = OpenReadOnly(path);
  if (h == kInvalidHandle) return CompoundError::kOpenFailed;
  int64_t length = 0;
  // Until the CFileSource exists, the handle belongs to this function and has to be closed by
  // hand.
  if (!GetFileLength(h, &length) || length < 0) {
    CloseFileHandle(h);
    return CompoundError::kOpenFailed;
  }
  // From here on the source owns the handle; when Load() fails, its Close() releases it.
  m_pSource = std::make_unique<CFileSource>(h, static_cast<uint64_t>(length));
  return Load();
}

CompoundError CCompoundFile::OpenBytes(std::vector<uint8_t> image) {
  Close();
  m_pSource = std::make_unique<CMemorySource>(std::move(image));
  return Load();
}

CompoundError CCompoundFile::OpenView(const uint8_t* data, size_t size) {
  Close();
  m_pSource = std::make_unique<CMemorySource>(data, size);
  return Load();
}

// The order is fixed by what each step needs: the header gives sector size and count, these locate
// the FAT, and the FAT gives the directory's chain. An error in one of these three closes the file
// again.
CompoundError CCompoundFile::Load() {
  m_ullFileSize = m_pSource->Size();
  std::vector<uint8_t> header;
  CompoundError e = ReadHeader(&header);
  if (e == CompoundError::kOk) e = LoadFat(header);
  if (e == CompoundError::kOk) e = LoadDirectory(header);
  if (e != CompoundError::kOk) {
    Close();
    return e;
  }
  // Neither of the last two steps can fail the opening. BuildTree() counts bad links in
  // m_uDamagedLinks and LoadMiniStream() notes its error in m_eMiniError, so large streams stay
  // readable when just the mini stream is damaged.
  BuildTree();
  LoadMiniStream(header);
  return CompoundError::kOk;
}

// Checks the fixed fields and sets the sector geometry that the later steps use. The raw header is
// handed back because LoadFat(), LoadDirectory() and LoadMiniStream() take their own fields from
// it.
CompoundError CCompoundFile::ReadHeader(std::vector<uint8_t>* header) {
  if (m_ullFileSize < kCfbHeaderSize) return CompoundError::kTooSmall;
  header->assign(kCfbHeaderSize, 0);
  if (!m_pSource->ReadAt(0, header->data(), kCfbHeaderSize)) return CompoundError::kOpenFailed;
  const auto& h = *header;
  if (std::memcmp(h.data() + kCfbOffSignature, kCfbSignature, sizeof(kCfbSignature)) != 0)
    return CompoundError::kBadSignature;
  if (GetU16(h, kCfbOffByteOrder) != kCfbByteOrderMark) return CompoundError::kBadHeader;
  m_uMajorVersion = GetU16(h, kCfbOffMajorVersion);
  if (m_uMajorVersion != 3 && m_uMajorVersion != 4) return CompoundError::kBadVersion;
  uint16_t shift = GetU16(h, kCfbOffSectorShift);
  // The version dictates the shift, so a wild value from the file never reaches the 1u << shift
  // below.
  if (shift != (m_uMajorVersion == 3 ? kCfbSectorShiftV3 : kCfbSectorShiftV4))
    return CompoundError::kBadSectorShift;
  if (GetU16(h, kCfbOffMiniSectorShift) != kCfbMiniSectorShift) return CompoundError::kBadSectorShift;
  // No other cutoff is accepted, which lets OpenStream() compare sizes with the constant instead
  // of a stored value.
  if (GetU32(h, kCfbOffMiniCutoff) != kCfbMiniStreamCutoff) return CompoundError::kBadHeader;
  m_uSectorShift = shift;
  m_uSectorSize = 1u << shift;
  // The header occupies a whole sector, which can be larger than kCfbHeaderSize. This test also
  // keeps the subtraction below from wrapping.
  if (m_ullFileSize < m_uSectorSize) return CompoundError::kTooSmall;
  // Sectors that start inside the file; a cut last sector counts (its tail reads as zero).
  uint64_t count = CeilDiv(m_ullFileSize - m_uSectorSize, m_uSectorSize);
  // A file of 1300 bytes with 512-byte sectors has 788 bytes after the header, hence 2 sectors,
  // the second cut to 276 bytes. The clamp keeps special markers such as kCfbEndOfChain outside
  // the range of valid numbers, so a plain comparison with m_uSectorCount rejects them.
  m_uSectorCount = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{kCfbMaxRegularSector} + 1));
  return CompoundError::kOk;
}

// Works in two passes: first it gathers fatCount sector numbers from the header and the DIFAT
// chain, then it reads those sectors into one flat table.
CompoundError CCompoundFile::LoadFat(const std::vector<uint8_t>& header) {
  uint32_t fatCount = GetU32(header, kCfbOffFatSectorCount);
  // The count comes from the file and sizes the allocations below, so it is limited first by the
  // sectors the file has and by kCfbMaxFatEntries.
  if (fatCount == 0 || fatCount > m_uSectorCount ||
      static_cast<uint64_t>(fatCount) * (m_uSectorSize / 4) > kCfbMaxFatEntries)
    return CompoundError::kBadFat;
  std::vector<uint32_t> fatSectors;
  fatSectors.reserve(fatCount);
  for (uint32_t i = 0; i < kCfbHeaderDifatCount && fatSectors.size() < fatCount; ++i)
    fatSectors.push_back(GetU32(header, kCfbOffHeaderDifat + 4 * i));
  // The rest of the list lies in chained DIFAT sectors: sectorSize / 4 - 1 numbers each,
  // then the number of the next DIFAT sector.
  const uint32_t perDifat = m_uSectorSize / 4 - 1;
  // Looked at just when the header's own list was too short. A 512-byte DIFAT sector holds 127
  // numbers, with the next DIFAT sector's number at byte 508.
  uint32_t difat = GetU32(header, kCfbOffFirstDifatSector);
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> sector(m_uSectorSize);
  while (fatSectors.size() < fatCount) {
    // An end marker lies outside the sector range, so a list that ends before fatCount numbers are
    // found fails here too. The set stops a looping list from supplying the same FAT sectors
    // again.
    if (difat >= m_uSectorCount || !seen.insert(difat).second) return CompoundError::kBadDifat;
    if (!ReadSector(difat, sector.data())) return CompoundError::kOpenFailed;
    for (uint32_t i = 0; i < perDifat && fatSectors.size() < fatCount; ++i)
      fatSectors.push_back(GetU32(sector.data(), sector.size(), 4 * i));
    difat = GetU32(sector.data(), sector.size(), 4 * perDifat);
  }
  const uint32_t perFat = m_uSectorSize / 4;
  // m_vFat[s] holds the number of the sector that follows s in its chain. With 128 entries per FAT
  // sector, entry 5 of FAT sector 2 lands at 2 * 128 + 5 = 261 and so describes sector 261.
  m_vFat.assign(static_cast<size_t>(fatCount) * perFat, kCfbFreeSector);
  for (uint32_t i = 0; i < fatCount; ++i) {
    if (fatSectors[i] >= m_uSectorCount) return CompoundError::kBadFat;
    if (!ReadSector(fatSectors[i], sector.data())) return CompoundError::kOpenFailed;
    for (uint32_t k = 0; k < perFat; ++k)
      m_vFat[static_cast<size_t>(i) * perFat + k] = GetU32(sector.data(), sector.size(), 4 * k);
  }
  return CompoundError::kOk;
}

// The range may run on into following sectors: CCompoundStream::ReadAt() passes merged runs, whose
// sector numbers FollowChain() has already checked. Just the first sector is tested here.
bool CCompoundFile::ReadSectorPart(uint32_t sector, uint32_t offset, uint8_t* buffer, uint32_t length) const {
  if (!m_pSource || sector >= m_uSectorCount) return false;
  // The added 1 skips the header's sector: with 512-byte sectors, sector 0 starts at byte 512 and
  // sector 3 at 2048. The cast comes before the multiplication so that large files do not overflow
  // 32 bits.
  uint64_t at = (static_cast<uint64_t>(sector) + 1) * m_uSectorSize + offset;
  uint64_t available = at < m_ullFileSize ? m_ullFileSize - at : 0;
  auto n = static_cast<uint32_t>(std::min<uint64_t>(available, length));
  if (n > 0 && !m_pSource->ReadAt(at, buffer, n)) return false;
  if (n < length) std::memset(buffer + n, 0, length - n);
  return true;
}

bool CCompoundFile::ReadSector(uint32_t sector, uint8_t* buffer) const {
  return ReadSectorPart(sector, 0, buffer, m_uSectorSize);
}

// Translates twice: mini sector to a position in the mini stream, then through
// m_vMiniStreamSectors to a sector of the file. With 512-byte sectors, mini sector 10 at offset 4
// is position 644, which is byte 132 of the chain's second sector.
bool CCompoundFile::ReadMiniSector(uint32_t miniSector, uint32_t offset, uint8_t* buffer,
                                   uint32_t length) const {
  uint64_t at = static_cast<uint64_t>(miniSector) * kCfbMiniSectorSize + offset;
  // The request must stay within one mini sector and within the mini stream. After a failed
  // LoadMiniStream() of that stream its size is 0, so any non-empty read is refused.
  if (offset + static_cast<uint64_t>(length) > kCfbMiniSectorSize || at + length > m_ullMiniStreamSize)
    return false;
  uint64_t index = at >> m_uSectorShift;
  if (index >= m_vMiniStreamSectors.size()) return false;
  // A mini sector never crosses a sector boundary: sectors are whole multiples of 64 bytes.
  return ReadSectorPart(m_vMiniStreamSectors[index], static_cast<uint32_t>(at & (m_uSectorSize - 1)), buffer,
                        length);
}

// UINT64_MAX as wanted means that the length is unknown; then reaching maxLength is no error, and
// a caller that cares has to check the chain's size itself.
CompoundError CCompoundFile::FollowChain(const std::vector<uint32_t>& table, uint32_t start, uint64_t wanted,
                                         uint64_t maxLength, uint32_t universe,
                                         std::vector<uint32_t>* chain) const {
  chain->clear();
  const uint64_t limit = std::min(wanted, maxLength);
  uint32_t cur = start;
  // The limit is tested before cur, so with wanted 0 the start sector is not looked at and an
  // empty stream succeeds whatever number it stores. For the same reason links behind the last
  // wanted sector are ignored.
  while (chain->size() < limit) {
    if (cur == kCfbEndOfChain) break;
    // Both bounds are needed: the table may have more entries than the file has sectors, or fewer.
    // A free-sector marker in the middle of a chain fails here as well.
    if (cur >= universe || cur >= table.size()) return CompoundError::kChainOutOfRange;
    chain->push_back(cur);
    cur = table[cur];
  }
  if (wanted != UINT64_MAX && chain->size() < wanted) return CompoundError::kChainOutOfRange;
  // A chain that comes back to a sector it passed is a loop; without this test it would
  // hand out the same data again until its length bound.
  std::vector<uint32_t> sorted(*chain);
  // Sorting a copy brings repeats together while chain keeps stream order. For links 5 -> 9 -> 5
  // and four wanted sectors, the chain is 5, 9, 5, 9 and the repeat is found.
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return CompoundError::kChainLoop;
  return CompoundError::kOk;
}

CompoundError CCompoundFile::LoadDirectory(const std::vector<uint8_t>& header) {
  const uint32_t perSector = m_uSectorSize / kCfbDirEntrySize;
  const uint64_t maxSectors = CeilDiv(kCfbMaxDirectoryEntries, perSector);
  std::vector<uint32_t> chain;
  // One sector more than allowed is requested, so that an oversized directory shows up in the size
  // test below instead of being cut off silently.
  CompoundError e = FollowChain(m_vFat, GetU32(header, kCfbOffFirstDirSector), UINT64_MAX, maxSectors + 1,
                                m_uSectorCount, &chain);
  if (e != CompoundError::kOk) return e;
  if (chain.empty() || chain.size() > maxSectors) return CompoundError::kBadDirectory;
  // The sectors are joined into one buffer, so entry i simply starts at i * kCfbDirEntrySize.
  std::vector<uint8_t> bytes(chain.size() * m_uSectorSize);
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!ReadSector(chain[i], bytes.data() + i * m_uSectorSize)) return CompoundError::kOpenFailed;
  }
  const size_t count = chain.size() * perSector;
  // The vector index is the directory entry number, which the left, right and child links refer
  // to. Unused entries therefore keep their place.
  m_vAllEntries.assign(count, CompoundEntry{});
  m_vNames16.assign(count, std::u16string{});
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + i * kCfbDirEntrySize;
    const size_t n = kCfbDirEntrySize;
    CompoundEntry& entry = m_vAllEntries[i];
    entry.uId = static_cast<uint32_t>(i);
    uint32_t nameBytes = static_cast<uint32_t>(p[kCfbDirOffNameLength] | (p[kCfbDirOffNameLength + 1] << 8));
    // The stored length counts bytes and may be wrong, so it is limited to the longest name plus
    // its terminator. A name "UI" stored with length 6 gives three units, and the zero unit ends
    // the loop after two.
    uint32_t units = std::min<uint32_t>(nameBytes / 2, kCfbMaxNameUnits + 1);
    std::u16string name;
    for (uint32_t k = 0; k < units; ++k) {
      auto u = static_cast<char16_t>(p[kCfbDirOffName + 2 * k] | (p[kCfbDirOffName + 2 * k + 1] << 8));
      if (u == 0) break;
      name.push_back(u);
    }
    // Both forms are kept: the UTF-16 units are what CompareCompoundNames() works on, strName is
    // what callers see and what paths are built from.
    m_vNames16[i] = name;
    entry.strName = CompoundNameFromUtf16(name);
    uint8_t type = p[kCfbDirOffType];
    switch (type) {
      case 1:
        entry.nType = CompoundEntryType::kStorage;
        break;
      case 2:
        entry.nType = CompoundEntryType::kStream;
        break;
      case 5:
        entry.nType = CompoundEntryType::kRoot;
        break;
      // Any other type byte is treated as unused; BuildTree() leaves such an entry out and counts
      // a link to it as damaged.
      default:
        entry.nType = CompoundEntryType::kUnused;
        break;
    }
    entry.nColor = p[kCfbDirOffColor];
    // The links are stored unchecked; BuildTree() tests them against the entry count before
    // following them.
    entry.uLeft = GetU32(p, n, kCfbDirOffLeft);
    entry.uRight = GetU32(p, n, kCfbDirOffRight);
    entry.uChild = GetU32(p, n, kCfbDirOffChild);
    std::memcpy(entry.abClsid, p + kCfbDirOffClsid, sizeof(entry.abClsid));
    entry.uStateBits = GetU32(p, n, kCfbDirOffStateBits);
    entry.ullCreated = GetU64(p, n, kCfbDirOffCreated);
    entry.ullModified = GetU64(p, n, kCfbDirOffModified);
    entry.uStartSector = GetU32(p, n, kCfbDirOffStartSector);
    // Version 3 files may leave garbage in the high half of the size.
    entry.ullSize = m_uMajorVersion == 3 ? GetU32(p, n, kCfbDirOffSize) : GetU64(p, n, kCfbDirOffSize);
  }
  // Entry 0 exists because the chain is not empty. BuildTree() and LoadMiniStream() both take it
  // as the root without a further test.
  if (m_vAllEntries[0].nType != CompoundEntryType::kRoot) return CompoundError::kBadDirectory;
  return CompoundError::kOk;
}

// Fills in parent, depth and path of each entry it can reach, then copies the reachable ones to
// m_vEntries. Left and right links lead to siblings in the same storage, the child link to the top
// of the next level's tree.
void CCompoundFile::BuildTree() {
  const size_t count = m_vAllEntries.size();
  std::vector<uint8_t> visited(count, 0);
  std::vector<uint32_t> reached;
  CompoundEntry& root = m_vAllEntries[0];
  root.uParentId = kCfbNoStream;
  root.strPath.clear();
  root.uDepth = 0;
  visited[0] = 1;
  reached.push_back(0);
  // Storages are expanded one after the other; each storage's sibling tree is walked with
  // an explicit stack. Every entry is taken at most once, so a link back to a visited
  // entry (a loop, or an entry claimed by two trees) is counted and ignored.
  std::vector<uint32_t> storages{0};
  std::vector<uint32_t> stack;
  // Uses an index because the loop body appends to storages, which would invalidate iterators. The
  // entry references stay valid, as m_vAllEntries does not change size here.
  for (size_t s = 0; s < storages.size(); ++s) {
    const uint32_t storageId = storages[s];
    const CompoundEntry& storage = m_vAllEntries[storageId];
    stack.assign(1, storage.uChild);
    while (!stack.empty()) {
      uint32_t id = stack.back();
      stack.pop_back();
      // This marks the normal end of a branch, so it is not counted as damage.
      if (id == kCfbNoStream) continue;
      if (id >= count || visited[id]) {
        ++m_uDamagedLinks;
        continue;
      }
      visited[id] = 1;
      CompoundEntry& e = m_vAllEntries[id];
      // Siblings are queued before the entry itself is judged, so that an unusable entry does not
      // hide its neighbours.
      stack.push_back(e.uLeft);
      stack.push_back(e.uRight);
      if (e.nType != CompoundEntryType::kStorage && e.nType != CompoundEntryType::kStream) {
        ++m_uDamagedLinks;  // an unused or second root entry inside a tree
        continue;
      }
      // An entry that is too deep is dropped and, if it is a storage, not queued, so nothing below
      // it is expanded.
      if (storage.uDepth + 1 > kCfbMaxStorageDepth) {
        ++m_uDamagedLinks;
        continue;
      }
      e.uParentId = storageId;
      e.uDepth = storage.uDepth + 1;
      // The storage's own path is complete by now, since a storage is queued after its path has
      // been set.
      e.strPath = storage.strPath.empty() ? e.strName : storage.strPath + L"/" + e.strName;
      reached.push_back(id);
      if (e.nType == CompoundEntryType::kStorage) storages.push_back(id);
    }
  }
  // Puts the entries in number order. The root has number 0 and comes first, which FindEntry()
  // relies on.
  std::sort(reached.begin(), reached.end());
  m_vReachableIndex.assign(count, -1);
  m_vEntries.clear();
  m_vEntries.reserve(reached.size());
  for (uint32_t id : reached) {
    m_vReachableIndex[id] = static_cast<int32_t>(m_vEntries.size());
    m_vEntries.push_back(m_vAllEntries[id]);
  }
}

// Loads the root entry's data chain and then the mini FAT that links its 64-byte pieces. Errors go
// to m_eMiniError, which OpenStream() returns for streams below the cutoff.
void CCompoundFile::LoadMiniStream(const std::vector<uint8_t>& header) {
  const CompoundEntry& root = m_vAllEntries[0];
  m_ullMiniStreamSize = root.ullSize;
  if (m_ullMiniStreamSize > m_ullFileSize) {
    m_eMiniError = CompoundError::kStreamTooLarge;
    m_ullMiniStreamSize = 0;
    return;
  }
  if (m_ullMiniStreamSize > 0) {
    uint64_t wanted = CeilDiv(m_ullMiniStreamSize, m_uSectorSize);
    CompoundError e =
        FollowChain(m_vFat, root.uStartSector, wanted, wanted, m_uSectorCount, &m_vMiniStreamSectors);
    if (e != CompoundError::kOk) {
      m_eMiniError = e;
      m_vMiniStreamSectors.clear();
      m_ullMiniStreamSize = 0;
      return;
    }
  }
  uint32_t miniFatCount = GetU32(header, kCfbOffMiniFatSectorCount);
  uint32_t first = GetU32(header, kCfbOffFirstMiniFatSector);
  // Without a mini FAT the table stays empty and this is no error yet: empty streams still open,
  // while a small stream with data fails in FollowChain().
  if (miniFatCount == 0 || first == kCfbEndOfChain) return;
  if (miniFatCount > kCfbMaxMiniFatSectors) {
    m_eMiniError = CompoundError::kBadHeader;
    return;
  }
  // The count in the header bounds the chain; a shorter chain is taken as it is.
  std::vector<uint32_t> chain;
  CompoundError e = FollowChain(m_vFat, first, UINT64_MAX, miniFatCount, m_uSectorCount, &chain);
  if (e != CompoundError::kOk) {
    m_eMiniError = e;
    return;
  }
  const uint32_t perSector = m_uSectorSize / 4;
  std::vector<uint8_t> sector(m_uSectorSize);
  m_vMiniFat.assign(chain.size() * perSector, kCfbFreeSector);
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!ReadSector(chain[i], sector.data())) {
      m_eMiniError = CompoundError::kOpenFailed;
      // A partly filled table is discarded, so no chain can run through its free-sector fillers.
      m_vMiniFat.clear();
      return;
    }
    for (uint32_t k = 0; k < perSector; ++k)
      m_vMiniFat[i * perSector + k] = GetU32(sector.data(), sector.size(), 4 * k);
  }
}

// Searches the flat list rather than the stored sibling tree, so a tree in the wrong order does
// not hide an entry. If two siblings compare equal, the one with the lower entry number is found.
const CompoundEntry* CCompoundFile::FindChild(uint32_t storageId, const std::u16string& name) const {
  for (const CompoundEntry& e : m_vEntries) {
    if (e.uParentId == storageId && CompareCompoundNames(m_vNames16[e.uId], name) == 0) return &e;
  }
  return nullptr;
}

const CompoundEntry* CCompoundFile::FindEntry(const std::wstring& path) const {
  if (m_vEntries.empty()) return nullptr;
  const CompoundEntry* cur = &m_vEntries[0];
  size_t pos = 0;
  // Empty parts are skipped, so "/UI/" finds the same entry as "UI", and "" or "/" gives the root.
  // The position passes path.size() after the last part, which ends the loop.
  while (pos <= path.size()) {
    size_t slash = path.find(L'/', pos);
    if (slash == std::wstring::npos) slash = path.size();
    if (slash > pos) {
      // A stream cannot have children, so a path that continues behind one finds nothing.
      if (!cur->IsStorage()) return nullptr;
      cur = FindChild(cur->uId, CompoundNameToUtf16(path.substr(pos, slash - pos)));
      if (!cur) return nullptr;
    }
    pos = slash + 1;
  }
  return cur;
}

// An unknown path and a stream both give an empty list, just like an empty storage. The pointers
// refer to m_vEntries and last until Close() or the next opening.
std::vector<const CompoundEntry*> CCompoundFile::ListChildren(const std::wstring& storagePath) const {
  std::vector<const CompoundEntry*> out;
  const CompoundEntry* storage = FindEntry(storagePath);
  if (!storage || !storage->IsStorage()) return out;
  for (const CompoundEntry& e : m_vEntries) {
    if (e.uParentId == storage->uId && e.uId != 0) out.push_back(&e);
  }
  std::sort(out.begin(), out.end(), [this](const CompoundEntry* a, const CompoundEntry* b) {
    return CompareCompoundNames(m_vNames16[a->uId], m_vNames16[b->uId]) < 0;
  });
  return out;
}

// Checks the size and the whole chain up front, so CCompoundStream::ReadAt() can index the sectors
// without following links. The stream is reset first; after a later error it is empty and its
// reads return false.
CompoundError CCompoundFile::OpenStream(const std::wstring& path, CCompoundStream* stream) const {
  if (!stream) return CompoundError::kNotFound;
  *stream = CCompoundStream{};
  if (!IsOpen()) return CompoundError::kNotOpen;
  const CompoundEntry* entry = FindEntry(path);
  if (!entry) return CompoundError::kNotFound;
  if (!entry->IsStream()) return CompoundError::kNotAStream;
  if (entry->ullSize > m_ullFileSize) return CompoundError::kStreamTooLarge;
  std::vector<uint32_t> chain;
  // The size alone decides where the data lies: a stream exactly as large as the cutoff is in
  // regular sectors.
  bool mini = entry->ullSize < kCfbMiniStreamCutoff;
  if (mini) {
    if (m_eMiniError != CompoundError::kOk) return m_eMiniError;
    if (entry->ullSize > m_ullMiniStreamSize) return CompoundError::kStreamTooLarge;
    uint64_t wanted = CeilDiv(entry->ullSize, kCfbMiniSectorSize);
    // Valid mini sectors are those with a mini FAT entry that also start inside the mini stream. A
    // mini stream of 1000 bytes has 16 of them, even if the mini FAT has 128 entries.
    auto universe = static_cast<uint32_t>(
        std::min<uint64_t>(m_vMiniFat.size(), CeilDiv(m_ullMiniStreamSize, kCfbMiniSectorSize)));
    CompoundError e = FollowChain(m_vMiniFat, entry->uStartSector, wanted, wanted, universe, &chain);
    if (e != CompoundError::kOk) return e;
  } else {
    uint64_t wanted = CeilDiv(entry->ullSize, m_uSectorSize);
    CompoundError e = FollowChain(m_vFat, entry->uStartSector, wanted, wanted, m_uSectorCount, &chain);
    if (e != CompoundError::kOk) return e;
  }
  stream->m_pFile = this;
  stream->m_ullSize = entry->ullSize;
  stream->m_bMini = mini;
  stream->m_vSectors = std::move(chain);
  return CompoundError::kOk;
}

CompoundError CCompoundFile::ReadStream(const std::wstring& path, std::vector<uint8_t>* bytes,
                                        uint64_t maxBytes) const {
  if (!bytes) return CompoundError::kNotFound;
  bytes->clear();
  CCompoundStream stream;
  CompoundError e = OpenStream(path, &stream);
  if (e != CompoundError::kOk) return e;
  // OpenStream() has already limited the size to that of the file, so a false size in the
  // directory cannot cause a huge allocation.
  uint64_t n = std::min(stream.GetSize(), maxBytes);
  bytes->resize(static_cast<size_t>(n));
  size_t got = 0;
  // A short read counts as a failure and the buffer is emptied, so the caller does not mistake
  // partial data for the stream.
  if (!stream.ReadAt(0, bytes->data(), bytes->size(), &got) || got != bytes->size()) {
    bytes->clear();
    return CompoundError::kOpenFailed;
  }
  return CompoundError::kOk;
}

}  // namespace qx
