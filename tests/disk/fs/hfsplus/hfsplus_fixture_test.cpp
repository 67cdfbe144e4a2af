// The HFS+ reader on a volume written by xorriso (tests/fixtures/hfsplus): the live
// catalog matches the manifest of what was written and The Sleuth Kit's `fls -rp`
// listing, and every file reads back byte for byte through its fork's extents.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "disk/fs/fat/fs_fixture.h"
#include "hfs_image.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using namespace hfstest;

// Does the whole walk in its constructor, so a test starts with a finished list. The pointers in
// byPath refer to elements of collector.found, so nothing may be added to that vector afterwards,
// and a copied Listing would still point into the original. dir is declared first and so destroyed
// last, after the volume that reads the image in it.
struct Listing {
  qxtest::ScratchDir dir;
  CHFSPlusVolume volume;
  Collector collector;
  std::map<std::string, const Found*> byPath;  // '/'-separated, below the volume name
  bool opened = false;

  Listing() {
    const std::filesystem::path path = dir / "hfsplus.img";
    // An early return leaves opened false, which is why the tests assert it before they use
    // anything else.
    if (!fstest::UnpackXz(qxtest::FixturePath("hfsplus/hfsplus.img.xz"), path)) return;
    opened = volume.OpenHandle(qx::OpenReadOnly(path.string()), 0);
    // The callback goes in before the walk, because collector.found is filled only through
    // OnFileFound.
    volume.SetScanCallback(&collector);
    volume.ReadCatalogTreeNodes();
    for (const Found& f : collector.found) {
      std::string p = qx::WideToUtf8(f.path + f.name);
      for (char& ch : p)
        if (ch == '\\') ch = '/';
      // Paths are reported with the volume name in front, while the manifest and fls start below
      // the root: "HFSVOL/a/b.txt" is stored as "a/b.txt".
      const std::string root = qx::WideToUtf8(volume.m_strVolumeName) + "/";
      EXPECT_EQ(p.rfind(root, 0), 0u) << p;
      // emplace refuses a key it already holds, so a file reported twice fails here instead of
      // vanishing in the map.
      EXPECT_TRUE(byPath.emplace(p.substr(root.size()), &f).second) << p;
    }
  }

  // The file's bytes through every extent of its data fork.
  std::vector<uint8_t> ReadBack(const Found& f) {
    // The fields are copied without a byte swap, so the callback's fork must already hold numbers
    // in host order. Extent i has its start at 16 + 8 * i and its count 4 bytes later: extent 2
    // lies at 32 and 36.
    HFSPlusForkDataRec fork;
    std::memcpy(&fork.logicalSize, f.fork.Bytes, 8);
    std::memcpy(&fork.totalBlocks, f.fork.Bytes + 12, 4);
    for (int i = 0; i < 8; ++i) {
      std::memcpy(&fork.extents[i].startBlock, f.fork.Bytes + 16 + 8 * i, 4);
      std::memcpy(&fork.extents[i].blockCount, f.fork.Bytes + 20 + 8 * i, 4);
    }
    std::vector<HFSPlusExtentDescriptor> extents;
    EXPECT_TRUE(volume.GetForkExtents(f.id, 0, fork, &extents));
    std::vector<uint8_t> out;
    const uint32_t bs = volume.GetBlockSize();
    for (const HFSPlusExtentDescriptor& e : extents) {
      std::vector<uint8_t> buf(uint64_t{e.blockCount} * bs);
      EXPECT_EQ(volume.ReadAt(buf.data(), static_cast<uint32_t>(buf.size()), uint64_t{e.startBlock} * bs),
                buf.size());
      out.insert(out.end(), buf.begin(), buf.end());
    }
    // Extents are read in whole blocks, so the tail of the last one is cut off: a 5000-byte file
    // in 4096-byte blocks reads as 8192 bytes and is trimmed to 5000. Output that is too short
    // stays short and fails the hash.
    if (out.size() > fork.logicalSize) out.resize(fork.logicalSize);
    return out;
  }
};

TEST(HfsPlusFixture, LiveTreeMatchesTheManifestAndReadsBack) {
  Listing l;
  ASSERT_TRUE(l.opened);
  EXPECT_EQ(l.volume.m_nKind, kHfsKindPlus);
  EXPECT_EQ(l.volume.m_strVolumeName, L"HFSVOL");
  EXPECT_GT(l.volume.GetRecordCounter(), 1u) << "the catalog's root is an index node over several leaves";
  const auto manifest = fstest::ReadManifest(qxtest::FixturePath("hfsplus/hfsplus.manifest.tsv"));
  // ReadManifest returns an empty list when the file can't be opened, and the loop below would
  // then check nothing.
  ASSERT_GT(manifest.size(), 80u);
  size_t reportable = 0;
  for (const auto& m : manifest) {
    if (m.size == 0) {
      EXPECT_EQ(l.byPath.count(m.path), 0u) << "an empty file is not reported: " << m.path;
      continue;
    }
    ++reportable;
    // This has to stop the test: operator[] on a missing path would insert a null pointer, which
    // the next line dereferences.
    ASSERT_EQ(l.byPath.count(m.path), 1u) << m.path;
    const Found& f = *l.byPath[m.path];
    EXPECT_EQ(f.size, m.size) << m.path;
    EXPECT_EQ(fstest::Sha256Hex(l.ReadBack(f)), m.sha256) << m.path;
  }
  // Each reportable path was found above, so equal counts mean that no extra file was reported.
  EXPECT_EQ(l.byPath.size(), reportable);
}

