// Compound files: our writer read back by our reader and by python3-olefile, and files
// made by independent writers (libgsf, LibreOffice) read by our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "common/codec/md5.h"
#include "compound_test_util.h"
#include "platform/compound/compound_names.h"
#include "test_support.h"

namespace {

using namespace qx;
using cfbtest::StreamBytes;

// One line per entry below the root, as make_fixtures.sh writes them with olefile.
std::string Manifest(const CCompoundFile& file) {
  // The rows must match the output of the olefile script byte for byte: type, path and, for
  // streams, size and MD5, separated by tabs.
  std::vector<std::string> rows;
  for (const CompoundEntry& e : file.ListEntries()) {
    // Entry 0 is the root, which olefile's listing leaves out.
    if (e.uId == 0) continue;
    std::string path = cfbtest::ToUtf8(e.strPath);
    if (e.IsStream()) {
      std::vector<uint8_t> data;
      CompoundError err = file.ReadStream(e.strPath, &data);
      // The size is that of the data really read, not the one in the entry. A stream that cannot
      // be read still gets a row, so it shows up as a difference instead of vanishing.
      rows.push_back("stream\t" + path + "\t" + std::to_string(data.size()) + "\t" +
                     (err == CompoundError::kOk ? Md5HexDigest(data.data(), data.size()) : "unreadable"));
    } else {
      rows.push_back("storage\t" + path);
    }
  }
  // The two sides walk the directory in different orders, so both sort. Comparing UTF-8 by bytes
  // gives code point order, which is also how Python sorts its strings.
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Opened as binary so that line ends stay as they are. A file that cannot be opened gives an empty
// string, which the caller has to check for.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Checks the red-black tree of one storage's children: name order, no red node with a
// red child, the same number of black nodes on every path. Returns the black height.
int CheckTree(const std::map<uint32_t, const CompoundEntry*>& byId, uint32_t id, bool parentRed,
              const std::u16string* low, const std::u16string* high, int* nodes) {
  // An empty link counts as a black leaf, so a black entry without children has height 2 and a red
  // one height 1.
  if (id == kCfbNoStream) return 1;
  auto it = byId.find(id);
  EXPECT_NE(it, byId.end()) << "link to entry " << id << " not reached";
  // EXPECT does not stop the function, so this return keeps the end iterator from being
  // dereferenced below.
  if (it == byId.end()) return 0;
  const CompoundEntry& e = *it->second;
  ++*nodes;
  std::u16string name = CompoundNameToUtf16(e.strName);
  // The bounds come from the ancestors and are exclusive; null means no bound on that side.
  // Checking against them and not only against the parent also catches an entry that is deep in
  // the wrong half. Equal names fail too.
  if (low) {
    EXPECT_LT(CompareCompoundNames(*low, name), 0);
  }
  if (high) {
    EXPECT_LT(CompareCompoundNames(name, *high), 0);
  }
  bool red = e.nColor == kCfbColorRed;
  EXPECT_FALSE(red && parentRed) << "red entry under a red parent";
  // The left subtree must stay below this name and the right one above it, while the outer bound
  // is passed on unchanged. The pointers to the local name are good for the length of these calls.
  int l = CheckTree(byId, e.uLeft, red, low, &name, nodes);
  int r = CheckTree(byId, e.uRight, red, &name, high, nodes);
  EXPECT_EQ(l, r) << "black heights differ below " << cfbtest::ToUtf8(e.strName);
  // Both sides should agree, so the left height stands for the two. A red entry adds nothing.
  return l + (red ? 0 : 1);
}

// Checks the child tree of each storage, the root included. The index by entry number is needed
// because the links are numbers, which need not be positions in the list.
void CheckAllTrees(const CCompoundFile& file) {
  std::map<uint32_t, const CompoundEntry*> byId;
  for (const auto& e : file.ListEntries()) byId[e.uId] = &e;
  for (const auto& e : file.ListEntries()) {
    // Streams and empty storages have no tree to check.
    if (!e.IsStorage() || e.uChild == kCfbNoStream) continue;
    EXPECT_EQ(byId.at(e.uChild)->nColor, kCfbColorBlack) << "tree root must be black";
    int nodes = 0;
    CheckTree(byId, e.uChild, false, nullptr, nullptr, &nodes);
    // The nodes counted on the way down must equal the children that the reader reports, so
    // neither side can miss an entry.
    EXPECT_EQ(static_cast<size_t>(nodes), file.ListChildren(e.strPath).size());
  }
}

// A path and a size are enough, because the contents follow from the size and the stream's place
// in the list.
struct StreamCase {
  std::wstring path;
  size_t size;
};

// Sizes around the mini-stream cutoff and the sector sizes, in the root and in storages.
const std::vector<StreamCase> kStreams = {
    {L"UI", 0x1FFFC},        {L"Message", 3000},    {L"Empty", 0},       {L"One", 1},
    {L"Mini63", 63},         {L"Mini64", 64},       {L"Mini65", 65},     {L"Below", 4095},
    {L"At", 4096},           {L"Above", 4097},      {L"Sub/Inner", 700}, {L"Sub/Deeper/Big", 100000},
    {L"Sub/Deeper/Tiny", 5}, {L"Other/Only", 5000},
};

// Stream number n, counted from 1, is filled with seed n. Tests that check the contents must count
// the same way, so new streams belong at the end of a list: inserting one earlier shifts the seeds
// of those behind it.
std::vector<uint8_t> BuildImage(uint16_t version, const std::vector<StreamCase>& streams) {
  CCompoundWriter writer(version);
  uint32_t seed = 1;
  for (const auto& s : streams)
    EXPECT_EQ(writer.AddStream(s.path, StreamBytes(s.size, seed++)), CompoundError::kOk);
  // A storage without children has to be added by itself, since AddStream creates only the
  // storages on its own path.
  EXPECT_EQ(writer.AddStorage(L"EmptyStorage"), CompoundError::kOk);
  std::vector<uint8_t> image;
  EXPECT_EQ(writer.Build(&image), CompoundError::kOk);
  return image;
}

TEST(Compound, WriterRoundTripBothVersions) {
  for (uint16_t version : {3, 4}) {
    SCOPED_TRACE(version);
    auto image = BuildImage(version, kStreams);
    // The image must consist of whole sectors, with the header padded to one as well.
    EXPECT_EQ(image.size() % (version == 3 ? 512 : 4096), 0u);
    CCompoundFile file;
    ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
    EXPECT_EQ(file.GetMajorVersion(), version);
    EXPECT_EQ(file.GetDamagedLinkCount(), 0u);
    // Restarts the count used in BuildImage, so each stream is compared with its own pattern.
    uint32_t seed = 1;
    for (const auto& s : kStreams) {
      auto expected = StreamBytes(s.size, seed++);
      std::vector<uint8_t> data;
      ASSERT_EQ(file.ReadStream(s.path, &data), CompoundError::kOk) << cfbtest::ToUtf8(s.path);
      EXPECT_EQ(data, expected) << cfbtest::ToUtf8(s.path);
      // Reads at offsets that cross sector and mini-sector borders.
      CCompoundStream stream;
      ASSERT_EQ(file.OpenStream(s.path, &stream), CompoundError::kOk);
      EXPECT_EQ(stream.GetSize(), s.size);
      // The offsets lie at the start, just inside or at the end of a 64-byte or 512-byte unit, in
      // the middle and at the very end of the stream. An offset equal to the size is a valid read
      // of 0 bytes.
      for (size_t off : {size_t{0}, size_t{1}, size_t{63}, size_t{511}, size_t{4000}, s.size / 2, s.size}) {
        if (off > s.size) continue;
        std::vector<uint8_t> part(1500);
        size_t got = 0;
        ASSERT_TRUE(stream.ReadAt(off, part.data(), part.size(), &got));
        // A read past the end is shortened and still succeeds: at offset 4000 of the 4097-byte
        // stream, 97 of the 1500 bytes are delivered.
        ASSERT_EQ(got, std::min<size_t>(1500, s.size - off));
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + got, expected.begin() + off));
      }
    }
    const CompoundEntry* storage = file.FindEntry(L"EmptyStorage");
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->nType, CompoundEntryType::kStorage);
    EXPECT_TRUE(file.ListChildren(L"EmptyStorage").empty());
    CheckAllTrees(file);
  }
}

