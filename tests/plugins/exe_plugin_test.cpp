// fmt_exe: recognition and length of Windows programs, and their icons.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture_support.h"
#include "plugin_test_support.h"

namespace exetest {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Exe() { return qxtest::LoadBuiltPlugin("fmt_exe"); }

void PutU16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  b->at(at) = static_cast<uint8_t>(v);
  b->at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> UnpackedFixture(const std::string& name) {
  qxtest::ScratchDir dir;
  const auto out = dir / "unpacked";
  EXPECT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("plugins/" + name), out)) << name;
  return qxtest::ReadFileBytes(out);
}

// A PE32 program of the given sections {PointerToRawData, SizeOfRawData} with e_lfanew 0x80,
// its file as long as the furthest section reaches.
struct Section {
  uint32_t pointer;
  uint32_t size;
};
std::vector<uint8_t> MakeProgram(const std::vector<Section>& sections, uint16_t characteristics = 0x0103) {
  constexpr size_t kPe = 0x80;
  constexpr size_t kOptional = 0xE0;
  size_t end = kPe + 24 + kOptional + 40 * sections.size();
  for (const auto& s : sections) end = std::max<size_t>(end, size_t{s.pointer} + s.size);
  std::vector<uint8_t> b(end, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(&b, 60, kPe);
  std::memcpy(&b[kPe], "PE\0\0", 4);
  PutU16(&b, kPe + 4, 0x14C);
  PutU16(&b, kPe + 6, static_cast<uint16_t>(sections.size()));
  PutU16(&b, kPe + 20, kOptional);
  PutU16(&b, kPe + 22, characteristics);
  PutU16(&b, kPe + 24, 0x10B);
  PutU32(&b, kPe + 24 + 92, 16);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t at = kPe + 24 + kOptional + 40 * i;
    std::memcpy(&b[at], ".text", 5);
    PutU32(&b, at + 16, sections[i].size);
    PutU32(&b, at + 20, sections[i].pointer);
    for (uint32_t j = 0; j < sections[i].size; ++j) b[sections[i].pointer + j] = static_cast<uint8_t>(0x90);
  }
  return b;
}

TEST(ExePlugin, ProgramsAreMeasuredWholeAtOffsetZeroAndBehindAnOddPrefix) {
  // Stripped programs end with their last section; the unstripped one with the string table
  // behind its symbols; the signed one with its certificate table (1512 bytes behind the
  // program it signs).
  for (const char* name : {"exe_console.exe", "exe_classic_icon.exe", "exe_png_icon.exe", "exe_signed.exe"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Exe(), sample, sample.size(), "exe");
  }
  EXPECT_EQ(Fixture("exe_signed.exe").size(), Fixture("exe_classic_icon.exe").size() + 1512);
  const auto symbols = UnpackedFixture("exe_symbols.exe.xz");
  ASSERT_FALSE(symbols.empty());
  qxtest::ExpectCarvedAlike(Exe(), symbols, symbols.size(), "exe");
}

TEST(ExePlugin, ASignedProgramCutShortKeepsTheSizeOfItsSections) {
  // The certificate table is counted only when its first entry can be read and looks like one.
  const auto signedProgram = Fixture("exe_signed.exe");
  const size_t unsignedSize = Fixture("exe_classic_icon.exe").size();
  const std::vector<uint8_t> cut(signedProgram.begin(),
                                 signedProgram.begin() + static_cast<long>(unsignedSize));
  auto m = qxtest::MeasureAt(Exe(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), unsignedSize);
  auto damaged = signedProgram;
  PutU16(&damaged, unsignedSize + 4, 0x0300);  // wRevision
  m = qxtest::MeasureAt(Exe(), damaged, 0);
  EXPECT_EQ(m.Size(), unsignedSize);
}

