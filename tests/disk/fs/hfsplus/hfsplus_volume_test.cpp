// The HFS+ reader on volumes built in memory: opening and its refusals, the catalog walk
// over leaf and index roots, folder paths, what is and is not reported, catalog nodes past
// the eight extents of the volume header, dates in local time, and damaged catalogs
// (looping thread chains, nodes that point back up the tree) that must end in a partial
// list, never a hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "hfs_image.h"

namespace {

using namespace hfstest;

// A date of 2020-06-01 12:34 UTC in HFS+ seconds.
constexpr uint32_t kDate = 1591014840u + 2082844800u;

// Sets TZ for the lifetime of the object and puts the former state back on destruction, so that
// one test's zone does not leak into the next. The setting is process-wide, and nested objects
// must end in reverse order.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    m_bHad = old != nullptr;
    // The text is copied before setenv runs, because the pointer from getenv may not survive a
    // change to the environment.
    if (old) m_strOld = old;
    setenv("TZ", tz, 1);
    // The C library takes the new TZ into its own zone data here; some conversion functions need
    // not look at the variable again by themselves.
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_bHad) {
      setenv("TZ", m_strOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from one set to an empty string, since the two are restored differently.
  bool m_bHad = false;
  std::string m_strOld;
};

// A volume opened on an image, with a collector attached for its reports. The volume is given the
// address of the collector member, so the object must stay where it was built. A constructor
// cannot use ASSERT, so the result is kept in ok, and a test must check it before it walks the
// catalog.
struct Opened {
  std::unique_ptr<CHFSPlusVolume> volume = std::make_unique<CHFSPlusVolume>();
  Collector collector;
  bool ok = false;
  explicit Opened(const Image& image) {
    ok = volume->OpenHandle(image.Handle(), 0);
    volume->SetScanCallback(&collector);
  }
  // Returns the first report with that name, or null if there is none. The pointer leads into the
  // collector's own list, so take it after the walk has filled that list.
  const Found* ByName(const std::wstring& name) const {
    for (const Found& f : collector.found)
      if (f.name == name) return &f;
    return nullptr;
  }
};

// A root leaf with the volume's and one folder's threads and files around them.
Image LeafRootImage() {
  Image img;
  // Of the seven file records only a.txt, b.txt and orphan are to be reported. The others each
  // have one reason to be left out: the name .DS_Store, a date of 0, a size of 0, and file id 21
  // used a second time.
  img.Catalog(1, -1,
              {Thread(2, 1, L"Vol"), File(2, L"a.txt", 20, kDate, 1000, 100), Thread(16, 2, L"Docs"),
               File(16, L"b.txt", 21, kDate, 600, 102), File(16, L".DS_Store", 22, kDate, 10, 104),
               File(16, L"nodate", 23, 0, 10, 105), File(16, L"empty", 24, kDate, 0, 0),
               File(16, L"again", 21, kDate, 600, 102), File(99, L"orphan", 25, kDate, 10, 106)});
  return img.Finish();
}

TEST(HfsPlusOpen, RefusesWhatIsNoVolume) {
  struct Case {
    const char* what;
    void (*damage)(Image&);
  };
  // Offsets count from the volume header at byte 1024 (signature at 0, block size at 40) or from a
  // tree's header node, the extents file at block 8 and the catalog at block 16. Byte 8 of a node
  // is its kind; the node size is 18 bytes into the header record, which follows the 14-byte node
  // descriptor. A length of 1500 cuts the 512-byte volume header, which ends at 1536.
  const Case cases[] = {
      {"signature", [](Image& i) { Put16(i.data.data() + 1024, 0x4244); }},
      {"block size 0", [](Image& i) { Put32(i.data.data() + 1024 + 40, 0); }},
      {"block size no power of two", [](Image& i) { Put32(i.data.data() + 1024 + 40, 1000); }},
      {"node size 0", [](Image& i) { Put16(i.data.data() + 16 * kBlock + 14 + 18, 0); }},
      {"catalog header kind", [](Image& i) { i.data[16 * kBlock + 8] = 0; }},
      {"extents header kind", [](Image& i) { i.data[8 * kBlock + 8] = 0xFF; }},
      {"too short", [](Image& i) { i.data.resize(1500); }},
  };
  for (const Case& c : cases) {
    Image img = LeafRootImage();
    c.damage(img);
    CHFSPlusVolume v;
    EXPECT_FALSE(v.OpenHandle(img.Handle(), 0)) << c.what;
    // The kind is checked for this case alone, as the other cases leave the signature bytes as
    // they were.
    if (std::string(c.what) == "signature") {
      EXPECT_EQ(v.m_nKind, kHfsKindNone);
    }
  }
  Image hfsx = LeafRootImage();
  hfsx.signature = 0x4858;
  // The image was already finished with the default signature, so it has to be finished again for
  // the new one to reach its bytes.
  hfsx.Finish();
  CHFSPlusVolume v;
  EXPECT_TRUE(v.OpenHandle(hfsx.Handle(), 0));
  EXPECT_EQ(v.m_nKind, kHfsKindX);
  EXPECT_FALSE(v.OpenHandle(hfsx.Handle(), 0)) << "a second open is refused";
}

TEST(HfsPlusWalk, LeafRootReportsEachFileOnceWithItsPath) {
  // Must stand before the walk, which turns the dates into local time text; the expected 12:34
  // holds only in UTC.
  ScopedTimeZone utc("UTC0");
  Opened o(LeafRootImage());
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.volume->m_strVolumeName, L"Vol");
  o.volume->ReadCatalogTreeNodes();
  ASSERT_EQ(o.collector.found.size(), 3u);
  const Found* a = o.ByName(L"a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->path, L"Vol\\");
  EXPECT_EQ(a->id, 20u);
  EXPECT_EQ(a->size, 1000u);
  EXPECT_EQ(a->time, L"2020-06-01 12:34");
  // The fork begins with the 8-byte size, and its extents start at byte 16 as pairs of start and
  // count. The plain memcpy expects host byte order, although the disk holds these fields
  // big-endian.
  uint64_t size = 0;
  uint32_t start = 0, count = 0;
  std::memcpy(&size, a->fork.Bytes, 8);
  std::memcpy(&start, a->fork.Bytes + 16, 4);
  std::memcpy(&count, a->fork.Bytes + 20, 4);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(count, 1u);
  ASSERT_NE(o.ByName(L"b.txt"), nullptr);
  EXPECT_EQ(o.ByName(L"b.txt")->path, L"Vol\\Docs\\");
  ASSERT_NE(o.ByName(L"orphan"), nullptr);
  EXPECT_EQ(o.ByName(L"orphan")->path, L"") << "a parent without a thread gives no path";
  EXPECT_GT(o.collector.positions, 0u);
}

// Root index node 3 over leaves 1 and 2; the second index key is the thread key of folder
// 17 itself, so its thread starts leaf 2.
TEST(HfsPlusWalk, IndexRootDescendsIntoEveryLeafAndFindsThreads) {
  Image img;
  img.root = 3;
  // An index entry leads to the keys from its own up to the next entry's. The thread key (17,
  // empty name) equals the second entry exactly, so a lookup must take an equal key as a match;
  // going to leaf 1 instead would lose folder Two.
  img.Catalog(3, 0, {Index(1, L"", 1), Index(17, L"", 2)});
  img.Catalog(1, -1, {Thread(2, 1, L"Vol"), Thread(16, 2, L"One"), File(16, L"x", 30, kDate, 10, 100)});
  img.Catalog(2, -1, {Thread(17, 2, L"Two"), File(17, L"y", 31, kDate, 10, 101)});
  Opened o(img.Finish());
  ASSERT_TRUE(o.ok);
  o.volume->ReadCatalogTreeNodes();
  ASSERT_EQ(o.collector.found.size(), 2u);
  EXPECT_EQ(o.ByName(L"x")->path, L"Vol\\One\\");
  EXPECT_EQ(o.ByName(L"y")->path, L"Vol\\Two\\");
  // The two leaves hold five records, three of them threads; the counter stands at the number of
  // files.
  EXPECT_EQ(o.volume->GetRecordCounter(), 2u);
}

// The catalog fork lists eight one-block extents (nodes 0 to 7); nodes 8 and 9 lie in a
// ninth extent that only the extents-overflow file names.
TEST(HfsPlusWalk, NodesPastTheEightExtentsComeFromTheOverflowFile) {
  Image img;
  img.catalog.clear();
  // Nodes 0 to 7 lie at blocks 16, 18, up to 30. The gaps make a node's place depend on its
  // extent: counting on from block 16 would give a wrong block from node 1 on.
  for (uint32_t i = 0; i < 8; ++i) img.catalog.push_back({16 + 2 * i, 1});
  img.catalogBlocks = 10;
  img.root = 1;
  img.extentsFirstLeaf = 1;
  // The overflow record starts at catalog block 8 and names two blocks from 60. Node 9 is
  // therefore block 60 + (9 - 8) = 61, and node 10 lies past the last extent, which gives the
  // all-ones offset.
  img.ExtentsNode(1, -1, {Image::CatalogOverflow(8, {{60, 2}})});
  img.Catalog(1, 0, {Index(1, L"", 2), Index(16, L"", 8)});
  img.Catalog(2, -1, {Thread(2, 1, L"Vol"), File(2, L"near", 40, kDate, 10, 100)});
  // The builder lays out only the first eight; node 8 sits at block 60.
  Image::PutNode(img.data.data() + 60 * kBlock, -1,
                 {Thread(16, 2, L"Far"), File(16, L"far", 41, kDate, 10, 101)}, 0);
  Opened o(img.Finish());
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.volume->GetOffsetFromNodeIndex(8), 60u * kBlock);
  EXPECT_EQ(o.volume->GetOffsetFromNodeIndex(9), 61u * kBlock);
  EXPECT_EQ(o.volume->GetOffsetFromNodeIndex(10), ~uint64_t{0});
  o.volume->ReadCatalogTreeNodes();
  ASSERT_NE(o.ByName(L"far"), nullptr);
  EXPECT_EQ(o.ByName(L"far")->path, L"Vol\\Far\\");
  EXPECT_NE(o.ByName(L"near"), nullptr);
}

