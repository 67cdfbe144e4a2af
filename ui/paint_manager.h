// One window's manager: its skin fonts, attribute defaults, the notification route from its
// controls to the window, control lookup by name and option groups.
//
// The skin itself (SetResourceZip) is process-wide. Everything else belongs to one window and
// runs on the UI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <map>
#include <string>
#include <vector>

#include "ui/markup.h"
#include "ui/ui_types.h"

class QWidget;

namespace qx::ui {

class COptionUI;

struct FontInfo {
  QString family;
  int pixelSize = 12;
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // ---- process-wide skin ----
  // Hands the packed skin (a ZIP archive) to the library; a copy is kept. False when the
  // bytes are not a readable archive.
  static bool SetResourceZip(const void* data, size_t size);
  static bool IsResourceLoaded();
  // The UI thread's message loop (see CUiApplication); ends with PostQuitMessage.
  static int MessageLoop();
  // Fonts every window knows (a window's own fonts of the same number win).
  static void AddSharedFont(int id, const FontInfo& font, bool isDefault = false);

  // ---- fonts ----
  void AddFont(int id, const FontInfo& font, bool isDefault = false);
  bool GetFont(int id, QFont* font) const;
  QFont GetDefaultFont() const;
  FontLookup GetFontLookup() const;

  // ---- colours used when a control gives none ----
  QColor GetDefaultTextColor() const { return m_clrText; }
  QColor GetDefaultDisabledColor() const { return m_clrDisabled; }
  QColor GetDefaultLinkColor() const { return m_clrLink; }
  void SetDefaultTextColor(const QColor& c) { m_clrText = c; }
  void SetDefaultDisabledColor(const QColor& c) { m_clrDisabled = c; }
  void SetDefaultLinkColor(const QColor& c) { m_clrLink = c; }

  // ---- attribute defaults by class name ("Button", "Option", ...) ----
  void AddDefaultAttributeList(const std::wstring& className, const std::wstring& list);
  std::wstring GetDefaultAttributeList(const std::wstring& className) const;

  // ---- window geometry from the layout ----
  void SetInitSize(const QSize& size) { m_szInit = size; }
  QSize GetInitSize() const { return m_szInit; }
  void SetMinInfo(const QSize& size) { m_szMin = size; }
  QSize GetMinInfo() const { return m_szMin; }
  void SetMaxInfo(const QSize& size) { m_szMax = size; }
  QSize GetMaxInfo() const { return m_szMax; }
  // The caption (the area that drags the window) as the layout writes it: left and right
  // margins, and the top and bottom of the strip (caption="0,0,0,40": the top 40 pixels).
  void SetCaption(const QMargins& caption) { m_rcCaption = caption; }
  QMargins GetCaption() const { return m_rcCaption; }
  // Width of the edges that resize the window.
  void SetSizeBox(const QMargins& m) { m_rcSizeBox = m; }
  QMargins GetSizeBox() const { return m_rcSizeBox; }

  // ---- the control tree ----
  void AttachRoot(CControlUI* root);
  CControlUI* GetRoot() const { return m_pRoot; }
  // The first control with that skin name in the window; null when none.
  CControlUI* FindControl(const std::wstring& name) const;
  // The first control with that name below parent (parent excluded).
  CControlUI* FindSubControlByName(CControlUI* parent, const std::wstring& name) const;
  // Every option of a group in the window, in tree order.
  std::vector<COptionUI*> GetOptionGroup(const std::wstring& group) const;

  // Repaints the whole window.
  void Invalidate();

  // ---- the window ----
  void SetPaintWindow(QWidget* widget) { m_pPaintWnd = widget; }
  QWidget* GetPaintWindow() const { return m_pPaintWnd; }
  void SetWindow(WindowImplBase* window) { m_pWindow = window; }
  WindowImplBase* GetWindow() const { return m_pWindow; }

  // ---- notifications ----
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  // Delivers a notification: first the sender's own handlers, then every notifier of the
  // window. Nothing after Detach.
  void SendNotify(TNotifyUI& msg);
  void SendNotify(CControlUI* sender, const wchar_t* type, uintptr_t wParam = 0, intptr_t lParam = 0);
  // The window is going: no notification is delivered any more.
  void Detach();
  bool IsDetached() const { return m_bDetached; }
  // A new window is being made for this manager: notifications flow again.
  void Reattach() { m_bDetached = false; }

  static uint64_t NowMs();

 private:
  std::map<int, FontInfo> m_fonts;
  int m_nDefaultFont = -1;
  std::map<std::wstring, std::wstring> m_defaults;
  QColor m_clrText;
  QColor m_clrDisabled;
  QColor m_clrLink;
  QSize m_szInit;
  QSize m_szMin;
  QSize m_szMax;
  QMargins m_rcCaption;
  QMargins m_rcSizeBox;
  CControlUI* m_pRoot = nullptr;
  QWidget* m_pPaintWnd = nullptr;
  WindowImplBase* m_pWindow = nullptr;
  std::vector<INotifyUI*> m_notifiers;
  bool m_bDetached = false;
  mutable std::map<std::wstring, QPointer<CControlUI>> m_nameCache;
};

}  // namespace qx::ui
