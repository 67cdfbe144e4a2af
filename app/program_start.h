// The entry of QXRecovery: everything the process does before the main window exists and
// after it is gone.
//
// ProgramMain, in order: the failure handlers (crash_guard.h); the window library's
// application object; the environment, settings, partner and service settings and the global
// texts; then RunApplication; then the queued usage events. RunApplication: the skin (a
// missing skin shows the skin-lost dialog and ends the start), the crash notice of the last
// run, the command line (command_line.h; "/uninstall" and "/tjuninstall" end the start), one
// instance per user (single_instance.h: a second start brings the first to the front and
// ends with 0), "/debug", "/pathfile:", "/install-guide", the main window, and the message
// loop until the main window is gone. Every path returns 0.
//
// What the platform the program was first written for needed and this one has no
// counterpart for is left out: COM, the common controls, the ATL module and GDI+ start-up.
// "ext.dll" from the per-user data folder is never loaded: a library that users or other
// programs can drop there must not run inside a program that reads raw disks.
#pragma once

#include <string>

class CSingleInstance;

namespace qxapp {

class CMainFrame;

// The process entry (main calls it).
int ProgramMain(int argc, char** argv);

// Skin, command line, single instance, main window, message loop; returns 0.
int RunApplication(const std::wstring& commandLine);

// Hands the linked skin to the window library; false when it is missing or unreadable.
bool LoadProgramSkin();

// The uninstall command of the installed package: an executable "qxr-uninstall" beside the
// program that the package installs; empty when there is none.
std::wstring GetUninstallCommand();

// "/uninstall": asks "UninstText" when there is an uninstall command; on yes asks a running
// instance to close and starts the command in the program folder.
void RunUninstall();

// Shows the crash message of the report the last run left in the per-user data folder, once
// per report (the report's time is remembered under HKCU "Software\QXRecovery",
// "CrashNoticeTime"). True when a message was shown.
bool ShowPreviousCrashNotice(bool show = true);

// Creates the main window (800 x 600, centred, the product name as title) and connects the
// single-instance requests to it. Null when the window cannot be built.
CMainFrame* CreateMainWindow(CSingleInstance* instance);

}  // namespace qxapp