TEST(Compound, WriterOutputIsTheSameForTheSameInput) {
  // Two separate builds must agree in each byte, so nothing that varies from call to call may
  // enter the image.
  EXPECT_EQ(BuildImage(3, kStreams), BuildImage(3, kStreams));
}

TEST(Compound, ManyStreamsFormValidTreesAndAreFoundByAnyCase) {
  CCompoundWriter writer;
  std::vector<std::wstring> names;
  for (int i = 0; i < 300; ++i) {
    // 7919 shares no factor with 1000, so the 300 numbers are all different but come in scattered
    // order: i = 1 gives 919 and i = 2 gives 838. The one to four x added next also vary the name
    // length, which comes first in the sort order.
    std::wstring name = L"n" + std::to_wstring(i * 7919 % 1000);
    name += std::wstring(static_cast<size_t>(i % 5), L'x');
    names.push_back(name);
    // The sizes grow by 37, from 0 to 11063, and pass the mini-stream cutoff between i = 110 (4070
    // bytes) and i = 111 (4107).
    ASSERT_EQ(writer.AddStream(name, StreamBytes(static_cast<size_t>(i) * 37, static_cast<uint32_t>(i))),
              CompoundError::kOk);
    // The same name is allowed again inside a storage. The three storages get 100 streams each and
    // come into being with their first one.
    ASSERT_EQ(writer.AddStream(L"S" + std::to_wstring(i % 3) + L"/" + name, {1, 2, 3}), CompoundError::kOk);
  }
  std::vector<uint8_t> image;
  ASSERT_EQ(writer.Build(&image), CompoundError::kOk);
  CCompoundFile file;
  ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
  // The root, 300 streams at the top, 3 storages and the 300 streams inside them.
  EXPECT_EQ(file.ListEntries().size(), 1u + 300u + 3u + 300u);
  CheckAllTrees(file);
  for (size_t i = 0; i < names.size(); ++i) {
    std::wstring upper = names[i];
    // Changes the n and the x and leaves the digits, so the lookup must ignore case to find the
    // stream.
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    std::vector<uint8_t> data;
    ASSERT_EQ(file.ReadStream(upper, &data), CompoundError::kOk);
    EXPECT_EQ(data, StreamBytes(i * 37, static_cast<uint32_t>(i)));
  }
  // Trees of every size from 1 to 40 children keep the red-black rules.
  for (int n = 1; n <= 40; ++n) {
    CCompoundWriter w;
    // Only the tree matters here, so the streams are empty. The names arrive already in sort
    // order, since "e9" is shorter than "e10".
    for (int i = 0; i < n; ++i) ASSERT_EQ(w.AddStream(L"e" + std::to_wstring(i), {}), CompoundError::kOk);
    ASSERT_EQ(w.Build(&image), CompoundError::kOk);
    ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
    CheckAllTrees(file);
  }
}

