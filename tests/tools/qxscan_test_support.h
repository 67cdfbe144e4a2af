// Runs the built qxscan as a program (no shell) and captures what it prints.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_support.h"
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

// The rows `qxscan scan` printed for a volume handed over as X: (path, name, size, deleted
// flag, recoverable share, time), keyed by the file's path below X: with '/' separators;
// every row must have its six columns, lie under X: and be listed once.
struct ListedFile {
  uint64_t size = 0;
  std::string deleted;  // the deleted flag as printed
};
inline std::map<std::string, ListedFile> ListedFiles(const std::string& scanOut) {
  std::map<std::string, ListedFile> listed;
  for (const std::string& line : Lines(scanOut)) {
    std::vector<std::string> cols;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    EXPECT_EQ(cols.size(), 6u) << line;
    if (cols.size() != 6) continue;
    EXPECT_EQ(cols[0].substr(0, 3), "X:\\") << line;
    std::string path = cols[0].substr(3) + cols[1];
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(listed.emplace(path, ListedFile{std::stoull(cols[2]), cols[3]}).second) << path;
  }
  return listed;
}

// Every regular file below target is one of want's paths (relative, '/' separators) with its
// SHA-256 (want's values have a sha256 field), and each of want's files is there.
template <class Manifest>
void ExpectRecoveredTree(const fs::path& target, const Manifest& want) {
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string rel = fs::relative(e.path(), target).string();
    const auto it = want.find(rel);
    ASSERT_NE(it, want.end()) << rel;
    EXPECT_EQ(qxtest::Sha256OfFile(e.path()), it->second.sha256) << rel;
  }
  EXPECT_EQ(files, want.size());
}

}  // namespace qxscantest
