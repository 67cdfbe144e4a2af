// HFS+ journal scan: loading the journal, walking its pending and expired block lists and
// reporting the file records of the catalog leaf nodes they hold. Every size, count and
// position below comes from the disk and is checked against the bytes it refers to before
// it is used.
#include "disk/fs/hfsplus/HFSPlusJournal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/text_functions.h"
#include "disk/fs/hfsplus/HFSPlusLimits.h"
#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "platform/qx_bytes.h"
#include "platform/qx_strings.h"

namespace hfsjournal {

uint32_t Checksum(const uint8_t* data, size_t length) {
  uint32_t c = 0;
  for (size_t i = 0; i < length; ++i) c = (c << 8) ^ (c + data[i]);
  return ~c;
}

BlockListHeader ReadBlockListHeader(const uint8_t* p) {
  const qx::CByteView v(p, kBlockListChecksumBytes);
  BlockListHeader b;
  b.max_blocks = v.GetU16LE(0);
  b.num_blocks = v.GetU16LE(2);
  b.bytes_used = static_cast<int32_t>(v.GetU32LE(4));
  b.checksum = v.GetU32LE(8);
  b.flags = v.GetU32LE(12);
  return b;
}

bool BlockListChecksumMatches(const uint8_t* p) {
  uint8_t copy[kBlockListChecksumBytes];
  std::memcpy(copy, p, sizeof copy);
  const uint32_t saved = qx::CByteView(copy, sizeof copy).GetU32LE(8);
  std::memset(copy + 8, 0, 4);
  return Checksum(copy, sizeof copy) == saved;
}

}  // namespace hfsjournal

using namespace hfsjournal;

namespace {

constexpr uint64_t kKilledBlock = ~uint64_t{0};
// Bytes of the JournalInfoBlock read from the volume, and the part of it kept.
constexpr uint32_t kInfoBlockRead = 4096;
// The journal is read from the device in pieces of this size.
constexpr uint32_t kReadPiece = 1u << 20;

JournalHeader ReadJournalHeader(const std::vector<uint8_t>& journal) {
  const qx::CByteView v(journal.data(), journal.size());
  JournalHeader h;
  h.magic = v.GetU32LE(0);
  h.endian = v.GetU32LE(4);
  h.start = v.GetU64LE(8);
  h.end = v.GetU64LE(16);
  h.size = v.GetU64LE(24);
  h.blhdr_size = v.GetU32LE(32);
  h.checksum = v.GetU32LE(36);
  h.jhdr_size = v.GetU32LE(40);
  return h;
}

// Every position the scans take from the header lies inside the loaded journal: the
// header block, the ring behind it, and the start and end inside that ring.
bool HeaderFits(const JournalHeader& h, size_t loaded) {
  return h.size <= loaded && h.jhdr_size >= kJournalHeaderBytes && h.jhdr_size < h.size &&
         h.start >= h.jhdr_size && h.start < h.size && h.end >= h.jhdr_size && h.end < h.size;
}

void WriteJournalStart(std::vector<uint8_t>* journal, uint64_t start) {
  for (int i = 0; i < 8; ++i) (*journal)[8 + i] = static_cast<uint8_t>(start >> (8 * i));
}

// Offset of record i (from 1) of a node; 0 when it is not valid.
uint32_t JournalNodeRecordOffset(const qx::CByteView& node, uint32_t i) {
  const uint64_t slot = uint64_t{2} * i;
  if (slot > node.Size() || node.Size() - slot < 14) return 0;
  const uint32_t pos = static_cast<uint32_t>(node.Size() - slot);
  const uint32_t off = node.GetU16BE(pos);
  if (off < 14 || off >= node.Size() || off == pos) return 0;
  return off;
}

// Chunks of the data area seen as a ring.
class ChunkRing {
 public:
  ChunkRing(const uint8_t* data, uint32_t count) : m_data(data), m_count(count) {}
  uint32_t Next(uint32_t c) const { return c + 1 == m_count ? 0 : c + 1; }
  uint32_t Prev(uint32_t c) const { return c == 0 ? m_count - 1 : c - 1; }
  bool IsFiller(uint32_t c) const {
    const uint8_t* p = m_data + uint64_t{c} * kChunkBytes;
    for (uint32_t i = 0; i < kChunkBytes; ++i)
      if (p[i] != kFillerByte) return false;
    return true;
  }
  // Bytes 4 to 7 of a chunk, where a block list header keeps bytes_used.
  bool HasCount(uint32_t c) const {
    const uint8_t* p = m_data + uint64_t{c} * kChunkBytes;
    return (p[4] | p[5] | p[6] | p[7]) != 0;
  }
  // Moves forward from c over chunks whose filler state is filler, stopping at the first
  // that differs or when the walk comes back to origin.
  uint32_t Skip(uint32_t c, bool filler, uint32_t origin) const {
    while (IsFiller(c) == filler) {
      c = Next(c);
      if (c == origin) break;
    }
    return c;
  }

