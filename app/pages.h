// The main window's pages and the page factory.
//
// The main window's layout ("skin.xml") names its pages by class names the window library
// does not know; the builder asks the window's callback, which is the page factory
// (CreateMainPage). A page is a container that builds its own content from the skin
// layout "<layout name>.xml", some with a builder callback of their own for the sub-pages
// they hold. Pages hold no logic: their controls' notifications go to the main window.
//
// A layout missing from the skin, or one that cannot be parsed, leaves an empty page.
#pragma once

#include <memory>
#include <string>

#include "ui/ui.h"

namespace qxapp {

using qx::ui::CControlUI;
using qx::ui::CPaintManagerUI;
using qx::ui::IDialogBuilderCallback;

// The builder callback a page's layout is built with.
enum class PageCallback { kNone, kFuncTab, kRecoverFile, kRecoverRemoveable, kPartitionRecv };

// One factory key and what it makes.
struct PageKind {
  const wchar_t* Key;         // the class name in the skin
  const wchar_t* ClassName;   // the page class
  const wchar_t* LayoutName;  // the skin entry is this name followed by ".xml"
  PageCallback Callback;
};

// Every page the program knows, in the order the main factory tests the keys; "FuncTabCtrl"
// and "LostDiskList" are last: they are made only inside pages (see the callbacks).
extern const PageKind kPageKinds[];
extern const size_t kPageKindCount;
// The keys the main factory knows: the first kMainFactoryKeyCount entries of kPageKinds.
extern const size_t kMainFactoryKeyCount;

// A page: a container whose only child is the root of its layout.
class CPageUI : public qx::ui::CContainerUI {
 public:
  // Builds layoutName + ".xml" with callback (may be null; kept only while building).
  CPageUI(const PageKind& kind, CPaintManagerUI* pm, CControlUI* parent,
          std::unique_ptr<IDialogBuilderCallback> callback);
  ~CPageUI() override;
  std::wstring GetClass() const override { return m_sClass; }
  const std::wstring& GetLayoutName() const { return m_sLayout; }
  // True when the layout was found and built.
  bool HasLayout() const { return GetCount() > 0; }

 private:
  std::wstring m_sClass;
  std::wstring m_sLayout;
};

// The builder callbacks of pages that hold sub-pages. Each makes a new page for the class
// names it knows (with the paint manager and parent it was made with), else null, so the
// builder falls back to the library's own classes.
class CPageBuilderCallback : public IDialogBuilderCallback {
 public:
  CPageBuilderCallback(CPaintManagerUI* pm, CControlUI* parent) : m_pm(pm), m_pParent(parent) {}
  CControlUI* CreateControl(const wchar_t* pstrClass) override;

 protected:
  // The class names this callback knows, in the order they are tested; null-terminated.
  virtual const wchar_t* const* KnownKeys() const = 0;

 private:
  CPaintManagerUI* m_pm;
  CControlUI* m_pParent;
};

class CFuncTabBuilderCallbackEx : public CPageBuilderCallback {
 public:
  using CPageBuilderCallback::CPageBuilderCallback;

 protected:
  const wchar_t* const* KnownKeys() const override;
};

class CRecoverFileBuilderCallbackEx : public CPageBuilderCallback {
 public:
  using CPageBuilderCallback::CPageBuilderCallback;

 protected:
  const wchar_t* const* KnownKeys() const override;
};

class CRecoverRemoveableBuilderCallbackEx : public CPageBuilderCallback {
 public:
  using CPageBuilderCallback::CPageBuilderCallback;

 protected:
  const wchar_t* const* KnownKeys() const override;
};

class CPartitionRecvBuilderCallbackEx : public CPageBuilderCallback {
 public:
  using CPageBuilderCallback::CPageBuilderCallback;

 protected:
  const wchar_t* const* KnownKeys() const override;
};

// The page of a factory key (any key of kPageKinds), with the builder callback its layout
// is built with; null for an unknown key.
CPageUI* CreatePage(const std::wstring& key, CPaintManagerUI* pm, CControlUI* parent);

// The main window's factory: the keys of the main factory only.
CPageUI* CreateMainPage(const wchar_t* pstrClass, CPaintManagerUI* pm);

// The page kind of a key; null when unknown.
const PageKind* FindPageKind(const std::wstring& key);

}  // namespace qxapp
