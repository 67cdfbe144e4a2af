// Operations of the main window that the dispatch already reaches and that later work fills
// in: the online services. Each marks itself in the handler trace and
// says in the diagnostic trace that it is not in this build yet; none changes what the window shows.
#include "app/main_frame.h"

namespace qxapp {

// ---- online services ----
void CMainFrame::ShowUpdateDialog() { PendingHandler(L"ShowUpdateDialog"); }
void CMainFrame::StartManualUpdateCheck() { PendingHandler(L"StartManualUpdateCheck"); }

}  // namespace qxapp
