// fmt_office: recognition, length, extension, title and text of compound documents.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixture_support.h"
#include "office_test_builder.h"
#include "plugin_test_support.h"

namespace officeplugin {

using namespace officetest;

using qxtest::Concat;

const CPluginModule& Office() { return qxtest::LoadBuiltPlugin("fmt_office"); }

std::vector<uint8_t> Sample(const std::string& name) {
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".xz") == 0) {
    qxtest::ScratchDir dir;
    const auto out = dir.Path() / "unpacked";
    EXPECT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("plugins/" + name), out)) << name;
    return qxtest::ReadFileBytes(out);
  }
  return qxtest::Fixture(name);
}

std::string Title(const qxtest::MeasureResult& m) {
  return (m.Info.Flags & kRawInfoHasTitle) ? std::string(m.Info.Title, BoundedTextLength(m.Info.Title, 261))
                                           : std::string();
}

// The thumbnail text of the candidate at offset, with the extension in the buffer.
std::pair<int32_t, std::string> ThumbnailText(const std::vector<uint8_t>& image, int64_t offset,
                                              uint64_t size, const std::string& extension, int32_t len,
                                              int64_t window = 1 << 20) {
  qxtest::MemoryDevice device(image);
  CDiskMappingPointer reader(device.Handle(), 0, 0, window);
  EXPECT_EQ(reader.SeekTo(offset), 1);
  std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
  std::memcpy(buf.data(), extension.data(), std::min<size_t>(extension.size(), static_cast<size_t>(len)));
  const int32_t result =
      Office().GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText)(&reader, size, buf.data(), len);
  EXPECT_EQ(buf[static_cast<size_t>(len)], 0);
  return {result, std::string(buf.data())};
}

std::pair<int32_t, std::string> PreviewText(const std::vector<uint8_t>& data, const std::string& extension,
                                            int32_t len) {
  std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
  std::memcpy(buf.data(), extension.data(), std::min<size_t>(extension.size(), static_cast<size_t>(len)));
  const int32_t result = Office().GetFunction<GetPreviewTextProc>(kExportGetPreviewText)(
      data.data(), data.size(), buf.data(), len);
  EXPECT_EQ(buf[static_cast<size_t>(len)], 0);
  return {result, std::string(buf.data())};
}

// ---- Real documents ----

struct RealSample {
  const char* file;
  const char* extension;
  const char* title;
};
// Sizes, streams and titles as python3-olefile reads them (make_office_fixtures.sh).
const RealSample kRealSamples[] = {
    {"office_latin.doc", "doc", "Quarterly Report"},
    // No Title property: the title is the start of the text, cut to whole characters.
    {"office_cjk.doc", "doc",
     "\xE6\x95\xB0\xE6\x8D\xAE\xE6\x81\xA2\xE5\xA4\x8D\xE8\xBD\xAF\xE4\xBB\xB6\xE5\x8F\xAF"
     "\xE4\xBB\xA5\xE6\x89\xBE\xE5\x9B\x9E\xE8\xAF\xAF\xE5\x88\xA0\xE9\x99\xA4\xE7\x9A\x84"},
    {"office_sheet.xls", "xls", "Stock List"},
    {"office_slides.ppt.xz", "ppt", "Launch Plan"},
};

TEST(OfficePlugin, RealDocumentsAreSizedNamedAndTitledAtOffsetZeroAndBehindAnOddPrefix) {
  for (const RealSample& row : kRealSamples) {
    SCOPED_TRACE(row.file);
    const auto sample = Sample(row.file);
    ASSERT_FALSE(sample.empty());
    qxtest::ExpectCarvedAlike(Office(), sample, sample.size(), row.extension);
    const auto m = qxtest::MeasureAt(Office(), sample, 0);
    EXPECT_EQ(Title(m), row.title);
    const auto none = qxtest::MeasureAt(Office(), sample, 0, 1 << 20, false);
    EXPECT_TRUE(none.Accepted);
    EXPECT_EQ(none.Info.Flags & kRawInfoHasTitle, 0);
  }
}

