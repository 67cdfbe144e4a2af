// The main window's table of its own messages.
#include <unistd.h>

#include "app/app_globals.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/mobile_page.h"
#include "engine/partition/PartitionScanControl.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// Turns a message id into a call on the main window: the base class sees the message first, then
// one switch unpacks wParam, lParam or the payload and hands them to a member function. Ids
// without a case end in a result of 0, and only the mobile page can supply another value. Ending
// the process goes through a replaceable function pointer.
void DefaultForceExit(int code) { _exit(code); }

// Never null, because the setter below puts the default back for a null argument; the dispatch
// therefore calls it unchecked.
CMainFrame::ExitFn g_pfnForceExit = DefaultForceExit;

}  // namespace

void CMainFrame::SetForceExitFunction(ExitFn fn) { g_pfnForceExit = fn ? fn : DefaultForceExit; }

intptr_t CMainFrame::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  // Every message returns 0 and leaves the handled flag as the base set it.
  WindowImplBase::HandleCustomMessage(msg, bHandled);
  switch (msg.id) {
    case WM_CLICK_REVIEW:
      TraceHandler(L"WM_CLICK_REVIEW");
      RaiseClick(L"btnReview");
      break;
    case WM_SCAN_END:
      // A loaded result file posts this with lParam 1, so it arrives here as true.
      OnScanEnd(msg.lParam != 0);
      break;
    case WM_SCAN_PROGRESS:
      // The record travels as the message's payload and is freed when the handler returns.
      ShowScanProgress(msg);
      break;
    case WM_SHOW_LOST_PARTITIONS:
      ShowLostPartitionsPage();
      break;
    case WM_LOSTPART_FOUND:
      OnLostPartitionFound(msg.wParam);
      break;
    case WM_LOSTPART_SEARCH_END:
      OnLostPartitionSearchEnd();
      break;
    case WM_THUMBNAIL_READY:
      OnThumbnailReady(msg);
      break;
    case WM_MOVE_RESULT_ROW:
      // wParam is the row's ListRowId; kNoRow moves nothing.
      TraceHandler(L"WM_MOVE_RESULT_ROW");
      if (msg.wParam != kNoRow) {
        if (auto* list = FindControl<CListUI>(L"listFile")) {
          list->SetRowIndex(static_cast<ListRowId>(msg.wParam), static_cast<int>(msg.lParam));
        }
      }
      break;
    case WM_LOAD_THUMBNAILS:
      TraceHandler(L"WM_LOAD_THUMBNAILS");
      // Nothing is loaded here: the list is sent a scroll notification, as if the user had
      // scrolled it.
      if (CControlUI* list = FindControl(L"listFile")) m_pm.SendNotify(list, notify::kScroll);
      break;
    case WM_HIGHLIGHT_MODE_TAB:
      HighlightModeTab(static_cast<int>(msg.wParam));
      break;
    case WM_UPDATE_AVAILABLE:
      ShowUpdateDialog();
      break;
    case WM_UPDATE_ANSWER:
      ShowUpdateAnswer(static_cast<int>(msg.wParam));
      break;
    case WM_SET_VIEW_MODE: {
      TraceHandler(L"WM_SET_VIEW_MODE");
      // Only 1 picks the list view; 0, 2 or any other value picks the thumbnails.
      auto* option = FindControl<COptionUI>(msg.wParam == 1 ? L"optListView" : L"optThumbView");
      if (option) {
        option->Selected(true);
        RaiseClick(option);
      }
      break;
    }
    case WM_TREE_SELECT:
      // Set first, so that the filter matches the visible tree by the time the selection is
      // applied.
      m_nActiveFilter = GetVisibleTree();
      ApplyTreeSelection();
      break;
    case WM_TREE_CHECK:
      m_nActiveFilter = GetVisibleTree();
      ApplyTreeChecks();
      break;
    case WM_TREE_SELECT_STATE:
      TraceHandler(L"WM_TREE_SELECT_STATE");
      if (auto* all = FindControl<COptionUI>(L"checkSelectAll")) all->Selected(msg.wParam != 0, false);
      break;
    case WM_TREE_CHECK_BEGIN:
      break;
    case WM_TREE_RESIZE:
      TraceHandler(L"WM_TREE_RESIZE");
      // The flag, not the pointer, records the lookup, so a control that was not found is not
      // searched for again on every resize.
      if (!m_bFilterCtlLookedUp) {
        m_pFilterCtl = FindControl(L"filterCtl");
        m_bFilterCtlLookedUp = true;
      }
      if (m_pFilterCtl) m_pFilterCtl->SetFixedWidth(static_cast<int>(msg.wParam));
      // Posted rather than called, so the size handling runs after this handler has returned, with
      // the new width already set.
      PostMessage(kWmSize, 0, 0);
      break;
    case WM_SCAN_FOUND_PARTITION:
      ScanFoundPartition(msg.wParam);
      break;
    case WM_ADD_LOST_PARTITION_ROW:
      OnLostPartitionRow(msg);
      break;
    case WM_FORCE_EXIT:
      // Only code of this process can post it (see main_messages.h).
      g_nQuietExit = 1;
      // With the default function the process ends here without running destructors or exit
      // handlers. A replacement may return, and the message then ends normally with 0.
      g_pfnForceExit(0);
      break;
    case WM_MOBILE_NOTIFY:
      // A worker waiting in its send gets the page's answer (a question's, a dialog's).
      if (m_pMobilePage)
        return m_pMobilePage->OnMobileNotify(msg.wParam, msg.lParam, msg.payload.As<MobileProgress>());
      // Reached without a mobile page; the sender then gets 0.
      break;
    case WM_MOBILE_CARVING_PROGRESS:
      if (m_pMobilePage) m_pMobilePage->OnCarvingProgress(msg.wParam, static_cast<int>(msg.lParam));
      break;
    case WM_MENU_ITEM_CLICK:
      OnMenuCommand(reinterpret_cast<const wchar_t*>(msg.wParam));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace qxapp
