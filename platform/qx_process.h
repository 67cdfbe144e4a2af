// Child processes started from an argument vector (never through a shell): a pipe to the
// child's standard input, one pipe for its standard output and error together, and ending a
// child by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx {

struct ChildProcess {
  pid_t pid = -1;
  int inputFd = -1;   // write end of the child's standard input
  int outputFd = -1;  // read end of the child's standard output and error
};

// Starts argv[0] (looked up on PATH) with the arguments. Every descriptor of ours is closed
// on exec. False, with nothing left open, when the pipes or the process cannot be made.
bool StartChildProcess(const std::vector<std::string>& argv, ChildProcess* out);

// Reaps the child when it has ended (wait: blocks until it has). True with *exitCode (the exit
// status, or 128 + the signal) once it has ended.
bool CheckChildProcess(pid_t pid, bool wait, int* exitCode);

// Ends a child we started: SIGTERM, then SIGKILL after graceMs when it has not ended; reaps
// it. Does nothing for pid <= 0.
void EndChildProcess(pid_t pid, unsigned graceMs = 500);

// Closes a descriptor when it is open and marks it closed.
void CloseFd(int* fd);

}  // namespace qx