 private:
  const uint8_t* m_data;
  uint32_t m_count;
};

}  // namespace

uint32_t FindExpiredJournalStart(const uint8_t* data, uint32_t length, uint32_t pos) {
  if (!data || length == 0 || pos < kScanStep) return 0;
  const uint32_t count = length / kChunkBytes;
  if (count == 0 || pos / kChunkBytes >= count) return 0;
  const ChunkRing ring(data, count);
  const uint32_t p = pos / kChunkBytes;
  // The first filler chunk from p on.
  uint32_t f = p;
  bool found = false;
  for (uint32_t k = 0; k < count; ++k) {
    if (ring.IsFiller(f)) {
      found = true;
      break;
    }
    f = ring.Next(f);
  }
  if (!found) return 0;
  // Backward from the chunk before it to the chunk that holds a byte count. Reaching the
  // chunk before p means the data after p is the older journal: the walk moves forward to
  // the padding of the next block list there and goes on backward from it. Each chunk is
  // visited a bounded number of times, so a ring of crafted runs ends too.
  const uint32_t beforeP = ring.Prev(p);
  uint32_t c = ring.Prev(f);
  for (uint64_t budget = uint64_t{3} * count; budget > 0 && c != f; --budget) {
    if (c == beforeP) {
      uint32_t g = ring.Skip(c, false, c);
      g = ring.Skip(g, true, c);
      g = ring.Skip(g, false, c);
      if (g == c) return 0;
      c = ring.Prev(g);
      if (c == f) break;
    }
    if (ring.HasCount(c)) return c * kChunkBytes;
    c = ring.Prev(c);
  }
  return 0;
}

uint32_t CHFSPlusVolume::GetJournalInfoFlags() const {
  return qx::CByteView(m_aJournalInfo, 180).GetU32BE(0);
}
uint64_t CHFSPlusVolume::GetJournalOffset() const { return qx::CByteView(m_aJournalInfo, 180).GetU64BE(36); }
uint64_t CHFSPlusVolume::GetJournalSize() const { return qx::CByteView(m_aJournalInfo, 180).GetU64BE(44); }

bool CHFSPlusVolume::ReadJournalInfoBlock() {
  if ((m_VolumeHeader.attributes & kVolumeJournaledBit) == 0) return false;
  std::vector<uint8_t> raw(kInfoBlockRead);
  const uint64_t off = uint64_t{m_VolumeHeader.journalInfoBlock} * m_VolumeHeader.blockSize;
  if (ReadAt(raw.data(), kInfoBlockRead, off) != kInfoBlockRead) return false;
  std::memcpy(m_aJournalInfo, raw.data(), sizeof m_aJournalInfo);
  return true;
}

bool CHFSPlusVolume::LoadJournal() {
  if (!m_vJournal.empty()) return false;
  const uint32_t flags = GetJournalInfoFlags();
  if ((flags & kJournalInFS) == 0 || (flags & (kJournalOnOtherDevice | kJournalNeedInit)) != 0) {
    Trace("[LoadJournal] journal not in this volume.\n");
    return false;
  }
  const uint64_t offset = GetJournalOffset();
  const uint64_t size = GetJournalSize();
  // The journal is held in memory whole: its size must be a journal's, and it must lie
  // on the device.
  uint64_t bound = kMaxJournalBytes;
  int64_t deviceLength = 0;
  if (qx::GetDeviceLength(m_hVolume, &deviceLength) && deviceLength >= 0) {
    const uint64_t avail = static_cast<uint64_t>(deviceLength) > m_uPartitionOffset
                               ? static_cast<uint64_t>(deviceLength) - m_uPartitionOffset
                               : 0;
    if (offset > avail) {
      Trace("[LoadJournal] journal offset past the device.\n");
      return false;
    }
    bound = std::min(bound, avail - offset);
  }
  if (size < kScanStep || size > bound) {
    Trace("[LoadJournal] journal size out of range.\n");
    return false;
  }
  try {
    m_vJournal.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    FreeJournal();
    return false;
  }
  for (uint64_t done = 0; done < size;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kReadPiece, size - done));
    if (ReadAt(m_vJournal.data() + done, piece, offset + done) != piece) {
      Trace("[LoadJournal] journal read failed.\n");
      FreeJournal();
      return false;
    }
    done += piece;
  }
  const JournalHeader h = ReadJournalHeader(m_vJournal);
  bool ok = h.magic == kJournalMagic && h.endian == kJournalEndian;
  if (ok) {
    // The checksum is computed with its own field as 0, which stays 0 in the buffer.
    std::memset(m_vJournal.data() + 36, 0, 4);
    ok = Checksum(m_vJournal.data(), kJournalHeaderBytes) == h.checksum;
  }
  if (ok) {
    ok = HeaderFits(h, m_vJournal.size());
    if (!ok) Trace("[LoadJournal] journal header out of range.\n");
  }
  if (!ok) {
    FreeJournal();
    return false;
  }
  return true;
}

void CHFSPlusVolume::FreeJournal() {
  m_vJournal.clear();
  m_vJournal.shrink_to_fit();
  m_setReportedIds.clear();
}

uint64_t CHFSPlusVolume::GetJournalUsedSize() {
  if (m_vJournal.empty()) return 0;
  JournalHeader h = ReadJournalHeader(m_vJournal);
  if (!HeaderFits(h, m_vJournal.size())) return 0;
  if (h.start == h.end) {
    // Nothing pending: start from the most recent block list still in the data area.
    const uint64_t area = h.size - h.jhdr_size;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(area, UINT32_MAX));
    const uint32_t p = static_cast<uint32_t>(h.end - h.jhdr_size);
    const uint32_t a = FindExpiredJournalStart(m_vJournal.data() + h.jhdr_size, length, p);
    if (a != 0 && a != p && length - a >= kScanStep) {
      h.start = h.jhdr_size + uint64_t{a};
      WriteJournalStart(&m_vJournal, h.start);
    }
  }
  if (h.start <= h.end) return h.end - h.start;
  return (h.size - h.start) + (h.end - h.jhdr_size);
}