TEST(OfficePlugin, RealDocumentsCutShortAreRefused) {
  // The length comes from the FAT and every directory sector must be read; LibreOffice writes
  // the directory last (python3-olefile: sectors 15-16 and 8-9), so any cut loses it. (A file
  // whose directory survives the cut keeps its full length: HeaderRulesAndTheLengthFromTheFat.)
  struct Row {
    const char* file;
    size_t keep;
  } rows[] = {{"office_latin.doc", 8704},
              {"office_latin.doc", 4096},
              {"office_sheet.xls", 5120},
              {"office_sheet.xls", 600},
              {"office_sheet.xls", 100}};
  for (const Row& row : rows) {
    const auto sample = Sample(row.file);
    const std::vector<uint8_t> cut(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(row.keep));
    const auto m = qxtest::MeasureAt(Office(), cut, 0);
    EXPECT_FALSE(m.Accepted) << row.file << " " << row.keep;
    EXPECT_EQ(m.Info.Flags, 0) << row.file << " " << row.keep;
    EXPECT_TRUE(m.PositionKept);
  }
}

TEST(OfficePlugin, ThumbnailAndPreviewTextOfRealDocuments) {
  const auto latin = Sample("office_latin.doc");
  const auto cjk = Sample("office_cjk.doc");
  const auto sheet = Sample("office_sheet.xls");
  const auto slides = Sample("office_slides.ppt.xz");
  // Word text stored 8 bits per character: len 300 copies the sample as it is.
  EXPECT_EQ(
      ThumbnailText(latin, 0, latin.size(), "doc", 300),
      std::make_pair(1, std::string("The harbour lights were reflected in the calm water as the ferry came "
                                    "in late that evening.\r")));
  // Stored as UTF-16 (low bytes of 0x80 and above): converted to UTF-8.
  const std::string chinese =
      "\xE6\x95\xB0\xE6\x8D\xAE\xE6\x81\xA2\xE5\xA4\x8D\xE8\xBD\xAF\xE4\xBB\xB6\xE5\x8F\xAF\xE4\xBB\xA5\xE6"
      "\x89\xBE"
      "\xE5\x9B\x9E\xE8\xAF\xAF\xE5\x88\xA0\xE9\x99\xA4\xE7\x9A\x84\xE6\x96\x87\xE4\xBB\xB6\xE5\x92\x8C\xE7"
      "\x85\xA7"
      "\xE7\x89\x87\r";  // the paragraph mark ends the text
  EXPECT_EQ(ThumbnailText(cjk, 0, cjk.size(), "doc", 300), std::make_pair(1, chinese));
  EXPECT_EQ(PreviewText(cjk, "doc", 300), std::make_pair(1, chinese));
  // The workbook: LibreOffice stores 43000 and 1.5 as NUMBER records (not shown) and 12 as
  // an RK number; python3-xlrd reads Name 43000 1.5 / Apples 12.
  const auto [result, text] = ThumbnailText(sheet, 0, sheet.size(), "xls", 300);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text.substr(0, 60), "Name" + std::string(20, ' ') + "\nApples 12.00" + std::string(19, ' ') +
                                    "\n" + std::string(3, ' '));
  // Presentations have no thumbnail text; their preview tries the workbook reader.
  EXPECT_EQ(ThumbnailText(slides, 0, slides.size(), "ppt", 300), std::make_pair(0, std::string("ppt")));
  EXPECT_EQ(PreviewText(slides, "ppt", 300).first, 0);
  // Fewer than 2304 bytes give no text.
  EXPECT_EQ(ThumbnailText(latin, 0, 2000, "doc", 300).first, 0);
  EXPECT_EQ(PreviewText(std::vector<uint8_t>(latin.begin(), latin.begin() + 2000), "doc", 300).first, 0);
}

// ---- Header rules and the length ----

