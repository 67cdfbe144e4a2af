// The application object and the program's skin, set up once before every test of this
// binary. The per-user folders point into a scratch folder, so tests never touch the real
// ones; the program folder is the build's bin folder (language files and plug-ins).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app/program_start.h"
#include "app/result_file_support.h"
#include "app_test_support.h"
#include "common/app_environment.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

namespace apptest {

std::filesystem::path BinaryDir() {
  if (const char* b = std::getenv("QXR_BINARY_DIR")) return b;
  return std::filesystem::path(qx::GetExecutablePath()).parent_path().parent_path();
}

std::wstring ProgramFolder() { return qx::Utf8ToWide((BinaryDir() / "bin").string()); }

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // ctest sets it too; a hand-run test needs no display
    m_folders = std::make_unique<qxtest::UserFolders>();
    static int argc = 1;
    static char arg0[] = "test_app";
    static char* argv[] = {arg0, nullptr};
    qx::ui::CUiApplication::Init(argc, argv);
    ASSERT_TRUE(qxapp::LoadProgramSkin());
    qxapp::CMainFrame::SetQuitOnDestroy(false);
    InitAppEnvironment();
    SetProgramFolderFromExecutablePath(ProgramFolder() + L"/QXRecovery");
    // The main windows of the tests list no device of the machine: a test that wants
    // devices hands in its own drive map of image files.
    qxapp::SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
    // No file dialog opens in a test: choosing a disk image is cancelled unless a test
    // answers it.
    qxapp::CMainFrame::SetImageFileChooser(
        [](qx::WindowId, std::wstring*, std::vector<std::wstring>*) { return false; });
    qxapp::SetDefaultResultFileChooser(
        [](qx::WindowId, bool, const std::wstring&) { return std::wstring(); });
  }
  void TearDown() override { m_folders.reset(); }

 private:
  std::unique_ptr<qxtest::UserFolders> m_folders;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
}  // namespace apptest
