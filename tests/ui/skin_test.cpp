// The skin archive reader and the image cache, on the linked test skin and on archives made
// here with minizip's writer.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/skin_embed.h"
#include "ui_test_support.h"

// Archives reach the reader as byte vectors: one helper copies the linked skin, the other writes a
// zip to disk and reads it back, and the tests open, cut or alter those bytes before asking for
// entries. Each archive test has a reader of its own. The image test instead goes through the one
// shared CSkinResources instance, so the skin must have been set on the paint manager before it
// runs.
QXR_DECLARE_SKIN(test);

namespace {

using namespace qx::ui;

std::vector<uint8_t> EmbeddedSkin() {
  size_t n = 0;
  const unsigned char* p = qxr_skin_test(&n);
  return std::vector<uint8_t>(p, p + n);
}

// Writes an archive with the given entries (stored uncompressed when stored is true).
std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::string>>& entries, bool stored) {
  qxtest::ScratchDir dir;
  std::string path = (dir / "made.zip").string();
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  // ASSERT_ macros need a void function, so a failure here is only recorded and the code runs on.
  EXPECT_NE(zf, nullptr);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    // Method 0 stores the bytes as they are. No extra field is passed and zip64 is off, so an
    // entry's data begins right after its name in the local header; DamagedEntryIsNotHandedOut
    // relies on that.
    EXPECT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  // Closing writes the central directory, so the file must not be read back before this.
  EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
  return qxtest::ReadFileBytes(path);
}

TEST(SkinArchive, ReadsTheLinkedSkin) {
  std::vector<uint8_t> bytes = EmbeddedSkin();
  ASSERT_GT(bytes.size(), 100u);
  CSkinArchive zip;
  ASSERT_TRUE(zip.Open(bytes.data(), bytes.size()));
  EXPECT_TRUE(zip.HasEntry(L"test_window.xml"));
  std::vector<uint8_t> xml;
  ASSERT_TRUE(zip.ReadEntry(L"test_window.xml", &xml));
  std::string text(xml.begin(), xml.end());
  EXPECT_NE(text.find("<Window"), std::string::npos);
  // Layouts name files with either slash and in any case.
  std::vector<uint8_t> a, b;
  EXPECT_TRUE(zip.ReadEntry(L"image\\BTN_NORMAL.png", &a));
  EXPECT_TRUE(zip.ReadEntry(L"/image/btn_normal.png", &b));
  EXPECT_EQ(a, b);
  // The vector still holds the image read above, so the next check shows that a failed read
  // empties its output.
  EXPECT_FALSE(zip.ReadEntry(L"image/none.png", &a));
  EXPECT_TRUE(a.empty());
}

TEST(SkinArchive, RefusesWhatIsNotAnArchive) {
  CSkinArchive zip;
  EXPECT_FALSE(zip.Open(nullptr, 0));
  std::vector<uint8_t> noise = qxtest::PatternBytes(4096, 7);
  EXPECT_FALSE(zip.Open(noise.data(), noise.size()));
  EXPECT_FALSE(zip.IsOpen());
  // An archive cut before its directory.
  std::vector<uint8_t> whole = MakeZip({{"a.xml", std::string(3000, 'a')}}, false);
  // The record that locates the directory ends a zip, so the first half cannot contain it.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  EXPECT_FALSE(zip.Open(cut.data(), cut.size()));
}

TEST(SkinArchive, DamagedEntryIsNotHandedOut) {
  const std::string data(2000, 'x');
  for (bool stored : {true, false}) {
    std::vector<uint8_t> bytes = MakeZip({{"good.xml", "<Window/>"}, {"bad.xml", data}}, stored);
    // Find the second entry's data behind its local header and change one byte of it.
    const std::string name = "bad.xml";
    // The first match is the local header, as the directory repeats the names only after all the
    // data.
    auto it = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(it, bytes.end());
    // The name takes 7 bytes, so a match at offset p gives p + 10, the fourth data byte. When
    // stored, that 'x' (0x78) becomes 0x22.
    size_t pos = static_cast<size_t>(it - bytes.begin()) + name.size() + 3;  // into the entry's data
    ASSERT_LT(pos, bytes.size());
    bytes[pos] ^= 0x5A;
    CSkinArchive zip;
    // The directory is untouched, so opening succeeds and the damage shows only when the entry is
    // read.
    ASSERT_TRUE(zip.Open(bytes.data(), bytes.size())) << "stored=" << stored;
    std::vector<uint8_t> out;
    EXPECT_TRUE(zip.ReadEntry(L"good.xml", &out));
    EXPECT_FALSE(zip.ReadEntry(L"bad.xml", &out)) << "stored=" << stored;
    EXPECT_TRUE(out.empty());
  }
}

TEST(SkinArchive, KeepsItsOwnCopy) {
  std::vector<uint8_t> bytes = MakeZip({{"layout.xml", "<Window size=\"1,1\"/>"}}, false);
  CSkinArchive zip;
  ASSERT_TRUE(zip.Open(bytes.data(), bytes.size()));
  std::fill(bytes.begin(), bytes.end(), 0);  // the caller's buffer may go away
  std::vector<uint8_t> out;
  ASSERT_TRUE(zip.ReadEntry(L"layout.xml", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "<Window size=\"1,1\"/>");
}

TEST(SkinResources, DecodesAndCachesImages) {
  CSkinResources& res = CSkinResources::Instance();
  const QImage& img = res.GetImage(L"image/btn_normal.png");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(24, 24));
  // Comparing addresses, not pixels, proves that both spellings reach the same cached object.
  EXPECT_EQ(&res.GetImage(L"IMAGE/btn_normal.png"), &img);  // one decoded copy
  EXPECT_TRUE(res.GetImage(L"image/missing.png").isNull());
  QImage made(5, 6, QImage::Format_ARGB32_Premultiplied);
  made.fill(Qt::red);
  res.AddImage(L"runtime/made.png", made);
  EXPECT_EQ(res.GetImage(L"runtime/made.png").size(), QSize(5, 6));
  // The instance outlives this test, so the added image is taken out again.
  res.RemoveImage(L"runtime/made.png");
  EXPECT_TRUE(res.GetImage(L"runtime/made.png").isNull());
}

}  // namespace
