// The HFS+ journal scan on the xorriso fixture given a journal (hfs_journal_builder.h):
// pending transactions, a ring that wraps, expired transactions, an empty journal whose
// last transactions are found again, and a table of damaged journals that must end in a
// clear refusal or a partial list, never a crash or a hang. The files planted in old
// copies of the fixture's catalog leaf nodes are found exactly, with their folders, and
// their data reads back through the reported forks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "disk/fs/hfsplus/HFSPlusJournal.h"
#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "hfs_journal_builder.h"

namespace hfsjournal_scan {
namespace {

using namespace hfsjtest;

constexpr uint32_t kDate = 3700000000u;
constexpr uint64_t kKilled = ~uint64_t{0};
constexpr uint32_t kRootFolder = 2;

struct Found {
  uint32_t id;
  std::wstring path, name;
  uint64_t size;
  HfsForkData fork;
};

// Collects what the scans report. IsStopped answers true after a budget of calls, so that
// a walk that would not end shows as a failed test instead of a hang.
class Collector final : public IScanJournalCallback {
 public:
  bool IsStopped() override {
    if (++checks > kBudget) {
      budgetHit = true;
      return true;
    }
    return false;
  }
  uint32_t WaitWhilePaused() override { return 0; }
  void ReportPosition(uint64_t p) override { lastPosition = p; }
  void OnFileFound(uint32_t id, std::wstring path, std::wstring name, std::wstring, uint64_t size,
                   HfsForkData fork) override {
    found.push_back({id, std::move(path), std::move(name), size, fork});
  }
  void OnScanEnd() override { ++scanEnds; }
  void SetTotal(uint64_t t) override { total = t; }

  static constexpr uint64_t kBudget = 100000;
  std::vector<Found> found;
  uint64_t checks = 0, lastPosition = 0, total = 0;
  int scanEnds = 0;
  bool budgetHit = false;
};

// What the engine does: open, walk the live catalog, then the journal.
struct Scan {
  CHFSPlusVolume volume;
  Collector collector;
  bool opened = false, info = false, loaded = false;
  uint64_t used = 0;

  explicit Scan(const JournaledImage& image) {
    opened = volume.OpenHandle(image.Handle(), 0);
    if (!opened) return;
    volume.SetScanCallback(&collector);
    volume.ReadCatalogTreeNodes();
    info = volume.ReadJournalInfoBlock();
    if (!info) return;
    loaded = volume.LoadJournal();
    if (!loaded) return;
    used = volume.GetJournalUsedSize();
    volume.ScanLiveBlockLists(&collector);
    volume.ScanExpiredBlockLists(&collector);
  }
  // Files reported from the journal, by name.
  std::map<std::wstring, const Found*> Lost() const {
    std::map<std::wstring, const Found*> out;
    for (const Found& f : collector.found) {
      if (f.path.rfind(L"LostFileDir\\", 0) == 0) {
        EXPECT_TRUE(out.emplace(f.name, &f).second) << "twice";
      }
    }
    return out;
  }
  std::set<std::wstring> LostNames() const {
    std::set<std::wstring> out;
    for (const auto& [name, f] : Lost()) out.insert(name);
    return out;
  }
  // The bytes of a reported file through the extents of its fork.
  Bytes ReadBack(const Found& f) {
    Bytes out;
    const uint32_t bs = volume.GetBlockSize();
    for (int i = 0; i < 8; ++i) {
      uint32_t start = 0, count = 0;
      std::memcpy(&start, f.fork.Bytes + 16 + 8 * i, 4);
      std::memcpy(&count, f.fork.Bytes + 20 + 8 * i, 4);
      if (start == 0) break;
      Bytes buf(uint64_t{count} * bs);
      EXPECT_EQ(volume.ReadAt(buf.data(), static_cast<uint32_t>(buf.size()), uint64_t{start} * bs),
                buf.size());
      out.insert(out.end(), buf.begin(), buf.end());
    }
    if (out.size() > f.size) out.resize(f.size);
    return out;
  }
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

// A planted deleted file: its record and its data in the room after the journal.
struct Planted {
  std::u16string name;
  std::wstring wname;   // as reported (made safe)
  std::wstring folder;  // folder path as reported, below "LostFileDir\"
  uint32_t parent;
  uint32_t id;
  Bytes content;
  std::vector<std::pair<uint32_t, uint32_t>> extents;  // relative to the data room
};

// The journal scene shared by the tests: the fixture with room for a journal of the given
// size, the deleted files planted in old copies of two leaf nodes.
struct Scene {
  JournaledImage image;
  std::vector<Planted> files;
  std::map<std::wstring, Planted> byName;
  uint32_t leafA = 0, leafB = 0;

