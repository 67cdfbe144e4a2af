// qxscan's lost-partition mode (see qxscan_lost.cpp).
#pragma once

#include <string>

struct LostCommand {
  std::string command;  // "scan" or "recover"
  std::string source;   // disk image file or block device of a whole disk
  std::string target;   // recover: the target folder
  bool deep = false;    // the deep search (every sector) instead of the quick one
  bool keepStructure = false;
};

// Runs the command; the process's exit status (0 success, 1 failure, 2 usage or source).
int RunLostCommand(const LostCommand& cmd);
