// Shared types of the window library: notifications, window messages below kWmUser, the
// results a dialog closes with, and the forward declarations of the control classes.
//
// The library is a small DirectUI-style layer over Qt Widgets: a window is built from an XML
// layout of the packed skin, its controls are found by their skin names, every user action
// on a control arrives at the window's Notify as a TNotifyUI (a type text such as "click",
// the sending control, wParam and lParam), and the window is a receiver of the platform
// message bus, so that worker threads reach it with posted and sent messages.
#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/qx_messages.h"

namespace qx::ui {

class CControlUI;
class CContainerUI;
class CPaintManagerUI;
class WindowImplBase;

// Window messages that the window base handles itself (the numbers of the same messages on
// the platform the program was first written for; posted or sent through the message bus).
constexpr uint32_t kWmSize = 0x0005;        // lay the window out again; wParam, lParam unused
constexpr uint32_t kWmClose = 0x0010;       // close the window; wParam = the close result
constexpr uint32_t kWmSysCommand = 0x0112;  // wParam = one of the kSc codes below
constexpr uint32_t kScMinimize = 0xF020;
constexpr uint32_t kScMaximize = 0xF030;
constexpr uint32_t kScClose = 0xF060;
constexpr uint32_t kScRestore = 0xF120;
// A menu window reports a chosen item to its owner: wParam is the item's name as a
// zero-terminated const wchar_t* (owned by the message's payload, a std::wstring, and valid
// while the handler runs).
constexpr uint32_t kWmMenuItemClick = kWmUser + 121;

// Results a window may close with.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Key codes that ResponseDefaultKeyEvent sees for the two keys it is asked about.
constexpr int kVkReturn = 13;
constexpr int kVkEscape = 27;

// Notification types that the library's own controls raise.
namespace notify {
inline constexpr wchar_t kWindowInit[] = L"windowinit";  // the window is shown for the first time
inline constexpr wchar_t kClick[] = L"click";            // button, option, check box (before it toggles)
inline constexpr wchar_t kSelectChanged[] = L"selectchanged";  // option or check box toggled
inline constexpr wchar_t kTextChanged[] = L"textchanged";      // edit text changed
inline constexpr wchar_t kReturn[] = L"return";                // Return pressed in an edit
inline constexpr wchar_t kSetFocus[] = L"setfocus";
inline constexpr wchar_t kKillFocus[] = L"killfocus";
inline constexpr wchar_t kTabSelect[] = L"tabselect";                // wParam new page, lParam old page
inline constexpr wchar_t kValueChanged[] = L"valuechanged";          // slider released
inline constexpr wchar_t kMoveValueChanged[] = L"movevaluechanged";  // slider while dragged
inline constexpr wchar_t kTimer[] = L"timer";                        // control timer; wParam = timer id
inline constexpr wchar_t kLink[] = L"link";                          // link of a mark-up text; lParam unused
inline constexpr wchar_t kMenu[] = L"menu";                          // right click / context menu key
inline constexpr wchar_t kItemClick[] = L"itemclick";                // list row pressed; wParam = row index
inline constexpr wchar_t kItemSelect[] = L"itemselect";              // wParam new index, lParam old index
inline constexpr wchar_t kItemActivate[] = L"itemactivate";          // double click or Return on a row
inline constexpr wchar_t kItemCheck[] = L"itemcheck";                // list check box; lParam = new state
inline constexpr wchar_t kHeaderClick[] = L"headerclick";            // sender = the header item
inline constexpr wchar_t kScroll[] = L"scroll";                      // list scrolled (coalesced)
inline constexpr wchar_t kMultiSelectEnd[] = L"listitemmultiselectend";  // mouse range check ended
}  // namespace notify

// One notification. ptMouse is in window coordinates; for list rows nItem is the row's index
// in list order and rcItem the row's rectangle in window coordinates.
struct TNotifyUI {
  std::wstring sType;
  CControlUI* pSender = nullptr;
  uint64_t dwTimestamp = 0;  // milliseconds since the program started
  QPoint ptMouse;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  int nItem = -1;
  QRect rcItem;
  std::wstring sParam;  // a text that goes with the notification (a link's address, ...)
};

// Receives every notification of a window's controls (the window base implements it).
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// A per-control handler; returns true when it handled the notification (later handlers of
// the same control are then skipped, the window still sees it).
using NotifyHandler = std::function<bool(TNotifyUI&)>;

// Builds controls for class names of a layout (tested before the library's own classes).
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A new control for the class name, or null to let the library try its own classes.
  virtual CControlUI* CreateControl(const wchar_t* pstrClass) = 0;
};

}  // namespace qx::ui
