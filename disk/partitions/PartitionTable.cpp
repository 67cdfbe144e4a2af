// MBR, extended-chain and GPT reader.
#include "disk/partitions/PartitionTable.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "common/trace.h"
#include "disk/fscodes.h"
#include "disk/partitions/partition_limits.h"
#include "platform/qx_blockinfo.h"
#include "platform/qx_bytes.h"
#include "platform/qx_drivemap.h"

namespace {

// Slot i starts at 446 + 16 * i, so the four slots end at 510, exactly where the two signature
// bytes begin.
constexpr uint32_t kMbrSlotsOffset = 446;
constexpr uint32_t kMbrSlotSize = 16;
constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr uint8_t kTypeHfsPlus = 0xAF;

// Both types lead ReadFromSource and ReadExtendedChain into the same chain walk and never become
// entries themselves.
bool IsExtendedType(uint8_t t) { return t == 0x05 || t == 0x0F; }

qx::CByteView View(const std::vector<uint8_t>& b) { return qx::CByteView(b.data(), b.size()); }

// The signature stays at bytes 510 and 511 whatever the sector size, so a 4096-byte sector is
// tested there too, not at its end.
bool HasBootSignature(const std::vector<uint8_t>& sector) {
  const qx::CByteView v = View(sector);
  return v.GetU8(510) == 0x55 && v.GetU8(511) == 0xAA;
}

// A power of two has a single bit set, so s & (s - 1) is 0: 4096 & 4095 gives 0, while 3072 & 3071
// gives 2048 and is refused. Zero would pass that test but already fails the minimum.
bool ValidSectorSize(uint32_t s) {
  return s >= partlimits::kMinSectorSize && s <= partlimits::kMaxSectorSize && (s & (s - 1)) == 0;
}

// One MBR or EBR slot.
struct Slot {
  uint8_t boot;
  uint8_t type;
  uint32_t start;
  uint32_t count;
};

// Slot fields: boot flag (byte 0), type (4), first sector (8), sector count (12).
Slot SlotAt(const std::vector<uint8_t>& sector, int i) {
  const qx::CByteView p =
      View(sector).Sub(kMbrSlotsOffset + kMbrSlotSize * static_cast<size_t>(i), kMbrSlotSize);
  return Slot{p.GetU8(0), p.GetU8(4), p.GetU32LE(8), p.GetU32LE(12)};
}

}  // namespace

bool CMemoryDiskSource::ReadAt(uint64_t offset, void* buffer, uint32_t len) {
  // The offset is compared first so that the subtraction cannot wrap. With 1000 bytes, offset 600
  // and len 500, 500 > 400 fails and the buffer stays untouched.
  if (offset > m_uSize || len > m_uSize - offset) return false;
  std::memcpy(buffer, m_pData + offset, len);
  return true;
}

// The members keep their defaults (length 0, sector size 512) when a query fails or answers an
// unusable value. The two probe reads go through ReadAt, so handle and sector size must be set
// before them.
CHandleDiskSource::CHandleDiskSource(qx::FileHandle h) : m_hDisk(h) {
  int64_t len = 0;
  if (qx::GetDeviceLength(h, &len) && len > 0) m_uLength = static_cast<uint64_t>(len);
  uint32_t ss = 512;
  if (qx::GetLogicalSectorSize(h, &ss) && ValidSectorSize(ss)) m_uSectorSize = ss;
  if (!qx::IsBlockDeviceHandle(h)) {
    // An image file has no sector size of its own: a GPT header at 4096 and none at 512
    // is the image of a 4Kn disk.
    char sig[8];
    const bool at512 = ReadAt(512, sig, 8) && std::memcmp(sig, "EFI PART", 8) == 0;
    const bool at4096 = !at512 && ReadAt(4096, sig, 8) && std::memcmp(sig, "EFI PART", 8) == 0;
    if (at4096) m_uSectorSize = 4096;
  }
}

