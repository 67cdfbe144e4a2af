// fmt_zip: length, extension, title, document text, entry list and preview picture of ZIP
// archives and ZIP-based documents made by zip, LibreOffice and Python's zipfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "plugin_test_support.h"
#include "test_support.h"
#include "tools/qxscan_test_support.h"

namespace zip_test {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Zip() { return qxtest::LoadBuiltPlugin("fmt_zip"); }

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// ---- A small ZIP writer for the cases no tool makes on purpose ----

struct Entry {
  Entry(std::string n, std::vector<uint8_t> d, std::vector<uint8_t> e = {})
      : name(std::move(n)), data(std::move(d)), extra(std::move(e)) {}
  std::string name;
  std::vector<uint8_t> data;
  std::vector<uint8_t> extra;  // of the local header
  bool streamed = false;       // bit 3, CRC and sizes 0 in front
  bool descriptor = true;      // a streamed entry's data descriptor is written
};

// Stored entries, their central directory and the end record.
std::vector<uint8_t> BuildZip(const std::vector<Entry>& entries, std::string_view comment = "") {
  std::vector<uint8_t> out;
  std::vector<uint64_t> offsets;
  for (const Entry& e : entries) {
    offsets.push_back(out.size());
    PutLE(out, 0x04034B50, 4);
    PutLE(out, 20, 2);
    PutLE(out, e.streamed ? 8 : 0, 2);
    PutLE(out, 0, 2);  // stored
    PutLE(out, 0x5A210000, 4);
    PutLE(out, e.streamed ? 0 : 0x1234ABCD, 4);
    PutLE(out, e.streamed ? 0 : e.data.size(), 4);
    PutLE(out, e.streamed ? 0 : e.data.size(), 4);
    PutLE(out, e.name.size(), 2);
    PutLE(out, e.extra.size(), 2);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.extra.begin(), e.extra.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
    if (e.streamed && e.descriptor) {
      PutLE(out, 0x08074B50, 4);
      PutLE(out, 0x1234ABCD, 4);
      PutLE(out, e.data.size(), 4);
      PutLE(out, e.data.size(), 4);
    }
  }
  const uint64_t central = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    PutLE(out, 0x02014B50, 4);
    PutLE(out, 20, 2);
    PutLE(out, 20, 2);
    PutLE(out, e.streamed ? 8 : 0, 2);
    PutLE(out, 0, 2);
    PutLE(out, 0x5A210000, 4);
    PutLE(out, 0x1234ABCD, 4);
    PutLE(out, e.data.size(), 4);
    PutLE(out, e.data.size(), 4);
    PutLE(out, e.name.size(), 2);
    PutLE(out, 0, 2);
    PutLE(out, 0, 2);
    PutLE(out, 0, 2);
    PutLE(out, 0, 2);
    PutLE(out, 0, 4);
    PutLE(out, offsets[i], 4);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  const uint64_t centralSize = out.size() - central;
  PutLE(out, 0x06054B50, 4);
  PutLE(out, 0, 4);
  PutLE(out, entries.size(), 2);
  PutLE(out, entries.size(), 2);
  PutLE(out, centralSize, 4);
  PutLE(out, central, 4);
  PutLE(out, comment.size(), 2);
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// ---- Calling the text exports ----

struct TextResult {
  int32_t Result = 0;
  std::string Text;
};

TextResult PreviewText(const std::vector<uint8_t>& data, const std::string& extension, int32_t len = 1922) {
  std::vector<char> buffer(static_cast<size_t>(len) + 1, 0);
  std::memcpy(buffer.data(), extension.c_str(), extension.size());
  auto proc = Zip().GetFunction<GetPreviewTextProc>(kExportGetPreviewText);
  TextResult r;
  r.Result = proc(data.data(), data.size(), buffer.data(), len);
  r.Text = buffer.data();
  EXPECT_EQ(buffer[static_cast<size_t>(len)], 0);
  return r;
}

TextResult ThumbnailText(const std::vector<uint8_t>& image, int64_t offset, uint64_t size,
                         const std::string& extension, int32_t len = 300) {
  qxtest::MemoryDevice device(image);
  CDiskMappingPointer reader(device.Handle(), offset, 0, static_cast<int64_t>(size));
  EXPECT_EQ(reader.SeekTo(offset), 1);
  std::vector<char> buffer(static_cast<size_t>(len) + 2, 0);
  std::memcpy(buffer.data(), extension.c_str(), extension.size());
  auto proc = Zip().GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText);
  TextResult r;
  r.Result = proc(&reader, size, buffer.data(), len);
  r.Text = buffer.data();
  EXPECT_EQ(reader.GetPosition(), offset);
  return r;
}

std::string Title(const qxtest::MeasureResult& m) {
  return (m.Info.Flags & kRawInfoHasTitle) ? std::string(m.Info.Title, BoundedTextLength(m.Info.Title, 261))
                                           : std::string();
}

// Debian's Python (a python3 earlier on PATH may start slowly).
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// A command's standard output (the second opinions).
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// The top-level names Python's zipfile lists for an archive, one per line, a name repeated
// right after itself left out: what the entry list shows.
std::string TopLevelNamesByPython(const std::string& path) {
  const std::string listing = RunCommand(
      Python() + " -c 'import sys,zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)' '" +
      path + "'");
  std::istringstream in(listing);
  std::string line;
  std::string last;
  std::string out;
  int listed = 0;
  while (std::getline(in, line) && listed < 11) {
    const std::string top = line.substr(0, line.find('/'));
    if (listed > 0 && top == last) continue;
    out += top + "\n";
    last = top;
    ++listed;
  }
  return out;
}

// ---- Real samples ----

struct Sample {
  const char* file;
  const char* extension;
};

const Sample kSamples[] = {
    {"zip_plain.zip", "zip"},        // two files in a folder, a top-level file, a 10-byte comment
    {"zip_descriptor.zip", "zip"},   // data descriptors (zip -fd)
    {"zip_zip64.zip", "zip"},        // ZIP64 local headers and end records (zip -fz)
    {"zip_streamed64.zip", "zip"},   // ZIP64 streamed to a pipe: 24-byte descriptors
    {"zip_stdin.zip", "zip"},        // from standard input to a pipe
    {"zip_book.epub", "epub"},       // "mimetype" behind an extra field
    {"zip_app.jar", "jar"},          // META-INF/MANIFEST.MF
    {"zip_report.docx", "docx"},     // LibreOffice: [Content_Types].xml last, "word/" decides
    {"zip_report.odt", "odt"},       // LibreOffice: "mimetype" first
    {"zip_figures.xlsx", "xlsx"},    //
    {"zip_figures.ods", "ods"},      //
    {"zip_slides.pptx", "pptx"},     //
    {"zip_slides.odp", "odp"},       //
    {"zip_cells.xlsx", "xlsx"},      // Python's zipfile, every part deflated
    {"zip_thumbnail.docx", "docx"},  //
};

TEST(ZipPlugin, RealArchivesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    const auto sample = Fixture(s.file);
    qxtest::ExpectCarvedAlike(Zip(), sample, sample.size(), s.extension);
  }
}

