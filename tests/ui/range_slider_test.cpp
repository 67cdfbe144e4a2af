// The two-thumb slider: its values without a widget (bounds, thumbs that never cross, the
// thumb a press takes, key steps, positions), then the control in a window (mouse drags,
// keys, notifications, layout attributes).
#include <gtest/gtest.h>

#include <climits>

#include "ui/range_slider_model.h"
#include "ui_test_support.h"

namespace {

using namespace uitest;
using qx::ui::CRangeSliderModel;

// ---- the values ----

TEST(RangeSliderModel, ThumbsNeverCross) {
  const struct {
    int start, end;  // set in this order
    int wantStart, wantEnd;
  } cases[] = {
      {30, 70, 30, 70},     {80, 70, 80, 80},     // the end stops at the start thumb
      {30, 10, 30, 30},     {120, 50, 100, 100},  // the start stops at the maximum, the end at the start
      {-5, 200, 0, 100},                          // bounds
      {100, 100, 100, 100}, {INT_MIN, INT_MAX, 0, 100},
  };
  for (const auto& c : cases) {
    CRangeSliderModel m;
    m.SetStart(c.start);
    m.SetEnd(c.end);
    EXPECT_EQ(m.GetStart(), c.wantStart) << c.start << "," << c.end;
    EXPECT_EQ(m.GetEnd(), c.wantEnd) << c.start << "," << c.end;
    EXPECT_LE(m.GetStart(), m.GetEnd());
  }
}

TEST(RangeSliderModel, ANewRangeClampsBothThumbs) {
  CRangeSliderModel m;
  m.SetEnd(90);
  m.SetStart(80);
  m.SetRange(0, 50);  // both thumbs beyond the new maximum
  EXPECT_EQ(m.GetStart(), 50);
  EXPECT_EQ(m.GetEnd(), 50);
  m.SetRange(60, 40);  // a maximum below the minimum is the minimum
  EXPECT_EQ(m.GetMin(), 60);
  EXPECT_EQ(m.GetMax(), 60);
  EXPECT_EQ(m.GetStart(), 60);
  EXPECT_EQ(m.GetEnd(), 60);
  m.SetMax(100);
  m.SetMin(-10);
  EXPECT_EQ(m.GetMin(), -10);
  EXPECT_EQ(m.GetStart(), 60);
  EXPECT_TRUE(m.SetStart(-10));
  EXPECT_FALSE(m.SetStart(-20));  // already at the bound: no move
}

TEST(RangeSliderModel, KeyStepsStopAtTheBoundsAndTheOtherThumb) {
  CRangeSliderModel m;
  m.SetStart(10);
  m.SetEnd(12);
  EXPECT_TRUE(m.Step(CRangeSliderModel::kStart, 1));
  EXPECT_EQ(m.GetStart(), 11);
  EXPECT_TRUE(m.Step(CRangeSliderModel::kStart, 10));
  EXPECT_EQ(m.GetStart(), 12);  // stopped at the end thumb
  EXPECT_FALSE(m.Step(CRangeSliderModel::kStart, 1));
  EXPECT_TRUE(m.Step(CRangeSliderModel::kEnd, INT_MAX));  // no overflow
  EXPECT_EQ(m.GetEnd(), 100);
  EXPECT_TRUE(m.Step(CRangeSliderModel::kStart, INT_MIN));
  EXPECT_EQ(m.GetStart(), 0);
}

TEST(RangeSliderModel, APressTakesTheNearerThumb) {
  CRangeSliderModel m;
  m.SetStart(20);
  m.SetEnd(60);
  EXPECT_EQ(m.PickThumb(0), CRangeSliderModel::kStart);
  EXPECT_EQ(m.PickThumb(39), CRangeSliderModel::kStart);
  EXPECT_EQ(m.PickThumb(41), CRangeSliderModel::kEnd);
  EXPECT_EQ(m.PickThumb(100), CRangeSliderModel::kEnd);
  // Thumbs on one value: the one that can move towards the press.
  m.SetStart(60);
  EXPECT_EQ(m.PickThumb(30), CRangeSliderModel::kStart);
  EXPECT_EQ(m.PickThumb(90), CRangeSliderModel::kEnd);
  m.SetEnd(100);
  m.SetStart(100);
  EXPECT_EQ(m.PickThumb(100), CRangeSliderModel::kEnd);
  EXPECT_EQ(m.PickThumb(99), CRangeSliderModel::kStart);
}

TEST(RangeSliderModel, PositionsMapToValuesAndBack) {
  CRangeSliderModel m;
  EXPECT_EQ(m.ValueAtPosition(0, 200), 0);
  EXPECT_EQ(m.ValueAtPosition(100, 200), 50);
  EXPECT_EQ(m.ValueAtPosition(200, 200), 100);
  EXPECT_EQ(m.ValueAtPosition(-30, 200), 0);
  EXPECT_EQ(m.ValueAtPosition(900, 200), 100);
  EXPECT_EQ(m.ValueAtPosition(50, 0), 0);  // no track
  EXPECT_DOUBLE_EQ(m.PositionOfValue(25, 200), 50.0);
  m.SetRange(5, 5);
  EXPECT_EQ(m.ValueAtPosition(100, 200), 5);
  EXPECT_DOUBLE_EQ(m.PositionOfValue(5, 200), 0.0);
}

// ---- the control ----

class RangeSlider : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(w.Create(qx::kNoWindow, L"Controls", kUiWsVisible));
    range = w.FindControl<CSliderRangeUI>(L"range");
    ASSERT_NE(range, nullptr);
    PumpFor(20);
  }
  QPoint At(int percent) const {
    const int thumb = range->GetStartThumbRect().width();
    const int track = range->width() - thumb;
    return QPoint(thumb / 2 + track * percent / 100, range->height() / 2);
  }
  CTestWindow w;
  CSliderRangeUI* range = nullptr;
};