TEST(ExePlugin, SectionsSymbolsAndLibraries) {
  // Sections of 0x200 bytes at 0x400 and 0x600: 0x800.
  auto m =
      qxtest::MeasureAt(Exe(), Concat({MakeProgram({{0x400, 0x200}, {0x600, 0x200}}), Filler(512, 1)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 0x800u);
  EXPECT_EQ(m.Extension(), "exe");
  // Section sizes that are not multiples of 32 and no symbols: accepted without a size.
  m = qxtest::MeasureAt(Exe(), Concat({MakeProgram({{0x400, 0x1F1}}), Filler(512, 1)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Info.Flags & kRawInfoHasSize, 0);
  // A library is told apart and refused; so is its real sample.
  for (const auto& library : {MakeProgram({{0x400, 0x200}}, 0x2102), Fixture("exe_library.dll")}) {
    m = qxtest::MeasureAt(Exe(), Concat({library, Filler(512, 1)}), 0);
    EXPECT_FALSE(m.Accepted);
    EXPECT_EQ(m.Result, 0);
    EXPECT_EQ(m.Info.Flags, kRawInfoHasExtension);
    EXPECT_EQ(m.Extension(), "dll");
    EXPECT_TRUE(m.PositionKept);
  }
}

TEST(ExePlugin, HeaderChecksRefuse) {
  const auto program = MakeProgram({{0x400, 0x200}});
  auto reserved = program;
  reserved[30] = 1;  // e_res
  auto reserved2 = program;
  reserved2[58] = 1;  // e_res2
  auto noNewHeader = program;
  PutU32(&noNewHeader, 60, 0);
  auto farNewHeader = program;
  PutU32(&farNewHeader, 60, 0x10000);  // not below the read window
  auto notPe = program;
  notPe[0x81] = 'X';
  auto notExecutable = program;
  PutU16(&notExecutable, 0x80 + 22, 0x0100);
  auto tooManySections = program;
  PutU16(&tooManySections, 0x80 + 6, 97);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {{"e_res", reserved},
              {"e_res2", reserved2},
              {"e_lfanew 0", noNewHeader},
              {"e_lfanew past the window", farNewHeader},
              {"no PE", notPe},
              {"not executable", notExecutable},
              {"97 sections", tooManySections},
              {"cut in the DOS header", std::vector<uint8_t>(program.begin(), program.begin() + 60)}};
  for (const auto& row : rows) {
    EXPECT_FALSE(qxtest::MeasureAt(Exe(), Concat({row.bytes, Filler(0x20000, 1)}), 0, 0x8000).Accepted)
        << row.what;
  }
}

TEST(ExePlugin, DrawsTheFirstIcon) {
  // The classic 32 x 32 icon (red at the top, blue at the bottom): its own size in the 140 x
  // 100 box, and at its natural size for a 0 x 0 box, always with a bitmap.
  const auto classic = Fixture("exe_classic_icon.exe");
  for (const auto& box : {std::pair{140, 100}, std::pair{0, 0}}) {
    auto d = qxtest::DrawPreview(Exe(), classic, box.first, box.second);
    ASSERT_EQ(d.Result, 1) << box.first;
    ASSERT_NE(d.Bitmap, nullptr) << box.first;
    EXPECT_EQ(d.Cx, 32);
    EXPECT_EQ(d.Cy, 32);
    EXPECT_GT((qxtest::PixelAt(*d.Bitmap, 16, 0) >> 16) & 0xFF, 180u);
    EXPECT_GT(qxtest::PixelAt(*d.Bitmap, 16, 31) & 0xFF, 180u);
  }
  // A box smaller than the icon caps each side.
  auto small = qxtest::DrawPreview(Exe(), classic, 20, 10);
  ASSERT_EQ(small.Result, 1);
  EXPECT_EQ(small.Cx, 20);
  EXPECT_EQ(small.Cy, 10);
  // The thumbnail of the signed program behind an odd prefix, read through the reader.
  const auto signedProgram = Fixture("exe_signed.exe");
  const auto image = Concat({Filler(513, 2), signedProgram, Filler(100, 3)});
  for (const auto& box : {std::pair{140, 100}, std::pair{0, 0}}) {
    auto t = qxtest::DrawThumbnail(Exe(), image, 513, signedProgram.size(), box.first, box.second);
    ASSERT_EQ(t.Result, 1);
    ASSERT_NE(t.Bitmap, nullptr);
    EXPECT_EQ(t.Cx, 32);
    EXPECT_EQ(t.Cy, 32);
    EXPECT_EQ(qxtest::PixelAt(*t.Bitmap, 0, 0) >> 24, 0xFFu);  // drawn opaque
  }
  // The PNG icon (256 x 256, cyan at the top) fitted into the box, natural at 0 x 0.
  const auto png = Fixture("exe_png_icon.exe");
  auto fitted = qxtest::DrawPreview(Exe(), png, 140, 100);
  ASSERT_EQ(fitted.Result, 1);
  EXPECT_EQ(fitted.Cx, 100);
  EXPECT_EQ(fitted.Cy, 100);
  auto natural = qxtest::DrawPreview(Exe(), png, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  EXPECT_EQ(natural.Cx, 256);
  EXPECT_EQ(qxtest::PixelAt(*natural.Bitmap, 128, 0) & 0xFFFFFF, 0x00FFFFu);
  // A library's icon draws as well (only its measuring refuses it).
  EXPECT_EQ(qxtest::DrawPreview(Exe(), Fixture("exe_library.dll"), 140, 100).Result, 1);
}

TEST(ExePlugin, WhatTheMaskLeavesTransparentIsWhiteInThumbnailsAndClearInPreviews) {
  // The classic icon's image lies in the program as windres copied it from the icon file; its
  // mask (after the 40-byte header, 16 palette entries and 32 rows of 16 bytes) gets its first
  // stored row, the bottom one, set: transparent.
  auto program = Fixture("exe_classic_icon.exe");
  const auto icon = Fixture("ico_4bit.ico");
  const std::vector<uint8_t> image(icon.begin() + 22, icon.end());
  const auto at = std::search(program.begin(), program.end(), image.begin(), image.end());
  ASSERT_NE(at, program.end());
  const size_t mask = static_cast<size_t>(at - program.begin()) + 40 + 64 + 16 * 32;
  for (size_t i = 0; i < 4; ++i) program[mask + i] = 0xFF;

  const auto thumbnail = qxtest::DrawThumbnail(Exe(), program, 0, program.size(), 140, 100);
  ASSERT_EQ(thumbnail.Result, 1);
  EXPECT_EQ(qxtest::PixelAt(*thumbnail.Bitmap, 5, 31), 0xFFFFFFFFu);
  EXPECT_EQ(qxtest::PixelAt(*thumbnail.Bitmap, 5, 30) >> 24, 0xFFu);
  EXPECT_NE(qxtest::PixelAt(*thumbnail.Bitmap, 5, 30), 0xFFFFFFFFu);
  const auto preview = qxtest::DrawPreview(Exe(), program, 0, 0);
  ASSERT_EQ(preview.Result, 1);
  EXPECT_EQ(qxtest::PixelAt(*preview.Bitmap, 5, 31) >> 24, 0u);
  EXPECT_EQ(qxtest::PixelAt(*preview.Bitmap, 5, 30) >> 24, 0xFFu);
}

TEST(ExePlugin, NoIconNoBitmap) {
  EXPECT_EQ(qxtest::DrawPreview(Exe(), Fixture("exe_console.exe"), 140, 100).Result, 0);
  EXPECT_EQ(qxtest::DrawPreview(Exe(), Fixture("exe_console.exe"), 0, 0).Result, 0);
  // Resources cut off by the end of the data.
  const auto classic = Fixture("exe_classic_icon.exe");
  const std::vector<uint8_t> cut(classic.begin(), classic.begin() + 0x3810);
  EXPECT_EQ(qxtest::DrawPreview(Exe(), cut, 140, 100).Result, 0);
  // No box pointers.
  auto proc = Exe().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  PluginBitmap* bitmap = nullptr;
  int32_t cx = 140;
  EXPECT_EQ(proc(classic.data(), classic.size(), &bitmap, &cx, nullptr), 0);
  EXPECT_EQ(bitmap, nullptr);
}

}  // namespace exetest
