// The message dialog built from the program's skin: icons and buttons by flags, each button's
// result, other ways of closing, the recover prompt's extras, and calls from worker threads.
#include "app/common_ui/message_dlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "common/language/language.h"
#include "common_ui_test_support.h"
#include "test_support.h"

namespace {

using namespace msgtest;

// Runs a dialog of flags modally; act runs inside its modal loop and must close it.
int RunDialog(unsigned flags, const std::function<void(CMessageDlg*)>& act,
              const std::function<void(CMessageDlg*)>& prepare = nullptr, QRect* closeBefore = nullptr) {
  // The last argument is the markup switch. It is off here, so the body is plain text and
  // state.html must read false later.
  CMessageDlg dlg(L"Body text", L"Title text", flags, false);
  EXPECT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
  // This has to follow Create, because the controls come from the skin. It records where the
  // layout puts "btnClose" before prepare and the modal run, as the reference for judging whether
  // a button was moved.
  if (closeBefore != nullptr) *closeBefore = dlg.FindControl(L"btnClose")->GetPos();
  if (prepare) prepare(&dlg);
  dlg.CenterWindow();
  // The handler is registered first because ShowModal does not return until the dialog has closed.
  // An act that leaves the dialog open would hang the test here.
  WhenDialogShows(act);
  dlg.ShowModal();
  // The dialog object outlives its modal loop, so the result can still be read after the window
  // has closed.
  return dlg.m_nResult;
}

TEST(MessageDlg, FlagsChooseTheIconAndTheButtons) {
  struct Case {
    unsigned flags;
    const wchar_t* logo;
    bool twoButtons;
  };
  // Bit 0x04 asks for the second button and 0x10, 0x20 and 0x40 bear on the icon. For example,
  // 0x24 is 0x20 plus 0x04: the warning icon with two buttons. When icon bits are combined, 0x30
  // gives the error icon, but 0x70 falls back to the info icon.
  const Case cases[] = {
      {0x00, L"infoLogo", false},  {0x04, L"infoLogo", true},  {0x10, L"errorLogo", false},
      {0x20, L"warnLogo", false},  {0x40, L"infoLogo", false}, {0x70, L"infoLogo", false},
      {0x30, L"errorLogo", false}, {0x44, L"infoLogo", true},  {0x24, L"warnLogo", true},
      {0x83, L"infoLogo", false},  // other bits are ignored
  };
  for (const Case& c : cases) {
    DialogState state;
    QRect closeBefore;
    const int result = RunDialog(
        c.flags, [&](CMessageDlg* dlg) { ReadAndPress(dlg, &state, L"btnYes"); }, nullptr, &closeBefore);
    // The trace prints the flags in decimal, so a failure in the 0x24 case is labelled 36.
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(result, kMsgResultYes);
    EXPECT_EQ(state.logo, c.logo);
    EXPECT_EQ(state.caption, L"Title text");
    EXPECT_EQ(state.text, L"Body text");
    EXPECT_FALSE(state.html);
    EXPECT_TRUE(state.yesVisible);
    EXPECT_EQ(state.closeVisible, c.twoButtons);
    // No button texts were set in these runs, so the third button must stay hidden whatever the
    // flags are.
    EXPECT_FALSE(state.leftVisible);
    if (c.twoButtons) {
      // With two buttons "btnClose" keeps its layout position. Only the one-button form moves
      // "btnYes".
      EXPECT_EQ(state.closePos, closeBefore);
      EXPECT_LT(state.yesPos.right(), state.closePos.left());  // both in their own places
    } else {
      EXPECT_EQ(state.yesPos, closeBefore);  // the one button sits where "btnClose" was
    }
  }
}

TEST(MessageDlg, EachWayOfClosingGivesItsResult) {
  // flags 4: "btnClose" gives 7, "btnYes" 6.
  EXPECT_EQ(RunDialog(4, [](CMessageDlg* dlg) { ReadAndPress(dlg, nullptr, L"btnClose"); }), kMsgResultNo);
  EXPECT_EQ(RunDialog(4, [](CMessageDlg* dlg) { ReadAndPress(dlg, nullptr, L"btnYes"); }), kMsgResultYes);
  // The close message (whatever result it carries), the desktop's close request and Escape
  // all give 7.
  EXPECT_EQ(
      RunDialog(0, [](CMessageDlg* dlg) { qx::CMessageBus::Instance().Post(dlg->GetHWND(), kWmClose, 6); }),
      kMsgResultNo);
  // Closing the widget takes the same path as a close request from the desktop, so no button is
  // involved.
  EXPECT_EQ(RunDialog(0, [](CMessageDlg* dlg) { dlg->GetWidget()->close(); }), kMsgResultNo);
  EXPECT_EQ(RunDialog(4,
                      [](CMessageDlg* dlg) {
                        // sendEvent delivers synchronously and does not take ownership, so the
                        // event can live on the stack.
                        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QCoreApplication::sendEvent(dlg->GetWidget(), &press);
                      }),
            kMsgResultNo);
  // A third button: shown only with a text, gives 12.
  DialogState state;
  // The texts are set in prepare, after Create and before the modal run, so "btnLeft" is already
  // showing when the handler presses it.
  EXPECT_EQ(RunDialog(
                4, [&](CMessageDlg* dlg) { ReadAndPress(dlg, &state, L"btnLeft"); },
                [](CMessageDlg* dlg) { dlg->SetButtonTexts(L"Install", L"Later", L"Details"); }),
            kMsgResultLeft);
  EXPECT_TRUE(state.leftVisible);
  // A close message from another thread while the dialog runs.
  EXPECT_EQ(RunDialog(0,
                      [](CMessageDlg* dlg) {
                        // The id is fetched on the UI thread and captured by value, so the worker
                        // never touches the dialog object. The join blocks the UI thread until
                        // Post returns, which works only because Post does not wait for the
                        // message to be handled.
                        const qx::WindowId id = dlg->GetHWND();
                        std::thread([id] { qx::CMessageBus::Instance().Post(id, kWmClose, 1); }).join();
                      }),
            kMsgResultNo);
}

TEST(MessageDlg, ButtonTextsReplaceTheSkinLabels) {
  // The labels are copied out while the dialog is open, since RunDialog destroys it before
  // returning.
  std::wstring yes, close;
  RunDialog(
      4,
      [&](CMessageDlg* dlg) {
        yes = dlg->FindControl(L"btnYes")->GetText();
        close = dlg->FindControl(L"btnClose")->GetText();
        ReadAndPress(dlg, nullptr, L"btnClose");
      },
      [](CMessageDlg* dlg) { dlg->SetButtonTexts(L"Install", L"", L""); });
  EXPECT_EQ(yes, L"Install");
  EXPECT_FALSE(close.empty());  // the skin's own label stays
}

TEST(MessageDlg, RadioGroupChoice) {
  CMessageDlg dlg(L"How should the files be saved?", nullptr, 4, false);
  ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
  // The group is hidden by default, even with two buttons. Only ShowRadioGroup brings it up.
  EXPECT_FALSE(dlg.FindControl(L"RadioGroup")->IsVisible());
  dlg.ShowRadioGroup();
  dlg.CenterWindow();
  // Starting from false means the check after the modal run also fails if the handler was never
  // called.
  bool groupShown = false;
  WhenDialogShows([&](CMessageDlg* d) {
    groupShown = d->FindControl(L"RadioGroup")->IsVisible();
    Click(d->FindControl(L"OnSamePath"));
    // The choice is updated by the click itself, not when the dialog closes: 1 for "OnSamePath", 0
    // for "RemainPath".
    EXPECT_EQ(d->m_nSamePathChoice, 1);
    Click(d->FindControl(L"RemainPath"));
    EXPECT_EQ(d->m_nSamePathChoice, 0);
    // Going back to 1 before confirming shows that the last choice survives the close, and that an
    // earlier 0 does not stick.
    Click(d->FindControl(L"OnSamePath"));
    Click(d->FindControl(L"btnYes"));
  });
  dlg.ShowModal();
  EXPECT_TRUE(groupShown);
  EXPECT_EQ(dlg.m_nResult, kMsgResultYes);
  EXPECT_EQ(dlg.m_nSamePathChoice, 1);
  EXPECT_FALSE(dlg.IsRemainFullPathChecked());
}

TEST(MessageDlg, RemainFullPathCheckBox) {
  // The creator shows the check box, sets its text and state; after the modal run it reads
  // what the user left there.
  for (bool userClears : {false, true}) {
    CMessageDlg dlg(L"How should the files be saved?", nullptr, 4, false);
    ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
    EXPECT_FALSE(dlg.FindControl(L"checkRemainFullPath")->IsVisible());
    EXPECT_FALSE(dlg.IsRemainFullPathChecked());
    dlg.ShowRemainFullPath();
    // The argument is a language key, not the text to display; the box ends up with the string
    // looked up for it.
    dlg.SetRemainFullPathText(L"RecoverFileInType");
    dlg.SetRemainFullPathChecked(true);
    EXPECT_TRUE(dlg.IsRemainFullPathChecked());
    // This ties the label to the lookup. The next check pins the actual English wording, which a
    // comparison of two lookups could not do.
    EXPECT_EQ(dlg.FindControl(L"checkRemainFullPath")->GetText(), GetUIText(L"RecoverFileInType"));
    EXPECT_EQ(dlg.FindControl(L"checkRemainFullPath")->GetText(), L"Sort the files into folders by type");
    dlg.CenterWindow();
    bool shown = false;
    // It starts as true, the opposite of what is expected, so the handler must really run for the
    // check below to pass.
    bool groupShown = true;
    WhenDialogShows([&](CMessageDlg* d) {
      shown = d->FindControl(L"checkRemainFullPath")->IsVisible();
      groupShown = d->FindControl(L"RadioGroup")->IsVisible();
      // The box was ticked before the modal run, so a single click clears it. With userClears true
      // the final state is false, otherwise it stays true.
      if (userClears) Click(d->FindControl(L"checkRemainFullPath"));
      Click(d->FindControl(L"btnYes"));
    });
    dlg.ShowModal();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(groupShown);
    EXPECT_EQ(dlg.m_nResult, kMsgResultYes);
    EXPECT_EQ(dlg.IsRemainFullPathChecked(), !userClears);
  }
}

TEST(MessageDlg, MarkupAndNullTexts) {
  DialogState state;
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(ShowMessageDlg(qx::kNoWindow, L"{b}3{/b} found", nullptr, 0x40, true), kMsgResultYes);
  EXPECT_TRUE(state.html);
  // The text is kept with its markup tags, not reduced to what is drawn.
  EXPECT_EQ(state.text, L"{b}3{/b} found");
  EXPECT_EQ(state.caption, L"");
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(ShowMessageDlg(qx::kNoWindow, nullptr, nullptr, 0, false), kMsgResultYes);
  // The same state still held the text of the first dialog, so an empty string here shows that the
  // null text was read back as empty.
  EXPECT_EQ(state.text, L"");
}

TEST(MessageDlg, OverAnOwnerWindow) {
  class COwner : public WindowImplBase {
   public:
    std::wstring GetWindowClassName() const override { return L"QXRTestOwner"; }
    // The owner borrows the dialog's own layout; the test needs nothing from it but a real window
    // to serve as parent.
    std::wstring GetSkinFile() override { return L"dlg_message.xml"; }
  };
  COwner owner;
  ASSERT_TRUE(owner.Create(qx::kNoWindow, L"owner", kUiWsVisible));
  QWidget* parentSeen = nullptr;
  WhenDialogShows([&](CMessageDlg* d) {
    // The parent has to be noted while the dialog is open, because ShowMessageDlg returns only
    // after it has closed.
    parentSeen = d->GetWidget()->parentWidget();
    Click(d->FindControl(L"btnYes"));
  });
  EXPECT_EQ(ShowMessageDlg(owner.GetHWND(), L"over the owner", L"", 0, false), kMsgResultYes);
  EXPECT_EQ(parentSeen, owner.GetWidget());
  EXPECT_TRUE(owner.IsWindow());
}

// A worker thread asks: the dialog runs on the UI thread and the worker gets its answer.
TEST(MessageDlg, ShownForAWorkerThread) {
  // A default id stands for no thread, so the final comparison cannot pass unless the handler ran.
  std::thread::id dialogThread;
  bool shown = false;
  WhenDialogShows([&](CMessageDlg* d) {
    dialogThread = std::this_thread::get_id();
    shown = true;
    Click(d->FindControl(L"btnClose"));
  });
  // The async policy forces a real second thread. A deferred call would run inside get() on the UI
  // thread and prove nothing about workers.
  auto answer = std::async(std::launch::async, [] {
    return ShowMessageDlg(qx::kNoWindow, L"from a worker", L"", kMsgFlagTwoButtons | kMsgFlagWarning, false);
  });
  // The UI thread must keep pumping, since the dialog runs on it. Calling get() straight away
  // would block the very thread the worker is waiting for. The zero timeout only polls.
  ASSERT_TRUE(
      PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), kMsgResultNo);
  EXPECT_TRUE(shown);
  EXPECT_EQ(dialogThread, std::this_thread::get_id());
}

