// qxscan's deep mode (see qxscan_deep.cpp).
#pragma once

#include <string>

struct DeepCommand {
  std::string command;  // "scan" or "recover"
  std::string source;   // image file or block device
  std::string target;   // recover: the target folder
  std::string formats;  // comma-separated formats; empty: every loaded plug-in
  bool keepStructure = false;
  std::string save;  // scan: the result file to write (empty: none)
};

// Runs the command; the process's exit status (0 success, 1 failure, 2 usage or source).
int RunDeepCommand(const DeepCommand& cmd);
