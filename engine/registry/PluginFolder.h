// Which files of the "type" folder may be loaded as format plug-ins.
//
// Loading a library runs its code in the program, with the rights of the user who recovers
// files (often root, to read raw devices). So only files nobody else could have placed or
// changed are loaded: regular files (not links) named "fmt_*.so", owned by the user running
// the program or by root and not writable by group or others, in a folder that meets the
// same conditions.
#pragma once

#include <string>
#include <vector>

// The "type" folder beside the program: programFolder + "/type" (one separator).
std::string GetPluginFolder(const std::wstring& programFolder);

// True when name is "fmt_" + at least one character + ".so".
bool IsPluginFileName(const std::string& name);

// Why a folder or file was not trusted ("" when it is).
std::string DescribeUntrustedPath(const std::string& path, bool wantDirectory);

struct PluginFileListing {
  bool FolderUsable = false;         // the folder exists, is a folder and is trusted
  std::string FolderProblem;         // why not, when FolderUsable is false
  std::vector<std::string> Paths;    // trusted plug-in files, sorted by name
  std::vector<std::string> Skipped;  // "path: reason" of each fmt_*.so file left out
};

// Lists the plug-in files of folder by the rules above.
PluginFileListing ListPluginFiles(const std::string& folder);
