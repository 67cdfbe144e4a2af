// The main window's own messages: numbers based on kWmUser, posted or sent through the
// message bus (every sender is a part of this program: the bus is in-process only).
//
// Equal numbers go to different windows: WM_SCAN_END and WM_SCAN_PROGRESS are the engine's
// (engine/core/EngineMessages.h), the menu's item message is the window library's.
#pragma once

#include <cstdint>

#include "engine/core/EngineMessages.h"
#include "platform/qx_messages.h"
#include "ui/ui_types.h"

// A double click on a result row or the menu item "menuReView": the preview of the selected
// item, as a click on "btnReview".
constexpr uint32_t WM_CLICK_REVIEW = qx::kWmUser + 2;
// Reserved; the main window ignores it.
constexpr uint32_t WM_MAIN_RESERVED_3 = qx::kWmUser + 3;
// Shows the list of found lost partitions (page 10). Nothing in the program posts it.
constexpr uint32_t WM_SHOW_LOST_PARTITIONS = qx::kWmUser + 8;
// Sent by the thumbnail worker; wParam = its result record (owned by the sender).
constexpr uint32_t WM_THUMBNAIL_READY = qx::kWmUser + 18;
// Posted by the sort: wParam = a row of "listFile", lParam = its new index.
constexpr uint32_t WM_MOVE_RESULT_ROW = qx::kWmUser + 21;
// Raises "scroll" on "listFile", which restarts the thumbnail worker.
constexpr uint32_t WM_LOAD_THUMBNAILS = qx::kWmUser + 22;
// wParam = the scan mode whose tab option is to be highlighted.
constexpr uint32_t WM_HIGHLIGHT_MODE_TAB = qx::kWmUser + 23;
// The update client found a new version.
constexpr uint32_t WM_UPDATE_AVAILABLE = qx::kWmUser + 24;
// The quick update check's answer; wParam = the answer (online/update_client.h).
constexpr uint32_t WM_UPDATE_ANSWER = qx::kWmUser + 41;
// wParam 1: list view, anything else: thumbnail view.
constexpr uint32_t WM_SET_VIEW_MODE = qx::kWmUser + 27;
// From a result tree: its selection, its check marks, the state for "checkSelectAll", the
// start of a check walk (ignored), its new width.
constexpr uint32_t WM_TREE_SELECT = qx::kWmUser + 28;
constexpr uint32_t WM_TREE_CHECK = qx::kWmUser + 29;
constexpr uint32_t WM_TREE_SELECT_STATE = qx::kWmUser + 30;
constexpr uint32_t WM_TREE_CHECK_BEGIN = qx::kWmUser + 31;
constexpr uint32_t WM_TREE_RESIZE = qx::kWmUser + 32;
// From the partition deep-scan dialog: wParam = the PartitionEntry to scan.
constexpr uint32_t WM_SCAN_FOUND_PARTITION = qx::kWmUser + 34;
// Ends the process at once, without message, dump or destructors. Only code of this
// process can post it: the message bus has no channel to other processes, and the
// single-instance socket maps no request onto it.
constexpr uint32_t WM_FORCE_EXIT = qx::kWmUser + 35;
// A lost partition's row for "listLostDisk", from the thread that found the partition; the
// payload is a copy of its PartitionEntry.
constexpr uint32_t WM_ADD_LOST_PARTITION_ROW = qx::kWmUser + 40;
// A menu window reports its chosen item (wParam: the item's name).
// The phone deep scan's carving thread: wParam the items the image scan found, lParam the
// databases named so far.
constexpr uint32_t WM_MOBILE_CARVING_PROGRESS = qx::kWmUser + 43;
constexpr uint32_t WM_MENU_ITEM_CLICK = qx::ui::kWmMenuItemClick;
static_assert(WM_MENU_ITEM_CLICK == qx::kWmUser + 121);

// The one-second timer of the result feed.
constexpr uint32_t kResultRefreshTimer = 350;
constexpr uint32_t kResultRefreshMs = 1000;