  explicit Scene(uint64_t journalBytes) {
    if (!image.Load(journalBytes)) return;
    const auto folders = image.Folders();
    const uint32_t docs = folders.at({kRootFolder, u"Docs"});
    const uint32_t deep = folders.at({docs, u"Deep"});
    const uint32_t photos = folders.at({kRootFolder, u"Photos"});
    files = {
        {u"gone.txt", L"gone.txt", L"HFSVOL\\", kRootFolder, 5001, Pattern(5000, 1), {{0, 3}}},
        {u"W\u00f6rter-\u65e5\u672c.txt",
         L"W\u00f6rter-\u65e5\u672c.txt",
         L"HFSVOL\\Docs\\Deep\\",
         deep,
         5002,
         Pattern(2048 + 3000, 2),
         {{4, 1}, {8, 2}}},
        {u"..", L"__", L"HFSVOL\\Photos\\", photos, 5003, Pattern(100, 3), {{12, 1}}},
        {u"a/b\\c", L"a_b_c", L"HFSVOL\\Photos\\", photos, 5004, Pattern(4096, 4), {{14, 2}}},
        {u"expired.bin", L"expired.bin", L"HFSVOL\\Docs\\", docs, 5005, Pattern(3000, 5), {{20, 2}}},
        {u"unsummed.bin", L"unsummed.bin", L"HFSVOL\\", kRootFolder, 5006, Pattern(10, 6), {{24, 1}}},
        {u"odd-size.bin", L"odd-size.bin", L"HFSVOL\\", kRootFolder, 5007, Pattern(10, 7), {{26, 1}}},
        {u"elsewhere.bin", L"elsewhere.bin", L"HFSVOL\\", kRootFolder, 5008, Pattern(10, 8), {{28, 1}}},
    };
    for (Planted& p : files) {
      uint64_t at = 0;
      for (auto& e : p.extents) {
        const uint64_t n = std::min<uint64_t>(uint64_t{e.second} * image.blockSize, p.content.size() - at);
        image.PutData(e.first, Bytes(p.content.begin() + at, p.content.begin() + at + n));
        at += n;
      }
      byName[p.wname] = p;
    }
    // Two of the live leaf nodes.
    std::vector<uint32_t> leaves;
    for (uint32_t n = 1; n < image.catalogNodes; ++n) {
      if (image.NodeKind(n) == -1) leaves.push_back(n);
    }
    leafA = leaves.at(0);
    leafB = leaves.at(leaves.size() - 1);
  }

  // An old copy of a live leaf node holding the named planted files as well.
  Bytes OldNode(uint32_t node, const std::vector<std::wstring>& names) const {
    std::vector<Bytes> records;
    for (const std::wstring& n : names) {
      const Planted& p = byName.at(n);
      std::vector<std::pair<uint32_t, uint32_t>> ext;
      for (auto e : p.extents) ext.push_back({image.dataBlock + e.first, e.second});
      records.push_back(FileRecord(p.parent, p.name, p.id, kDate, p.content.size(), ext));
    }
    // An old copy need not hold every record the node holds now: as many of its last
    // ones as needed make room.
    const uint32_t live = static_cast<uint32_t>(GetBE(&image.Node(node)[10], 2));
    for (uint32_t drop = 0; drop < live; ++drop) {
      Bytes b = image.Node(node);
      for (uint32_t k = 0; k < drop; ++k) DropLastRecord(&b);
      bool fits = true;
      for (const Bytes& r : records) fits = fits && AddRecord(&b, r);
      if (fits) return b;
    }
    ADD_FAILURE() << "no room in node " << node;
    return {};
  }
  uint64_t Sector(uint32_t node, uint32_t jhdrSize) const { return image.NodeOffset(node) / jhdrSize; }

