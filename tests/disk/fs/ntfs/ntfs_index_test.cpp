// Directory index: file-name comparison through the NTFS upper-case mapping, index
// entries and nodes, sub-node VCNs on every cluster size, the lookup and the walk, and
// damaged trees (torn blocks, loops, chains deeper than any real tree).
#include <gtest/gtest.h>

#include <cstring>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSIndex.h"
#include "disk/fs/ntfs/ntfs_text.h"
#include "ntfs_builders.h"
#include "ntfs_test_support.h"

namespace {

using ntfstest::CMemoryVolume;
using ntfstest::CRecordBuilder;
using ntfstest::FileNameValue;
using ntfstest::IndexBlockBytes;
using ntfstest::IndexEntryBytes;

constexpr uint64_t kNone = ~uint64_t{0};

std::vector<uint8_t> Entry(uint64_t ref, const std::u16string& name, bool last = false,
                           uint64_t sub = kNone) {
  const auto key = FileNameValue(5, name);
  return IndexEntryBytes(ref, &key, last, sub);
}
std::vector<uint8_t> LastEntry(uint64_t sub = kNone) { return IndexEntryBytes(0, nullptr, true, sub); }

// ---- Names ----

TEST(NtfsFileName, ComparesThroughTheNtfsUpperCase) {
  const auto value = FileNameValue(0x0003000000000005ull, u"README.TXT", 1, 1234, 0x20);
  CFileName name(value.data(), static_cast<uint32_t>(value.size()));
  EXPECT_EQ(name.Compare(L"readme.TXT"), 0);
  EXPECT_EQ(name.Compare("ReadMe.txt"), 0);
  EXPECT_EQ(name.Compare(L"README.TX"), -1);
  EXPECT_EQ(name.Compare(L"README.TXTS"), 1);
  EXPECT_EQ(name.Compare(L"_"), 1);   // '_' (0x5F) sorts after every upper-case letter
  EXPECT_EQ(name.Compare(L"a"), -1);  // 'A' before 'R'
  EXPECT_EQ(name.Compare(std::wstring(260, L'a').c_str()), 1);
  EXPECT_EQ(name.GetParentRecordRef(), 5u);
  EXPECT_EQ(name.GetFileSize(), 1234u);
  EXPECT_EQ(name.GetFileAttributes(), 0x20u);
  EXPECT_EQ(name.IsWin32Name(), 1);
  wchar_t buf[256];
  EXPECT_EQ(name.GetFileName(buf), 10);
  EXPECT_EQ(std::wstring(buf), L"README.TXT");
  char narrow[8];
  EXPECT_EQ(name.GetFileName(narrow, 8), -10);

  struct Pair {
    std::u16string stored;
    const wchar_t* given;
    int expected;
  };
  const Pair pairs[] = {{u"épée", L"ÉPÉE", 0},       {u"Привет", L"пРИВЕТ", 0},   {u"ωmega", L"ΩMEGA", 0},
                        {u"ÿes", L"ŸES", 0},         {u"straße", L"STRASSE", -1}, {u"Žluť", L"žLUŤ", 0},
                        {u"emoji_😀", L"EMOJI_😀", 0}, {u"zulu", L"épée", 1}};
  for (const auto& p : pairs) {
    const auto v = FileNameValue(5, p.stored);
    CFileName n(v.data(), static_cast<uint32_t>(v.size()));
    EXPECT_EQ(n.Compare(p.given), p.expected) << qx::WideToUtf8(p.given);
  }

  // A value too short for its name has no name.
  CFileName cut(value.data(), 70);
  EXPECT_EQ(cut.HasName(), 0);
  CFileName none;
  EXPECT_EQ(none.GetParentRecordRef(), kNtfsNoRecord);
  EXPECT_EQ(none.GetFileName(buf), 0);
}

TEST(NtfsUpcase, TableFromMkntfs) {
  EXPECT_EQ(NtfsUpcaseUnit(u'a'), u'A');
  EXPECT_EQ(NtfsUpcaseUnit(u'é'), u'É');
  EXPECT_EQ(NtfsUpcaseUnit(u'ÿ'), u'Ÿ');
  EXPECT_EQ(NtfsUpcaseUnit(u'ß'), u'ß');  // no single-unit upper case
  EXPECT_EQ(NtfsUpcaseUnit(u'ω'), u'Ω');
  EXPECT_EQ(NtfsUpcaseUnit(0xD83D), 0xD83D);  // surrogates map to themselves
}

// ---- Nodes ----

TEST(NtfsIndexNode, EntriesAndTheirBounds) {
  const auto entries = ntfstest::Concat({Entry(64, u"a"), Entry(65, u"b", false, 8), LastEntry(16)});
  const auto root = ntfstest::IndexRootValue(entries);
  CSList<CIndexEntry> list;
  ParseIndexNode(CByteView(root.data(), root.size()), 16, &list);
  ASSERT_EQ(list.GetCount(), 3);
  CIndexEntry* e = list.First();
  EXPECT_EQ(e->GetFileReference(), 64u);
  EXPECT_EQ(e->HasSubNode(), 0);
  e = list.Next();
  EXPECT_EQ(e->GetSubNode(), 8u);
  e = list.Next();
  EXPECT_EQ(e->HasName(), 0);
  EXPECT_EQ(e->IsLast(), 1);
  EXPECT_EQ(e->GetSubNode(), 16u);

  struct Damage {
    const char* what;
    size_t offset;  // inside the second entry
    uint16_t value;
    int kept;
  };
  const size_t second = 32 + Entry(64, u"a").size();
  const Damage damages[] = {{"entry length 0", 8, 0, 1},
                            {"entry length past the node", 8, 0x4000, 1},
                            {"key longer than its entry", 10, 0x200, 1},
                            {"sub-node flag without room for its VCN", 8, 16, 1}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    auto bad = root;
    ntfstest::Put16(bad, second + d.offset, d.value);
    if (std::string(d.what).find("sub-node") != std::string::npos) ntfstest::Put16(bad, second + 10, 0);
    CSList<CIndexEntry> out;
    ParseIndexNode(CByteView(bad.data(), bad.size()), 16, &out);
    EXPECT_EQ(out.GetCount(), d.kept);
  }
}

// ---- Trees ----

// A folder record with an index root and an allocation of index blocks at LCN 0x100 of a
// volume with the given cluster size and 4096-byte index blocks.
class NtfsIndexTree : public ::testing::Test {
 protected:
  static constexpr uint32_t kBlock = 4096;
  static constexpr uint64_t kLcn = 0x100;

