// UDF volume reader: opening, the volume descriptors, sector reads, extents and the walk
// of the live directory tree. Descriptor layouts: ECMA-167 3/10.2 (anchor), 3/10.5
// (partition), 3/10.6 (logical volume), 4/14.1 (file set), 4/14.17 (extended file entry),
// 4/14.4 (file identifier), 4/14.14 (allocation descriptors).
#include "disk/fs/udf/UDFVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text_functions.h"
#include "disk/fs/fat/FatDevice.h"
#include "disk/fs/udf/UDFLimits.h"
#include "platform/qx_bytes.h"

using udffs::kSectorSize;

namespace {

qx::CByteView ViewOf(const uint8_t* p, size_t n) { return qx::CByteView(p, n); }

// Descriptor size of an allocation type; 0 for embedded data and the reserved types.
uint32_t DescriptorSizeOf(uint16_t kind) {
  // The size is the stride through an allocation area. A result of 0 tells the callers that there
  // is no descriptor list to step through, which also keeps their loops from advancing by nothing.
  switch (kind) {
    case 0:
      return 8;
    case 1:
      return 16;
    case 2:
      return 20;
    default:
      return 0;
  }
}

// Byte offset of the first logical block inside a descriptor of that size.
size_t BlockFieldOf(uint32_t size) { return size == 20 ? 12 : 4; }

// A length raised to the next multiple of 512 above it (a whole extra sector when it is
// already a multiple).
uint64_t RoundUpPastSector(uint64_t length) { return length + kSectorSize - length % kSectorSize; }

}  // namespace

CUDFVolume::CUDFVolume() = default;

CUDFVolume::~CUDFVolume() { Close(); }

void CUDFVolume::Close() { fatfs::CloseIfOpen(m_hDevice); }

bool CUDFVolume::OpenVolume(const char* text) {
  Close();
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a different
  // wide character. Null or empty text becomes the character 0.
  const wchar_t letter = text && text[0] ? static_cast<wchar_t>(static_cast<unsigned char>(text[0])) : L'\0';
  return OpenHandle(fatfs::OpenVolumeLetter(letter, false), 0);
}