TEST(HfsPlusWalk, NodeAtTheEndOfAnExtentIsFoundInTheNext) {
  Image img;
  // The first extent covers nodes 0 and 1. Node 2 has to move on with 2 - 2 = 0 blocks left over,
  // which is block 40 and not block 18.
  img.catalog = {{16, 2}, {40, 8}};
  img.catalogBlocks = 10;
  img.Catalog(1, -1, {Thread(2, 1, L"Vol")});
  Opened o(img.Finish());
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.volume->GetOffsetFromNodeIndex(1), 17u * kBlock);
  EXPECT_EQ(o.volume->GetOffsetFromNodeIndex(2), 40u * kBlock);
}

TEST(HfsPlusWalk, NamesBecomeSafePathComponents) {
  Image img;
  img.Catalog(1, -1,
              {Thread(2, 1, L"V/ol"), File(2, L"../../etc/passwd", 50, kDate, 10, 100), Thread(16, 2, L".."),
               File(16, L"in\\dots", 51, kDate, 10, 101)});
  Opened o(img.Finish());
  ASSERT_TRUE(o.ok);
  o.volume->ReadCatalogTreeNodes();
  ASSERT_EQ(o.collector.found.size(), 2u);
  // Backslash separates the folders of a reported path, so one left inside a name would look like
  // a further folder. Volume, folder and file names all pass through the replacement, as the exact
  // path below shows.
  for (const Found& f : o.collector.found) {
    EXPECT_EQ(f.name.find_first_of(L"/\\"), std::wstring::npos) << f.name.size();
    EXPECT_NE(f.name, L"..");
    EXPECT_EQ(f.path.find(L'/'), std::wstring::npos);
    EXPECT_EQ(f.path.find(L"\\..\\"), std::wstring::npos);
  }
  EXPECT_EQ(o.ByName(L"in_dots")->path, L"V_ol\\__\\");
}