  // The pending transactions of the first tests: T1 (a killed block, an allocation-file
  // block, the volume header and an old leaf with two deleted files), T2 (an old leaf with
  // two more, and a block of a size no catalog node has).
  std::vector<Bytes> Transactions(uint32_t jhdrSize, uint32_t blhdrSize, bool killed = true) const {
    const uint64_t allocSector =
        uint64_t{GetBE(&image.data[1024 + 112 + 16], 4)} * image.blockSize / jhdrSize;
    Bytes odd = OldNode(leafB, {L"odd-size.bin"});
    odd.resize(odd.size() + 512, 0);
    Bytes vh(&image.data[1024], &image.data[1024] + 512);
    // A killed block keeps a nonzero byte where the search of an empty journal looks for
    // the byte count of a block list header: the empty-journal test leaves it out.
    std::vector<JBlock> t1 = {
        {allocSector, Bytes(image.blockSize, 0xFF)},
        {1024 / jhdrSize, vh},
        {Sector(leafA, jhdrSize), OldNode(leafA, {L"gone.txt", L"W\u00f6rter-\u65e5\u672c.txt"})}};
    t1.insert(t1.begin(), {killed ? kKilled : 0, Bytes(1024, 0xEE)});
    return {
        BlockList(t1, blhdrSize),
        BlockList(
            {{Sector(leafB, jhdrSize), OldNode(leafB, {L"__", L"a_b_c"})}, {Sector(leafB, jhdrSize), odd}},
            blhdrSize),
    };
  }

