// What qxscan's recover commands share: the headless recovery view, message texts, the
// target's checks and the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/core/RecoverProcess.h"

namespace qxscan {

// Control characters shown escaped, so that one item stays one line.
std::string Printable(const std::wstring& text);

// The text of a message key: from the language file when one is loaded, else the English
// text (the key itself for a key without one).
std::wstring MessageText(const wchar_t* key);

// The short name of a problem, as a failure line shows it.
const char* ProblemName(RecoverProblem problem);

// The recovery dialog, headless: message boxes go to standard error as text, every file not
// written whole to standard output as one line:
//   failed<TAB>source folder<TAB>name<TAB>problem<TAB>detail<TAB>target path<TAB>reason text
class CConsoleRecoverView : public IRecoverRunView {
 public:
  void SetFileCountText(const std::wstring&) override {}
  void SetFileNameText(const std::wstring&) override {}
  int ShowMessageByKey(unsigned flags, const wchar_t* key) override;
  std::wstring BrowseForFolder() override { return std::wstring(); }
  void OnFileFailed(const RecoverFailure& failure) override;
  int ShowSuccess(const std::wstring&, const std::wstring&) override;
  void CloseDialog() override {}
};

// The target folder of "recover", checked before anything is made: refused (message
// "RecoverDiffDrive") when it lies on the source, then created when missing. The absolute
// path, or empty after a message on standard error.
std::string PrepareTarget(const std::string& target, const std::string& source);

// Seconds gone since a point of the steady clock.
double SecondsSince(std::chrono::steady_clock::time_point since);

// "N recovered, N failed, N not attempted" and the exit status of a run (0 only when every
// item was written).
int PrintSummary(const char* what, size_t count, double scanSeconds, const CRecoverProcess& run,
                 double recoverSeconds);

// Recovers the checked items of setup with the headless view (writerThreads 0: the default
// number of writers), then prints the summary: its exit status, 1 when the run could not be
// started. The run has ended and is gone when this returns.
int RecoverAndSummarise(const RecoverRunSetup& setup, unsigned writerThreads, const char* what, size_t count,
                        double scanSeconds);

}  // namespace qxscan
