// Private-profile (ini) files (see qx_profile.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_profile.h"
#include "platform/qx_strings.h"

namespace qx {
namespace {

// Recursive, because a thread that holds it through LockProfiles may call the read and write
// functions below, which lock it again.
std::recursive_mutex& ProfileMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;  // never destroyed: used up to exit
  return *m;
}

bool HasAny(const std::wstring& s, const wchar_t* chars) {
  return s.find_first_of(chars, 0, std::wcslen(chars)) != std::wstring::npos;
}

// A line break in a name or value would turn into an extra line once the file is saved and parsed
// again, so the validity checks refuse it.
bool HasLineBreakOrNul(const std::wstring& s) {
  for (wchar_t c : s) {
    if (c == L'\r' || c == L'\n' || c == L'\0') return true;
  }
  return false;
}

// Removes one pair of equal quotes, single or double. A lone quote or an unequal pair stays as it
// is, and a value of two quotes becomes empty.
std::wstring StripQuotes(const std::wstring& v) {
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Reads a whole file, refusing one above the size bound. errno-style failures set the last error.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastErrorCode(kErrAccessDenied);
    close(fd);
    return false;
  }
  bytes->clear();
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    // Tested before the append, so the buffer never grows past the bound; a file of exactly that
    // size is accepted.
    if (bytes->size() + static_cast<size_t>(n) > kMaxProfileFileBytes) {
      SetLastErrorCode(kErrFileTooLarge);
      close(fd);
      return false;
    }
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Continues after a short write until all bytes are out. On failure errno is left for Save to pick
// up.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Loads path, or an empty document when the file does not exist yet.
bool LoadForUpdate(const std::string& path, CProfileFile* doc) {
  // A missing file counts as an empty document, which Load has left behind. Other failures must
  // stop the update, or Save would replace a file that could not be read with one holding just the
  // new entry.
  if (doc->Load(path)) return true;
  return GetLastErrorCode() == kErrFileNotFound;
}

std::string OsPathOrFail(const std::wstring& path) {
  std::string p = ToOsPath(path);
  // An error already recorded is kept; the general code is filled in just when none is set.
  if (p.empty() && GetLastErrorCode() == kErrSuccess) SetLastErrorCode(kErrPathNotFound);
  return p;
}

// Loads, edits and saves under one hold of the mutex, so that two threads updating the same file
// cannot lose each other's change. When edit returns false nothing is written.
template <typename Edit>
bool UpdateProfile(const std::wstring& path, Edit edit) {
  const std::string os = OsPathOrFail(path);
  if (os.empty()) return false;
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  if (!LoadForUpdate(os, &doc)) return false;
  if (!edit(doc)) return false;
  return doc.Save(os);
}

}  // namespace

// Lets a caller group several reads and writes into one step. Each call needs its own
// UnlockProfiles on the same thread, since the mutex counts its locks per owner.
void LockProfiles() { ProfileMutex().lock(); }
void UnlockProfiles() { ProfileMutex().unlock(); }

// Skips leading blanks and control characters, takes one optional sign, then reads decimal digits
// up to the first other character. So " -12abc" gives -12, while "abc" and "0x10" give 0. There is
// no error result.
int ParseProfileInt(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && static_cast<uint32_t>(text[i]) <= 0x20) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - L'0');  // wraps, as 32-bit arithmetic does
  }
  // Negated while unsigned, where wrapping is defined: "-2147483648" arrives as 0x80000000, stays
  // the same and casts to the lowest int.
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// ---- CProfileFile ----

CProfileFile::Line CProfileFile::ParseLine(const std::wstring& text) {
  Line line;
  // The text is kept exactly as read, so Serialize writes lines that were not edited back with
  // their own spacing and comments.
  line.text = text;
  if (text.size() > kMaxProfileLineChars) return line;  // kept, not interpreted
  std::wstring t = TrimBlanks(text);
  if (t.empty() || t[0] == L';') return line;
  if (t[0] == L'[') {
    // The first closing bracket ends the name, and what follows it is ignored: "[a]b]" is section
    // a. Without a bracket the line is kept but opens no section.
    size_t close = t.find(L']');
    if (close != std::wstring::npos) {
      line.kind = Kind::Section;
      line.name = TrimBlanks(t.substr(1, close - 1));
    }
    return line;
  }
  // Split at the first equals sign, so "a=b=c" is key a with value "b=c".
  size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) return line;
  line.kind = Kind::Key;
  line.name = TrimBlanks(t.substr(0, eq));
  line.value = TrimBlanks(t.substr(eq + 1));
  // A line such as "=x" has no name to look up, so it is carried along as plain text.
  if (line.name.empty()) line.kind = Kind::Other;
  return line;
}