void CHFSPlusVolume::ScanLiveBlockLists(IScanJournalCallback* callback) {
  if (!callback || m_vJournal.empty()) return;
  m_pCallback = callback;
  const JournalHeader h = ReadJournalHeader(m_vJournal);
  // The buffer can be filled by other means than LoadJournal: its header is checked again.
  if (!HeaderFits(h, m_vJournal.size()) || h.start == h.end) return;
  // The list of reported file IDs is kept from the catalog walk: a file the live catalog
  // still holds appears in the journal's copies of its nodes too, and is not lost.
  const uint64_t size = h.size;
  const uint8_t* journal = m_vJournal.data();
  uint64_t pos = h.start;
  bool wrapped = false;
  uint64_t progress = 0;
  std::vector<uint8_t> list;
  char line[256];
  for (;;) {
    callback->WaitWhilePaused();
    if (callback->IsStopped()) return;
    if (pos + kBlockListChecksumBytes > size) {
      Trace("block list header is end.\n");
      callback->OnScanEnd();
      return;
    }
    if (!BlockListChecksumMatches(journal + pos)) {
      Trace("block list header checksum is error.\n");
      callback->OnScanEnd();
      return;
    }
    const BlockListHeader b = ReadBlockListHeader(journal + pos);
    // A block list holds at least its own header and no more than the ring: anything
    // else would not move the walk on, or would copy past the journal.
    if (b.bytes_used < static_cast<int32_t>(kBlockListChecksumBytes) ||
        static_cast<uint64_t>(b.bytes_used) > size - h.jhdr_size) {
      Trace("block list bytes_used out of range.\n");
      callback->OnScanEnd();
      return;
    }
    const uint64_t used = static_cast<uint64_t>(b.bytes_used);
    if (wrapped && pos + used > h.start) return;
    std::snprintf(line, sizeof line, "block list head: block max=%d count=%d bytes=%d offset=%lld\n",
                  b.max_blocks, b.num_blocks, b.bytes_used, static_cast<long long>(pos));
    Trace(line);
    if (pos + used > size) {
      if (h.start < h.end) {
        Trace("start < end.\n");
        callback->OnScanEnd();
        return;
      }
      const uint64_t first = size - pos;
      const uint64_t rest = used - first;
      list.assign(journal + pos, journal + size);
      list.insert(list.end(), journal + h.jhdr_size, journal + h.jhdr_size + rest);
      pos = h.jhdr_size + rest;
      wrapped = true;
    } else {
      list.assign(journal + pos, journal + pos + used);
      pos += used;
    }
    ParseJournalBlockList(list.data(), static_cast<uint32_t>(used), h.blhdr_size);
    progress += used;
    callback->ReportPosition(progress);
    if (pos == h.end) return;
    if (pos + kBlockListChecksumBytes > size) {
      // A block list that ends exactly at the end of the ring is followed by the next one
      // at its beginning.
      if (pos == size && !wrapped && h.start > h.end) {
        pos = h.jhdr_size;
        wrapped = true;
        if (pos == h.end) return;
        continue;
      }
      Trace("block list header is end.\n");
      callback->OnScanEnd();
      return;
    }
  }
}