TEST(ZipPlugin, TheEntryListShowsTheTopLevelNamesPythonLists) {
  for (const char* file : {"zip_plain.zip", "zip_descriptor.zip", "zip_zip64.zip", "zip_streamed64.zip",
                           "zip_stdin.zip", "zip_app.jar", "zip_book.epub", "zip_report.odt"}) {
    SCOPED_TRACE(file);
    const auto sample = Fixture(file);
    const std::string expected = TopLevelNamesByPython(qxtest::FixturePath(std::string("plugins/") + file));
    ASSERT_FALSE(expected.empty()) << "python3 listed nothing";
    const TextResult preview = PreviewText(sample, "zip");
    EXPECT_EQ(preview.Result, 1);
    EXPECT_EQ(preview.Text, expected);
    const auto image = Concat({Filler(513, 3), sample, Filler(700, 4)});
    const TextResult thumb = ThumbnailText(image, 513, sample.size(), "zip");
    EXPECT_EQ(thumb.Result, 1);
    EXPECT_EQ(thumb.Text, expected);
  }
  // The plain archive: "docs" for its folder's two files, then the top-level files.
  EXPECT_EQ(PreviewText(Fixture("zip_plain.zip"), "zip").Text, "docs\ntop.txt\nlines.txt\n");
}

