// Windows built from the test skin: lookup, layout, life cycle, modal runs, timers, and a
// screenshot of the sample window.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "test_support.h"
#include "ui_test_support.h"

namespace {

using namespace uitest;

TEST(Window, BuildsFromTheSkinAndFindsControls) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Sample", kUiWsVisible));
  ASSERT_NE(w.GetHWND(), qx::kNoWindow);
  EXPECT_EQ(WindowImplBase::FromHandle(w.GetHWND()), &w);
  EXPECT_EQ(WindowImplBase::FindWindowByClass(L"QXRTestWindow"), &w);
  EXPECT_EQ(w.GetClientRect().size(), QSize(760, 520));  // the layout's size

  for (const wchar_t* name :
       {L"root", L"caption", L"btnClose", L"optDeleted", L"chkSkip", L"editName", L"progress", L"slider",
        L"range", L"gifBusy", L"tabMain", L"listFile", L"FileSize", L"btnReview", L"BottomStatus",
        L"subLabel", L"btnOnPage", L"pageLink"}) {
    EXPECT_NE(w.FindControl(name), nullptr) << QString::fromWCharArray(name).toStdString();
  }
  EXPECT_EQ(w.FindControl(L"nothing"), nullptr);
  // An unknown class is left out with everything inside it.
  EXPECT_EQ(w.FindControl(L"ghost"), nullptr);
  EXPECT_EQ(w.FindControl(L"ghostChild"), nullptr);
  // Kinds follow the layout's class names; the builder callback made the page.
  EXPECT_NE(w.FindControl<CButtonUI>(L"btnReview"), nullptr);
  EXPECT_NE(w.FindControl<CListUI>(L"listFile"), nullptr);
  EXPECT_NE(w.FindControl<CTabLayoutUI>(L"tabMain"), nullptr);
  EXPECT_EQ(w.FindControl(L"page2")->GetClass(), L"TestPageUI");
  EXPECT_EQ(w.FindControl<CButtonUI>(L"caption"), nullptr);
  // The Default entry of the layout gave every button its height.
  EXPECT_EQ(w.FindControl(L"btnReview")->GetFixedHeight(), 30);
  // "windowinit" came once, from the first show.
  EXPECT_EQ(w.Count(notify::kWindowInit), 1u);
  w.ShowWindow(false);
  w.ShowWindow(true);
  EXPECT_EQ(w.Count(notify::kWindowInit), 1u);
  // Sub-controls are found under their container only.
  CControlUI* body = w.FindControl(L"leftPane");
  EXPECT_NE(body->FindSubControl(L"optDeep"), nullptr);
  EXPECT_EQ(body->FindSubControl(L"btnReview"), nullptr);
}

TEST(Window, LaysOutFixedAndSharedSizes) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Layout", kUiWsVisible));
  EXPECT_EQ(w.FindControl(L"titleBar")->GetPos(), QRect(0, 0, 760, 44));
  QRect close = w.FindControl(L"btnClose")->GetPos();
  EXPECT_EQ(close.size(), QSize(30, 30));
  EXPECT_EQ(close.left() + close.width(), 760 - 8);  // the title bar's right inset
  EXPECT_EQ(close.top(), 7);                         // its top padding
  EXPECT_EQ(w.FindControl(L"leftPane")->GetPos().width(), 220);
  // Hiding a control gives its place to the next one.
  CControlUI* formatted = w.FindControl(L"optFormatted");
  CControlUI* deep = w.FindControl(L"optDeep");
  const int before = deep->GetPos().top();
  formatted->SetVisible(false);
  EXPECT_EQ(deep->GetPos().top(), before - 26 - 8);
  formatted->SetVisible(true);
  EXPECT_EQ(deep->GetPos().top(), before);
  // SetPos places a control where another one was (it floats there from now on).
  CControlUI* yes = w.FindControl(L"btnReview");
  CControlUI* other = w.FindControl(L"btnRestoreFiles");
  const QRect target = other->GetPos();
  other->SetVisible(false);
  yes->SetPos(target);
  EXPECT_EQ(yes->GetPos(), target);
  const QPoint inParent = target.topLeft() - yes->GetParent()->GetPos().topLeft();
  // The window keeps its layout when it is resized; a floating control keeps its place in
  // its parent.
  w.ResizeClient(900, 600);
  PumpFor(20);
  EXPECT_EQ(w.FindControl(L"titleBar")->GetPos().width(), 900);
  EXPECT_EQ(yes->GetPos().topLeft() - yes->GetParent()->GetPos().topLeft(), inParent);
  EXPECT_EQ(yes->GetPos().size(), target.size());
}

