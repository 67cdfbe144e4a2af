// The main window's update commands: the update button and menu item start the quick check,
// the client's notice of a newer version opens the update dialog, and the quick check's
// answers are shown here, on the window's own thread.
#include "app/common_ui/message_box.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/update_dlg.h"
#include "online/update_client.h"

namespace qxapp {

static_assert(WM_UPDATE_AVAILABLE == kWmUpdateAvailable);
static_assert(WM_UPDATE_ANSWER == kWmUpdateAnswer);

void CMainFrame::ShowUpdateDialog() {
  TraceHandler(L"ShowUpdateDialog");
  RunUpdateDialog(GetHWND());
}

void CMainFrame::StartManualUpdateCheck() {
  TraceHandler(L"StartManualUpdateCheck");
  g_Update.StartManualCheck(GetHWND());
}

void CMainFrame::ShowUpdateAnswer(int answer) {
  TraceHandler(L"ShowUpdateAnswer");
  if (const wchar_t* key = UpdateAnswerKey(answer)) ShowMessage(key, GetHWND(), kMsgFlagInfo);
}

}  // namespace qxapp
