// Pop-up menus from skin layouts, shown with Qt's menu.
#include "ui/menu.h"

#include <tinyxml.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>

#include "platform/qx_strings.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"
#include "ui/skin.h"
#include "ui/ui_types.h"
#include "ui/window.h"

namespace qx::ui {

namespace {
// Turns a skin XML layout into a QMenu and keeps a map from item names to actions, so that items
// can later be changed or triggered by name. A load has to succeed first: until then Show does
// nothing and ShowModal returns an empty name. Init chains Load, LoadFromString and Show. Build
// walks the XML recursively and connects each leaf to OnChosen, which records the name for
// ShowModal and posts it to the owner window; user clicks and TriggerItem both take that route.
std::wstring MenuAttrW(TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? Utf8ToWide(std::string(v)) : std::wstring();
}
}  // namespace

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd() {
  if (m_pMenu) m_pMenu->hide();
}

bool CMenuWnd::Init(const std::wstring& xmlFile, const QPoint& point, CPaintManagerUI* owner, int alignment) {
  // Without a manager or window the menu still works, but OnChosen then posts nothing.
  WindowId id = owner && owner->GetWindow() ? owner->GetWindow()->GetHWND() : kNoWindow;
  if (!Load(xmlFile, id)) return false;
  Show(point, alignment);
  return true;
}

bool CMenuWnd::Load(const std::wstring& xmlFile, WindowId owner) {
  std::vector<uint8_t> bytes;
  if (!CSkinResources::Instance().ReadFile(xmlFile, &bytes)) return false;
  return LoadFromString(std::string(bytes.begin(), bytes.end()), owner);
}

// Accepts a Menu root, or a Window root whose first Menu child is used. Each check comes before
// the first member changes, so a failed load leaves the previous menu, actions and owner intact.
bool CMenuWnd::LoadFromString(const std::string& xml, WindowId owner) {
  TiXmlDocument doc;
  doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error() || !doc.RootElement()) return false;
  TiXmlElement* root = doc.RootElement();
  if (std::string(root->Value()) == "Window") {
    TiXmlElement* menu = root->FirstChildElement("Menu");
    if (!menu) return false;
    root = menu;
  }
  if (std::string(root->Value()) != "Menu") return false;
  m_owner = owner;
  // Build only adds or overwrites entries, so names of the previous layout have to be dropped
  // here.
  m_actions.clear();
  m_pMenu = std::make_unique<QMenu>();
  Build(root, m_pMenu.get(), 0);
  return true;
}

void CMenuWnd::Build(TiXmlElement* parentElement, QMenu* menu, int depth) {
  // The top level is depth 0, so depths 0 to 8 are filled. A sub-menu below that is still added by
  // its parent but stays empty.
  if (depth > kMaxMenuDepth) return;
  for (TiXmlElement* e = parentElement->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string kind = e->Value();
    if (kind == "MenuSeparator" || (kind == "MenuElement" && ParseBool(MenuAttrW(e, "line")))) {
      menu->addSeparator();
      continue;
    }
    if (kind != "MenuElement") continue;
    const std::wstring name = MenuAttrW(e, "name");
    const QString text = ToQ(MenuAttrW(e, "text"));
    QAction* action = nullptr;
    if (e->FirstChildElement("MenuElement") || e->FirstChildElement("MenuSeparator")) {
      QMenu* sub = menu->addMenu(text);
      Build(e, sub, depth + 1);
      // The sub-menu's own action goes into the map, so the setters work on it by name; it is not
      // connected to OnChosen.
      action = sub->menuAction();
    } else {
      action = menu->addAction(text);
      // With menu as the context object the connection ends when the menu is deleted. The name is
      // captured by value because the lambda outlives this loop pass.
      QObject::connect(action, &QAction::triggered, menu, [this, name] { OnChosen(name); });
    }
    std::wstring icon = MenuAttrW(e, "icon");
    if (!icon.empty()) {
      const QImage& img = CSkinResources::Instance().GetImage(ParseImageSpec(icon).file);
      if (!img.isNull()) action->setIcon(QIcon(QPixmap::fromImage(img)));
    }
    // ParseBool reads empty text as false, so a missing attribute is tested first; otherwise every
    // item without "enabled" would be greyed out.
    if (!MenuAttrW(e, "enabled").empty()) action->setEnabled(ParseBool(MenuAttrW(e, "enabled")));
    if (!MenuAttrW(e, "visible").empty()) action->setVisible(ParseBool(MenuAttrW(e, "visible")));
    if (!MenuAttrW(e, "checked").empty()) {
      action->setCheckable(true);
      action->setChecked(ParseBool(MenuAttrW(e, "checked")));
    }
    // Of several items with one name the last stored wins; a sub-menu is stored after its
    // children.
    if (!name.empty()) m_actions[name] = action;
  }
}

