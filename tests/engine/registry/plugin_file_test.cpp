// Which files of the "type" folder are loaded: each file is inspected before it is loaded, so
// no code of a file that is not a plug-in of this program runs. Every stand-in here leaves a
// marker file when any of its code runs (dummy_plugin.cpp, marker_code.cpp).
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/registry/FormatPluginRegistry.h"
#include "engine/registry/PluginFolder.h"
#include "engine/registry/PluginModule.h"
#include "platform/qx_elfcheck.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they rely on the bytes.
Bytes ReadBuilt(const std::string& fileName) {
  std::ifstream in(fs::path(QXR_DUMMY_PLUGIN_DIR) / fileName, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points QXR_MARKER_DIR at a folder of its own while it lives.
class MarkerDir {
 public:
  // The initialisers read the variable while the library is being loaded, so a MarkerDir must
  // exist before the load it watches. The member m_dir is already constructed when this body runs.
  MarkerDir() { setenv("QXR_MARKER_DIR", m_dir.Path().c_str(), 1); }
  // The variable is removed, not set back to an earlier value, so two of these objects must not
  // overlap.
  ~MarkerDir() { unsetenv("QXR_MARKER_DIR"); }
  bool Has(const std::string& name) const { return fs::exists(m_dir / name); }
  // Stricter than Has: a marker of any name counts, so a test need not know which name the code
  // would leave.
  bool Empty() const { return fs::is_empty(m_dir.Path()); }

 private:
  qxtest::ScratchDir m_dir;
};

// A program folder with a "type" folder, both trusted.
class TrustedProgramFolder {
 public:
  TrustedProgramFolder() {
    fs::create_directory(Type());
    // Set explicitly because the mode create_directory gives depends on the umask, and a folder
    // that others can write is refused.
    chmod(Type().c_str(), 0755);
  }
  const fs::path& Path() const { return m_dir.Path(); }
  fs::path Type() const { return m_dir.Path() / "type"; }
  std::wstring Wide() const { return qx::Utf8ToWide(m_dir.Path().string()); }
  // Writes the bytes under the given name and returns the full path, the form CPluginModule::Load
  // needs, since it refuses a name without a folder.
  std::string Put(const std::string& name, const Bytes& bytes) const {
    const fs::path to = Type() / name;
    qxtest::WriteFileBytes(to, bytes);
    chmod(to.c_str(), 0755);
    return to.string();
  }

 private:
  qxtest::ScratchDir m_dir;
};

Elf64_Ehdr Header(const Bytes& file) {
  Elf64_Ehdr header;
  // Copied, not cast, because the vector holds plain bytes and no Elf64_Ehdr object. The file must
  // have at least the 64 bytes of the header; callers pass complete copies of a built plug-in.
  std::memcpy(&header, file.data(), sizeof(header));
  return header;
}
void SetHeader(Bytes* file, const Elf64_Ehdr& header) { std::memcpy(file->data(), &header, sizeof(header)); }

// The offset of the header of the first section of a type.
size_t SectionHeaderOffset(const Bytes& file, uint32_t type) {
  const Elf64_Ehdr header = Header(file);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    // Section headers lie one after another from e_shoff, 64 bytes each, so the header with index
    // 3 is at e_shoff + 192. The offsets are used unchecked, so the file must still be undamaged
    // here.
    const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    Elf64_Shdr section;
    std::memcpy(&section, file.data() + at, sizeof(section));
    if (section.sh_type == type) return at;
  }
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and a placeholder returned. Offset 0 is the ELF header, never a section header.
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

// Changes one field of the first section header of a type.
template <typename Field>
std::function<void(Bytes*)> PatchSection(uint32_t type, Field Elf64_Shdr::*field, Field value) {
  // The captures are copies because the returned function is stored in a table row and runs long
  // after this call has ended.
  return [=](Bytes* file) {
    const size_t at = SectionHeaderOffset(*file, type);
    Elf64_Shdr section;
    std::memcpy(&section, file->data() + at, sizeof(section));
    // Only the chosen field changes. The rest of the header stays valid, so a refusal can be put
    // down to this one value.
    section.*field = value;
    std::memcpy(file->data() + at, &section, sizeof(section));
  };
}

// Callers name Field explicitly: constants such as EM_AARCH64 are plain ints, and deduction from
// both arguments would find two different types.
template <typename Field>
std::function<void(Bytes*)> PatchHeader(Field Elf64_Ehdr::*field, Field value) {
  return [=](Bytes* file) {
    Elf64_Ehdr header = Header(*file);
    header.*field = value;
    SetHeader(file, header);
  };
}

// The header of an ELF file of the 32-bit x86 machine, type shared object.
Bytes Elf32SharedObjectHeader() {
  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_386;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf32_Ehdr);
  // The 52-byte header is followed by 256 zero bytes, 308 in all. That is more than a 64-bit
  // header needs, so the file must be refused for its class and not for its length.
  Bytes bytes(sizeof(header) + 256, 0);
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

TEST(PluginFile, OnlyFilesWithEveryRequiredExportAreLoadedAndNothingElseRuns) {
  struct Row {
    const char* builtFile;  // in the stand-ins' folder
    const char* marker;     // the name its code leaves
    bool loads;
    const char* reason;  // part of the refusal's reason
  } rows[] = {
      {"fmt_alpha.so", "fmt_alpha", true, ""},
      // The thumbnail and preview functions are optional.
      {"fmt_nopreview.so", "fmt_nopreview", true, ""},
      {"fmt_noabi.so", "fmt_noabi", false, "does not export QxrPluginAbiVersion"},
      {"fmt_oldabi.so", "fmt_oldabi", false, "plug-in interface version"},
      {"fmt_noformat.so", "fmt_noformat", false, "does not export GetSupportFormat"},
      {"fmt_no_isfilesigsimple.so", "fmt_no_isfilesigsimple", false, "does not export IsFileSigSimple"},
      {"fmt_no_cangetfilelenimmediately.so", "fmt_no_cangetfilelenimmediately", false,
       "does not export CanGetFileLenImmediately"},
      {"fmt_no_hasthumbnail.so", "fmt_no_hasthumbnail", false, "does not export HasThumbnail"},
      {"fmt_no_hasthumbnailbitmap.so", "fmt_no_hasthumbnailbitmap", false,
       "does not export HasThumbnailBitmap"},
      {"fmt_no_getfilesizeatonce.so", "fmt_no_getfilesizeatonce", false, "does not export GetFileSizeAtOnce"},
      {"fmt_no_getfilesign.so", "fmt_no_getfilesign", false, "does not export GetFileSign"},
      {"fmt_no_getrawfileinfo.so", "fmt_no_getrawfileinfo", false, "does not export GetRawFileInfo"},
      {"fmt_marker.so", "fmt_marker", false, "does not export QxrPluginAbiVersion"},
      {"fmt_exec", "fmt_exec", false, "an executable"},
      {"fmt_pie", "fmt_pie", false, "position-independent executable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.builtFile);
    const Bytes bytes = ReadBuilt(row.builtFile);
    ASSERT_FALSE(bytes.empty());
    TrustedProgramFolder program;
    const std::string path = program.Put("fmt_case.so", bytes);
    // Created before the load, because the initialisers run inside Load.
    MarkerDir markers;
    std::string whyNot;
    auto module = CPluginModule::Load(path, &whyNot);
    EXPECT_EQ(module != nullptr, row.loads) << whyNot;
    // Checked in both directions: the marker is there exactly when the file was loaded.
    EXPECT_EQ(markers.Has(row.marker), row.loads);
    if (!row.loads) {
      // The reason is compared as well, so that a file refused for some other cause does not pass.
      EXPECT_NE(whyNot.find(row.reason), std::string::npos) << whyNot;
    }
  }
}

TEST(PluginFile, DamagedCopiesOfAPluginAreRefusedBeforeAnyOfItsCodeRuns) {
  const Bytes good = ReadBuilt("fmt_alpha.so");
  // The cuts below keep at most 64 bytes or a share of the file; a very small file would make them
  // meaningless.
  ASSERT_GT(good.size(), 4096u);
  // Used as an offset, the size is the first position outside the file, the smallest value that
  // must fail. The offset UINT64_MAX - 8 tests for wrap-around instead: adding the 64 bytes of one
  // section header gives 55, which a plain sum would take for a place inside the file.
  const uint64_t size = good.size();
  struct Row {
    const char* name;
    std::function<void(Bytes*)> damage;
    const char* reason;
  } rows[] = {
      {"text", [](Bytes* f) { *f = Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'}; }, "not an ELF file"},
      {"empty", [](Bytes* f) { f->clear(); }, "not an ELF file"},
      {"32-bit header", [](Bytes* f) { *f = Elf32SharedObjectHeader(); }, "32-bit"},
      {"class byte 32-bit", [](Bytes* f) { (*f)[EI_CLASS] = ELFCLASS32; }, "32-bit"},
      {"other byte order", [](Bytes* f) { (*f)[EI_DATA] = ELFDATA2MSB; }, "byte order"},
      {"other machine", PatchHeader<Elf64_Half>(&Elf64_Ehdr::e_machine, EM_AARCH64), "another machine"},
      {"relocatable object", PatchHeader<Elf64_Half>(&Elf64_Ehdr::e_type, ET_REL), "not a shared object"},
      {"executable type", PatchHeader<Elf64_Half>(&Elf64_Ehdr::e_type, ET_EXEC), "an executable"},
      {"cut in the identity", [](Bytes* f) { f->resize(10); }, "not an ELF file"},
      {"cut in the header", [](Bytes* f) { f->resize(40); }, "truncated ELF header"},
      {"cut after the header", [](Bytes* f) { f->resize(sizeof(Elf64_Ehdr)); }, "outside the file"},
      {"cut in half", [size](Bytes* f) { f->resize(size / 2); }, "outside the file"},
      {"last byte cut", [size](Bytes* f) { f->resize(size - 1); }, "outside the file"},
      {"section headers past the end", PatchHeader<Elf64_Off>(&Elf64_Ehdr::e_shoff, size), "section headers"},
      {"section headers far out", PatchHeader<Elf64_Off>(&Elf64_Ehdr::e_shoff, UINT64_MAX - 8),
       "section headers"},
      {"huge section count", PatchHeader<Elf64_Half>(&Elf64_Ehdr::e_shnum, 0xFEFF), "section headers"},
      {"no section count", PatchHeader<Elf64_Half>(&Elf64_Ehdr::e_shnum, 0), "section headers"},
      {"program headers past the end", PatchHeader<Elf64_Off>(&Elf64_Ehdr::e_phoff, size), "program headers"},
      {"huge program header count", PatchHeader<Elf64_Half>(&Elf64_Ehdr::e_phnum, 0xFFFE), "program headers"},
      {"symbols past the end", PatchSection<Elf64_Off>(SHT_DYNSYM, &Elf64_Shdr::sh_offset, size + 64),
       "dynamic symbol table"},
      {"huge symbol table", PatchSection<Elf64_Xword>(SHT_DYNSYM, &Elf64_Shdr::sh_size, 1ull << 40),
       "dynamic symbol table"},
      {"symbol names nowhere", PatchSection<Elf64_Word>(SHT_DYNSYM, &Elf64_Shdr::sh_link, 0xFFF0),
       "dynamic symbol table"},
      {"symbol entry size", PatchSection<Elf64_Xword>(SHT_DYNSYM, &Elf64_Shdr::sh_entsize, 7),
       "dynamic symbol table"},
      {"dynamic section past the end", PatchSection<Elf64_Off>(SHT_DYNAMIC, &Elf64_Shdr::sh_offset, size),
       "dynamic section"},
      {"renamed export",
       [](Bytes* f) {
         // The length given includes the terminating zero, 15 bytes in all, so a longer name that
         // merely starts with this one does not match.
         const std::string name("GetRawFileInfo", sizeof("GetRawFileInfo"));
         auto at = std::search(f->begin(), f->end(), name.begin(), name.end());
         // A fatal assertion here leaves only this lambda. Index 13, changed below, is the last
         // letter: the name becomes "GetRawFileInfX", and since its length is kept, no offset in
         // the file moves.
         ASSERT_NE(at, f->end());
         *(at + 13) = 'X';
       },
       "does not export GetRawFileInfo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row damages a fresh copy, so the effects never add up.
    Bytes damaged = good;
    row.damage(&damaged);
    TrustedProgramFolder program;
    const std::string path = program.Put("fmt_damaged.so", damaged);
    MarkerDir markers;
    std::string whyNot;
    EXPECT_EQ(CPluginModule::Load(path, &whyNot), nullptr);
    EXPECT_NE(whyNot.find(row.reason), std::string::npos) << whyNot;
    // No marker of any name may exist. A check made only after loading the library would come too
    // late, as the initialisers would have run by then.
    EXPECT_TRUE(markers.Empty());
  }
}

// Random damage to the parts of the file the inspection reads: every result is a clean answer
// (run under the address sanitizer, any read outside the bytes shows).
TEST(PluginFile, RandomDamageGivesACleanAnswer) {
  const Bytes good = ReadBuilt("fmt_alpha.so");
  ASSERT_FALSE(good.empty());
  const Elf64_Ehdr header = Header(good);
  // The second region chosen below runs from the section header table to the end of the file.
  const size_t tableStart = header.e_shoff;
  // The fixed seed repeats the same damage on every run, so a failure can be reproduced. The
  // numbers are reduced with % because the results of the standard distributions differ between
  // libraries.
  std::mt19937 random(20261217);
  size_t refused = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = good;
    // One to eight bytes are replaced in each round.
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // The file header, the section header table, or anywhere.
      const size_t region = random() % 3;
      // The headers get two thirds of the hits although they are a small part of the file; evenly
      // spread damage would mostly land in code and data.
      size_t at = region == 0   ? random() % sizeof(Elf64_Ehdr)
                  : region == 1 ? tableStart + random() % (good.size() - tableStart)
                                : random() % good.size();
      // The new value may equal the old one, so a round can leave the file intact. That is why no
      // single round is expected to be refused.
      damaged[at] = static_cast<uint8_t>(random());
    }
    // Every fifth round, 80 of the 400, also cuts the file to a random length, which may be 0.
    if (round % 5 == 0) damaged.resize(random() % damaged.size());
    // The inspection works on bytes in memory. Nothing is loaded, so damaged code cannot run.
    const qx::SharedObjectInspection inspection =
        qx::InspectSharedObject(damaged.data(), damaged.size(), GetRequiredPluginExports());
    // A refusal always carries a reason, and an accepted file never does.
    EXPECT_EQ(inspection.Ok, inspection.Problem.empty());
    if (!inspection.Ok) ++refused;
  }
  // Guards against a test that passes without the damage ever being noticed.
  EXPECT_GT(refused, 0u);
}

// The program folder, the "type" folder and the files obey one set of rules: nobody but the
// user running the program or root can have placed or changed them.
TEST(PluginFile, ProgramFolderTypeFolderAndFilesMustBeTrusted) {
  const Bytes good = ReadBuilt("fmt_alpha.so");
  // Only root can give a file to another user; without it those rows are skipped.
  const bool root = geteuid() == 0;
  struct Row {
    const char* name;
    std::function<bool(const TrustedProgramFolder&, const std::string& file)> change;  // false: cannot here
    bool loads;
  } rows[] = {
      {"all trusted", [](const TrustedProgramFolder&, const std::string&) { return true; }, true},
      {"program folder writable by group",
       [](const TrustedProgramFolder& p, const std::string&) { return chmod(p.Path().c_str(), 0775) == 0; },
       false},
      {"program folder writable by others",
       [](const TrustedProgramFolder& p, const std::string&) { return chmod(p.Path().c_str(), 0757) == 0; },
       false},
      {"program folder of another user",
       [root](const TrustedProgramFolder& p, const std::string&) {
         // Without root the chown is not even tried, and the false result makes the loop skip the
         // row.
         return root && chown(p.Path().c_str(), 65534, 65534) == 0;
       },
       false},
      {"type folder writable by others",
       [](const TrustedProgramFolder& p, const std::string&) { return chmod(p.Type().c_str(), 0777) == 0; },
       false},
      {"type folder of another user",
       [root](const TrustedProgramFolder& p, const std::string&) {
         return root && chown(p.Type().c_str(), 65534, 65534) == 0;
       },
       false},
      {"type folder is a link",
       [](const TrustedProgramFolder& p, const std::string&) {
         // The real folder keeps its mode, owner and file, so the link itself is the only reason
         // left to refuse.
         fs::rename(p.Type(), p.Path() / "real");
         fs::create_directory_symlink(p.Path() / "real", p.Type());
         return true;
       },
       false},
      {"file writable by group",
       [](const TrustedProgramFolder&, const std::string& f) { return chmod(f.c_str(), 0775) == 0; }, false},
      {"file of another user",
       [root](const TrustedProgramFolder&, const std::string& f) {
         return root && chown(f.c_str(), 65534, 65534) == 0;
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrustedProgramFolder program;
    const std::string file = program.Put("fmt_alpha.so", good);
    // The change comes after the plug-in is in place, so each row starts from a folder that would
    // load and spoils one thing.
    if (!row.change(program, file)) {
      std::cout << "[ SKIPPED  ] " << row.name << ": needs root to give a file to another user\n";
      continue;
    }
    MarkerDir markers;
    std::vector<std::wstring> reported;
    CFormatPluginRegistry registry;
    registry.SetErrorReporter([&](const wchar_t* key) { reported.push_back(key); });
    registry.LoadPlugins(program.Wide());
    // The one file either loads or does not; a refusal of a folder and a refusal of the file look
    // the same from here.
    EXPECT_EQ(registry.GetModuleCount(), row.loads ? 1u : 0u);
    // With a single plug-in, its refusal leaves nothing loaded, and that is what gets reported.
    EXPECT_EQ(reported.empty(), row.loads);
    // Checked before the listing below, so that a marker found here comes from the registry's own
    // load.
    EXPECT_EQ(markers.Has("fmt_alpha"), row.loads);
    std::vector<std::wstring> listed;
    // Listing must follow the same rules as loading; otherwise it would name formats that the
    // registry then refuses.
    EnumPluginFormats(program.Wide(), &listed);
    EXPECT_EQ(listed.size(), row.loads ? 1u : 0u);
    registry.Unload();
    // Restore what the scratch folder needs to be removed.
    chmod(program.Path().c_str(), 0700);
  }
}

// A file is loaded only through a path with a folder, never looked for on the library search
// path, and never through a link.
TEST(PluginFile, PathsWithoutAFolderAndLinksAreNotLoaded) {
  const Bytes good = ReadBuilt("fmt_alpha.so");
  TrustedProgramFolder program;
  const std::string path = program.Put("fmt_alpha.so", good);
  // The target is a plug-in that loads by its own path, so only the link can be the reason for the
  // refusal.
  fs::create_symlink(path, program.Type() / "fmt_link.so");
  MarkerDir markers;
  std::string whyNot;
  // The dynamic loader looks up a name without a slash on its search path, where a file from quite
  // another folder could answer.
  EXPECT_EQ(CPluginModule::Load("fmt_alpha.so", &whyNot), nullptr);
  EXPECT_NE(whyNot.find("without a folder"), std::string::npos) << whyNot;
  EXPECT_EQ(CPluginModule::Load((program.Type() / "fmt_link.so").string(), &whyNot), nullptr);
  // Must stay before the load below, which does leave a marker.
  EXPECT_TRUE(markers.Empty());
  // The same file loads by its full path, which shows that the two refusals were about the path
  // and not the content.
  EXPECT_NE(CPluginModule::Load(path, &whyNot), nullptr) << whyNot;
}

}  // namespace