// Works in three steps: widen the range to sector borders, seek to the first border, then read
// either straight into the caller's buffer or through a temporary one. It moves the position of
// the handle it shares with its owner.
bool CHandleDiskSource::ReadAt(uint64_t offset, void* buffer, uint32_t len) {
  // A block device reads whole logical sectors only: read the sectors that cover the
  // range and copy the part asked for.
  const uint64_t ss = m_uSectorSize;
  const uint64_t first = offset / ss * ss;
  // The limit keeps the rounding below from wrapping and the seek position within a signed 64-bit
  // number.
  if (offset > static_cast<uint64_t>(INT64_MAX) - len - ss) return false;
  // Offset 512 with len 8 on 4096-byte sectors gives first = 0 and span = 4096; the 8 bytes are
  // then copied from position 512 of the temporary buffer.
  const uint64_t span = (offset + len + ss - 1) / ss * ss - first;
  if (span > UINT32_MAX) return false;
  if (!qx::SeekHandle(m_hDisk, static_cast<int64_t>(first), qx::SeekOrigin::Begin, nullptr)) return false;
  uint32_t got = 0;
  // A range already on sector borders needs no temporary buffer.
  if (first == offset && span == len) return qx::ReadFromHandle(m_hDisk, buffer, len, &got) && got == len;
  std::vector<uint8_t> tmp(span);
  // A short read is accepted as long as it covers the requested bytes, which matters for an image
  // whose length is no multiple of the sector size.
  if (!qx::ReadFromHandle(m_hDisk, tmp.data(), static_cast<uint32_t>(span), &got) ||
      got < offset - first + len)
    return false;
  std::memcpy(buffer, tmp.data() + (offset - first), len);
  return true;
}

// Needs 16 readable bytes. The first three fields are turned from little-endian, so leading bytes
// 01 02 03 04 print as 04030201; the last eight print in stored order. The text is 38 characters,
// which with its terminator fits the buffer of 40.
std::wstring GuidToString(const uint8_t* bytes16) {
  const qx::CByteView b(bytes16, 16);
  wchar_t buf[40];
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b.GetU32LE(0), b.GetU16LE(4),
                b.GetU16LE(6), b.GetU8(8), b.GetU8(9), b.GetU8(10), b.GetU8(11), b.GetU8(12), b.GetU8(13),
                b.GetU8(14), b.GetU8(15));
  return buf;
}

namespace {

// "\\?\Volume{GUID}\" -> "{GUID}"
std::wstring GuidOfPath(const std::wstring& path) {
  const size_t open = path.find(L'{');
  const size_t close = path.find(L'}');
  // Text without a complete pair of braces gives an empty string, which the callers take as "no
  // volume".
  if (open == std::wstring::npos || close == std::wstring::npos || close < open) return {};
  return path.substr(open, close - open + 1);
}

// Rebuilds the full volume path, trailing backslash included, as the key for the drive map. An
// empty GUID is refused before the map is asked.
bool FindVolumeByGuid(const std::wstring& guid, qx::MappedVolume* out) {
  if (guid.empty()) return false;
  return qx::CDriveMap::Instance().FindVolumeByGuidPath(L"\\\\?\\Volume" + guid + L"\\", out);
}

}  // namespace

std::wstring GetVolumeGuidOfPartition(int disk, uint64_t startSector, uint32_t sectorSize) {
  // Rules out a product that wraps, which could match a volume at an unrelated offset.
  if (sectorSize == 0 || startSector > UINT64_MAX / sectorSize) return {};
  for (const qx::MappedVolume& v : qx::CDriveMap::Instance().Volumes()) {
    // A negative offset must be ruled out before the cast, which would turn it into a huge
    // positive one. Only an exact match counts: a volume that starts inside the partition is not
    // found.
    if (v.diskNumber == disk && v.offsetOnDisk >= 0 &&
        static_cast<uint64_t>(v.offsetOnDisk) == startSector * sectorSize)
      return GuidOfPath(v.volumeGuidPath);
  }
  return {};
}

