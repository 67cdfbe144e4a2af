// Which files of the "type" folder may be loaded as format plug-ins.
//
// Loading a library runs its code in the program, with the rights of the user who recovers
// files (often root, to read raw devices). So only files nobody else could have placed or
// changed are loaded: regular files (not links) named "fmt_*.so", owned by the user running
// the program or by root and not writable by group or others (qx::DescribeUntrustedPath), in
// a "type" folder that meets the same conditions, inside a program folder that meets them
// too (whoever can write the program folder can put another "type" folder in its place).
#pragma once

#include <string>
#include <vector>

// The "type" folder beside the program: programFolder + "/type" (one separator); empty when
// the program folder is empty (not known).
std::string GetPluginFolder(const std::wstring& programFolder);

// True when name is "fmt_" + at least one character + ".so".
bool IsPluginFileName(const std::string& name);

struct PluginFileListing {
  bool FolderUsable = false;         // the folder and the folder holding it are trusted
  std::string FolderProblem;         // why not, when FolderUsable is false
  std::vector<std::string> Paths;    // trusted plug-in files, sorted by name
  std::vector<std::string> Skipped;  // "path: reason" of each fmt_*.so file left out
};

// Lists the plug-in files of folder (programFolder/type) by the rules above.
PluginFileListing ListPluginFiles(const std::string& folder);