TEST(ZipPlugin, CutShortArchivesKeepTheirReadableFront) {
  const auto sample = Fixture("zip_plain.zip");
  // The end record's offset of the central directory.
  const size_t end = sample.size() - 22 - 10;
  ASSERT_EQ(sample[end], 0x50);
  ASSERT_EQ(sample[end + 20], 10);  // the ten-byte comment
  const uint32_t central = sample[end + 16] | (sample[end + 17] << 8) | (sample[end + 18] << 16) |
                           (uint32_t{sample[end + 19]} << 24);
  // Cut at the central directory and followed by filler: the local entries.
  const std::vector<uint8_t> front(sample.begin(), sample.begin() + central);
  auto m = qxtest::MeasureAt(Zip(), Concat({front, Filler(3000, 5)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), central);
  // Cut by the end of the device inside the last entry's data: up to that end.
  const std::vector<uint8_t> cut(sample.begin(), sample.begin() + central - 5);
  m = qxtest::MeasureAt(Zip(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), cut.size());
  // Cut inside a central header: up to the last whole record.
  m = qxtest::MeasureAt(Zip(), std::vector<uint8_t>(sample.begin(), sample.begin() + central + 20), 0);
  EXPECT_EQ(m.Size(), central);
  // A first entry that runs past the end of the device is no find.
  const std::vector<uint8_t> head(sample.begin(), sample.begin() + 40);
  m = qxtest::MeasureAt(Zip(), head, 0);
  EXPECT_FALSE(m.Accepted);
  EXPECT_EQ(m.Result, 1);
  EXPECT_EQ(m.Extension(), "zip");
}

TEST(ZipPlugin, ExtensionRules) {
  const std::vector<uint8_t> utExtra = {0x55, 0x54, 0x05, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44};
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    const char* extension;
  } rows[] = {
      {"mimetype ods", {{"mimetype", Bytes("application/vnd.oasis.opendocument.spreadsheet")}}, "ods"},
      {"mimetype behind an extra field",
       {{"mimetype", Bytes("application/vnd.oasis.opendocument.text"), utExtra}},
       "odt"},
      {"mimetype with more bytes than the type", {{"mimetype", Bytes("image/openrasterX")}}, "sxw"},
      {"unknown mimetype", {{"mimetype", Bytes("application/x-unknown")}}, "sxw"},
      {"epub prefix", {{"mimetype", Bytes("application/epub+zip")}}, "epub"},
      {"krita prefix", {{"mimetype", Bytes("application/x-krita")}}, "kra"},
      {"stored [Content_Types].xml",
       {{"[Content_Types].xml", Bytes("<Types><Override PartName=\"/xl/workbook.xml\"/></Types>")},
        {"a/b.xml", Bytes("<x/>")}},
       "xlsx"},
      // The search covers 2000 start offsets from the header: the next entry's name counts too.
      {"word/ within reach",
       {{"[Content_Types].xml", Bytes("<Types><Override PartName=\"/xl/workbook.xml\"/></Types>")},
        {"word/document.xml", Bytes("<x/>")}},
       "docx"},
      {"xps", {{"[Content_Types].xml", Bytes("<Types>/Documents/1/</Types>")}}, "xps"},
      {"Song.xml", {{"Song.xml", Bytes("<song/>")}}, "xrns"},
      {"Home", {{"Home", Bytes("home")}}, "sh3d"},
      {"first central name decides", {{"a.txt", Bytes("a")}, {"Index/Tables/t.iwa", Bytes("t")}}, "numbers"},
      {"chrome.manifest", {{"chrome.manifest", Bytes("content")}, {"ppt/x", Bytes("p")}}, "xpi"},
      {"no rule", {{"a.txt", Bytes("a")}, {"b/c.txt", Bytes("c")}}, "zip"},
  };
  for (const Row& row : rows) {
    const auto zip = BuildZip(row.entries);
    const auto m = qxtest::MeasureAt(Zip(), Concat({zip, Filler(600, 6)}), 0);
    EXPECT_TRUE(m.Accepted) << row.what;
    EXPECT_EQ(m.Size(), zip.size()) << row.what;
    EXPECT_EQ(m.Extension(), row.extension) << row.what;
  }
}