QPoint CMenuWnd::AlignedPos(const QPoint& point, int alignment) const {
  // The size hint serves because the menu may not have been shown yet. A 120 by 200 menu at (500,
  // 400) with right and bottom flags opens at (380, 200).
  QSize s = m_pMenu->sizeHint();
  QPoint p = point;
  if (alignment & kMenuAlignRight) p.rx() -= s.width();
  if (alignment & kMenuAlignBottom) p.ry() -= s.height();
  return p;
}

void CMenuWnd::Show(const QPoint& point, int alignment) {
  if (!m_pMenu) return;
  m_pMenu->popup(AlignedPos(point, alignment));
}

std::wstring CMenuWnd::ShowModal(const QPoint& point, int alignment) {
  if (!m_pMenu) return {};
  // Without this, dismissing the menu would return the choice of an earlier run. OnChosen fills it
  // while exec is still running.
  m_sChosen.clear();
  m_pMenu->exec(AlignedPos(point, alignment));
  return m_sChosen;
}

void CMenuWnd::Close() {
  if (m_pMenu) m_pMenu->hide();
}

bool CMenuWnd::IsVisible() const { return m_pMenu && m_pMenu->isVisible(); }

std::vector<std::wstring> CMenuWnd::GetItemNames() const {
  std::vector<std::wstring> names;
  // The order is that of the map, sorted by name, not the order of the layout.
  for (const auto& [name, action] : m_actions) names.push_back(name);
  return names;
}

bool CMenuWnd::SetItemText(const std::wstring& name, const std::wstring& text) {
  auto it = m_actions.find(name);
  // The QPointer turns null once Qt deletes the action, which counts as an unknown item.
  if (it == m_actions.end() || !it->second) return false;
  it->second->setText(ToQ(text));
  return true;
}

bool CMenuWnd::SetItemEnabled(const std::wstring& name, bool enabled) {
  auto it = m_actions.find(name);
  if (it == m_actions.end() || !it->second) return false;
  it->second->setEnabled(enabled);
  return true;
}

bool CMenuWnd::SetItemVisible(const std::wstring& name, bool visible) {
  auto it = m_actions.find(name);
  if (it == m_actions.end() || !it->second) return false;
  it->second->setVisible(visible);
  return true;
}

bool CMenuWnd::SetItemChecked(const std::wstring& name, bool checked) {
  auto it = m_actions.find(name);
  if (it == m_actions.end() || !it->second) return false;
  it->second->setCheckable(true);
  it->second->setChecked(checked);
  return true;
}

bool CMenuWnd::TriggerItem(const std::wstring& name) {
  auto it = m_actions.find(name);
  if (it == m_actions.end() || !it->second || !it->second->isEnabled() || it->second->menu()) return false;
  it->second->trigger();
  return true;
}

void CMenuWnd::OnChosen(const std::wstring& name) {
  m_sChosen = name;
  if (m_owner == kNoWindow) return;
  // wParam points into this heap copy, which the payload owns; a receiver that needs the name
  // longer than the message must copy it.
  auto* text = new std::wstring(name);
  const auto wParam = reinterpret_cast<uintptr_t>(text->c_str());
  CMessageBus::Instance().Post(m_owner, kWmMenuItemClick, wParam, 0, CMessagePayload::Make(text));
}

}  // namespace qx::ui
