// The host of a desktop's preview handler for file types no built-in view or plug-in shows.
// This system has no registry of such handlers: the key under which a handler of an
// extension would be registered is formatted, no handler is ever found, and ShowPreview
// answers "not available", which the preview window shows as its "cannot be previewed" page.
//
// Nothing here uses Qt.
#pragma once

#include <cstdint>
#include <string>

class CMemoryStream;

namespace qxpreview {

// Results of ShowPreview.
constexpr int kHandlerShown = 0;
constexpr int kHandlerNoInitializer = static_cast<int>(0x80004002u);  // no interface
constexpr int kHandlerUnavailable = 160;

// "<.ext>\ShellEx\{8895b1c6-b41f-4c1c-a562-0d564250836f}" for "ext" or ".ext"; empty for an
// empty extension.
std::wstring PreviewHandlerKeyPath(const std::wstring& extension);
// The class id text of the handler registered for the extension: always empty here.
std::wstring GetPreviewHandlerClsid(const std::wstring& extension);
// The page of the preview window for a ShowPreview result: the preview page when shown, the
// hex page without an initialiser, else the "cannot be previewed" page.
int PageForHandlerResult(int result);

class PreviewHandlerHost {
 public:
  const CMemoryStream* m_pStream = nullptr;  // borrowed: the preview window's stream
  std::wstring m_strExtension;               // with its leading "."
  std::wstring m_strFilePath;                // the exchange file

  // Lets the handler draw into the window's rectangle: kHandlerShown, kHandlerNoInitializer
  // or kHandlerUnavailable (always the last here).
  int ShowPreview(uintptr_t window, int left, int top, int right, int bottom);
};

}  // namespace qxpreview