  // VCN of the index block with this number.
  uint64_t Vcn(uint64_t block) const {
    const uint64_t unit = m_cluster <= kBlock ? m_cluster : 512;
    return block * kBlock / unit;
  }

  void Build(uint32_t cluster, const std::vector<uint8_t>& rootEntries,
             const std::vector<std::vector<uint8_t>>& blocks, uint64_t dataSizeDelta = 0) {
    m_cluster = cluster;
    const uint64_t bytes = blocks.size() * kBlock;
    const uint64_t clusters = (bytes + cluster - 1) / cluster;
    m_disk.assign(kLcn * cluster + clusters * cluster + 65536, 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::copy(blocks[i].begin(), blocks[i].end(),
                m_disk.begin() + static_cast<std::ptrdiff_t>(kLcn * cluster + i * kBlock));
    }
    CRecordBuilder b(1024, 3);
    b.AddResident(0x90, ntfstest::IndexRootValue(rootEntries, kBlock, !blocks.empty()), u"$I30");
    if (!blocks.empty()) {
      const std::vector<uint8_t> runs = {0x23,
                                         static_cast<uint8_t>(clusters),
                                         static_cast<uint8_t>(clusters >> 8),
                                         static_cast<uint8_t>(clusters >> 16),
                                         static_cast<uint8_t>(kLcn),
                                         static_cast<uint8_t>(kLcn >> 8)};
      b.AddNonResident(0xA0, 0, clusters - 1, clusters * cluster, clusters * cluster - dataSizeDelta, runs,
                       u"$I30");
    }
    m_record = b.Finish();
    m_volume = std::make_unique<CMemoryVolume>(m_disk, false);
    m_volume->SetGeometry(512, cluster, 1024, kBlock, 0);
    m_dir = std::make_unique<CFileRecord>(m_volume.get());
    ASSERT_TRUE(m_dir->LoadRecordFromBuffer(100, m_record.data()));
    m_dir->m_dwAttrMask = 0x303;
    ASSERT_TRUE(m_dir->BuildAttributes());
  }

