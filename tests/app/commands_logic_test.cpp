// The main window's format list, media kinds, advanced-settings rules, tree-panel place,
// close-prompt setting and companion-product lookup, without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "app/adv_settings_logic.h"
#include "app/format_list.h"
#include "app/main_frame_commands.h"
#include "app/media_kinds.h"
#include "common/common_test_env.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

using namespace qxapp;

// ---- the format list ----

CFormatListModel MakeList(const std::map<std::wstring, std::wstring>& names,
                          const std::vector<std::wstring>& tags) {
  CFormatListModel m;
  m.Fill(tags, [&](const std::wstring& tag) {
    auto it = names.find(tag);
    return it == names.end() ? std::wstring() : it->second;
  });
  return m;
}

TEST(FormatList, RowsAreSortedByNameDescendingAndUnnamedTagsLeftOut) {
  const CFormatListModel m = MakeList({{L"T_B", L"B"}, {L"T_a", L"a"}, {L"T_C", L"C"}, {L"T_x", L""}},
                                      {L"T_B", L"T_a", L"T_x", L"T_C", L"T_none"});
  ASSERT_EQ(m.GetTypeCount(), 3);
  // Lower-case letters sort above upper-case ones.
  EXPECT_EQ(m.GetRow(0)->Name, L"a");
  EXPECT_EQ(m.GetRow(1)->Name, L"C");
  EXPECT_EQ(m.GetRow(2)->Name, L"B");
  EXPECT_EQ(m.GetRow(0)->Tag, L"T_a");
  EXPECT_EQ(m.GetCheckedTypeCount(), 3);
  EXPECT_TRUE(m.IsAllChecked());
  EXPECT_EQ(m.GetRow(3), nullptr);
  EXPECT_EQ(m.GetRow(-1), nullptr);
}

TEST(FormatList, DescendingOrderFollowsUtf16Units) {
  // U+FF21 is one unit above the surrogates of U+1F600: in UTF-16 it sorts higher.
  EXPECT_TRUE(SortsBeforeDescending(L"\uFF21", L"\U0001F600"));
  EXPECT_FALSE(SortsBeforeDescending(L"\U0001F600", L"\uFF21"));
  EXPECT_TRUE(SortsBeforeDescending(L"b", L"a"));
  EXPECT_TRUE(SortsBeforeDescending(L"ab", L"a"));
  EXPECT_FALSE(SortsBeforeDescending(L"a", L"a"));
}

TEST(FormatList, ToggleCheckAllAndTheSelectedTags) {
  CFormatListModel m = MakeList({{L"J", L"jpg"}, {L"G", L"gif"}, {L"P", L"psd"}}, {L"J", L"G", L"P"});
  // psd, jpg, gif
  EXPECT_TRUE(m.Toggle(1));
  EXPECT_EQ(m.GetCheckedTypeCount(), 2);
  EXPECT_FALSE(m.IsAllChecked());
  EXPECT_EQ(m.GetSelectedTags(false), (std::vector<std::wstring>{L"P", L"G"}));
  EXPECT_EQ(m.GetSelectedTags(true), (std::vector<std::wstring>{L"P", L"J", L"G"}));
  // Unchecked and checked again: all checked again.
  EXPECT_TRUE(m.Toggle(1));
  EXPECT_TRUE(m.IsAllChecked());
  EXPECT_FALSE(m.Toggle(3));
  m.SetAllChecked(false);
  EXPECT_EQ(m.GetCheckedTypeCount(), 0);
  EXPECT_TRUE(m.GetSelectedTags(false).empty());
  // Only the rows the list shows change; the count follows what is checked.
  m.SetAllChecked(true, [](int i) { return i != 2; });
  EXPECT_EQ(m.GetCheckedTypeCount(), 2);
  m.Clear();
  EXPECT_EQ(m.GetTypeCount(), 0);
  EXPECT_TRUE(m.IsAllChecked());
}