TEST(Window, OnCreateComesBeforeWindowInit) {
  class COrderWindow : public CTestWindow {
   public:
    void OnCreate() override {
      createdBeforeInit = notifications.empty() && FindControl(L"listFile") != nullptr;
    }
    bool createdBeforeInit = false;
  };
  COrderWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Order", kUiWsVisible));
  EXPECT_TRUE(w.createdBeforeInit);
  EXPECT_TRUE(w.IsWindowVisible());
}

TEST(Window, MissingOrBrokenLayoutFailsCreate) {
  CTestWindow missing(L"no_such_layout.xml");
  EXPECT_FALSE(missing.Create(qx::kNoWindow, L"", kUiWsVisible));
  EXPECT_FALSE(missing.IsWindow());
  CTestWindow broken(L"broken.xml");
  EXPECT_FALSE(broken.Create(qx::kNoWindow, L"", kUiWsVisible));
}

TEST(Builder, LimitsAndOddLayouts) {
  CPaintManagerUI pm;
  CDialogBuilder builder;
  // Nesting beyond the limit is cut off there; what is above it is built.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<VerticalLayout name=\"v" + std::to_string(i) + "\">";
  for (int i = 0; i < 200; ++i) deep += "</VerticalLayout>";
  CControlUI* root = builder.CreateFromString(deep, nullptr, &pm);
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->FindSubControl(L"v" + std::to_wstring(kMaxLayoutDepth)), nullptr);
  EXPECT_EQ(root->FindSubControl(L"v" + std::to_wstring(kMaxLayoutDepth + 1)), nullptr);
  delete root;
  // No control at all, an unknown root class, broken XML: nothing.
  EXPECT_EQ(builder.CreateFromString("<Window size=\"10,10\"><Font id=\"1\"/></Window>", nullptr, &pm),
            nullptr);
  EXPECT_EQ(builder.CreateFromString("<Unknown/>", nullptr, &pm), nullptr);
  EXPECT_EQ(builder.CreateFromString("<Window><Button", nullptr, &pm), nullptr);
  // An include of a missing file gives nothing; a layout that includes itself stops at the
  // include limit.
  EXPECT_EQ(builder.CreateFromString("<Include source=\"no_such.xml\"/>", nullptr, &pm), nullptr);
  CControlUI* self = builder.Create(L"self_include.xml", nullptr, &pm);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->findChildren<CControlUI*>().size(), static_cast<qsizetype>(kMaxLayoutIncludes));
  delete self;
  // Attributes: the class's defaults first, then the element's own, in order.
  pm.AddDefaultAttributeList(L"Label", L"width=\"40\" text=\"default\"");
  CControlUI* label = builder.CreateFromString("<Label text=\"own\" height=\"12\"/>", nullptr, &pm);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText(), L"own");
  EXPECT_EQ(label->GetFixedWidth(), 40);
  EXPECT_EQ(label->GetFixedHeight(), 12);
  // A text ends at its first zero character.
  label->SetText(std::wstring(L"ab\0cd", 5));
  EXPECT_EQ(label->GetText(), L"ab");
  delete label;
}