TEST(Compound, NamesCompareAsTheFormatSays) {
  EXPECT_LT(CompareCompoundNames(u"ZZ", u"AAA"), 0);  // shorter first
  EXPECT_EQ(CompareCompoundNames(u"Message", u"MESSAGE"), 0);
  EXPECT_LT(CompareCompoundNames(u"abc", u"ABD"), 0);
  // The ö folds to Ö, while ß stays itself on both sides.
  EXPECT_EQ(CompareCompoundNames(u"Größe", u"GRÖßE"), 0);
  EXPECT_EQ(CompareCompoundNames(u"\u0441\u043B\u043E\u0432\u043E", u"\u0421\u041B\u041E\u0412\u041E"), 0);
  // Both names have two units, so length cannot tell them apart. They must differ because case
  // folding works on single characters and does not turn ß into SS.
  EXPECT_NE(CompareCompoundNames(u"ss", u"\u00DF\u00DF"), 0);
  EXPECT_FALSE(IsValidCompoundName(u""));
  EXPECT_FALSE(IsValidCompoundName(u"a/b"));
  EXPECT_FALSE(IsValidCompoundName(u"a:b"));
  // The name field has 32 UTF-16 units including the final zero, which leaves 31 for the name.
  EXPECT_FALSE(IsValidCompoundName(std::u16string(32, u'a')));
  EXPECT_TRUE(IsValidCompoundName(std::u16string(31, u'a')));
  // A name outside the basic plane round-trips through its surrogate pair.
  std::wstring wide = L"a\U0001F600";
  // One unit for the a and two for the surrogate pair.
  EXPECT_EQ(CompoundNameToUtf16(wide).size(), 3u);
  EXPECT_EQ(CompoundNameFromUtf16(CompoundNameToUtf16(wide)), wide);
}

