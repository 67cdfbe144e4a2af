// Guarded calls into plug-ins: an exception fails only its call; texts are always terminated;
// bitmaps belong to the caller and outlive the plug-in that drew them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "engine/registry/FormatPluginRegistry.h"
#include "engine/registry/PluginCalls.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A registry over a temporary "type" folder holding the stand-in fmt_alpha (tag
// FILE_TYPE_GIF, check function) and fmt_gamma (FILE_TYPE_ZIP, 255-byte signature) and
// fmt_delta (FILE_TYPE_RAR, 256-byte signature).
class Loaded : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(m_dir.Path() / "type");
    // create_directory applies the process umask, so a umask of 0 would leave mode 0777, and the
    // registry loads nothing from a "type" folder that others can write. The explicit mode keeps
    // the fixture independent of the environment.
    chmod((m_dir.Path() / "type").c_str(), 0755);
    for (const char* stem : {"fmt_alpha", "fmt_gamma", "fmt_delta"}) {
      const fs::path to = m_dir.Path() / "type" / (std::string(stem) + ".so");
      fs::copy_file(fs::path(QXR_DUMMY_PLUGIN_DIR) / (std::string(stem) + ".so"), to);
      // copy_file carries over the permissions of the built file, which may include group write;
      // the registry refuses such a file.
      chmod(to.c_str(), 0755);
    }
    // LoadPlugins takes the program folder and looks in "type" below it. The map is built after
    // loading, because the look-up by tag below goes through it.
    m_registry.LoadPlugins(qx::Utf8ToWide(m_dir.Path().string()));
    m_registry.BuildModuleMap();
    m_pAlpha = m_registry.GetModuleByTag(L"FILE_TYPE_GIF");
    ASSERT_NE(m_pAlpha, nullptr);
  }

  // Members are destroyed in reverse order, so the registry goes before the folder that holds its
  // library files.
  qxtest::ScratchDir m_dir;
  CFormatPluginRegistry m_registry;
  // Borrowed from m_registry and not to be used after its Unload.
  const CPluginModule* m_pAlpha = nullptr;
};

// A reader over bytes, at offset 0.
struct BytesReader {
  explicit BytesReader(const std::string& text) {
    qx::FakeDeviceSpec spec;
    spec.data.assign(text.begin(), text.end());
    // The padding matches the length given to the reader below: "THROW!!!" becomes 8 bytes of text
    // and 4088 dots. A text longer than 4096 bytes would be cut here.
    spec.data.resize(4096, '.');
    handle = qx::CreateFakeDeviceHandle(std::move(spec));
    reader = std::make_unique<CDiskMappingPointer>(handle, 0, 0, 4096);
  }
  ~BytesReader() {
    // The reader uses the handle, so it must go first. Left to the member's own destructor, it
    // would be released only after the handle had been closed.
    reader.reset();
    qx::CloseFileHandle(handle);
  }
  qx::FileHandle handle;
  std::unique_ptr<CDiskMappingPointer> reader;
};

TEST_F(Loaded, AnExceptionFailsOnlyThatCall) {
  auto getRawFileInfo = m_pAlpha->GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo);
  RawFileInfo info{};
  BytesReader throwing("THROW!!!");
  // The record is prepared before each call; the second call reuses it after a failed one and must
  // not see leftovers.
  PrepareRawFileInfo(&info, true);
  EXPECT_EQ(CallGetRawFileInfo(getRawFileInfo, throwing.reader.get(), &info), 0);
  BytesReader fine("DATA....");
  PrepareRawFileInfo(&info, true);
  // The same function pointer is used again, which shows that the exception did not disable the
  // plug-in.
  const int32_t result = CallGetRawFileInfo(getRawFileInfo, fine.reader.get(), &info);
  EXPECT_TRUE(IsRawFileInfoAccepted(result, info));
  EXPECT_EQ(info.Size, 8u);

  // The meaning of the export's out-parameter depends on the plug-in: fmt_alpha stores a check
  // function in it, while fmt_gamma and fmt_delta fill a SignatureRecord.
  FileSignCheckProc check = nullptr;
  ASSERT_EQ(m_pAlpha->GetFunction<GetFileSignProc>(kExportGetFileSign)(&check), 1);
  ASSERT_NE(check, nullptr);
  std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);
  std::memcpy(candidate.data(), "THROW", 5);
  EXPECT_EQ(CallFileSignCheck(check, candidate.data()), 0);
  candidate[0] = 'D';
  EXPECT_EQ(CallFileSignCheck(check, candidate.data()), 1);

  const std::string throwData = "THROW-preview";
  PluginPicture picture = RequestDataThumbnail(*m_pAlpha, reinterpret_cast<const uint8_t*>(throwData.data()),
                                               throwData.size(), "gif");
  EXPECT_TRUE(picture.IsEmpty());
  const std::string bitmapData = "Bitmap";
  picture = RequestDataThumbnail(*m_pAlpha, reinterpret_cast<const uint8_t*>(bitmapData.data()),
                                 bitmapData.size(), "gif");
  ASSERT_TRUE(picture.Bitmap);
  EXPECT_EQ(picture.Bitmap->Width, 7);
  EXPECT_EQ(picture.Bitmap->Height, 5);
}