// A layout without most of the dialog's controls: what is missing is skipped.
TEST(MessageDlg, MissingControlsAreSkipped) {
  class CBareDlg : public CMessageDlg {
   public:
    // 0x14 is 0x10 plus 0x04, so the dialog asks for the error icon and two buttons although the
    // layout is cut down.
    CBareDlg() : CMessageDlg(L"bare", L"title", 0x14, false) {}
    std::wstring GetSkinFile() override { return L"dlg_bare.xml"; }
  };
  // The skin must be switched before Create loads the layout, and it stays switched until
  // UseProgramSkin at the end of the test.
  UseBareSkin();
  {
    CBareDlg dlg;
    ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
    dlg.ShowRadioGroup();
    dlg.ShowRemainFullPath();
    dlg.SetRemainFullPathChecked(true);
    // With no check box to hold the state, the tick set above is dropped and the getter answers
    // false.
    EXPECT_FALSE(dlg.IsRemainFullPathChecked());
    std::wstring text;
    WhenDialogShows([&](CMessageDlg* d) {
      text = d->FindControl(L"context")->GetText();
      Click(d->FindControl(L"btnYes"));
    });
    dlg.ShowModal();
    EXPECT_EQ(dlg.m_nResult, kMsgResultYes);
    EXPECT_EQ(text, L"bare");
  }
  // No "dlg_message.xml" in this skin: the text goes to standard error and the answer is 7.
  testing::internal::CaptureStderr();
  // No handler is registered because no dialog opens: the call returns by itself, writing the
  // title, a colon and the text as one line.
  EXPECT_EQ(ShowMessageDlg(qx::kNoWindow, L"no layout", L"Notice", 0, false), kMsgResultNo);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Notice: no layout\n");
  // Later tests in the same process need the full layout again.
  UseProgramSkin();
}

