// What the main window keeps for its format list and its smaller commands: the format rows
// and the main menu. One instance is held by the main window (main_frame.h) and used by
// main_frame_formats.cpp and main_frame_commands.cpp.
#pragma once

#include <memory>
#include <string>

#include "app/format_list.h"
#include "app/online_installer.h"
#include "ui/menu.h"

namespace qxapp {

struct CMainFrameCommands {
  CMainFrameCommands();
  ~CMainFrameCommands();

  CFormatListModel FormatList;
  // The main menu of the last ShowMainMenu, until the next one or the window's end.
  std::unique_ptr<qx::ui::CMenuWnd> MainMenu;
  // The companion installer, made at the first companion button that needs it; it waits for
  // its thread when the window goes.
  std::unique_ptr<COnlineInstaller> Installer;
};

// The installed program of a companion product (1 Android companion, 2 second companion):
// the folder in the value "Path" of its key under HKLM, joined with the program's file name.
// Empty unless that is an absolute path of a regular executable file that the user running
// the program or root owns and nobody else may change (the folder too).
std::wstring GetCompanionAppPath(int kind);
// Starts a program by its absolute path, with no arguments and no shell, in its own folder;
// it gets none of our open files. True when it was started.
bool LaunchInstalledProgram(const std::wstring& path);

// The close prompt's setting: HKLM "Software\Microsoft\QXRecovery", value "hint". True (the
// prompt is shown) when the value is missing, unreadable or not 0.
bool IsClosePromptWanted();
// Writes "hint" = 0: the prompt is no longer shown.
void SuppressClosePrompt();

}  // namespace qxapp