TEST(HfsPlusTime, DatesAreShownInTheMachinesLocalTime) {
  struct Case {
    const char* tz;
    uint32_t date;
    const wchar_t* text;
  };
  // HFS+ dates count seconds from 1904 in UTC, 2082844800 before the Unix epoch. In a POSIX TZ
  // string the sign is reversed: JST-9 is nine hours east and EST5 five hours west. EST5 names no
  // summer time, so the June date moves by exactly five hours.
  const Case cases[] = {
      {"UTC0", 0, L"1904-01-01 00:00"},
      {"JST-9", 0, L"1904-01-01 09:00"},
      {"UTC0", kDate, L"2020-06-01 12:34"},
      {"EST5", kDate, L"2020-06-01 07:34"},
      // 2000-01-01 03:00 UTC is still the last day of 1999 five hours west.
      {"EST5", 946695600u + 2082844800u, L"1999-12-31 22:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(FormatHFSTime(c.date), c.text) << c.tz;
  }
}

// Damaged catalogs: the walk and the path lookups end, reporting what they can reach.
TEST(HfsPlusDamaged, LoopsEndInAPartialList) {
  struct Case {
    const char* what;
    void (*build)(Image&);
    std::vector<std::wstring> expected;  // names reported
  };
  const Case cases[] = {
      {"folder threads that name each other as parent",
       [](Image& i) {
         // Folders 20 and 21 never lead to the root, so only the path lookup can loop here. The
         // file must still be reported by name.
         i.Catalog(1, -1,
                   {Thread(2, 1, L"Vol"), Thread(20, 21, L"A"), Thread(21, 20, L"B"),
                    File(20, L"looped", 60, kDate, 10, 100)});
       },
       {L"looped"}},
      {"a folder that is its own parent",
       [](Image& i) {
         i.Catalog(1, -1,
                   {Thread(2, 1, L"Vol"), Thread(20, 20, L"Self"), File(20, L"f", 61, kDate, 10, 100)});
       },
       {L"f"}},
      {"an index node whose child is itself",
       [](Image& i) {
         // The self reference comes first, so the walk has to skip it and go on with the next
         // entry, rather than give up the node, to reach the leaf.
         i.root = 3;
         i.Catalog(3, 0, {Index(1, L"", 3), Index(16, L"", 1)});
         i.Catalog(1, -1, {Thread(2, 1, L"Vol"), File(16, L"kept", 62, kDate, 10, 100)});
       },
       {L"kept"}},
      // Without a visited set each level doubles the walk: 2^32 visits of one node.
      {"an index node whose every child is itself",
       [](Image& i) {
         i.root = 3;
         i.Catalog(3, 0, {Index(1, L"", 3), Index(2, L"", 3), Index(16, L"", 1)});
         i.Catalog(1, -1, {Thread(2, 1, L"Vol"), File(16, L"kept", 62, kDate, 10, 100)});
       },
       {L"kept"}},
      {"a child that points back at the root",
       [](Image& i) {
         i.root = 3;
         i.Catalog(3, 0, {Index(1, L"", 4)});
         i.Catalog(4, 0, {Index(1, L"", 1), Index(16, L"", 3)});
         i.Catalog(1, -1, {Thread(2, 1, L"Vol"), File(2, L"deep", 63, kDate, 10, 100)});
       },
       {L"deep"}},
      {"a record offset past the node",
       [](Image& i) {
         i.Catalog(1, -1,
                   {Thread(2, 1, L"Vol"), File(2, L"first", 64, kDate, 10, 100),
                    File(2, L"lost", 65, kDate, 10, 101)});
         // Record offsets are stored backwards from the end of the node, two bytes each: record 0
         // at -2, record 1 at -4, record 2 at -6. This damages the third record, so the two before
         // it stay readable.
         Put16(i.data.data() + 17 * kBlock + kBlock - 6, kBlock + 100);
       },
       {L"first"}},
      {"more records than the node holds",
       [](Image& i) {
         i.Catalog(1, -1, {Thread(2, 1, L"Vol"), File(2, L"only", 66, kDate, 10, 100)});
         // Bytes 10 and 11 of the node descriptor hold the record count, here 65535 for a node
         // with two records.
         Put16(i.data.data() + 17 * kBlock + 10, 0xFFFF);
       },
       {L"only"}},
  };
  for (const Case& c : cases) {
    Image img;
    c.build(img);
    Opened o(img.Finish());
    ASSERT_TRUE(o.ok) << c.what;
    o.volume->ReadCatalogTreeNodes();
    std::vector<std::wstring> names;
    for (const Found& f : o.collector.found) names.push_back(f.name);
    // Compares the whole list in order, so an extra or repeated report fails as well as a lost
    // one.
    EXPECT_EQ(names, c.expected) << c.what;
  }
}

TEST(HfsPlusDamaged, ParentChainsAreCutAtAFolderMetBeforeOrTooDeep) {
  Image img;
  std::vector<Bytes> records{Thread(2, 1, L"Vol"), Thread(20, 21, L"A"), Thread(21, 20, L"B")};
  img.Catalog(1, -1, records);
  // A chain of 200 folders 100 -> 101 -> ... -> 299 -> root, threads in nodes 2.. .
  img.root = 40;
  std::vector<Bytes> index{Index(1, L"", 1)};
  uint32_t node = 2;
  // Twenty leaves, nodes 2 to 21, take ten threads each. Every leaf starts with the thread of
  // folder f, so the index key (f, empty name) is its first key, and the entries go in ascending
  // order as the tree lookup needs.
  for (uint32_t f = 100; f < 300; f += 10, ++node) {
    std::vector<Bytes> leaf;
    for (uint32_t g = f; g < f + 10; ++g) leaf.push_back(Thread(g, g == 299 ? 2 : g + 1, L"d"));
    img.Catalog(node, -1, leaf);
    index.push_back(Index(f, L"", node));
  }
  img.Catalog(40, 0, index);
  Opened o(img.Finish());
  ASSERT_TRUE(o.ok);
  // The path is built upwards: A, then its parent B, whose parent 20 was met before. It stops
  // there, so the volume name is missing.
  EXPECT_EQ(o.volume->GetFolderPath(20), L"B\\A\\");
  const std::wstring deep = o.volume->GetFolderPath(100);
  // The chain has 200 folders, more than the limit of 128. Each level adds two characters, which
  // makes 256, and the levels nearest the root are the ones cut off.
  EXPECT_EQ(deep.size(), 128u * 2) << "128 levels of \"d\\\"";
  EXPECT_EQ(o.volume->GetFolderPath(299), L"Vol\\d\\");
}

}  // namespace