  uint64_t Find(const wchar_t* name) {
    CIndexEntry found;
    found.m_nCopyOnFind = 1;
    return m_dir->FindIndexEntry(name, &found) ? found.GetFileReference() : kNone;
  }

  std::vector<std::string> Walk() {
    std::vector<std::string> names;
    m_dir->EnumIndexEntries(
        [&](const CIndexEntry& e) { names.push_back(qx::WideToUtf8(e.GetFileNameString())); });
    return names;
  }

  // Root: "mango" over block 0 (apple, banana), the end entry over block 1 (peach, zucchini).
  void BuildTwoLevels(uint32_t cluster) {
    m_cluster = cluster;
    const auto block0 = IndexBlockBytes(
        kBlock, Vcn(0), ntfstest::Concat({Entry(70, u"apple"), Entry(71, u"banana"), LastEntry()}));
    const auto block1 = IndexBlockBytes(
        kBlock, Vcn(1), ntfstest::Concat({Entry(73, u"peach"), Entry(74, u"zucchini"), LastEntry()}));
    Build(cluster, ntfstest::Concat({Entry(72, u"mango", false, Vcn(0)), LastEntry(Vcn(1))}),
          {block0, block1});
  }

  uint32_t m_cluster = 4096;
  std::vector<uint8_t> m_disk;
  std::vector<uint8_t> m_record;
  std::unique_ptr<CMemoryVolume> m_volume;
  std::unique_ptr<CFileRecord> m_dir;
};

TEST_F(NtfsIndexTree, RootOnly) {
  Build(4096,
        ntfstest::Concat({Entry(64, u"A.TXT"), Entry(65, u"README.TXT"), Entry(66, u"zeta"), LastEntry()}),
        {});
  EXPECT_EQ(Find(L"readme.TXT"), 65u);
  EXPECT_EQ(Find(L"ZETA"), 66u);
  EXPECT_EQ(Find(L"0"), kNone);  // sorts before A.TXT, which has no sub-node
  EXPECT_EQ(Find(L"zz"), kNone);
  EXPECT_EQ(Find(std::wstring(260, L'z').c_str()), kNone);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A.TXT", "README.TXT", "zeta"}));

  CIndexEntry unchanged;  // copy-on-find not set: found, but nothing copied
  EXPECT_EQ(m_dir->FindIndexEntry(L"zeta", &unchanged), 1);
  EXPECT_EQ(unchanged.HasName(), 0);
  EXPECT_EQ(unchanged.GetFileReference(), kNtfsNoRecord);
  CIndexEntry copy;
  copy.m_nCopyOnFind = 1;
  ASSERT_EQ(m_dir->FindIndexEntry(L"zeta", &copy), 1);
  m_dir->ClearAttributeLists();  // the copy outlives the record's buffers
  EXPECT_EQ(copy.GetFileNameString(), L"zeta");
  EXPECT_EQ(copy.HasCopy(), 1);
}

// Sub-node numbers are VCNs: clusters when a cluster is not larger than an index block,
// else 512-byte units. Taken as block numbers they name the wrong block on every cluster
// size but 4096.
TEST_F(NtfsIndexTree, SubNodeVcnOnEveryClusterSize) {
  for (uint32_t cluster : {512u, 1024u, 2048u, 4096u, 16384u, 65536u}) {
    SCOPED_TRACE(cluster);
    BuildTwoLevels(cluster);
    EXPECT_EQ(Find(L"apple"), 70u);
    EXPECT_EQ(Find(L"BANANA"), 71u);
    EXPECT_EQ(Find(L"mango"), 72u);
    EXPECT_EQ(Find(L"peach"), 73u);
    EXPECT_EQ(Find(L"Zucchini"), 74u);
    EXPECT_EQ(Find(L"cherry"), kNone);
    EXPECT_EQ(Walk(), (std::vector<std::string>{"apple", "banana", "mango", "peach", "zucchini"}));
    auto* alloc = dynamic_cast<CAttr_IndexAlloc*>(m_dir->FirstAttribute(9));
    ASSERT_NE(alloc, nullptr);
    uint64_t offset = 0;
    ASSERT_TRUE(alloc->SubNodeOffset(Vcn(1), &offset));
    EXPECT_EQ(offset, kBlock);
  }
}

TEST_F(NtfsIndexTree, UnreadableBlocks) {
  BuildTwoLevels(4096);
  auto* alloc = dynamic_cast<CAttr_IndexAlloc*>(m_dir->FirstAttribute(9));
  ASSERT_NE(alloc, nullptr);
  CIndexBlock block;
  EXPECT_EQ(alloc->GetBlockCount(), 2u);
  EXPECT_EQ(alloc->ReadIndexBlock(1, &block), 1);
  EXPECT_EQ(alloc->ReadIndexBlock(2, &block), 0);  // VCN equal to the block count

  // A block whose second stride was not written with the rest is rejected; the lookup
  // goes on with the next entry and fails there.
  m_cluster = 4096;
  auto torn = IndexBlockBytes(kBlock, 1, ntfstest::Concat({Entry(73, u"peach"), LastEntry()}));
  torn[2 * 512 - 1] ^= 0x40;
  const auto block0 = IndexBlockBytes(kBlock, 0, ntfstest::Concat({Entry(70, u"apple"), LastEntry()}));
  Build(4096, ntfstest::Concat({Entry(72, u"mango", false, 0), LastEntry(1)}), {block0, torn});
  EXPECT_EQ(Find(L"apple"), 70u);
  EXPECT_EQ(Find(L"peach"), kNone);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"apple", "mango"}));

  // An allocation whose data size is not a whole number of blocks has no readable block.
  Build(4096, ntfstest::Concat({Entry(72, u"mango", false, 0), LastEntry(1)}), {block0, block0}, 100);
  EXPECT_EQ(Find(L"apple"), kNone);
  EXPECT_EQ(Find(L"mango"), 72u);

  // Not an index of file names: nothing is built or found.
  auto other = ntfstest::IndexRootValue(ntfstest::Concat({Entry(64, u"a"), LastEntry()}));
  other[0] = 0;
  CRecordBuilder b(1024, 3);
  b.AddResident(0x90, other, u"$SII");
  auto rec = b.Finish();
  CFileRecord sii(m_volume.get());
  ASSERT_TRUE(sii.LoadRecordFromBuffer(101, rec.data()));
  ASSERT_TRUE(sii.BuildAttributes());
  auto* root = dynamic_cast<CAttr_IndexRoot*>(sii.FirstAttribute(8));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->IsFileNameIndex(), 0);
  EXPECT_EQ(root->GetCount(), 0);
  CIndexEntry out;
  EXPECT_EQ(sii.FindIndexEntry(L"a", &out), 0);
}

