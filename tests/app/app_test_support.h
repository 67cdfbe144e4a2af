// Helpers of the program's tests: the build's folders, pumping the event loop, answering
// message dialogs, clicks, a main-window fixture, screenshots and a scratch folder on
// another file system.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/format_list.h"
#include "app/main_frame.h"
#include "app/recover_process_dlg.h"
#include "app/result_rows.h"
#include "common/common_test_env.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "results/check_tree_view.h"
#include "ui/ui.h"

// A wide text as UTF-8, for test messages.
inline std::string Narrow(const std::wstring& s) { return qx::WideToUtf8(s); }

namespace apptest {

// The build tree (QXR_BINARY_DIR, or the parent of the test's folder).
std::filesystem::path BinaryDir();
// The build's program folder (bin/: language files and plug-ins).
std::wstring ProgramFolder();

inline bool PumpUntil(const std::function<bool()>& cond, uint32_t timeoutMs = 5000) {
  return qx::ui::CUiApplication::WaitWithPump(cond, timeoutMs);
}

inline void PumpFor(uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  qx::ui::CUiApplication::WaitWithPump([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

// Sends a click to the named control of a window; false when it has none.
inline bool ClickIn(qx::ui::WindowImplBase* w, const wchar_t* name) {
  qx::ui::CControlUI* c = w->FindControl(name);
  if (c == nullptr) return false;
  w->GetPaintManager()->SendNotify(c, qx::ui::notify::kClick);
  return true;
}

// The first window of type T, or null; with visibleOnly, the first one shown.
template <typename T>
T* FindWindowOf(bool visibleOnly = false) {
  for (qx::ui::WindowImplBase* w : qx::ui::WindowImplBase::GetAllWindows()) {
    if (auto* d = dynamic_cast<T*>(w); d && (!visibleOnly || d->IsWindowVisible())) return d;
  }
  return nullptr;
}

// Answers every dialog that opens while it lives, keeping their texts (empty for a dialog
// without one) and whether their check box showed: with "no" (closing it), or with a chosen
// button after ticking its check box. Either every dialog of the program or message boxes
// only.
class DialogCloser {
 public:
  enum class Scope { kAllDialogs, kMessages };

  explicit DialogCloser(Scope scope = Scope::kAllDialogs, const wchar_t* button = nullptr,
                        bool tick = false) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, scope, button, tick] {
      for (qx::ui::WindowImplBase* w : qx::ui::WindowImplBase::GetAllWindows()) {
        if (w->GetWindowClassName() != L"QXRecoveryDlg" || !w->IsWindowVisible()) continue;
        if (scope == Scope::kMessages && dynamic_cast<CMessageDlg*>(w) == nullptr) continue;
        qx::ui::CControlUI* text = w->FindControl(L"context");
        m_texts.push_back(text ? text->GetText() : std::wstring());
        qx::ui::CControlUI* box = w->FindControl(L"checkRemainFullPath");
        m_checkShown.push_back(box && box->IsVisible());
        if (tick) {
          if (auto* check = w->FindControl<qx::ui::CCheckBoxUI>(L"checkRemainFullPath"))
            check->SetCheck(true, false);
        }
        if (!button || !ClickIn(w, button)) w->Close(kMsgResultNo);
      }
    });
    m_timer.start(20);
  }
  int Count() const { return static_cast<int>(m_texts.size()); }
  const std::vector<std::wstring>& Texts() const { return m_texts; }
  const std::vector<bool>& CheckShown() const { return m_checkShown; }
  // Whether one of the dialogs showed the message of the language file's key.
  bool Saw(const wchar_t* key) const {
    const std::wstring text = ReadMessageText(key);
    return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end();
  }

 private:
  QTimer m_timer;
  std::vector<std::wstring> m_texts;
  std::vector<bool> m_checkShown;
};

inline bool IsMainWindowOpen() {
  return qx::ui::WindowImplBase::FindWindowByClass(qxapp::kMainWindowClassName) != nullptr;
}

// A main window over the build's program folder, made and shown as the program does (with
// its handler trace on when asked); null when it could not be made. Once closed, it deletes
// itself.
inline qxapp::CMainFrame* NewMainWindow(bool trace = false) {
  auto* frame = new qxapp::CMainFrame(ProgramFolder());
  if (trace) frame->EnableHandlerTrace(true);
  if (!frame->Create(qx::kNoWindow, L"QXRecovery", qx::ui::kUiWsMainWindow, 0, 0, qxapp::kMainWindowWidth,
                     qxapp::kMainWindowHeight))
    return nullptr;
  return frame;
}

// Closes the main window and waits until it is gone; false when it stayed.
inline bool CloseMainWindow(qxapp::CMainFrame* frame) {
  frame->Close();
  return PumpUntil([] { return !IsMainWindowOpen(); });
}

// The main window of a test, made and closed as the program does.
class MainWindowTest : public ::testing::Test {
 protected:
  // Makes and shows the window with its handler trace on.
  void OpenWindow() {
    m_frame = NewMainWindow(/*trace=*/true);
    ASSERT_NE(m_frame, nullptr);
    PumpFor(30);
  }
  static bool IsOpen() { return IsMainWindowOpen(); }
  // Stops a running scan and closes the window when it is still open; with closeDialogs,
  // the dialogs the scan's end brings are closed first.
  void CloseWindow(bool closeDialogs = false) {
    if (!m_frame || !IsOpen()) return;
    if (m_frame->GetScanControl()) m_frame->GetScanControl()->Stop();
    if (closeDialogs) {
      DialogCloser closer;
      PumpFor(50);
    }
    CloseMainWindow(m_frame);
  }

