// A window's manager: fonts, defaults, lookup and the notification route.
#include "ui/paint_manager.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>

#include "ui/application.h"
#include "ui/control.h"
#include "ui/label.h"
#include "ui/paint_utils.h"
#include "ui/skin.h"

namespace qx::ui {

namespace {

// Keeps one window's fonts, attribute defaults and control tree, and routes its notifications.
// Font numbers resolve in two layers, the window's own table before the process-wide one.
// AttachRoot sets the tree that FindControl and GetOptionGroup search; FindControl remembers its
// hits in a name cache. SendNotify calls the sender's handlers and then the registered notifiers,
// checking its state again between calls because a handler may delete the sender, remove a
// notifier or detach the manager.
std::map<int, FontInfo>& SharedFonts() {
  static std::map<int, FontInfo> fonts;
  return fonts;
}
int g_nSharedDefaultFont = -1;

QFont MakeFont(const FontInfo& info) {
  QFont f = QApplication::font();
  // The application's family stays second in the list, as the fallback when the skin's family is
  // not installed or lacks a character. A pixel size of 0 or less keeps the application's size.
  if (!info.family.isEmpty()) f.setFamilies({info.family, QApplication::font().family()});
  if (info.pixelSize > 0) f.setPixelSize(info.pixelSize);
  f.setBold(info.bold);
  f.setUnderline(info.underline);
  f.setItalic(info.italic);
  return f;
}

void CollectOptions(CControlUI* control, const std::wstring& group, std::vector<COptionUI*>* out) {
  if (!control) return;
  for (QObject* child : control->children()) {
    auto* c = dynamic_cast<CControlUI*>(child);
    // A child that is not a control is skipped with everything below it. An option is added before
    // its descendants, which gives tree order.
    if (!c) continue;
    if (auto* opt = dynamic_cast<COptionUI*>(c); opt && opt->GetGroup() == group) out->push_back(opt);
    CollectOptions(c, group, out);
  }
}

}  // namespace

CPaintManagerUI::CPaintManagerUI()
    : m_clrText(ColorFromArgb(0xFF333333)),
      m_clrDisabled(ColorFromArgb(0xFFA7A6AA)),
      m_clrLink(ColorFromArgb(0xFF0078D4)) {}

CPaintManagerUI::~CPaintManagerUI() = default;

bool CPaintManagerUI::SetResourceZip(const void* data, size_t size) {
  return CSkinResources::Instance().SetResourceZip(data, size);
}

bool CPaintManagerUI::IsResourceLoaded() { return CSkinResources::Instance().IsLoaded(); }

int CPaintManagerUI::MessageLoop() { return CUiApplication::MessageLoop(); }

void CPaintManagerUI::Invalidate() {
  if (m_pRoot) m_pRoot->update();
  if (m_pPaintWnd) m_pPaintWnd->update();
}

void CPaintManagerUI::AddSharedFont(int id, const FontInfo& font, bool isDefault) {
  SharedFonts()[id] = font;
  if (isDefault) g_nSharedDefaultFont = id;
}

void CPaintManagerUI::AddFont(int id, const FontInfo& font, bool isDefault) {
  m_fonts[id] = font;
  if (isDefault) m_nDefaultFont = id;
}

// A null font pointer only asks whether the number is known. On false the caller's font is left
// untouched.
bool CPaintManagerUI::GetFont(int id, QFont* font) const {
  auto it = m_fonts.find(id);
  if (it != m_fonts.end()) {
    if (font) *font = MakeFont(it->second);
    return true;
  }
  auto shared = SharedFonts().find(id);
  if (shared != SharedFonts().end()) {
    if (font) *font = MakeFont(shared->second);
    return true;
  }
  return false;
}

QFont CPaintManagerUI::GetDefaultFont() const {
  QFont f;
  if (m_nDefaultFont >= 0 && GetFont(m_nDefaultFont, &f)) return f;
  // The shared default is looked up through GetFont too, so a window font of the same number
  // replaces it: with shared default 0 and a window font 0, the window's font is returned.
  if (g_nSharedDefaultFont >= 0 && GetFont(g_nSharedDefaultFont, &f)) return f;
  return QApplication::font();
}

FontLookup CPaintManagerUI::GetFontLookup() const {
  // The lookup holds a bare pointer to this manager and must not outlive it. It reads the tables
  // at each call, so fonts added later are found.
  return [this](int id, QFont* font) { return GetFont(id, font); };
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& className, const std::wstring& list) {
  // A second list for the same class replaces the first; the two are not merged.
  m_defaults[className] = list;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& className) const {
  auto it = m_defaults.find(className);
  return it == m_defaults.end() ? std::wstring() : it->second;
}

void CPaintManagerUI::AttachRoot(CControlUI* root) {
  m_pRoot = root;
  m_nameCache.clear();
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  if (!m_pRoot || name.empty()) return nullptr;
  // A cached hit is checked: the control may have been renamed, removed or moved away.
  auto it = m_nameCache.find(name);
  if (it != m_nameCache.end()) {
    CControlUI* c = it->second.data();
    if (c && c->GetManager() == this && c->GetName() == name) return c;
    m_nameCache.erase(it);
  }
  CControlUI* found = nullptr;
  // The search below covers descendants only, so the root is compared separately.
  if (m_pRoot->GetName() == name) {
    found = m_pRoot;
  } else {
    found = m_pRoot->FindSubControl(name);
  }
  // Only hits are cached. A name that was not found is searched again next time, so a control
  // added later is found.
  if (found) m_nameCache[name] = found;
  return found;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::wstring& name) const {
  return parent ? parent->FindSubControl(name) : nullptr;
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(const std::wstring& group) const {
  std::vector<COptionUI*> out;
  if (!m_pRoot || group.empty()) return out;
  if (auto* opt = dynamic_cast<COptionUI*>(m_pRoot); opt && opt->GetGroup() == group) out.push_back(opt);
  CollectOptions(m_pRoot, group, &out);
  return out;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // A notifier registered twice would otherwise get each message twice.
  if (notifier && std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) {
    m_notifiers.push_back(notifier);
  }
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

uint64_t CPaintManagerUI::NowMs() {
  // The clock starts at the first call, so the values can be compared with each other but are not
  // times of day.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<uint64_t>(clock.elapsed());
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg) {
  if (m_bDetached) return;
  if (msg.dwTimestamp == 0) msg.dwTimestamp = NowMs();
  // Taken before the handlers run, since only a QPointer made while the sender is alive can tell
  // afterwards that it was deleted.
  QPointer<CControlUI> sender = msg.pSender;
  if (msg.pSender) msg.pSender->CallNotifyHandlers(msg);
  if (m_bDetached) return;
  if (msg.pSender && !sender) msg.pSender = nullptr;  // the handler deleted its sender
  // Iterating over a copy lets Notify add or remove notifiers without invalidating the loop. One
  // added during delivery does not get this message.
  std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* n : notifiers) {
    if (m_bDetached) return;
    // A notifier removed by an earlier one may already be destroyed, so it must not be called.
    if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end()) continue;
    n->Notify(msg);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const wchar_t* type, uintptr_t wParam, intptr_t lParam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // The cursor position at the time of sending, in coordinates of the sender's top-level window.
  if (sender) msg.ptMouse = sender->mapTo(sender->window(), sender->mapFromGlobal(QCursor::pos()));
  SendNotify(msg);
}

void CPaintManagerUI::Detach() {
  m_bDetached = true;
  // Reattach only resets the flag, so notifiers have to be added again after it.
  m_notifiers.clear();
  m_nameCache.clear();
}

}  // namespace qx::ui