TEST(HfsPlusFixture, LiveTreeMatchesTheSleuthKit) {
  Listing l;
  ASSERT_TRUE(l.opened);
  std::ifstream in(qxtest::FixturePath("hfsplus/hfsplus.fls.txt"));
  std::set<std::string> fls;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("r/r ", 0) != 0) continue;
    const std::string path = line.substr(line.find('\t') + 1);
    if (path[0] != '$') fls.insert(path);  // the volume's own metadata files
  }
  std::set<std::string> ours;
  for (const auto& [path, f] : l.byPath) ours.insert(path);
  ours.insert("empty.txt");  // listed by fls, not reported by us (no data)
  // Comparing whole sets catches missing and extra files alike. If the listing can't be opened,
  // fls is empty and the test fails, since ours holds at least empty.txt.
  EXPECT_EQ(ours, fls);
}

// The fixture with damage planted in its catalog: the walk ends and still reports what it
// can reach, never hangs.
TEST(HfsPlusFixture, DamagedCatalogGivesAPartialList) {
  qxtest::ScratchDir dir;
  const std::filesystem::path path = dir / "hfsplus.img";
  ASSERT_TRUE(fstest::UnpackXz(qxtest::FixturePath("hfsplus/hfsplus.img.xz"), path));
  std::vector<uint8_t> clean;
  {
    std::ifstream in(path, std::ios::binary);
    clean.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto be16 = [](const std::vector<uint8_t>& d, size_t o) { return uint32_t{d[o]} << 8 | d[o + 1]; };
  const auto be32 = [&](const std::vector<uint8_t>& d, size_t o) {
    return be16(d, o) << 16 | be16(d, o + 2);
  };
  const size_t blockSize = be32(clean, 1024 + 40);
  const size_t catalog = be32(clean, 1024 + 272 + 16) * blockSize;
  // Node 0 of the catalog is its header node: a 14-byte node descriptor, then the header record
  // with the root's number at 2 and the node size at 18.
  const uint32_t root = be32(clean, catalog + 14 + 2);
  const size_t nodeSize = be16(clean, catalog + 14 + 18);
  const size_t rootAt = catalog + root * nodeSize;
  ASSERT_EQ(clean[rootAt + 8], 0) << "the root is an index node";
  const uint32_t records = be16(clean, rootAt + 10);
  ASSERT_GT(records, 1u);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Child pointer of root record i (from 1).
  const auto childAt = [&](const std::vector<uint8_t>& d, uint32_t i) {
    // The offset table grows backwards from the node's end, so record 1 has its offset in the last
    // two bytes. The key length doesn't count its own two bytes: with a length of 18, the child
    // number is at rec + 20.
    const size_t rec = rootAt + be16(d, rootAt + nodeSize - 2 * i);
    return rec + 2 + be16(d, rec);
  };
  const auto put32 = [](std::vector<uint8_t>& d, size_t o, uint32_t v) {
    for (int k = 0; k < 4; ++k) d[o + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  };
  // The first two cases make a cycle through the root; the third points outside the tree.
  const Case cases[] = {
      {"every child of the root is the root",
       [&](std::vector<uint8_t>& d) {
         for (uint32_t i = 1; i <= records; ++i) put32(d, childAt(d, i), root);
       }},
      {"the last child of the root is the root",
       [&](std::vector<uint8_t>& d) { put32(d, childAt(d, records), root); }},
      {"a child past the catalog file",
       [&](std::vector<uint8_t>& d) { put32(d, childAt(d, 1), 0x7FFFFFFF); }},
  };
  Listing whole;
  ASSERT_TRUE(whole.opened);
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so the damage doesn't add up.
    std::vector<uint8_t> bytes = clean;
    c.damage(bytes);
    qx::FakeDeviceSpec spec;
    spec.bytes = bytes;
    CHFSPlusVolume v;
    ASSERT_TRUE(v.OpenHandle(qx::CreateFakeDeviceHandle(std::move(spec)), 0)) << c.what;
    Collector collector;
    v.SetScanCallback(&collector);
    v.ReadCatalogTreeNodes();
    // Every case cuts off at least one subtree of the root, so the count has to drop.
    EXPECT_LT(collector.found.size(), whole.collector.found.size()) << c.what;
    for (const Found& f : collector.found) {
      // Matching both ID and name shows that the damage didn't make the reader invent files.
      const bool known = std::any_of(whole.collector.found.begin(), whole.collector.found.end(),
                                     [&](const Found& w) { return w.id == f.id && w.name == f.name; });
      EXPECT_TRUE(known) << c.what;
    }
  }
}

}  // namespace