  qx::ui::CControlUI* Find(const wchar_t* name) const { return m_frame->FindControl(name); }
  void Click(const wchar_t* name) { ASSERT_TRUE(ClickIn(m_frame, name)) << Narrow(name); }
  bool Traced(const std::wstring& handler) const {
    const auto& t = m_frame->GetHandlerTrace();
    return std::find(t.begin(), t.end(), handler) != t.end();
  }
  // Waits for the end of the scan as the window sees it.
  bool WaitForScanEnd(uint32_t timeoutMs = 60000) {
    return PumpUntil([this] { return Traced(L"OnScanEnd") && !m_frame->GetScanControl()->IsRunning(); },
                     timeoutMs);
  }
  int CurrentPage() const { return m_frame->FindControl<qx::ui::CTabLayoutUI>(L"tabMain")->GetCurSel(); }
  void ClickHeader(const wchar_t* name) {
    m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(name), qx::ui::notify::kHeaderClick);
  }
  // The check box of the result list's row at index, as the row's own click does it.
  void ClickRowCheck(int index) {
    auto* list = m_frame->FindControl<qx::ui::CListUI>(L"listFile");
    qxapp::CListThumbElementUI element = m_frame->GetResultRows().Element(list->GetRowAt(index));
    element.SetCheck(!element.GetCheck());
    list->NotifyItem(L"thumbcheck", index, static_cast<uintptr_t>(index), element.GetCheck() ? 1 : 0);
  }
  // Selects the row of a list whose first column holds text; false when none does.
  bool SelectRow(const wchar_t* listName, const std::wstring& text) {
    auto* list = m_frame->FindControl<qx::ui::CListUI>(listName);
    for (int i = 0; list && i < list->GetCount(); ++i) {
      if (list->GetItemText(i, 0).find(text) != std::wstring::npos) return list->SelectItem(i);
    }
    return false;
  }

  // Leaves exactly the formats with these tags checked in the deep scan's format list, by
  // clicking its "check all" box and its rows as a user would.
  void CheckOnlyFormats(const std::vector<std::wstring>& tags) {
    auto* formats = m_frame->FindControl<qx::ui::CListUI>(L"listSupportType");
    ASSERT_NE(formats, nullptr);
    ASSERT_GT(formats->GetCount(), 2);
    if (m_frame->GetCheckedTypeCount() > 0) {
      if (m_frame->GetCheckedTypeCount() != m_frame->GetTypeCount()) Click(L"ListCheckAllType");
      Click(L"ListCheckAllType");  // all checked: the click clears them
    }
    ASSERT_EQ(m_frame->GetCheckedTypeCount(), 0);
    for (int i = 0; i < formats->GetCount(); ++i) {
      const qxapp::FormatListRow* row =
          m_frame->GetFormatList().GetRow(static_cast<int>(formats->GetItemTag(i)));
      if (row && std::find(tags.begin(), tags.end(), row->Tag) != tags.end())
        formats->NotifyItem(qx::ui::notify::kItemClick, i);
    }
    ASSERT_EQ(m_frame->GetCheckedTypeCount(), static_cast<int>(tags.size()));
  }

