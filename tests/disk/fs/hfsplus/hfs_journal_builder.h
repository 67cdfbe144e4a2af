// Builds HFS+ journals for the journal-scan tests, written from the journal layout of
// Apple's TN1150 ("HFS Plus Volume Format", section "Journal"): the journal info block,
// the journal header with its checksum, block lists (header, block info table, padding,
// then the journaled blocks) placed in the circular data area, wrapping at its end.
//
// A journal goes into a real volume: JournaledImage takes the xorriso fixture, appends a
// journal info block, the journal and room for file data after the volume's last block,
// and marks the volume journaled. The catalog leaf nodes of the fixture, with file records
// added to them, are what the transactions carry: old copies of live nodes that still hold
// files deleted since.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "disk/fs/fat/fs_fixture.h"
#include "platform/qx_fakedevice.h"
#include "test_support.h"

namespace hfsjtest {

using Bytes = std::vector<uint8_t>;

inline void PutLE(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
inline uint64_t GetBE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The journal checksum: sum = (sum << 8) ^ (sum + byte), complemented at the end.
inline uint32_t JournalChecksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = (sum << 8) ^ (sum + p[i]);
  return ~sum;
}

struct JBlock {
  uint64_t bnum;  // in sectors of the journal's jhdr_size; all ones: killed
  Bytes data;
};

// One block list: a header of blhdrSize bytes (fixed part, block info table, padding of
// 0x5A bytes), then the blocks' data in table order.
inline Bytes BlockList(const std::vector<JBlock>& blocks, uint32_t blhdrSize, uint16_t maxBlocks = 0x17FF) {
  Bytes b(blhdrSize, 0x5A);
  std::memset(b.data(), 0, 32);
  const uint16_t count = static_cast<uint16_t>(blocks.size() + 1);
  uint32_t used = blhdrSize;
  for (const JBlock& blk : blocks) used += static_cast<uint32_t>(blk.data.size());
  PutLE(&b[0], maxBlocks, 2);
  PutLE(&b[2], count, 2);
  PutLE(&b[4], used, 4);
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint8_t* e = &b[16 + 16 * (i + 1)];
    PutLE(e, blocks[i].bnum, 8);
    PutLE(e + 8, blocks[i].data.size(), 4);
    PutLE(e + 12, 0, 4);
  }
  PutLE(&b[8], JournalChecksum(b.data(), 32), 4);
  for (const JBlock& blk : blocks) b.insert(b.end(), blk.data.begin(), blk.data.end());
  return b;
}

// Sets bytes_used of a block list and signs its header again.
inline void SetBytesUsed(Bytes* list, int32_t used) {
  PutLE(&(*list)[4], static_cast<uint32_t>(used), 4);
  PutLE(&(*list)[8], 0, 4);
  PutLE(&(*list)[8], JournalChecksum(list->data(), 32), 4);
}

struct Journal {
  uint64_t size;
  uint32_t jhdrSize = 512;
  uint32_t blhdrSize = 4096;
  Bytes data;

  explicit Journal(uint64_t bytes, uint32_t headerSize = 512)
      : size(bytes), jhdrSize(headerSize), data(bytes, 0) {}

  // Writes b at pos of the ring and returns the position after it.
  uint64_t Put(uint64_t pos, const Bytes& b) {
    for (uint8_t byte : b) {
      data[pos] = byte;
      if (++pos == size) pos = jhdrSize;
    }
    return pos;
  }
  // The journal header (little-endian, as a journal written on an Intel Mac).
  void Header(uint64_t start, uint64_t end, uint32_t endian = 0x12345678) {
    std::memset(data.data(), 0, 44);
    PutLE(&data[0], 0x4A4E4C78, 4);
    PutLE(&data[4], endian, 4);
    PutLE(&data[8], start, 8);
    PutLE(&data[16], end, 8);
    PutLE(&data[24], size, 8);
    PutLE(&data[32], blhdrSize, 4);
    PutLE(&data[40], jhdrSize, 4);
    PutLE(&data[36], JournalChecksum(data.data(), 44), 4);
  }
};