TEST(Compound, WriterRefusesBadNamesAndDuplicates) {
  // The calls share one writer and depend on their order: each refusal rests on an entry that an
  // earlier call has added.
  CCompoundWriter w;
  EXPECT_EQ(w.AddStream(L"UI", {1}), CompoundError::kOk);
  EXPECT_EQ(w.AddStream(L"ui", {2}), CompoundError::kAlreadyExists);
  EXPECT_EQ(w.AddStream(L"UI/Inner", {2}), CompoundError::kAlreadyExists);  // UI is a stream
  EXPECT_EQ(w.AddStream(L"", {1}), CompoundError::kBadName);
  // An empty part, whether in the middle or before a leading slash, is refused and not skipped.
  EXPECT_EQ(w.AddStream(L"a//b", {1}), CompoundError::kBadName);
  EXPECT_EQ(w.AddStream(L"/a", {1}), CompoundError::kBadName);
  EXPECT_EQ(w.AddStream(std::wstring(32, L'n'), {1}), CompoundError::kBadName);
  EXPECT_EQ(w.AddStream(L"bad!name", {1}), CompoundError::kBadName);
  EXPECT_EQ(w.AddStorage(L"Store"), CompoundError::kOk);
  EXPECT_EQ(w.AddStorage(L"store"), CompoundError::kOk);  // the same storage again
  // Adding a storage twice is harmless, but a stream cannot take the name of a storage, in any
  // case of letters.
  EXPECT_EQ(w.AddStream(L"STORE", {1}), CompoundError::kAlreadyExists);
}

TEST(Compound, LookupErrorsAndLimitedReads) {
  auto image = BuildImage(3, kStreams);
  CCompoundFile file;
  ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
  std::vector<uint8_t> data;
  EXPECT_EQ(file.ReadStream(L"Missing", &data), CompoundError::kNotFound);
  EXPECT_EQ(file.ReadStream(L"Sub", &data), CompoundError::kNotAStream);
  // The empty path stands for the root, which exists but is no stream.
  EXPECT_EQ(file.ReadStream(L"", &data), CompoundError::kNotAStream);
  // A stream has no children, so a path that leads through one is simply not found.
  EXPECT_EQ(file.ReadStream(L"UI/x", &data), CompoundError::kNotFound);
  EXPECT_EQ(file.ReadStream(L"sub/DEEPER/tiny", &data), CompoundError::kOk);
  EXPECT_EQ(data.size(), 5u);
  // The limit is 131072 and the stream has 131068 bytes. A limit above the size changes nothing
  // and adds no padding.
  ASSERT_EQ(file.ReadStream(L"UI", &data, 0x20000), CompoundError::kOk);
  EXPECT_EQ(data.size(), 0x1FFFCu);
  ASSERT_EQ(file.ReadStream(L"Sub/Deeper/Big", &data, 1000), CompoundError::kOk);
  // "Sub/Deeper/Big" is the twelfth entry of kStreams, so BuildImage filled it with seed 12.
  // Reordering the list breaks this.
  auto big = StreamBytes(100000, 12);
  EXPECT_EQ(data, std::vector<uint8_t>(big.begin(), big.begin() + 1000));
  auto children = file.ListChildren(L"Sub");
  ASSERT_EQ(children.size(), 2u);
  // By alphabet "Deeper" would come first, but five characters sort before six.
  EXPECT_EQ(children[0]->strName, L"Inner");  // the shorter name first
  EXPECT_EQ(children[1]->strName, L"Deeper");
  file.Close();
  // A closed file reports that it is not open, not that the stream is unknown.
  EXPECT_EQ(file.ReadStream(L"UI", &data), CompoundError::kNotOpen);
  EXPECT_EQ(file.Open("/nonexistent/qxr/cn.dat"), CompoundError::kOpenFailed);
}