TEST(OfficePlugin, HeaderRulesAndTheLengthFromTheFat) {
  // A version-3 file with one FAT sector whose last entry in use is entry 9.
  auto base = [] {
    CompoundBuilder b;
    b.SetFatSectors({0});
    b.Chain({1});
    PutU32(b.Header(), 48, 1);
    b.Entry(1, 0, u"Root Entry", 5, kEnd, 0);
    b.Chain({2, 3, 4, 5, 6, 7, 8, 9});
    return b;
  };
  auto mutate = [&](std::function<void(CompoundBuilder&)> f) {
    CompoundBuilder b = base();
    f(b);
    return b.Build();
  };
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
    uint64_t size;
  } rows[] = {
      // The built file ends after the directory: its FAT still gives the full length.
      {"last entry in use 9", mutate([](CompoundBuilder&) {}), true, 11 * 512},
      {"only entry 0 in use", mutate([](CompoundBuilder& b) { b.Chain({}); }), true, 0},
      {"51 DIFAT sectors", mutate([](CompoundBuilder& b) { PutU32(b.Header(), 72, 51); }), false, 0},
      {"mini sector shift 5", mutate([](CompoundBuilder& b) { PutU16(b.Header(), 32, 5); }), false, 0},
      {"version 3 with directory sectors", mutate([](CompoundBuilder& b) { PutU32(b.Header(), 40, 1); }),
       false, 0},
      {"version 5", mutate([](CompoundBuilder& b) { PutU16(b.Header(), 26, 5); }), false, 0},
      {"byte order", mutate([](CompoundBuilder& b) { PutU16(b.Header(), 28, 0xFEFF); }), false, 0},
      {"reserved bytes", mutate([](CompoundBuilder& b) { b.Header()[37] = 1; }), false, 0},
      {"no FAT sectors", mutate([](CompoundBuilder& b) { PutU32(b.Header(), 44, 0); }), false, 0},
      {"110 FAT sectors without DIFAT", mutate([](CompoundBuilder& b) { PutU32(b.Header(), 44, 110); }),
       false, 0},
      {"a stream larger than the file",
       mutate([](CompoundBuilder& b) { b.Entry(1, 1, u"Big", 2, 2, 11 * 512 + 1); }), false, 0},
      {"a stream that fits", mutate([](CompoundBuilder& b) { b.Entry(1, 1, u"Big", 2, 2, 11 * 512); }), true,
       11 * 512},
      {"a large stream starting past the FAT",
       mutate([](CompoundBuilder& b) { b.Entry(1, 1, u"Big", 2, 129, 4096); }), false, 0},
      {"directory sector out of the FAT", mutate([](CompoundBuilder& b) { PutU32(b.Header(), 48, 128); }),
       false, 0},
  };
  // "Only entry 0 in use": entries after 0 free gives 2 sectors; the FAT's own entry is 0.
  rows[1].size = 0;
  for (auto& row : rows) {
    const auto m = qxtest::MeasureAt(Office(), row.bytes, 0);
    EXPECT_EQ(m.Accepted, row.accepted) << row.what;
    if (row.accepted && row.size != 0) {
      EXPECT_EQ(m.Size(), row.size) << row.what;
    }
  }
  // A FAT whose entries after entry 0 are all free: 2 x S.
  CompoundBuilder b;
  b.SetFatSectors({0});
  PutU32(b.Header(), 48, kEnd);  // no directory sector
  std::vector<uint8_t> twoSectors = b.Build();
  twoSectors.resize(1024, 0);
  const auto m = qxtest::MeasureAt(Office(), twoSectors, 0);
  ASSERT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 1024u);
}

