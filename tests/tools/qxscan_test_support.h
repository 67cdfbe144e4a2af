// Runs the built qxscan as a program (no shell) and captures what it prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace qxscantest {

namespace fs = std::filesystem;

// The program folder of the build (bin/), where qxscan, type/ and language/ lie.
inline fs::path BinFolder() {
  if (const char* b = std::getenv("QXR_BINARY_DIR")) return fs::path(b) / "bin";
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

inline fs::path QxscanPath() { return BinFolder() / "qxscan"; }

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs qxscan with the arguments, capturing both outputs.
inline Result RunQxscan(const std::vector<std::string>& args) {
  qxtest::ScratchDir dir;
  const fs::path out = dir / "out.txt", err = dir / "err.txt";
  std::vector<std::string> all{QxscanPath().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Result r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  r.out = read(out);
  r.err = read(err);
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace qxscantest