TEST(Compound, ExtraDifatSectorsRoundTrip) {
  // 110 FAT sectors and more need DIFAT sectors beyond the header's 109 entries.
  CCompoundWriter writer;
  auto big = StreamBytes(8 * 1024 * 1024, 77);
  ASSERT_EQ(writer.AddStream(L"Big", big), CompoundError::kOk);
  ASSERT_EQ(writer.AddStream(L"Small", {9, 8, 7}), CompoundError::kOk);
  std::vector<uint8_t> image;
  ASSERT_EQ(writer.Build(&image), CompoundError::kOk);
  // 8 MiB fill 16384 sectors, and one FAT sector links 128 of them, so the data alone takes 128
  // FAT sectors.
  EXPECT_GT(cfbtest::GetLe32(image, kCfbOffFatSectorCount), 109u);
  EXPECT_GE(cfbtest::GetLe32(image, kCfbOffDifatSectorCount), 1u);
  CCompoundFile file;
  ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
  std::vector<uint8_t> data;
  ASSERT_EQ(file.ReadStream(L"Big", &data), CompoundError::kOk);
  EXPECT_TRUE(data == big);
  // The small stream lives in the mini stream, so this also proves that the mini areas are found
  // next to a large FAT.
  ASSERT_EQ(file.ReadStream(L"Small", &data), CompoundError::kOk);
  EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(Compound, ReadsFromAFileByPath) {
  qxtest::ScratchDir dir;
  CCompoundWriter writer;
  ASSERT_EQ(writer.AddStream(L"UI", StreamBytes(5000, 1)), CompoundError::kOk);
  ASSERT_EQ(writer.AddStream(L"Message", StreamBytes(700, 2)), CompoundError::kOk);
  ASSERT_EQ(writer.WriteToFile((dir / "cn.dat").string()), CompoundError::kOk);
  CCompoundFile file;
  ASSERT_EQ(file.Open((dir / "cn.dat").string()), CompoundError::kOk);
  std::vector<uint8_t> data;
  ASSERT_EQ(file.ReadStream(L"ui", &data), CompoundError::kOk);
  EXPECT_EQ(data, StreamBytes(5000, 1));
  ASSERT_EQ(file.ReadStream(L"Message", &data), CompoundError::kOk);
  EXPECT_EQ(data, StreamBytes(700, 2));
  // The writer does not create the parent directory; it reports the failure.
  EXPECT_EQ(writer.WriteToFile((dir / "no-such-dir" / "x.dat").string()), CompoundError::kWriteFailed);
}

// ---- independent tools ----

// The python interpreter that has olefile (Debian's python3-olefile), or empty.
std::string OlefilePython() {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    int status = 0;
    // The import itself is the test: the exit status is 0 only if this interpreter can load the
    // module. The first one that can is used.
    cfbtest::RunCommand(std::string(py) + " -c 'import olefile' 2>/dev/null", &status);
    if (status == 0) return py;
  }
  return {};
}

// Prints one line with the version and sector size, then the same sorted rows as Manifest. A
// change to the row format has to be made in both places.
constexpr const char* kOlefileManifestScript = R"PY(
import hashlib, sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print("version %d sector %d" % (ole.dll_version if hasattr(ole, "dll_version") else 0, ole.sectorsize))
rows = []
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    if ole.get_type(entry) == olefile.STGTY_STREAM:
        data = ole.openstream(entry).read()
        rows.append("stream\t%s\t%d\t%s" % (path, len(data), hashlib.md5(data).hexdigest()))
    else:
        rows.append("storage\t%s" % path)
for r in sorted(rows):
    print(r)
)PY";

