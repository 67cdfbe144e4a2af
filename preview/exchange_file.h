// The exchange file: a copy of a previewed item on disk, for a viewer that can only read
// files. It lies in a private folder of our own (made with mkdtemp, mode 0700) under the
// temporary folder, so nobody else can plant a link where it is written, and it is removed
// with its folder when the preview closes (the destructor) and, for a window still open, when
// the process exits. Nothing of the recovered user data stays behind.
//
// Nothing here uses Qt.
#pragma once

#include <string>

class CMemoryStream;

namespace qxpreview {

class ExchangeFile {
 public:
  ExchangeFile() = default;
  ~ExchangeFile();
  ExchangeFile(const ExchangeFile&) = delete;
  ExchangeFile& operator=(const ExchangeFile&) = delete;

  // The stream to copy (borrowed).
  void SetSource(const CMemoryStream* source) { m_pSource = source; }
  // Copies the whole source into the file: 0 when done, 1 without a source or when the
  // private folder cannot be made, else the errno of the failing create or write. The file
  // ends after the copied bytes.
  int WriteStream();
  // Gives the file the extension (without its dot) and moves it there. The text is made
  // safe first: only ASCII letters, digits, '_', '-' and '+' are kept (at most 16), so no
  // separator, "..", or control character reaches the path; an extension with nothing left
  // becomes "tmp".
  void SetExtension(const std::wstring& extension);
  // The ".tmp" extension again.
  void Reset() { SetExtension(L"tmp"); }
  // The file's current path (empty until the folder exists).
  std::wstring GetPath() const;
  // The private folder (empty until the first WriteStream).
  const std::string& GetFolder() const { return m_folder; }
  // Removes the file and its folder now.
  void Remove();

  // The extension as SetExtension keeps it.
  static std::wstring SafeExtension(const std::wstring& extension);
  // Removes every exchange folder still present (run at exit; tests call it).
  static void RemoveAll();

 private:
  bool MakeFolder();

  const CMemoryStream* m_pSource = nullptr;
  std::string m_folder;
  std::string m_extension = "tmp";
};

}  // namespace qxpreview