  void ExpectFound(Scan& s, const std::set<std::wstring>& names) const {
    EXPECT_EQ(s.LostNames(), names);
    for (const auto& [name, f] : s.Lost()) {
      if (!byName.count(name)) continue;
      const Planted& p = byName.at(name);
      EXPECT_EQ(f->path, L"LostFileDir\\" + p.folder) << qx::WideToUtf8(name);
      EXPECT_EQ(f->id, p.id);
      EXPECT_EQ(f->size, p.content.size());
      EXPECT_EQ(s.ReadBack(*f), p.content) << qx::WideToUtf8(name);
    }
  }
};

const std::set<std::wstring> kPending = {L"gone.txt", L"W\u00f6rter-\u65e5\u672c.txt", L"__", L"a_b_c"};

TEST(HfsPlusJournal, PendingTransactionsGiveExactlyThePlantedFiles) {
  Scene scene(256 * 1024);
  Journal j(256 * 1024);
  const auto t = scene.Transactions(j.jhdrSize, j.blhdrSize);
  uint64_t pos = j.Put(512, t[0]);
  pos = j.Put(pos, t[1]);
  j.Header(512, pos);
  scene.image.Install(j);
  Scan s(scene.image);
  ASSERT_TRUE(s.opened && s.info && s.loaded);
  EXPECT_EQ(s.used, pos - 512);
  // The live files of the old leaf copies were listed by the catalog walk, and are not
  // listed again as lost.
  EXPECT_GT(s.collector.found.size(), 80u);
  std::set<uint32_t> ids;
  for (const Found& f : s.collector.found) EXPECT_TRUE(ids.insert(f.id).second) << qx::WideToUtf8(f.name);
  scene.ExpectFound(s, kPending);
  EXPECT_EQ(s.collector.scanEnds, 0);
  EXPECT_EQ(s.collector.lastPosition, s.collector.total) << "the expired scan ends at its total";
  EXPECT_FALSE(s.collector.budgetHit);
}

// Pending transactions across the end of the ring, an expired one behind them, and an
// expired one whose block sizes do not add up to its bytes (left alone).
TEST(HfsPlusJournal, WrappedRingAndExpiredTransactions) {
  const uint64_t size = 64 * 1024;
  Scene scene(size);
  Journal j(size);
  const auto t = scene.Transactions(j.jhdrSize, j.blhdrSize);
  const uint64_t start = size - j.blhdrSize;  // T1's header at the end, its blocks after the wrap
  uint64_t pos = j.Put(start, t[0]);
  ASSERT_LT(pos, start);
  pos = j.Put(pos, t[1]);
  const uint64_t end = pos;
  const Bytes expired = BlockList(
      {{scene.Sector(scene.leafB, 512), scene.OldNode(scene.leafB, {L"expired.bin"})}}, j.blhdrSize);
  Bytes unsummed = BlockList(
      {{scene.Sector(scene.leafB, 512), scene.OldNode(scene.leafB, {L"unsummed.bin"})}}, j.blhdrSize);
  SetBytesUsed(&unsummed, static_cast<int32_t>(unsummed.size() + 512));
  const uint64_t expiredAt = (end + 4096 + 511) / 512 * 512;
  const uint64_t unsummedAt = j.Put(expiredAt, expired) + 1024;
  ASSERT_LT(j.Put(unsummedAt, unsummed) + 512, start);
  j.Header(start, end);
  scene.image.Install(j);
  Scan s(scene.image);
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.used, (size - start) + (end - 512));
  std::set<std::wstring> want = kPending;
  want.insert(L"expired.bin");
  scene.ExpectFound(s, want);
  EXPECT_EQ(s.collector.total, start - end);
}

// A journal whose transactions were all written back (start equal to end): the scan goes
// back to the block list after the last one written, found through the padding of its
// header, and walks from there to the end.
TEST(HfsPlusJournal, EmptyJournalIsWalkedFromItsLastTransactions) {
  for (const bool filler : {true, false}) {
    SCOPED_TRACE(filler ? "padded block lists" : "no padding anywhere");
    const uint64_t size = 128 * 1024;
    Scene scene(size);
    Journal j(size);
    auto t = scene.Transactions(j.jhdrSize, j.blhdrSize, false);
    if (!filler) {
      for (Bytes& list : t) std::replace(list.begin(), list.begin() + j.blhdrSize, uint8_t{0x5A}, uint8_t{0});
    }
    uint64_t pos = j.Put(8192, t[0]);
    pos = j.Put(pos, t[1]);
    j.Header(pos, pos);
    scene.image.Install(j);
    Scan s(scene.image);
    ASSERT_TRUE(s.loaded);
    if (filler) {
      EXPECT_EQ(s.used, pos - 8192);
      scene.ExpectFound(s, kPending);
    } else {
      EXPECT_EQ(s.used, 0u);
      EXPECT_TRUE(s.LostNames().empty());
    }
  }
}

// Block numbers count sectors of the journal header's size, here 2048 bytes.
TEST(HfsPlusJournal, BlockNumbersUseTheJournalSectorSize) {
  const uint64_t size = 128 * 1024;
  Scene scene(size);
  Journal j(size, 2048);
  const auto t = scene.Transactions(j.jhdrSize, j.blhdrSize);
  uint64_t pos = j.Put(2048, t[0]);
  pos = j.Put(pos, t[1]);
  // A leaf node journaled at sector 40, which is inside the catalog only when counted in
  // 512-byte units: it is another file's block.
  const uint64_t outside = 40;
  ASSERT_LT(outside * 512, scene.image.NodeOffset(scene.image.catalogNodes));
  ASSERT_GT(outside * 2048, scene.image.NodeOffset(scene.image.catalogNodes) + 2048);
  pos = j.Put(pos, BlockList({{outside, scene.OldNode(scene.leafA, {L"elsewhere.bin"})}}, j.blhdrSize));
  j.Header(2048, pos);
  scene.image.Install(j);
  Scan s(scene.image);
  ASSERT_TRUE(s.loaded);
  scene.ExpectFound(s, kPending);
}

// Damaged journals: each is refused, or its scan ends with what it found so far.
TEST(HfsPlusJournal, DamagedJournalsGiveARefusalOrAPartialList) {
  const uint64_t size = 64 * 1024;
  // T1 and T2 laid out from t1 on (wrapping when t1 is near the end of the ring).
  struct Setup {
    Journal j{size};
    uint32_t flags = 1;
    uint64_t infoSize = JournaledImage::kJournalsOwnSize;
    bool journaled = true;
    std::vector<Bytes> t;
    uint64_t at[2] = {}, end = 0;
    void Layout(uint64_t t1) {
      std::fill(j.data.begin(), j.data.end(), uint8_t{0});
      at[0] = t1;
      at[1] = j.Put(t1, t[0]);
      end = j.Put(at[1], t[1]);
      j.Header(t1, end);
    }
    void Rewrite(int which, const std::function<void(Bytes&)>& change) {
      change(t[which]);
      j.Put(at[which], t[which]);
    }
    void Resign() {
      PutLE(&j.data[36], 0, 4);
      PutLE(&j.data[36], JournalChecksum(j.data.data(), 44), 4);
    }
  };
  struct Case {
    const char* what;
    std::function<void(Setup&)> damage;
    bool loads;
    std::set<std::wstring> found;
  };
  const std::set<std::wstring> first = {L"gone.txt", L"W\u00f6rter-\u65e5\u672c.txt"};
  const std::set<std::wstring> second = {L"__", L"a_b_c"};
  const Case cases[] = {
      {"sound", [](Setup&) {}, true, kPending},
      {"sound, wrapped", [](Setup& s) { s.Layout(size - 4096); }, true, kPending},
      {"bytes_used past the journal size, across the end of the ring",
       [](Setup& s) {
         s.Layout(size - 4096);
         s.Rewrite(0, [](Bytes& l) { SetBytesUsed(&l, 10 * 64 * 1024); });
       },
       true,
       {}},
      {"bytes_used past the journal size",
       [](Setup& s) { s.Rewrite(1, [](Bytes& l) { SetBytesUsed(&l, 10 * 64 * 1024); }); }, true, first},
      {"bytes_used zero", [](Setup& s) { s.Rewrite(0, [](Bytes& l) { SetBytesUsed(&l, 0); }); }, true, {}},
      {"bytes_used negative",
       [](Setup& s) { s.Rewrite(0, [](Bytes& l) { SetBytesUsed(&l, -4096); }); },
       true,
       {}},
      {"block table longer than its list",
       [](Setup& s) {
         s.Rewrite(0, [](Bytes& l) {
           PutLE(&l[2], 0xFFFF, 2);
           SetBytesUsed(&l, static_cast<int32_t>(l.size()));
         });
       },
       true, second},
      {"block data past bytes_used",
       [](Setup& s) {
         s.Rewrite(0, [](Bytes& l) {
           PutLE(&l[16 + 16 * 4 + 8], 0x7FFFFFFF, 4);  // the leaf's size
           SetBytesUsed(&l, static_cast<int32_t>(l.size()));
         });
       },
       true, second},
      {"block list checksum wrong", [](Setup& s) { s.j.data[s.at[1] + 12] ^= 1; }, true, first},
      {"journal size far above the device", [](Setup& s) { s.infoSize = uint64_t{1} << 40; }, false, {}},
      {"journal size of 2 GiB", [](Setup& s) { s.infoSize = uint64_t{2} << 30; }, false, {}},
      {"journal past the end of the device",
       [](Setup& s) {
         s.infoSize = size + 65 * 2048; /* a block more than the device holds */
       },
       false,
       {}},
      {"journal size zero", [](Setup& s) { s.infoSize = 0; }, false, {}},
      {"header size above the loaded journal",
       [](Setup& s) {
         PutLE(&s.j.data[24], size * 2, 8);
         s.Resign();
       },
       false,
       {}},
      {"start past the journal", [](Setup& s) { s.j.Header(size + 512, s.end); }, false, {}},
      {"jhdr_size zero",
       [](Setup& s) {
         PutLE(&s.j.data[40], 0, 4);
         s.Resign();
       },
       false,
       {}},
      {"header checksum wrong", [](Setup& s) { s.j.data[36] ^= 1; }, false, {}},
      {"journal in the other byte order",
       [](Setup& s) { s.j.Header(s.at[0], s.end, 0x78563412); },
       false,
       {}},
      {"journal on another device", [](Setup& s) { s.flags = 1 | 2; }, false, {}},
      {"journal to be initialised", [](Setup& s) { s.flags = 1 | 4; }, false, {}},
      {"volume not journaled", [](Setup& s) { s.journaled = false; }, false, {}},
      // Pending runs to 256 bytes before the end (zeros after T2 end the live walk), so
      // the expired stretch is 256 bytes.
      {"expired stretch of 256 bytes", [](Setup& s) { s.j.Header(s.at[0], size - 256); }, true, kPending},
      {"expired block list with bytes_used 0",
       [](Setup& s) {
         Bytes l = BlockList({}, 512);
         SetBytesUsed(&l, 0);
         s.j.Put(s.end + 4096, l);
       },
       true, kPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(size);
    Setup s;
    s.t = scene.Transactions(s.j.jhdrSize, s.j.blhdrSize);
    s.Layout(512);
    c.damage(s);
    scene.image.Install(s.j, s.flags, s.infoSize);
    if (!s.journaled) scene.image.data[1024 + 6] &= static_cast<uint8_t>(~0x20);
    Scan scan(scene.image);
    ASSERT_TRUE(scan.opened);
    EXPECT_EQ(scan.loaded, c.loads);
    EXPECT_EQ(scan.LostNames(), c.found);
    EXPECT_FALSE(scan.collector.budgetHit) << "the scan did not end by itself";
    if (!c.loads) {
      EXPECT_FALSE(scan.volume.HasJournal());
    }
  }
}

// A journal larger than the device holds (or than 1 GiB) is refused before anything is
// read or held of it.
TEST(HfsPlusJournal, OversizedJournalIsRefusedUnread) {
  const uint64_t size = 64 * 1024;
  for (const uint64_t infoSize : {uint64_t{512} << 20, uint64_t{3} << 30, uint64_t{1} << 42}) {
    SCOPED_TRACE(infoSize);
    Scene scene(size);
    Journal j(size);
    j.Header(512, 512);
    scene.image.Install(j, 1, infoSize);
    qx::FakeDeviceSpec spec;
    spec.data = scene.image.data;
    uint64_t journalBytesRead = 0;
    const uint64_t journalAt = scene.image.journalAt;
    spec.onRead = [&](int64_t offset, uint32_t length) {
      if (static_cast<uint64_t>(offset) >= journalAt) journalBytesRead += length;
    };
    CHFSPlusVolume volume;
    ASSERT_TRUE(volume.OpenHandle(qx::CreateFakeDeviceHandle(std::move(spec)), 0));
    ASSERT_TRUE(volume.ReadJournalInfoBlock());
    EXPECT_EQ(volume.GetJournalSize(), infoSize);
    EXPECT_FALSE(volume.LoadJournal());
    EXPECT_FALSE(volume.HasJournal());
    EXPECT_EQ(journalBytesRead, 0u);
  }
}

// The journal buffer is a field the engine can fill itself: a header in it that does not
// fit the buffer gives no scan.
TEST(HfsPlusJournal, ScansCheckAJournalLoadedByOtherMeans) {
  Scene scene(64 * 1024);
  CHFSPlusVolume volume;
  ASSERT_TRUE(volume.OpenHandle(scene.image.Handle(), 0));
  Journal j(8192);
  j.Header(uint64_t{1} << 40, 1024);
  volume.m_vJournal = j.data;
  Collector collector;
  EXPECT_EQ(volume.GetJournalUsedSize(), 0u);
  volume.ScanLiveBlockLists(&collector);
  volume.ScanExpiredBlockLists(&collector);
  EXPECT_TRUE(collector.found.empty());
  EXPECT_EQ(collector.total, 0u);
}

// The search for the last block list of an empty journal, on small rings: a block list
// header keeps a nonzero byte count in bytes 4 to 7, its table entries keep zeros there,
// and the unused rest of its table is 0x5A padding.
TEST(HfsPlusJournal, FindExpiredJournalStart) {
  const auto ring = [](std::vector<std::pair<uint32_t, uint32_t>> lists, uint32_t length) {
    Bytes r(length, 0);
    for (auto [at, padAt] : lists) {
      PutLE(&r[at + 4], 8192, 4);  // bytes_used
      std::fill(r.begin() + padAt, r.begin() + padAt + 64, uint8_t{0x5A});
    }
    return r;
  };
  struct Case {
    const char* what;
    Bytes data;
    uint32_t pos;
    uint32_t want;
  };
  const Case cases[] = {
      {"no data", {}, 1024, 0},
      {"position below 512", ring({{1024, 1088}}, 4096), 256, 0},
      {"no padding anywhere", Bytes(4096, 0), 2048, 0},
      {"the list after the position", ring({{2048, 2112}}, 4096), 1024, 2048},
      {"the list before it, over the end of the ring", ring({{1024, 1088}}, 4096), 2048, 1024},
      {"the position on padding: the next list after it", ring({{2048, 2112}, {512, 1536}}, 4096), 1536,
       2048},
      {"padding only", Bytes(4096, 0x5A), 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindExpiredJournalStart(c.data.empty() ? nullptr : c.data.data(),
                                      static_cast<uint32_t>(c.data.size()), c.pos),
              c.want);
  }
}

}  // namespace
}  // namespace hfsjournal_scan