  // A click on a result tree node's box or label, as the mouse does it.
  void ClickTree(int which, qxresults::TreeItem item, bool box) {
    qxresults::CCheckTreeView* tree = m_frame->GetResultTree(which);
    tree->expand(tree->IndexOf(item).parent());
    tree->scrollTo(tree->IndexOf(item));
    const QPoint pt = box ? tree->CheckBoxRect(item).center() : tree->LabelRect(item).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent ev(type, QPointF(pt), QPointF(tree->viewport()->mapToGlobal(pt)), Qt::LeftButton,
                     type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(tree->viewport(), &ev);
    }
    PumpFor(20);  // the tree's posted messages
  }

  // The recover button with target as the chosen folder: the layout prompt answered with its
  // defaults (the folders kept), the recovery window run to its end report and closed.
  // Returns the report; the texts of other message boxes go to *boxes.
  std::wstring RecoverTo(const std::filesystem::path& target, std::vector<std::wstring>* boxes) {
    SetFolderChooserForTest(
        [&](qx::WindowId, const std::wstring&) { return qx::Utf8ToWide(target.string()); });
    qxapp::SetFolderOpenerForTest([](const std::string&) {});
    std::wstring report;
    bool prompted = false;
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
      if (auto* dlg = FindWindowOf<qxapp::CRecoverProcessDlg>(/*visibleOnly=*/true)) {
        if (dlg->IsFinished() && report.empty()) {
          report = dlg->FindControl(L"RecoverReport")->GetText();
          ClickIn(dlg, L"btnClose");
        }
        return;
      }
      if (CMessageDlg* box = FindWindowOf<CMessageDlg>(/*visibleOnly=*/true)) {
        if (!prompted) {
          prompted = true;  // the layout prompt: its defaults
        } else {
          boxes->push_back(box->FindControl(L"context")->GetText());
        }
        ClickIn(box, L"btnYes");
      }
    });
    script.start(5);
    Click(L"btnRestoreFiles");
    script.stop();
    EXPECT_TRUE(prompted) << "no layout prompt";
    EXPECT_EQ(FindWindowOf<qxapp::CRecoverProcessDlg>(), nullptr);
    return report;
  }

  qxapp::CMainFrame* m_frame = nullptr;
};

// <build>/tests/app-screenshots/<name>[_<QXR_SCREENSHOT_SUFFIX>].png, its folder made.
inline std::string ScreenshotPath(const std::string& name) {
  const std::filesystem::path dir = BinaryDir() / "tests" / "app-screenshots";
  std::filesystem::create_directories(dir);
  const char* suffix = std::getenv("QXR_SCREENSHOT_SUFFIX");
  return (dir / (name + (suffix ? std::string("_") + suffix : "") + ".png")).string();
}

// A picture of the widget saved as ScreenshotPath(name); the picture (null when grabbing
// failed: the caller asserts on it).
inline QImage SaveScreenshot(QWidget* widget, const std::string& name) {
  QImage shot = widget->grab().toImage();
  if (shot.isNull()) return shot;
  const std::string path = ScreenshotPath(name);
  EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
  return shot;
}

inline dev_t DeviceOf(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A scratch folder on another file system than the temporary folder (which holds the
// fixture images): in /dev/shm when that is a file system of its own, else none (Ok() false).
class OtherDeviceDir {
 public:
  explicit OtherDeviceDir(const std::string& prefix) {
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm) ||
        DeviceOf(shm) == DeviceOf(std::filesystem::temp_directory_path()))
      return;
    std::string tmpl = (shm / (prefix + "-XXXXXX")).string();
    if (char* made = mkdtemp(tmpl.data())) m_path = made;
  }
  ~OtherDeviceDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  OtherDeviceDir(const OtherDeviceDir&) = delete;
  OtherDeviceDir& operator=(const OtherDeviceDir&) = delete;
  bool Ok() const { return !m_path.empty(); }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace apptest