bool CUDFVolume::OpenPhysicalDrive(int driveNumber, uint64_t partitionOffset) {
  Close();
  return OpenHandle(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
}

// Takes over the handle: it is kept in m_hDevice for later reads and closed here when the
// descriptors do not make a usable volume. The offset and the handle must be set before
// ReadDescriptors, because ReadSectors uses both.
bool CUDFVolume::OpenHandle(qx::FileHandle handle, uint64_t partitionOffset) {
  Close();
  m_uPartitionOffset = partitionOffset;
  m_hDevice = handle;
  m_uDeviceSectors = 0;
  if (m_hDevice == qx::kInvalidHandle) return false;
  int64_t length = 0;
  // The device length is asked for first, then the file length. A length of 10240 with an offset
  // of 1024 gives 18 sectors. If neither is usable, m_uDeviceSectors stays 0, which the partition
  // check and the deleted-entry scan take as unknown, not as empty.
  if ((qx::GetDeviceLength(m_hDevice, &length) || qx::GetFileLength(m_hDevice, &length)) && length > 0 &&
      static_cast<uint64_t>(length) > partitionOffset) {
    m_uDeviceSectors = (static_cast<uint64_t>(length) - partitionOffset) / kSectorSize;
  }
  if (ReadDescriptors()) return true;
  Close();
  return false;
}

void CUDFVolume::Diagnose(const char* line) const { std::fprintf(stderr, "%s\n", line); }

// Sector numbers count from the partition offset given at opening, not from the start of the
// device. The byte count need not be a multiple of the sector size; directory extents are read
// with their exact length.
bool CUDFVolume::ReadSectors(uint64_t sector, uint64_t byteCount, void* dest) {
  if (m_hDevice == qx::kInvalidHandle || !dest || byteCount > UINT32_MAX) return false;
  // Dividing instead of multiplying makes the test itself free of overflow; past it, sector * 512
  // + offset fits in 64 bits.
  if (sector > (UINT64_MAX - m_uPartitionOffset) / kSectorSize) return false;
  // An empty extent succeeds without touching the device, so it does not end a directory read.
  if (byteCount == 0) return true;
  if (!fatfs::ReadExactAt(m_hDevice, sector * kSectorSize + m_uPartitionOffset, dest,
                          static_cast<uint32_t>(byteCount))) {
    ++m_uReadErrors;
    return false;
  }
  return true;
}

// ---- Volume descriptors ----

uint32_t CUDFVolume::GetPartitionStart() const {
  // Decoded from the stored descriptor on each call, so the value means something only once
  // FindPartitionDescriptor has filled m_aPartition. It is a sector number, since the reader
  // treats a logical block as one sector.
  return ViewOf(m_aPartition, sizeof m_aPartition).GetU32LE(188);
}
uint32_t CUDFVolume::GetPartitionLength() const {
  return ViewOf(m_aPartition, sizeof m_aPartition).GetU32LE(192);
}

bool CUDFVolume::ReadDescriptors() {
  // Every step runs whatever the previous ones found, so that each damaged descriptor is
  // named; the volume is usable only when the ones the walk depends on were all found.
  const bool anchor = ReadAnchor();
  if (!anchor) Diagnose("Corrupted AnchorVolumeDescriptorPointer");
  if (!FindPrimaryVolumeDescriptor()) Diagnose("Corrupted PrimaryVolumeDescriptor");
  const bool partition = FindPartitionDescriptor();
  if (!partition) Diagnose("Corrupted PartitionDescriptor");
  const bool logical = FindLogicalVolumeDescriptor();
  if (!logical) Diagnose("Corrupted LogicalVolumeDescriptor");
  // Like the primary volume descriptor, this one is only reported when bad; the result below does
  // not depend on it.
  if (!ReadIntegrityDescriptor()) Diagnose("Corrupted LogicalVolumeIntegrityDescriptor");
  const bool fileSet = ReadFileSetDescriptor();
  if (!fileSet) Diagnose("Corrupted FileSetDescriptor");
  const bool root = ReadRootFileEntry();
  if (!root) Diagnose("Corrupted ExtendedFileEntry");
  // For embedded data (type 3) the area itself should begin with a file identifier. A mismatch is
  // reported but does not refuse the volume.
  if (root && m_RootEntry.m_vAllocArea.size() >= 2 &&
      ViewOf(m_RootEntry.m_vAllocArea.data(), m_RootEntry.m_vAllocArea.size()).GetU16LE(0) !=
          UDF_TAG_FILE_IDENTIFIER &&
      m_RootEntry.GetAllocationType() == 3) {
    Diagnose("Corrupted FileIdentifierDescriptor");
  }
  return anchor && partition && logical && fileSet && root;
}

bool CUDFVolume::ReadAnchor() {
  // Clearing first keeps the sequence extent of a previously opened volume from being used when
  // this read fails.
  std::memset(m_aAnchor, 0, sizeof m_aAnchor);
  if (!ReadSectors(udffs::kAnchorSector, sizeof m_aAnchor, m_aAnchor)) return false;
  const std::span<const uint8_t> d(m_aAnchor);
  // Byte 12 is the tag's own location. Requiring 256 there rejects an anchor that was copied to
  // this sector from elsewhere.
  return GetUdfTagId(d) == UDF_TAG_ANCHOR && IsUdfTagChecksumRight(d) &&
         ViewOf(m_aAnchor, sizeof m_aAnchor).GetU32LE(12) == udffs::kAnchorSector;
}

// Searches the main descriptor sequence in order and stops at the first match. The slot may be at
// most one sector long, and its content counts as the wanted descriptor only when the result is
// true.
bool CUDFVolume::FindDescriptor(uint16_t tagId, uint8_t* slot, size_t slotSize) {
  const qx::CByteView anchor = ViewOf(m_aAnchor, sizeof m_aAnchor);
  const uint32_t first = anchor.GetU32LE(20);
  // The anchor gives the length in bytes: 16384 means 32 sectors.
  const uint32_t count = std::min(anchor.GetU32LE(16) / kSectorSize, udffs::kMaxDescriptorSequenceSectors);
  uint8_t sector[kSectorSize];
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t s = uint64_t{first} + i;
    // A bad sector is passed over, so descriptors behind it can still be found.
    if (!ReadSectors(s, kSectorSize, sector)) continue;
    std::memcpy(slot, sector, slotSize);
    const std::span<const uint8_t> d(sector, kSectorSize);
    if (GetUdfTagId(d) == tagId && IsUdfTagChecksumRight(d) && ViewOf(sector, kSectorSize).GetU32LE(12) == s)
      return true;
  }
  return false;
}

