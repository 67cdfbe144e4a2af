// The NTFS reader on volumes made by mkntfs and filled and partly deleted through ntfs-3g
// (tests/fixtures/ntfs/make_fixtures.py): geometry against ntfsinfo, every written and
// deleted entry against the fixture's manifest (name, parent folders, size, data), the
// directory index by lookup and by walk, and The Sleuth Kit's listings and data as a
// second opinion.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttrTypes.h"
#include "disk/fs/ntfs/NTFSIndex.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/ntfs_text.h"
#include "ntfs_test_support.h"

namespace {

using ntfstest::FixtureImage;
using ntfstest::ManifestEntry;

const char* const kImages[] = {"ntfs_c4k", "ntfs_c512", "ntfs_c1k", "ntfs_c64k", "ntfs_s4k"};

// Deleted files whose name and part of whose data are no longer on the volume, so that
// no reader can give what the manifest says was written.
struct WipedFile {
  const char* image;
  const char* path;
  uint64_t keptClusters;  // clusters from VCN 0 on that the reader still reads as written
  const char* why;
};
const WipedFile kWiped[] = {
    {"ntfs_c512", "gone_split.bin", 963,
     "ntfs-3g, deleting this file, overwrote the header of its $FILE_NAME (kept in extension record 511) "
     "with "
     "the end marker and dropped the entry of extension record 514 (VCN 963-1199) from the attribute list. "
     "The "
     "reader follows the list into extension records 512 and 513 although they are no longer in use, so it "
     "reads VCN 0-962 as written, but finds no name (the scan skips such a record). TSK follows no extension "
     "record of a deleted file: it lists the record as $OrphanFiles/OrphanFile-510 and its icat gives VCN "
     "0-254 "
     "only."},
};

const WipedFile* FindWiped(const std::string& image, const std::string& path) {
  for (const auto& w : kWiped) {
    if (image == w.image && path == w.path) return &w;
  }
  return nullptr;
}

std::wstring W(const std::string& utf8) { return qx::Utf8ToWide(utf8); }
std::string U(const std::wstring& wide) { return qx::WideToUtf8(wide); }

// The entries of a that b lacks, for failure messages.
template <typename Map>
std::string Missing(const Map& a, const Map& b) {
  std::string out;
  for (const auto& kv : a) {
    if (!b.count(kv.first) || !(b.find(kv.first)->second == kv.second)) {
      out += "  " + std::to_string(kv.first) + " " + kv.second + "\n";
    }
  }
  return out;
}

std::string MissingPairs(const std::set<std::pair<std::string, uint64_t>>& a,
                         const std::set<std::pair<std::string, uint64_t>>& b) {
  std::string out;
  for (const auto& p : a) {
    if (!b.count(p)) out += "  " + p.first + " " + std::to_string(p.second) + "\n";
  }
  return out;
}

class NtfsFixtureTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    m_name = GetParam();
    const auto img = FixtureImage(m_name);
    ASSERT_FALSE(img.empty()) << "cannot decompress " << m_name;
    m_root = ntfstest::MapAsVolume(L'N', img);
    m_volume = std::make_unique<CNTFSVolume>(m_root.c_str());
    ASSERT_EQ(m_volume->m_nValid, 1);
    m_manifest = ntfstest::LoadManifest(m_name);
    ASSERT_FALSE(m_manifest.empty());
  }

  // Folder path of a record by its parent references, the way the deleted-file scan
  // builds it: each parent loaded with $STANDARD_INFORMATION, $ATTRIBUTE_LIST and
  // $FILE_NAME, its directory flag required, up to the root (5). Empty with ok = false
  // when the chain breaks.
  std::string ParentPath(CFileRecord& record, bool* ok) {
    std::string path;
    std::set<uint64_t> met;
    uint64_t parent = record.GetParentRecordRef();
    CFileRecord folder(m_volume.get());
    while (true) {
      if (parent == 5) {
        *ok = true;
        return path;
      }
      if (parent == kNtfsNoRecord || !met.insert(parent).second || parent >= m_volume->GetRecordCount())
        break;
      folder.m_dwAttrMask = 7;
      if (!folder.LoadRecord(parent) || !folder.BuildAttributes() || !folder.IsDirectory()) break;
      const std::string name = U(folder.GetFileName());
      if (name.empty()) break;
      path = path.empty() ? name : name + "/" + path;
      parent = folder.GetParentRecordRef();
    }
    *ok = false;
    return path;
  }

  // Record number of a live path, resolved component by component through the index.
  uint64_t Resolve(const std::string& path) {
    uint64_t current = 5;
    CFileRecord dir(m_volume.get());
    size_t start = 0;
    while (start <= path.size()) {
      const size_t slash = path.find('/', start);
      const std::string part =
          path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      dir.m_dwAttrMask = 0x303;
      if (!dir.LoadRecord(current) || !dir.BuildAttributes()) return kNtfsNoRecord;
      CIndexEntry found;
      found.m_nCopyOnFind = 1;
      if (!dir.FindIndexEntry(W(part).c_str(), &found)) return kNtfsNoRecord;
      current = found.GetFileReference();
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return current;
  }

  std::string m_name;
  std::wstring m_root;
  std::unique_ptr<CNTFSVolume> m_volume;
  std::vector<ManifestEntry> m_manifest;
};

