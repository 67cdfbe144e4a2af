// Shared by the language tests: language files made in a scratch folder, and a guard that
// points the program folder and code page at them and empties the text cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/app_environment.h"
#include "common/language/language.h"
#include "common/language/language_format.h"
#include "platform/compound/compound_writer.h"
#include "test_support.h"

namespace langtest {

// UTF-16LE bytes of text, scrambled by the stored rule: the 16-bit unit at byte 4k is XORed
// with the mask when 4k + 4 < n (written out here on its own, not through the reader's
// code).
inline std::vector<uint8_t> ScrambledBytes(const std::u16string& text, size_t oddTail = 0) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  for (size_t i = 0; i < oddTail; ++i) bytes.push_back(0x41);
  const size_t n = bytes.size();
  for (size_t k = 0; 4 * k + 4 < n; ++k) {
    uint16_t unit = static_cast<uint16_t>(bytes[4 * k] | (bytes[4 * k + 1] << 8));
    unit ^= kLanguageScrambleMask;
    bytes[4 * k] = static_cast<uint8_t>(unit & 0xFF);
    bytes[4 * k + 1] = static_cast<uint8_t>(unit >> 8);
  }
  return bytes;
}

// Entries "k=v" joined by zero units, the list closed by an empty entry.
inline std::u16string EntryText(const std::vector<std::u16string>& entries, bool closed = true) {
  std::u16string text;
  for (const auto& entry : entries) {
    text += entry;
    text.push_back(u'\0');
  }
  if (closed) text.push_back(u'\0');
  return text;
}

// A language file with the given stream bytes (a stream is left out when its bytes are
// null).
inline void WriteLanguageFile(const std::filesystem::path& path, const std::vector<uint8_t>* ui,
                              const std::vector<uint8_t>* message) {
  qx::CCompoundWriter writer;
  if (ui != nullptr) writer.AddStream(L"UI", *ui);
  if (message != nullptr) writer.AddStream(L"Message", *message);
  writer.WriteToFile(path.string());
}

inline std::wstring WidePath(const std::filesystem::path& path) { return path.wstring(); }

// Looks a key up; returns the text and sets *found.
inline std::wstring Lookup(const wchar_t* stream, const wchar_t* key, const std::filesystem::path& path,
                           bool* found = nullptr) {
  wchar_t out[kLanguageTextBufferUnits] = {};
  const std::wstring widePath = WidePath(path);
  const bool ok = ReadLanguageText(stream, key, out, widePath.c_str());
  if (found != nullptr) *found = ok;
  return out;
}

// Points the program folder at folder (the language files lie in folder/language) and sets
// the code page; empties the cache. Everything is put back when the guard goes.
class ProgramFolderGuard {
 public:
  ProgramFolderGuard(const std::filesystem::path& folder, int codePage) {
    m_savedFolder = g_szProgramFolder;
    m_nSavedCodePage = g_nLanguageCodePage;
    SetProgramFolderFromExecutablePath((folder / "QXRecovery").wstring());
    g_nLanguageCodePage = codePage;
    g_strLanguageCache.Clear();
  }
  ~ProgramFolderGuard() {
    SetProgramFolderFromExecutablePath(m_savedFolder.empty() ? std::wstring()
                                                             : m_savedFolder + L"/QXRecovery");
    g_nLanguageCodePage = m_nSavedCodePage;
    g_strLanguageCache.Clear();
  }
  ProgramFolderGuard(const ProgramFolderGuard&) = delete;
  ProgramFolderGuard& operator=(const ProgramFolderGuard&) = delete;

 private:
  std::wstring m_savedFolder;
  int m_nSavedCodePage = 0;
};

}  // namespace langtest