TEST_F(Loaded, TextsAreTerminatedInsideTheBufferWhateverThePluginWrites) {
  // The stand-in fills the whole length it is told, without a terminator.
  const std::string data = "text only";
  PluginPicture thumb =
      RequestDataThumbnail(*m_pAlpha, reinterpret_cast<const uint8_t*>(data.data()), data.size(), "gif");
  EXPECT_FALSE(thumb.Bitmap);
  // Exactly Length characters survive: the terminator sits behind them and costs none of the text.
  EXPECT_EQ(thumb.Text, std::string(static_cast<size_t>(kFileThumbnailText.Length), 'T'));
  PluginPicture preview =
      RequestPreview(*m_pAlpha, reinterpret_cast<const uint8_t*>(data.data()), data.size(), "gif");
  EXPECT_EQ(preview.Text.size(), static_cast<size_t>(kPreviewText.Length));
  BytesReader reader("text....");
  PluginPicture scanThumb = RequestReaderThumbnail(*m_pAlpha, reader.reader.get(), 8, "gif");
  EXPECT_EQ(scanThumb.Text.size(), static_cast<size_t>(kDeepScanThumbnailText.Length));
  for (const auto& size : {kDeepScanThumbnailText, kFileThumbnailText, kPreviewText}) {
    // Strictly less, so that a plug-in filling all of Length still leaves room in the buffer for
    // the terminator.
    EXPECT_LT(size.Length, size.BufferBytes);
  }
}

TEST_F(Loaded, SignaturesOf255And256BytesAreHandedOutAsTheyAre) {
  const CPluginModule* zip = m_registry.GetModuleByTag(L"FILE_TYPE_ZIP");
  const CPluginModule* rar = m_registry.GetModuleByTag(L"FILE_TYPE_RAR");
  // Both plug-ins must be found: a signature that is too long to match does not keep its plug-in
  // from loading.
  ASSERT_NE(zip, nullptr);
  ASSERT_NE(rar, nullptr);
  SignatureRecord record{};
  ASSERT_EQ(zip->GetFunction<GetFileSignProc>(kExportGetFileSign)(&record), 1);
  EXPECT_EQ(record.Length, 255);
  ASSERT_EQ(rar->GetFunction<GetFileSignProc>(kExportGetFileSign)(&record), 1);
  EXPECT_EQ(record.Length, 256);
  EXPECT_GT(record.Length, kMaxSignatureLength);  // bound, but never matching
}

TEST(PluginBitmapOwnership, ABitmapOutlivesThePluginThatDrewIt) {
  const fs::path jpg = fs::path(QXR_PLUGIN_DIR) / "fmt_jpg.so";
  if (!fs::exists(jpg)) GTEST_SKIP() << "fmt_jpg is not built";
  qxtest::ScratchDir dir;
  fs::create_directory(dir.Path() / "type");
  chmod((dir.Path() / "type").c_str(), 0755);
  fs::copy_file(jpg, dir.Path() / "type" / "fmt_jpg.so");
  chmod((dir.Path() / "type" / "fmt_jpg.so").c_str(), 0755);
  const auto sample = qxtest::ReadFileBytes(qxtest::FixturePath("plugins/jpg_baseline.jpg"));
  // Declared outside the block so that the bitmap outlives the registry and the module.
  PluginBitmapPtr kept;
  {
    CFormatPluginRegistry registry;
    registry.LoadPlugins(qx::Utf8ToWide(dir.Path().string()));
    registry.BuildModuleMap();
    const CPluginModule* module = registry.GetModuleByExtension(L"JPG");
    ASSERT_NE(module, nullptr);
    PluginPicture picture = RequestPreview(*module, sample.data(), sample.size(), "jpg");
    ASSERT_TRUE(picture.Bitmap);
    // Moving takes the ownership out of the picture, which is destroyed at the end of the block.
    kept = std::move(picture.Bitmap);
    registry.Unload();
  }
  // The plug-in is gone; the bitmap is still the caller's and is released by the SDK.
  EXPECT_EQ(kept->Width, 96);
  EXPECT_EQ(kept->Height, 64);
  // Reading the last byte touches the far end of the pixel buffer, so memory that went away with
  // the plug-in would show here.
  EXPECT_EQ(kept->Pixels[kept->PixelBytes - 1], 255);
  // The deleter runs after the unload. If it were code of the plug-in, this line would jump into a
  // library that is no longer mapped.
  kept.reset();
}

TEST(PluginBitmapOwnership, MalformedBitmapsAreNotAccepted) {
  PluginBitmap* b = CreatePluginBitmap(4, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(IsWellFormedPluginBitmap(b));
  // Four pixels a row need the 16 bytes restored below; 8 bytes would hold only two of them.
  b->Stride = 8;
  EXPECT_FALSE(IsWellFormedPluginBitmap(b));
  // Each field is put back before the next is changed, so that only one thing is wrong at each
  // check.
  b->Stride = 16;
  b->RecordSize = 7;
  EXPECT_FALSE(IsWellFormedPluginBitmap(b));
  // The record is made whole again before it is handed to DeletePluginBitmap.
  b->RecordSize = sizeof(PluginBitmap);
  DeletePluginBitmap(b);
}

}  // namespace