// Pictures of the dialog, kept under the build tree when ctest runs the test so that the
// look can be checked.
TEST(MessageDlg, Screenshots) {
  std::filesystem::path dir;
  qxtest::ScratchDir scratch;
  if (const char* bin = std::getenv("QXR_BINARY_DIR")) {
    dir = std::filesystem::path(bin) / "tests" / "ui-screenshots";
  } else {
    dir = scratch.Path();
  }
  std::filesystem::create_directories(dir);
  struct Shot {
    const char* file;
    unsigned flags;
    const wchar_t* text;
    // An empty function means no extras; the loop tests for that before calling it.
    std::function<void(CMessageDlg*)> prepare;
  };
  const Shot shots[] = {
      {"message_error.png", kMsgFlagError,
       L"This NTFS partition cannot be read; it may be damaged. Check the drive's cable and try again.",
       nullptr},
      {"message_question.png", kMsgFlagWarning | kMsgFlagTwoButtons,
       L"A scan is still running and must be paused before recovering. Pause the scan and recover the files "
       L"now?",
       nullptr},
      {"message_recover_prompt.png", kMsgFlagTwoButtons,
       L"You have checked {b}128{/b} files. How should they be saved?",
       [](CMessageDlg* d) { d->ShowRadioGroup(); }},
      {"message_left_button.png", kMsgFlagInfo | kMsgFlagTwoButtons,
       L"A new version has been downloaded. Install it now?",
       [](CMessageDlg* d) { d->SetButtonTexts(L"Install", L"Later", L"What's new"); }},
  };
  for (const Shot& shot : shots) {
    // Markup is on for each picture, so the {b} tags around 128 are treated as formatting.
    CMessageDlg dlg(shot.text, L"Notice", shot.flags, true);
    ASSERT_TRUE(dlg.Create(qx::kNoWindow, L"", 0));
    if (shot.prepare) shot.prepare(&dlg);
    dlg.CenterWindow();
    QImage picture;
    WhenDialogShows([&](CMessageDlg* d) {
      // The picture must be grabbed before the click closes the dialog. The QImage holds its own
      // pixels and stays valid afterwards.
      picture = d->GetWidget()->grab().toImage();
      Click(d->FindControl(L"btnYes"));
    });
    dlg.ShowModal();
    ASSERT_FALSE(picture.isNull());
    // The size is the same for each shot, so the radio group and the third button must fit without
    // enlarging the dialog. grab() returns device pixels, so these numbers assume a scale factor
    // of 1.
    EXPECT_EQ(picture.size(), QSize(460, 230));
    const std::string file = (dir / shot.file).string();
    EXPECT_TRUE(picture.save(QString::fromStdString(file), "PNG"));
  }
}

}  // namespace
