// Builds a control tree from an XML layout of the skin.
//
// A layout is either a <Window> element (window settings, fonts and attribute defaults, then
// one root control) or a control element. Control elements are named by class ("Button",
// "VerticalLayout", ...) or by a class name that the builder callback knows (pages, custom
// controls); attributes are applied in the order written, after the defaults of the class.
// <Include source="file.xml"/> builds another layout in place.
//
//   <Window size="480,240" caption="0,0,0,36" sizebox="4,4,4,4" mininfo="400,200">
//     <Font id="0" name="Noto Sans" size="13" default="true"/>
//     <Default name="Button" value="height=&quot;30&quot;"/>
//     <VerticalLayout bkcolor="#FFFFFFFF"> ... </VerticalLayout>
//   </Window>
#pragma once

#include <string>

#include "ui/ui_types.h"

class TiXmlElement;

namespace qx::ui {

// A layout nested deeper than this, with more controls or includes, is cut off there.
constexpr int kMaxLayoutDepth = 64;
constexpr int kMaxLayoutIncludes = 8;
constexpr int kMaxLayoutControls = 50'000;

class CDialogBuilder {
 public:
  // Builds a layout file of the skin. The root is not added anywhere: the caller places it.
  // parent is where the caller will put it (it only gives the new controls their manager when
  // manager is null). Null when the file is missing, unreadable or holds no control.
  CControlUI* Create(const std::wstring& xmlFile, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                     CControlUI* parent = nullptr);
  // The same from XML text (UTF-8).
  CControlUI* CreateFromString(const std::string& xml, IDialogBuilderCallback* callback,
                               CPaintManagerUI* manager, CControlUI* parent = nullptr);
  // Builds a layout file of the skin into a container: the root is added to into as soon as
  // its attributes are read, and the rest is built inside it (a tree built in place is
  // restyled by Qt once, not again when it is added). Null, with nothing added, when the file
  // is missing, unreadable or holds no control into takes.
  CControlUI* CreateInto(const std::wstring& xmlFile, IDialogBuilderCallback* callback,
                         CPaintManagerUI* manager, CContainerUI* into);

  // A control of the library's own classes by name ("Button", "List", ...); null when unknown.
  static CControlUI* CreateBuiltinControl(const std::wstring& className);

 private:
  // A document built from its top: the counts of controls and includes start again.
  CControlUI* BuildTopDocument(const std::string& xml, IDialogBuilderCallback* callback,
                               CPaintManagerUI* manager, CContainerUI* into);
  // With into, the built control is added to it (and is null when into refuses it).
  CControlUI* BuildDocument(const std::string& xml, IDialogBuilderCallback* callback,
                            CPaintManagerUI* manager, CContainerUI* into = nullptr);
  void ReadWindowSettings(TiXmlElement* window, CPaintManagerUI* manager);
  CControlUI* BuildControl(TiXmlElement* element, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                           int depth, CContainerUI* into = nullptr);
  void BuildChildren(TiXmlElement* element, CControlUI* control, IDialogBuilderCallback* callback,
                     CPaintManagerUI* manager, int depth);

  int m_nControls = 0;
  int m_nIncludes = 0;
};

}  // namespace qx::ui