TEST(OfficePlugin, TheLengthAndSectorPositionsAreSixtyFourBit) {
  // A version-4 file whose FAT (1100 sectors, one DIFAT sector) marks its last entry in use
  // at 1,126,398: its length is 1,126,400 x 4096 bytes, past 4 GiB.
  CompoundBuilder b(4);
  std::vector<uint32_t> fat;
  for (uint32_t i = 0; i < 1100; ++i) fat.push_back(i);
  b.SetFatSectors(fat, {1100});
  b.Chain({1101});
  PutU32(b.Header(), 48, 1101);
  b.Entry(1101, 0, u"Root Entry", 5, kEnd, 0);
  b.Entry(1101, 1, u"Workbook", 2, 0, 0);
  b.Fat(1100u * 1024 - 2, kEnd);
  const auto bytes = b.Build();
  const auto m = qxtest::MeasureAt(Office(), bytes, 0);
  ASSERT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), uint64_t{1100 * 1024} * 4096);
  EXPECT_EQ(m.Extension(), "xls");

  // The directory named in sector 0x100000 + 1101 lies 4 GiB past sector 1101, beyond the
  // device: in 32 bits its offset would wrap to sector 1101's and read the directory there.
  CompoundBuilder w(4);
  w.SetFatSectors(fat, {1100});
  PutU32(w.Header(), 48, 0x100000 + 1101);
  w.Entry(1101, 0, u"Root Entry", 5, kEnd, 0);  // what a wrapped offset would find
  w.Fat(0x100000 + 1101, kEnd);
  w.Fat(1101, kEnd);
  ASSERT_TRUE(qxtest::MeasureAt(
                  Office(),
                  [&] {
                    auto right = w.Build();
                    PutU32(right, 48, 1101);  // the same file naming sector 1101 is measured
                    return right;
                  }(),
                  0)
                  .Accepted);
  const auto wrapped = qxtest::MeasureAt(Office(), w.Build(), 0);
  EXPECT_FALSE(wrapped.Accepted);
}

// ---- Files larger than the read window ----

TEST(OfficePlugin, AFileLargerThanTheReadWindowIsSizedExactly) {
  // The presentation (459,264 bytes) through windows far smaller than it: its FAT and
  // directory lie behind the window, read through a window of the plug-in's own.
  const auto slides = Sample("office_slides.ppt.xz");
  const auto image = Concat({qxtest::Filler(1536, 3), slides, qxtest::Filler(4096, 4)});
  for (int64_t window : {int64_t{65536}, int64_t{8192}}) {
    const auto m = qxtest::MeasureAt(Office(), image, 1536, window);
    ASSERT_TRUE(m.Accepted) << window;
    EXPECT_EQ(m.Size(), slides.size()) << window;
    EXPECT_EQ(m.Extension(), "ppt") << window;
    EXPECT_TRUE(m.PositionKept);
  }
}

TEST(OfficePlugin, TheCallersReadErrorIsLeftAsFound) {
  // A file with a DIFAT sector (111 FAT sectors), measured by a reader whose LastError holds
  // an error the caller has seen.
  CompoundBuilder b;
  std::vector<uint32_t> fat;
  for (uint32_t i = 0; i < 111; ++i) fat.push_back(i);
  b.SetFatSectors(fat, {111});
  b.Chain({112});
  PutU32(b.Header(), 48, 112);
  b.Entry(112, 0, u"Root Entry", 5, kEnd, 0);
  b.Entry(112, 1, u"VisioDocument", 2, 0, 0);
  const auto bytes = b.Build();
  qxtest::MemoryDevice device(bytes);
  for (int64_t window : {int64_t{1} << 20, int64_t{8192}}) {
    CDiskMappingPointer reader(device.Handle(), 0, 0, window);
    ASSERT_EQ(reader.SeekTo(0), 1);
    reader.LastError = 1117;
    RawFileInfo info;
    PrepareRawFileInfo(&info, true);
    const int32_t result =
        CallGetRawFileInfo(Office().GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo), &reader, &info);
    EXPECT_TRUE(IsRawFileInfoAccepted(result, info)) << window;
    EXPECT_EQ(std::string(info.Extension), "vsd") << window;
    EXPECT_EQ(info.Size, uint64_t{114} * 512) << window;
    EXPECT_EQ(reader.LastError, 1117u) << window;
    EXPECT_EQ(reader.GetPosition(), 0) << window;
  }
}

// ---- The extension ----

