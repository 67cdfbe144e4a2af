// Which files of the "type" folder may be loaded.
#include "engine/registry/PluginFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/qx_dylib.h"
#include "platform/qx_strings.h"

// At most one closing slash is removed, so "/opt/app/" and "/opt/app" both give "/opt/app/type".
std::string GetPluginFolder(const std::wstring& programFolder) {
  std::string folder = qx::WideToUtf8(programFolder);
  if (folder.empty()) return folder;  // an unknown program folder is not the root folder
  if (!folder.empty() && folder.back() == '/') folder.pop_back();  // the root folder "/" gives "/type"
  return folder + "/type";
}

bool IsPluginFileName(const std::string& name) {
  constexpr std::string_view kPrefix = "fmt_";
  constexpr std::string_view kSuffix = ".so";
  // The length test is strict and runs first: "fmt_.so" has 7 characters, exactly 4 + 3, and is
  // refused, while "fmt_a.so" passes. It also keeps name.size() - kSuffix.size() from wrapping
  // below zero.
  return name.size() > kPrefix.size() + kSuffix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

PluginFileListing ListPluginFiles(const std::string& folder) {
  PluginFileListing listing;
  const std::string holder = std::filesystem::path(folder).parent_path().string();
  // An empty text means no objection. The holding folder is checked first, and its message gets
  // the folder's name in front, so a reader can tell which of the two was refused.
  listing.FolderProblem = qx::DescribeUntrustedPath(holder, true);
  if (!listing.FolderProblem.empty()) {
    listing.FolderProblem = "program folder " + holder + ": " + listing.FolderProblem;
    return listing;
  }
  listing.FolderProblem = qx::DescribeUntrustedPath(folder, true);
  if (!listing.FolderProblem.empty()) return listing;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    listing.FolderProblem = "cannot be opened";
    return listing;
  }
  // Reached only after both checks and opendir passed; the earlier returns leave it false with a
  // reason in FolderProblem.
  listing.FolderUsable = true;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (IsPluginFileName(name)) names.push_back(std::move(name));
  }
  closedir(dir);
  // A fixed order, whatever order the file system lists the folder in.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = folder + "/" + name;
    // A refused file goes to Skipped with its reason, and the remaining names are still checked.
    const std::string problem = qx::DescribeUntrustedPath(path, false);
    if (problem.empty()) {
      listing.Paths.push_back(std::move(path));
    } else {
      listing.Skipped.push_back(path + ": " + problem);
    }
  }
  return listing;
}