std::wstring GetVolumeLabelByGuid(const std::wstring& guid) {
  qx::MappedVolume v;
  return FindVolumeByGuid(guid, &v) ? qx::GetBlockDeviceLabel(v.devicePath) : std::wstring();
}

bool HasMountPath(const std::wstring& volumeGuidPath) {
  qx::MappedVolume v;
  if (!FindVolumeByGuid(GuidOfPath(volumeGuidPath), &v)) return false;
  return v.letter != 0 || !v.mountPoint.empty();
}

bool LookupVolumeInDriveMap(int disk, uint64_t byteOffset, PartitionVolumeInfo* out) {
  // A sector size of 1 makes the sector number a byte offset, so the same search serves both
  // units.
  out->VolumeGuid = GetVolumeGuidOfPartition(disk, byteOffset, 1);
  if (out->VolumeGuid.empty()) return false;
  // HasMountPath expects a whole volume path and cuts the GUID out again, hence the wrapping here.
  out->HasMountPath = HasMountPath(L"\\\\?\\Volume" + out->VolumeGuid + L"\\");
  out->Label = GetVolumeLabelByGuid(out->VolumeGuid);
  return true;
}

PartitionTable::PartitionTable() : m_fnLookup(LookupVolumeInDriveMap) {}
PartitionTable::~PartitionTable() = default;

void PartitionTable::RemoveAll() { m_arrEntries.clear(); }

void PartitionTable::SetVolumeLookup(PartitionVolumeLookup lookup) {
  m_fnLookup = lookup ? std::move(lookup) : PartitionVolumeLookup(LookupVolumeInDriveMap);
}

// Entries stand in the order they were read and are not sorted by position, so this is the end of
// the last one listed, not necessarily the highest end on the disk.
uint64_t PartitionTable::GetLastPartitionEnd() const {
  if (m_arrEntries.empty()) return 0;
  return m_arrEntries.back()->StartSector + m_arrEntries.back()->SectorCount;
}

bool PartitionTable::HasActivePartition() const {
  for (const auto& e : m_arrEntries) {
    if (e->Active) return true;
  }
  return false;
}

// Sectors are counted in BytesPerSector, which the last ReadFromSource set, so the table should
// have been read from the same disk first. A count of zero, or a size beyond 32 bits, gives null.
std::unique_ptr<uint8_t[]> PartitionTable::ReadSectors(qx::FileHandle h, uint64_t firstSector,
                                                       uint32_t count) const {
  const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint32_t>(BytesPerSector);
  if (count == 0 || bytes > UINT32_MAX || firstSector > UINT64_MAX / static_cast<uint32_t>(BytesPerSector))
    return nullptr;
  CHandleDiskSource src(h);
  auto buf = std::make_unique<uint8_t[]>(bytes);
  if (!src.ReadAt(firstSector * static_cast<uint32_t>(BytesPerSector), buf.get(),
                  static_cast<uint32_t>(bytes)))
    return nullptr;
  return buf;
}

void PartitionTable::Note(const wchar_t* problem) {
  // The first problem is kept, since later ones may only follow from it; ReadFromSource clears it
  // at the start of each read.
  if (LastProblem.empty()) LastProblem = problem;
}

int PartitionTable::ReadHardDiskMBR(int disk) {
  wchar_t path[40];
  std::swprintf(path, 40, L"\\\\.\\PhysicalDrive%d", disk);
  qx::FileHandle h = qx::OpenDeviceForRead(path);
  DebugPrint(L"ReadHardDiskMBR Disk %d\n", disk);
  if (h == qx::kInvalidHandle) return 0;
  CHandleDiskSource src(h);
  const int r = ReadFromSource(src, disk);
  // The source does not own the handle, so it is closed here, once the read is over.
  qx::CloseFileHandle(h);
  return r;
}