TEST_P(NtfsFixtureTest, GeometryMatchesNtfsinfo) {
  const auto g = ntfstest::LoadGeometry(m_name);
  EXPECT_EQ(m_volume->m_wBytesPerSector, g.sector);
  EXPECT_EQ(m_volume->m_dwClusterSize, g.cluster);
  EXPECT_EQ(m_volume->m_dwFileRecordSize, g.record);
  EXPECT_EQ(m_volume->m_dwIndexBlockSize, g.index);
  EXPECT_EQ(m_volume->m_ullMftOffset, g.mftLcn * g.cluster);
  EXPECT_EQ(m_volume->m_wVersion, 0x0301);  // mkntfs writes NTFS 3.1
  ASSERT_NE(m_volume->m_pMftDataAttr, nullptr);
  uint64_t highest = 0;
  for (const auto& e : m_manifest) highest = std::max(highest, e.inode);
  EXPECT_GT(m_volume->GetRecordCount(), highest);
}

// Every entry the fixture wrote, live or deleted: its record, name, parent folders, size
// and data as written.
TEST_P(NtfsFixtureTest, EveryManifestEntryMatches) {
  for (const auto& e : m_manifest) {
    SCOPED_TRACE(e.path);
    CFileRecord record(m_volume.get());
    ASSERT_TRUE(record.LoadRecord(e.inode));
    ASSERT_TRUE(record.BuildAttributes());
    EXPECT_EQ(record.IsDeleted(), e.deleted ? 1 : 0);
    if (const WipedFile* w = FindWiped(m_name, e.path)) {
      SCOPED_TRACE(w->why);
      EXPECT_EQ(record.GetFileName(), L"");
      CAttrBase* data = record.GetUnnamedDataAttr();
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->GetDataSize(nullptr), e.size);
      // The kept clusters read as written: every other cluster of the split file holds
      // the byte (cluster * 13 + 1) % 251, the others are sparse.
      const uint32_t cs = m_volume->m_dwClusterSize;
      std::vector<uint8_t> kept(w->keptClusters * cs);
      uint64_t zero = 0;
      uint32_t got = 0;
      ASSERT_TRUE(data->ReadData(&zero, kept.data(), static_cast<uint32_t>(kept.size()), &got));
      ASSERT_EQ(got, kept.size());
      for (uint64_t c = 0; c < w->keptClusters; ++c) {
        const uint8_t want = (c % 2 == 0) ? static_cast<uint8_t>((c * 13 + 1) % 251) : 0;
        ASSERT_EQ(kept[c * cs], want) << "cluster " << c;
        ASSERT_EQ(kept[c * cs + cs - 1], want) << "cluster " << c;
      }
      uint64_t past = w->keptClusters * cs;
      EXPECT_FALSE(data->ReadData(&past, kept.data(), cs, &got));
      continue;
    }
    EXPECT_EQ(record.IsDirectory() != 0, e.dir);
    const std::string name = U(record.GetFileName());
    std::set<std::string> names{e.Name()};
    for (const auto& a : e.alt) names.insert(a);
    EXPECT_TRUE(names.count(name)) << "name " << name;
    bool reached = false;
    EXPECT_EQ(ParentPath(record, &reached), e.Parent());
    EXPECT_TRUE(reached);
    if (e.dir) continue;

    CAttrBase* data = record.GetUnnamedDataAttr();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetDataSize(nullptr), e.size);
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(ntfstest::ReadFileData(record, &bytes, &why)) << why;
    EXPECT_EQ(ntfstest::Sha256::Of(bytes), e.sha);
    EXPECT_EQ(record.IsCompressed() != 0, e.Has("compressed"));
  }
}

