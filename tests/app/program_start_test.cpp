// Program start: the crash notice of the last run, the uninstall command, the device-access
// note, the skin.
#include "app/program_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/crash_guard.h"
#include "app/device_access.h"
#include "app/service_settings.h"
#include "app/skin_lost_dlg.h"
#include "app_test_support.h"
#include "common/app_environment.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using namespace qxapp;

// Writes a crash report that opens with the magic line and dates it mtime seconds from now, not at
// an absolute time.
void WriteReport(const std::filesystem::path& path, int signal, int64_t mtime) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
  // later flush would overwrite the time set below.
  std::ofstream(path) << kCrashReportMagic << "\nsignal=" << signal
                      << "\ncode=1\naddress=0x10\npid=7\nbacktrace:\n";
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(mtime));
}

// The checks build on each other: each call sees what the earlier ones left behind, so their order
// matters.
TEST(ProgramStart, CrashNoticeOncePerReport) {
  qxtest::ScratchDir dir;
  const auto report = dir / "Error.tmp";
  const std::string saved = GetCrashReportPath();
  SetCrashReportPath(report.string());
  EXPECT_FALSE(ShowPreviousCrashNotice(false)) << "no report";
  WriteReport(report, 11, 0);
  EXPECT_TRUE(ShowPreviousCrashNotice(false));
  EXPECT_FALSE(ShowPreviousCrashNotice(false)) << "the same report is not shown twice";
  // Dated 100 seconds ahead, so its time clearly differs from the first report's although both are
  // written within moments.
  WriteReport(report, 6, 100);
  EXPECT_TRUE(ShowPreviousCrashNotice(false)) << "a newer report is";
  // Opening the stream truncates the file, so the magic line is gone while the path stays the
  // same.
  std::ofstream(report) << "something else\n";
  EXPECT_FALSE(ShowPreviousCrashNotice(false)) << "not one of ours";
  SetCrashReportPath(saved);
}

TEST(ProgramStart, UninstallCommandIsTheExecutableBesideTheProgram) {
  qxtest::ScratchDir dir;
  const std::wstring savedFolder = g_szProgramFolder;
  // The setter takes the path of an executable; no such file is created here, only its folder
  // counts.
  SetProgramFolderFromExecutablePath(qx::Utf8ToWide((dir / "QXRecovery").string()));
  EXPECT_TRUE(GetUninstallCommand().empty()) << "none: /uninstall then asks nothing and does nothing";
  const auto script = dir / "qxr-uninstall";
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  // The mode is set explicitly so that the result does not depend on the umask.
  chmod(script.c_str(), 0644);
  EXPECT_TRUE(GetUninstallCommand().empty()) << "not executable";
  chmod(script.c_str(), 0755);
  EXPECT_EQ(GetUninstallCommand(), qx::Utf8ToWide(script.string()));
  std::filesystem::remove(script);
  // A directory normally carries execute bits, so a check of the permission alone would accept it.
  std::filesystem::create_directory(script);
  EXPECT_TRUE(GetUninstallCommand().empty()) << "a folder is no command";
  // A file name is appended because the setter expects an executable's path, not the saved folder.
  SetProgramFolderFromExecutablePath(savedFolder + L"/QXRecovery");
}

TEST(ProgramStart, DeviceProblemsGetTheAccessNote) {
  for (const wchar_t* key : {L"NTFSInvalid", L"FAT32Invalid", L"FATInvalid", L"exFATInvalid",
                             L"ErrWhenReadSector", L"ReadDataErr", L"FileSystemUnknow"}) {
    EXPECT_TRUE(IsDeviceProblemKey(key)) << qx::WideToUtf8(key);
  }
  // The cast gives the null the same type as the other entries; with a bare nullptr the list's
  // element type could not be deduced.
  for (const wchar_t* key : {L"DiskNoSpace", L"SelectDisk", L"", static_cast<const wchar_t*>(nullptr)}) {
    EXPECT_FALSE(IsDeviceProblemKey(key));
  }
  EXPECT_NE(GetDeviceAccessHint().find(L"disk"), std::wstring::npos);
  // For other users the answer depends on the machine, so nothing is asserted.
  if (geteuid() == 0) {
    EXPECT_TRUE(HasRawDeviceAccess());
  }
}

TEST(ProgramStart, TheSkinIsLinkedIn) {
  EXPECT_TRUE(LoadProgramSkin());
  // Success alone would not show that the archive has content, so one entry is looked up too.
  EXPECT_TRUE(qx::ui::CSkinResources::Instance().Archive().HasEntry(L"skin.xml"));
}

TEST(SkinLostDialog, OffersOnlyTheContactsTheDeploymentSets) {
  const ServiceSettings saved = g_ServiceSettings;
  // Start from default settings, so contacts set earlier in the process cannot appear.
  g_ServiceSettings = ServiceSettings();
  {
    // Created without a parent, so the pointer is the sole owner.
    std::unique_ptr<QDialog> dlg(CreateSkinLostDialog(nullptr));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("错误"));
    // findChild also finds hidden widgets, so null means the button was not created at all.
    EXPECT_EQ(dlg->findChild<QPushButton*>(QStringLiteral("linkChat")), nullptr);
    EXPECT_EQ(dlg->findChild<QLabel*>(QStringLiteral("labelPhone")), nullptr);
    ASSERT_NE(dlg->findChild<QPushButton*>(QStringLiteral("btnClose")), nullptr);
  }
  g_ServiceSettings.Phone = L"4001234567";
  g_ServiceSettings.ChatUrl = L"https://chat.example/c";
  {
    // A new dialog is built after the settings change, as the contacts are expected at creation.
    std::unique_ptr<QDialog> dlg(CreateSkinLostDialog(nullptr));
    EXPECT_NE(dlg->findChild<QPushButton*>(QStringLiteral("linkChat")), nullptr);
    auto* phone = dlg->findChild<QLabel*>(QStringLiteral("labelPhone"));
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->text(), QStringLiteral("4001234567"));
    // Closing ends the dialog with "cancel".
    dlg->show();
    // click() runs directly connected slots before it returns, so no event loop is needed here.
    dlg->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
  }
  g_ServiceSettings = saved;
}

}  // namespace