// Replaces the whole document. A byte order mark decides the encoding first; without one, valid
// UTF-8 is preferred, and the ANSI code page is the last resort because nearly any bytes could
// pass as ANSI text.
void CProfileFile::Parse(const std::string& bytes) {
  m_lines.clear();
  m_bCrLf = false;
  std::wstring text;
  if (bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF && static_cast<uint8_t>(bytes[1]) == 0xBB &&
      static_cast<uint8_t>(bytes[2]) == 0xBF) {
    text = Utf8ToWide(bytes.data() + 3, bytes.size() - 3);
  } else if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
             static_cast<uint8_t>(bytes[1]) == 0xFE) {
    text = Utf16LeBytesToWide(bytes.data() + 2, bytes.size() - 2);
  } else if (IsValidUtf8(bytes.data(), bytes.size())) {
    text = Utf8ToWide(bytes);
  } else {
    text = AnsiToWide(bytes);  // an older file in the program's ANSI code page
  }
  size_t pos = 0;
  bool first = true;
  // A final line break does not produce an empty last line: "a\nb" and "a\nb\n" both give two
  // lines.
  while (pos < text.size()) {
    size_t eol = text.find(L'\n', pos);
    size_t end = eol == std::wstring::npos ? text.size() : eol;
    std::wstring raw = text.substr(pos, end - pos);
    bool cr = !raw.empty() && raw.back() == L'\r';
    if (cr) raw.pop_back();
    // The first line's ending stands for the whole file. A text without any line break keeps the
    // plain newline set above.
    if (first && eol != std::wstring::npos) m_bCrLf = cr;
    first = false;
    m_lines.push_back(ParseLine(raw));
    if (eol == std::wstring::npos) break;
    pos = eol + 1;
  }
}

// Clears the document before reading, so a failed load leaves it empty. LoadForUpdate and the read
// functions further down depend on this.
bool CProfileFile::Load(const std::string& posixPath) {
  m_lines.clear();
  m_bCrLf = false;
  std::string bytes;
  if (!ReadWholeFile(posixPath, &bytes)) return false;
  Parse(bytes);
  return true;
}

// Puts the same ending after each line, the last one included, so mixed endings become uniform on
// saving. The text goes out as UTF-8 whatever encoding was read, and no byte order mark is added
// here.
std::string CProfileFile::Serialize() const {
  std::wstring text;
  const wchar_t* eol = m_bCrLf ? L"\r\n" : L"\n";
  for (const auto& line : m_lines) {
    text += line.text;
    text += eol;
  }
  return WideToUtf8(text);
}

// Writes the new content to a temporary file and renames it over the target, so a reader opening
// the path finds the old content or the new, not a half-written file. Failures before the rename
// leave the target as it was.
bool CProfileFile::Save(const std::string& posixPath) const {
  const std::string bytes = Serialize();
  if (bytes.size() > kMaxProfileFileBytes) {
    SetLastErrorCode(kErrFileTooLarge);
    return false;
  }
  // Replace the file a link points to, not the link.
  std::string target = posixPath;
  // realpath fails when the file does not exist yet; the given path is then used unchanged.
  if (char* real = realpath(posixPath.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  // A new file is private to its owner, while an existing one passes its permission bits on to the
  // replacement.
  mode_t mode = 0600;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // Created beside the target because rename cannot move a file to another filesystem.
  std::string tmpl = target + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    if (errno == ENOENT) {
      SetLastErrorCode(kErrPathNotFound);  // the folder is missing
    } else {
      SetLastErrorFromErrno(errno);
    }
    return false;
  }
  // The data is flushed before the rename below; in the other order a crash could leave the name
  // on a file whose content never reached the disk.
  bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // Saved at once, since the close and unlink calls below may change errno.
  int err = errno;
  // close can report a late write error, which must also prevent the rename. An earlier error
  // takes precedence over it.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmpl.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmpl.c_str());
    SetLastErrorFromErrno(err);
    return false;
  }
  SetLastErrorCode(kErrSuccess);
  return true;
}

// Finds the first header with this name, ignoring case and outer blanks. Lookups, edits and
// deletions go through here, so a later section of the same name is not reached while the first
// exists.
size_t CProfileFile::FindSection(const std::wstring& section) const {
  const std::wstring want = TrimBlanks(section);
  for (size_t i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i].kind == Kind::Section && EqualsNoCase(m_lines[i].name, want)) return i;
  }
  return std::wstring::npos;
}

// Returns the index one past the section's last line: the next header, or the line count for the
// last section.
size_t CProfileFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < m_lines.size() && m_lines[i].kind != Kind::Section) ++i;
  return i;
}

// Searches the first matching section and returns the first matching key; npos means that either
// is missing.
size_t CProfileFile::FindKey(const std::wstring& section, const std::wstring& key) const {
  size_t header = FindSection(section);
  if (header == std::wstring::npos) return std::wstring::npos;
  const std::wstring want = TrimBlanks(key);
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    if (m_lines[i].kind == Kind::Key && EqualsNoCase(m_lines[i].name, want)) return i;
  }
  return std::wstring::npos;
}

// Tells a missing key (false, value untouched) from an empty one (true, empty value). Quotes are
// still on the value here.
bool CProfileFile::GetRawValue(const std::wstring& section, const std::wstring& key,
                               std::wstring* value) const {
  size_t i = FindKey(section, key);
  if (i == std::wstring::npos) return false;
  if (value) *value = m_lines[i].value;
  return true;
}

// The default stands in for a missing key only; "key=" gives an empty string.
std::wstring CProfileFile::GetString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue) const {
  std::wstring raw;
  if (!GetRawValue(section, key, &raw)) return defaultValue;
  return StripQuotes(raw);
}

int CProfileFile::GetInt(const std::wstring& section, const std::wstring& key, int defaultValue) const {
  std::wstring raw;
  if (!GetRawValue(section, key, &raw)) return defaultValue;
  std::wstring v = StripQuotes(raw);
  // Unlike GetString, an empty value also yields the default. Text that is not a number still goes
  // to the parser and gives 0.
  if (v.empty()) return defaultValue;
  return ParseProfileInt(v);
}

// Brackets are refused because ParseLine ends the name at the first closing one: "a]b" would be
// read back as "a". Breaks are looked for in the untrimmed text.
bool CProfileFile::IsValidSectionName(const std::wstring& section) {
  std::wstring t = TrimBlanks(section);
  return !t.empty() && !HasLineBreakOrNul(section) && !HasAny(section, L"[]") &&
         t.size() <= kMaxProfileLineChars;
}

// Refuses names that ParseLine would read differently: an equals sign would move the split, and a
// leading bracket or semicolon would make the line a header or a comment.
bool CProfileFile::IsValidKeyName(const std::wstring& key) {
  std::wstring t = TrimBlanks(key);
  return !t.empty() && !HasLineBreakOrNul(key) && key.find(L'=') == std::wstring::npos && t[0] != L'[' &&
         t[0] != L';' && t.size() <= kMaxProfileLineChars;
}

bool CProfileFile::IsValidValue(const std::wstring& value) {
  return !HasLineBreakOrNul(value) && value.size() <= kMaxProfileLineChars;
}

// Changes the document in memory; nothing reaches the disk until Save. Arguments are checked
// first, so a refused call leaves the lines untouched.
bool CProfileFile::SetValue(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  if (!IsValidSectionName(section) || !IsValidKeyName(key) || !IsValidValue(value)) {
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  const std::wstring k = TrimBlanks(key);
  size_t i = FindKey(section, k);
  if (i != std::wstring::npos) {
    // The line is rebuilt, which drops its old spacing: "Key = 1" set to 2 becomes "Key=2".
    m_lines[i] = ParseLine(m_lines[i].name + L"=" + value);  // the stored spelling of the key stays
    return true;
  }
  size_t header = FindSection(section);
  if (header == std::wstring::npos) {
    // A new section goes to the end of the document, with its key directly below the header.
    m_lines.push_back(ParseLine(L"[" + TrimBlanks(section) + L"]"));
    m_lines.push_back(ParseLine(k + L"=" + value));
    return true;
  }
  // After the last key of the section (blank lines and comments after it stay below).
  size_t insertAt = header + 1;
  const size_t end = SectionEnd(header);
  // With the header at 4, keys at 5 and 6 and a comment at 7, insertAt ends as 7 and the comment
  // moves down. A section without keys gets the new one right below its header.
  for (size_t j = header + 1; j < end; ++j) {
    if (m_lines[j].kind == Kind::Key) insertAt = j + 1;
  }
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ParseLine(k + L"=" + value));
  return true;
}

