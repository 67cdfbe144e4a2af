// Pop-up menus built from skin layouts.
//
//   <Menu>
//     <MenuElement name="menuRestore" text="Recover" icon="menu/restore.png"/>
//     <MenuElement line="true"/>                       (or <MenuSeparator/>)
//     <MenuElement name="menuMore" text="More">        (nested elements: a sub-menu)
//       <MenuElement name="menuAbout" text="About"/>
//     </MenuElement>
//   </Menu>
//
// A chosen item is posted to the owner window as kWmMenuItemClick (wParam: the item's name as
// a const wchar_t*, owned by the message's payload).
#pragma once

#include <QPoint>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/qx_messages.h"

class QAction;
class QMenu;
class TiXmlElement;

namespace qx::ui {

class CPaintManagerUI;

// Alignment of the menu to its point (flags; left|top puts the menu's top-left corner there).
enum : int {
  kMenuAlignLeft = 1 << 1,
  kMenuAlignTop = 1 << 2,
  kMenuAlignRight = 1 << 3,
  kMenuAlignBottom = 1 << 4,
};

// A menu layout nested deeper than this is cut off there.
constexpr int kMaxMenuDepth = 8;

class CMenuWnd {
 public:
  CMenuWnd();
  ~CMenuWnd();
  CMenuWnd(const CMenuWnd&) = delete;
  CMenuWnd& operator=(const CMenuWnd&) = delete;

  // Builds the menu from a layout file of the skin for the window of owner and shows it at
  // point (screen coordinates), without waiting. False when the layout cannot be read.
  bool Init(const std::wstring& xmlFile, const QPoint& point, CPaintManagerUI* owner,
            int alignment = kMenuAlignLeft | kMenuAlignTop);
  // The same, for an owner window id, from XML text, and without showing.
  bool Load(const std::wstring& xmlFile, WindowId owner);
  bool LoadFromString(const std::string& xml, WindowId owner);
  void Show(const QPoint& point, int alignment = kMenuAlignLeft | kMenuAlignTop);
  // Shows the menu and waits; returns the chosen item's name (empty when none). The choice
  // is posted to the owner as well.
  std::wstring ShowModal(const QPoint& point, int alignment = kMenuAlignLeft | kMenuAlignTop);
  void Close();
  bool IsVisible() const;

  std::vector<std::wstring> GetItemNames() const;
  bool HasItem(const std::wstring& name) const { return m_actions.count(name) != 0; }
  bool SetItemText(const std::wstring& name, const std::wstring& text);
  bool SetItemEnabled(const std::wstring& name, bool enabled);
  bool SetItemVisible(const std::wstring& name, bool visible);
  bool SetItemChecked(const std::wstring& name, bool checked);
  // Chooses an item as a click would (posts it to the owner); false for an unknown or
  // disabled item.
  bool TriggerItem(const std::wstring& name);
  QMenu* GetMenu() const { return m_pMenu.get(); }

 private:
  void Build(TiXmlElement* parentElement, QMenu* menu, int depth);
  void OnChosen(const std::wstring& name);
  QPoint AlignedPos(const QPoint& point, int alignment) const;

  std::unique_ptr<QMenu> m_pMenu;
  std::map<std::wstring, QPointer<QAction>> m_actions;
  WindowId m_owner = kNoWindow;
  std::wstring m_sChosen;
};

}  // namespace qx::ui
