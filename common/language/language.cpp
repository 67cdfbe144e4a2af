#include "common/language/language.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

#include "common/app_environment.h"
#include "common/language/language_format.h"
#include "platform/compound/compound_file.h"
#include "platform/qx_strings.h"

CLanguageCache g_strLanguageCache;

CLanguageCache::EntryList CLanguageCache::Find(const std::wstring& path, const std::wstring& stream) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_pEntries == nullptr || m_strStream != stream || m_strPath != path) return nullptr;
  return m_pEntries;
}

void CLanguageCache::Replace(const std::wstring& path, const std::wstring& stream, EntryList entries) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strPath = path;
  m_strStream = stream;
  m_pEntries = std::move(entries);
}

void CLanguageCache::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strPath.clear();
  m_strStream.clear();
  m_pEntries.reset();
}

bool CLanguageCache::IsEmpty() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pEntries == nullptr;
}

std::wstring GetLanguageFilePath() {
  const wchar_t* file = kLanguageFileEnglish;
  if (g_nLanguageCodePage == kCodePageSimplifiedChinese) {
    file = kLanguageFileSimplified;
  } else if (g_nLanguageCodePage == kCodePageTraditionalChinese) {
    file = kLanguageFileTraditional;
  }
  // Empty while the program folder is unknown: no language file is then read at all,
  // rather than one from some other folder.
  const std::wstring folder = GetProgramPath(kLanguageFolderName);
  if (folder.empty()) return std::wstring();
  return JoinPath(folder.c_str(), file);
}

void UnscrambleWords(unsigned n, unsigned char* data) { ScrambleLanguageWords(n, data); }

std::u16string BuildLanguageEntryList(const unsigned char* data, size_t count) {
  std::u16string entries;
  if (data == nullptr) count = 0;
  count = std::min(count, kLanguageReadLimitBytes);
  std::vector<unsigned char> bytes(data, data + count);
  // The word rule depends on the length read, exactly as the file was scrambled.
  UnscrambleWords(static_cast<unsigned>(count), bytes.data());

  size_t units = count / 2;  // an odd last byte is not part of the text
  entries.reserve(units + 2);
  for (size_t i = 0; i < units; ++i) {
    entries.push_back(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  if (count >= kLanguageCutThresholdBytes) {
    // Too long to hold with its closing zero units: keep the entries that end within the
    // kept part and drop the one that runs across the cut.
    const size_t keptUnits = kLanguageKeptTextBytes / 2;
    entries.resize(std::min(entries.size(), keptUnits));
    const size_t lastZero = entries.find_last_of(u'\0');
    entries.resize(lastZero == std::u16string::npos ? 0 : lastZero + 1);
  }
  // Close the last entry and the list.
  entries.push_back(u'\0');
  entries.push_back(u'\0');
  return entries;
}

bool FindLanguageEntry(const std::u16string& entries, const std::u16string& key, std::u16string* value) {
  size_t pos = 0;
  while (pos < entries.size()) {
    size_t end = entries.find(u'\0', pos);
    if (end == std::u16string::npos) end = entries.size();
    if (end == pos) break;  // an empty entry ends the list
    // The '=' is looked for inside the entry only: entries without one never make the walk
    // scan the rest of the list again.
    const size_t equals =
        static_cast<size_t>(std::find(entries.begin() + static_cast<std::ptrdiff_t>(pos),
                                      entries.begin() + static_cast<std::ptrdiff_t>(end), u'=') -
                            entries.begin());
    if (equals < end && equals - pos == key.size() && entries.compare(pos, key.size(), key) == 0) {
      if (value != nullptr) value->assign(entries, equals + 1, end - equals - 1);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

namespace {

// Copies a value into the caller's 260-unit buffer: at most 259 UTF-16 units, never half of
// a surrogate pair, zero-terminated. On this system a wide character holds a whole code
// point, so the text never takes more wide characters than units.
void DeliverValue(const std::u16string& value, wchar_t* out) {
  size_t units = std::min(value.size(), kLanguageValueMaxUnits);
  if (units < value.size() && units > 0 && value[units - 1] >= 0xD800 && value[units - 1] <= 0xDBFF &&
      value[units] >= 0xDC00 && value[units] <= 0xDFFF) {
    --units;
  }
  const std::wstring text = qx::Utf16ToWide(value.data(), units);
  const size_t chars = std::min(text.size(), kLanguageValueMaxUnits);
  std::wmemcpy(out, text.data(), chars);
  out[chars] = L'\0';
}

// Reads one stream of a language file into an entry list; null when the file or stream
// cannot be read or the stream is empty.
CLanguageCache::EntryList ReadEntryList(const std::wstring& path, const std::wstring& stream) {
  qx::CCompoundFile file;
  if (file.Open(qx::WideToUtf8(path)) != qx::CompoundError::kOk) return nullptr;
  std::vector<uint8_t> bytes;
  if (file.ReadStream(stream, &bytes, kLanguageReadLimitBytes) != qx::CompoundError::kOk || bytes.empty()) {
    return nullptr;
  }
  return std::make_shared<const std::u16string>(BuildLanguageEntryList(bytes.data(), bytes.size()));
}

}  // namespace

bool ReadLanguageText(const wchar_t* stream, const wchar_t* key, wchar_t* out, const wchar_t* path) {
  if (out == nullptr) return false;
  out[0] = L'\0';
  if (stream == nullptr || key == nullptr || path == nullptr || *path == L'\0' || *stream == L'\0')
    return false;

  const std::wstring strPath(path);
  const std::wstring strStream(stream);
  const std::u16string keyUnits = qx::WideToUtf16(key);
  std::u16string value;

  // A hit in the cached list spares the file. The list is shared, never changed in place,
  // so it is walked outside the lock.
  if (CLanguageCache::EntryList cached = g_strLanguageCache.Find(strPath, strStream)) {
    if (FindLanguageEntry(*cached, keyUnits, &value)) {
      DeliverValue(value, out);
      return true;
    }
  }

  CLanguageCache::EntryList entries = ReadEntryList(strPath, strStream);
  if (entries == nullptr) return false;
  g_strLanguageCache.Replace(strPath, strStream, entries);
  if (!FindLanguageEntry(*entries, keyUnits, &value)) return false;
  DeliverValue(value, out);
  return true;
}

std::wstring GetUIText(const wchar_t* key) {
  wchar_t buffer[kLanguageTextBufferUnits] = {};
  const std::wstring path = GetLanguageFilePath();
  ReadLanguageText(kLanguageStreamUI, key, buffer, path.c_str());
  return std::wstring(buffer);
}
