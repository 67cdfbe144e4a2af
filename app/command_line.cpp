// The command line of QXRecovery.
#include "app/command_line.h"

#include "platform/qx_strings.h"

// Flattens the arguments into one string, leaving out the program name and stopping at a null
// entry, then finds switches in that string by position. The uninstall actions return at once,
// with the other fields still at their defaults.
std::wstring BuildCommandLine(int argc, char** argv) {
  std::wstring line;
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) break;
    if (i > 1) line += L' ';
    line += qx::Utf8ToWide(argv[i]);
  }
  return line;
}

CommandLineSwitches ParseCommandLine(const std::wstring& commandLine, int guideMobileRecover) {
  CommandLineSwitches out;
  if (commandLine.find(kSwitchUninstall) != std::wstring::npos) {
    out.Action = StartAction::kUninstall;
    return out;
  }
  // The earlier search does not match this switch, because its slash stands before "tj" and not
  // before "uninstall".
  if (commandLine.find(kSwitchTjUninstall) != std::wstring::npos) {
    out.Action = StartAction::kTjUninstall;
    return out;
  }
  out.Debug = commandLine.find(kSwitchDebug) != std::wstring::npos;
  const size_t pathPos = commandLine.find(kSwitchPathFile);
  if (pathPos != std::wstring::npos) {
    out.HasPathFile = true;
    // When the switch ends the line, the start equals the line's length, for which substr gives an
    // empty string.
    out.PathFile = commandLine.substr(pathPos + std::wstring(kSwitchPathFile).size());
  }
  out.InstallGuide = guideMobileRecover != 0 && commandLine.find(kSwitchInstallGuide) != std::wstring::npos;
  return out;
}
