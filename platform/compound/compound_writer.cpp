/*
 * Collects storages and streams as a tree held in one vector and turns it into a complete
 * compound-file image in memory. A node's index in that vector is also its directory entry number,
 * so nodes are only appended and index 0 stays the root. Building first counts the sectors of
 * every area, which fixes where each one starts, and then fills in the data, the directory, the
 * tables and the header. It changes no node, so more can be added afterwards and the image built
 * again.
 */
#include "platform/compound/compound_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/compound/compound_names.h"

namespace qx {
namespace {

// Testing the remainder avoids the overflow that a + b - 1 could cause; 100 bytes in 64-byte units
// give 1 + 1 = 2.
uint64_t DivideRoundingUp(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Links of one directory entry as the tree builder sets them.
struct TreeLinks {
  uint32_t uLeft = kCfbNoStream;
  uint32_t uRight = kCfbNoStream;
  uint32_t uChild = kCfbNoStream;
  uint32_t uDepth = 0;
  uint8_t nColor = kCfbColorBlack;
};

// Builds a balanced tree over sorted[lo, hi): the middle entry is the root of each range.
// Every level but the deepest is then full.
uint32_t BuildBalanced(const std::vector<uint32_t>& sorted, size_t lo, size_t hi, uint32_t depth,
                       std::vector<TreeLinks>* links, uint32_t* maxDepth) {
  if (lo >= hi) return kCfbNoStream;
  // Five sorted children give index 2 as the root, 1 and 4 below it, then 0 and 3 on the deepest
  // level. Halving keeps the recursion depth logarithmic.
  size_t mid = lo + (hi - lo) / 2;
  uint32_t id = sorted[mid];
  TreeLinks& l = (*links)[id];
  l.uDepth = depth;
  *maxDepth = std::max(*maxDepth, depth);
  uint32_t left = BuildBalanced(sorted, lo, mid, depth + 1, links, maxDepth);
  uint32_t right = BuildBalanced(sorted, mid + 1, hi, depth + 1, links, maxDepth);
  (*links)[id].uLeft = left;
  (*links)[id].uRight = right;
  return id;
}

// Sets the links of a run of consecutive sectors in a FAT-like table.
void LinkRun(std::vector<uint32_t>* table, uint32_t start, uint32_t count) {
  // Three sectors from 5 make entry 5 hold 6, entry 6 hold 7 and entry 7 hold end of chain. A
  // count of zero writes nothing, so callers need no test for empty areas.
  for (uint32_t k = 0; k < count; ++k) (*table)[start + k] = (k + 1 < count) ? start + k + 1 : kCfbEndOfChain;
}

}  // namespace

// Any version but 4 becomes 3. The root has to be node 0: paths are walked from there and Build
// gives entry 0 the root type.
CCompoundWriter::CCompoundWriter(uint16_t majorVersion) : m_uMajorVersion(majorVersion == 4 ? 4 : 3) {
  Node root;
  root.strName = u"Root Entry";
  root.bStorage = true;
  m_vNodes.push_back(std::move(root));
}

CompoundError CCompoundWriter::SplitPath(const std::wstring& path, std::vector<std::u16string>* parts) {
  parts->clear();
  size_t pos = 0;
  // The <= lets one more round run after a trailing slash, so "a/" and an empty path yield an
  // empty part and fail as kBadName. Success therefore means at least one part, which AddStream
  // relies on when it subtracts one.
  while (pos <= path.size()) {
    size_t slash = path.find(L'/', pos);
    if (slash == std::wstring::npos) slash = path.size();
    std::u16string name = CompoundNameToUtf16(path.substr(pos, slash - pos));
    if (!IsValidCompoundName(name)) return CompoundError::kBadName;
    parts->push_back(std::move(name));
    pos = slash + 1;
  }
  return CompoundError::kOk;
}

// Ignores case as the format does, so "ui" finds "UI", and returns the index of a storage or a
// stream alike, or -1.
int32_t CCompoundWriter::FindChild(uint32_t node, const std::u16string& name) const {
  for (uint32_t child : m_vNodes[node].vChildren) {
    if (CompareCompoundNames(m_vNodes[child].strName, name) == 0) return static_cast<int32_t>(child);
  }
  return -1;
}

CompoundError CCompoundWriter::FindOrMakeStorage(const std::vector<std::u16string>& parts, size_t count,
                                                 uint32_t* node) {
  uint32_t cur = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t child = FindChild(cur, parts[i]);
    if (child >= 0) {
      // A stream can't hold children. One can only be met before the first new storage is made,
      // because a new storage is empty, so this error leaves the tree as it was.
      if (!m_vNodes[static_cast<size_t>(child)].bStorage) return CompoundError::kAlreadyExists;
      cur = static_cast<uint32_t>(child);
      continue;
    }
    Node storage;
    storage.strName = parts[i];
    storage.bStorage = true;
    m_vNodes.push_back(std::move(storage));
    // Nodes refer to each other by index because push_back may move them all; a reference to the
    // parent taken earlier would dangle.
    auto id = static_cast<uint32_t>(m_vNodes.size() - 1);
    m_vNodes[cur].vChildren.push_back(id);
    cur = id;
  }
  *node = cur;
  return CompoundError::kOk;
}

CompoundError CCompoundWriter::AddStorage(const std::wstring& path) {
  std::vector<std::u16string> parts;
  CompoundError e = SplitPath(path, &parts);
  if (e != CompoundError::kOk) return e;
  uint32_t node = 0;
  return FindOrMakeStorage(parts, parts.size(), &node);
}

CompoundError CCompoundWriter::AddStream(const std::wstring& path, std::vector<uint8_t> data) {
  std::vector<std::u16string> parts;
  CompoundError e = SplitPath(path, &parts);
  if (e != CompoundError::kOk) return e;
  // Tested before the path is made, so an oversized stream leaves no new storages behind.
  if (data.size() > kMaxImageBytes) return CompoundError::kTooLarge;
  uint32_t parent = 0;
  e = FindOrMakeStorage(parts, parts.size() - 1, &parent);
  if (e != CompoundError::kOk) return e;
  if (FindChild(parent, parts.back()) >= 0) return CompoundError::kAlreadyExists;
  Node stream;
  stream.strName = parts.back();
  stream.vData = std::move(data);
  m_vNodes.push_back(std::move(stream));
  m_vNodes[parent].vChildren.push_back(static_cast<uint32_t>(m_vNodes.size() - 1));
  return CompoundError::kOk;
}

CompoundError CCompoundWriter::Build(std::vector<uint8_t>* image) const {
  if (!image) return CompoundError::kWriteFailed;
  image->clear();
  const uint32_t sectorSize = m_uMajorVersion == 4 ? 4096u : 512u;
  const uint32_t perFat = sectorSize / 4;
  const uint32_t perDir = sectorSize / kCfbDirEntrySize;
  const size_t entryCount = m_vNodes.size();

  // Sizes of every area, in sectors.
  uint64_t miniBytes = 0;
  uint64_t regularSectors = 0;
  for (const Node& n : m_vNodes) {
    // Empty streams take no sector of either kind. The placing loop below repeats this test and
    // the cutoff test; the two loops must agree, or data would run past its area.
    if (n.bStorage || n.vData.empty()) continue;
    if (n.vData.size() < kCfbMiniStreamCutoff)
      miniBytes += DivideRoundingUp(n.vData.size(), kCfbMiniSectorSize) * kCfbMiniSectorSize;
    else
      regularSectors += DivideRoundingUp(n.vData.size(), sectorSize);
  }
  const uint64_t miniSectorCount = miniBytes / kCfbMiniSectorSize;
  const uint64_t dirSectors = DivideRoundingUp(entryCount, perDir);
  const uint64_t miniFatSectors = DivideRoundingUp(miniSectorCount, perFat);
  const uint64_t miniStreamSectors = DivideRoundingUp(miniBytes, sectorSize);
  const uint64_t base = dirSectors + miniFatSectors + miniStreamSectors + regularSectors;
  // This early limit also keeps the FAT search below short and the sector numbers well within 32
  // bits.
  if ((base + 1) * sectorSize > kMaxImageBytes) return CompoundError::kTooLarge;
  // FAT and DIFAT sectors map themselves too: grow the FAT until it covers everything.
  uint64_t fatSectors = 1;
  uint64_t difatSectors = 0;
  // With 512-byte sectors and a base of 1000, 7 * 128 = 896 entries are too few, while 8 * 128 =
  // 1024 cover the 1008 sectors needed. A DIFAT sector lists only perFat - 1 FAT sectors, as its
  // last slot links to the next one, so the 110th FAT sector brings in the first DIFAT sector and
  // the 237th the second.
  for (;;) {
    difatSectors = fatSectors > kCfbHeaderDifatCount
                       ? DivideRoundingUp(fatSectors - kCfbHeaderDifatCount, perFat - 1)
                       : 0;
    if (fatSectors * perFat >= base + fatSectors + difatSectors) break;
    ++fatSectors;
  }
  const uint64_t totalSectors = base + fatSectors + difatSectors;
  const uint64_t imageBytes = (totalSectors + 1) * sectorSize;
  if (imageBytes > kMaxImageBytes) return CompoundError::kTooLarge;

  const auto fatStart = static_cast<uint32_t>(0);
  const auto difatStart = static_cast<uint32_t>(fatSectors);
  const auto dirStart = static_cast<uint32_t>(difatStart + difatSectors);
  const auto miniFatStart = static_cast<uint32_t>(dirStart + dirSectors);
  const auto miniStreamStart = static_cast<uint32_t>(miniFatStart + miniFatSectors);
  uint32_t nextSector = static_cast<uint32_t>(miniStreamStart + miniStreamSectors);

  std::vector<uint32_t> fat(fatSectors * perFat, kCfbFreeSector);
  for (uint64_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kCfbFatSector;
  for (uint64_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kCfbDifatSector;
  LinkRun(&fat, dirStart, static_cast<uint32_t>(dirSectors));
  LinkRun(&fat, miniFatStart, static_cast<uint32_t>(miniFatSectors));
  LinkRun(&fat, miniStreamStart, static_cast<uint32_t>(miniStreamSectors));
  std::vector<uint32_t> miniFat(miniFatSectors * perFat, kCfbFreeSector);

  // The zero fill supplies what is never written later: name terminators, times, class ids and the
  // padding after stream data. The vector keeps its size from here on, so img stays valid.
  image->assign(imageBytes, 0);
  uint8_t* img = image->data();
  auto sectorAt = [&](uint64_t sector) { return img + (sector + 1) * sectorSize; };

  // Place the stream data.
  std::vector<uint32_t> startOf(entryCount, kCfbEndOfChain);
  uint32_t nextMini = 0;
  for (size_t id = 0; id < entryCount; ++id) {
    const Node& n = m_vNodes[id];
    if (n.bStorage || n.vData.empty()) continue;
    if (n.vData.size() < kCfbMiniStreamCutoff) {
      auto count = static_cast<uint32_t>(DivideRoundingUp(n.vData.size(), kCfbMiniSectorSize));
      startOf[id] = nextMini;
      LinkRun(&miniFat, nextMini, count);
      // The mini stream's sectors are consecutive, so a mini sector is found by a plain offset
      // from the first one.
      std::memcpy(sectorAt(miniStreamStart) + static_cast<uint64_t>(nextMini) * kCfbMiniSectorSize,
                  n.vData.data(), n.vData.size());
      nextMini += count;
    } else {
      auto count = static_cast<uint32_t>(DivideRoundingUp(n.vData.size(), sectorSize));
      startOf[id] = nextSector;
      LinkRun(&fat, nextSector, count);
      std::memcpy(sectorAt(nextSector), n.vData.data(), n.vData.size());
      nextSector += count;
    }
  }

  // Directory trees: each storage's children sorted in name order and hung as a balanced
  // tree; the deepest level is red when it is not the root, every other node black, so
  // every path from a tree's root to an empty link passes the same number of black nodes.
  std::vector<TreeLinks> links(entryCount);
  for (size_t id = 0; id < entryCount; ++id) {
    const Node& n = m_vNodes[id];
    if (!n.bStorage || n.vChildren.empty()) continue;
    std::vector<uint32_t> sorted = n.vChildren;
    // Names are unique within a storage, so no two compare equal and the sorted order doesn't
    // depend on the order of adding.
    std::sort(sorted.begin(), sorted.end(), [this](uint32_t a, uint32_t b) {
      return CompareCompoundNames(m_vNodes[a].strName, m_vNodes[b].strName) < 0;
    });
    // With a single child this stays 0 and the node is black; with two, the second in name order
    // is the black root and the first its red left child.
    uint32_t maxDepth = 0;
    links[id].uChild = BuildBalanced(sorted, 0, sorted.size(), 0, &links, &maxDepth);
    for (uint32_t child : sorted)
      links[child].nColor = (maxDepth > 0 && links[child].uDepth == maxDepth) ? kCfbColorRed : kCfbColorBlack;
  }

  // Directory entries; unused entries of the last sector have empty links.
  uint8_t* dir = sectorAt(dirStart);
  for (uint64_t i = 0; i < dirSectors * perDir; ++i) {
    uint8_t* e = dir + i * kCfbDirEntrySize;
    PutU32(e + kCfbDirOffLeft, kCfbNoStream);
    PutU32(e + kCfbDirOffRight, kCfbNoStream);
    PutU32(e + kCfbDirOffChild, kCfbNoStream);
    if (i >= entryCount) continue;
    const Node& n = m_vNodes[i];
    for (size_t k = 0; k < n.strName.size(); ++k) PutU16(e + kCfbDirOffName + 2 * k, n.strName[k]);
    // "Root Entry" has 10 units, so its length is stored as 22.
    PutU16(e + kCfbDirOffNameLength, static_cast<uint16_t>((n.strName.size() + 1) * 2));
    e[kCfbDirOffType] = static_cast<uint8_t>(i == 0       ? CompoundEntryType::kRoot
                                             : n.bStorage ? CompoundEntryType::kStorage
                                                          : CompoundEntryType::kStream);
    e[kCfbDirOffColor] = i == 0 ? kCfbColorBlack : links[i].nColor;
    if (i != 0) {
      PutU32(e + kCfbDirOffLeft, links[i].uLeft);
      PutU32(e + kCfbDirOffRight, links[i].uRight);
    }
    if (n.bStorage) PutU32(e + kCfbDirOffChild, links[i].uChild);
    // The root's start and size describe the mini stream, whose size is a multiple of 64 because
    // small streams are padded to whole mini sectors.
    if (i == 0) {
      PutU32(e + kCfbDirOffStartSector, miniBytes > 0 ? miniStreamStart : kCfbEndOfChain);
      PutU64(e + kCfbDirOffSize, miniBytes);
    } else if (!n.bStorage) {
      // This is a mini sector number for streams below the cutoff, a regular one from the cutoff
      // up, and end of chain for empty streams. The unpadded size beside it tells a reader which
      // table to follow.
      PutU32(e + kCfbDirOffStartSector, startOf[i]);
      PutU64(e + kCfbDirOffSize, n.vData.size());
    }
  }

  // FAT, mini FAT and DIFAT sectors.
  for (size_t k = 0; k < fat.size(); ++k) PutU32(sectorAt(fatStart) + 4 * k, fat[k]);
  for (size_t k = 0; k < miniFat.size(); ++k) PutU32(sectorAt(miniFatStart) + 4 * k, miniFat[k]);
  for (uint64_t j = 0; j < difatSectors; ++j) {
    uint8_t* d = sectorAt(difatStart + j);
    for (uint32_t k = 0; k < perFat - 1; ++k) {
      // Slots continue where the header's 109 end: with 512-byte sectors the second DIFAT sector
      // starts at FAT sector 109 + 127 = 236.
      uint64_t fatIndex = kCfbHeaderDifatCount + j * (perFat - 1) + k;
      PutU32(d + 4 * k, fatIndex < fatSectors ? static_cast<uint32_t>(fatStart + fatIndex) : kCfbFreeSector);
    }
    PutU32(d + 4 * (perFat - 1),
           j + 1 < difatSectors ? static_cast<uint32_t>(difatStart + j + 1) : kCfbEndOfChain);
  }

  // Header.
  std::memcpy(img + kCfbOffSignature, kCfbSignature, sizeof(kCfbSignature));
  PutU16(img + kCfbOffMinorVersion, kCfbMinorVersion);
  PutU16(img + kCfbOffMajorVersion, m_uMajorVersion);
  PutU16(img + kCfbOffByteOrder, kCfbByteOrderMark);
  PutU16(img + kCfbOffSectorShift, m_uMajorVersion == 4 ? kCfbSectorShiftV4 : kCfbSectorShiftV3);
  PutU16(img + kCfbOffMiniSectorShift, kCfbMiniSectorShift);
  PutU32(img + kCfbOffDirSectorCount, m_uMajorVersion == 4 ? static_cast<uint32_t>(dirSectors) : 0);
  PutU32(img + kCfbOffFatSectorCount, static_cast<uint32_t>(fatSectors));
  PutU32(img + kCfbOffFirstDirSector, dirStart);
  PutU32(img + kCfbOffMiniCutoff, kCfbMiniStreamCutoff);
  // An empty area has the same start number as the area after it, so end of chain is written
  // instead.
  PutU32(img + kCfbOffFirstMiniFatSector, miniFatSectors > 0 ? miniFatStart : kCfbEndOfChain);
  PutU32(img + kCfbOffMiniFatSectorCount, static_cast<uint32_t>(miniFatSectors));
  PutU32(img + kCfbOffFirstDifatSector, difatSectors > 0 ? difatStart : kCfbEndOfChain);
  PutU32(img + kCfbOffDifatSectorCount, static_cast<uint32_t>(difatSectors));
  for (uint32_t i = 0; i < kCfbHeaderDifatCount; ++i)
    PutU32(img + kCfbOffHeaderDifat + 4 * i, i < fatSectors ? fatStart + i : kCfbFreeSector);
  return CompoundError::kOk;
}

CompoundError CCompoundWriter::WriteToFile(const std::string& path) const {
  std::vector<uint8_t> image;
  // Built before the file is opened, so an image that can't be built leaves an existing file
  // untouched.
  CompoundError e = Build(&image);
  if (e != CompoundError::kOk) return e;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return CompoundError::kWriteFailed;
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // Closing flushes the last buffered bytes and can fail itself, so the stream state is read for
  // the result only afterwards.
  out.close();
  return out ? CompoundError::kOk : CompoundError::kWriteFailed;
}

}  // namespace qx
