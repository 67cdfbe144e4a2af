/*
 * Shows one found item in a window while a worker thread reads and decodes it. The "windowinit"
 * notification posts WM_PREVIEW_LOAD; LoadPreview then fixes the plan and starts the thread, whose
 * WM_PREVIEW_READ brings the bytes to OnRead and whose WM_PREVIEW_DONE brings the decoded record
 * to ApplyRender. The bytes must be posted before the record, because OnRead picks a page and
 * shows the waiting animation, which ApplyRender then replaces or hides. The worker reads m_target
 * through a pointer, so the window clears the shared alive flag and joins the thread before its
 * members go.
 */
#include "preview/preview_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "common/ScanMode.h"
#include "common/language/language.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "engine/registry/PluginCalls.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/image_view.h"
#include "preview/preview_text.h"

namespace qxpreview {

using qx::ui::CButtonUI;
using qx::ui::CControlUI;
using qx::ui::CLabelUI;
using qx::ui::CTabLayoutUI;
using qx::ui::TNotifyUI;

namespace {

const char* TraceOfEncoding(TextEncoding how) {
  switch (how) {
    case TextEncoding::Utf16Le:
      return "Unicode";
    case TextEncoding::Utf16Be:
      return "Unicode Big Endian";
    case TextEncoding::Utf8Bom:
      return "Utf8";
    // Text without a byte-order mark lands here even when it was decoded as UTF-8, since
    // DecodePreviewText reports Ansi for both.
    default:
      return "Ansi";
  }
}

QImage ImageOfBitmap(const PluginBitmap& bitmap) {
  QImage image(bitmap.Width, bitmap.Height, QImage::Format_ARGB32_Premultiplied);
  // QImage is null when the size is invalid or the memory cannot be had; there are no scan lines
  // to copy into then.
  if (image.isNull()) return image;
  // Pixels in blue, green, red, alpha order: ARGB32 words on a little-endian machine.
  const size_t rowBytes = static_cast<size_t>(bitmap.Width) * 4;
  // Rows are copied one by one because the plug-in's Stride may be larger than the Width * 4 bytes
  // of pixels in a row. The copy also makes the image independent of the plug-in's bitmap.
  for (int y = 0; y < bitmap.Height; ++y) {
    std::memcpy(image.scanLine(y), bitmap.Pixels + static_cast<size_t>(y) * bitmap.Stride, rowBytes);
  }
  return image;
}

}  // namespace

// ---- the render step ----

PreviewRender RenderPreview(PreviewView view, const CMemoryStream& stream,
                            const CFormatPluginRegistry* registry, const std::wstring& extension) {
  // Works on the render thread, so it touches only the bytes and its own record, never a control.
  // Each early return or failed step leaves Succeeded false, which ApplyRender turns into the
  // "cannot be previewed" page.
  PreviewRender out;
  const std::vector<uint8_t>& data = stream.GetData();
  try {
    if (view == PreviewView::Image) {
      QImage image;
      if (!data.empty() &&
          image.loadFromData(data.data(), static_cast<int>(std::min<size_t>(data.size(), INT32_MAX))) &&
          image.width() > 0 && image.height() > 0) {
        out.Image = std::move(image);
        out.Succeeded = true;
      }
    } else if (view == PreviewView::Text) {
      const size_t n = std::min(data.size(), kPreviewTextBytes);
      TextEncoding how = TextEncoding::Ansi;
      out.Text = DecodePreviewText(data.data(), n, &how);
      DebugPrint(L"DrawPreViewText %s.\n", qx::Utf8ToWide(TraceOfEncoding(how)).c_str());
      // Success depends on the bytes, not on the text: a file that starts with a zero byte decodes
      // to an empty string and shows a blank page instead of the "cannot be previewed" one.
      out.Succeeded = n > 0;
    } else if (view == PreviewView::Plugin) {
      if (registry == nullptr || extension.empty() || data.empty()) return out;
      const CPluginModule* module = registry->GetModuleByExtension(extension);
      if (module == nullptr) return out;
      // The registry is asked with the dot, the plug-in gets the extension without it: ".abc"
      // becomes "abc".
      std::wstring bare = extension[0] == L'.' ? extension.substr(1) : extension;
      PluginPicture picture = RequestPreview(*module, data.data(), data.size(), qx::WideToUtf8(bare));
      if (picture.Bitmap && picture.Bitmap->Width > 0 && picture.Bitmap->Height > 0) {
        out.Image = ImageOfBitmap(*picture.Bitmap);
        out.Succeeded = !out.Image.isNull();
      }
      // The plug-in's text is only a fallback for a missing or unusable bitmap, so a record never
      // carries both a picture and a text.
      if (!out.Succeeded && !picture.Text.empty()) {
        const size_t n = std::min<size_t>(picture.Text.size(), kPreviewText.BufferBytes);
        out.Text = Utf8ToCString(picture.Text.data(), static_cast<int>(n));
        out.Succeeded = !out.Text.empty();
      }
    }
  } catch (...) {
    // A failing decoder or plug-in fails this preview only.
    out = PreviewRender();
  }
  return out;
}

// ---- the drawing control ----

void CPreViewCtrl::SetPreviewText(const std::wstring& text) {
  m_strText = text;
  Invalidate();
}

void CPreViewCtrl::DoPaint(QPainter& painter, const QRect& rcPaint) {
  painter.fillRect(rect(), Qt::white);
  if (m_strText.empty()) return;
  painter.setPen(Qt::black);
  const QRect area = rect().adjusted(8, 6, -8, -6);
  // Text that is taller than the control after wrapping is not scrolled.
  painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdWString(m_strText));
}