// The xorriso HFS+ fixture with a journal after its last block.
struct JournaledImage {
  Bytes data;
  uint32_t blockSize = 0;
  uint32_t volumeBlocks = 0;  // of the fixture, before anything was appended
  uint64_t catalogAt = 0;     // byte offset of the catalog file (one extent)
  uint32_t nodeSize = 0;
  uint32_t catalogNodes = 0;
  uint32_t infoBlock = 0;  // block of the journal info block
  uint64_t journalAt = 0;  // byte offset of the journal
  uint64_t dataAt = 0;     // first byte of the room for file data
  uint32_t dataBlock = 0;  // its block number

  bool Load(uint64_t journalBytes, uint32_t dataBlocks = 64) {
    qxtest::ScratchDir dir;
    const std::filesystem::path path = dir / "hfsplus.img";
    if (!fstest::UnpackXz(qxtest::FixturePath("hfsplus/hfsplus.img.xz"), path)) return false;
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
    if (data.size() < 2048) return false;
    uint8_t* vh = &data[1024];
    blockSize = static_cast<uint32_t>(GetBE(vh + 40, 4));
    volumeBlocks = static_cast<uint32_t>(GetBE(vh + 44, 4));
    catalogAt = GetBE(vh + 272 + 16, 4) * blockSize;
    nodeSize = static_cast<uint32_t>(GetBE(&data[catalogAt + 14 + 18], 2));
    catalogNodes = static_cast<uint32_t>(GetBE(&data[catalogAt + 14 + 22], 4));
    infoBlock = volumeBlocks;
    journalAt = uint64_t{infoBlock + 1} * blockSize;
    const uint64_t journalBlocks = (journalBytes + blockSize - 1) / blockSize;
    dataBlock = static_cast<uint32_t>(infoBlock + 1 + journalBlocks);
    dataAt = uint64_t{dataBlock} * blockSize;
    data.resize(dataAt + uint64_t{dataBlocks} * blockSize, 0);
    // The resize moved the bytes: the header is found again.
    PutBE(&data[1024] + 44, data.size() / blockSize, 4);
    return true;
  }

  // Marks the volume journaled and writes the info block (flags, offset, size: the
  // journal's own unless given) and the journal's bytes.
  static constexpr uint64_t kJournalsOwnSize = ~uint64_t{0};
  void Install(const Journal& j, uint32_t flags = 1, uint64_t infoSize = kJournalsOwnSize) {
    uint8_t* vh = &data[1024];
    PutBE(vh + 4, GetBE(vh + 4, 4) | 0x2000, 4);
    PutBE(vh + 12, infoBlock, 4);
    uint8_t* info = &data[uint64_t{infoBlock} * blockSize];
    std::memset(info, 0, blockSize);
    PutBE(info, flags, 4);
    PutBE(info + 36, journalAt, 8);
    PutBE(info + 44, infoSize == kJournalsOwnSize ? j.size : infoSize, 8);
    std::memcpy(&data[journalAt], j.data.data(), j.data.size());
  }

  uint64_t NodeOffset(uint32_t node) const { return catalogAt + uint64_t{node} * nodeSize; }
  Bytes Node(uint32_t node) const {
    return Bytes(data.begin() + NodeOffset(node), data.begin() + NodeOffset(node) + nodeSize);
  }
  int8_t NodeKind(uint32_t node) const { return static_cast<int8_t>(data[NodeOffset(node) + 8]); }

