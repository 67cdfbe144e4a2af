// Controls: buttons, options and check boxes, edits, progress bars, sliders, tabs, the GIF
// animation, links in labels and hosted widgets.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTreeWidget>

#include "ui_test_support.h"

namespace {

using namespace uitest;

// Each test gets a new window built from the Controls layout, drives it with simulated mouse and
// key input or direct calls, and then reads the control's state and the notifications the window
// recorded. The starting values the tests expect, such as the selected option or the slider's 40,
// come from that layout, so changing it means changing them too.
class Controls : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test looks up controls in a
  // window that was not made.
  void SetUp() override { ASSERT_TRUE(w.Create(qx::kNoWindow, L"Controls", kUiWsVisible)); }
  // Records pile up during a test and are not cleared between steps, so the expected counts are
  // running totals.
  CTestWindow w;
};

TEST_F(Controls, ButtonClickRaisesClickOnce) {
  CControlUI* btn = w.FindControl(L"btnReview");
  Click(btn);
  EXPECT_EQ(w.Count(notify::kClick, L"btnReview"), 1u);
  // A press that leaves the button before the release is no click.
  SendMouse(btn, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  // The release point lies outside the button, and the count stays at 1 from the first click.
  SendMouse(btn, QEvent::MouseButtonRelease, QPoint(-20, -20), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(w.Count(notify::kClick, L"btnReview"), 1u);
  // Disabled: nothing.
  btn->SetEnabled(false);
  Click(btn);
  EXPECT_EQ(w.Count(notify::kClick, L"btnReview"), 1u);
  btn->SetEnabled(true);
  // Activate stands for a click (the program raises clicks itself, e.g. for a review request).
  EXPECT_TRUE(dynamic_cast<CButtonUI*>(btn)->Activate());
  // Activate adds exactly one click to the one made with the mouse; the abandoned press and the
  // click while disabled added none.
  EXPECT_EQ(w.Count(notify::kClick, L"btnReview"), 2u);
}

TEST_F(Controls, OptionsOfAGroupAndCheckBoxesToggleAfterTheClick) {
  auto* deleted = w.FindControl<COptionUI>(L"optDeleted");
  auto* formatted = w.FindControl<COptionUI>(L"optFormatted");
  auto* deep = w.FindControl<COptionUI>(L"optDeep");
  ASSERT_TRUE(deleted && formatted && deep);
  EXPECT_TRUE(deleted->IsSelected());
  Click(formatted);
  const RecordedNotify* click = nullptr;
  // Walks the whole record and keeps the last matching click. The pointer is read before the next
  // Click can add records.
  for (const auto& r : w.notifications) {
    if (r.type == notify::kClick && r.sender == L"optFormatted") click = &r;
  }
  ASSERT_NE(click, nullptr);
  EXPECT_FALSE(click->senderSelected);  // "click" arrives before the option toggles
  EXPECT_TRUE(formatted->IsSelected());
  EXPECT_FALSE(deleted->IsSelected());
  EXPECT_FALSE(deep->IsSelected());
  EXPECT_EQ(w.Count(notify::kSelectChanged, L"optFormatted"), 1u);
  // One click changes two options of the group, and both report it: the one that gains the
  // selection and the one that loses it.
  EXPECT_EQ(w.Count(notify::kSelectChanged, L"optDeleted"), 1u);
  // A selected option of a group stays selected when clicked again.
  Click(formatted);
  EXPECT_TRUE(formatted->IsSelected());
  EXPECT_EQ(w.Count(notify::kSelectChanged, L"optFormatted"), 1u);

  auto* chk = w.FindControl<CCheckBoxUI>(L"chkSkip");
  Click(chk);
  EXPECT_TRUE(chk->GetCheck());
  // The box is already checked by now, but the record holds the state at the moment of the click,
  // before the toggle.
  EXPECT_FALSE(w.Last(notify::kClick)->senderSelected);
  Click(chk);
  EXPECT_FALSE(chk->GetCheck());
  chk->SetCheck(true, false);  // quietly
  EXPECT_TRUE(chk->GetCheck());
  // The two clicks account for both notifications; SetCheck with false as its second argument
  // changed the state without adding a third.
  EXPECT_EQ(w.Count(notify::kSelectChanged, L"chkSkip"), 2u);
}

TEST_F(Controls, EditReportsUserChangesOnly) {
  auto* edit = w.FindControl<CEditUI>(L"editName");
  ASSERT_NE(edit, nullptr);
  edit->SetText(L"set by code");
  EXPECT_EQ(edit->GetText(), L"set by code");
  EXPECT_EQ(w.Count(notify::kTextChanged), 0u);
  auto* line = dynamic_cast<QLineEdit*>(edit->GetEditWidget());
  ASSERT_NE(line, nullptr);
  line->setFocus();
  // With the old text selected, the first key replaces it; otherwise "set by code" would remain in
  // the result.
  line->selectAll();
  TypeText(line, QStringLiteral("abc"));
  EXPECT_EQ(edit->GetText(), L"abc");
  // One notification per typed character: "a", "ab" and "abc" make three.
  EXPECT_EQ(w.Count(notify::kTextChanged, L"editName"), 3u);
  Key(line, Qt::Key_Return);
  EXPECT_EQ(w.Count(notify::kReturn, L"editName"), 1u);
  // A number-only edit takes digits only.
  auto* number = w.FindControl<CEditUI>(L"editNumber");
  // The "x" is dropped and typing goes on, so "4x2" ends as "42".
  TypeText(number->GetEditWidget(), QStringLiteral("4x2"));
  EXPECT_EQ(number->GetText(), L"42");
}

TEST_F(Controls, ProgressTakesValuesFromAWorker) {
  auto* progress = w.FindControl<CProgressUI>(L"progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetValue(), 250);
  // SetValue is called 1001 times off the UI thread. It must not wait for that thread, which sits
  // in join below and would never answer.
  std::thread worker([progress] {
    for (int i = 0; i <= 1000; ++i) progress->SetValue(i);
  });
  worker.join();
  // Gives updates posted to the UI thread a chance to arrive; the last value set must be the one
  // that remains.
  PumpFor(10);
  EXPECT_EQ(progress->GetValue(), 1000);
}

TEST_F(Controls, SlidersMoveAndReport) {
  auto* slider = w.FindControl<CSliderUI>(L"slider");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetValue(), 40);
  const QRect rc = slider->rect();
  // The second argument tells whether the drag ends here. The call with false accounts for the
  // move notification and the one with true for the final value, hence one of each below.
  slider->DragTo(QPoint(rc.width() * 3 / 4, rc.height() / 2), false);
  slider->DragTo(QPoint(rc.width() * 3 / 4, rc.height() / 2), true);
  // Three quarters of the width stands for about 75; the tolerance of 3 allows for the step from
  // pixels to values.
  EXPECT_NEAR(slider->GetValue(), 75, 3);
  EXPECT_EQ(w.Count(notify::kMoveValueChanged, L"slider"), 1u);
  EXPECT_EQ(w.Count(notify::kValueChanged, L"slider"), 1u);
  // The same with the mouse: press at the start, release there.
  Click(slider, QPoint(0, rc.height() / 2));
  EXPECT_EQ(slider->GetValue(), 0);
  EXPECT_EQ(w.Count(notify::kValueChanged, L"slider"), 2u);

  auto* range = w.FindControl<CSliderRangeUI>(L"range");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->GetStartValue(), 0);
  EXPECT_EQ(range->GetEndValue(), 100);
  const QRect rr = range->rect();
  // Thumb 0 is the start and thumb 1 the end; wParam of the notification tells which of them
  // moved.
  range->DragThumbTo(0, QPoint(rr.width() * 8 / 10, rr.height() / 2), true);
  EXPECT_NEAR(range->GetStartValue(), 80, 3);
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 0u);
  // The end thumb cannot pass the start thumb.
  range->DragThumbTo(1, QPoint(rr.width() / 2, rr.height() / 2), true);
  // The start thumb is near 80 and the drag aims at the middle, about 50, so the end stops exactly
  // at the start value instead of crossing it.
  EXPECT_EQ(range->GetEndValue(), range->GetStartValue());
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 1u);
}

