// Language file and UI texts.
//
// Every visible text that is not part of the skin comes from the language file beside the
// program (see language_format.h for its layout). GetUIText looks a key up in the "UI"
// stream; the message boxes look keys up in the "Message" stream with ReadLanguageText.
// A missing file, stream or key gives an empty text, never an error: a screen then shows
// empty labels.
//
// The reader keeps the entry list of the stream it read last (g_strLanguageCache), so that
// a screen asking for many texts of one stream reads the file once. Lookups come from the
// user-interface thread and from scan, recovery and phone worker threads at the same time:
// the cache is guarded by a lock, and a lookup works on its own reference to the list, so
// a replacement by another thread never pulls the text from under it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

// The language file's full path: the program folder, "language" and the file chosen by
// g_nLanguageCodePage ("cn.dat" for 936, "tr.dat" for 950, "en.dat" otherwise). Empty while
// the program folder is not known.
std::wstring GetLanguageFilePath();

// Looks key up in the stream ("UI" or "Message") of the language file at path. out (260
// units, zeroed by the caller) gets the value, at most 259 UTF-16 units and zero-terminated;
// true when the key was found. On false out is the empty string. Null arguments give false.
bool ReadLanguageText(const wchar_t* stream, const wchar_t* key, wchar_t* out, const wchar_t* path);

// Undoes the scrambling of the first n bytes of a stream in place (its own inverse).
void UnscrambleWords(unsigned n, unsigned char* data);

// The value of key in the "UI" stream of the language file; empty when it is missing.
std::wstring GetUIText(const wchar_t* key);

// The cache of the stream read last: its entry list (UTF-16 units, every entry followed by
// its zero unit, the list closed by one more zero unit), the stream's name and the file it
// came from. Replaced after every successful, non-empty read; a failed read leaves it.
class CLanguageCache {
 public:
  using EntryList = std::shared_ptr<const std::u16string>;

  // The cached list when it belongs to this file and stream, else null.
  EntryList Find(const std::wstring& path, const std::wstring& stream) const;
  void Replace(const std::wstring& path, const std::wstring& stream, EntryList entries);
  void Clear();
  bool IsEmpty() const;

 private:
  mutable std::mutex m_lock;
  std::wstring m_strPath;
  std::wstring m_strStream;
  EntryList m_pEntries;
};

extern CLanguageCache g_strLanguageCache;

// ---- The stream text, for the reader and its tests ----

// Turns the first count bytes of a stream (as read, still scrambled; the reader reads at
// most kLanguageReadLimitBytes) into an entry list: unscrambled, an odd last byte dropped,
// cut as language_format.h says when count reaches kLanguageCutThresholdBytes, closed by
// zero units.
std::u16string BuildLanguageEntryList(const unsigned char* data, size_t count);

// Walks an entry list for key; true with the whole value (not yet cut to 259 units).
bool FindLanguageEntry(const std::u16string& entries, const std::u16string& key, std::u16string* value);