// Removes the first match only, so a repeated key further down becomes the one that lookups find.
bool CProfileFile::DeleteKey(const std::wstring& section, const std::wstring& key) {
  size_t i = FindKey(section, key);
  if (i == std::wstring::npos) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// Takes the header and all lines up to the next header, comments and blank lines among them.
bool CProfileFile::DeleteSection(const std::wstring& section) {
  size_t header = FindSection(section);
  if (header == std::wstring::npos) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(header),
                m_lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
  return true;
}

// Lists names in file order, each once regardless of case and in its first spelling.
std::vector<std::wstring> CProfileFile::SectionNames() const {
  std::vector<std::wstring> names;
  for (const auto& line : m_lines) {
    if (line.kind != Kind::Section) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || EqualsNoCase(n, line.name);
    if (!seen) names.push_back(line.name);
  }
  return names;
}

// Repeated keys are listed as often as they occur, although lookups reach just the first. A
// missing section gives an empty list.
std::vector<std::wstring> CProfileFile::KeyNames(const std::wstring& section) const {
  std::vector<std::wstring> names;
  size_t header = FindSection(section);
  if (header == std::wstring::npos) return names;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    if (m_lines[i].kind == Kind::Key) names.push_back(m_lines[i].name);
  }
  return names;
}

// ---- Functions over a file ----

std::wstring ReadProfileString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& defaultValue, const std::wstring& path) {
  const std::string os = ToOsPath(path);
  if (os.empty()) return defaultValue;
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  // The result is not needed: after a failed load the document is empty, and the lookup returns
  // the default.
  doc.Load(os);
  return doc.GetString(section, key, defaultValue);
}

int ReadProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                   const std::wstring& path) {
  const std::string os = ToOsPath(path);
  if (os.empty()) return defaultValue;
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  doc.Load(os);
  return doc.GetInt(section, key, defaultValue);
}

bool WriteProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                        const std::wstring& path) {
  // The references stay valid because the edit runs before UpdateProfile returns.
  return UpdateProfile(path, [&](CProfileFile& doc) { return doc.SetValue(section, key, value); });
}

bool WriteProfileInt(const std::wstring& section, const std::wstring& key, int value,
                     const std::wstring& path) {
  // Written as plain decimal with a minus sign where needed, which ParseProfileInt reads back to
  // the same value.
  return WriteProfileString(section, key, std::to_wstring(value), path);
}

bool DeleteProfileKey(const std::wstring& section, const std::wstring& key, const std::wstring& path) {
  // Deleting what is not there succeeds and leaves the file as it was.
  const std::string os = OsPathOrFail(path);
  if (os.empty()) return false;
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  if (!LoadForUpdate(os, &doc)) return false;
  // UpdateProfile does not fit here, as it would turn a missing key into a failure. Returning
  // early also avoids rewriting the file.
  if (!doc.DeleteKey(section, key)) return true;
  return doc.Save(os);
}

// Deletes the first section of that name. As with keys, a missing section or file counts as
// success and nothing is written.
bool DeleteProfileSection(const std::wstring& section, const std::wstring& path) {
  const std::string os = OsPathOrFail(path);
  if (os.empty()) return false;
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  if (!LoadForUpdate(os, &doc)) return false;
  if (!doc.DeleteSection(section)) return true;
  return doc.Save(os);
}

std::vector<std::wstring> ReadProfileSectionNames(const std::wstring& path) {
  const std::string os = ToOsPath(path);
  if (os.empty()) return {};
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  // A file that cannot be loaded gives an empty list, the same as a file without sections.
  doc.Load(os);
  return doc.SectionNames();
}

std::vector<std::wstring> ReadProfileKeyNames(const std::wstring& section, const std::wstring& path) {
  const std::string os = ToOsPath(path);
  if (os.empty()) return {};
  std::lock_guard<std::recursive_mutex> guard(ProfileMutex());
  CProfileFile doc;
  doc.Load(os);
  return doc.KeyNames(section);
}

}  // namespace qx
