// Target paths of recovered files.
//
// Every name and folder name read from a scanned disk is made safe before it becomes part of
// a path on the target: no "." or ".." component, no '/', '\' or NUL, no control character
// (U+0001..U+001F, U+007F..U+009F), at most 255 bytes (UTF-8, the limit of a name on the
// target file systems) per component. The result always lies inside the chosen target
// folder; folders are created one by one below it and an existing entry on the way that is
// not a real folder (a file, a symbolic link) ends the creation.
//
// Target folders are POSIX paths (the folder the user chose); names are joined with '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Longest component in UTF-8 bytes.
constexpr size_t kMaxComponentBytes = 255;

// name as one safe path component of at most maxBytes UTF-8 bytes. A name that has to be cut
// keeps its extension (the text from its last dot, when that is short) and loses characters
// of its stem; a character is never split.
std::wstring MakeSafePathComponent(const std::wstring& name, size_t maxBytes = kMaxComponentBytes);

// The folder names of an item's path below the volume root ("\a\b\" or "a\b"): split at
// backslashes and slashes, empty parts dropped, each made safe.
std::vector<std::wstring> SplitSafeComponents(const std::wstring& path);

// target + "/" + the components. Does not touch the file system.
std::wstring JoinTargetPath(const std::wstring& target, const std::vector<std::wstring>& components);

// Creates target/components... one level at a time (target itself must exist). True with
// *folder set when every level exists as a real folder afterwards; false with the last
// error set (the system's error of the level that failed, kErrAccessDenied for a level
// whose name is taken by something that is not a real folder).
bool CreateFoldersBelow(const std::wstring& target, const std::vector<std::wstring>& components,
                        std::wstring* folder);

// The folders of a recovery run below its target, made as the items need them and
// remembered for the run, so that each level is created (and checked) once.
//
// Folder names come as read from the disk and are made safe here. Two names of one folder
// that become the same safe name get distinct folders: the second takes the numbered name
// a file would ("name(1)"). A name taken in the target by anything that is not a real
// folder (a file, a symbolic link) is passed over the same way; an existing real folder is
// used as it is.
class CTargetFolderTree {
 public:
  explicit CTargetFolderTree(std::wstring target);
  // The folder for the item's raw folder names; false with the last error set when a level
  // cannot be made (the target missing or not a folder, a system error).
  bool Resolve(const std::vector<std::wstring>& rawComponents, std::wstring* folder);
  // The same as Resolve, giving the folder's node for ReserveFileName.
  bool ResolveNode(const std::vector<std::wstring>& rawComponents, size_t* node);
  const std::wstring& NodePath(size_t node) const { return m_nodes[node].path; }
  const std::wstring& Target() const { return m_strTarget; }

  // Decides the name of a file in a folder of the tree before the file is made, so that
  // files written at the same time get the names they would get one after the other: the
  // attempt n of NumberedTargetPath (folder, name, n) whose name no folder or file of this
  // run took and that did not exist in the folder when the run first used it (an existing
  // folder is listed once; a folder the run made is known to be empty). The name is kept as
  // taken. The file is still created with CreateNew: a name something else took meanwhile
  // is passed over then.
  uint64_t ReserveFileName(size_t node, const std::wstring& name);

 private:
  struct Node {
    std::wstring path;
    std::map<std::wstring, size_t> byRawName;  // children made for a raw name
    // Safe names the children took, as on the target (UTF-8), their bytes in m_namePool: a
    // folder of a large run holds tens of thousands.
    std::unordered_set<std::string_view> usedNames;
    bool madeByRun = false;        // created empty by this run
    bool listed = false;           // onDisk holds the folder's entries
    std::set<std::string> onDisk;  // entries found when it was listed (UTF-8)
  };
  // Records that a child of node took name.
  void TakeName(Node& node, const std::string& name);

  std::wstring m_strTarget;
  std::vector<Node> m_nodes;  // [0] is the target itself
  bool m_bTargetChecked = false;
  std::vector<std::unique_ptr<char[]>> m_namePool;  // blocks of the names' bytes
  char* m_pPoolNext = nullptr;                      // the free bytes of the last block
  size_t m_nPoolLeft = 0;
};

// folder + "/" + the safe name for attempt 0, and for attempt n > 0 the numbered form that
// MakeUniqueTargetPath uses: the stem, "(n)" and the extension, within the component limit.
// Does not touch the file system.
std::wstring NumberedTargetPath(const std::wstring& folder, const std::wstring& name, uint64_t attempt);
// The last component of NumberedTargetPath (folder, name, attempt): the name alone.
std::wstring NumberedTargetName(const std::wstring& name, uint64_t attempt);

// A path in folder for name that does not exist yet: the safe name; when that exists, its
// stem, "(n)" and its extension for n = 1, 2, ... (a name without a dot gets "(n)" before
// it), the stem cut so that the whole name stays within the component limit. Empty when the
// folder is empty.
std::wstring MakeUniqueTargetPath(const std::wstring& folder, const std::wstring& name);

// True when path lies inside folder: it begins with folder and a separator, and none of its
// components after that is empty, "." or "..".
bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder);