TEST(Compound, OlefileReadsOurFiles) {
  std::string py = OlefilePython();
  // Without olefile there is nothing to compare with, so the test is skipped and does not fail.
  if (py.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  qxtest::ScratchDir dir;
  { std::ofstream(dir / "manifest.py") << kOlefileManifestScript; }
  // The additions go at the end to keep the seeds of the others. They cover a name with letters
  // outside ASCII and one that starts with a control character.
  std::vector<StreamCase> streams = kStreams;
  streams.push_back({L"Gr\u00F6\u00DFe", 10});
  streams.push_back({L"\u0005SummaryInformation", 200});
  for (uint16_t version : {3, 4}) {
    SCOPED_TRACE(version);
    auto image = BuildImage(version, streams);
    auto path = dir / ("ours" + std::to_string(version) + ".cfb");
    qxtest::WriteFileBytes(path, image);
    int status = 0;
    std::string out = cfbtest::RunCommand(
        py + " '" + (dir / "manifest.py").string() + "' '" + path.string() + "'", &status);
    ASSERT_EQ(status, 0) << out;
    CCompoundFile file;
    ASSERT_EQ(file.Open(path.string()), CompoundError::kOk);
    // The + 1 keeps the line end in the first line, so the rest begins at the first row. With no
    // line end at all, npos + 1 wraps to 0, the line is empty and the next check fails.
    std::string firstLine = out.substr(0, out.find('\n') + 1);
    EXPECT_NE(firstLine.find(version == 3 ? "sector 512" : "sector 4096"), std::string::npos) << firstLine;
    EXPECT_EQ(out.substr(firstLine.size()), Manifest(file));
  }
  // A file whose FAT needs a DIFAT sector beyond the header's 109 entries.
  CCompoundWriter writer;
  ASSERT_EQ(writer.AddStream(L"Big", StreamBytes(8 * 1024 * 1024, 3)), CompoundError::kOk);
  ASSERT_EQ(writer.AddStream(L"Small", StreamBytes(100, 4)), CompoundError::kOk);
  auto path = dir / "difat.cfb";
  ASSERT_EQ(writer.WriteToFile(path.string()), CompoundError::kOk);
  int status = 0;
  std::string out =
      cfbtest::RunCommand(py + " '" + (dir / "manifest.py").string() + "' '" + path.string() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  CCompoundFile file;
  ASSERT_EQ(file.Open(path.string()), CompoundError::kOk);
  // Drops the version line and compares the rows only.
  EXPECT_EQ(out.substr(out.find('\n') + 1), Manifest(file));
}

TEST(Compound, FilesOfIndependentWritersMatchTheirManifests) {
  for (const char* name : {"gsf_tree.ole", "lo_writer.doc", "lo_calc.xls"}) {
    SCOPED_TRACE(name);
    auto image = cfbtest::GunzipFile(qxtest::FixturePath(std::string("compound/") + name + ".gz"));
    ASSERT_FALSE(image.empty());
    std::string base(name);
    // Cuts the name at its dot: "lo_writer.doc" is compared with "lo_writer.manifest".
    base = base.substr(0, base.find('.'));
    std::string expected = ReadText(qxtest::FixturePath("compound/" + base + ".manifest"));
    // Catches a manifest that could not be read, which would otherwise show up as a confusing
    // difference.
    ASSERT_FALSE(expected.empty());
    CCompoundFile file;
    ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
    EXPECT_EQ(file.GetDamagedLinkCount(), 0u);
    EXPECT_EQ(Manifest(file), expected);
  }
  // The office streams the document plug-in asks for, by name.
  auto doc = cfbtest::GunzipFile(qxtest::FixturePath("compound/lo_writer.doc.gz"));
  CCompoundFile file;
  ASSERT_EQ(file.OpenView(doc.data(), doc.size()), CompoundError::kOk);
  CCompoundStream word;
  ASSERT_EQ(file.OpenStream(L"WordDocument", &word), CompoundError::kOk);
  uint16_t magic = 0;
  size_t got = 0;
  // The two bytes go straight into the integer, so the comparison below expects a little-endian
  // machine: the stream starts with EC A5.
  ASSERT_TRUE(word.ReadAt(0, &magic, 2, &got));
  EXPECT_EQ(magic, 0xA5EC);  // the Word 97 file information block
  EXPECT_NE(file.FindEntry(L"\u0005summaryinformation"), nullptr);
  auto xls = cfbtest::GunzipFile(qxtest::FixturePath("compound/lo_calc.xls.gz"));
  // The same object is opened again on another image, without a Close in between.
  ASSERT_EQ(file.OpenBytes(xls), CompoundError::kOk);
  std::vector<uint8_t> workbook;
  ASSERT_EQ(file.ReadStream(L"Workbook", &workbook), CompoundError::kOk);
  ASSERT_GE(workbook.size(), 4u);
  // The value is put together from single bytes, low byte first, so it does not depend on the
  // machine's byte order.
  EXPECT_EQ(workbook[0] | (workbook[1] << 8), 0x0809);  // BIFF8 BOF record
}

}  // namespace
