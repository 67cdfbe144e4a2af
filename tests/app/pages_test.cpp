// The page factory: which keys make which pages from which layouts, and which builder
// callbacks know which sub-pages.
#include "app/pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_support.h"

namespace {

using namespace qxapp;
using qx::ui::CPaintManagerUI;

std::unique_ptr<CPageUI> Make(const std::wstring& key, CPaintManagerUI* pm) {
  return std::unique_ptr<CPageUI>(CreatePage(key, pm, nullptr));
}

TEST(PageFactory, EveryKeyMakesItsPageClassFromItsLayout) {
  CPaintManagerUI pm;
  const struct {
    const wchar_t* key;
    const wchar_t* cls;
    const wchar_t* layout;
    bool hasLayout;  // the skin holds the layout
  } cases[] = {
      {L"HomeCtrl", L"CHomeUI", L"HomeCtrl", true},
      {L"RecoverFileCtrl", L"CRecoverFileCtrl", L"RecoverFileCtrl", false},
      {L"PartitionRecvCtrl", L"CPartitionRecvCtrl", L"PartitionRecvCtrl", true},
      {L"RecoverRemoveableCtrl", L"CRecoverRemoveableCtrl", L"RecoverRemoveableCtrl", false},
      {L"PartitionFormated", L"CAllDiskList", L"AllDiskListCtrl", true},
      {L"DiskListCtrl", L"CDiskList", L"DiskListCtrl", true},
      {L"RemoveableDiskList", L"CRemoveableDiskList", L"RemoveableDiskListCtrl", true},
      {L"ScanCtrl", L"CScanCtrl", L"ScanCtrl", true},
      {L"FindLostPartCtrl", L"CFindLostPartCtrl", L"FindLostPartCtrl", true},
      {L"FileTypeCtrl", L"CFileTypeCtrl", L"FileTypeCtrl", true},
      {L"SuperScanResultCtrl", L"CSuperScanResultCtrl", L"SuperScanResultCtrl", false},
      {L"HDPartListCtrl", L"CHDPartList", L"HDPartListCtrl", true},
      {L"MobileConnectCtrl", L"CMobileConnectCtrl", L"MobileConnectCtrl", true},
      {L"MobileScanSQLiteResultCtrl", L"CMobileScanSQLiteResultCtrl", L"MobileScanSQLiteResultCtrl", true},
      {L"ScanResultCtrl", L"CScanResultCtrl", L"ScanResultCtrl", true},
      {L"FuncTabCtrl", L"CFuncTabCtrl", L"FuncTabCtrl", true},
      {L"LostDiskList", L"CLostDiskList", L"LostDiskListCtrl", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromWCharArray(c.key).toStdString());
    auto page = Make(c.key, &pm);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetClass(), c.cls);
    EXPECT_EQ(page->GetLayoutName(), c.layout);
    // A missing layout leaves an empty page; a present one is the page's only child.
    EXPECT_EQ(page->HasLayout(), c.hasLayout);
    EXPECT_EQ(page->GetCount(), c.hasLayout ? 1 : 0);
  }
  EXPECT_EQ(Make(L"NoSuchPage", &pm), nullptr);
}

TEST(PageFactory, MainFactoryKnowsItsKeysOnly) {
  CPaintManagerUI pm;
  for (size_t i = 0; i < kMainFactoryKeyCount; ++i) {
    std::unique_ptr<CPageUI> page(CreateMainPage(kPageKinds[i].Key, &pm));
    EXPECT_NE(page, nullptr) << QString::fromWCharArray(kPageKinds[i].Key).toStdString();
  }
  EXPECT_EQ(kMainFactoryKeyCount, 21u);
  // "FuncTabCtrl" and "LostDiskList" are made only by the callbacks of pages.
  EXPECT_EQ(CreateMainPage(L"FuncTabCtrl", &pm), nullptr);
  EXPECT_EQ(CreateMainPage(L"LostDiskList", &pm), nullptr);
  // Names are compared case-sensitively; the library's own classes are not pages.
  EXPECT_EQ(CreateMainPage(L"homectrl", &pm), nullptr);
  EXPECT_EQ(CreateMainPage(L"Button", &pm), nullptr);
  EXPECT_EQ(CreateMainPage(nullptr, &pm), nullptr);
}

TEST(PageFactory, CallbacksKnowTheirSubPages) {
  CPaintManagerUI pm;
  auto knows = [&](qx::ui::IDialogBuilderCallback& cb, const wchar_t* name) {
    std::unique_ptr<qx::ui::CControlUI> c(cb.CreateControl(name));
    return c != nullptr;
  };
  CFuncTabBuilderCallbackEx funcTab(&pm, nullptr);
  EXPECT_TRUE(knows(funcTab, L"FuncTabCtrl"));
  EXPECT_FALSE(knows(funcTab, L"LostDiskList"));
  EXPECT_FALSE(knows(funcTab, L"HomeCtrl"));
  CPartitionRecvBuilderCallbackEx partition(&pm, nullptr);
  EXPECT_TRUE(knows(partition, L"LostDiskList"));
  EXPECT_TRUE(knows(partition, L"FuncTabCtrl"));
  EXPECT_FALSE(knows(partition, L"ScanCtrl"));
  CRecoverFileBuilderCallbackEx recoverFile(&pm, nullptr);
  for (const wchar_t* n : {L"DiskListCtrl", L"ScanCtrl", L"ScanResultCtrl", L"SuperScanResultCtrl"}) {
    EXPECT_TRUE(knows(recoverFile, n));
  }
  EXPECT_FALSE(knows(recoverFile, L"RemoveableDiskList"));
  CRecoverRemoveableBuilderCallbackEx recoverRemovable(&pm, nullptr);
  for (const wchar_t* n : {L"RemoveableDiskList", L"ScanCtrl", L"ScanResultCtrl", L"SuperScanResultCtrl"}) {
    EXPECT_TRUE(knows(recoverRemovable, n));
  }
  EXPECT_FALSE(knows(recoverRemovable, L"DiskListCtrl"));
}

TEST(PageFactory, SubPagesAreBuiltInsideTheirPages) {
  CPaintManagerUI pm;
  // The lost-partition page builds "LostDiskList" from the layout "LostDiskListCtrl".
  auto recv = Make(L"PartitionRecvCtrl", &pm);
  auto* lost = dynamic_cast<CPageUI*>(recv->FindSubControl(L"listLostDisk")->GetParent()->GetParent());
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetClass(), L"CLostDiskList");
  EXPECT_NE(recv->FindSubControl(L"tabPartMissRy"), nullptr);
  // A device page holds the mode strip as a page of its own.
  auto disks = Make(L"DiskListCtrl", &pm);
  auto* strip = dynamic_cast<CPageUI*>(disks->FindSubControl(L"tabDeletedFileRy")->GetParent()->GetParent());
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->GetClass(), L"CFuncTabCtrl");
  // The home page has no callback: a page class in its layout would not be built.
  auto home = Make(L"HomeCtrl", &pm);
  EXPECT_EQ(home->FindSubControl(L"tabDeletedFileRy"), nullptr);
}

}  // namespace
