// The application object and the test skin, set up once before every test of this binary.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/skin_embed.h"
#include "ui_test_support.h"

QXR_DECLARE_SKIN(test);

namespace {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // ctest sets it too; a hand-run test needs no display
    static int argc = 1;
    static char arg0[] = "test_ui";
    static char* argv[] = {arg0, nullptr};
    qx::ui::CUiApplication::Init(argc, argv);
    size_t size = 0;
    const unsigned char* bytes = qxr_skin_test(&size);
    ASSERT_TRUE(qx::ui::CPaintManagerUI::SetResourceZip(bytes, size));
  }
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace
