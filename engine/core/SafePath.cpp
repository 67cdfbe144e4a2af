// Target paths of recovered files (see SafePath.h).
#include "engine/core/SafePath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text_functions.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

namespace {

// Extensions longer than this are taken as part of the stem when a name must be cut.
constexpr size_t kMaxKeptExtensionChars = 16;

// Treats each wchar_t as a whole code point: 'A' takes 1 byte, U+00E9 takes 2, U+20AC takes 3 and
// U+1F600 takes 4. The result must match what qx::WideToUtf8 writes, or the byte limits below
// would not hold.
size_t Utf8Bytes(wchar_t c) {
  auto u = static_cast<uint32_t>(c);
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (u < 0x10000 || u > 0x10FFFF) return 3;  // a lone surrogate or bad value becomes U+FFFD
  return 4;
}

size_t Utf8Length(const std::wstring& s) {
  size_t n = 0;
  for (wchar_t c : s) n += Utf8Bytes(c);
  return n;
}

// The longest prefix of s within maxBytes UTF-8 bytes.
std::wstring CutToBytes(const std::wstring& s, size_t maxBytes) {
  size_t used = 0, i = 0;
  for (; i < s.size(); ++i) {
    size_t b = Utf8Bytes(s[i]);
    // Stops before a character that does not fit whole, so none is split: U+00E9 after "a" is
    // dropped at a limit of 2 bytes.
    if (used + b > maxBytes) break;
    used += b;
  }
  return s.substr(0, i);
}

bool IsC1OrControl(wchar_t c) {
  auto u = static_cast<uint32_t>(c);
  return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool PathExists(const std::wstring& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as a name in use.
  return ::lstat(qx::WideToUtf8(path).c_str(), &st) == 0;
}

// Splits a safe name into stem and extension (with its dot).
void SplitName(const std::wstring& name, std::wstring* stem, std::wstring* ext) {
  size_t dot = name.rfind(L'.');
  // A leading dot does not start an extension, so ".profile" is all stem. The length compared
  // includes the dot; "a.tar.gz" splits into "a.tar" and ".gz".
  if (dot == std::wstring::npos || dot == 0 || name.size() - dot > kMaxKeptExtensionChars) {
    *stem = name;
    ext->clear();
  } else {
    *stem = name.substr(0, dot);
    *ext = name.substr(dot);
  }
}

}  // namespace

std::wstring MakeSafePathComponent(const std::wstring& name, size_t maxBytes) {
  std::wstring safe = MakeSafeFileName(name);  // '/', '\', NUL, C0 controls, ".", ".."
  for (wchar_t& c : safe) {
    if (IsC1OrControl(c)) c = L'_';
  }
  // Leaves room for at least the single '_' that replaces an empty cut.
  if (maxBytes == 0) maxBytes = 1;
  if (Utf8Length(safe) <= maxBytes) return safe;
  std::wstring stem, ext;
  SplitName(safe, &stem, &ext);
  size_t extBytes = Utf8Length(ext);
  std::wstring cut;
  if (extBytes < maxBytes) {
    // Only the stem is shortened, so the file type survives: "abcdef.txt" at 8 bytes becomes
    // "abcd.txt".
    cut = CutToBytes(stem, maxBytes - extBytes) + ext;
  } else {
    // The extension alone would use up the limit, so the name is cut from its end regardless of
    // the dot: "ab.txt" at 3 bytes becomes "ab.".
    cut = CutToBytes(safe, maxBytes);
  }
  // A cut can leave a name that is only dots ("..x" cut to ".."): made safe once more.
  if (cut.empty() || cut == L"." || cut == L"..") cut = std::wstring(cut.empty() ? 1 : cut.size(), L'_');
  return cut;
}

std::vector<std::wstring> SplitSafeComponents(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring current;
  auto flush = [&] {
    // Empty pieces are dropped, so a leading or doubled separator adds no component. A ".." piece
    // is turned into a plain name and not resolved.
    if (!current.empty()) parts.push_back(MakeSafePathComponent(current));
    current.clear();
  };
  for (wchar_t c : path) {
    if (c == L'\\' || c == L'/') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  // The last component has no separator behind it to trigger this.
  flush();
  return parts;
}

std::wstring JoinTargetPath(const std::wstring& target, const std::vector<std::wstring>& components) {
  std::wstring out = target;
  while (out.size() > 1 && out.back() == L'/') out.pop_back();
  for (const std::wstring& c : components) {
    // The root "/" keeps its separator and gets no second one. The components are joined as they
    // are, so they must already be safe.
    if (out.empty() || out.back() != L'/') out.push_back(L'/');
    out += c;
  }
  return out;
}

bool CreateFoldersBelow(const std::wstring& target, const std::vector<std::wstring>& components,
                        std::wstring* folder) {
  std::wstring current = JoinTargetPath(target, {});
  struct stat st;
  // stat follows links, so the target itself may be a link to a folder; the levels below it are
  // held to lstat.
  if (::stat(qx::WideToUtf8(current).c_str(), &st) != 0) {
    qx::SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    qx::SetLastErrorFromErrno(ENOTDIR);
    return false;
  }
  for (const std::wstring& c : components) {
    current = JoinTargetPath(current, {c});
    std::string os = qx::WideToUtf8(current);
    // Creates first and asks afterwards, so there is no gap between a check and the creation.
    // Folders made before a later failure stay.
    if (::mkdir(os.c_str(), 0755) != 0) {
      if (errno != EEXIST) {
        qx::SetLastErrorFromErrno(errno);
        return false;
      }
      // Something already has the name: only a real folder will do, never a link out.
      if (::lstat(os.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qx::SetLastErrorCode(qx::kErrAccessDenied);
        return false;
      }
    }
  }
  if (folder) *folder = current;
  return true;
}

CTargetFolderTree::CTargetFolderTree(std::wstring target) : m_strTarget(std::move(target)) {
  Node root;
  root.path = JoinTargetPath(m_strTarget, {});
  // Node 0 is the target itself, where each ResolveNode walk begins.
  m_nodes.push_back(std::move(root));
}

bool CTargetFolderTree::Resolve(const std::vector<std::wstring>& rawComponents, std::wstring* folder) {
  size_t node = 0;
  if (!ResolveNode(rawComponents, &node)) return false;
  if (folder) *folder = m_nodes[node].path;
  return true;
}

bool CTargetFolderTree::ResolveNode(const std::vector<std::wstring>& rawComponents, size_t* node) {
  if (!m_bTargetChecked) {
    std::wstring root;
    if (!CreateFoldersBelow(m_strTarget, {}, &root)) return false;
    // Set only on success, so a target that could not be reached is tried again on the next call.
    m_bTargetChecked = true;
  }
  size_t at = 0;
  for (const std::wstring& raw : rawComponents) {
    if (raw.empty()) continue;
    // Looked up by the raw name, before cleaning: the same disk folder leads back to its node,
    // while two raw names that clean to the same text get separate target folders.
    auto known = m_nodes[at].byRawName.find(raw);
    if (known != m_nodes[at].byRawName.end()) {
      at = known->second;
      continue;
    }
    const std::wstring parent = m_nodes[at].path;
    std::wstring path;
    std::string taken;  // the folder's name as it is made (UTF-8)
    bool made = false;
    for (uint64_t attempt = 0;; ++attempt) {
      const std::wstring name = NumberedTargetName(raw, attempt);
      taken = qx::WideToUtf8(name);
      // Names taken in this run are skipped before the disk is asked; otherwise the
      // existing-folder case below would merge two different disk folders.
      if (m_nodes[at].usedNames.count(taken) != 0) continue;  // another disk name or a file has it
      path = JoinTargetPath(parent, {name});
      const std::string os = qx::WideToUtf8(path);
      if (::mkdir(os.c_str(), 0755) == 0) {
        // A folder made here starts out empty, which spares ReserveFileName the listing.
        made = true;
        break;
      }
      if (errno != EEXIST) {
        qx::SetLastErrorFromErrno(errno);
        return false;
      }
      struct stat st;
      if (::lstat(os.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;  // a real folder: used as it is
      // A file or a link has the name: the next numbered name.
    }
    // Recorded only once the folder is settled, so a failed mkdir reserves nothing.
    TakeName(m_nodes[at], taken);
    Node child;
    child.path = path;
    child.madeByRun = made;
    m_nodes.push_back(std::move(child));
    // Children are linked by index, which stays right when m_nodes grows.
    m_nodes[at].byRawName[raw] = m_nodes.size() - 1;
    at = m_nodes.size() - 1;
  }
  *node = at;
  return true;
}

// Returns the attempt number, not the name; NumberedTargetName with the same name and number gives
// the reserved name again.
uint64_t CTargetFolderTree::ReserveFileName(size_t node, const std::wstring& name) {
  Node& n = m_nodes[node];
  if (!n.madeByRun && !n.listed) {
    // What the folder held before the run; an unreadable listing leaves the check to the
    // exclusive create.
    n.listed = true;
    if (DIR* dir = ::opendir(qx::WideToUtf8(n.path).c_str())) {
      while (const dirent* e = ::readdir(dir)) n.onDisk.insert(e->d_name);
      ::closedir(dir);
    }
  }
  for (uint64_t attempt = 0;; ++attempt) {
    const std::string safe = qx::WideToUtf8(NumberedTargetName(name, attempt));
    // usedNames covers this run's subfolders as well as its files, since both share one directory.
    if (n.usedNames.count(safe) != 0) continue;
    if (!n.onDisk.empty() && n.onDisk.count(safe) != 0) continue;
    TakeName(n, safe);
    return attempt;
  }
}

void CTargetFolderTree::TakeName(Node& node, const std::string& name) {
  if (name.size() > m_nPoolLeft) {
    const size_t size = std::max<size_t>(64 * 1024, name.size());
    // The set's entries point into these blocks. Growing m_namePool moves only the owning
    // pointers, so the bytes stay where they are.
    m_namePool.push_back(std::make_unique_for_overwrite<char[]>(size));
    m_pPoolNext = m_namePool.back().get();
    m_nPoolLeft = size;
  }
  if (!name.empty()) std::memcpy(m_pPoolNext, name.data(), name.size());
  node.usedNames.emplace(m_pPoolNext, name.size());
  m_pPoolNext += name.size();
  m_nPoolLeft -= name.size();
}

std::wstring NumberedTargetPath(const std::wstring& folder, const std::wstring& name, uint64_t attempt) {
  return JoinTargetPath(folder, {NumberedTargetName(name, attempt)});
}

std::wstring NumberedTargetName(const std::wstring& name, uint64_t attempt) {
  std::wstring safe = MakeSafePathComponent(name);
  if (attempt == 0) return safe;
  // Splits at the last dot whatever the extension's length. "a.txt" with attempt 1 becomes
  // "a(1).txt"; without a dot the whole name counts as extension, so "docs" becomes "(1)docs".
  const size_t dot = safe.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? std::wstring() : safe.substr(0, dot);
  const std::wstring ext = dot == std::wstring::npos ? safe : safe.substr(dot);
  const std::wstring filteredStem = ReplaceInvalidFileNameChars(stem);
  const std::wstring suffix = L"(" + std::to_wstring(attempt) + L")";
  const size_t fixed = Utf8Length(suffix) + Utf8Length(ext);
  std::wstring unique;
  if (fixed < kMaxComponentBytes) {
    // The stem gives way to the rest: "(1).txt" needs 7 bytes, so the stem gets kMaxComponentBytes
    // - 7.
    unique = CutToBytes(filteredStem, kMaxComponentBytes - fixed) + suffix + ext;
  } else {
    // The number goes first and is kept whole. If it were cut off, every attempt would give the
    // same name and the loops that count attempts up would not end.
    unique = suffix + CutToBytes(ext, kMaxComponentBytes - Utf8Length(suffix));
  }
  return MakeSafePathComponent(unique);
}

std::wstring MakeUniqueTargetPath(const std::wstring& folder, const std::wstring& name) {
  // JoinTargetPath would put a separator before the name and so turn an empty folder into the
  // root.
  if (folder.empty()) return std::wstring();
  for (uint64_t n = 0;; ++n) {
    std::wstring candidate = NumberedTargetPath(folder, name, n);
    if (!PathExists(candidate)) return candidate;
  }
}

bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder) {
  // The folder as JoinTargetPath gives it (trailing separators dropped), then a separator.
  std::wstring_view base(folder);
  while (base.size() > 1 && base.back() == L'/') base.remove_suffix(1);
  if (base.empty()) return false;
  const size_t baseLength = base.back() == L'/' ? base.size() : base.size() + 1;
  // The folder itself is not inside itself: the path must be longer than the folder and its
  // separator. The test compares text only and does not resolve links.
  if (path.size() <= baseLength || path.compare(0, base.size(), base) != 0) return false;
  // A shared beginning is not enough: for the folder "/out", the path "/output/a" has 'p' where
  // the separator must be.
  if (baseLength != base.size() && path[base.size()] != L'/') return false;
  size_t start = baseLength;
  // Includes start == size so that a trailing separator is seen: "/out/a/" ends in an empty part
  // and is refused, as is "/out//a".
  while (start <= path.size()) {
    size_t end = path.find(L'/', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring_view part(path.data() + start, end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    start = end + 1;
    if (end == path.size()) break;
  }
  return true;
}
