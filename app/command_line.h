// The command line of QXRecovery.
//
// The switches are found by plain, case-sensitive substring search in the whole command
// line, in a fixed order: "/uninstall" and "/tjuninstall" end the start (nothing after them
// is looked at), otherwise "/debug", "/pathfile:" and "/install-guide" are read. The text
// after "/pathfile:" up to the end of the line (blanks and quotes included) is the scan path
// filter, so it must come last.
#pragma once

#include <string>

constexpr const wchar_t* kSwitchUninstall = L"/uninstall";
constexpr const wchar_t* kSwitchTjUninstall = L"/tjuninstall";
constexpr const wchar_t* kSwitchDebug = L"/debug";
constexpr const wchar_t* kSwitchPathFile = L"/pathfile:";
constexpr const wchar_t* kSwitchInstallGuide = L"/install-guide";

enum class StartAction {
  kUninstall,    // ask, close a running instance and start the uninstall command
  kTjUninstall,  // report the uninstall action to the statistics service, nothing else
  kRun,          // the normal start (single-instance test, then the main window)
};

struct CommandLineSwitches {
  StartAction Action = StartAction::kRun;
  // The fields below are read only for kRun.
  bool Debug = false;
  bool HasPathFile = false;
  std::wstring PathFile;      // the scan path filter; empty when the switch ends the line
  bool InstallGuide = false;  // "/install-guide" with the partner's GuideMobileRecover set
};

// Joins the arguments (argv[1] on) with single blanks, the form the switches are searched
// in; arguments are taken as UTF-8.
std::wstring BuildCommandLine(int argc, char** argv);

// Reads the switches of a command line. guideMobileRecover is the partner setting that
// "/install-guide" needs (nonzero: the guide may run).
CommandLineSwitches ParseCommandLine(const std::wstring& commandLine, int guideMobileRecover);