void CHFSPlusVolume::ScanExpiredBlockLists(IScanJournalCallback* callback) {
  if (!callback || m_vJournal.empty()) return;
  m_pCallback = callback;
  const JournalHeader h = ReadJournalHeader(m_vJournal);
  // The buffer can be filled by other means than LoadJournal: its header is checked again.
  if (!HeaderFits(h, m_vJournal.size()) || h.start == h.end) return;
  const uint64_t length = h.end < h.start ? h.start - h.end : (h.size - h.end) + (h.start - h.jhdr_size);
  if (length == 0) return;
  callback->SetTotal(length);
  // The expired area in ring order, so that a block list across the end of the ring is
  // one run of bytes.
  std::vector<uint8_t> area;
  try {
    area.assign(static_cast<size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    callback->ReportPosition(length);
    return;
  }
  const uint8_t* journal = m_vJournal.data();
  const uint64_t first = std::min(length, h.size - h.end);
  std::memcpy(area.data(), journal + h.end, static_cast<size_t>(first));
  std::memcpy(area.data() + first, journal + h.jhdr_size, static_cast<size_t>(length - first));
  char line[256];
  uint64_t i = 0;
  // A stretch of 512 bytes or less holds no block list worth walking.
  while (length > kScanStep && i < length - kScanStep) {
    callback->WaitWhilePaused();
    if (callback->IsStopped()) return;
    const uint8_t* p = area.data() + i;
    const BlockListHeader b = ReadBlockListHeader(p);
    if (b.max_blocks != kExpiredMaxBlocks || !BlockListChecksumMatches(p) ||
        b.bytes_used < static_cast<int32_t>(kBlockListChecksumBytes)) {
      i += kScanStep;
      continue;
    }
    const uint64_t used = static_cast<uint64_t>(b.bytes_used);
    if (i + used > length) break;
    std::snprintf(line, sizeof line, "Expired block list head: block max=%d count=%d bytes=%d offset=%lld\n",
                  kExpiredMaxBlocks, b.num_blocks, b.bytes_used, static_cast<long long>(i));
    Trace(line);
    // Only a block list whose block sizes add up to its bytes is taken: the expired area
    // holds parts of overwritten lists too.
    const uint64_t tableEnd = kBlockListFixedBytes + uint64_t{kBlockInfoBytes} * b.num_blocks;
    if (tableEnd <= used) {
      const qx::CByteView v(p, static_cast<size_t>(used));
      uint64_t sum = h.blhdr_size;
      for (uint32_t k = 1; k < b.num_blocks; ++k)
        sum += v.GetU32LE(kBlockListFixedBytes + kBlockInfoBytes * k + 8);
      if (sum == used) ParseJournalBlockList(p, static_cast<uint32_t>(used), h.blhdr_size);
    }
    i += used;
    callback->ReportPosition(i);
  }
  callback->ReportPosition(length);
}

void CHFSPlusVolume::ParseJournalBlockList(const uint8_t* list, uint32_t bytesUsed, uint32_t headerSize) {
  if (!list || bytesUsed < kBlockListFixedBytes) return;
  const qx::CByteView v(list, bytesUsed);
  const uint16_t count = v.GetU16LE(2);
  // The block info table lies inside the list's bytes, or the list is not read.
  if (kBlockListFixedBytes + uint64_t{kBlockInfoBytes} * count > bytesUsed) {
    Trace("ParseJournalBlockList block table out of range.\n");
    return;
  }
  // Block numbers count sectors of the journal header's size.
  const uint32_t sector = m_vJournal.empty() ? kScanStep : ReadJournalHeader(m_vJournal).jhdr_size;
  char line[256];
  uint64_t d = headerSize;
  for (uint32_t i = 1; i < count; ++i) {
    if (d >= bytesUsed) {
      Trace("ParseJournalBlockList block_offset err.\n");
      return;
    }
    const size_t entry = kBlockListFixedBytes + size_t{kBlockInfoBytes} * i;
    const uint64_t bnum = v.GetU64LE(entry);
    const uint32_t size = v.GetU32LE(entry + 8);
    if (bnum == kKilledBlock) {
      std::snprintf(line, sizeof line, "jnl: replay_journal: skipping killed fs block (index %u)\n", i);
      Trace(line);
    } else {
      const HFSJournalBlockKind kind =
          sector != 0 && bnum <= UINT64_MAX / sector ? ClassifyJournalBlock(bnum * sector) : HFS_BLOCK_OTHER;
      std::snprintf(line, sizeof line, "[Journal block] size = %u num=%llu range=%d\n", size,
                    static_cast<unsigned long long>(bnum), static_cast<int>(kind));
      Trace(line);
      if (d + size <= bytesUsed) ParseJournalBlock(list + d, size, kind);
    }
    d += size;
  }
}

HFSJournalBlockKind CHFSPlusVolume::ClassifyJournalBlock(uint64_t offset) {
  if (offset == 1024) return HFS_BLOCK_VOLUME_HEADER;
  const uint64_t bs = m_VolumeHeader.blockSize;
  // An extent covers the bytes from its first block up to, not including, the block after
  // its last.
  const auto covers = [&](const HFSPlusExtentDescriptor* extents, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const HFSPlusExtentDescriptor& e = extents[i];
      if (e.startBlock == 0) break;
      const uint64_t first = uint64_t{e.startBlock} * bs;
      const uint64_t end = (uint64_t{e.startBlock} + e.blockCount) * bs;
      if (first <= offset && offset < end) return true;
    }
    return false;
  };
  const HFSPlusVolumeHeaderRec& vh = m_VolumeHeader;
  if (covers(vh.allocationFile.extents, 8)) return HFS_BLOCK_ALLOCATION;
  if (covers(vh.extentsFile.extents, 8)) return HFS_BLOCK_EXTENTS;
  // The catalog with every extent it has, those of the extents-overflow file included.
  if (m_vCatalogExtents.empty() ? covers(vh.catalogFile.extents, 8)
                                : covers(m_vCatalogExtents.data(), m_vCatalogExtents.size())) {
    return HFS_BLOCK_CATALOG;
  }
  if (covers(vh.attributesFile.extents, 8)) return HFS_BLOCK_ATTRIBUTES;
  if (covers(vh.startupFile.extents, 8)) return HFS_BLOCK_STARTUP;
  return HFS_BLOCK_OTHER;
}