TEST_F(Controls, TabLayoutShowsOnePageByIndex) {
  auto* tab = w.FindControl<CTabLayoutUI>(L"tabMain");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetCurSel(), 1);  // selectedid of the layout
  EXPECT_EQ(tab->GetCount(), 3);
  EXPECT_TRUE(w.FindControl(L"page1")->isVisible());
  EXPECT_FALSE(w.FindControl(L"page0")->isVisible());
  EXPECT_TRUE(tab->SelectItem(2));
  EXPECT_EQ(tab->GetCurSel(), 2);
  // isVisible is true only if the parents are shown too, so this button proves that its page came
  // up.
  EXPECT_TRUE(w.FindControl(L"btnOnPage")->isVisible());
  EXPECT_FALSE(w.FindControl(L"page1")->isVisible());
  const RecordedNotify* sel = w.Last(notify::kTabSelect);
  ASSERT_NE(sel, nullptr);
  // wParam carries the new index and lParam the one left behind, here 2 and 1.
  EXPECT_EQ(sel->wParam, 2u);
  EXPECT_EQ(sel->lParam, 1);
  // Valid indexes run from 0 to 2 with three pages; one past the end and -1 are refused and leave
  // the selection alone.
  EXPECT_FALSE(tab->SelectItem(3));
  EXPECT_FALSE(tab->SelectItem(-1));
  EXPECT_EQ(tab->GetCurSel(), 2);
  // A page hidden by its own flag stays hidden when selected.
  w.FindControl(L"page0")->SetVisible(false);
  tab->SelectItem(0);
  EXPECT_FALSE(w.FindControl(L"page0")->isVisible());
}