TEST(OfficePlugin, ExtensionFromDirectoryNamesCreatorAndWindowSearch) {
  auto summary = [](std::vector<std::pair<uint32_t, std::vector<uint8_t>>> p) {
    return NamedStream{kSummaryName, SummaryStream(p)};
  };
  struct Row {
    const char* what;
    std::vector<NamedStream> streams;
    const char* extension;
  } rows[] = {
      {"Workbook", {{u"Workbook", {}}}, "xls"},
      {"Outlook message", {{u"__substg1.0_0037001F", {}}, {u"__nameid_version1.0", {}}}, "msg"},
      {"Visio", {{u"VisioDocument", {}}}, "vsd"},
      {"Works / WPS", {{u"CONTENTS", {}}}, "wps"},
      {"PowerPoint", {{u"PowerPoint Document", {}}}, "ppt"},
      {"Workbook after CONTENTS keeps wps", {{u"CONTENTS", {}}, {u"Workbook", {}}}, "wps"},
      {"a later match overrides", {{u"Workbook", {}}, {u"StarCalcDocument", {}}}, "sdc"},
      {"Version only at entry 1", {{u"Version", {}}}, "snt"},
      {"Version at entry 2 is not it", {{u"Ole", {}}, {u"Version", {}}}, "ole"},
      {"Dgn at entry 1", {{u"Dgn~Mf", {}}}, "dgn"},
      {"creator Microsoft Office Word", {summary({{18, String8("Microsoft Office Word", 22)}})}, "doc"},
      {"creator Microsoft Excel", {summary({{18, String8("Microsoft Excel", 16)}})}, "xls"},
      {"creator cut short", {summary({{18, String8("Microsoft Excel", 14)}})}, "ole"},
      {"TurboCAD exact length",
       {summary({{18, String8(std::string("TurboCAD for Windows\0", 21), 21)}})},
       "tcw"},
      {"TurboCAD longer", {summary({{18, String8(std::string("TurboCAD for Windows!\0", 22), 22)}})}, "ole"},
      {"Delcam PowerSHAPE", {summary({{18, String16(u"Delcam PowerSHAPE")}})}, "psmodel"},
      {"another UTF-16 creator clears",
       {{u"FileHeaderSix", {}}, summary({{18, String16(u"Writer")}})},
       "ole"},
      {"the look at the window after a clear",
       {{u"CONTENTS", {}}, summary({{18, String16(u"Writer")}})},
       "wps"},
      {"FileHeaderSix", {{u"FileHeaderSix", {}}}, "pcbdoc"},
      {"no name known", {{u"Contents", {}}, {u"Data", {}}}, "ole"},
  };
  for (const Row& row : rows) {
    const auto bytes = SimpleCompound(row.streams);
    const auto m = qxtest::MeasureAt(Office(), bytes, 0, 1 << 20, false);
    ASSERT_TRUE(m.Accepted) << row.what;
    EXPECT_EQ(m.Extension(), row.extension) << row.what;
  }
}

TEST(OfficePlugin, ThumbsDbFromTheWindowAndNamesFromTheSearch) {
  // Directory entries "1" and "Catalog" at entries 1 and 2 of a sector: "db" from the look at
  // the window (the directory walk knows neither name).
  const auto thumbs = SimpleCompound({{u"1", {}}, {u"Catalog", {}}});
  EXPECT_EQ(qxtest::MeasureAt(Office(), thumbs, 0).Extension(), "db");
  const auto twoNumbers = SimpleCompound({{u"1", {}}, {u"2", {}}});
  EXPECT_EQ(qxtest::MeasureAt(Office(), twoNumbers, 0).Extension(), "db");
  // Names that no directory rule knows: the search over the window bytes.
  struct Row {
    const char16_t* name;
    const char* extension;
  } rows[] = {{u"WordDocument", "doc"},
              {u"Book", "xls"},
              {u"Current User", "ole"},
              {u"MetaStock", "mws"},
              {u"CPicPage", "fla"}};
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Office(), SimpleCompound({{row.name, {}}}), 0);
    ASSERT_TRUE(m.Accepted);
    EXPECT_EQ(m.Extension(), row.extension);
  }
}

// ---- Titles ----

