// The command line: which switch wins, and what "/pathfile:" takes.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// One command line and the switches expected from it. Each row of the table goes through
// ParseCommandLine and five fields of the result are compared, while a separate test covers how
// the line is joined from argv before parsing.
struct Case {
  const wchar_t* line;
  // Passed in beside the line: "/install-guide" raises the guide flag with 1 here, but not with 0.
  int guideSetting;
  StartAction action;
  // Stays false in the uninstall rows even when "/debug" is on the line.
  bool debug;
  // Tells an empty filter from a missing one, since pathFile is L"" for both.
  bool hasPathFile;
  const wchar_t* pathFile;
  bool installGuide;
  const char* why;
};

const Case kCases[] = {
    {L"", 1, StartAction::kRun, false, false, L"", false, "no switch"},
    {L"/uninstall /debug", 1, StartAction::kUninstall, false, false, L"", false,
     "/uninstall ends the start first"},
    {L"/debug /uninstall", 1, StartAction::kUninstall, false, false, L"", false,
     "order on the line does not matter"},
    {L"/tjuninstall", 1, StartAction::kTjUninstall, false, false, L"", false,
     "/tjuninstall is not /uninstall"},
    {L"/tjuninstall /debug", 1, StartAction::kTjUninstall, false, false, L"", false,
     "/tjuninstall ends the start"},
    {L"/debug", 1, StartAction::kRun, true, false, L"", false, "debug flag"},
    {L"/DEBUG", 1, StartAction::kRun, false, false, L"", false, "switches are case-sensitive"},
    {L"/pathfile:", 1, StartAction::kRun, false, true, L"", false, "the switch at the end: empty filter"},
    {L"/pathfile:abc /debug", 1, StartAction::kRun, true, true, L"abc /debug", false,
     "the filter runs to the end of the line and the debug switch inside it still counts"},
    {L"/debug /pathfile:\"C:\\My Files\\\"", 1, StartAction::kRun, true, true, L"\"C:\\My Files\\\"", false,
     "blanks and quotes are part of the filter"},
    {L"/install-guide", 1, StartAction::kRun, false, false, L"", true, "guide with the partner setting"},
    {L"/install-guide", 0, StartAction::kRun, false, false, L"", false, "guide without the partner setting"},
    {L"x/debugger", 1, StartAction::kRun, true, false, L"", false, "plain substring search"},
};

TEST(CommandLine, SwitchesAsATable) {
  for (const Case& c : kCases) {
    // Names the row in a failure message; the EXPECT checks don't stop the loop, so one run can
    // report several rows.
    SCOPED_TRACE(c.why);
    const CommandLineSwitches s = ParseCommandLine(c.line, c.guideSetting);
    EXPECT_EQ(s.Action, c.action);
    EXPECT_EQ(s.Debug, c.debug);
    EXPECT_EQ(s.HasPathFile, c.hasPathFile);
    EXPECT_EQ(s.PathFile, c.pathFile);
    EXPECT_EQ(s.InstallGuide, c.installGuide);
  }
}

// The blank between "My" and "Fotos" must come back, because the parser takes the filter up to the
// end of the line.
TEST(CommandLine, JoinsArgumentsWithBlanks) {
  char a0[] = "QXRecovery";
  char a1[] = "/pathfile:My";
  char a2[] = "Fotos";
  char a3[] = "\xE5\x9B\xBE";  // UTF-8 of U+56FE
  char* argv[] = {a0, a1, a2, a3, nullptr};
  EXPECT_EQ(BuildCommandLine(4, argv), L"/pathfile:My Fotos \u56FE");
  // A count of 1 covers just the program name, which is left out of the line, so nothing remains.
  EXPECT_EQ(BuildCommandLine(1, argv), L"");
}

}  // namespace