TEST_F(Controls, GifPlaysPausesAndStops) {
  auto* gif = w.FindControl<CGifAnimUI>(L"gifBusy");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->GetFrameCount(), 3);
  // The animation runs without a call to PlayGif first.
  EXPECT_TRUE(gif->IsPlaying());
  gif->PauseGif();
  EXPECT_FALSE(gif->IsPlaying());
  gif->PlayGif();
  EXPECT_TRUE(gif->IsPlaying());
  gif->StopGif();
  EXPECT_FALSE(gif->IsPlaying());
  // Changing the image replaces the frames as well; this one yields none, which leaves PlayGif
  // with an empty animation.
  gif->SetBkImage(L"anim/none.gif");
  EXPECT_EQ(gif->GetFrameCount(), 0);
  gif->PlayGif();  // nothing to play: no failure
}

TEST_F(Controls, LinkOfAMarkupLabelRaisesLink) {
  // The window opens on page 1, so page 2 has to be brought up before its label can be clicked.
  ASSERT_TRUE(w.FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(2));
  auto* label = w.FindControl<CLabelUI>(L"pageLink");
  ASSERT_NE(label, nullptr);
  PumpFor(10);
  // Where the link lies depends on how the text is laid out, so clicks sweep the label at
  // mid-height in steps of 3 pixels until one hits. If none does, Last finds no record and the
  // assertion after the loop fails.
  for (int x = 0; x < label->width() && w.Count(notify::kLink) == 0; x += 3) {
    Click(label, QPoint(x, label->height() / 2));
  }
  const RecordedNotify* link = w.Last(notify::kLink);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->param, L"https://example.org/help");
  EXPECT_EQ(link->sender, L"pageLink");
}

TEST_F(Controls, HostedWidgetFollowsItsControl) {
  auto* panel = w.FindControl<CContainerUI>(L"leftPane");
  auto* host = new CWndUI;
  host->SetFixedHeight(40);
  auto* tree = new QTreeWidget;
  host->SetWidget(tree);
  ASSERT_TRUE(panel->AddAt(host, 0));
  EXPECT_EQ(host->GetManager(), w.GetPaintManager());
  // No events are pumped after AddAt, so the manager and the widget's geometry must be right as
  // soon as it returns.
  EXPECT_EQ(tree->geometry(), QRect(QPoint(0, 0), host->size()));
  // Only the height was fixed; the width comes from the pane.
  EXPECT_EQ(host->width(), 220);
  host->SetVisible(false);
  EXPECT_FALSE(tree->isVisible());
  // A removed control is no longer found by name.
  host->SetName(L"hostCtl");
  // The name is set after the control joined the window, so the lookup must take later renames
  // into account.
  EXPECT_EQ(w.FindControl(L"hostCtl"), host);
  ASSERT_TRUE(panel->Remove(host));
  EXPECT_EQ(w.FindControl(L"hostCtl"), nullptr);
}

}  // namespace
