#include <gtest/gtest.h>

#include <utility>

#include "platform/qx_dylib.h"
#include "platform/qx_error.h"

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
  EXPECT_EQ(lib.GetLastErrorText(), "");

  EXPECT_EQ(lib.GetSymbol("GetSupportFormat"), nullptr);
  EXPECT_FALSE(lib.GetLastErrorText().empty());
  EXPECT_EQ(GetLastErrorCode(), kErrProcNotFound);

  CDynamicLibrary moved(std::move(lib));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
  EXPECT_NE(moved.GetSymbol("sqrt"), nullptr);
  moved.Unload();
  EXPECT_FALSE(moved.IsLoaded());
  EXPECT_EQ(moved.GetSymbol("sqrt"), nullptr);
}

TEST(DynamicLibrary, AMissingLibraryFailsWithItsErrorText) {
  CDynamicLibrary lib;
  EXPECT_FALSE(lib.Load(std::wstring(L"/nonexistent/type/fmt_none.so")));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_NE(lib.GetLastErrorText().find("fmt_none.so"), std::string::npos) << lib.GetLastErrorText();
  EXPECT_EQ(GetLastErrorCode(), kErrModNotFound);
  EXPECT_FALSE(lib.Load(std::string()));
}

}  // namespace