// The Sleuth Kit's icat gives the same data for every file whose data it reads. It
// refuses (or gives something else) only where the table below says why.
TEST_P(NtfsFixtureTest, DataAgreesWithSleuthKit) {
  for (const auto& e : m_manifest) {
    if (e.dir || FindWiped(m_name, e.path)) continue;
    SCOPED_TRACE(e.path);
    ASSERT_NE(e.tskSha, "-") << "icat could not read it";
    EXPECT_EQ(e.tskSha, e.sha);
  }
}

// Live paths are found through the directory index, also written in other case through
// the NTFS upper-case mapping; deleted ones are not there any more.
TEST_P(NtfsFixtureTest, LookupFindsLiveEntriesOnly) {
  for (const auto& e : m_manifest) {
    SCOPED_TRACE(e.path);
    if (e.deleted) {
      // A deleted entry's own name is gone from its folder (the folder may be gone too).
      EXPECT_NE(Resolve(e.path), e.inode);
      continue;
    }
    EXPECT_EQ(Resolve(e.path), e.inode);
    const std::wstring upper = qx::Utf16ToWide(NtfsUpcase(qx::WideToUtf16(W(e.path))));
    EXPECT_EQ(Resolve(U(upper)), e.inode) << U(upper);
  }
  EXPECT_EQ(Resolve("no such name"), kNtfsNoRecord);
}

// The walk over a folder's index gives exactly its live entries.
TEST_P(NtfsFixtureTest, IndexWalkListsLiveChildren) {
  std::map<std::string, std::multiset<std::string>> expected;  // folder path -> names
  std::map<std::string, uint64_t> folders{{"", 5}};
  for (const auto& e : m_manifest) {
    if (e.deleted) continue;
    expected[e.Parent()].insert(e.Name());
    for (const auto& a : e.alt) expected[e.Parent()].insert(a);
    if (e.dir) folders[e.path] = e.inode;
  }
  for (const auto& [folderPath, inode] : folders) {
    const std::string& path = folderPath;  // a variable the lambda below can capture
    SCOPED_TRACE("folder '" + path + "'");
    CFileRecord dir(m_volume.get());
    dir.m_dwAttrMask = 0x303;
    ASSERT_TRUE(dir.LoadRecord(inode));
    ASSERT_TRUE(dir.BuildAttributes());
    std::multiset<std::string> seen;
    std::string previous;
    std::u16string previousUpper;
    dir.EnumIndexEntries([&](const CIndexEntry& entry) {
      if (entry.GetNameSpace() == 2) return;  // DOS names (none on these volumes)
      const std::string name = U(entry.GetFileNameString());
      // The walk is in index order: upper-case names ascending.
      EXPECT_LE(previousUpper, entry.GetUpperName()) << previous << " then " << name;
      previousUpper = entry.GetUpperName();
      previous = name;
      if (path.empty() && (name[0] == '$' || name == ".")) return;  // system files of the root
      seen.insert(name);
    });
    EXPECT_EQ(seen, expected[path]);
  }
}