TEST(Builder, CreateIntoAddsTheRootAndBuildsTheRestInPlace) {
  CPaintManagerUI pm;
  CDialogBuilder builder;
  CHorizontalLayoutUI box;
  box.SetManager(&pm, false);
  CControlUI* root = builder.CreateInto(L"page_a.xml", nullptr, nullptr, &box);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), L"pageARoot");
  ASSERT_EQ(box.GetCount(), 1);
  EXPECT_EQ(box.GetItemAt(0), root);
  EXPECT_EQ(root->parentWidget(), &box);
  EXPECT_EQ(root->GetManager(), &pm);  // the container's manager when none is given
  CControlUI* button = root->FindSubControl(L"btnOnPage");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parentWidget(), root);
  EXPECT_EQ(button->GetManager(), &pm);
  // A missing file, or a root the container does not take: nothing, and nothing added.
  EXPECT_EQ(builder.CreateInto(L"no_such_layout.xml", nullptr, &pm, &box), nullptr);
  EXPECT_EQ(box.GetCount(), 1);
  struct CRefusingBox : CHorizontalLayoutUI {
    bool AddAt(CControlUI*, int) override { return false; }
  } refusing;
  EXPECT_EQ(builder.CreateInto(L"page_a.xml", nullptr, &pm, &refusing), nullptr);
  EXPECT_EQ(refusing.GetCount(), 0);
  EXPECT_TRUE(refusing.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

TEST(Window, CloseRunsTheHandlersAndFreesTheId) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Close", kUiWsVisible));
  const qx::WindowId id = w.GetHWND();
  w.Close(kIdOk);
  EXPECT_TRUE(w.IsWindow());  // the close happens after the current event
  ASSERT_TRUE(PumpUntil([&] { return !w.IsWindow(); }));
  EXPECT_EQ(w.finalMessages, 1);
  EXPECT_EQ(WindowImplBase::FromHandle(id), nullptr);
  EXPECT_FALSE(qx::CMessageBus::Instance().Post(id, qx::kWmUser + 1));
  // The object can make its window again; it gets a new id (ids are never reused).
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Again", kUiWsVisible));
  EXPECT_NE(w.GetHWND(), id);
  EXPECT_EQ(w.Count(notify::kWindowInit), 2u);
  ASSERT_TRUE(w.PostMessage(qx::kWmUser + 4, 8));
  ASSERT_TRUE(PumpUntil([&] { return w.messages.size() == 1; }));
  Click(w.FindControl(L"btnReview"));
  EXPECT_EQ(w.Count(notify::kClick, L"btnReview"), 1u);
}

class CKeepOpenWindow : public CTestWindow {
 public:
  void OnClose(bool& handled) override {
    ++closeRequests;
    handled = keepOpen;
  }
  int closeRequests = 0;
  bool keepOpen = true;
};

TEST(Window, OnCloseMayKeepTheWindow) {
  CKeepOpenWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Keep", kUiWsVisible));
  w.Close();
  PumpUntil([&] { return w.closeRequests == 1; });
  EXPECT_TRUE(w.IsWindow());
  w.keepOpen = false;
  w.GetWidget()->close();  // the desktop's close button
  EXPECT_EQ(w.closeRequests, 2);
  EXPECT_FALSE(w.IsWindow());
}

TEST(Window, ModalRunsReturnTheCloseResult) {
  // Closed by a message posted from another thread.
  {
    CTestWindow dlg(L"dlg_modal.xml");
    ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
    dlg.CenterWindow();
    const qx::WindowId id = dlg.GetHWND();
    std::thread poster([id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      qx::CMessageBus::Instance().Post(id, kWmClose, 42);
    });
    EXPECT_EQ(dlg.ShowModal(), 42);
    poster.join();
    EXPECT_EQ(dlg.Count(notify::kWindowInit), 1u);
  }
  // Closed by its own button.
  {
    CTestWindow dlg(L"dlg_modal.xml");
    ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
    CUiApplication::RunOnUiThread([&] { Click(dlg.FindControl(L"btnYes")); });
    EXPECT_EQ(dlg.ShowModal(), kIdYes);
  }
  // Escape closes a dialog with kIdCancel.
  {
    CTestWindow dlg(L"dlg_modal.xml");
    ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
    CUiApplication::RunOnUiThread([&] { Key(dlg.GetWidget(), Qt::Key_Escape); });
    EXPECT_EQ(dlg.ShowModal(), kIdCancel);
  }
}

class CSelfDeletingDialog : public CTestWindow {
 public:
  explicit CSelfDeletingDialog(bool* gone) : CTestWindow(L"dlg_modal.xml"), m_pGone(gone) {}
  void OnFinalMessage() override {
    *m_pGone = true;
    delete this;
  }

 private:
  bool* m_pGone;
};

