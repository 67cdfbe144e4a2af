/*
 * Starts a child program with its standard streams on pipes, polls or waits for its exit, and ends
 * it when asked. StartChildProcess hands the pid and both pipe ends to the caller, who closes the
 * descriptors, for example with CloseFd, and collects the exit through CheckChildProcess or
 * EndChildProcess. Once either has collected it, the pid is no longer the caller's and must not be
 * used again.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/qx_process.h"

extern char** environ;

namespace qx {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool StartChildProcess(const std::vector<std::string>& argv, ChildProcess* out) {
  *out = ChildProcess();
  if (argv.empty() || argv[0].empty()) return false;
  int in[2] = {-1, -1};
  int outp[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(outp, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves close-on-exec off on the copies 0, 1 and 2, so the child keeps just these while
  // the original pipe ends close at exec. Output and errors share one pipe.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outp[1], 1);
  posix_spawn_file_actions_adddup2(&actions, outp[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever the program blocks or ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends. If it kept outp[1] open, reading outputFd would not reach
  // end of file after the child exits.
  close(in[0]);
  close(outp[1]);
  if (rc != 0) {
    close(in[1]);
    close(outp[0]);
    return false;
  }
  out->pid = pid;
  out->inputFd = in[1];
  out->outputFd = outp[0];
  return true;
}

bool CheckChildProcess(pid_t pid, bool wait, int* exitCode) {
  if (pid <= 0) return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG a result of 0 means the child still runs, so false covers both that and a failed
  // wait.
  if (r != pid) return false;
  // A child killed by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void EndChildProcess(pid_t pid, unsigned graceMs) {
  if (pid <= 0) return;
  if (CheckChildProcess(pid, false, nullptr)) return;
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (std::chrono::steady_clock::now() < end) {
    if (CheckChildProcess(pid, false, nullptr)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The grace time ran out. SIGKILL cannot be caught, so the blocking wait that follows collects
  // the child and leaves no zombie.
  kill(pid, SIGKILL);
  CheckChildProcess(pid, true, nullptr);
}

}  // namespace qx