TEST(OfficePlugin, TitleFromTheTitlePropertyOrTheText) {
  struct Row {
    const char* what;
    std::vector<uint8_t> value;
    std::string title;
  } rows[] = {
      {"8-bit title", String8("Budget 2024", 12), "Budget 2024"},
      {"cut to 46 bytes", String8(std::string(60, 'T'), 61), std::string(46, 'T')},
      {"blanks only", String8("   ", 4), ""},
      {"UTF-16 title", String16(u"Budget"), ""},
  };
  for (const Row& row : rows) {
    // A real-sized summary stream lies in the mini stream in real files; here it is a
    // regular stream (4096 bytes), which the title reader opens the same way.
    const auto bytes = SimpleCompound({{kSummaryName, SummaryStream({{2, row.value}})}});
    const auto m = qxtest::MeasureAt(Office(), bytes, 0);
    ASSERT_TRUE(m.Accepted) << row.what;
    EXPECT_EQ(Title(m), row.title) << row.what;
  }
}

// ---- Text ----

// A workbook stream: globals with one BOUNDSHEET and an SST, then the sheet's records;
// padded to 4096 bytes so that it lies in regular sectors.
std::vector<uint8_t> Record(uint16_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r(4 + data.size());
  PutU16(r, 0, type);
  PutU16(r, 2, static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), r.begin() + 4);
  return r;
}
std::vector<uint8_t> Cell(uint16_t row, uint16_t column, uint32_t value) {
  std::vector<uint8_t> d(10, 0);
  PutU16(d, 0, row);
  PutU16(d, 2, column);
  PutU32(d, 6, value);
  return d;
}
std::vector<uint8_t> Sst(const std::vector<std::string>& strings) {
  std::vector<uint8_t> d(8, 0);
  PutU32(d, 0, static_cast<uint32_t>(strings.size()));
  PutU32(d, 4, static_cast<uint32_t>(strings.size()));
  for (const auto& s : strings) {
    d.push_back(static_cast<uint8_t>(s.size()));
    d.push_back(0);
    d.push_back(0);  // 8-bit characters
    d.insert(d.end(), s.begin(), s.end());
  }
  return d;
}
std::vector<uint8_t> Workbook(const std::vector<std::string>& strings,
                              const std::vector<std::vector<uint8_t>>& sheet, uint8_t sheetType = 0) {
  std::vector<uint8_t> globals = Record(0x0809, std::vector<uint8_t>(16, 0));
  const auto sst = Record(0x00FC, Sst(strings));
  std::vector<uint8_t> bound(14, 0);
  bound[5] = sheetType;
  const size_t sheetAt = globals.size() + (4 + bound.size()) + sst.size() + 4;
  PutU32(bound, 0, static_cast<uint32_t>(sheetAt));
  globals = Concat({globals, Record(0x0085, bound), sst, Record(0x000A, {})});
  std::vector<uint8_t> stream = Concat({globals, Record(0x0809, std::vector<uint8_t>(16, 0))});
  for (const auto& r : sheet) stream = Concat({stream, r});
  stream = Concat({stream, Record(0x000A, {})});
  if (stream.size() < 4096) stream.resize(4096, 0);
  return stream;
}
uint32_t RkInteger(int32_t v) { return (static_cast<uint32_t>(v) << 2) | 2; }