TEST(ZipPlugin, StreamedEntriesEndAtTheirDescriptor) {
  Entry first{"a.txt", Bytes("first entry")};
  Entry streamed{"b.txt", Bytes("streamed data with PK\x07\x08 inside it")};
  streamed.streamed = true;
  const auto withDescriptor = BuildZip({first, streamed}, "c");
  auto m = qxtest::MeasureAt(Zip(), Concat({withDescriptor, Filler(600, 7)}), 0);
  EXPECT_EQ(m.Size(), withDescriptor.size());
  // Without a descriptor within reach the walk ends before that entry.
  streamed.descriptor = false;
  const auto without = BuildZip({first, streamed});
  m = qxtest::MeasureAt(Zip(), Concat({without, Filler(600, 8)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 30u + 5 + first.data.size());
}

// A sparse file with one stored entry of dataSize bytes (ZIP64 records when zip64), its
// central directory and end records; the data is a hole. Returns the file's length.
uint64_t WriteSparseArchive(const std::string& path, uint64_t dataSize, bool zip64) {
  const std::string name = "big.bin";
  std::vector<uint8_t> local;
  PutLE(local, 0x04034B50, 4);
  PutLE(local, zip64 ? 45 : 20, 2);
  PutLE(local, 0, 2);
  PutLE(local, 0, 2);
  PutLE(local, 0, 4);
  PutLE(local, 0, 4);  // CRC of the zero bytes is not checked by the listings used here
  PutLE(local, zip64 ? 0xFFFFFFFF : dataSize, 4);
  PutLE(local, zip64 ? 0xFFFFFFFF : dataSize, 4);
  PutLE(local, name.size(), 2);
  PutLE(local, zip64 ? 20 : 0, 2);
  local.insert(local.end(), name.begin(), name.end());
  if (zip64) {
    PutLE(local, 0x0001, 2);
    PutLE(local, 16, 2);
    PutLE(local, dataSize, 8);
    PutLE(local, dataSize, 8);
  }
  const uint64_t central = local.size() + dataSize;
  std::vector<uint8_t> tail;
  PutLE(tail, 0x02014B50, 4);
  PutLE(tail, zip64 ? 45 : 20, 2);
  PutLE(tail, zip64 ? 45 : 20, 2);
  PutLE(tail, 0, 2);
  PutLE(tail, 0, 2);
  PutLE(tail, 0, 4);
  PutLE(tail, 0, 4);
  PutLE(tail, zip64 ? 0xFFFFFFFF : dataSize, 4);
  PutLE(tail, zip64 ? 0xFFFFFFFF : dataSize, 4);
  PutLE(tail, name.size(), 2);
  PutLE(tail, zip64 ? 20 : 0, 2);
  PutLE(tail, 0, 2);
  PutLE(tail, 0, 2);
  PutLE(tail, 0, 2);
  PutLE(tail, 0, 4);
  PutLE(tail, 0, 4);
  tail.insert(tail.end(), name.begin(), name.end());
  if (zip64) {
    PutLE(tail, 0x0001, 2);
    PutLE(tail, 16, 2);
    PutLE(tail, dataSize, 8);
    PutLE(tail, dataSize, 8);
  }
  const uint64_t centralSize = tail.size();
  if (zip64) {
    const uint64_t record = central + centralSize;
    PutLE(tail, 0x06064B50, 4);
    PutLE(tail, 44, 8);
    PutLE(tail, 45, 2);
    PutLE(tail, 45, 2);
    PutLE(tail, 0, 4);
    PutLE(tail, 0, 4);
    PutLE(tail, 1, 8);
    PutLE(tail, 1, 8);
    PutLE(tail, centralSize, 8);
    PutLE(tail, central, 8);
    PutLE(tail, 0x07064B50, 4);
    PutLE(tail, 0, 4);
    PutLE(tail, record, 8);
    PutLE(tail, 1, 4);
  }
  PutLE(tail, 0x06054B50, 4);
  PutLE(tail, 0, 4);
  PutLE(tail, zip64 ? 0xFFFF : 1, 2);
  PutLE(tail, zip64 ? 0xFFFF : 1, 2);
  PutLE(tail, zip64 ? 0xFFFFFFFF : centralSize, 4);
  PutLE(tail, zip64 ? 0xFFFFFFFF : central, 4);
  PutLE(tail, 0, 2);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return 0;
  bool ok = pwrite(fd, local.data(), local.size(), 0) == static_cast<ssize_t>(local.size());
  ok = ok &&
       pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(central)) == static_cast<ssize_t>(tail.size());
  close(fd);
  return ok ? central + tail.size() : 0;
}

TEST(ZipPlugin, ArchivesOver2GiBAreWalkedToTheirEnd) {
  qxtest::ScratchDir dir;
  struct Row {
    const char* what;
    uint64_t dataSize;
    bool zip64;
  } rows[] = {
      {"3 GiB entry with 32-bit sizes", uint64_t{3} << 30, false},
      {"5 GiB entry with ZIP64 sizes", uint64_t{5} << 30, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = (dir / "big.zip").string();
    const uint64_t length = WriteSparseArchive(path, row.dataSize, row.zip64);
    ASSERT_NE(length, 0u) << "cannot write the sparse file";
    // Second opinion: Python's zipfile reads the same entry and size.
    EXPECT_EQ(RunCommand(Python() +
                         " -c 'import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                         "print(i.filename, i.file_size)' '" +
                         path + "'"),
              "big.bin " + std::to_string(row.dataSize) + "\n");
    const qx::FileHandle handle = qx::OpenReadOnly(path);
    ASSERT_NE(handle, qx::kInvalidHandle);
    {
      CDiskMappingPointer reader(handle, 0, 0, 1 << 20);
      RawFileInfo info;
      PrepareRawFileInfo(&info, true);
      const int32_t result =
          CallGetRawFileInfo(Zip().GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo), &reader, &info);
      EXPECT_TRUE(IsRawFileInfoAccepted(result, info));
      EXPECT_EQ(info.Size, length);
      EXPECT_STREQ(info.Extension, "zip");
      EXPECT_EQ(reader.GetPosition(), 0);
    }
    qx::CloseFileHandle(handle);
  }
}

TEST(ZipPlugin, SheetCellsPairEachValueWithItsOwnCell) {
  // Python's zipfile sample: an empty styled cell before a shared-string cell, a number, a
  // formula with a string result, an inline string and a shared string.
  EXPECT_EQ(PreviewText(Fixture("zip_cells.xlsx"), "xlsx").Text,
            "second shared 42 xy inline words first shared ");
  // LibreOffice's sheet: shared strings and numbers in reading order.
  const TextResult figures = PreviewText(Fixture("zip_figures.xlsx"), "xlsx");
  EXPECT_EQ(figures.Result, 1);
  EXPECT_EQ(figures.Text, "Item Count Note Apples 12 fresh Pears 7 ripe ");
}

TEST(ZipPlugin, WordTextTitleAndLineBreaks) {
  const auto docx = Fixture("zip_report.docx");
  const std::string text =
      "Quarterly report on the harbour projectThe new pier was finished in March and the cranes arrived in "
      "May.\n";
  EXPECT_EQ(PreviewText(docx, "docx").Text, text);
  const auto image = Concat({Filler(513, 9), docx, Filler(900, 10)});
  const TextResult thumb = ThumbnailText(image, 513, docx.size(), "docx");
  EXPECT_EQ(thumb.Result, 1);
  EXPECT_EQ(thumb.Text, text);
  // A short buffer cuts the run that does not fit and keeps its terminator.
  EXPECT_EQ(PreviewText(docx, "docx", 20).Text, "Quarterly report on");

  // The title: the text that fits in 48 bytes.
  auto m = qxtest::MeasureAt(Zip(), image, 513);
  EXPECT_EQ(Title(m), "Quarterly report on the harbour projectThe new p");
  // No title when none is wanted; none from a text of blanks only; the entry list of a zip.
  m = qxtest::MeasureAt(Zip(), image, 513, 1 << 20, false);
  EXPECT_EQ(m.Info.Flags & kRawInfoHasTitle, 0);
  const auto blank = BuildZip({{"[Content_Types].xml", Bytes("<Types>/word/document.xml</Types>")},
                               {"word/document.xml", Bytes("<w:document><w:body><w:t>  \n </w:t></w:body>"
                                                           "</w:document>")}});
  m = qxtest::MeasureAt(Zip(), Concat({blank, Filler(600, 11)}), 0);
  EXPECT_EQ(m.Extension(), "docx");
  EXPECT_EQ(m.Info.Flags & kRawInfoHasTitle, 0);
  m = qxtest::MeasureAt(Zip(), Concat({Fixture("zip_plain.zip"), Filler(600, 12)}), 0);
  EXPECT_EQ(Title(m), "docs\ntop.txt\nlines.txt\n");
  // Other documents get no title.
  m = qxtest::MeasureAt(Zip(), Concat({Fixture("zip_report.odt"), Filler(600, 13)}), 0);
  EXPECT_EQ(m.Info.Flags & kRawInfoHasTitle, 0);
}

TEST(ZipPlugin, EntryListLimitsAndNames) {
  std::vector<Entry> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({"file" + std::to_string(i) + ".txt", Bytes("x")});
  TextResult r = PreviewText(BuildZip(twelve), "zip");
  EXPECT_EQ(r.Result, 1);
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += "file" + std::to_string(i) + ".txt\n";
  EXPECT_EQ(r.Text, expected);
  // A name stored as UTF-8 is listed in code page 936.
  r = PreviewText(BuildZip({{"\xE4\xB8\xAD\xE6\x96\x87/a.txt", Bytes("a")}}), "zip");
  EXPECT_EQ(r.Text, "\xD6\xD0\xCE\xC4\n");
  // A name that does not fit ends the list.
  r = PreviewText(BuildZip({{"abc", Bytes("a")}, {"defghijkl", Bytes("b")}}), "zip", 10);
  EXPECT_EQ(r.Result, 1);
  EXPECT_EQ(r.Text, "abc\n");
  // Slides give no preview text and leave the buffer as it was.
  r = PreviewText(Fixture("zip_slides.pptx"), "pptx");
  EXPECT_EQ(r.Result, 0);
  EXPECT_EQ(r.Text, "pptx");
  // Bytes that are no archive.
  EXPECT_EQ(PreviewText(Filler(3000, 14), "docx").Result, 0);
  EXPECT_EQ(PreviewText(Filler(3000, 14), "zip").Result, 0);
}

TEST(ZipPlugin, PartsTooDeepOrTooManyForTheParserAreNotParsed) {
  std::string deep = "<w:document>";
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  deep += "<w:t>deep</w:t>";
  std::string many = "<w:document><w:t>many</w:t>";
  for (int i = 0; i < 700000; ++i) many += "<a/>";
  many += "</w:document>";
  std::string fine = "<w:document>";
  for (int i = 0; i < 200; ++i) fine += "<a>";
  fine += "<w:t>fine</w:t></w:document>";
  const struct {
    const std::string& xml;
    int32_t result;
    const char* text;
  } rows[] = {{deep, 0, ""}, {many, 0, ""}, {fine, 1, "fine"}};
  for (const auto& row : rows) {
    const auto docx = BuildZip({{"word/document.xml", Bytes(row.xml)}});
    const TextResult r = PreviewText(docx, "docx");
    EXPECT_EQ(r.Result, row.result);
    EXPECT_EQ(r.Text, row.text);
  }
}

TEST(ZipPlugin, EmbeddedPreviewPictures) {
  const auto odt = Fixture("zip_report.odt");
  auto natural = qxtest::DrawPreview(Zip(), odt, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  ASSERT_TRUE(natural.Bitmap);
  EXPECT_TRUE(IsWellFormedPluginBitmap(natural.Bitmap.get()));
  EXPECT_EQ(natural.Bitmap->Width, natural.Cx);
  EXPECT_EQ(natural.Cx, 362);  // LibreOffice's page picture
  EXPECT_EQ(natural.Cy, 512);
  auto fitted = qxtest::DrawPreview(Zip(), odt, 140, 100);
  ASSERT_EQ(fitted.Result, 1);
  EXPECT_EQ(fitted.Cx, 70);
  EXPECT_EQ(fitted.Cy, 100);
  // Over a reader behind an odd prefix.
  const auto image = Concat({Filler(513, 15), odt, Filler(800, 16)});
  auto thumb = qxtest::DrawThumbnail(Zip(), image, 513, odt.size(), 140, 100);
  EXPECT_EQ(thumb.Result, 1);
  EXPECT_EQ(thumb.Cy, 100);
  // A Word document's thumbnail part is not drawn; an archive without a picture gives none.
  auto word = qxtest::DrawPreview(Zip(), Fixture("zip_thumbnail.docx"), 140, 100);
  EXPECT_EQ(word.Result, 0);
  EXPECT_FALSE(word.Bitmap);
  EXPECT_EQ(qxtest::DrawPreview(Zip(), Fixture("zip_plain.zip"), 140, 100).Result, 0);
  // A JPEG preview (zip's sample: 64 x 48).
  auto jpeg = qxtest::DrawPreview(Zip(), Fixture("zip_preview.zip"), 0, 0);
  ASSERT_EQ(jpeg.Result, 1);
  EXPECT_EQ(jpeg.Cx, 64);
  EXPECT_EQ(jpeg.Cy, 48);
  // A JPEG preview whose Huffman table claims 512 codes is refused, not read past its table.
  auto picture = Fixture("jpg_baseline.jpg");
  ASSERT_EQ(qxtest::DrawPreview(Zip(), BuildZip({{"preview.jpg", picture}}), 0, 0).Cx, 96);
  for (size_t i = 2; i + 21 < picture.size(); ++i) {
    if (picture[i] == 0xFF && picture[i + 1] == 0xC4) {
      std::memset(picture.data() + i + 5, 0x20, 16);
      break;
    }
  }
  EXPECT_EQ(qxtest::DrawPreview(Zip(), BuildZip({{"preview.jpg", picture}}), 0, 0).Result, 0);
  // Missing box pointers.
  PluginBitmap* bitmap = nullptr;
  int32_t cy = 100;
  auto proc = Zip().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  EXPECT_EQ(proc(odt.data(), odt.size(), &bitmap, nullptr, &cy), 0);
  EXPECT_EQ(bitmap, nullptr);
}

// Runs body in a child process whose data segment may grow by at most limit bytes; the
// child's exit status is body's result (0 to 255), or -1 when it died.
int RunWithDataLimit(uint64_t limit, int (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The data segment's current size, from /proc.
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t dataKiB = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmData:", 0) == 0) dataKiB = std::stoull(line.substr(7));
    }
    const rlimit cap{dataKiB * 1024 + limit, dataKiB * 1024 + limit};
    if (dataKiB == 0 || setrlimit(RLIMIT_DATA, &cap) != 0) _exit(200);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t>* g_pBomb = nullptr;

TEST(ZipPlugin, DocumentTextAndPicturesAreInflatedOnlyUpToABound) {
  qxtest::ScratchDir dir;
  // Each bomb inflates to 64 MiB; the child may take 48 MiB more than it holds.
  constexpr uint64_t kLimit = uint64_t{48} << 20;
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("plugins/zip_bomb.docx.xz"), dir / "bomb.docx"));
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("plugins/zip_picture_bomb.odt.xz"), dir / "bomb.odt"));
  auto text = qxtest::ReadFileBytes(dir / "bomb.docx");
  auto picture = qxtest::ReadFileBytes(dir / "bomb.odt");
  Zip();  // loaded before the child starts

  g_pBomb = &text;
  const int textStatus = RunWithDataLimit(kLimit, [] {
    const TextResult r = PreviewText(*g_pBomb, "docx", 100);
    return r.Result == 1 && r.Text.rfind("hello", 0) == 0 ? 0 : 1;
  });
  EXPECT_EQ(textStatus, 0) << "the text of the document within the bound";

  g_pBomb = &picture;
  const int pictureStatus = RunWithDataLimit(kLimit, [] {
    auto r = qxtest::DrawPreview(Zip(), *g_pBomb, 0, 0);
    return r.Result == 1 && r.Cx == 40 && r.Cy == 30 ? 0 : 1;
  });
  EXPECT_EQ(pictureStatus, 0) << "the picture in front of the zero bytes";
  g_pBomb = nullptr;
}