TEST(FormatList, RowTexts) {
  EXPECT_EQ(FormatCheckText(true), L"<x 8><i control/checkbox3.png 8 4>");
  EXPECT_EQ(FormatCheckText(false), L"<x 8><i control/checkbox3.png 8 0>");
  EXPECT_EQ(ReadFormatCheckDigit(FormatCheckText(true)), 4);
  EXPECT_EQ(ReadFormatCheckDigit(FormatCheckText(false)), 0);
  EXPECT_EQ(ReadFormatCheckDigit(L"<i control/checkbox3.png 8 3>"), 3);
  EXPECT_EQ(ReadFormatCheckDigit(L"no picture"), -1);
  EXPECT_EQ(ReadFormatCheckDigit(L"png 8 "), -1);
  EXPECT_EQ(FormatNameText(L"JPEG pictures (jpg)"), L"<f 5>JPEG pictures (jpg)");
  // A name from a replaced language file is never read as mark-up.
  const std::wstring hostile = FormatNameText(L"<i evil.png>{b}x");
  EXPECT_EQ(hostile.find(L'<', 1), std::wstring::npos);
  EXPECT_EQ(hostile.find(L'{'), std::wstring::npos);
}

TEST(FormatList, ImageScanSets) {
  EXPECT_EQ(GetImageScanTags(true), (std::vector<std::wstring>{L"FILE_TYPE_SQLite"}));
  EXPECT_EQ(GetImageScanTags(false),
            (std::vector<std::wstring>{L"FILE_TYPE_MP3", L"FILE_TYPE_PNG", L"FILE_TYPE_JPG", L"FILE_TYPE_BMP",
                                       L"FILE_TYPE_RIFF", L"FILE_TYPE_SQLite"}));
}

// ---- media kinds ----

TEST(MediaKinds, AudioVideoOrNone) {
  EXPECT_EQ(GetMediaKindCount(), 35u);
  const struct {
    const wchar_t* ext;
    int kind;
  } cases[] = {{L"mp4", kMediaVideo}, {L"MP4", kMediaNone},   {L"3gpp", kMediaAudio}, {L"3gp", kMediaVideo},
               {L"m2t", kMediaVideo}, {L"flac", kMediaAudio}, {L"ts", kMediaVideo},   {L".mp3", kMediaNone},
               {L"", kMediaNone},     {L"jpg", kMediaNone}};
  for (const auto& c : cases) EXPECT_EQ(LookupMediaKind(c.ext), c.kind) << qx::WideToUtf8(c.ext);
}

// ---- advanced settings ----

constexpr uint64_t kMiB = 1ull << 20;

TEST(AdvSettings, MegabyteTexts) {
  const struct {
    const wchar_t* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {L"0", true, 0},
      {L"10240", true, 10240 * kMiB},
      {L" 12 ", true, 12 * kMiB},
      {L"-1", false, 0},  // a negative size is refused, not turned into a huge one
      {L"-0", false, 0},
      {L"+5", false, 0},
      {L"1.5", false, 0},
      {L"12abc", false, 0},
      {L"", false, 0},
      {L"   ", false, 0},
      {L"17592186044415", true, 17592186044415ull * kMiB},  // the largest that fits
      {L"17592186044416", false, 0},                        // its bytes do not fit in 64 bits
      {L"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t bytes = 7;
    EXPECT_EQ(ParseMegabytes(c.text, &bytes), c.ok) << qx::WideToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << qx::WideToUtf8(c.text);
    }
  }
  // Megabytes beyond 32 bits are printed whole.
  EXPECT_EQ(FormatMegabytes(5000000000ull * kMiB), L"5000000000");
  EXPECT_EQ(FormatMegabytes(512), L"0");
  EXPECT_EQ(FormatMegabytes(10737418240ull), L"10240");
}

