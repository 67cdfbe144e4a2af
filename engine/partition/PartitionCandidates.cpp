// The byte-level checks of the lost-partition searches.
#include "engine/partition/PartitionCandidates.h"

#include <algorithm>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fscodes.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_bootsector.h"
#include "platform/qx_bytes.h"
#include "platform/qx_strings.h"

namespace lostpart {
namespace {

// Turns raw sector bytes and lists of known partitions into volume records, label text and places
// to probe, keeping no state between calls. BuildDeepCandidate leans on ClassifyBootSector: the
// kind it returns decides which fields give the hidden sectors, the volume length and the label.
// An NTFS label takes two steps, LocateNtfsVolumeRecord for the record's place and size, then
// ParseNtfsVolumeLabel on the bytes the caller has read from there. BuildPartitionGaps and
// BuildCandidateOffsets expect the order SortKnownPartitions leaves.
constexpr size_t kSectorBytes = 512;  // the boot-sector fields lie in the first 512 bytes

// The recogniser's rules for the four kinds need the first 512 bytes; an HFS+ header at
// byte 1024 can still take precedence over an NTFS-shaped block, so up to 1026 are given.
constexpr size_t kProbeBytes = 1026;

bool HasBootSignature(const qx::CByteView& v) { return v.GetU8(510) == 0x55 && v.GetU8(511) == 0xAA; }

}  // namespace

FileSystemType ClassifyBootSector(const uint8_t* data, size_t size, bool allowExfat) {
  const qx::CByteView v(data, size);
  if (size < kSectorBytes || !HasBootSignature(v)) return FS_TYPE_UNKNOWN;
  switch (qx::RecogniseBootSector(data, std::min(size, kProbeBytes))) {
    case qx::BootSectorKind::Ntfs:
      return FS_TYPE_NTFS;
    case qx::BootSectorKind::Fat32:
      return FS_TYPE_FAT32;
    case qx::BootSectorKind::Fat16:
      return FS_TYPE_FAT16;
    case qx::BootSectorKind::Exfat:
      return allowExfat ? FS_TYPE_EXFAT : FS_TYPE_UNKNOWN;
    default:
      return FS_TYPE_UNKNOWN;
  }
}

std::wstring ReadFatLabel(const uint8_t* data, size_t size, size_t offset) {
  const qx::CByteView v(data, size);
  // The 11 bytes must all lie inside the data, or the label is empty. The count below stops at 11
  // because a full label has no terminator and other boot-sector fields follow it.
  const uint8_t* p = v.Ptr(offset, 11);
  if (p == nullptr) return std::wstring();
  size_t n = 0;
  while (n < 11 && p[n] != 0) ++n;
  return qx::AnsiToWide(reinterpret_cast<const char*>(p), n);
}

uint64_t BootSectorVolumeSectors(const uint8_t* data, size_t size, FileSystemType kind) {
  const qx::CByteView v(data, size);
  switch (kind) {
    case FS_TYPE_NTFS:
      return v.GetU64LE(0x28) + 1;
    case FS_TYPE_FAT32:
      return v.GetU32LE(0x20);
    case FS_TYPE_FAT16: {
      // A small FAT16 volume leaves the 32-bit count 0: one of 40000 sectors has 0 at 0x20 and
      // 40000 at 0x13.
      const uint32_t total = v.GetU32LE(0x20);
      return total != 0 ? total : v.GetU16LE(0x13);
    }
    case FS_TYPE_EXFAT:
      return v.GetU64LE(0x48);
    default:
      return 0;
  }
}

// On success StartSector + HiddenSectors equals s, the sum LostPartitionByteOffset builds on: a
// boot sector at 206848 with 2048 hidden sectors gives StartSector 204800. On false, out is left
// untouched.
bool BuildDeepCandidate(const uint8_t* data, size_t size, uint64_t s, PartitionEntry* out) {
  const FileSystemType kind = ClassifyBootSector(data, size, true);
  if (kind == FS_TYPE_UNKNOWN || out == nullptr) return false;
  const qx::CByteView v(data, size);
  uint64_t hidden = kind == FS_TYPE_EXFAT ? v.GetU64LE(0x40) : v.GetU32LE(0x1C);
  if (hidden > s) hidden = 0;  // counts from no sector of this disk
  out->Active = 0;
  out->Scheme = 0;
  out->Type = kind;
  out->HiddenSectors = hidden;
  out->StartSector = s - hidden;
  out->SectorCount = BootSectorVolumeSectors(data, size, kind);
  if (kind == FS_TYPE_FAT32)
    out->Name = ReadFatLabel(data, size, 0x47);
  else if (kind == FS_TYPE_FAT16)
    out->Name = ReadFatLabel(data, size, 0x2B);
  else
    out->Name.clear();
  return true;
}

uint64_t BackupBootSector(const uint8_t* data, size_t size, uint64_t s, int32_t kind,
                          uint32_t diskSectorSize) {
  const qx::CByteView v(data, size);
  uint64_t distance = 0;      // in the volume's own sectors
  uint64_t volumeSector = 0;  // their size
  if (kind == FS_TYPE_FAT32) {
    distance = v.GetU16LE(0x32);
    if (distance == 0xFFFF) distance = 0;  // no backup
    volumeSector = v.GetU16LE(0x0B);
  } else if (kind == FS_TYPE_EXFAT) {
    // The exFAT sector size is stored as a power of two, 9 to 12 for 512 to 4096 bytes. With shift
    // 12 on a disk of 512-byte sectors the backup lies 12 * 4096 / 512 = 96 disk sectors after s.
    distance = 12;
    const uint8_t shift = v.GetU8(0x6C);
    volumeSector = shift >= 9 && shift <= 12 ? uint64_t{1} << shift : 0;
  } else if (kind == FS_TYPE_NTFS) {
    distance = v.GetU64LE(0x28);
    volumeSector = v.GetU16LE(0x0B);
  }
  if (distance == 0 || volumeSector == 0 || diskSectorSize == 0) return 0;
  if (distance > UINT64_MAX / volumeSector) return 0;
  const uint64_t bytes = distance * volumeSector;
  // A FAT32 backup 6 sectors of 512 bytes in lies at byte 3072, which is no sector boundary on a
  // disk of 4096-byte sectors, so the answer is 0.
  if (bytes % diskSectorSize != 0) return 0;
  const uint64_t sectors = bytes / diskSectorSize;
  if (sectors > UINT64_MAX - s) return 0;
  return s + sectors;
}

bool LocateNtfsVolumeRecord(const uint8_t* boot, size_t size, uint64_t* byteOffset, uint32_t* recordSize) {
  const qx::CByteView v(boot, size);
  if (!v.Equals(3, "NTFS    ", 8) || !HasBootSignature(v)) return false;
  const uint32_t bytesPerSector = v.GetU16LE(0x0B);
  if (bytesPerSector < 256 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0)
    return false;
  // Sectors per cluster: a power of two up to 128, or (newer formats) 256 - n for 2^n.
  const uint8_t spcByte = v.GetU8(0x0D);
  uint64_t sectorsPerCluster = spcByte;
  if (spcByte > 0x80) {
    // 0xF8 gives shift 8, so 256 sectors per cluster. Shifts above 16 are refused, which also
    // keeps clusterBytes small enough for the products below.
    const unsigned shift = 256u - spcByte;
    if (shift > 16) return false;
    sectorsPerCluster = uint64_t{1} << shift;
  }
  if (sectorsPerCluster == 0) return false;
  const uint64_t clusterBytes = sectorsPerCluster * bytesPerSector;
  // The byte is signed: positive counts clusters per record, negative is a power of two in bytes.
  // 0xF6 is -10, so records of 1024 bytes. Zero gives 1 and -31 or lower leaves 0, and the range
  // check below refuses both.
  const auto c = static_cast<int8_t>(v.GetU8(0x40));
  uint64_t record = 0;
  if (c > 0)
    record = static_cast<uint64_t>(c) * clusterBytes;
  else if (-c < 31)
    record = uint64_t{1} << (-c);
  // A record must hold its header and a 512-byte fix-up stride.
  if (record < 512 || record > kMaxNtfsRecordBytes) return false;
  const uint64_t mftCluster = v.GetU64LE(0x30);
  // Keeps mftCluster * clusterBytes within half the 64-bit range, so adding the three records that
  // precede record 3 cannot overflow.
  if (mftCluster > (UINT64_MAX / 2) / clusterBytes) return false;
  *byteOffset = mftCluster * clusterBytes + 3 * record;
  *recordSize = static_cast<uint32_t>(record);
  return true;
}

std::wstring ParseNtfsVolumeLabel(uint8_t* record, size_t size) {
  if (record == nullptr || size < 0x30 || size > kMaxNtfsRecordBytes) return std::wstring();
  const qx::CByteView v(record, size);
  if (!v.Equals(0, "FILE", 4)) return std::wstring();
  // The last two bytes of every 512-byte stride are the update sequence number until the
  // saved words are put back; a label read before that loses its characters 255 and 256.
  if (!ApplyNtfsUpdateSequence(record, static_cast<uint32_t>(size))) return std::wstring();
  // Offset of the first attribute. A value below 0x18 would point into the record's own header, so
  // the walk starts at 0x38 instead.
  size_t off = v.GetU16LE(0x14);
  if (off < 0x18) off = 0x38;
  while (v.Has(off, 8)) {
    const uint32_t type = v.GetU32LE(off);
    const uint32_t length = v.GetU32LE(off + 4);
    // 0xFFFFFFFF marks the end of the attribute list. A zero length would keep the loop on the
    // same attribute forever.
    if (type == 0xFFFFFFFFu || length == 0) break;
    if (type == 0x60) {
      if (v.GetU8(off + 8) != 0) break;  // $VOLUME_NAME is always resident
      // The resident header gives the value's length and offset within the attribute.
      const uint32_t valueLength = v.GetU32LE(off + 0x10);
      const uint16_t valueOffset = v.GetU16LE(off + 0x14);
      // Must precede the subtraction below, which would wrap around if the value began past the
      // attribute's end.
      if (valueOffset >= length) break;
      size_t bytes = std::min<size_t>(valueLength, length - valueOffset);
      bytes = std::min<size_t>(bytes, kMaxLabelBytes);
      const qx::CByteView value = v.From(off + valueOffset, bytes);
      std::wstring label;
      // Stops before an odd last byte, since each character takes two.
      for (size_t i = 0; i + 1 < value.Size(); i += 2) {
        const uint16_t ch = value.GetU16LE(i);
        if (ch == 0) break;
        label.push_back(static_cast<wchar_t>(ch));
      }
      return label;
    }
    // Compared by subtraction so that off + length cannot overflow. The loop condition has ensured
    // off is within size, and off never passes size afterwards.
    if (length > size - off) break;
    off += length;
  }
  return std::wstring();
}

// Looks at the first slot alone: its type byte at 0x1C2 and its start at 0x1C6. Boot sectors end
// in the same signature, so the type and the small start have to tell a table apart. relativeStart
// may be null and is written only on success.
bool IsTableLikeSector(const uint8_t* sector, size_t size, uint32_t* relativeStart) {
  const qx::CByteView v(sector, size);
  if (size < kSectorBytes || !HasBootSignature(v)) return false;
  const uint8_t type = v.GetU8(0x1C2);
  if (type != 0x06 && type != 0x0B && type != 0x07 && !IsHiddenPartitionType(type)) return false;
  const uint32_t rel = v.GetU32LE(0x1C6);
  if (rel > kMaxTableRelativeStart) return false;
  if (relativeStart) *relativeStart = rel;
  return true;
}

double DeepSearchPercent(uint64_t nextSector, uint64_t diskSectors) {
  if (diskSectors == 0) return 0;
  // The next chunk may begin at or past the disk's end, which counts as finished.
  if (nextSector >= diskSectors) return 100;
  return static_cast<double>(nextSector) * 100.0 / static_cast<double>(diskSectors);
}

void SortKnownPartitions(std::vector<KnownPartitionRange>& known) {
  // The stable sort keeps equal first sectors in the order it finds them, so reversing beforehand
  // is what puts the later-added one first.
  std::reverse(known.begin(), known.end());
  std::stable_sort(known.begin(), known.end(),
                   [](const KnownPartitionRange& a, const KnownPartitionRange& b) {
                     return a.FirstSector < b.FirstSector;
                   });
}

// With no known partition there are no gaps, not one gap covering the disk. A partition at 2048 of
// 1000000 sectors followed by one at 1300000 gives the gap {1002048, 297952}.
std::vector<PartitionGap> BuildPartitionGaps(const std::vector<KnownPartitionRange>& sorted,
                                             uint64_t diskSectors) {
  std::vector<PartitionGap> gaps;
  if (sorted.empty()) return gaps;
  const auto threshold = static_cast<int64_t>(kMinGapSectors);
  if (static_cast<int64_t>(sorted.front().FirstSector) >= threshold)
    gaps.push_back({0, sorted.front().FirstSector});
  for (size_t i = 1; i < sorted.size(); ++i) {
    const KnownPartitionRange& a = sorted[i - 1];
    const KnownPartitionRange& b = sorted[i];
    const uint64_t end = a.FirstSector + a.SectorCount;
    // Taken as signed because partitions may overlap: when b begins before a ends, the wrapped
    // difference turns negative and fails the threshold instead of passing as a huge gap.
    const int64_t d = static_cast<int64_t>(b.FirstSector - end);
    if (d >= threshold) gaps.push_back({end, static_cast<uint64_t>(d)});
  }
  if (diskSectors > 0) {
    const KnownPartitionRange& last = sorted.back();
    const uint64_t end = last.FirstSector + last.SectorCount;
    // Negative when the last partition reaches past the disk's end, and then no trailing gap is
    // added.
    const int64_t d = static_cast<int64_t>(diskSectors - end);
    if (d >= threshold) gaps.push_back({end, static_cast<uint64_t>(d)});
  }
  return gaps;
}

// Values from known partitions come first, in disk order, and repeats are dropped. Hidden values
// 2048, 2048 and 63 on a disk that is not GPT give 2048, 63, 1024, 4096: the last partition's 63
// is skipped, then added from the fixed list.
std::vector<uint32_t> BuildCandidateOffsets(const std::vector<KnownPartitionRange>& sorted, int scheme) {
  std::vector<uint32_t> offsets;
  auto add = [&offsets](uint32_t v) {
    if (std::find(offsets.begin(), offsets.end(), v) == offsets.end()) offsets.push_back(v);
  };
  // Written as i + 1 so that an empty list does not wrap size() - 1 around.
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    if (sorted[i].HiddenSectors < kMaxCandidateHidden) add(sorted[i].HiddenSectors);
  if (scheme == 2) {
    offsets.push_back(0);
  } else {
    for (uint32_t v : {63u, 1024u, 2048u, 4096u}) add(v);
  }
  return offsets;
}

}  // namespace lostpart
