// The application object, the program's skin and the language files, set up once before
// every test of this binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/app_environment.h"
#include "common/language/language.h"
#include "common_ui_test_support.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "ui/skin_embed.h"

QXR_DECLARE_SKIN(app_msg_test);
QXR_DECLARE_SKIN(app_msg_bare);

namespace msgtest {

void UseBuildLanguageFiles() {
  std::string bin;
  if (const char* b = std::getenv("QXR_BINARY_DIR")) {
    bin = std::string(b) + "/bin";
  } else {
    bin = (std::filesystem::path(qx::GetExecutablePath()).parent_path().parent_path() / "bin").string();
  }
  SetProgramFolderFromExecutablePath(qx::Utf8ToWide(bin + "/QXRecovery"));
  g_nLanguageCodePage = 1252;
  g_strLanguageCache.Clear();
}

void UseProgramSkin() {
  size_t size = 0;
  const unsigned char* bytes = qxr_skin_app_msg_test(&size);
  ASSERT_TRUE(CPaintManagerUI::SetResourceZip(bytes, size));
}

void UseBareSkin() {
  size_t size = 0;
  const unsigned char* bytes = qxr_skin_app_msg_bare(&size);
  ASSERT_TRUE(CPaintManagerUI::SetResourceZip(bytes, size));
}

namespace {

class CommonUiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // ctest sets it too; a hand-run test needs no display
    static int argc = 1;
    static char arg0[] = "test_app_common_ui";
    static char* argv[] = {arg0, nullptr};
    CUiApplication::Init(argc, argv);
    UseProgramSkin();
    UseBuildLanguageFiles();
  }
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new CommonUiEnvironment);

}  // namespace
}  // namespace msgtest