TEST(AdvSettings, TypedRange) {
  const uint64_t disk = 100 * kMiB;
  const struct {
    const wchar_t* begin;
    const wchar_t* size;
    uint64_t disk;
    bool hasRange;
    AdvInputError want;
  } cases[] = {
      {L"10", L"90", disk, false, AdvInputError::kNone},  // ends exactly at the end
      {L"10", L"91", disk, false, AdvInputError::kOverSize},
      {L"", L"5", disk, false, AdvInputError::kEmptyBegin},
      {L"5", L"", disk, false, AdvInputError::kEmptySize},
      {L"-1", L"5", disk, false, AdvInputError::kInvalidSize},
      {L"5", L"-5", disk, false, AdvInputError::kInvalidSize},
      {L"1", L"1", disk, true, AdvInputError::kOnlyOne},
      {L"0", L"0", 0, false, AdvInputError::kNone},  // a device of size 0: nothing divides by it
      {L"0", L"1", 0, false, AdvInputError::kOverSize},
      {L"17592186044415", L"17592186044415", std::numeric_limits<uint64_t>::max(), false,
       AdvInputError::kOverSize},  // the sum would wrap
  };
  for (const auto& c : cases) {
    uint64_t b = 1;
    uint64_t l = 1;
    EXPECT_EQ(CheckScanRange(c.begin, c.size, c.disk, c.hasRange, &b, &l), c.want)
        << qx::WideToUtf8(c.begin) << " " << qx::WideToUtf8(c.size);
  }
  uint64_t b = 0;
  uint64_t l = 0;
  ASSERT_EQ(CheckScanRange(L"10", L"90", disk, false, &b, &l), AdvInputError::kNone);
  EXPECT_EQ(b, 10 * kMiB);
  EXPECT_EQ(l, 90 * kMiB);
  EXPECT_STREQ(GetAdvInputMessageKey(AdvInputError::kOverSize), L"ErrorInputOverSize");
  EXPECT_STREQ(GetAdvInputMessageKey(AdvInputError::kInvalidSize), L"ErrorInputInvalidSize");
  EXPECT_EQ(GetAdvInputMessageKey(AdvInputError::kNone), nullptr);
}

TEST(AdvSettings, SizeFilter) {
  const struct {
    const wchar_t* min;
    const wchar_t* max;
    AdvInputError want;
  } cases[] = {
      {L"0", L"10240", AdvInputError::kNone},       {L"5", L"5", AdvInputError::kMinNotBelowMax},
      {L"6", L"5", AdvInputError::kMinNotBelowMax}, {L"-1", L"5", AdvInputError::kInvalidSize},
      {L"1", L"-5", AdvInputError::kInvalidSize},   {L"", L"1", AdvInputError::kNone},
      {L"", L"", AdvInputError::kMinNotBelowMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSizeFilter(c.min, c.max, nullptr, nullptr), c.want)
        << qx::WideToUtf8(c.min) << " " << qx::WideToUtf8(c.max);
  }
  uint64_t mn = 1;
  uint64_t mx = 1;
  ASSERT_EQ(CheckSizeFilter(L"1", L"10240", &mn, &mx), AdvInputError::kNone);
  EXPECT_EQ(mn, kMiB);
  EXPECT_EQ(mx, 10737418240ull);
}