// A walk over every record finds exactly the deleted files and folders of the manifest,
// and their folder paths; The Sleuth Kit's `fls -rdp` lists the same entries.
TEST_P(NtfsFixtureTest, DeletedEntriesMatchManifestAndSleuthKit) {
  std::map<uint64_t, std::string> ours;  // record -> path
  const uint64_t count = m_volume->GetRecordCount();
  CFileRecord record(m_volume.get());
  for (uint64_t n = 0; n < count; ++n) {
    record.m_dwAttrMask = 0xFFFFFFFF;
    if (!record.LoadRecord(n) || !record.BuildAttributes() || !record.IsDeleted()) continue;
    const std::string name = U(record.GetFileName());
    if (name.empty()) continue;
    bool reached = false;
    const std::string parent = ParentPath(record, &reached);
    ours[n] = reached ? (parent.empty() ? name : parent + "/" + name) : "?/" + name;
  }
  std::map<uint64_t, std::string> manifest;
  std::set<uint64_t> wiped;
  for (const auto& e : m_manifest) {
    if (FindWiped(m_name, e.path)) {
      wiped.insert(e.inode);
    } else if (e.deleted) {
      manifest[e.inode] = e.path;
    }
  }
  EXPECT_TRUE(ours == manifest) << "only ours:\n"
                                << Missing(ours, manifest) << "only manifest:\n"
                                << Missing(manifest, ours);

  // fls lists, besides these, the records 16 to 23 that mkntfs reserves and leaves unused
  // as "$OrphanFiles/OrphanFile-N": they have no name and no parent, so there is no file
  // to list; the reader skips them as the scan does.
  std::map<uint64_t, std::string> tsk;
  for (const auto& f : ntfstest::LoadFls(m_name, "fls_rdp")) {
    if (f.path.rfind("$OrphanFiles/OrphanFile-", 0) == 0 &&
        ((f.inode >= 16 && f.inode <= 23) || wiped.count(f.inode))) {
      continue;  // for the wiped files see kWiped
    }
    tsk[f.inode] = f.path;
  }
  EXPECT_TRUE(ours == tsk) << "only ours:\n" << Missing(ours, tsk) << "only TSK:\n" << Missing(tsk, ours);
}

// Every live entry The Sleuth Kit lists (streams aside) is in the reader's walk of the
// index from the root, with the same record number, and the other way round.
TEST_P(NtfsFixtureTest, LiveTreeMatchesSleuthKit) {
  std::set<std::pair<std::string, uint64_t>> ours;
  std::function<void(uint64_t, const std::string&, int)> walk = [&](uint64_t dirRecord,
                                                                    const std::string& prefix, int depth) {
    ASSERT_LT(depth, 16);
    CFileRecord dir(m_volume.get());
    dir.m_dwAttrMask = 0x303;
    ASSERT_TRUE(dir.LoadRecord(dirRecord));
    ASSERT_TRUE(dir.BuildAttributes());
    std::vector<std::pair<std::string, uint64_t>> children;
    std::vector<bool> isDir;
    dir.EnumIndexEntries([&](const CIndexEntry& entry) {
      const std::string name = U(entry.GetFileNameString());
      if (name == "." || entry.GetNameSpace() == 2) return;
      children.emplace_back(prefix + name, entry.GetFileReference());
      isDir.push_back((entry.GetFileAttributes() & 0x10000000) != 0);
    });
    for (size_t i = 0; i < children.size(); ++i) {
      ours.insert(children[i]);
      if (isDir[i] && children[i].second != dirRecord)
        walk(children[i].second, children[i].first + "/", depth + 1);
    }
  };
  walk(5, "", 0);

  std::set<std::pair<std::string, uint64_t>> tsk;
  for (const auto& f : ntfstest::LoadFls(m_name, "fls_rp")) {
    // Named streams ("file:stream") are attributes, not index entries; $OrphanFiles is a
    // folder TSK makes up for records without a parent.
    if (f.deleted || f.path.rfind("$OrphanFiles", 0) == 0) continue;
    // A file whose only data is named ($Secure:$SDS, $Extend/$Quota:$Q) is listed by TSK
    // only with its stream names: the name before the colon is the file.
    const size_t slash = f.path.rfind('/');
    const size_t colon = f.path.find(':', slash == std::string::npos ? 0 : slash);
    tsk.insert({f.path.substr(0, colon), f.inode});
  }
  EXPECT_TRUE(ours == tsk) << "only ours:\n"
                           << MissingPairs(ours, tsk) << "only TSK:\n"
                           << MissingPairs(tsk, ours);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFixtureTest, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