// Yields 0 both when the field is 0 and when the sector cannot be read, so callers cannot tell the
// two apart.
uint64_t PartitionTable::ReadHiddenSectors(IDiskSource& src, uint64_t sector, uint32_t ss) {
  if (sector > UINT64_MAX / ss) return 0;
  std::vector<uint8_t> buf(ss);
  if (!src.ReadAt(sector * ss, buf.data(), ss)) return 0;
  return View(buf).GetU32LE(28);  // hidden-sectors field of a boot sector
}

// The two schemes use the lookup differently. A GPT entry keeps its own name, has its unique GUID
// replaced by that of a found volume, and counts as hidden unless that volume has a mount path. An
// MBR entry takes GUID and label from the volume and stays unchanged when none is found.
void PartitionTable::AddVolumeData(PartitionEntry& e, int disk, uint32_t ss, bool gpt) {
  PartitionVolumeInfo info;
  const bool found = e.StartSector <= UINT64_MAX / ss && m_fnLookup &&
                     m_fnLookup(disk, e.StartSector * ss, &info) && !info.VolumeGuid.empty();
  if (gpt) {
    if (found) e.VolumeGuid = info.VolumeGuid;
    if (!e.Hidden && !(found && info.HasMountPath)) e.Hidden = 1;
    return;
  }
  if (!found) return;
  e.VolumeGuid = info.VolumeGuid;
  // The caller sets UnmountedHfs from the partition type before calling, so that a mount path can
  // clear it here.
  if (info.HasMountPath) e.UnmountedHfs = 0;
  e.Name = info.Label;
}

// EBRs read so far along one chain and the links followed; the chain ends at the first
// EBR read twice or at the link cap.
struct PartitionTable::ChainState {
  std::set<uint64_t> visited;
  int links = 0;
};

// Appends to the entries already held. The result says only that sector 0 was readable and signed:
// it is 1 even if the GPT or a chain failed, and LastProblem then tells why.
int PartitionTable::ReadFromSource(IDiskSource& src, int disk) {
  LastProblem.clear();
  const uint32_t ss = ValidSectorSize(src.SectorSize()) ? src.SectorSize() : 512;
  // Must be set before any GPT or chain is read, because ReadGpt and ReadExtendedChain take their
  // sector size from this member.
  BytesPerSector = static_cast<int32_t>(ss);
  std::vector<uint8_t> mbr(ss);
  if (!src.ReadAt(0, mbr.data(), ss) || !HasBootSignature(mbr)) return 0;

  bool gptRead = false;
  for (int i = 0; i < 4; ++i) {
    const Slot s = SlotAt(mbr, i);
    // An empty slot is passed over, but a typed slot with no sectors ends the walk, so the slots
    // behind it are not looked at.
    if (s.type == 0) continue;
    if (s.count == 0) break;
    if (s.type == kTypeGptProtective) {
      // One disk has one GPT: a second protective slot does not list it twice.
      if (!gptRead) {
        DebugPrint(L"Found GPT Partiton\n");
        ReadGpt(src, disk);
        gptRead = true;
      }
      Scheme = 2;
    } else if (IsExtendedType(s.type)) {
      // Each extended slot gets a fresh state, so the link cap and the visited set apply per
      // chain, not per disk.
      ChainState st;
      ReadExtendedChain(src, s.start, s.start, disk, st);
    } else {
      Scheme = 1;
      auto e = std::make_unique<PartitionEntry>();
      e->Disk = disk;
      e->Active = s.boot == 0x80;
      e->Type = s.type;
      e->Scheme = 1;
      e->BytesPerSector = static_cast<int32_t>(ss);
      e->StartSector = s.start;
      e->SectorCount = s.count;
      e->HiddenSectors = ReadHiddenSectors(src, s.start, ss);
      e->Hidden = IsHiddenPartitionType(s.type) ? 1 : 0;
      e->UnmountedHfs = s.type == kTypeHfsPlus ? 1 : 0;
      AddVolumeData(*e, disk, ss, false);
      DebugPrint(L"Find Partition size=%ls type=%x\n", e->GetSizeText().c_str(), s.type);
      m_arrEntries.push_back(std::move(e));
    }
  }
  return 1;
}