TEST(AdvSettings, SliderAndPerCent) {
  const uint64_t disk = 1000ull * 1000 * 1000 * 1000 * 16;  // 16 TB: per cent sums beyond 64 bits
  EXPECT_EQ(PercentOfDevice(disk / 2, disk), 50);
  EXPECT_EQ(PercentOfDevice(disk, disk), 100);
  EXPECT_EQ(PercentOfDevice(disk * 2, disk), 100);
  EXPECT_EQ(PercentOfDevice(123, 0), 0);  // no division by a size of 0
  EXPECT_EQ(BytesAtPercent(50, disk), disk / 2);
  EXPECT_EQ(BytesAtPercent(150, disk), disk);
  EXPECT_EQ(BytesAtPercent(-3, disk), 0u);
  EXPECT_EQ(BytesAtPercent(100, std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint64_t>::max());

  AdvScanOptions o;
  EXPECT_EQ(GetInitialThumbs(o, disk).Start, 0);
  EXPECT_EQ(GetInitialThumbs(o, disk).End, 100);
  o.BeginPos = disk / 4;
  o.ScanSize = disk / 4;
  EXPECT_EQ(GetInitialThumbs(o, disk).Start, 25);
  EXPECT_EQ(GetInitialThumbs(o, disk).End, 50);
  EXPECT_EQ(GetInitialThumbs(o, 0).Start, 0);  // a device of size 0
  EXPECT_EQ(GetInitialThumbs(o, 0).End, 0);
  o.ScanSize = std::numeric_limits<uint64_t>::max();  // no wrap of the end
  EXPECT_EQ(GetInitialThumbs(o, disk).End, 100);

  // "btnOk" with the slider at 0 and 100: the whole device.
  ApplySliderRange(0, 100, disk, &o);
  EXPECT_EQ(o.BeginPos, 0u);
  EXPECT_EQ(o.ScanSize, disk);
  ApplySliderRange(20, 30, 1000, &o);
  EXPECT_EQ(o.BeginPos, 200u);
  EXPECT_EQ(o.ScanSize, 100u);
  ApplySliderRange(60, 40, 1000, &o);  // crossed thumbs give an empty range, not a huge one
  EXPECT_EQ(o.BeginPos, 600u);
  EXPECT_EQ(o.ScanSize, 0u);

  AdvScanOptions shown;
  shown.RangeEnabled = 1;
  EXPECT_FALSE(HasShownRange(shown));
  shown.ScanSize = kMiB;
  EXPECT_TRUE(HasShownRange(shown));
  shown.RangeEnabled = 0;
  EXPECT_FALSE(HasShownRange(shown));
}

// ---- the close prompt's setting and companion products ----

class WithUserFolders : public ::testing::Test {
 protected:
  qxtest::UserFolders m_folders;
};

TEST_F(WithUserFolders, ClosePromptSetting) {
  EXPECT_TRUE(IsClosePromptWanted());  // missing: the prompt is shown
  ASSERT_TRUE(
      qx::RegWriteDword(qx::RegistryHive::LocalMachine, L"Software\\Microsoft\\QXRecovery", L"hint", 3));
  EXPECT_TRUE(IsClosePromptWanted());
  ASSERT_TRUE(
      qx::RegWriteString(qx::RegistryHive::LocalMachine, L"Software\\Microsoft\\QXRecovery", L"hint", L"0"));
  EXPECT_TRUE(IsClosePromptWanted());  // not a number value: unreadable
  SuppressClosePrompt();
  EXPECT_FALSE(IsClosePromptWanted());
}

TEST_F(WithUserFolders, CompanionProgramMustBeInstalledAndTrusted) {
  namespace fs = std::filesystem;
  const fs::path folder = m_folders / "android";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0755);
  const fs::path program = folder / "AndroidRecover-qx";
  { std::ofstream(program) << "#!/bin/sh\nexit 0\n"; }
  chmod(program.c_str(), 0755);
  const std::wstring key = L"SOFTWARE\\QXAndroidRecover";
  EXPECT_EQ(GetCompanionAppPath(1), L"");  // no value
  ASSERT_TRUE(
      qx::RegWriteString(qx::RegistryHive::LocalMachine, key, L"Path", qx::Utf8ToWide(folder.string())));
  EXPECT_EQ(GetCompanionAppPath(1), qx::Utf8ToWide(program.string()));
  EXPECT_EQ(GetCompanionAppPath(2), L"");  // the other product is not installed
  EXPECT_EQ(GetCompanionAppPath(3), L"");
  // A program others may change is not started.
  chmod(program.c_str(), 0777);
  EXPECT_EQ(GetCompanionAppPath(1), L"");
  chmod(program.c_str(), 0644);  // not executable
  EXPECT_EQ(GetCompanionAppPath(1), L"");
  chmod(program.c_str(), 0755);
  chmod(folder.c_str(), 0777);
  EXPECT_EQ(GetCompanionAppPath(1), L"");
  chmod(folder.c_str(), 0755);
  // A relative folder or one with a command line in it is no path.
  for (const wchar_t* bad : {L"android", L"\"/bin/sh\" -c reboot", L""}) {
    ASSERT_TRUE(qx::RegWriteString(qx::RegistryHive::LocalMachine, key, L"Path", bad));
    EXPECT_EQ(GetCompanionAppPath(1), L"") << qx::WideToUtf8(bad);
  }
  // Starting takes the path as it stands: a relative one is refused.
  EXPECT_FALSE(LaunchInstalledProgram(L"AndroidRecover-qx"));
  EXPECT_FALSE(LaunchInstalledProgram(L""));
  EXPECT_TRUE(LaunchInstalledProgram(qx::Utf8ToWide(program.string())));
}

}  // namespace
