// Every built plug-in exports what its row of the plug-in table says, under the interface
// version of this program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/qx_strings.h"
#include "plugin_test_support.h"
#include "plugins/sdk/PluginTable.h"

namespace {

// The rows of the plug-ins this build made.
std::vector<const FormatPluginRow*> BuiltRows() {
  // The pointers refer to the table's own rows, which is why the loop takes each row by reference;
  // a copy would be gone after its pass. Plug-ins without a built file are left out, so the tests
  // that loop over this list pass with nothing checked if it is empty.
  std::vector<const FormatPluginRow*> rows;
  for (const auto& row : kFormatPlugins) {
    if (std::filesystem::exists(qxtest::BuiltPluginPath(std::string(row.Name)))) rows.push_back(&row);
  }
  return rows;
}

// Names its plug-ins outright instead of going through BuiltRows, so a missing one fails here
// rather than dropping silently out of the other tests.
TEST(PluginExports, TheFourImagePluginsAreBuilt) {
  for (const char* name : {"fmt_jpg", "fmt_gif", "fmt_ico", "fmt_psd"}) {
    EXPECT_TRUE(std::filesystem::exists(qxtest::BuiltPluginPath(name))) << name;
  }
}

TEST(PluginExports, MatchTheirRowOfThePluginTable) {
  for (const FormatPluginRow* row : BuiltRows()) {
    SCOPED_TRACE(std::string(row->Name));
    const CPluginModule& plugin = qxtest::LoadBuiltPlugin(std::string(row->Name));
    EXPECT_EQ(plugin.GetDataExport(kExportAbiVersion), kPluginAbiVersion);
    EXPECT_EQ(qx::WideToUtf8(plugin.GetTag()), row->Tag);
    EXPECT_EQ(plugin.GetDataExport(kExportIsFileSigSimple), row->IsFileSigSimple);
    EXPECT_EQ(plugin.GetDataExport(kExportCanGetFileLenImmediately), row->CanGetFileLenImmediately);
    EXPECT_EQ(plugin.GetDataExport(kExportHasThumbnail), row->HasThumbnail);
    EXPECT_EQ(plugin.GetDataExport(kExportHasThumbnailBitmap), row->HasThumbnailBitmap);
    for (const char* required :
         {kExportGetSupportFormat, kExportGetFileSizeAtOnce, kExportGetFileSign, kExportGetRawFileInfo}) {
      EXPECT_NE(plugin.GetSymbol(required), nullptr) << required;
    }
    const std::pair<const char*, PluginExportKind> optional[] = {
        {kExportGetThumbnailText, row->ThumbnailText},
        {kExportGetThumbnailBitmap, row->ThumbnailBitmap},
        {kExportGetPreviewText, row->PreviewText},
        {kExportGetPreviewBitmap, row->PreviewBitmap},
    };
    // Just the presence of the symbol is compared: any kind other than kNotExported must resolve,
    // and kNotExported must not.
    for (const auto& [name, kind] : optional) {
      EXPECT_EQ(plugin.GetSymbol(name) != nullptr, kind != PluginExportKind::kNotExported) << name;
    }

    // The signature, and GetFileSizeAtOnce telling nothing from the signature's bytes.
    std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);
    auto getFileSign = plugin.GetFunction<GetFileSignProc>(kExportGetFileSign);
    if (row->IsFileSigSimple) {
      SignatureRecord record{};
      // The 0xEE fill keeps bytes the plug-in failed to write from passing as zeros that belong to
      // the signature.
      std::memset(&record, 0xEE, sizeof(record));
      ASSERT_EQ(getFileSign(&record), 1);
      // The length is asserted before it is used as the byte count of the compare and the copy
      // below. A failed assertion ends the whole test, so the rows after it are not looked at.
      ASSERT_EQ(record.Length, row->Signature.Length);
      EXPECT_EQ(std::memcmp(record.Bytes, row->Signature.Bytes, static_cast<size_t>(record.Length)), 0);
      std::memcpy(candidate.data(), record.Bytes, static_cast<size_t>(record.Length));
    } else {
      // For a signature that is not simple, the same export fills in a function pointer instead of
      // a record. It starts as null so that a non-null value must have come from the plug-in.
      FileSignCheckProc check = nullptr;
      ASSERT_EQ(getFileSign(&check), 1);
      EXPECT_NE(check, nullptr);
    }
    // The candidate holds the signature followed by zeros, or zeros alone when the row has no
    // simple signature. A plug-in that cannot tell the length at once must answer 0 for it.
    if (row->CanGetFileLenImmediately == 0) {
      EXPECT_EQ(plugin.GetFunction<GetFileSizeAtOnceProc>(kExportGetFileSizeAtOnce)(candidate.data()), 0u);
    }
  }
}

TEST(PluginExports, TagBufferGetsTheTagAndNothingPastItsTerminator) {
  for (const FormatPluginRow* row : BuiltRows()) {
    char buffer[32];
    std::memset(buffer, 0x7E, sizeof(buffer));
    qxtest::LoadBuiltPlugin(std::string(row->Name))
        .GetFunction<GetSupportFormatProc>(kExportGetSupportFormat)(buffer);
    EXPECT_EQ(std::string(buffer), row->Tag);
    // With a three-letter tag, bytes 0 to 2 hold the tag, byte 3 the terminator, and bytes 4 to 31
    // must still be 0x7E.
    for (size_t i = row->Tag.size() + 1; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0x7E) << row->Name;
  }
}

TEST(PluginExports, BitmapCallsFromSeveralThreadsKeepTheirOwnBox) {
  // Natural-size and boxed calls at once: no call may pick up another call's choice.
  struct Sample {
    const char* plugin;
    const char* file;
    // Fitted sizes keep the proportions and round down: 96 x 64 in a box of 40 gives 40 wide and
    // 64 * 40 / 96 = 26 high. The 40 x 30 picture already fits and stays as it is.
    int32_t naturalWidth, naturalHeight, fittedWidth, fittedHeight;
  } samples[] = {{"fmt_jpg", "jpg_progressive.jpg", 96, 64, 40, 26},
                 {"fmt_gif", "gif_static.gif", 60, 40, 40, 26},
                 {"fmt_ico", "ico_multi.ico", 256, 256, 40, 40},
                 {"fmt_psd", "psd_raw.psd", 40, 30, 40, 30}};
  for (const auto& s : samples) {
    const CPluginModule& plugin = qxtest::LoadBuiltPlugin(s.plugin);
    const auto bytes = qxtest::Fixture(s.file);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The thread number is captured by value because the loop changes it while threads run. The
      // rest is shared by reference, which holds because the threads are joined before those
      // locals go away.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 15; ++i) {
          // Threads 0 and 2 start with the natural size and 1 and 3 with the box, and each then
          // alternates, so both kinds of call are likely to overlap.
          const bool natural = (t + i) % 2 == 0;
          auto drawn = qxtest::DrawPreview(plugin, bytes, natural ? 0 : 40, natural ? 0 : 40);
          const int32_t w = natural ? s.naturalWidth : s.fittedWidth;
          const int32_t h = natural ? s.naturalHeight : s.fittedHeight;
          // The null test on the bitmap must stay ahead of the read of its width. A bad call
          // counts once, however many of its values are wrong.
          if (drawn.Result != 1 || !drawn.Bitmap || drawn.Cx != w || drawn.Cy != h ||
              drawn.Bitmap->Width != w)
            ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << s.plugin;
  }
}

}  // namespace