// A sub-node that leads back to a block already on the way is not followed again: the
// lookup and the walk end, each block read once.
TEST_F(NtfsIndexTree, LoopsEnd) {
  m_cluster = 4096;
  const auto block0 = IndexBlockBytes(
      kBlock, 0, ntfstest::Concat({Entry(70, u"apple", false, 1), Entry(71, u"banana"), LastEntry(0)}));
  const auto block1 =
      IndexBlockBytes(kBlock, 1, ntfstest::Concat({Entry(73, u"aardvark", false, 0), LastEntry(1)}));
  Build(4096, ntfstest::Concat({LastEntry(0)}), {block0, block1});
  EXPECT_EQ(Find(L"banana"), 71u);
  EXPECT_EQ(Find(L"aaa"), kNone);
  EXPECT_EQ(Find(L"cherry"), kNone);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"aardvark", "apple", "banana"}));
}

// A chain of sub-nodes deeper than any real tree is cut off.
TEST_F(NtfsIndexTree, DepthIsBounded) {
  m_cluster = 4096;
  std::vector<std::vector<uint8_t>> blocks;
  const int kChain = 40;
  for (int i = 0; i < kChain; ++i) {
    const std::u16string name = u"name" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
    blocks.push_back(IndexBlockBytes(
        kBlock, i,
        ntfstest::Concat({Entry(1000 + i, name), i + 1 < kChain ? LastEntry(i + 1) : LastEntry()})));
  }
  Build(4096, LastEntry(0), blocks);
  EXPECT_EQ(Find(L"nameA0"), 1000u);
  EXPECT_EQ(Find(L"nameK0"), 1010u);
  EXPECT_EQ(Find(L"nameN1"), kNone);  // block 39: below the depth bound
  EXPECT_EQ(Walk().size(), 32u);
}

}  // namespace