TEST(ZipPlugin, SizeAtOnceWalksTheCandidateBytes) {
  auto sizeAtOnce = Zip().GetFunction<GetFileSizeAtOnceProc>(kExportGetFileSizeAtOnce);
  auto plain = Fixture("zip_plain.zip");
  ASSERT_LT(plain.size(), kCandidateReadableBytes);
  plain.resize(kCandidateReadableBytes, 0);
  EXPECT_EQ(sizeAtOnce(plain.data()), Fixture("zip_plain.zip").size());
  auto garbage = Concat({Bytes("PK\x03\x04"), Filler(kCandidateReadableBytes, 17)});
  EXPECT_EQ(sizeAtOnce(garbage.data()), 0u);
}

// ---- The deep scan over an image with the samples planted between random filler ----

struct Planted {
  uint64_t offset;
  std::vector<uint8_t> bytes;
  std::string extension;
};

// True when a local header stands at an offset k > 0 of bytes with (base + k) a multiple of 512:
// a 512-byte step would find that inner header as a candidate of its own.
bool HasInnerAlignedHeader(const std::vector<uint8_t>& bytes, uint64_t base) {
  for (size_t k = 1; k + 4 <= bytes.size(); ++k) {
    if ((base + k) % 512 == 0 && std::memcmp(bytes.data() + k, "PK\x03\x04", 4) == 0) return true;
  }
  return false;
}