bool CUDFVolume::FindPrimaryVolumeDescriptor() {
  return FindDescriptor(UDF_TAG_PRIMARY_VOLUME, m_aPrimaryVolume, sizeof m_aPrimaryVolume);
}

bool CUDFVolume::FindPartitionDescriptor() {
  if (!FindDescriptor(UDF_TAG_PARTITION, m_aPartition, sizeof m_aPartition)) return false;
  // A partition that begins or ends beyond the device cannot be read.
  return GetPartitionLength() != 0 && (m_uDeviceSectors == 0 || GetPartitionEnd() <= m_uDeviceSectors);
}

bool CUDFVolume::FindLogicalVolumeDescriptor() {
  return FindDescriptor(UDF_TAG_LOGICAL_VOLUME, m_aLogicalVolume, sizeof m_aLogicalVolume);
}

bool CUDFVolume::ReadIntegrityDescriptor() {
  uint8_t sector[kSectorSize] = {};
  // This location is a volume sector and is used as it stands, unlike the file set's block, which
  // counts from the partition start.
  const uint32_t first = ViewOf(m_aLogicalVolume, sizeof m_aLogicalVolume).GetU32LE(436);
  return ReadSectors(first, kSectorSize, sector) &&
         GetUdfTagId(std::span<const uint8_t>(sector, kSectorSize)) == UDF_TAG_INTEGRITY;
}

bool CUDFVolume::ReadFileSetDescriptor() {
  const uint32_t block = ViewOf(m_aLogicalVolume, sizeof m_aLogicalVolume).GetU32LE(252);
  std::memset(m_aFileSet, 0, sizeof m_aFileSet);
  // Tested before the partition start is added, so a damaged block number cannot send the read
  // outside the partition.
  if (block >= GetPartitionLength()) return false;
  if (!ReadSectors(uint64_t{GetPartitionStart()} + block, sizeof m_aFileSet, m_aFileSet)) return false;
  const std::span<const uint8_t> d(m_aFileSet);
  return GetUdfTagId(d) == UDF_TAG_FILE_SET && IsUdfTagChecksumRight(d);
}

bool CUDFVolume::ReadRootFileEntry() {
  m_uRootBlock = ViewOf(m_aFileSet, sizeof m_aFileSet).GetU32LE(404);
  if (!ReadFileEntry(m_uRootBlock, &m_RootEntry)) return false;
  m_RootRecord.Name.clear();
  // The deleted-entry scan shows this time for files marked deleted that it finds outside any
  // directory.
  m_RootRecord.Modified = m_RootEntry.m_tModified;
  return m_RootEntry.m_uTagId == UDF_TAG_EXTENDED_FILE_ENTRY;
}

// False means either that the entry could not be read or that its unique ID was met before. The
// live walk and the deleted-entry scan share m_setVisited, so an entry handled by one is not
// reported again by the other while its ID is in the set.
bool CUDFVolume::ReadNewFileEntry(const UDFFileIdentifier& fid, UDFFileEntry* entry) {
  if (!ReadFileEntry(fid.m_uIcbBlock, entry)) return false;
  // Unique ID 0 is not told apart: such entries are all handled.
  return m_setVisited.insert(entry->m_uUniqueId).second || entry->m_uUniqueId == 0;
}

bool CUDFVolume::ReadFileEntry(uint32_t block, UDFFileEntry* entry) {
  // A block past the partition is not the volume's.
  if (block >= GetPartitionLength()) return false;
  uint8_t sector[kSectorSize];
  if (!ReadSectors(uint64_t{GetPartitionStart()} + block, kSectorSize, sector)) {
    Diagnose("Unreadable ExtendedFileEntry");
    return false;
  }
  return entry->Parse(sector);
}

// ---- Extents ----

