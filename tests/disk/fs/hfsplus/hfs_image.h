// A small HFS+ volume built in memory for the reader tests: 4096-byte blocks and B-tree
// nodes, the volume header at byte 1024, the extents-overflow file from block 8 and the
// catalog from block 16. Tests place catalog and extents nodes where they need them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "platform/qx_fakedevice.h"

namespace hfstest {

constexpr uint32_t kBlock = 4096;
using Bytes = std::vector<uint8_t>;

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v >> 32));
  Put32(p + 4, static_cast<uint32_t>(v));
}

// HFSPlusCatalogKey of a parent folder and a name.
inline Bytes Key(uint32_t parent, const std::wstring& name) {
  Bytes k(8 + 2 * name.size());
  Put16(k.data(), static_cast<uint16_t>(6 + 2 * name.size()));
  Put32(k.data() + 2, parent);
  Put16(k.data() + 6, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) Put16(k.data() + 8 + 2 * i, static_cast<uint16_t>(name[i]));
  return k;
}
inline Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A file record (HFSPlusCatalogFile) with a one-extent data fork.
inline Bytes File(uint32_t parent, const std::wstring& name, uint32_t fileId, uint32_t createDate,
                  uint64_t size, uint32_t startBlock) {
  Bytes r(248);
  Put16(r.data(), 2);
  Put32(r.data() + 8, fileId);
  Put32(r.data() + 12, createDate);
  Put64(r.data() + 88, size);
  const uint32_t blocks = static_cast<uint32_t>((size + kBlock - 1) / kBlock);
  Put32(r.data() + 88 + 12, blocks);
  Put32(r.data() + 88 + 16, startBlock);
  Put32(r.data() + 88 + 20, blocks);
  return Join(Key(parent, name), r);
}
// A folder thread record: the folder's parent and name, keyed by (folder, "").
inline Bytes Thread(uint32_t folder, uint32_t parent, const std::wstring& name) {
  Bytes r(10 + 2 * name.size());
  Put16(r.data(), 3);
  Put32(r.data() + 4, parent);
  Put16(r.data() + 8, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) Put16(r.data() + 10 + 2 * i, static_cast<uint16_t>(name[i]));
  return Join(Key(folder, L""), r);
}
// An index record: key and child node number.
inline Bytes Index(uint32_t parent, const std::wstring& name, uint32_t child) {
  Bytes c(4);
  Put32(c.data(), child);
  return Join(Key(parent, name), c);
}

struct Extent {
  uint32_t start, count;
};

struct Image {
  Bytes data = Bytes(160 * kBlock, 0);
  uint16_t signature = 0x482B;
  uint32_t blockSize = kBlock;
  uint16_t nodeSize = kBlock;
  std::vector<Extent> catalog{{16, 64}};
  uint32_t catalogBlocks = 64;
  std::vector<Extent> extents{{8, 4}};
  uint32_t root = 1;
  uint32_t extentsFirstLeaf = 0;