TEST(OfficePlugin, SheetTextFromRkAndLabelSstCells) {
  const std::string row0 = "Name " + std::string("2017/09/22 ") + std::string(18, ' ') + "\n";
  struct Row {
    const char* what;
    std::vector<uint8_t> stream;
    int32_t result;
    std::string prefix;
  } rows[] = {
      {"string and date",
       Workbook({"Name"}, {Record(0x00FD, Cell(0, 0, 0)), Record(0x027E, Cell(0, 1, RkInteger(43000)))}), 1,
       row0},
      {"numbers",
       Workbook({}, {Record(0x027E, Cell(0, 0, RkInteger(36526))), Record(0x027E, Cell(0, 1, 150 << 2 | 3)),
                     Record(0x027E, Cell(0, 2, RkInteger(100000)))}),
       1, "36526.00 1.50 2173/10/14 "},
      {"NUMBER records only: the strings listed",
       Workbook({"alpha", "beta"}, {Record(0x0203, Cell(0, 0, 0))}), 1, "alpha \nbeta    \n"},
      {"string index out of range stays empty",
       Workbook({"a"}, {Record(0x00FD, Cell(0, 0, 5)), Record(0x027E, Cell(0, 1, RkInteger(7)))}), 1,
       " 7.00 "},
      {"column above 1000 ignored", Workbook({"x"}, {Record(0x027E, Cell(0, 1001, RkInteger(7)))}), 1,
       "x \n"},
      {"chart sheet first", Workbook({"x"}, {Record(0x027E, Cell(0, 0, RkInteger(7)))}, 2), 0, ""},
  };
  for (const Row& row : rows) {
    const auto file = SimpleCompound({{u"Workbook", row.stream}});
    const auto [result, text] = ThumbnailText(file, 0, file.size(), "xls", 300);
    EXPECT_EQ(result, row.result) << row.what;
    EXPECT_EQ(text.substr(0, row.prefix.size()), row.prefix) << row.what;
    const auto preview = PreviewText(file, "xls", 300);
    EXPECT_EQ(preview.first, row.result) << row.what;
    EXPECT_EQ(preview.second.substr(0, row.prefix.size()), row.prefix) << row.what;
  }
  // 150 shared strings: only 100 are read, so index 120 leaves its cell empty.
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("s" + std::to_string(i));
  const auto file = SimpleCompound(
      {{u"Workbook", Workbook(many, {Record(0x00FD, Cell(0, 0, 120)), Record(0x00FD, Cell(0, 1, 99))})}});
  EXPECT_EQ(ThumbnailText(file, 0, file.size(), "xls", 300).second.substr(0, 6), " s99  ");
  // The count stops the text at a piece boundary.
  const auto small = ThumbnailText(file, 0, file.size(), "xls", 8);
  EXPECT_EQ(small, std::make_pair(1, std::string(" s99 ")));
}

TEST(OfficePlugin, WordSampleEncodingRules) {
  auto word = [](const std::vector<uint8_t>& sample) {
    std::vector<uint8_t> stream(2048, 0);
    stream.insert(stream.end(), sample.begin(), sample.end());
    if (stream.size() < 4096) stream.resize(4096, 0);
    return SimpleCompound({{u"WordDocument", stream}});
  };
  std::vector<uint8_t> ascii(2048, 'a');
  // 8-bit text: the first len - 1 bytes and a zero.
  const auto plain = word(ascii);
  EXPECT_EQ(ThumbnailText(plain, 0, plain.size(), "doc", 300), std::make_pair(1, std::string(299, 'a')));
  // UTF-16 ASCII: converted.
  std::vector<uint8_t> wide;
  for (char c : std::string("Hello wide world")) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  const auto w = word(wide);
  EXPECT_EQ(ThumbnailText(w, 0, w.size(), "wps", 300), std::make_pair(1, std::string("Hello wide world")));
  // A stream of 2048 bytes or less: no text.
  const auto empty = SimpleCompound({{u"WordDocument", std::vector<uint8_t>(4096, 0)}});
  EXPECT_EQ(ThumbnailText(empty, 0, empty.size(), "doc", 300).first, 0);
  // Extensions of no kind leave the buffer alone.
  EXPECT_EQ(ThumbnailText(plain, 0, plain.size(), "png", 300), std::make_pair(0, std::string("png")));
}

TEST(OfficePlugin, BitmapExportsGiveNothing) {
  const auto sheet = Sample("office_sheet.xls");
  PluginBitmap* bitmap = nullptr;
  int32_t cx = 140;
  int32_t cy = 100;
  EXPECT_EQ(Office().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap)(sheet.data(), sheet.size(),
                                                                                &bitmap, &cx, &cy),
            0);
  EXPECT_EQ(bitmap, nullptr);
}

}  // namespace officeplugin
