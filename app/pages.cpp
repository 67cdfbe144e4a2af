// The main window's pages and the page factory.
#include "app/pages.h"

namespace qxapp {

// Key and layout name may differ: "PartitionFormated" makes a CAllDiskList page from
// "AllDiskListCtrl.xml". A new main page goes above the last two entries, because
// kMainFactoryKeyCount cuts the table by position.
const PageKind kPageKinds[] = {
    {L"HomeCtrl", L"CHomeUI", L"HomeCtrl", PageCallback::kNone},
    {L"RecoverFileCtrl", L"CRecoverFileCtrl", L"RecoverFileCtrl", PageCallback::kRecoverFile},
    {L"PartitionRecvCtrl", L"CPartitionRecvCtrl", L"PartitionRecvCtrl", PageCallback::kPartitionRecv},
    {L"RecoverRemoveableCtrl", L"CRecoverRemoveableCtrl", L"RecoverRemoveableCtrl",
     PageCallback::kRecoverRemoveable},
    {L"PartitionFormated", L"CAllDiskList", L"AllDiskListCtrl", PageCallback::kFuncTab},
    {L"DiskListCtrl", L"CDiskList", L"DiskListCtrl", PageCallback::kFuncTab},
    {L"RemoveableDiskList", L"CRemoveableDiskList", L"RemoveableDiskListCtrl", PageCallback::kFuncTab},
    {L"ScanCtrl", L"CScanCtrl", L"ScanCtrl", PageCallback::kNone},
    {L"FindLostPartCtrl", L"CFindLostPartCtrl", L"FindLostPartCtrl", PageCallback::kNone},
    {L"FileTypeCtrl", L"CFileTypeCtrl", L"FileTypeCtrl", PageCallback::kFuncTab},
    {L"SuperScanResultCtrl", L"CSuperScanResultCtrl", L"SuperScanResultCtrl", PageCallback::kNone},
    {L"HDPartListCtrl", L"CHDPartList", L"HDPartListCtrl", PageCallback::kFuncTab},
    {L"MobileConnectCtrl", L"CMobileConnectCtrl", L"MobileConnectCtrl", PageCallback::kNone},
    {L"MobileSelectRecvCtrl", L"CMobileSelectRecvCtrl", L"MobileSelectRecvCtrl", PageCallback::kNone},
    {L"MobileImageCtrl", L"CMobileImageCtrl", L"MobileImageCtrl", PageCallback::kNone},
    {L"MobileImageCheckCtrl", L"CMobileImageCheckCtrl", L"MobileImageCheckCtrl", PageCallback::kNone},
    {L"MobileDiskListCtrl", L"CMobileDiskListCtrl", L"MobileDiskListCtrl", PageCallback::kNone},
    {L"MobileSelectSQLiteCtrl", L"CMobileSelectSQLiteCtrl", L"MobileSelectSQLiteCtrl", PageCallback::kNone},
    {L"MobileScanSQLiteCtrl", L"CMobileScanSQLiteCtrl", L"MobileScanSQLiteCtrl", PageCallback::kNone},
    {L"MobileScanSQLiteResultCtrl", L"CMobileScanSQLiteResultCtrl", L"MobileScanSQLiteResultCtrl",
     PageCallback::kNone},
    {L"ScanResultCtrl", L"CScanResultCtrl", L"ScanResultCtrl", PageCallback::kNone},
    // Made only by the callbacks of pages.
    {L"FuncTabCtrl", L"CFuncTabCtrl", L"FuncTabCtrl", PageCallback::kNone},
    {L"LostDiskList", L"CLostDiskList", L"LostDiskListCtrl", PageCallback::kNone},
};
const size_t kPageKindCount = sizeof(kPageKinds) / sizeof(kPageKinds[0]);
// The 23 entries give 21, so the main factory tests indexes 0 to 20. An entry appended at the end
// would move the cut to 22: "FuncTabCtrl" would become a main key and the new one would stay
// hidden.
const size_t kMainFactoryKeyCount = kPageKindCount - 2;

namespace {

// The callback gets the parent of the page being made, not the page itself, since it exists before
// the page does.
std::unique_ptr<IDialogBuilderCallback> MakeCallback(PageCallback kind, CPaintManagerUI* pm,
                                                     CControlUI* parent) {
  switch (kind) {
    case PageCallback::kFuncTab:
      return std::make_unique<CFuncTabBuilderCallbackEx>(pm, parent);
    case PageCallback::kRecoverFile:
      return std::make_unique<CRecoverFileBuilderCallbackEx>(pm, parent);
    case PageCallback::kRecoverRemoveable:
      return std::make_unique<CRecoverRemoveableBuilderCallbackEx>(pm, parent);
    case PageCallback::kPartitionRecv:
      return std::make_unique<CPartitionRecvBuilderCallbackEx>(pm, parent);
    case PageCallback::kNone:
      break;
  }
  // With null the layout is built without a page callback, so it can hold no sub-pages through
  // one.
  return nullptr;
}

}  // namespace

// Sub-pages are created while this constructor runs: the builder asks the callback, which calls
// CreatePage again. The callback dies with the constructor call, so nothing may keep a pointer to
// it.
CPageUI::CPageUI(const PageKind& kind, CPaintManagerUI* pm, CControlUI* parent,
                 std::unique_ptr<IDialogBuilderCallback> callback)
    : m_sClass(kind.ClassName), m_sLayout(kind.LayoutName) {
  if (pm) SetManager(pm, false);
  // Built in place: the layout's root joins the page first, its children follow into it.
  CPaintManagerUI* manager = pm != nullptr ? pm : (parent != nullptr ? parent->GetManager() : nullptr);
  qx::ui::CDialogBuilder builder;
  // A failed build may leave some children behind; removing them keeps HasLayout false for such a
  // page.
  if (builder.CreateInto(m_sLayout + L".xml", callback.get(), manager, this) == nullptr) RemoveAll();
}

CPageUI::~CPageUI() = default;

// Nesting ends because no key list leads back to its own page: "RecoverFileCtrl" may hold
// "DiskListCtrl", that may hold "FuncTabCtrl", and that has no callback. A key that closes a
// circle could recurse without end.
CControlUI* CPageBuilderCallback::CreateControl(const wchar_t* pstrClass) {
  if (pstrClass == nullptr) return nullptr;
  const std::wstring name = pstrClass;
  // The loop stops only at the null entry, so each KnownKeys list must end with one.
  for (const wchar_t* const* key = KnownKeys(); *key != nullptr; ++key) {
    if (name == *key) return CreatePage(name, m_pm, m_pParent);
  }
  return nullptr;
}

const wchar_t* const* CFuncTabBuilderCallbackEx::KnownKeys() const {
  // Static, because the caller walks the array after this method has returned.
  static const wchar_t* const keys[] = {L"FuncTabCtrl", nullptr};
  return keys;
}

const wchar_t* const* CRecoverFileBuilderCallbackEx::KnownKeys() const {
  // Each name here must also be a key of kPageKinds, or CreatePage returns null for it.
  static const wchar_t* const keys[] = {L"DiskListCtrl", L"ScanCtrl", L"ScanResultCtrl",
                                        L"SuperScanResultCtrl", nullptr};
  return keys;
}

const wchar_t* const* CRecoverRemoveableBuilderCallbackEx::KnownKeys() const {
  static const wchar_t* const keys[] = {L"RemoveableDiskList", L"ScanCtrl", L"ScanResultCtrl",
                                        L"SuperScanResultCtrl", nullptr};
  return keys;
}

const wchar_t* const* CPartitionRecvBuilderCallbackEx::KnownKeys() const {
  static const wchar_t* const keys[] = {L"LostDiskList", L"FuncTabCtrl", nullptr};
  return keys;
}

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid and must not be freed.
const PageKind* FindPageKind(const std::wstring& key) {
  for (size_t i = 0; i < kPageKindCount; ++i) {
    if (key == kPageKinds[i].Key) return &kPageKinds[i];
  }
  return nullptr;
}

// Returns a raw pointer to a new page, which the caller must hand to an owner. A missing layout
// still gives a page, an empty one; only an unknown key gives null.
CPageUI* CreatePage(const std::wstring& key, CPaintManagerUI* pm, CControlUI* parent) {
  const PageKind* kind = FindPageKind(key);
  if (kind == nullptr) return nullptr;
  return new CPageUI(*kind, pm, parent, MakeCallback(kind->Callback, pm, parent));
}

CPageUI* CreateMainPage(const wchar_t* pstrClass, CPaintManagerUI* pm) {
  if (pstrClass == nullptr) return nullptr;
  const std::wstring name = pstrClass;
  // Stops before the last two entries, so "FuncTabCtrl" gives null here although CreatePage would
  // make it.
  for (size_t i = 0; i < kMainFactoryKeyCount; ++i) {
    // Main pages start without a parent, so their callbacks pass null on to sub-pages too, and the
    // manager can come only from pm.
    if (name == kPageKinds[i].Key) return CreatePage(name, pm, nullptr);
  }
  return nullptr;
}

}  // namespace qxapp