TEST_F(RangeSlider, TheMouseDragsTheNearerThumbAndReportsOnRelease) {
  EXPECT_EQ(range->GetClass(), L"SliderRangeUI");
  // A press near the end thumb takes it; it moves while dragged and reports on release.
  SendMouse(range, QEvent::MouseButtonPress, At(90), Qt::LeftButton, Qt::LeftButton);
  SendMouse(range, QEvent::MouseMove, At(70), Qt::NoButton, Qt::LeftButton);
  EXPECT_NEAR(range->GetEndValue(), 70, 1);
  EXPECT_EQ(w.Count(notify::kValueChanged, L"range"), 0u);
  EXPECT_GE(w.Count(notify::kMoveValueChanged, L"range"), 1u);
  SendMouse(range, QEvent::MouseButtonRelease, At(70), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(w.Count(notify::kValueChanged, L"range"), 1u);
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 1u);
  EXPECT_EQ(range->GetStartValue(), 0);
  // The start thumb dragged past the end thumb stops there.
  SendMouse(range, QEvent::MouseButtonPress, At(5), Qt::LeftButton, Qt::LeftButton);
  SendMouse(range, QEvent::MouseMove, At(100), Qt::NoButton, Qt::LeftButton);
  SendMouse(range, QEvent::MouseButtonRelease, At(100), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(range->GetStartValue(), range->GetEndValue());
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 0u);
  // Disabled: nothing moves.
  range->SetEnabled(false);
  const int before = range->GetStartValue();
  Click(range, At(0));
  EXPECT_EQ(range->GetStartValue(), before);
}

TEST_F(RangeSlider, KeysMoveTheThumbLastUsed) {
  range->SetEndValue(50);
  range->SetStartValue(20);
  range->setFocus();
  EXPECT_EQ(range->GetActiveThumb(), 0);
  const struct {
    int key;
    int wantStart, wantEnd;
  } steps[] = {
      {Qt::Key_Right, 21, 50}, {Qt::Key_Left, 20, 50},     {Qt::Key_PageUp, 30, 50}, {Qt::Key_Up, 31, 50},
      {Qt::Key_Down, 30, 50},  {Qt::Key_PageDown, 20, 50}, {Qt::Key_End, 50, 50},    {Qt::Key_Home, 0, 50},
  };
  for (const auto& s : steps) {
    Key(range, s.key);
    EXPECT_EQ(range->GetStartValue(), s.wantStart) << s.key;
    EXPECT_EQ(range->GetEndValue(), s.wantEnd) << s.key;
  }
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 0u);
  // A key at a bound moves nothing and reports nothing.
  const size_t reports = w.Count(notify::kValueChanged, L"range");
  Key(range, Qt::Key_Left);
  EXPECT_EQ(w.Count(notify::kValueChanged, L"range"), reports);
  // Tab goes to the end thumb; the keys move it.
  Key(range, Qt::Key_Tab);
  EXPECT_EQ(range->GetActiveThumb(), 1);
  Key(range, Qt::Key_Right);
  EXPECT_EQ(range->GetEndValue(), 51);
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 1u);
  Key(range, Qt::Key_Backtab);
  EXPECT_EQ(range->GetActiveThumb(), 0);
  // After the end thumb was dragged the keys move it.
  range->DragThumbTo(1, At(60), true);
  Key(range, Qt::Key_End);
  EXPECT_EQ(range->GetEndValue(), 100);
  Key(range, Qt::Key_Home);
  EXPECT_EQ(range->GetEndValue(), range->GetStartValue());
  EXPECT_EQ(w.Last(notify::kValueChanged)->wParam, 1u);
}

TEST_F(RangeSlider, LayoutAttributesKeepTheOrder) {
  // A maximum below both thumbs takes both along, so that they do not cross.
  range->SetEndValue(90);
  range->SetStartValue(80);
  range->SetAttribute(L"max", L"50");
  EXPECT_EQ(range->GetStartValue(), 50);
  EXPECT_EQ(range->GetEndValue(), 50);
  range->SetAttribute(L"max", L"100");
  range->SetStartValue(0);
  range->SetAttribute(L"max", L"10");
  EXPECT_EQ(range->GetEndValue(), 10);
  EXPECT_EQ(range->GetMaxValue(), 10);
  range->SetAttribute(L"startvalue", L"7");
  range->SetAttribute(L"endvalue", L"3");  // below the start: stops at it
  EXPECT_EQ(range->GetStartValue(), 7);
  EXPECT_EQ(range->GetEndValue(), 7);
  range->SetAttribute(L"min", L"8");
  EXPECT_EQ(range->GetStartValue(), 8);
  EXPECT_EQ(range->GetEndValue(), 8);
  // The thumbs are drawn where their values are.
  range->SetRange(0, 100);
  range->SetEndValue(100);
  range->SetStartValue(0);
  EXPECT_LT(range->GetStartThumbRect().center().x(), range->GetEndThumbRect().center().x());
  EXPECT_EQ(range->GetStartThumbRect().left(), 0);
  EXPECT_EQ(range->GetEndThumbRect().right(), range->width() - 1);
}

}  // namespace
