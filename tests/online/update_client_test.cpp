// Construction of the update client: the updater library from the program folder.
#include "online/update_client.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateClientTest, LoadsTheUpdaterLibraryByItsNamesFromTheProgramFolder) {
  for (const char* name : kUpdaterLibraryNames) {
    SCOPED_TRACE(name);
    qxtest::ScratchDir dir;
    fs::copy_file(QXR_TEST_KORVANE_PATH, dir / name);
    CUpdate update(dir.Path().string());
    ASSERT_TRUE(update.HasUpdaterLibrary());
    EXPECT_EQ(update.m_hUpdaterLib.GetPath(), (dir / name).string());
    auto* loads = static_cast<int*>(update.m_hUpdaterLib.GetSymbol("g_korvaneStubLoads"));
    ASSERT_NE(loads, nullptr);
    EXPECT_GE(*loads, 1);  // its initialiser ran
    EXPECT_EQ(update.m_bFullCheck, 0);
    EXPECT_EQ(update.m_hOwner, qx::kNoWindow);
    EXPECT_TRUE(update.GetNewVersion().empty());
    EXPECT_TRUE(update.GetInformation().empty());
  }
}

// A missing or broken library is only traced; the client is built all the same.
TEST(UpdateClientTest, MissingOrBrokenLibraryIsNoFailure) {
  qxtest::ScratchDir dir;
  {
    CUpdate update(dir.Path().string());
    EXPECT_FALSE(update.HasUpdaterLibrary());
  }
  std::ofstream(dir / "libKorvane.so") << "not a library";
  {
    CUpdate update(dir.Path().string());
    EXPECT_FALSE(update.HasUpdaterLibrary());
  }
  {
    CUpdate update("");
    EXPECT_FALSE(update.HasUpdaterLibrary());
  }
  // Only the program folder is looked at: a library elsewhere on the search path is not
  // taken (the test binary's folder holds none either).
  EXPECT_FALSE(g_Update.HasUpdaterLibrary());
}

using Bytes = std::vector<uint8_t>;

Bytes StubBytes() {
  std::ifstream in(QXR_TEST_KORVANE_PATH, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The updater library is loaded by the rules of the format plug-ins: a program folder and a
// file nobody else can have placed or changed, and a shared object of this machine. A refused
// file never runs: its initialiser would leave a marker.
TEST(UpdateClientTest, UpdaterLibraryObeysTheRulesOfThePlugins) {
  const bool root = geteuid() == 0;
  const Bytes good = StubBytes();
  ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
  using Change = std::function<bool(const fs::path& folder, const fs::path& library)>;
  auto setBytes = [](std::function<void(Bytes*)> damage) -> Change {
    return [damage](const fs::path&, const fs::path& library) {
      Bytes bytes = StubBytes();
      damage(&bytes);
      std::ofstream(library, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      return true;
    };
  };
  struct Row {
    const char* name;
    Change change;  // false: cannot be done here
    bool loads;
  } rows[] = {
      {"trusted", [](const fs::path&, const fs::path&) { return true; }, true},
      {"program folder writable by group",
       [](const fs::path& folder, const fs::path&) { return chmod(folder.c_str(), 0770) == 0; }, false},
      {"program folder writable by others",
       [](const fs::path& folder, const fs::path&) { return chmod(folder.c_str(), 0757) == 0; }, false},
      {"program folder of another user",
       [root](const fs::path& folder, const fs::path&) {
         return root && chown(folder.c_str(), 65534, 65534) == 0;
       },
       false},
      {"library writable by others",
       [](const fs::path&, const fs::path& library) { return chmod(library.c_str(), 0757) == 0; }, false},
      {"library of another user",
       [root](const fs::path&, const fs::path& library) {
         return root && chown(library.c_str(), 65534, 65534) == 0;
       },
       false},
      {"library is a link",
       [](const fs::path& folder, const fs::path& library) {
         fs::rename(library, folder / "real.so");
         fs::create_symlink(folder / "real.so", library);
         return true;
       },
       false},
      {"library is a folder",
       [](const fs::path&, const fs::path& library) {
         fs::remove(library);
         return fs::create_directory(library);
       },
       false},
      {"library is a named pipe",  // refused without blocking on the open
       [](const fs::path&, const fs::path& library) {
         fs::remove(library);
         return mkfifo(library.c_str(), 0755) == 0;
       },
       false},
      {"an executable",
       setBytes([](Bytes* b) { reinterpret_cast<Elf64_Ehdr*>(b->data())->e_type = ET_EXEC; }), false},
      {"a 32-bit file", setBytes([](Bytes* b) { (*b)[EI_CLASS] = ELFCLASS32; }), false},
      {"another machine",
       setBytes([](Bytes* b) { reinterpret_cast<Elf64_Ehdr*>(b->data())->e_machine = EM_AARCH64; }), false},
      {"truncated", setBytes([](Bytes* b) { b->resize(b->size() / 2); }), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qxtest::ScratchDir dir;
    const fs::path library = dir / "libKorvane.so";
    fs::copy_file(QXR_TEST_KORVANE_PATH, library);
    chmod(library.c_str(), 0755);
    if (!row.change(dir.Path(), library)) {
      std::cout << "[ SKIPPED  ] " << row.name << ": needs root to give a file to another user\n";
      continue;
    }
    qxtest::ScratchDir markers;
    setenv("QXR_MARKER_DIR", markers.Path().c_str(), 1);
    {
      CUpdate update(dir.Path().string());
      EXPECT_EQ(update.HasUpdaterLibrary(), row.loads);
    }
    unsetenv("QXR_MARKER_DIR");
    EXPECT_EQ(fs::exists(markers / "korvane"), row.loads);
    chmod(dir.Path().c_str(), 0700);
  }
}

}  // namespace
