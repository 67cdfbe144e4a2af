// The preview window: shows one found file before recovery. It chooses its view once
// (picture, text, format plug-in, desktop preview handler or the hex page) and has a render
// thread read the item through a PreviewSource (no more than the chosen view shows) and then
// decode the picture, the text or the plug-in's preview into a record; the thread posts the
// bytes and the record back, and the UI thread fills the hex dump of the first bytes and shows
// the view. The thread touches no control.
#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"
#include "preview/exchange_file.h"
#include "preview/preview_source.h"
#include "preview/shell_preview_host.h"
#include "preview/view_choice.h"
#include "ui/ui.h"

class CFormatPluginRegistry;
class CMemoryStream;
class QScrollBar;
struct VolumeEntry;

namespace qxpreview {

class CScrollImageView;
class CPreViewWindow;
class CHexDumpScroller;

constexpr uint32_t WM_PREVIEW_LOAD = qx::kWmUser + 32;
// The render thread read the item (payload: a PreviewStreamPtr, null when nothing was read).
constexpr uint32_t WM_PREVIEW_READ = qx::kWmUser + 33;
constexpr uint32_t WM_PREVIEW_DONE = qx::kWmUser + 36;

constexpr const wchar_t* kPreviewSkinFile = L"PreViewWnd.xml";
constexpr size_t kPreviewTitleChars = 30;

// What the opener hands the window.
struct PreviewTarget {
  int ScanMode = 0;
  // A file-system item with its volume (the volume may be null and found by letter).
  FoundFileItem* Item = nullptr;
  VolumeEntry* Volume = nullptr;
  const int* Partitions = nullptr;
  std::function<std::shared_ptr<VolumeEntry>(wchar_t letter)> FindVolume;
  // Reads a file-system item instead of its volume's reader (the main window's reader).
  std::function<std::unique_ptr<CMemoryStream>(FoundFileItem* item, uint64_t limit)> OpenFileStream;
  // A deep-scan find: a copy of the record and the device it was found on.
  bool HasRaw = false;
  RawFoundItem Raw{};
  qx::FileHandle Device = qx::kInvalidHandle;
  bool IsDevice = false;
  const CFormatPluginRegistry* Registry = nullptr;  // may be null
  bool EnablePreviewer = false;                     // the setting EnablePreviewer
};

// The title line of a preview or media window: the item's name (cut to kPreviewTitleChars
// characters) and its size, in the language's "PreviewTitle" form.
std::wstring PreviewTitleText(const std::wstring& name, uint64_t size);
// The same for what the opener handed over (empty when it names no item).
std::wstring PreviewTitleText(const PreviewTarget& target);

// The source of the target's item. A deep-scan find is read through raw, which this fills
// with the target's find and its device (raw and target must outlive the source's reads).
PreviewSource SourceOfTarget(const PreviewTarget& target, PreviewRawOwner* raw);
// At most limit bytes of the target's item: a file-system item through the opener's
// OpenFileStream when it gave one, else through source (made by SourceOfTarget).
std::unique_ptr<CMemoryStream> OpenTargetStream(const PreviewTarget& target, PreviewSource& source,
                                                uint64_t limit);

using PreviewStreamPtr = std::shared_ptr<const CMemoryStream>;

// What the render thread made.
struct PreviewRender {
  bool Succeeded = false;
  bool NoInitializer = false;
  QImage Image;       // a picture (image or plug-in bitmap)
  std::wstring Text;  // a text (text file or plug-in text)
};

// The drawing control of the preview page ("PreViewCtrl" in the layout): draws the text
// view, and white under everything else.
class CPreViewCtrl : public qx::ui::CLabelUI {
 public:
  explicit CPreViewCtrl(CPreViewWindow* owner) : m_pOwner(owner) {}
  std::wstring GetClass() const override { return L"PreViewCtrl"; }
  void SetPreviewText(const std::wstring& text);
  const std::wstring& GetPreviewText() const { return m_strText; }

 protected:
  void DoPaint(QPainter& painter, const QRect& rcPaint) override;

 private:
  CPreViewWindow* m_pOwner;
  std::wstring m_strText;
};

class CPreViewWindow : public qx::ui::WindowImplBase {
 public:
  explicit CPreViewWindow(PreviewTarget target);
  ~CPreViewWindow() override;

  std::wstring GetWindowClassName() const override { return L"QXRecoveryDlg"; }
  std::wstring GetSkinFile() override { return kPreviewSkinFile; }
  qx::ui::CControlUI* CreateControl(const wchar_t* pstrClass) override;
  void Notify(qx::ui::TNotifyUI& msg) override;
  void OnClick(qx::ui::TNotifyUI& msg) override;
  intptr_t HandleCustomMessage(qx::Message& msg, bool& bHandled) override;
  void OnCreate() override;
  void OnDestroy() override;
  void OnFinalMessage() override;

  // Deletes itself after its final message (the opener made it with new).
  void SetDeleteOnFinal(bool del) { m_bDeleteOnFinal = del; }
  void SetTitle(const std::wstring& name, uint64_t size);
  void LoadPreview();

  // ---- for the opener and tests ----
  const PreviewPlan& GetPlan() const { return m_plan; }
  const std::wstring& GetExtension() const { return m_strExtension; }
  const CMemoryStream* GetStream() const { return m_pStream.get(); }
  int GetSelectedPage() const;
  bool IsLoaded() const { return m_bLoaded; }
  bool IsRendered() const { return m_bRendered; }
  bool IsRenderSucceeded() const { return m_bSucceeded; }
  CScrollImageView* GetImageView() const { return m_pImageView; }
  CPreViewCtrl* GetDrawingControl() const { return m_pCtrl; }
  // The scroll bar of the dump's rows on page 1 or 3 (null when the layout has none).
  QScrollBar* GetHexScrollBar(int page) const;

 private:
  friend class CPreViewCtrl;
  void SelectPage(int page);
  void OnRead(PreviewStreamPtr stream);
  void RestoreCursor();
  void FillHexDump();
  void ShowHandlerPreview();
  void ApplyRender(const PreviewRender& render);
  QRect DrawArea() const;

  PreviewTarget m_target;
  PreviewPlan m_plan;
  std::wstring m_strExtension;
  PreviewStreamPtr m_pStream;
  PreviewHandlerHost m_Host;
  ExchangeFile m_ExchangeFile;
  CScrollImageView* m_pImageView = nullptr;                       // a child widget of the window
  std::vector<std::unique_ptr<CHexDumpScroller>> m_hexScrollers;  // one per dump page
  CPreViewCtrl* m_pCtrl = nullptr;
  qx::CWorkerThread m_renderThread;
  std::shared_ptr<std::atomic<bool>> m_pAlive = std::make_shared<std::atomic<bool>>(true);
  bool m_bLoadStarted = false;
  bool m_bWaitCursor = false;
  bool m_bLoaded = false;  // the bytes were read and the page chosen
  bool m_bRendered = false;
  bool m_bSucceeded = false;
  bool m_bDeleteOnFinal = false;
};

// The render step on its own (runs on the render thread): decodes the picture, the text or the
// plug-in's preview of the bytes for the plan's view.
PreviewRender RenderPreview(PreviewView view, const CMemoryStream& stream,
                            const CFormatPluginRegistry* registry, const std::wstring& extension);

// Opens the window modally over parent and returns when it closed.
void ShowPreviewWindow(qx::WindowId parent, PreviewTarget target);

}  // namespace qxpreview