  // Folder records of the live catalog: (parent ID, name) -> folder ID.
  std::map<std::pair<uint32_t, std::u16string>, uint32_t> Folders() const {
    std::map<std::pair<uint32_t, std::u16string>, uint32_t> out;
    for (uint32_t n = 1; n < catalogNodes; ++n) {
      if (NodeKind(n) != -1) continue;
      const uint8_t* p = &data[NodeOffset(n)];
      const uint32_t count = static_cast<uint32_t>(GetBE(p + 10, 2));
      for (uint32_t i = 1; i <= count; ++i) {
        const uint32_t off = static_cast<uint32_t>(GetBE(p + nodeSize - 2 * i, 2));
        const uint32_t parent = static_cast<uint32_t>(GetBE(p + off + 2, 4));
        const uint32_t length = static_cast<uint32_t>(GetBE(p + off + 6, 2));
        std::u16string name;
        for (uint32_t k = 0; k < length; ++k)
          name.push_back(static_cast<char16_t>(GetBE(p + off + 8 + 2 * k, 2)));
        const uint8_t* rec = p + off + 8 + 2 * length;
        if (GetBE(rec, 2) == 1) out[{parent, name}] = static_cast<uint32_t>(GetBE(rec + 8, 4));
      }
    }
    return out;
  }

  // File data in the room after the journal: the bytes at block dataBlock + first.
  void PutData(uint32_t firstBlock, const Bytes& bytes) {
    std::memcpy(&data[dataAt + uint64_t{firstBlock} * blockSize], bytes.data(), bytes.size());
  }

  qx::FileHandle Handle() const {
    qx::FakeDeviceSpec spec;
    spec.bytes = data;
    return qx::CreateFakeDeviceHandle(std::move(spec));
  }
};

// A catalog file record keyed by (parent, name) whose data fork is the extents given
// (start block, block count) with logicalSize bytes.
inline Bytes FileRecord(uint32_t parent, const std::u16string& name, uint32_t fileId, uint32_t createDate,
                        uint64_t logicalSize, const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
  Bytes r(8 + 2 * name.size() + 248, 0);
  PutBE(&r[0], 6 + 2 * name.size(), 2);
  PutBE(&r[2], parent, 4);
  PutBE(&r[6], name.size(), 2);
  for (size_t i = 0; i < name.size(); ++i) PutBE(&r[8 + 2 * i], name[i], 2);
  uint8_t* f = &r[8 + 2 * name.size()];
  PutBE(f, 2, 2);
  PutBE(f + 8, fileId, 4);
  PutBE(f + 12, createDate, 4);
  uint8_t* fork = f + 88;
  PutBE(fork, logicalSize, 8);
  uint32_t total = 0;
  for (size_t i = 0; i < extents.size() && i < 8; ++i) {
    PutBE(fork + 16 + 8 * i, extents[i].first, 4);
    PutBE(fork + 20 + 8 * i, extents[i].second, 4);
    total += extents[i].second;
  }
  PutBE(fork + 12, total, 4);
  return r;
}

// Adds a record to a B-tree node at its free space and extends the offset table; false
// when the node has no room for it.
inline bool AddRecord(Bytes* node, const Bytes& record) {
  const size_t size = node->size();
  uint8_t* p = node->data();
  const uint32_t count = static_cast<uint32_t>(GetBE(p + 10, 2));
  const uint32_t freeAt = static_cast<uint32_t>(GetBE(p + size - 2 * (count + 1), 2));
  const size_t tableStart = size - 2 * (count + 2);
  if (freeAt + record.size() > tableStart) return false;
  std::memcpy(p + freeAt, record.data(), record.size());
  PutBE(p + size - 2 * (count + 1), freeAt, 2);
  PutBE(p + size - 2 * (count + 2), freeAt + record.size(), 2);
  PutBE(p + 10, count + 1, 2);
  return true;
}

// Drops the last record of a node (records lie in order, the last one just before the
// free space); false when the node has none.
inline bool DropLastRecord(Bytes* node) {
  const size_t size = node->size();
  uint8_t* p = node->data();
  const uint32_t count = static_cast<uint32_t>(GetBE(p + 10, 2));
  if (count == 0) return false;
  const uint32_t lastAt = static_cast<uint32_t>(GetBE(p + size - 2 * count, 2));
  PutBE(p + size - 2 * (count + 1), 0, 2);
  PutBE(p + size - 2 * count, lastAt, 2);
  PutBE(p + 10, count - 1, 2);
  return true;
}

}  // namespace hfsjtest