// Returns 1 when this very EBR holds a logical partition, whatever deeper ones hold; the caller
// uses that to decide on its fallback. Each link is one level of recursion, so the link cap also
// bounds the stack depth.
int PartitionTable::ReadExtendedChain(IDiskSource& src, uint64_t ebrSector, uint64_t extendedStart, int disk,
                                      ChainState& st) {
  const uint32_t ss = static_cast<uint32_t>(BytesPerSector);
  if (st.links >= partlimits::kMaxExtendedLinks) {
    Note(L"the extended-partition chain is longer than the reader follows");
    return 0;
  }
  // insert reports false for a sector already in the set, which is how a link back to an earlier
  // EBR is noticed.
  if (!st.visited.insert(ebrSector).second) {
    Note(L"the extended-partition chain loops");
    return 0;
  }
  ++st.links;
  std::vector<uint8_t> ebr(ss);
  if (ebrSector > UINT64_MAX / ss || !src.ReadAt(ebrSector * ss, ebr.data(), ss)) {
    Note(L"an extended-partition link points to a sector that cannot be read");
    return 0;
  }
  if (!HasBootSignature(ebr)) return 0;

  int found = 0;
  uint64_t lastEnd = 0;
  for (int i = 0; i < 4; ++i) {
    const Slot s = SlotAt(ebr, i);
    if (s.type == 0) continue;
    if (s.count == 0) break;
    if (IsExtendedType(s.type)) {
      // Links count from the start of the extended partition, not from this EBR: start 2048 and
      // link 20480 lead to sector 22528. Both terms come from 32-bit fields, so the 64-bit sum
      // cannot wrap.
      const uint64_t next = extendedStart + s.start;
      const int r = ReadExtendedChain(src, next, extendedStart, disk, st);
      // The computed link held no logical partition: try an EBR right behind the logical
      // partition of this EBR.
      if (r == 0 && lastEnd != 0) ReadExtendedChain(src, lastEnd, extendedStart, disk, st);
    } else {
      found = 1;
      auto e = std::make_unique<PartitionEntry>();
      e->Disk = disk;
      e->InExtended = 1;
      e->Active = s.boot == 0x80;
      e->Type = s.type;
      e->Scheme = 1;
      e->BytesPerSector = static_cast<int32_t>(ss);
      // Counted from this EBR, unlike links: an EBR at 22528 with a slot start of 2048 puts the
      // partition at 24576.
      e->StartSector = ebrSector + s.start;
      e->SectorCount = s.count;
      e->HiddenSectors = ReadHiddenSectors(src, e->StartSector, ss);
      e->Hidden = IsHiddenPartitionType(s.type) ? 1 : 0;
      e->UnmountedHfs = s.type == kTypeHfsPlus ? 1 : 0;
      AddVolumeData(*e, disk, ss, false);
      lastEnd = e->StartSector + e->SectorCount;
      m_arrEntries.push_back(std::move(e));
    }
  }
  return found;
}