TEST(ZipPlugin, DeepScanFindsEveryPlantedArchiveExactly) {
  const std::filesystem::path qxscan = qxscantest::QxscanPath();
  if (!std::filesystem::exists(qxscan)) GTEST_SKIP() << "qxscan is not built";
  qxtest::ScratchDir dir;
  std::vector<uint8_t> image = Filler(65536, 21);
  std::vector<Planted> planted;
  uint32_t seed = 22;
  for (const Sample& s : kSamples) {
    const auto sample = Fixture(s.file);
    // Aligned: at the next sector boundary after some filler.
    if (!HasInnerAlignedHeader(sample, 0)) {
      image.resize((image.size() + 511) / 512 * 512 + 512 * (seed % 3), 0x5A);
      planted.push_back({image.size(), sample, s.extension});
      image.insert(image.end(), sample.begin(), sample.end());
    }
    // Unaligned: a copy the 512-byte step never lands on (nor on an inner header of it).
    image.insert(image.end(), 700 + seed * 13 % 900, 0x5A);
    while (image.size() % 512 == 0 || HasInnerAlignedHeader(sample, image.size())) image.push_back(0x5A);
    image.insert(image.end(), sample.begin(), sample.end());
    const auto filler = Filler(3000 + seed * 97 % 5000, seed);
    image.insert(image.end(), filler.begin(), filler.end());
    ++seed;
  }
  ASSERT_GE(planted.size(), 10u);
  const auto path = dir / "zips.img";
  qxtest::WriteFileBytes(path, image);

  const qxscantest::Result scan =
      qxscantest::RunQxscan({"scan", "--mode", "deep", "--formats", "FILE_TYPE_ZIP", path.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::vector<std::string> found;
  for (const std::string& line : qxscantest::Lines(scan.out)) {
    std::istringstream fields(line);
    std::string offset, length, extension;
    std::getline(fields, offset, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, extension, '\t');
    found.push_back(offset + " " + length + " " + extension);
  }
  std::vector<std::string> expected;
  for (const Planted& p : planted) {
    expected.push_back(std::to_string(p.offset) + " " + std::to_string(p.bytes.size()) + " " + p.extension);
  }
  EXPECT_EQ(found, expected);

  // Every find written with its exact bytes, in the folder of its extension (named by its
  // title or number).
  const auto target = dir / "out";
  const qxscantest::Result recover =
      qxscantest::RunQxscan({"recover", "--mode", "deep", "--formats", "FILE_TYPE_ZIP", path.string(), "--to",
                             target.string(), "--keep-structure"});
  ASSERT_EQ(recover.status, 0) << recover.out << recover.err;
  std::multiset<std::string> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
    if (e.is_regular_file()) {
      written.insert(e.path().parent_path().filename().string() + " " + qxtest::Sha256OfFile(e.path()));
    }
  }
  std::multiset<std::string> wanted;
  for (const Planted& p : planted) wanted.insert(p.extension + " " + qxtest::Sha256Hex(p.bytes));
  EXPECT_EQ(written, wanted);
}

}  // namespace zip_test