TEST(Window, DialogMayDeleteItselfOnItsFinalMessage) {
  bool gone = false;
  auto* dlg = new CSelfDeletingDialog(&gone);
  CTestWindow owner(L"dlg_modal.xml");
  ASSERT_TRUE(owner.Create(qx::kNoWindow, L"owner", kUiWsVisible));
  ASSERT_TRUE(dlg->Create(owner.GetHWND(), L"", 0));
  EXPECT_EQ(dlg->GetWidget()->parentWidget(), owner.GetWidget());
  const qx::WindowId id = dlg->GetHWND();
  CUiApplication::RunOnUiThread([id] { qx::CMessageBus::Instance().Post(id, kWmClose, kIdNo); });
  EXPECT_EQ(dlg->ShowModal(), kIdNo);
  EXPECT_TRUE(gone);
  PumpFor(20);  // the deferred deletions run without touching the deleted object
  EXPECT_TRUE(owner.IsWindow());
}

TEST(Window, TimersTickUntilKilled) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Timers", kUiWsVisible));
  ASSERT_TRUE(w.SetTimer(350, 10));
  EXPECT_FALSE(w.SetTimer(351, 0));
  ASSERT_TRUE(PumpUntil([&] { return w.timerTicks.size() >= 3; }));
  EXPECT_EQ(w.timerTicks[0], 350u);
  w.KillTimer(350);
  const size_t ticks = w.timerTicks.size();
  PumpFor(60);
  EXPECT_EQ(w.timerTicks.size(), ticks);
  // A control's timer raises "timer" with its id.
  CControlUI* label = w.FindControl(L"caption");
  ASSERT_TRUE(label->SetTimer(7, 10));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(notify::kTimer, L"caption") >= 2; }));
  EXPECT_EQ(w.Last(notify::kTimer)->wParam, 7u);
  label->KillTimer(7);
  EXPECT_FALSE(label->HasTimer(7));
}

TEST(Window, EscapeCanBeReportedHandledWithoutClosing) {
  class CMainLike : public CTestWindow {
   public:
    bool ResponseDefaultKeyEvent(int key) override { return key == kVkEscape; }
  };
  CMainLike w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Main", kUiWsMainWindow));
  Key(w.GetWidget(), Qt::Key_Escape);
  PumpFor(20);
  EXPECT_TRUE(w.IsWindow());
  EXPECT_TRUE(w.SendMessage(kWmSysCommand, kScMaximize) != 0);
  EXPECT_TRUE(w.SendMessage(kWmSysCommand, kScRestore) != 0);
}

TEST(Window, ScreenshotOfTheSampleWindow) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Screenshot", kUiWsVisible));
  auto* list = w.FindControl<CListUI>(L"listFile");
  list->SetTextCallback([](CListUI*, ListRowId row, int col) {
    static const wchar_t* kCols[] = {L"photo_%d.jpg", L"%d KB", L"C:\\Users\\me\\Pictures\\",
                                     L"2024-05-01  10:%02d"};
    wchar_t buf[128];
    std::swprintf(buf, 128, kCols[col % 4], static_cast<int>(row % 60));
    return std::wstring(buf);
  });
  for (int i = 0; i < 40; ++i) list->AddRow({}, static_cast<uintptr_t>(i));
  list->CheckSelectElement(1, true);
  list->SelectItem(2);
  auto* formats = w.FindControl<CListUI>(L"listFormats");
  formats->AddRow({L"<x 8><i control/checkbox3.png 8 4>", L"<f 5>JPEG picture"});
  formats->AddRow({L"<x 8><i control/checkbox3.png 8 0>", L"<f 5>ZIP archive"});
  w.FindControl<CLabelUI>(L"BottomStatus")->SetText(L"Shown {c #0B84E0}40{/c} files, {b}1{/b} checked");
  PumpFor(30);
  QImage shot = w.GetWidget()->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(760, 520));
  // Kept under the build tree when ctest runs the test, so that the look can be checked.
  std::filesystem::path dir;
  qxtest::ScratchDir scratch;
  if (const char* bin = std::getenv("QXR_BINARY_DIR")) {
    dir = std::filesystem::path(bin) / "tests" / "ui-screenshots";
  } else {
    dir = scratch.Path();
  }
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "sample_window.png").string();
  ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG"));
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