// Needs BytesPerSector to be set, since both header and array are located by it. Returns 0 only
// when the header is unreadable or refused; an array cut short keeps the entries read so far and
// still returns 1.
int PartitionTable::ReadGpt(IDiskSource& src, int disk) {
  const uint32_t ss = static_cast<uint32_t>(BytesPerSector);
  std::vector<uint8_t> hdr(ss);
  if (!src.ReadAt(ss, hdr.data(), ss)) {
    Note(L"the GPT header cannot be read");
    return 0;
  }
  // GPT header: signature (0), reserved (20), own sector (24), first usable sector (40),
  // entry array sector (72), entry count (80), entry size (84).
  const qx::CByteView h = View(hdr);
  const uint32_t entrySize = h.GetU32LE(84);
  const uint32_t entryCount = h.GetU32LE(80);
  const uint64_t arrayLba = h.GetU64LE(72);
  const uint32_t cappedCount =
      entryCount < partlimits::kMaxGptEntries ? entryCount : partlimits::kMaxGptEntries;
  // Rounded up to whole sectors: 4 entries take 512 bytes, one 512-byte sector, so the first
  // usable sector must be at least 3.
  const uint64_t arraySectors =
      (static_cast<uint64_t>(cappedCount) * partlimits::kGptEntrySize + ss - 1) / ss;
  // The header's own sector is 1 and the array follows it at 2; the first usable sector
  // lies behind the array (34 on 512-byte sectors, 6 on 4096-byte sectors).
  if (!h.Equals(0, "EFI PART", 8) || entrySize != partlimits::kGptEntrySize || arrayLba != 2 ||
      h.GetU64LE(24) != 1 || h.GetU64LE(40) < arrayLba + arraySectors || h.GetU32LE(20) != 0) {
    Note(L"the GPT header is not valid");
    return 0;
  }

  std::vector<uint8_t> entry(partlimits::kGptEntrySize);
  std::vector<uint8_t> boot(partlimits::kBootProbeSectors * ss);
  for (uint32_t i = 0; i < cappedCount; ++i) {
    // Entry 5 on 512-byte sectors lies at 2 * 512 + 5 * 128 = 1664.
    if (!src.ReadAt(arrayLba * ss + static_cast<uint64_t>(i) * partlimits::kGptEntrySize, entry.data(),
                    partlimits::kGptEntrySize)) {
      Note(L"the GPT entry array is cut short");
      break;
    }
    // GPT entry: type GUID (0), unique GUID (16), first sector (32), last sector (40),
    // attributes (48), UTF-16 name (56).
    const qx::CByteView p = View(entry);
    static const uint8_t kZero[16] = {};
    if (p.Equals(0, kZero, 16)) continue;  // an unused slot; used ones may follow
    const uint64_t first = p.GetU64LE(32);
    const uint64_t last = p.GetU64LE(40);
    // Beyond dropping bad ranges, this keeps the count below from wrapping to 0, which a range
    // from 0 to the largest sector number would cause.
    if (first == 0 || last < first) continue;  // a corrupt entry: skipped, the walk goes on
    const uint64_t attrs = p.GetU64LE(48);
    auto e = std::make_unique<PartitionEntry>();
    e->TypeGuid = GuidToString(entry.data());
    e->VolumeGuid = GuidToString(entry.data() + 16);
    e->Active = (attrs & 1) != 0;
    e->Scheme = 2;
    e->BytesPerSector = static_cast<int32_t>(ss);
    e->StartSector = first;
    // The last sector belongs to the partition, hence the + 1: 2048 to 4095 is 2048 sectors.
    e->SectorCount = last - first + 1;
    // A name that fills its field has no terminator, so the count has to end the loop.
    for (uint32_t c = 0; c < partlimits::kGptNameChars; ++c) {
      const wchar_t ch = static_cast<wchar_t>(p.GetU16LE(56 + 2 * c));
      if (ch == 0) break;
      e->Name.push_back(ch);
    }
    e->Disk = disk;
    e->Hidden = (attrs >> 63) != 0 ? 1 : 0;
    AddVolumeData(*e, disk, ss, true);
    // When the probe cannot be read in full, for example because the partition starts too near the
    // end of the disk, the entry is still listed and only its file system type stays unset.
    if (first <= UINT64_MAX / ss && src.ReadAt(first * ss, boot.data(), static_cast<uint32_t>(boot.size()))) {
      e->Type = GetBootSectorFsType(boot.data(), boot.size());
      e->UnmountedHfs = (e->Type & 0xFF) == 0xAF ? 1 : 0;
    }
    m_arrEntries.push_back(std::move(e));
  }
  return 1;
}
