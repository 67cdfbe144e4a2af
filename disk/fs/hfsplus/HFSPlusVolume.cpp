// HFS+ volume reader: opening, the volume header and B-tree header records, node location
// through the catalog's extents and the extents-overflow file, the catalog walk, folder
// paths and dates. Layouts as in Apple Technical Note TN1150.
#include "disk/fs/hfsplus/HFSPlusVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/text_functions.h"
#include "disk/fs/fat/FatDevice.h"
#include "disk/fs/hfsplus/HFSPlusLimits.h"
#include "platform/qx_bytes.h"
#include "platform/qx_strings.h"
#include "platform/qx_time.h"

namespace {

// All ones marks a node with no place on the volume: NodeOffsetIn returns it, ReadNode refuses it
// and WalkNode tests for it. Zero could not serve, since it is a valid offset.
constexpr uint64_t kNoOffset = ~uint64_t{0};
// Also the lower bound of the parent chain in GetFolderPath: the root folder's parent is id 1,
// which ends the climb.
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kHfsToUnixSeconds = 2082844800;

// v & (v - 1) clears the lowest set bit, so a power of two leaves nothing: 4096 & 4095 is 0, while
// 4608 & 4607 is 4096. Zero is excluded on its own, as it would pass that test.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Turns the 80 big-endian bytes at off into host-order fields. There is no length check here, so
// callers pass an offset with 80 bytes behind it: the last fork of the volume header starts at 432
// and ends exactly at byte 512.
HFSPlusForkDataRec ReadFork(const qx::CByteView& v, size_t off) {
  HFSPlusForkDataRec f;
  f.logicalSize = v.GetBE(off, 8);
  f.clumpSize = v.GetU32BE(off + 8);
  f.totalBlocks = v.GetU32BE(off + 12);
  for (int i = 0; i < 8; ++i) {
    f.extents[i].startBlock = v.GetU32BE(off + 16 + 8 * i);
    f.extents[i].blockCount = v.GetU32BE(off + 20 + 8 * i);
  }
  return f;
}

BTHeaderRec ReadHeaderRec(const qx::CByteView& v) {
  BTHeaderRec h;
  // The header record follows directly after the 14-byte node descriptor, so the offsets below
  // count from there.
  const size_t o = 14;
  h.treeDepth = v.GetU16BE(o);
  h.rootNode = v.GetU32BE(o + 2);
  h.leafRecords = v.GetU32BE(o + 6);
  h.firstLeafNode = v.GetU32BE(o + 10);
  h.lastLeafNode = v.GetU32BE(o + 14);
  h.nodeSize = v.GetU16BE(o + 18);
  h.maxKeyLength = v.GetU16BE(o + 20);
  h.totalNodes = v.GetU32BE(o + 22);
  h.freeNodes = v.GetU32BE(o + 26);
  // The two bytes at o + 30 are reserved, hence the step from 26 to 32.
  h.clumpSize = v.GetU32BE(o + 32);
  h.btreeType = v.GetU8(o + 36);
  h.keyCompareType = v.GetU8(o + 37);
  h.attributes = v.GetU32BE(o + 38);
  return h;
}

// Node descriptor fields.
int8_t NodeKind(const qx::CByteView& node) { return static_cast<int8_t>(node.GetU8(8)); }
uint16_t NodeRecords(const qx::CByteView& node) { return node.GetU16BE(10); }

// Offset of record i (from 1) of a node; 0 when it is not valid (below the descriptor,
// at or past the offset table's own position).
uint32_t RecordOffset(const qx::CByteView& node, uint32_t i) {
  // The offset table grows backwards from the end of the node, two bytes per record: in a
  // 4096-byte node the offset of record 1 is at 4094 and that of record 3 at 4090.
  const uint64_t slot = uint64_t{2} * i;
  // Keeps the table slot out of the 14-byte descriptor, so a record count too large for the node
  // ends in 0 instead of a read before the buffer.
  if (slot > node.Size() || node.Size() - slot < 14) return 0;
  const uint32_t pos = static_cast<uint32_t>(node.Size() - slot);
  const uint32_t off = node.GetU16BE(pos);
  if (off < 14 || off >= node.Size() || off == pos) return 0;
  return off;
}

// A catalog key at off: true when it is accepted (key length 6..516, name up to 255
// characters, key and name inside the node); *dataOff is where the record data begins.
bool ReadCatalogKey(const qx::CByteView& node, uint32_t off, uint32_t* parentId, std::wstring* name,
                    uint32_t* dataOff) {
  // Covers the fixed part of the key: key length (2), parent id (4) and name length (2).
  if (!node.Has(off, 8)) return false;
  const uint16_t keyLength = node.GetU16BE(off);
  const uint16_t nameLength = node.GetU16BE(off + 6);
  if (keyLength < hfsfs::kMinKeyLength || keyLength > hfsfs::kMaxKeyLength) return false;
  if (nameLength > hfsfs::kMaxNameLength) return false;
  // The data position comes from the name's length, while keyLength is only checked for its range:
  // a name of 5 characters puts the data at off + 18. The outputs are written after this last
  // test, so a rejected key leaves them unchanged.
  const uint32_t data = off + 8 + 2u * nameLength;
  if (data > node.Size()) return false;
  *parentId = node.GetU32BE(off + 2);
  name->clear();
  for (uint32_t i = 0; i < nameLength; ++i) {
    // A NUL cuts the name short, but the data offset was computed from the full stored length, so
    // the record behind the key is still found.
    const wchar_t c = node.GetU16BE(off + 8 + 2 * i);
    if (c == 0) break;
    name->push_back(c);
  }
  *dataOff = data;
  return true;
}

// HFSUniStr255 at off: a name, empty when its length is above 255 or it leaves the view.
std::wstring ReadUniStr(const qx::CByteView& v, size_t off) {
  const uint16_t length = v.GetU16BE(off);
  std::wstring s;
  // The length is limited before the view is tested; a length of 0 passes and gives an empty name
  // as well.
  if (length > hfsfs::kMaxNameLength || !v.Has(off + 2, 2u * length)) return s;
  for (uint32_t i = 0; i < length; ++i) {
    const wchar_t c = v.GetU16BE(off + 2 + 2 * i);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace

// Gives local time as "2024-03-07 09:05", without seconds. When the local conversion fails, the
// same moment is formatted as UTC instead.
std::wstring FormatHFSTime(uint32_t hfsDate) {
  // Widened to signed 64 bits before subtracting, because dates before 1970 come out negative:
  // hfsDate 0 gives -2082844800.
  const int64_t unixSeconds = int64_t{hfsDate} - kHfsToUnixSeconds;
  qx::SystemTime st;
  if (!qx::FileTimeToLocalSystemTime(qx::UnixSecondsToFileTime(unixSeconds), &st)) {
    qx::FileTimeToSystemTime(qx::UnixSecondsToFileTime(unixSeconds), &st);
  }
  wchar_t buf[48];
  std::swprintf(buf, sizeof(buf) / sizeof(buf[0]), L"%d-%02d-%02d %02d:%02d", static_cast<int>(st.wYear),
                static_cast<int>(st.wMonth), static_cast<int>(st.wDay), static_cast<int>(st.wHour),
                static_cast<int>(st.wMinute));
  return buf;
}

CHFSPlusVolume::CHFSPlusVolume() = default;

// The object owns the handle from OpenDevice on, and a failed open does not close it there, so
// this is where it is released.
CHFSPlusVolume::~CHFSPlusVolume() { fatfs::CloseIfOpen(m_hVolume); }

void CHFSPlusVolume::Trace(const char* line) const { std::fputs(line, stdout); }

bool CHFSPlusVolume::OpenVolume(const char* text) {
  // An object holding a handle refuses another open. This includes one whose headers failed to
  // parse, since OpenDevice keeps the handle; a new attempt then needs a new object.
  if (m_hVolume != qx::kInvalidHandle) return false;
  m_strDevicePath = std::string("\\\\.\\") + (text ? text : "") + ":";
  // Going through unsigned char keeps a character above 0x7F from being sign-extended into a
  // different wide character. A null or empty text gives L'\0'.
  const wchar_t letter = text && text[0] ? static_cast<wchar_t>(static_cast<unsigned char>(text[0])) : L'\0';
  return OpenDevice(fatfs::OpenVolumeLetter(letter, false), 0);
}

bool CHFSPlusVolume::OpenPhysicalDrive(int driveNumber, uint64_t partitionOffset) {
  if (m_hVolume != qx::kInvalidHandle) return false;
  m_strDevicePath = "\\\\.\\PhysicalDrive" + std::to_string(driveNumber);
  return OpenDevice(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
}

// Takes ownership of the handle in both outcomes: it is closed here when the object is already
// open, and otherwise kept until destruction. The caller must not close it after the call.
bool CHFSPlusVolume::OpenHandle(qx::FileHandle handle, uint64_t partitionOffset) {
  if (m_hVolume != qx::kInvalidHandle) {
    qx::CloseFileHandle(handle);
    return false;
  }
  return OpenDevice(handle, partitionOffset);
}

bool CHFSPlusVolume::OpenDevice(qx::FileHandle handle, uint64_t partitionOffset) {
  m_nKind = kHfsKindNone;
  m_uPartitionOffset = partitionOffset;
  // Offset and handle are set before any parsing, because ReadAt works from these two members.
  m_hVolume = handle;
  if (m_hVolume == qx::kInvalidHandle) return false;
  // The order matters: the volume header supplies the block size and the forks, the catalog header
  // supplies the node size that ReadExtentsHeader reads with, and GetForkExtents below needs the
  // extents header. The first failure stops the chain.
  const bool ok = ParseVolumeHeader() && ReadCatalogHeader() && ReadExtentsHeader();
  if (!ok) return false;
  // The catalog's nodes past its eight extents lie where the extents-overflow file says.
  if (!GetForkExtents(kCatalogFileId, 0, m_VolumeHeader.catalogFile, &m_vCatalogExtents)) {
    // Not fatal: nodes within the extents found so far can still be read, and NodeOffsetIn gives
    // kNoOffset for those beyond them.
    Trace("[OpenVolume] catalog extents incomplete.\n");
  }
  m_mapThreads.clear();
  uint32_t parent = 0;
  std::wstring name;
  // The root folder's name is the volume name, which IsSystemFile needs to recognise folders at
  // the root. A missing thread leaves m_strVolumeName as it was and the volume still opens.
  if (GetFolderThread(kRootFolderId, &parent, &name)) m_strVolumeName = name;
  return true;
}

// Offsets count from the start of the partition. The result is the number of bytes read, with 0
// for a failure, so callers compare it with the length they asked for and treat a short read as an
// error.
uint32_t CHFSPlusVolume::ReadAt(void* buffer, uint32_t length, uint64_t offset) {
  if (m_hVolume == qx::kInvalidHandle || !buffer) return 0;
  // Without this test a huge offset from disk could wrap in the sum below and read from the wrong
  // place.
  if (offset > UINT64_MAX - m_uPartitionOffset) return 0;
  uint32_t got = 0;
  if (!fatfs::ReadAt(m_hVolume, m_uPartitionOffset + offset, buffer, length, &got)) return 0;
  return got;
}

bool CHFSPlusVolume::ParseVolumeHeader() {
  uint8_t raw[512];
  // The volume header lies 1024 bytes into the volume, after the reserved area.
  if (ReadAt(raw, sizeof raw, 1024) != sizeof raw) return false;
  const qx::CByteView v(raw, sizeof raw);
  HFSPlusVolumeHeaderRec& h = m_VolumeHeader;
  h.signature = v.GetU16BE(0);
  h.version = v.GetU16BE(2);
  h.attributes = v.GetU32BE(4);
  h.lastMountedVersion = v.GetU32BE(8);
  h.journalInfoBlock = v.GetU32BE(12);
  h.createDate = v.GetU32BE(16);
  h.modifyDate = v.GetU32BE(20);
  h.backupDate = v.GetU32BE(24);
  h.checkedDate = v.GetU32BE(28);
  h.fileCount = v.GetU32BE(32);
  h.folderCount = v.GetU32BE(36);
  h.blockSize = v.GetU32BE(40);
  h.totalBlocks = v.GetU32BE(44);
  h.freeBlocks = v.GetU32BE(48);
  h.nextAllocation = v.GetU32BE(52);
  h.rsrcClumpSize = v.GetU32BE(56);
  h.dataClumpSize = v.GetU32BE(60);
  h.nextCatalogID = v.GetU32BE(64);
  h.writeCount = v.GetU32BE(68);
  h.encodingsBitmap = v.GetBE(72, 8);
  for (int i = 0; i < 8; ++i) h.finderInfo[i] = v.GetU32BE(80 + 4 * i);
  h.allocationFile = ReadFork(v, 112);
  h.extentsFile = ReadFork(v, 192);
  h.catalogFile = ReadFork(v, 272);
  h.attributesFile = ReadFork(v, 352);
  h.startupFile = ReadFork(v, 432);
  if (h.signature == 0x482B) {
    m_nKind = kHfsKindPlus;
  } else if (h.signature == 0x4858) {
    m_nKind = kHfsKindX;
  } else {
    return false;
  }
  // Every offset is a multiple of the block size: one that is no power of two of a sane
  // size is no volume's.
  if (!IsPowerOfTwo(h.blockSize) || h.blockSize < hfsfs::kMinBlockSize ||
      h.blockSize > hfsfs::kMaxBlockSize) {
    // The signature has already set the kind, so it is taken back; a failed parse leaves
    // kHfsKindNone.
    m_nKind = kHfsKindNone;
    return false;
  }
  return true;
}

bool CHFSPlusVolume::ReadCatalogHeader() {
  // The node size is stored in the header node itself, so the first read has to use a fixed size.
  std::vector<uint8_t> raw(hfsfs::kCatalogHeaderBytes);
  // Widened before multiplying: block 2000000 of 4096 bytes lies at 8192000000, which does not fit
  // in 32 bits.
  const uint64_t off = uint64_t{m_VolumeHeader.catalogFile.extents[0].startBlock} * m_VolumeHeader.blockSize;
  if (ReadAt(raw.data(), hfsfs::kCatalogHeaderBytes, off) != hfsfs::kCatalogHeaderBytes) return false;
  const qx::CByteView v(raw.data(), raw.size());
  if (NodeKind(v) != kBTHeaderNode) return false;
  m_CatalogHeader = ReadHeaderRec(v);
  const uint16_t ns = m_CatalogHeader.nodeSize;
  // Later node reads allocate and multiply by this size, so it is settled here once; 0 fails the
  // power-of-two test.
  return IsPowerOfTwo(ns) && ns >= hfsfs::kMinNodeSize && ns <= hfsfs::kMaxNodeSize;
}

bool CHFSPlusVolume::ReadExtentsHeader() {
  // The tree's own node size is not known yet. The catalog's is used for this read, and even the
  // smallest accepted size, 512, holds the whole header record.
  const uint32_t size = m_CatalogHeader.nodeSize;
  std::vector<uint8_t> raw(size);
  const uint64_t off = uint64_t{m_VolumeHeader.extentsFile.extents[0].startBlock} * m_VolumeHeader.blockSize;
  if (size == 0 || ReadAt(raw.data(), size, off) != size) return false;
  const qx::CByteView v(raw.data(), raw.size());
  if (NodeKind(v) != kBTHeaderNode) return false;
  m_ExtentsHeader = ReadHeaderRec(v);
  m_vExtentsExtents.clear();
  for (const HFSPlusExtentDescriptor& e : m_VolumeHeader.extentsFile.extents) {
    // Unused entries are dropped. These eight extents are the whole list for this file, as it has
    // no overflow records of its own.
    if (e.blockCount != 0) m_vExtentsExtents.push_back(e);
  }
  return true;
}

// ---- Node location ----

uint64_t CHFSPlusVolume::NodeOffsetIn(const std::vector<HFSPlusExtentDescriptor>& extents,
                                      uint32_t totalBlocks, uint32_t nodeSize, uint32_t node) const {
  // Maps a node to a volume offset by walking the extents in file order. With 4096-byte blocks and
  // 8192-byte nodes, node 5 starts at byte 40960, file block 10; for extents {100, 4} and {300,
  // 20} the first takes off 4, leaving 6, so the result is block 306, offset 1253376.
  const uint32_t blockSize = m_VolumeHeader.blockSize;
  if (blockSize == 0 || nodeSize == 0) return kNoOffset;
  const uint64_t p = uint64_t{node} * nodeSize;
  uint64_t b = p / blockSize;
  if (b > totalBlocks) return kNoOffset;
  for (const HFSPlusExtentDescriptor& e : extents) {
    // Block 0 belongs to the reserved area at the start of the volume, so such an entry is taken
    // as unused and does not reduce b.
    if (e.startBlock == 0) continue;
    // b is 64 bits wide, which makes the sum and the product 64-bit too.
    if (b < e.blockCount) return (e.startBlock + b) * blockSize + p % blockSize;
    b -= e.blockCount;
  }
  return kNoOffset;
}

uint64_t CHFSPlusVolume::GetOffsetFromNodeIndex(uint32_t node) {
  // Fallback for an empty list, as GetForkExtents leaves it when the first extent has no blocks.
  // Unused entries do no harm here: NodeOffsetIn gets past them without moving b.
  if (m_vCatalogExtents.empty()) {
    for (const HFSPlusExtentDescriptor& e : m_VolumeHeader.catalogFile.extents)
      m_vCatalogExtents.push_back(e);
  }
  return NodeOffsetIn(m_vCatalogExtents, m_VolumeHeader.catalogFile.totalBlocks, m_CatalogHeader.nodeSize,
                      node);
}

bool CHFSPlusVolume::ReadNode(uint64_t offset, uint32_t nodeSize, std::vector<uint8_t>* node) {
  if (offset == kNoOffset || nodeSize == 0) return false;
  // Resizes the buffer to one node, so callers can reuse it from node to node. After a false
  // result its contents must not be used.
  node->assign(nodeSize, 0);
  return ReadAt(node->data(), nodeSize, offset) == nodeSize;
}

// ---- Extents overflow ----

bool CHFSPlusVolume::ReadOverflowRecords(
    uint32_t fileId, uint8_t forkType,
    std::unordered_map<uint32_t, std::vector<HFSPlusExtentDescriptor>>* out) {
  // The leaf nodes of the extents B-tree form a chain from firstLeafNode on; each node is
  // read once, and the chain ends at the tree's node count.
  const uint32_t nodeSize = m_ExtentsHeader.nodeSize;
  // Checked here and not at opening, so a bad size costs the overflow records but not the volume.
  // The division below relies on it being non-zero.
  if (!IsPowerOfTwo(nodeSize) || nodeSize < hfsfs::kMinNodeSize || nodeSize > hfsfs::kMaxNodeSize)
    return false;
  // Upper bound for the chain: a file of 4 MiB with 4096-byte nodes has 1024 of them. A file
  // smaller than one node gives 0, and the loop does not run.
  const uint64_t fileNodes = m_VolumeHeader.extentsFile.logicalSize / nodeSize;
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> raw;
  uint32_t node = m_ExtentsHeader.firstLeafNode;
  // The insert fails for a node met before, which ends a looping chain. The record cap is tested
  // between nodes, so the last node read may carry the map somewhat past it.
  while (node != 0 && seen.size() < fileNodes && seen.insert(node).second &&
         out->size() < hfsfs::kMaxOverflowRecords) {
    const uint64_t off =
        NodeOffsetIn(m_vExtentsExtents, m_VolumeHeader.extentsFile.totalBlocks, nodeSize, node);
    if (!ReadNode(off, nodeSize, &raw)) return false;
    const qx::CByteView v(raw.data(), raw.size());
    if (NodeKind(v) != kBTLeafNode) return false;
    for (uint32_t i = 1; i <= NodeRecords(v); ++i) {
      const uint32_t r = RecordOffset(v, i);
      if (r == 0) break;
      // HFSPlusExtentKey: keyLength 10, forkType, pad, fileID, startBlock; 8 extents follow.
      if (!v.Has(r, 12 + 64) || v.GetU16BE(r) != 10) continue;
      if (v.GetU8(r + 2) != forkType || v.GetU32BE(r + 4) != fileId) continue;
      // Keyed by the fork's block number at which the eight extents begin, which is how
      // GetForkExtents looks them up. A repeated key replaces the earlier extents.
      std::vector<HFSPlusExtentDescriptor>& ext = (*out)[v.GetU32BE(r + 8)];
      ext.clear();
      for (int k = 0; k < 8; ++k) {
        ext.push_back({v.GetU32BE(r + 12 + 8 * k), v.GetU32BE(r + 16 + 8 * k)});
      }
    }
    node = v.GetU32BE(0);  // fLink
  }
  return true;
}

// Collects the fork's extents in file order, first from the fork record, then from overflow
// records. If the first eight cover 500 of 800 blocks, the record with start block 500 is looked
// up; when it adds 300, the list is complete. On false, out still holds the extents found so far.
bool CHFSPlusVolume::GetForkExtents(uint32_t fileId, uint8_t forkType, const HFSPlusForkDataRec& fork,
                                    std::vector<HFSPlusExtentDescriptor>* out) {
  out->clear();
  uint64_t covered = 0;
  for (const HFSPlusExtentDescriptor& e : fork.extents) {
    if (e.blockCount == 0) break;
    out->push_back(e);
    covered += e.blockCount;
  }
  if (covered >= fork.totalBlocks) return true;
  // The extents-overflow file never overflows into itself.
  if (fileId == kExtentsFileId) return false;
  std::unordered_map<uint32_t, std::vector<HFSPlusExtentDescriptor>> records;
  if (!ReadOverflowRecords(fileId, forkType, &records)) return false;
  // The record key has 32 bits; a larger covered would be cut by the cast and could match the
  // wrong record.
  while (covered < fork.totalBlocks && covered <= UINT32_MAX) {
    const auto it = records.find(static_cast<uint32_t>(covered));
    if (it == records.end()) return false;
    uint64_t added = 0;
    for (const HFSPlusExtentDescriptor& e : it->second) {
      if (e.blockCount == 0) break;
      out->push_back(e);
      added += e.blockCount;
    }
    records.erase(it);
    // A record that adds no blocks makes no progress, so the fork counts as incomplete.
    if (added == 0) return false;
    covered += added;
  }
  return covered >= fork.totalBlocks;
}

// ---- Catalog walk ----

void CHFSPlusVolume::ReadChildNode(uint32_t node) { WalkNode(node, 1, false); }

// Clears the walked nodes, without which a second walk would stop at the root. m_setReportedIds is
// not cleared here, so ids it already holds are not reported again by this walk.
void CHFSPlusVolume::ReadCatalogTreeNodes() {
  m_uRecordCounter = 0;
  m_setWalked.clear();
  m_mapThreads.clear();
  if (m_CatalogHeader.rootNode == 0) {
    Trace("[ReadCatalogTreeNodes] Root Node = 0.\n");
    return;
  }
  WalkNode(m_CatalogHeader.rootNode, 0, true);
}

// Walks depth first, children in record order, so leaves are met in key order. A bad node ends its
// own branch and the siblings go on. Each level keeps its node in memory during the recursion:
// depths 0 to 32 with 32768-byte nodes come to about 1 MiB.
void CHFSPlusVolume::WalkNode(uint32_t node, int depth, bool isRoot) {
  if (m_pCallback && m_pCallback->IsStopped()) return;
  // A child pointer that leads back to a node walked already (itself, an ancestor, a
  // sibling's subtree) or a tree deeper than any real one ends that branch.
  if (depth > hfsfs::kMaxTreeDepth) {
    Trace("[ReadChildNode] tree too deep.\n");
    return;
  }
  if (!m_setWalked.insert(node).second) {
    Trace("[ReadChildNode] node walked already.\n");
    return;
  }
  const uint64_t off = GetOffsetFromNodeIndex(node);
  if (off == kNoOffset) {
    Trace("[ReadChildNode] GetOffsetFromNodeIndex return -1.\n");
    return;
  }
  const uint32_t nodeSize = m_CatalogHeader.nodeSize;
  std::vector<uint8_t> raw;
  if (ReadNode(off, nodeSize, &raw)) {
    const qx::CByteView v(raw.data(), raw.size());
    const int8_t kind = NodeKind(v);
    const uint16_t count = NodeRecords(v);
    if (kind == kBTIndexNode) {
      for (uint32_t i = 1; i <= count; ++i) {
        if (m_pCallback && m_pCallback->IsStopped()) return;
        // Counts index records, not files; leaf records do not move it. This count is the position
        // given to the callback.
        ++m_uRecordCounter;
        const uint32_t r = RecordOffset(v, i);
        if (r == 0) break;
        uint32_t parent = 0, dataOff = 0;
        std::wstring name;
        if (ReadCatalogKey(v, r, &parent, &name, &dataOff) && v.Has(dataOff, 4)) {
          const uint32_t child = v.GetU32BE(dataOff);
          if (isRoot) {
            // The name goes out as UTF-8: a wide conversion would depend on the locale.
            char line[1024];
            // The node number is printed in decimal, parent and child in hexadecimal: child 300
            // shows as 12c. A name of 255 UTF-16 units needs at most 765 bytes in UTF-8, which
            // leaves room for the rest of the line.
            std::snprintf(line, sizeof line,
                          "[结点号：%u] 父目录CNID = %02x 子结点号 = %02x 子结点名 = %s \n", node, parent,
                          child, qx::WideToUtf8(name).c_str());
            Trace(line);
          }
          WalkNode(child, depth + 1, false);
        }
        if (m_pCallback) m_pCallback->ReportPosition(m_uRecordCounter);
      }
    } else if (kind == kBTLeafNode) {
      for (uint32_t i = 1; i <= count; ++i) {
        const uint32_t r = RecordOffset(v, i);
        if (r == 0) break;
        HandleLeafRecord(raw.data(), nodeSize, r);
      }
    } else if (kind == kBTMapNode) {
      Trace("map node\n");
    }
  }
  if (m_pCallback) m_pCallback->ReportPosition(m_uRecordCounter);
}

// Leaves mix file, folder and thread records, and file records alone go further. The key supplies
// the name and the parent folder, the data behind it the file's details.
void CHFSPlusVolume::HandleLeafRecord(const uint8_t* node, uint32_t nodeSize, uint32_t offset) {
  const qx::CByteView v(node, nodeSize);
  uint32_t parent = 0, dataOff = 0;
  std::wstring name;
  if (!ReadCatalogKey(v, offset, &parent, &name, &dataOff)) return;
  if (!v.Has(dataOff, 2)) return;
  if (static_cast<int16_t>(v.GetU16BE(dataOff)) != kHFSPlusFileRecord) return;
  const std::wstring path = GetFolderPath(parent);
  // ReadCatalogKey guarantees that dataOff is not past the node's end, so the remaining size
  // cannot wrap below zero.
  ReportFileRecord(node + dataOff, nodeSize - dataOff, path, name);
}

void CHFSPlusVolume::ReportFileRecord(const uint8_t* recordData, size_t recordSize,
                                      const std::wstring& folderPath, const std::wstring& name) {
  // HFSPlusCatalogFile: fileID at 8, createDate at 12, the data fork at 88 (248 bytes in all).
  const qx::CByteView v(recordData, recordSize);
  if (!v.Has(0, 248)) return;
  if (name.empty() || IsSystemFile(folderPath, name)) return;
  const uint32_t fileId = v.GetU32BE(8);
  const uint32_t createDate = v.GetU32BE(12);
  const HFSPlusForkDataRec fork = ReadFork(v, 88);
  // Files without data, without a creation date or with a first extent at block 0 are left out.
  if (fork.logicalSize == 0 || createDate == 0 || fork.extents[0].startBlock == 0) return;
  // Recorded after the filters above, so a rejected record does not block a later usable one with
  // the same id.
  if (!m_setReportedIds.insert(fileId).second) return;
  if (!m_pCallback) return;
  HfsForkData out{};
  // ReadFork has already put the values in host order; they are copied to the byte positions
  // HfsForkData describes. The last block count lands at 76 and fills the 80 bytes.
  std::memcpy(out.Bytes, &fork.logicalSize, 8);
  std::memcpy(out.Bytes + 8, &fork.clumpSize, 4);
  std::memcpy(out.Bytes + 12, &fork.totalBlocks, 4);
  for (int i = 0; i < 8; ++i) {
    std::memcpy(out.Bytes + 16 + 8 * i, &fork.extents[i].startBlock, 4);
    std::memcpy(out.Bytes + 20 + 8 * i, &fork.extents[i].blockCount, 4);
  }
  // The folder path was made safe name by name in GetFolderPath, so only the file name is
  // converted here. The fork carries eight extents at most; if they cover less than its total
  // blocks, the rest is in the extents-overflow file.
  m_pCallback->OnFileFound(fileId, folderPath, MakeSafeFileName(name), FormatHFSTime(createDate),
                           fork.logicalSize, out);
}

// ---- Folder threads and paths ----

bool CHFSPlusVolume::GetFolderThread(uint32_t folderId, uint32_t* parentId, std::wstring* name) {
  // Files of one folder share their parents, so the cache spares a descent from the root for each
  // of them. Failed lookups are kept too and answer false at once.
  const auto it = m_mapThreads.find(folderId);
  if (it != m_mapThreads.end()) {
    if (!it->second.found) return false;
    *parentId = it->second.parent;
    *name = it->second.name;
    return true;
  }
  ThreadEntry entry;
  entry.found = FindFolderThread(folderId, &entry.parent, &entry.name);
  m_mapThreads[folderId] = entry;
  if (!entry.found) return false;
  *parentId = entry.parent;
  *name = entry.name;
  return true;
}

// Looks for the thread record, whose key is the folder's own id with an empty name and whose data
// holds the parent id and the folder's name. One child is chosen per level until a leaf is
// reached.
bool CHFSPlusVolume::FindFolderThread(uint32_t folderId, uint32_t* parentId, std::wstring* name) {
  const uint32_t nodeSize = m_CatalogHeader.nodeSize;
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> raw;
  uint32_t node = m_CatalogHeader.rootNode;
  // Each level descends one node; a node met twice or a descent deeper than any real tree
  // means the child pointers loop.
  for (int depth = 0; depth <= hfsfs::kMaxTreeDepth && node != 0; ++depth) {
    if (!seen.insert(node).second) return false;
    if (!ReadNode(GetOffsetFromNodeIndex(node), nodeSize, &raw)) return false;
    const qx::CByteView v(raw.data(), raw.size());
    const int8_t kind = NodeKind(v);
    const uint16_t count = NodeRecords(v);
    if (kind == kBTIndexNode) {
      uint32_t previousChild = 0;
      bool havePrevious = false;
      bool descended = false;
      for (uint32_t i = 1; i <= count; ++i) {
        const uint32_t r = RecordOffset(v, i);
        if (r == 0) return false;
        uint32_t parent = 0, dataOff = 0;
        std::wstring keyName;
        if (!ReadCatalogKey(v, r, &parent, &keyName, &dataOff) || !v.Has(dataOff, 4)) continue;
        const uint32_t child = v.GetU32BE(dataOff);
        // The thread's key (folderId, empty name) sorts first among the folder's keys: an
        // index key equal to it starts the child that holds the thread.
        if (parent > folderId || (parent == folderId && !keyName.empty())) {
          // The first key above the wanted one means that the child before it holds the thread.
          // With keys (2, ""), (20, "b") and (50, "a"), folder 30 goes to the child of (20, "b"),
          // and folder 20 to that of (2, ""), since (20, "") sorts before (20, "b").
          node = havePrevious ? previousChild : child;
          descended = true;
          break;
        }
        if (parent == folderId) {
          node = child;
          descended = true;
          break;
        }
        previousChild = child;
        havePrevious = true;
        // No key was above the wanted one, so the thread can only be in the last child.
        if (i == count) {
          node = child;
          descended = true;
        }
      }
      if (!descended) return false;
      continue;
    }
    if (kind != kBTLeafNode) return false;
    for (uint32_t i = 1; i <= count; ++i) {
      const uint32_t r = RecordOffset(v, i);
      if (r == 0) return false;
      uint32_t parent = 0, dataOff = 0;
      std::wstring keyName;
      if (!ReadCatalogKey(v, r, &parent, &keyName, &dataOff) || !v.Has(dataOff, 8)) continue;
      if (static_cast<int16_t>(v.GetU16BE(dataOff)) != kHFSPlusFolderThreadRecord) continue;
      if (parent == folderId) {
        *parentId = v.GetU32BE(dataOff + 4);
        *name = ReadUniStr(v, dataOff + 8);
        return true;
      }
      // Records are sorted by parent id, so a folder thread with a higher id shows that the wanted
      // one is not there.
      if (parent > folderId) return false;
    }
    return false;
  }
  return false;
}

// Climbs from the folder to the root, putting each name in front: "\Docs", "\Users\Docs",
// "\Mac\Users\Docs", returned as "Mac\Users\Docs\". The volume name is thus the first part. A
// missing thread on the way leaves the path starting at the last folder found, or empty if there
// was none.
std::wstring CHFSPlusVolume::GetFolderPath(uint32_t folderId) {
  std::wstring path;
  std::unordered_set<uint32_t> seen;
  uint32_t f = folderId;
  // A parent chain that comes back to a folder met before, or runs deeper than any real
  // tree, ends the path where it is.
  for (int depth = 0; f >= kRootFolderId && depth < hfsfs::kMaxFolderDepth; ++depth) {
    if (!seen.insert(f).second) break;
    uint32_t parent = 0;
    std::wstring name;
    if (!GetFolderThread(f, &parent, &name)) break;
    path = L"\\" + MakeSafeFileName(name) + path;
    f = parent;
  }
  if (path.empty()) return path;
  // An empty last name already leaves a backslash at the end, so a second one is not added.
  if (path.back() != L'\\') path += L'\\';
  return path.substr(1);
}

bool CHFSPlusVolume::IsSystemFile(const std::wstring& folderPath, const std::wstring& name) const {
  if (name == L".DS_Store") return true;
  // Files of the system folders at the volume root (Spotlight's index, the file-system
  // event log, document revisions) are the system's, not the user's.
  static const wchar_t* const kSystemFolders[] = {L".Spotlight", L".fseventsd", L".DocumentRevisions"};
  // Built with the same MakeSafeFileName as GetFolderPath uses, so that both strings agree even
  // when the volume name holds characters that get replaced.
  const std::wstring root = MakeSafeFileName(m_strVolumeName) + L"\\";
  // Past this test folderPath is at least as long as root, so the comparison below starts at a
  // valid position.
  if (folderPath.compare(0, root.size(), root) != 0) return false;
  for (const wchar_t* folder : kSystemFolders) {
    const size_t n = std::wcslen(folder);
    // Only the first n characters are compared, so ".Spotlight" also matches a folder such as
    // ".Spotlight-V100". Folders of these names deeper in the tree do not match.
    if (folderPath.compare(root.size(), n, folder) == 0) return true;
  }
  return false;
}