uint32_t CUDFVolume::GetAllocatedSize(const UdfDescriptorRecord& descs, uint32_t* descriptorSize) const {
  if (!descs.Data || descs.Length == 0 || !descriptorSize) return 0;
  const uint16_t kind = descs.Kind & 7;
  if (kind == 3) return 0;
  // For the reserved kinds 4 to 7 the caller's own value is left in place and used as the stride,
  // so the caller must set it beforehand.
  if (kind <= 2) *descriptorSize = DescriptorSizeOf(kind);
  const uint32_t size = *descriptorSize;
  if (size == 0) return 0;
  const qx::CByteView v(descs.Data, descs.Length);
  uint64_t sum = 0;
  for (uint64_t off = 0; off < descs.Length; off += size) {
    // The mask removes the extent type from the top two bits. An extent of 1000 bytes counts as
    // 1024, and one of 1024 counts as 1536.
    sum += RoundUpPastSector(v.GetU32LE(off) & udffs::kExtentLengthMask);
  }
  // A sum above 32 bits is held at the maximum instead of wrapping to a small size.
  return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

bool CUDFVolume::GetExtent(const UdfDescriptorRecord& descs, uint32_t* firstSector, uint32_t* end,
                           int n) const {
  if (!descs.Data || descs.Length == 0 || !firstSector || !end || n < 0) return false;
  const uint32_t size = DescriptorSizeOf(descs.Kind & 7);
  if (size == 0) return false;
  // Widening before the multiplication keeps a large n from wrapping back to an offset inside the
  // area.
  const uint64_t off = uint64_t{static_cast<uint32_t>(n)} * size;
  const qx::CByteView v(descs.Data, descs.Length);
  // An index past the last whole descriptor ends here: with 16 bytes of short descriptors, n = 2
  // gives offset 16 and fails.
  if (!v.Has(off, size)) return false;
  const uint32_t length = v.GetU32LE(off) & udffs::kExtentLengthMask;
  const uint64_t first = uint64_t{GetPartitionStart()} + v.GetU32LE(off + BlockFieldOf(size));
  const uint64_t last = first * kSectorSize + length;
  // An extent that leaves the partition is not the file's.
  if (last > GetPartitionEnd() * kSectorSize || first + length > UINT32_MAX) return false;
  *firstSector = static_cast<uint32_t>(first);
  *end = static_cast<uint32_t>(first + length);
  return true;
}

// ---- Directory walk ----

bool CUDFVolume::ReadDirectoryData(const UDFFileEntry& entry, std::vector<uint8_t>* data) {
  data->clear();
  const uint16_t kind = entry.GetAllocationType();
  if (kind == 3) {
    *data = entry.m_vAllocArea;
    return !data->empty();
  }
  const uint32_t size = DescriptorSizeOf(kind);
  if (size == 0) return false;
  const std::vector<uint8_t>& area = entry.m_vAllocArea;
  const qx::CByteView v(area.data(), area.size());
  uint64_t total = 0;
  // A first pass adds up the lengths to size the buffer. A descriptor cut off at the end of the
  // area is left out, here and in the second pass.
  for (size_t off = 0; v.Has(off, size); off += size) total += v.GetU32LE(off) & udffs::kExtentLengthMask;
  if (total == 0) return false;
  if (total > udffs::kMaxDirectoryBytes) {
    Diagnose("Directory data too long, read in part");
    total = udffs::kMaxDirectoryBytes;
  }
  data->assign(RoundUpPastSector(total), 0);
  uint64_t pos = 0;
  for (size_t off = 0; v.Has(off, size) && pos < total; off += size) {
    // Clipping to what is left keeps the read inside the buffer when the total was capped. Extents
    // are laid end to end, so an identifier that crosses from one into the next is contiguous.
    const uint64_t length = std::min<uint64_t>(v.GetU32LE(off) & udffs::kExtentLengthMask, total - pos);
    const uint64_t first = uint64_t{GetPartitionStart()} + v.GetU32LE(off + BlockFieldOf(size));
    if (first * kSectorSize + length > GetPartitionEnd() * kSectorSize) {
      Diagnose("Corrupted allocation descriptor: extent past the partition");
      // Reading stops at the first bad extent, and what came before it is kept. Going on would
      // join identifiers across a gap.
      break;
    }
    if (!ReadSectors(first, length, data->data() + pos)) {
      Diagnose("Unreadable directory extent");
      break;
    }
    pos += length;
  }
  // Only what was read is walked: the zero tail stands for nothing.
  data->resize(pos);
  return pos != 0;
}

template <class Handle>
void CUDFVolume::WalkIdentifiers(std::span<const uint8_t> data, Handle&& handle) {
  // Callers must have checked m_pCallback, which is used here without a test. One fid object
  // serves the whole walk, so the handler must copy what it wants to keep.
  UDFFileIdentifier fid;
  size_t pos = 0;
  while (pos < data.size()) {
    if (m_pCallback->IsStopped()) return;
    m_pCallback->WaitWhilePaused();
    // Without a valid descriptor its length is unknown, so there is no way to find the next one
    // and the walk ends.
    if (!fid.Parse(data.subspan(pos))) return;
    if (fid.m_uTagId != UDF_TAG_FILE_IDENTIFIER) {
      Diagnose("Corrupted FileIdentifierDescriptor");
      return;
    }
    // The parent identifier points back up the tree and is not an entry of this directory.
    if (!(fid.m_uCharacteristics & UDF_FID_PARENT)) handle(fid);
    // The length leaves out the padding: a 9-byte name without implementation use gives 47, and
    // the loop below skips the one zero byte up to 48. It cannot eat into the next descriptor,
    // whose tag 257 is stored as the bytes 1, 1.
    pos += fid.m_uTotalLength;
    while (pos < data.size() && data[pos] == 0) ++pos;
  }
}

void CUDFVolume::ReadDirectory(const UDFFileEntry& entry, const UDFEntryRecord& record,
                               const std::wstring& path) {
  m_setWalkedDirs.clear();
  // The walk starts at the root without passing the directory check, so its block is entered by
  // hand.
  m_setWalkedDirs.insert(m_uRootBlock);
  WalkDirectory(entry, record, path, 0);
}

// Recurses through WalkIdentifiers and HandleDirectoryEntry. The root has depth 0, and a directory
// at depth 128 is still walked while one at 129 is not.
void CUDFVolume::WalkDirectory(const UDFFileEntry& entry, const UDFEntryRecord& record,
                               const std::wstring& path, int depth) {
  if (!m_pCallback) return;
  m_pCallback->WaitWhilePaused();
  if (entry.m_uLengthAD == 0 || m_pCallback->IsStopped()) return;
  if (depth > udffs::kMaxDirectoryDepth) {
    Diagnose("Directory tree too deep, not walked further");
    return;
  }
  // Each level holds its own buffer until its subdirectories are done, so memory grows with the
  // nesting.
  std::vector<uint8_t> data;
  if (!ReadDirectoryData(entry, &data)) return;
  WalkIdentifiers(data,
                  [&](const UDFFileIdentifier& fid) { HandleDirectoryEntry(fid, record, path, depth); });
}

void CUDFVolume::HandleDirectoryEntry(const UDFFileIdentifier& fid, const UDFEntryRecord& dir,
                                      const std::wstring& path, int depth) {
  UDFFileEntry fe;
  if (!ReadNewFileEntry(fid, &fe)) return;
  // The name goes into the path of everything below it, so it is made safe before it is used.
  const std::wstring name = MakeSafeFileName(DecodeUdfName(fid.m_vIdentifier));
  if (fid.m_uCharacteristics & UDF_FID_DIRECTORY) {
    // A directory that leads back to one the walk is in, or was walked already, is not
    // entered again (its unique ID may be 0, which the visited list does not catch).
    if (!EnterDirectory(fid.m_uIcbBlock)) return;
    UDFEntryRecord sub{name, fe.m_tModified, nullptr};
    WalkDirectory(fe, sub, path + name + L"\\", depth + 1);
    return;
  }
  // The record points into fe, which therefore has to outlive the callback.
  const UdfDescriptorRecord rec = fe.AsDescriptorRecord();
  if (!(fid.m_uCharacteristics & UDF_FID_DELETED)) {
    m_pCallback->OnFileFound(name, fe.m_uObjectSize, FormatUdfTime(fe.m_tModified), path, &rec);
  } else if (fe.m_uObjectSize != 0 && fe.m_uLengthAD != 0) {
    // A file marked deleted is reported only when it has both a size and an allocation area, and
    // it carries the directory's time instead of its own.
    m_pCallback->OnFileFound(name, fe.m_uObjectSize, FormatUdfTime(dir.Modified), path, &rec);
  }
}