// ---- the dump's scrolling ----

// The dump of 1920 bytes has 120 rows, more than a page shows: a scroll bar beside the
// labels moves their text up together (as a negative top padding), and the mouse wheel over
// the labels turns the bar. The labels keep the whole dump as their text.
class CHexDumpScroller : public QObject {
 public:
  CHexDumpScroller(qx::ui::CWndUI* host, const std::vector<CLabelUI*>& labels)
      : m_pBar(new QScrollBar(Qt::Vertical)) {
    host->SetWidget(m_pBar);
    // There is nothing to scroll until Refresh has measured the labels, so the bar starts with an
    // empty range.
    m_pBar->setRange(0, 0);
    m_pBar->setSingleStep(kHexScrollStep);
    QObject::connect(m_pBar, &QScrollBar::valueChanged, this, [this](int value) { Scroll(value); });
    for (CLabelUI* label : labels) {
      m_labels.emplace_back(label);
      // The filter lets the scroller see the labels' resize and wheel events without a label class
      // of its own.
      label->installEventFilter(this);
    }
  }

  QScrollBar* Bar() const { return m_pBar; }

  // The range after the labels' text or size changed.
  void Refresh() {
    if (!m_pBar) return;
    // Takes the tallest text and the lowest label, so that the last row of either column can be
    // reached. A text 1920 pixels high in labels of 400 gives the range 0 to 1520.
    int content = 0;
    int view = INT32_MAX;
    for (const QPointer<CLabelUI>& label : m_labels) {
      if (!label) continue;
      content = std::max(content, label->MeasureText(label->width()).height());
      view = std::min(view, label->height());
    }
    // No label is left, or its height is negative: the range then collapses to zero.
    if (view == INT32_MAX || view < 0) view = 0;
    m_pBar->setPageStep(std::max(1, view));
    m_pBar->setRange(0, std::max(0, content - view));
    // The bar signals only a changed value, so the padding is set here as well for the case that
    // the value stayed the same.
    Scroll(m_pBar->value());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      Refresh();
    } else if (event->type() == QEvent::Wheel && m_pBar) {
      // The bar handles the wheel and moves both columns together; returning true keeps the label
      // from handling the same event again.
      QCoreApplication::sendEvent(m_pBar, event);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr int kHexScrollStep = 16;

  void Scroll(int value) {
    for (const QPointer<CLabelUI>& label : m_labels) {
      // A value of 32 becomes a top padding of -32, which lifts the text by two single steps.
      if (label) label->SetTextPadding(QMargins(0, -value, 0, 0));
    }
  }

  // The bar and the labels belong to the window's controls and may be destroyed before this
  // object. The guarded pointers turn null then, which is why each use tests them.
  QPointer<QScrollBar> m_pBar;  // owned by its host control
  std::vector<QPointer<CLabelUI>> m_labels;
};

// ---- the window ----

CPreViewWindow::CPreViewWindow(PreviewTarget target) : m_target(std::move(target)) { EnableShadow(true); }

// Covers a window that is deleted without having gone through OnDestroy, for example after a
// failed Create. The join must come before the members are destroyed, because the worker still
// reads m_target.
CPreViewWindow::~CPreViewWindow() {
  m_pAlive->store(false);
  m_renderThread.Join();
}

CControlUI* CPreViewWindow::CreateControl(const wchar_t* pstrClass) {
  if (pstrClass != nullptr && std::wstring(pstrClass) == L"PreViewCtrl") {
    // The pointer is kept because DrawArea takes the picture's place from this control and
    // ApplyRender hands it the text.
    m_pCtrl = new CPreViewCtrl(this);
    return m_pCtrl;
  }
  return nullptr;
}

void CPreViewWindow::OnCreate() {
  // Both size buttons stay hidden until ApplyRender meets a picture larger than the drawing area.
  if (auto* c = FindControl(L"btnBestFit")) c->SetVisible(false);
  if (auto* c = FindControl(L"btnActualSize")) c->SetVisible(false);
  if (auto* label = FindControl(L"txtUnavailable")) {
    const std::wstring text = GetUIText(L"UnSupportPreview");
    // Without a translation the label keeps the text it has from the layout.
    if (!text.empty()) label->SetText(text);
  }
  if (QWidget* widget = GetWidget()) {
    m_pImageView = new CScrollImageView(widget);
    m_pImageView->hide();
  }
  const struct {
    const wchar_t* bar;
    const wchar_t* binary;
    const wchar_t* chars;
  } dumps[] = {{L"hexScroll", L"binary", L"txtData"}, {L"hexScroll3", L"binary3", L"txtData3"}};
  for (const auto& d : dumps) {
    auto* host = FindControl<qx::ui::CWndUI>(d.bar);
    std::vector<CLabelUI*> labels;
    for (const wchar_t* name : {d.binary, d.chars}) {
      if (auto* label = FindControl<CLabelUI>(name)) labels.push_back(label);
    }
    // A missing host still adds a null entry, because GetHexScrollBar finds a page's scroller by
    // its position in this list.
    m_hexScrollers.push_back(host ? std::make_unique<CHexDumpScroller>(host, labels) : nullptr);
  }
}

QScrollBar* CPreViewWindow::GetHexScrollBar(int page) const {
  // Pages without a dump get index 2, which is past the two entries OnCreate makes and so yields
  // null.
  const size_t index = page == kPreviewPageHex ? 0 : page == kPreviewPageBinary ? 1 : 2;
  if (index >= m_hexScrollers.size() || !m_hexScrollers[index]) return nullptr;
  return m_hexScrollers[index]->Bar();
}

void CPreViewWindow::OnDestroy() {
  // Clearing the flag first lets a worker that is still reading skip the decoding and the posts
  // that follow. The join still waits for a read in progress.
  m_pAlive->store(false);
  m_renderThread.Join();
  // WM_PREVIEW_READ may never be handled once the window closes, and the override cursor belongs
  // to the whole application, so it has to be taken back here too.
  RestoreCursor();
}

void CPreViewWindow::OnFinalMessage() {
  // Has to stay the last statement: no member may be touched after it.
  if (m_bDeleteOnFinal) delete this;
}

void CPreViewWindow::Notify(TNotifyUI& msg) {
  if (msg.sType == L"windowinit") {
    if (auto* label = FindControl(L"PreviewTitle")) label->SetText(PreviewTitleText(m_target));
    if (auto* gif = FindControl(L"initGif")) gif->SetVisible(false);
    // Posted instead of called, so that loading starts from the message loop after this
    // notification has returned.
    PostMessage(WM_PREVIEW_LOAD);
    return;
  }
  WindowImplBase::Notify(msg);
}

void CPreViewWindow::OnClick(TNotifyUI& msg) {
  const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
  if (name == L"btnClose") {
    Close(qx::ui::kIdOk);
  } else if (name == L"viewBinary") {
    if (m_pImageView) m_pImageView->hide();
    SelectPage(kPreviewPageBinary);
  } else if (name == L"btnBestFit") {
    // The button of the mode in effect is disabled and the other one enabled, so just the possible
    // switch can be clicked.
    if (auto* c = FindControl(L"btnBestFit")) c->SetEnabled(false);
    if (auto* c = FindControl(L"btnActualSize")) c->SetEnabled(true);
    if (m_pImageView) m_pImageView->BestFit();
  } else if (name == L"btnActualSize") {
    if (auto* c = FindControl(L"btnBestFit")) c->SetEnabled(true);
    if (auto* c = FindControl(L"btnActualSize")) c->SetEnabled(false);
    if (m_pImageView) m_pImageView->ActualSize();
  }
}

intptr_t CPreViewWindow::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  if (msg.id == WM_PREVIEW_LOAD) {
    bHandled = true;
    LoadPreview();
    return 0;
  }
  if (msg.id == WM_PREVIEW_READ) {
    bHandled = true;
    // The payload is a shared pointer that may itself be null. OnRead must run in that case as
    // well, to restore the cursor and to show the "cannot be previewed" page.
    if (auto* stream = msg.payload.As<PreviewStreamPtr>()) OnRead(*stream);
    return 0;
  }
  if (msg.id == WM_PREVIEW_DONE) {
    bHandled = true;
    if (auto* render = msg.payload.As<PreviewRender>()) ApplyRender(*render);
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(msg, bHandled);
}

std::wstring PreviewTitleText(const std::wstring& name, uint64_t size) {
  std::wstring shown = name;
  // A name of 35 characters is shown as its first 30 and "...", 33 in all; one of exactly 30 stays
  // whole.
  if (shown.size() > kPreviewTitleChars) shown = shown.substr(0, kPreviewTitleChars) + L"...";
  std::wstring format = GetUIText(L"PreviewTitle");
  // The built-in form keeps the title readable when the language has no entry for it.
  if (format.empty()) format = L"%s (%s)";
  return FormatUiText(format, {shown, FormatSizeText(size)});
}

std::wstring PreviewTitleText(const PreviewTarget& target) {
  if (target.ScanMode == SCAN_MODE_DEEP && target.HasRaw)
    return PreviewTitleText(qx::AnsiToWide(RawItemName(target.Raw)), target.Raw.Size);
  if (target.Item != nullptr) return PreviewTitleText(target.Item->GetName(), target.Item->Size);
  return std::wstring();
}

PreviewSource SourceOfTarget(const PreviewTarget& target, PreviewRawOwner* raw) {
  PreviewSource source;
  source.m_nScanMode = target.ScanMode;
  if (target.ScanMode == SCAN_MODE_DEEP) {
    if (target.HasRaw) {
      *raw = PreviewRawOwner{&target.Raw, target.Device, target.IsDevice};
      source.m_pRawOwner = raw;
    }
  } else {
    source.m_pItem = target.Item;
    source.m_pVolume = target.Volume;
    source.m_pPartitions = target.Partitions;
    source.m_fnFindVolume = target.FindVolume;
  }
  return source;
}

std::unique_ptr<CMemoryStream> OpenTargetStream(const PreviewTarget& target, PreviewSource& source,
                                                uint64_t limit) {
  if (target.ScanMode != SCAN_MODE_DEEP && target.OpenFileStream && target.Item != nullptr)
    return target.OpenFileStream(target.Item, limit);
  return source.OpenStream(limit);
}

void CPreViewWindow::SetTitle(const std::wstring& name, uint64_t size) {
  if (auto* label = FindControl(L"PreviewTitle")) label->SetText(PreviewTitleText(name, size));
}

int CPreViewWindow::GetSelectedPage() const {
  auto* tab = FindControl<CTabLayoutUI>(L"tabView");
  // -1 tells that the layout has no tab control; it is not a page number.
  return tab ? tab->GetCurSel() : -1;
}

void CPreViewWindow::SelectPage(int page) {
  if (auto* tab = FindControl<CTabLayoutUI>(L"tabView")) tab->SelectItem(page, false);
  // The image view is a child widget of the window and not part of the tab, so a change of page
  // alone would leave it lying over the new page.
  if (page != kPreviewPageView && m_pImageView) m_pImageView->hide();
}

void CPreViewWindow::LoadPreview() {
  // A second load message must not start the worker again or set a second override cursor, which
  // RestoreCursor would not take back.
  if (m_bLoadStarted) return;
  m_bLoadStarted = true;

  PreviewRawOwner raw;
  PreviewSource source = SourceOfTarget(m_target, &raw);
  const uint64_t size = m_target.ScanMode == SCAN_MODE_DEEP ? (m_target.HasRaw ? m_target.Raw.Size : 0)
                                                            : (m_target.Item ? m_target.Item->Size : 0);
  m_strExtension = source.GetExtension();
  const bool hasPlugin =
      m_target.Registry != nullptr && m_target.Registry->GetModuleByExtension(m_strExtension) != nullptr;
  const std::wstring clsid =
      m_target.EnablePreviewer ? GetPreviewHandlerClsid(m_strExtension) : std::wstring();
  // The plan is made once, before anything is read, from the extension, the size and the available
  // plug-in or handler. Its ReadLimit bounds the worker's read, and OnRead later follows the same
  // plan.
  m_plan = ChoosePreviewView(m_strExtension, size, hasPlugin, m_target.EnablePreviewer, clsid);

  // The item is read on the render thread, which then makes the view: a slow device or a
  // large picture never holds the window. The wait cursor shows until the bytes are here.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  m_bWaitCursor = true;
  const PreviewTarget* target = &m_target;  // the thread is joined before the window goes
  const PreviewPlan plan = m_plan;
  const CFormatPluginRegistry* registry = m_target.Registry;
  const std::wstring extension = m_strExtension;
  const qx::WindowId window = GetHWND();
  std::shared_ptr<std::atomic<bool>> alive = m_pAlive;
  // The closure copies the locals above and uses no member through this, so the UI thread can go
  // on changing the window's state while it runs.
  auto work = [=] {
    // The source keeps a pointer to this record, so the worker needs its own; the one in
    // LoadPreview is gone as soon as that method returns.
    PreviewRawOwner owner;
    PreviewSource reader = SourceOfTarget(*target, &owner);
    std::shared_ptr<const CMemoryStream> stream = OpenTargetStream(*target, reader, plan.ReadLimit);
    // The window may have begun to close during a long read; nothing is posted to it then.
    if (!alive->load()) return;
    // Posted even when the stream is null, since OnRead is what ends the wait cursor. The payload
    // holds its own share of the stream, so the worker can go on decoding the same bytes, which
    // both threads only read.
    qx::CMessageBus::Instance().Post(window, WM_PREVIEW_READ, 0, 0,
                                     qx::CMessagePayload::Make(new PreviewStreamPtr(stream)));
    // No record follows in these cases: there are no bytes, the hex or "cannot be previewed" page
    // needs no decoding, or the desktop handler is run by OnRead on the UI thread.
    if (!stream || stream->GetSize() == 0 || plan.Page != kPreviewPageView ||
        plan.View == PreviewView::ShellHandler)
      return;
    auto* render = new PreviewRender(RenderPreview(plan.View, *stream, registry, extension));
    // Decoding can take long as well, so the flag is tested again. Until the payload takes the
    // record over, it belongs to this function and is deleted here.
    if (!alive->load()) {
      delete render;
      return;
    }
    qx::CMessageBus::Instance().Post(window, WM_PREVIEW_DONE, 0, 0, qx::CMessagePayload::Make(render));
  };
  // If the thread cannot be started, the same work runs right here. The window is blocked
  // meanwhile, but the results still arrive as posted messages in the same order.
  if (!m_renderThread.Start(work)) work();
}

void CPreViewWindow::OnRead(PreviewStreamPtr stream) {
  // This share keeps the bytes alive for the hex dump and for the exchange file and handler host,
  // which get only a plain pointer to them.
  m_pStream = std::move(stream);
  RestoreCursor();

  if (m_plan.View == PreviewView::ShellHandler && m_pStream) {
    m_ExchangeFile.SetSource(m_pStream.get());
    m_ExchangeFile.WriteStream();
    // The exchange file gets the extension without its dot and the host below gets it with one.
    // For ".abc" these are "abc" and ".abc"; a lone "." is passed on unchanged.
    m_ExchangeFile.SetExtension(
        m_strExtension.size() > 1 && m_strExtension[0] == L'.' ? m_strExtension.substr(1) : m_strExtension);
    m_Host.m_strFilePath = m_ExchangeFile.GetPath();
    m_Host.m_strExtension = m_strExtension[0] == L'.' ? m_strExtension : L"." + m_strExtension;
    m_Host.m_pStream = m_pStream.get();
  }

  // An item that cannot be read shows the "cannot be previewed" page, not an empty one.
  int page = m_plan.Page;
  if (!m_pStream || m_pStream->GetSize() == 0) page = kPreviewPageUnavailable;
  SelectPage(page);
  // The waiting animation shows only on the view page, where ApplyRender will hide it again.
  if (auto* gif = FindControl(L"initGif")) gif->SetVisible(page == kPreviewPageView);
  // The dump is filled whichever page was chosen, so that "viewBinary" can switch to it later
  // without another read.
  FillHexDump();
  // Comes after the page and the animation are set, because it calls ApplyRender directly, which
  // may choose another page and hides the animation.
  if (page == kPreviewPageView && m_plan.View == PreviewView::ShellHandler) ShowHandlerPreview();
  m_bLoaded = true;
}

void CPreViewWindow::RestoreCursor() {
  // The flag pairs each restore with the one override set in LoadPreview. OnRead and OnDestroy
  // both call this, and a surplus restore would remove a cursor set by other code.
  if (!m_bWaitCursor) return;
  m_bWaitCursor = false;
  QGuiApplication::restoreOverrideCursor();
}

void CPreViewWindow::FillHexDump() {
  if (!m_pStream) return;
  const std::vector<uint8_t>& data = m_pStream->GetData();
  const size_t n = std::min(data.size(), kHexDumpBytes);
  if (n == 0) return;
  const HexDumpMarkup dump = BuildHexDumpMarkup(data.data(), n);
  for (const wchar_t* name : {L"binary", L"binary3"}) {
    if (auto* c = FindControl(name)) c->SetText(dump.Binary);
  }
  for (const wchar_t* name : {L"txtData", L"txtData3"}) {
    if (auto* c = FindControl(name)) c->SetText(dump.Chars);
  }
  if (auto* c = FindControl(L"txtString")) c->SetText(DumpBytesAsText(data.data(), n));
  // The range is measured from the labels' text, so this has to follow the SetText calls above.
  for (const auto& scroller : m_hexScrollers) {
    if (scroller) scroller->Refresh();
  }
}

void CPreViewWindow::ShowHandlerPreview() {
  // Preview handlers of a desktop shell do not exist here: the host answers at once.
  const QRect area = DrawArea();
  const int result = m_Host.ShowPreview(static_cast<uintptr_t>(GetHWND()), area.left() - 4, area.top() - 35,
                                        area.right() + 4, area.bottom() + 2);
  PreviewRender render;
  // The handler's answer is put into the same record the render thread makes, so one method deals
  // with both outcomes.
  render.Succeeded = result == kHandlerShown;
  render.NoInitializer = result == kHandlerNoInitializer;
  ApplyRender(render);
}

QRect CPreViewWindow::DrawArea() const {
  // Without the drawing control the area is empty, and any picture then counts as larger than it.
  if (m_pCtrl == nullptr) return QRect();
  return m_pCtrl->GetPos();
}

void CPreViewWindow::ApplyRender(const PreviewRender& render) {
  m_bRendered = true;
  m_bSucceeded = render.Succeeded;
  if (auto* gif = FindControl(L"initGif")) gif->SetVisible(false);
  if (!render.Succeeded) {
    // A handler that could not be initialised leads to the binary page, where the bytes can still
    // be looked at; any other failure leads to the "cannot be previewed" page.
    SelectPage(render.NoInitializer ? kPreviewPageBinary : kPreviewPageUnavailable);
    return;
  }
  if (!render.Image.isNull()) {
    const QRect area = DrawArea();
    // One side is enough: a picture of 500 x 450 in an area of 600 x 400 gets the buttons because
    // 450 is more than 400. Best fit starts disabled, the same state a click on it leaves.
    if (render.Image.width() > area.width() || render.Image.height() > area.height()) {
      if (auto* c = FindControl(L"btnBestFit")) {
        c->SetVisible(true);
        c->SetEnabled(false);
      }
      if (auto* c = FindControl(L"btnActualSize")) {
        c->SetVisible(true);
        c->SetEnabled(true);
      }
    }
    if (m_pImageView) {
      // The view is laid over the drawing control's place and raised, since as a separate child
      // widget it does not follow the layout by itself.
      m_pImageView->setGeometry(area);
      m_pImageView->show();
      m_pImageView->raise();
      m_pImageView->SetImage(render.Image);
    }
    return;
  }
  // The text may be empty here, after a handler has shown its preview or for a file starting with
  // a zero byte; the control then paints plain white.
  if (m_pCtrl) m_pCtrl->SetPreviewText(render.Text);
}

void ShowPreviewWindow(qx::WindowId parent, PreviewTarget target) {
  auto* window = new CPreViewWindow(std::move(target));
  // From here on OnFinalMessage deletes the window, so the pointer must not be used after
  // ShowModal.
  window->SetDeleteOnFinal(true);
  if (!window->Create(parent, L"", qx::ui::kUiWsDialog | qx::ui::kUiWsResizable)) {
    delete window;
    return;
  }
  window->CenterWindow();
  window->ShowModal();
}

}  // namespace qxpreview
