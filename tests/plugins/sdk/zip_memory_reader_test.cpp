// minizip over bytes in memory, on archives written by Python's zipfile module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugins/sdk/ZipMemoryReader.h"

namespace {

// A ZIP archive made by zipfile: "a.txt" stored, "dir/b.txt" deflated.
std::vector<uint8_t> MakeArchive() {
  // The process id keeps test processes that run at the same time from writing the same file.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qxr_zipmem_" + std::to_string(::getpid()) + ".zip");
  // ZipFile stores entries uncompressed by default, so only the second entry, which names
  // ZIP_DEFLATED, goes through the decompressor.
  std::string command =
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
      "z.writestr('a.txt','alpha'); "
      "z.writestr(zipfile.ZipInfo('dir/b.txt'),'beta '*100,zipfile.ZIP_DEFLATED); "
      "z.close()\" " +
      path.string();
  // A failed command gives an empty vector, which the callers assert against before they use the
  // bytes.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

std::string ReadEntry(unzFile unz, const char* name) {
  if (unzLocateFile(unz, name, 1) != UNZ_OK || unzOpenCurrentFile(unz) != UNZ_OK) return "<missing>";
  std::string text;
  // Smaller than the 500 bytes of the deflated entry, so that entry takes several reads to
  // collect.
  char buf[256];
  int n;
  while ((n = unzReadCurrentFile(unz, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  // minizip reports a CRC mismatch when the entry is closed after being read to its end, so the
  // close result counts as much as the read result. A negative n is a read error.
  bool crcOk = unzCloseCurrentFile(unz) == UNZ_OK;
  return n == 0 && crcOk ? text : "<damaged>";
}

TEST(ZipMemoryReader, ReadsStoredAndDeflatedEntriesWhereTheyLie) {
  std::vector<uint8_t> zip = MakeArchive();
  ASSERT_FALSE(zip.empty()) << "python3 could not write the archive";
  // Behind other bytes: the reader sees only the range it is given.
  std::vector<uint8_t> held(37, 0xEE);
  held.insert(held.end(), zip.begin(), zip.end());
  // The held vector must outlive the archive handle if bytes are read where they lie; it is not
  // changed until unzClose.
  unzFile unz = OpenZipInMemory(held.data() + 37, zip.size());
  ASSERT_NE(unz, nullptr);
  unz_global_info64 info{};
  ASSERT_EQ(unzGetGlobalInfo64(unz, &info), UNZ_OK);
  EXPECT_EQ(info.number_entry, 2u);
  EXPECT_EQ(ReadEntry(unz, "a.txt"), "alpha");
  std::string beta;
  for (int i = 0; i < 100; ++i) beta += "beta ";
  EXPECT_EQ(ReadEntry(unz, "dir/b.txt"), beta);
  EXPECT_EQ(unzClose(unz), UNZ_OK);
}

// The end record is 22 bytes long without a comment, so cutting 30 bytes removes all of it and a
// piece of the central directory too.
TEST(ZipMemoryReader, RefusesWhatIsNoArchive) {
  std::vector<uint8_t> zip = MakeArchive();
  ASSERT_FALSE(zip.empty());
  const std::vector<uint8_t> random(4096, 0x5A);
  struct Case {
    const char* what;
    const void* data;
    uint64_t size;
  } cases[] = {
      {"no bytes", nullptr, 0},
      {"empty range", zip.data(), 0},
      {"filler", random.data(), random.size()},
      // Cut before the end-of-central-directory record: nothing to find.
      {"cut short", zip.data(), zip.size() - 30},
  };
  for (const Case& c : cases) {
    unzFile unz = OpenZipInMemory(c.data, c.size);
    EXPECT_EQ(unz, nullptr) << c.what;
    // Reached only when the expectation above failed; it keeps the unexpected handle from leaking.
    if (unz != nullptr) unzClose(unz);
  }
}

}  // namespace
