// The bytes of found items for the previewer: extensions, the reader of a volume, and deep-scan
// finds read from the committed fixture image (pictures made by ImageMagick between filler).
#include "preview/preview_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/result_test_support.h"
#include "common/ScanMode.h"
#include "disk/FileSystemType.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/preview_text.h"
#include "test_support.h"

namespace {

using namespace qxpreview;

// A finds of the manifest at any placement ("aligned", "unaligned", "noise").
struct ManifestFind {
  std::string placement;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string extension;
};
// Fields are split at white space, so no column may contain a blank, and their order must match
// the reads below. A manifest that can't be opened gives an empty list, which the test that loops
// over it catches with its minimum count.
std::vector<ManifestFind> AllFinds() {
  std::vector<ManifestFind> out;
  std::ifstream in(qxtest::FixturePath("deepscan/deepscan.manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestFind f;
    fields >> f.placement >> f.offset >> f.length >> f.extension;
    out.push_back(f);
  }
  return out;
}

// Keeps two independent views of the unpacked image: the handle the previewer reads through, and a
// plain copy of all its bytes to compare the results with.
class DeepScanImage : public ::testing::Test {
 protected:
  void SetUp() override {
    m_image = apptest::UnpackDeepScanImage(m_dir.Path());
    // Skipping here keeps the test body from running, but TearDown still runs, so it has to cope
    // with a handle that was never opened.
    if (m_image.empty()) GTEST_SKIP() << "fixture deepscan/deepscan.img.xz is missing or xz failed";
    m_handle = qx::OpenReadOnly(m_image.string());
    ASSERT_NE(m_handle, qx::kInvalidHandle);
    std::ifstream in(m_image, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  void TearDown() override {
    if (m_handle != qx::kInvalidHandle) qx::CloseFileHandle(m_handle);
  }
  // At most limit bytes of a find on the image, read as the deep-scan mode reads it.
  std::unique_ptr<CMemoryStream> ReadFind(const RawFoundItem& raw, uint64_t limit, bool isDevice = false) {
    // Owner and source live only for this call; the returned stream holds the bytes already read.
    PreviewRawOwner owner{&raw, m_handle, isDevice};
    PreviewSource source;
    source.m_nScanMode = SCAN_MODE_DEEP;
    source.m_pRawOwner = &owner;
    return source.OpenStream(limit);
  }
  qxtest::ScratchDir m_dir;
  std::filesystem::path m_image;
  qx::FileHandle m_handle = qx::kInvalidHandle;
  std::string m_bytes;
};

// The extension starts at the last dot and keeps its case. A name that begins with its only dot is
// all extension, and a trailing dot gives just the dot.
TEST(PreviewSourceExtension, NamesAndFinds) {
  struct Case {
    const wchar_t* name;
    const wchar_t* extension;
  };
  for (const Case& c : {Case{L"archive.tar.gz", L".gz"}, Case{L"README", L""}, Case{L"photo.JPG", L".JPG"},
                        Case{L".hidden", L".hidden"}, Case{L"dot.", L"."}}) {
    EXPECT_EQ(ExtensionOfName(c.name), c.extension) << c.name;
  }
  RawFoundItem raw{};
  // A find stores its extension without the dot; GetExtension puts it in front, so the same image
  // and text lists serve both kinds of item.
  std::snprintf(raw.Extension, sizeof(raw.Extension), "jpg");
  PreviewRawOwner owner{&raw, qx::kInvalidHandle, false};
  PreviewSource source;
  source.m_nScanMode = SCAN_MODE_DEEP;
  source.m_pRawOwner = &owner;
  EXPECT_EQ(source.GetExtension(), L".jpg");
  EXPECT_TRUE(source.IsImageExtension());
  EXPECT_FALSE(source.IsTextExtension());
}

// Extensions are compared whole: .m is on the text list, but .md is not accepted for beginning the
// same way.
TEST(PreviewSourceExtension, ImageAndTextListsIgnoreCase) {
  EXPECT_TRUE(IsPreviewImageExtension(L".JPG"));
  EXPECT_TRUE(IsPreviewImageExtension(L".Tiff"));
  EXPECT_FALSE(IsPreviewImageExtension(L".jpe"));
  EXPECT_FALSE(IsPreviewImageExtension(L""));
  EXPECT_TRUE(IsPreviewTextExtension(L".TXT"));
  EXPECT_TRUE(IsPreviewTextExtension(L".m"));
  EXPECT_FALSE(IsPreviewTextExtension(L".md"));
  EXPECT_FALSE(IsPreviewTextExtension(L""));
}

// The file system's name decides, with or without _RAW, except for a lost partition. There the
// item's partition type decides and the name is ignored: ReFS with a FAT32 type gets the FAT32
// reader, NTFS with a ReFS type gets none. Code 0 means no reader.
TEST(PreviewSourceReader, ChosenByNameExactlyOrByPartitionType) {
  struct Case {
    int mode;
    const wchar_t* fs;
    int partitionType;
    int code;
  };
  const Case cases[] = {
      {SCAN_MODE_DELETED, L"NTFS", 0, FS_TYPE_NTFS},
      {SCAN_MODE_FORMATTED, L"NTFS_RAW", 0, FS_TYPE_NTFS},
      {SCAN_MODE_DELETED, L"FAT", 0, FS_TYPE_FAT16},
      {SCAN_MODE_DELETED, L"FAT32_RAW", 0, FS_TYPE_FAT32},
      {SCAN_MODE_REMOVABLE, L"exFAT", 0, FS_TYPE_EXFAT},
      {SCAN_MODE_DELETED, L"HFS Plus", 0, FS_TYPE_HFSPLUS},
      {SCAN_MODE_DELETED, L"UDF", 0, FS_TYPE_UDF},
      {SCAN_MODE_FORMATTED, L"ReFS", 0, 0},
      {SCAN_MODE_DELETED, L"ntfs", 0, 0},  // names compare exactly
      {SCAN_MODE_LOST_PARTITION, L"ReFS", FS_TYPE_FAT32, FS_TYPE_FAT32},
      {SCAN_MODE_LOST_PARTITION, L"NTFS", FS_TYPE_REFS, 0},
  };
  for (const Case& c : cases) {
    VolumeEntry volume;
    volume.FileSystem = c.fs;
    FoundFileItem item(L"a.bin", L"C:\\", L"", 10, 5);
    item.PartitionFsType = c.partitionType;
    EXPECT_EQ(PreviewReaderCode(c.mode, &item, &volume), c.code) << c.mode << " " << qx::WideToUtf8(c.fs);
  }
}

// Three separate ways to get null: a volume whose file system has no reader, an item with no
// volume to be found, and deep-scan mode without a find.
TEST(PreviewSourceReader, NoStreamWithoutAReaderOrVolume) {
  FoundFileItem item(L"a.bin", L"R:\\", L"", 10, 5);
  VolumeEntry refs;
  refs.Root = L"R:\\";
  refs.FileSystem = L"ReFS";
  PreviewSource source;
  source.m_nScanMode = SCAN_MODE_FORMATTED;
  source.m_pItem = &item;
  source.m_pVolume = &refs;
  EXPECT_EQ(source.OpenStream(0), nullptr);

  PreviewSource noVolume;
  noVolume.m_nScanMode = SCAN_MODE_DELETED;
  noVolume.m_pItem = &item;
  EXPECT_EQ(noVolume.OpenStream(0), nullptr);

  PreviewSource deepWithoutFind;
  deepWithoutFind.m_nScanMode = SCAN_MODE_DEEP;
  EXPECT_EQ(deepWithoutFind.OpenStream(0), nullptr);
}

TEST_F(DeepScanImage, AFindIsReadFromItsFirstByteAtEveryPlacement) {
  int checked = 0;
  for (const ManifestFind& f : AllFinds()) {
    RawFoundItem raw{};
    // An offset of 102528, for example, splits into sector start 102400 and 128 bytes into it; the
    // reader has to add the two again.
    raw.Start = f.offset - f.offset % 512;
    raw.Offset = f.offset % 512;  // the engine's form: sector start plus offset in it
    raw.Size = f.length;
    std::snprintf(raw.Extension, sizeof(raw.Extension), "%s", f.extension.c_str());
    auto stream = ReadFind(raw, 0);
    ASSERT_NE(stream, nullptr) << f.offset;
    ASSERT_EQ(static_cast<uint64_t>(stream->GetSize()), f.length) << f.offset;
    EXPECT_EQ(std::memcmp(stream->GetData().data(), m_bytes.data() + f.offset, f.length), 0) << f.offset;
    // The stream comes back positioned at its end, so whoever reads from it must go back to the
    // start first.
    EXPECT_EQ(stream->GetPosition(), stream->GetSize());
    ++checked;
  }
  // Without a minimum, an empty manifest would pass with nothing compared.
  EXPECT_GE(checked, 19);
}

TEST_F(DeepScanImage, TheHexDumpOfAnUnalignedFindStartsWithItsSignature) {
  RawFoundItem raw{};
  // The whole position goes into Start and Offset stays 0, so Start itself lies 128 bytes past a
  // sector boundary. The read must still begin at that exact byte.
  raw.Start = 102528;  // base_grad.jpg placed off the sector boundary
  raw.Size = 980;
  std::snprintf(raw.Extension, sizeof(raw.Extension), "jpg");
  auto stream = ReadFind(raw, kHexDumpBytes, true);
  ASSERT_NE(stream, nullptr);
  const HexDumpMarkup dump = BuildHexDumpMarkup(stream->GetData().data(), stream->GetData().size());
  // FF D8 FF opens a JPEG file. The 26 characters are three byte values of 2 and four spacing
  // marks of 5.
  EXPECT_EQ(dump.Binary.substr(0, 26), L"{f 5}FF{x 4}D8{x 4}FF{x 4}");
}

TEST_F(DeepScanImage, ReadsAreBoundedByTheLimitAndTheDevice) {
  RawFoundItem raw{};
  raw.Start = 44032;  // noise.txt, 6970 bytes
  raw.Size = 6970;
  auto head = ReadFind(raw, 1024);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->GetSize(), 1024);

  // A find whose recorded size runs past the image's end stops at the end, and a size of
  // many gigabytes is never allocated whole.
  RawFoundItem past{};
  // Leaves exactly 100 bytes between the find's start and the end of the image.
  past.Start = m_bytes.size() - 100;
  past.Size = 50ull << 30;
  auto tail = ReadFind(past, 0);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->GetSize(), 100);
  // The bound on a read with limit 0: at most 100 MiB, however large the recorded size is.
  EXPECT_LE(kRawPreviewCap, 100ull << 20);
}

}  // namespace
