// Menus from skin layouts: items, sub-menus, and the chosen item posted to the owner.
#include <gtest/gtest.h>

#include <QMenu>

#include "ui_test_support.h"

namespace {

using namespace uitest;

TEST(Menu, BuildsFromTheSkinAndPostsTheChoice) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Menu", kUiWsVisible));
  CMenuWnd menu;
  ASSERT_TRUE(menu.Init(L"list_menu.xml", w.GetWidget()->mapToGlobal(QPoint(40, 40)), w.GetPaintManager()));
  EXPECT_TRUE(menu.IsVisible());
  for (const wchar_t* name : {L"menuRestore", L"menuReView", L"menuMore", L"menuAbout", L"menuUpdate"}) {
    EXPECT_TRUE(menu.HasItem(name)) << QString::fromWCharArray(name).toStdString();
  }
  EXPECT_EQ(menu.GetMenu()->actions().size(), 4);  // two items, a separator, a sub-menu
  EXPECT_TRUE(menu.TriggerItem(L"menuReView"));
  EXPECT_TRUE(menu.TriggerItem(L"menuAbout"));    // an item of the sub-menu
  EXPECT_FALSE(menu.TriggerItem(L"menuUpdate"));  // disabled in the layout
  EXPECT_FALSE(menu.TriggerItem(L"menuMore"));    // a sub-menu is not an item
  EXPECT_FALSE(menu.TriggerItem(L"nothing"));
  ASSERT_TRUE(PumpUntil([&] { return w.messages.size() == 2; }));
  EXPECT_EQ(w.messages[0].id, kWmMenuItemClick);
  EXPECT_EQ(w.messages[0].text, L"menuReView");
  EXPECT_EQ(w.messages[1].text, L"menuAbout");
  // Texts can be set from the program's language texts before the menu shows.
  EXPECT_TRUE(menu.SetItemText(L"menuRestore", L"Recover now"));
  EXPECT_TRUE(menu.SetItemEnabled(L"menuUpdate", true));
  EXPECT_TRUE(menu.TriggerItem(L"menuUpdate"));
  menu.Close();
  EXPECT_FALSE(menu.IsVisible());
}

TEST(Menu, RefusesLayoutsThatAreNoMenus) {
  CMenuWnd menu;
  EXPECT_FALSE(menu.Load(L"missing_menu.xml", qx::kNoWindow));
  EXPECT_FALSE(menu.Load(L"dlg_modal.xml", qx::kNoWindow));  // a window, not a menu
  EXPECT_FALSE(menu.LoadFromString("<Menu><MenuElement", qx::kNoWindow));
  // Deep nesting is cut off, not followed.
  std::string deep = "<Menu>";
  for (int i = 0; i < 50; ++i) deep += "<MenuElement name=\"m" + std::to_string(i) + "\" text=\"x\">";
  deep += "<MenuElement name=\"leaf\" text=\"leaf\"/>";
  for (int i = 0; i < 50; ++i) deep += "</MenuElement>";
  deep += "</Menu>";
  ASSERT_TRUE(menu.LoadFromString(deep, qx::kNoWindow));
  EXPECT_FALSE(menu.HasItem(L"leaf"));
  EXPECT_TRUE(menu.HasItem(L"m0"));
}

}  // namespace