void CHFSPlusVolume::ParseJournalBlock(const uint8_t* node, uint32_t size, HFSJournalBlockKind kind) {
  if (!node) return;
  if (kind == HFS_BLOCK_CATALOG) {
    if (size != m_CatalogHeader.nodeSize || size == 0) return;
    const qx::CByteView v(node, size);
    const int8_t nodeKind = static_cast<int8_t>(v.GetU8(8));
    if (nodeKind == kBTLeafNode) {
      const uint16_t count = v.GetU16BE(10);
      for (uint32_t i = 1; i <= count; ++i) {
        if (m_pCallback && m_pCallback->IsStopped()) return;
        const uint32_t r = JournalNodeRecordOffset(v, i);
        if (r == 0) break;
        ParseJournalCatalogRecord(node, size, static_cast<uint16_t>(r));
      }
    } else if (nodeKind != kBTIndexNode && nodeKind != kBTHeaderNode && nodeKind != kBTMapNode) {
      Trace("[ParseJournalBlock] err\n");
    }
    return;
  }
  if (kind == HFS_BLOCK_EXTENTS) {
    if (size != m_ExtentsHeader.nodeSize || size == 0) return;
    const qx::CByteView v(node, size);
    const int8_t nodeKind = static_cast<int8_t>(v.GetU8(8));
    if (nodeKind == kBTIndexNode || nodeKind == kBTLeafNode) {
      const uint16_t count = v.GetU16BE(10);
      char line[160];
      for (uint32_t i = 1; i <= count; ++i) {
        const uint32_t r = JournalNodeRecordOffset(v, i);
        if (r == 0) break;
        // HFSPlusExtentKey: keyLength, forkType, pad, fileID, startBlock.
        if (!v.Has(r, 12)) break;
        std::snprintf(line, sizeof line, "Journal ExtentRecord file type=%u fileID=%u startBlock=%u\n",
                      v.GetU8(r + 2), v.GetU32BE(r + 4), v.GetU32BE(r + 8));
        Trace(line);
      }
    } else if (nodeKind != kBTHeaderNode) {
      Trace("ParseJournalExtentsBlock other kind node.\n");
    }
  }
}

void CHFSPlusVolume::ParseJournalCatalogRecord(const uint8_t* node, uint32_t nodeSize, uint16_t offset) {
  const qx::CByteView v(node, nodeSize);
  if (!v.Has(offset, 8)) return;
  const uint16_t keyLength = v.GetU16BE(offset);
  const uint32_t parent = v.GetU32BE(offset + 2);
  const uint16_t nameLength = v.GetU16BE(offset + 6);
  if (keyLength == 0 || keyLength > m_CatalogHeader.maxKeyLength || nameLength > hfsfs::kMaxNameLength)
    return;
  const uint32_t dataOff = offset + 8u + 2u * nameLength;
  if (!v.Has(dataOff, 2)) return;
  std::wstring name;
  for (uint32_t i = 0; i < nameLength; ++i) {
    const wchar_t c = v.GetU16BE(offset + 8 + 2 * i);
    if (c == 0) break;
    name.push_back(c);
  }
  const int16_t type = static_cast<int16_t>(v.GetU16BE(dataOff));
  if (type != kHFSPlusFileRecord) return;
  const qx::CByteView record = v.From(dataOff);
  const std::wstring path = L"LostFileDir\\" + GetFolderPath(parent);
  char line[1024];
  std::snprintf(line, sizeof line, "[Journal Deleted File] %s fileCNID=%x parentCNID=%x\n",
                qx::WideToUtf8(name).c_str(), record.GetU32BE(8), parent);
  Trace(line);
  ReportFileRecord(record.Data(), record.Size(), path, name);
}
