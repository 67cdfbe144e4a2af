// Private-profile (ini) files with the rules of the Windows profile functions.
//
//  - "[name]" lines open sections; "key=value" lines inside a section hold values; lines
//    starting with ';' are comments; every other line is kept as it stands.
//  - Section and key names compare without regard to ASCII case and without their
//    surrounding blanks; values are read without their surrounding blanks, and a value in
//    matching single or double quotes is read without them.
//  - A string read gives the default only when the key is absent; a present empty value
//    reads as "".
//  - An integer read gives the default when the key is absent or its value is empty;
//    otherwise it parses leading blanks, an optional sign and decimal digits up to the
//    first other character ("12abc" is 12, "abc" is 0), in 32-bit arithmetic that wraps.
//  - A write keeps every other line, comment and the order; a new key goes after the last
//    key of its section, a new section at the end of the file. Section names with ']',
//    key names with '=' or starting with '[' or ';', and anything with a line break or a
//    zero character are refused (they would change the file's structure).
//  - Files are read as UTF-8 (a UTF-8 byte-order mark is skipped; a UTF-16LE byte-order
//    mark selects UTF-16LE; bytes that are not UTF-8 are read in the program's ANSI code
//    page) and written as UTF-8, keeping the file's line ends (CR LF or LF). A write goes to
//    a temporary file in the same folder that then replaces the file, so a crash leaves the
//    old or the new file, never a torn one. Reads and writes of this process are
//    serialised.
//  - A file larger than kMaxProfileFileBytes is not read (its values read as the defaults)
//    and not written; a line longer than kMaxProfileLineChars is kept but not interpreted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qx {

// Settings files are a few kilobytes; these bounds keep a damaged or hostile file from
// costing unbounded memory or time.
constexpr size_t kMaxProfileFileBytes = 16u << 20;
constexpr size_t kMaxProfileLineChars = 65'536;

// One ini document in memory.
class CProfileFile {
 public:
  // Reads a file (POSIX path). A missing file gives an empty document and false with
  // kErrFileNotFound; an unreadable or too large one gives false too.
  bool Load(const std::string& posixPath);
  // Parses bytes in one of the encodings above.
  void Parse(const std::string& bytes);
  // The document as UTF-8 text.
  std::string Serialize() const;
  // Writes the document atomically. The folder must exist.
  bool Save(const std::string& posixPath) const;

  // The value as stored (without surrounding blanks, quotes kept); false when absent.
  bool GetRawValue(const std::wstring& section, const std::wstring& key, std::wstring* value) const;
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue) const;
  int GetInt(const std::wstring& section, const std::wstring& key, int defaultValue) const;

  // Sets a value, creating the section and key as needed. False for refused names/values.
  bool SetValue(const std::wstring& section, const std::wstring& key, const std::wstring& value);
  // False when there was nothing to delete.
  bool DeleteKey(const std::wstring& section, const std::wstring& key);
  bool DeleteSection(const std::wstring& section);

  std::vector<std::wstring> SectionNames() const;
  std::vector<std::wstring> KeyNames(const std::wstring& section) const;

  static bool IsValidSectionName(const std::wstring& section);
  static bool IsValidKeyName(const std::wstring& key);
  static bool IsValidValue(const std::wstring& value);

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    Kind kind = Kind::Other;
    std::wstring text;   // the line as it stands
    std::wstring name;   // section or key name, trimmed
    std::wstring value;  // key value, trimmed
  };
  static Line ParseLine(const std::wstring& text);
  size_t FindSection(const std::wstring& section) const;  // index of the header, or npos
  size_t SectionEnd(size_t header) const;                 // index of the next header or the end
  size_t FindKey(const std::wstring& section, const std::wstring& key) const;

  std::vector<Line> m_lines;
  bool m_bCrLf = false;
};

// Parses an integer the way the profile functions do (see the rules above); the caller
// handles absent and empty values.
int ParseProfileInt(const std::wstring& text);

// The profile functions over a file. path is any path the program holds (ToOsPath in
// qx_drivemap.h: a POSIX path, where '\' also separates folders, or a path on a mapped
// drive). Write and delete functions return false with the last error set on failure.
std::wstring ReadProfileString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& defaultValue, const std::wstring& path);
int ReadProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                   const std::wstring& path);
bool WriteProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                        const std::wstring& path);
bool WriteProfileInt(const std::wstring& section, const std::wstring& key, int value,
                     const std::wstring& path);
bool DeleteProfileKey(const std::wstring& section, const std::wstring& key, const std::wstring& path);
bool DeleteProfileSection(const std::wstring& section, const std::wstring& path);
std::vector<std::wstring> ReadProfileSectionNames(const std::wstring& path);
std::vector<std::wstring> ReadProfileKeyNames(const std::wstring& section, const std::wstring& path);

// Runs fn with the process-wide profile lock held (for a read-modify-write of a whole
// document by another stand-in, such as the registry).
template <typename Fn>
auto WithProfileLock(Fn&& fn) -> decltype(fn());
void LockProfiles();
void UnlockProfiles();

template <typename Fn>
auto WithProfileLock(Fn&& fn) -> decltype(fn()) {
  struct Guard {
    Guard() { LockProfiles(); }
    ~Guard() { UnlockProfiles(); }
  } guard;
  return fn();
}

}  // namespace qx