  // Byte offset of a node of a B-tree file laid out in the given extents.
  static uint64_t NodeAt(const std::vector<Extent>& ext, uint32_t node) {
    uint64_t block = node;  // one node per block
    for (const Extent& e : ext) {
      if (block < e.count) return (e.start + block) * kBlock;
      block -= e.count;
    }
    return 0;
  }
  static void PutNode(uint8_t* p, int8_t kind, const std::vector<Bytes>& records, uint32_t fLink) {
    std::fill(p, p + kBlock, 0);
    Put32(p, fLink);
    p[8] = static_cast<uint8_t>(kind);
    Put16(p + 10, static_cast<uint16_t>(records.size()));
    uint32_t off = 14;
    for (size_t i = 0; i < records.size(); ++i) {
      std::copy(records[i].begin(), records[i].end(), p + off);
      Put16(p + kBlock - 2 * (i + 1), static_cast<uint16_t>(off));
      off += static_cast<uint32_t>(records[i].size());
    }
  }
  void Catalog(uint32_t node, int8_t kind, const std::vector<Bytes>& records, uint32_t fLink = 0) {
    PutNode(data.data() + NodeAt(catalog, node), kind, records, fLink);
  }
  void ExtentsNode(uint32_t node, int8_t kind, const std::vector<Bytes>& records, uint32_t fLink = 0) {
    PutNode(data.data() + NodeAt(extents, node), kind, records, fLink);
  }
  // An extents-overflow record of the catalog's data fork starting at a fork block.
  static Bytes CatalogOverflow(uint32_t forkBlock, const std::vector<Extent>& more) {
    Bytes r(12 + 64);
    Put16(r.data(), 10);
    Put32(r.data() + 4, 4);
    Put32(r.data() + 8, forkBlock);
    for (size_t i = 0; i < more.size(); ++i) {
      Put32(r.data() + 12 + 8 * i, more[i].start);
      Put32(r.data() + 16 + 8 * i, more[i].count);
    }
    return r;
  }
  static void PutFork(uint8_t* p, uint32_t totalBlocks, const std::vector<Extent>& ext) {
    Put64(p, uint64_t{totalBlocks} * kBlock);
    Put32(p + 12, totalBlocks);
    for (size_t i = 0; i < ext.size() && i < 8; ++i) {
      Put32(p + 16 + 8 * i, ext[i].start);
      Put32(p + 20 + 8 * i, ext[i].count);
    }
  }
  static void PutHeaderNode(uint8_t* p, uint32_t rootNode, uint16_t size, uint32_t totalNodes,
                            uint32_t firstLeaf) {
    std::fill(p, p + kBlock, 0);
    p[8] = 1;
    Put16(p + 10, 3);
    uint8_t* h = p + 14;
    Put16(h, 2);
    Put32(h + 2, rootNode);
    Put32(h + 10, firstLeaf);
    Put16(h + 18, size);
    Put16(h + 20, 516);
    Put32(h + 22, totalNodes);
    Put16(p + kBlock - 2, 14);
  }
  // Writes the volume header and both header nodes; call after the settings above.
  Image& Finish() {
    uint8_t* vh = data.data() + 1024;
    std::fill(vh, vh + 512, 0);
    Put16(vh, signature);
    Put16(vh + 2, 4);
    Put32(vh + 40, blockSize);
    Put32(vh + 44, static_cast<uint32_t>(data.size() / kBlock));
    uint32_t extBlocks = 0;
    for (const Extent& e : extents) extBlocks += e.count;
    PutFork(vh + 192, extBlocks, extents);
    PutFork(vh + 272, catalogBlocks, catalog);
    PutHeaderNode(data.data() + NodeAt(catalog, 0), root, nodeSize, catalogBlocks, 0);
    PutHeaderNode(data.data() + NodeAt(extents, 0), 0, kBlock, extBlocks, extentsFirstLeaf);
    return *this;
  }
  qx::FileHandle Handle() const {
    qx::FakeDeviceSpec spec;
    spec.bytes = data;
    return qx::CreateFakeDeviceHandle(std::move(spec));
  }
};

struct Found {
  uint32_t id;
  std::wstring path, name, time;
  uint64_t size;
  HfsForkData fork;
};

class Collector final : public IScanJournalCallback {
 public:
  bool IsStopped() override { return false; }
  uint32_t WaitWhilePaused() override { return 0; }
  void ReportPosition(uint64_t) override { ++positions; }
  void OnFileFound(uint32_t id, std::wstring path, std::wstring name, std::wstring time, uint64_t size,
                   HfsForkData fork) override {
    found.push_back({id, std::move(path), std::move(name), std::move(time), size, fork});
  }
  void OnScanEnd() override {}
  void SetTotal(uint64_t) override {}

  std::vector<Found> found;
  uint64_t positions = 0;
};

}  // namespace hfstest
