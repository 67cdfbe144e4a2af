// The HFS+ journal (Apple Technical Note TN1150, "Journal"): the journal info block, the
// journal header, block list headers and their block info tables, the journal checksum,
// and the file a journaled block belongs to. The journal scan itself is a set of
// operations of CHFSPlusVolume (HFSPlusJournal.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// The file of the volume a journaled block belongs to.
enum HFSJournalBlockKind : int {
  HFS_BLOCK_OTHER = 0,
  HFS_BLOCK_ALLOCATION = 1,
  HFS_BLOCK_EXTENTS = 2,
  HFS_BLOCK_CATALOG = 4,
  HFS_BLOCK_ATTRIBUTES = 5,
  HFS_BLOCK_STARTUP = 6,
  HFS_BLOCK_VOLUME_HEADER = 7,
};

namespace hfsjournal {

// JournalInfoBlock flags.
constexpr uint32_t kJournalInFS = 0x1;
constexpr uint32_t kJournalOnOtherDevice = 0x2;
constexpr uint32_t kJournalNeedInit = 0x4;
// Volume header attribute of a journaled volume.
constexpr uint32_t kVolumeJournaledBit = 0x2000;

// Journal header (host order, little-endian journals only).
constexpr uint32_t kJournalMagic = 0x4A4E4C78;
constexpr uint32_t kJournalEndian = 0x12345678;
// Bytes of the journal header covered by its checksum.
constexpr uint32_t kJournalHeaderBytes = 44;
// Bytes of a block list header covered by its checksum, and the fixed part before the
// block info table.
constexpr uint32_t kBlockListChecksumBytes = 32;
constexpr uint32_t kBlockListFixedBytes = 16;
constexpr uint32_t kBlockInfoBytes = 16;
// max_blocks of the block lists the expired scan accepts.
constexpr uint16_t kExpiredMaxBlocks = 0x17FF;
// Journal data the scans step over when they look for block lists.
constexpr uint32_t kScanStep = 512;
// The largest journal loaded into memory; the device's size bounds it further.
constexpr uint64_t kMaxJournalBytes = uint64_t{1} << 30;
// One chunk of padding: sixteen bytes of this value.
constexpr uint8_t kFillerByte = 0x5A;
constexpr uint32_t kChunkBytes = 16;

// The journal checksum of TN1150: the bitwise complement of c, where c = (c + b) XOR
// (c << 8) over the bytes in order.
uint32_t Checksum(const uint8_t* data, size_t length);

// The journal header fields, as read from the first bytes of the loaded journal.
struct JournalHeader {
  uint32_t magic = 0;
  uint32_t endian = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t size = 0;
  uint32_t blhdr_size = 0;
  uint32_t checksum = 0;
  uint32_t jhdr_size = 0;
};

// A block list header: the fixed part before the block info table.
struct BlockListHeader {
  uint16_t max_blocks = 0;
  uint16_t num_blocks = 0;
  int32_t bytes_used = 0;
  uint32_t checksum = 0;
  uint32_t flags = 0;
};

// Entry i of a block info table.
struct BlockInfo {
  uint64_t bnum = 0;  // in units of the journal header's jhdr_size; all ones: killed block
  uint32_t bsize = 0;
};

// Reads the fixed part of a block list header at p (32 bytes must be readable).
BlockListHeader ReadBlockListHeader(const uint8_t* p);
// True when the 32 header bytes at p carry a matching checksum.
bool BlockListChecksumMatches(const uint8_t* p);

}  // namespace hfsjournal

// The offset of the block list to scan from in a journal whose pending area is empty: a
// ring of 16-byte chunks over the data area, searched from pos for the padding after the
// most recent block list header. 0 when there is none.
uint32_t FindExpiredJournalStart(const uint8_t* data, uint32_t length, uint32_t pos);
