#include "preview/shell_preview_host.h"

#include "preview/view_choice.h"

namespace qxpreview {

std::wstring PreviewHandlerKeyPath(const std::wstring& extension) {
  if (extension.empty()) return std::wstring();
  std::wstring ext = extension[0] == L'.' ? extension : L"." + extension;
  return ext + L"\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
}

std::wstring GetPreviewHandlerClsid(const std::wstring& extension) {
  (void)PreviewHandlerKeyPath(extension);
  return std::wstring();
}

int PageForHandlerResult(int result) {
  if (result == kHandlerShown) return kPreviewPageView;
  if (result == kHandlerNoInitializer) return kPreviewPageBinary;
  return kPreviewPageUnavailable;
}

int PreviewHandlerHost::ShowPreview(uintptr_t window, int, int, int, int) {
  if (window == 0 || m_strExtension.empty()) return kHandlerUnavailable;
  if (GetPreviewHandlerClsid(m_strExtension).empty()) return kHandlerUnavailable;
  return kHandlerUnavailable;
}

}  // namespace qxpreview
