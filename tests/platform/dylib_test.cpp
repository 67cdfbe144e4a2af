/*
 * Exercises a wrapper around the dynamic loader: loading, symbol lookup, moving, unloading and the
 * errors each failure leaves behind. The C math library serves as the real library, first by its
 * bare name and then, through MathLibraryFile, by its resolved file path, which LoadInspected
 * needs. The last test covers the ownership and permission rules of DescribeUntrustedPath, which
 * reports a problem as text and returns an empty string when it finds none.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/qx_dylib.h"
#include "platform/qx_error.h"
#include "test_support.h"

namespace {

using namespace qx;

// The C math library is on every system this runs on: a real library to load.
constexpr const char* kMathLibrary = "libm.so.6";

TEST(DynamicLibrary, LoadsAndFindsSymbols) {
  CDynamicLibrary lib;
  ASSERT_TRUE(lib.Load(std::string(kMathLibrary))) << lib.GetLastErrorText();
  EXPECT_TRUE(lib.IsLoaded());
  auto cosine = lib.GetFunction<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // A successful load and lookup leave the error text empty, so the text checked next must come
  // from the failed lookup.
  EXPECT_EQ(lib.GetLastErrorText(), "");

  EXPECT_EQ(lib.GetSymbol("GetSupportFormat"), nullptr);
  EXPECT_FALSE(lib.GetLastErrorText().empty());
  EXPECT_EQ(GetLastErrorCode(), kErrProcNotFound);

  // A move hands over the loaded library: the source reports itself unloaded, and the new owner
  // can still look up symbols.
  CDynamicLibrary moved(std::move(lib));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
  EXPECT_NE(moved.GetSymbol("sqrt"), nullptr);
  moved.Unload();
  EXPECT_FALSE(moved.IsLoaded());
  // After Unload a lookup returns null, even for a symbol found just before.
  EXPECT_EQ(moved.GetSymbol("sqrt"), nullptr);
}

TEST(DynamicLibrary, AMissingLibraryFailsWithItsErrorText) {
  CDynamicLibrary lib;
  EXPECT_FALSE(lib.Load(std::wstring(L"/nonexistent/type/fmt_none.so")));
  EXPECT_FALSE(lib.IsLoaded());
  // The text has to name the file, so a user can tell which library failed.
  EXPECT_NE(lib.GetLastErrorText().find("fmt_none.so"), std::string::npos) << lib.GetLastErrorText();
  EXPECT_EQ(GetLastErrorCode(), kErrModNotFound);
  EXPECT_FALSE(lib.Load(std::string()));
}

// The file of the C math library, as the dynamic loader found it (links resolved).
std::string MathLibraryFile() {
  void* handle = dlopen(kMathLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return "";
  link_map* map = nullptr;
  std::string path;
  // The name belongs to the loader's record of the library, so it is copied into a string before
  // dlclose.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  dlclose(handle);
  // Links are resolved because DescribeUntrustedPath refuses a symbolic link, as the last test
  // shows.
  return path.empty() ? path : std::filesystem::canonical(path).string();
}

TEST(DynamicLibrary, LoadInspectedLoadsOnlyASharedObjectWithTheRequiredExports) {
  const std::string libm = MathLibraryFile();
  ASSERT_FALSE(libm.empty());
  if (!DescribeUntrustedPath(libm, false).empty()) GTEST_SKIP() << libm << " is not owned by root here";
  // The flag in each required export asks for a 4-byte datum instead of a function. An empty
  // reason is found in every string, so the rows that load make no demand on the error text.
  struct Row {
    std::vector<RequiredExport> required;
    bool loads;
    const char* reason;
  } rows[] = {
      {{}, true, ""},
      {{{"cos", false}, {"sqrt", false}}, true, ""},
      {{{"cos", true}}, false, "does not export cos"},  // a function, not a 4-byte datum
      {{{"cos", false}, {"GetSupportFormat", false}}, false, "does not export GetSupportFormat"},
  };
  for (const Row& row : rows) {
    CDynamicLibrary lib;
    EXPECT_EQ(lib.LoadInspected(libm, row.required), row.loads) << lib.GetLastErrorText();
    EXPECT_EQ(lib.IsLoaded(), row.loads);
    EXPECT_NE(lib.GetLastErrorText().find(row.reason), std::string::npos) << lib.GetLastErrorText();
  }
  CDynamicLibrary lib;
  // A vetter has the last word before loading.
  EXPECT_FALSE(lib.LoadInspected(libm, {}, [](const SharedObjectInspection&) { return "vetoed"; }));
  EXPECT_EQ(lib.GetLastErrorText(), "vetoed");
  // Never through the library search path, and never a missing file.
  EXPECT_FALSE(lib.LoadInspected(kMathLibrary, {}));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  EXPECT_FALSE(lib.LoadInspected("/nonexistent/libnone.so", {}));
  EXPECT_FALSE(lib.IsLoaded());
}

TEST(DynamicLibrary, TrustRulesForFilesAndFolders) {
  qxtest::ScratchDir dir;
  const std::filesystem::path file = dir / "lib.so";
  std::ofstream(file) << "x";
  const std::filesystem::path link = dir / "link.so";
  std::filesystem::create_symlink(file, link);
  struct Row {
    std::string path;
    mode_t mode;  // 0: leave
    bool wantDirectory;
    const char* problem;
  } rows[] = {
      {file.string(), 0755, false, ""},
      {file.string(), 0775, false, "writable by other users"},
      {file.string(), 0646, false, "writable by other users"},
      {file.string(), 0755, true, "not a folder"},
      {link.string(), 0, false, "not a regular file"},
      {dir.Path().string(), 0700, true, ""},
      {dir.Path().string(), 0700, false, "not a regular file"},
      {(dir / "missing").string(), 0, false, "cannot be examined"},
      {"", 0, true, "cannot be examined"},
  };
  // Rows run in order and modes stay set between them. The link row comes after the file was put
  // back to 0755, so the link itself is the reason for its refusal. 0775 fails on the group's
  // write bit and 0646 on the one for others.
  for (const Row& row : rows) {
    if (row.mode != 0) chmod(row.path.c_str(), row.mode);
    EXPECT_EQ(DescribeUntrustedPath(row.path, row.wantDirectory), row.problem) << row.path << " " << row.mode;
  }
  // Only root can give a file away. The mode is set to 0755 first, leaving the owner as the only
  // thing to object to.
  if (geteuid() == 0) {
    chmod(file.c_str(), 0755);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(DescribeUntrustedPath(file.string(), false), "owned by another user");
  }
}

}  // namespace
