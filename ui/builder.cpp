// The layout builder (TinyXML over the skin's layout files).
#include "ui/builder.h"

#include <tinyxml.h>

#include <vector>

#include "platform/qx_strings.h"
#include "ui/container.h"
#include "ui/controls.h"
#include "ui/label.h"
#include "ui/list.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"
#include "ui/range_slider.h"
#include "ui/skin.h"

namespace qx::ui {

namespace {

// TinyXML returns null for an attribute that is not there, and building a std::string from null is
// undefined, so null becomes an empty string here.
std::wstring Wide(const char* utf8) { return utf8 ? Utf8ToWide(std::string(utf8)) : std::wstring(); }

// A missing attribute and an empty one both come back empty. Where the difference matters, the
// code below tests Attribute() itself.
std::wstring AttrW(TiXmlElement* e, const char* name) { return Wide(e->Attribute(name)); }

// The text of a layout file of the skin; false when it is missing or unreadable.
bool ReadLayout(const std::wstring& file, std::string* xml) {
  std::vector<uint8_t> bytes;
  if (!CSkinResources::Instance().ReadFile(file, &bytes)) return false;
  xml->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

// Names match exactly, case included. The caller owns the new control; null lets BuildControl drop
// an element whose name neither the callback nor this list knows.
CControlUI* CDialogBuilder::CreateBuiltinControl(const std::wstring& c) {
  if (c == L"Control") return new CControlUI;
  if (c == L"Container") return new CContainerUI;
  if (c == L"VerticalLayout") return new CVerticalLayoutUI;
  if (c == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (c == L"TabLayout") return new CTabLayoutUI;
  if (c == L"Label") return new CLabelUI;
  if (c == L"Text") return new CTextUI;
  if (c == L"Button") return new CButtonUI;
  if (c == L"Option") return new COptionUI;
  if (c == L"CheckBox") return new CCheckBoxUI;
  if (c == L"Edit") return new CEditUI;
  // Shares its class with "Edit" and differs only in the multi-line switch, set before any
  // attribute is applied.
  if (c == L"RichEdit") {
    auto* edit = new CEditUI;
    edit->SetMultiLine(true);
    return edit;
  }
  if (c == L"Progress") return new CProgressUI;
  if (c == L"Slider") return new CSliderUI;
  if (c == L"SliderRange") return new CSliderRangeUI;
  if (c == L"GifAnim") return new CGifAnimUI;
  if (c == L"List") return new CListUI;
  if (c == L"ListHeader") return new CListHeaderUI;
  if (c == L"ListHeaderItem") return new CListHeaderItemUI;
  if (c == L"Wnd") return new CWndUI;
  return nullptr;
}

CControlUI* CDialogBuilder::Create(const std::wstring& xmlFile, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
  std::string xml;
  if (!ReadLayout(xmlFile, &xml)) return nullptr;
  return CreateFromString(xml, callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateInto(const std::wstring& xmlFile, IDialogBuilderCallback* callback,
                                       CPaintManagerUI* manager, CContainerUI* into) {
  std::string xml;
  if (into == nullptr || !ReadLayout(xmlFile, &xml)) return nullptr;
  // The into check runs before the file is read, so into can be dereferenced here when no manager
  // was given.
  return BuildTopDocument(xml, callback, manager ? manager : into->GetManager(), into);
}

CControlUI* CDialogBuilder::CreateFromString(const std::string& xml, IDialogBuilderCallback* callback,
                                             CPaintManagerUI* manager, CControlUI* parent) {
  // Reads as (manager || !parent) ? manager : parent->GetManager(): a given manager wins, and with
  // neither the manager stays null, which skips window settings and class defaults. The parent is
  // not passed on as a container, so the caller still has to place the root.
  return BuildTopDocument(xml, callback, manager || !parent ? manager : parent->GetManager(), nullptr);
}

CControlUI* CDialogBuilder::BuildTopDocument(const std::string& xml, IDialogBuilderCallback* callback,
                                             CPaintManagerUI* manager, CContainerUI* into) {
  // Reset only here, not in BuildDocument, which also runs for each include: the limit on controls
  // therefore spans a layout together with everything it includes.
  m_nControls = 0;
  m_nIncludes = 0;
  return BuildDocument(xml, callback, manager, into);
}

CControlUI* CDialogBuilder::BuildDocument(const std::string& xml, IDialogBuilderCallback* callback,
                                          CPaintManagerUI* manager, CContainerUI* into) {
  // The parsed tree lives only for this call. Controls get their attributes as converted wide
  // strings, not as pointers into it.
  TiXmlDocument doc;
  // Naming the encoding keeps TinyXML from choosing one by the byte order mark or the XML
  // declaration.
  doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return nullptr;
  TiXmlElement* root = doc.RootElement();
  if (!root) return nullptr;
  if (std::string(root->Value()) != "Window") return BuildControl(root, callback, manager, 0, into);
  // Runs over the whole Window element before any control is built, so a Default written after the
  // root control still applies to it.
  if (manager) ReadWindowSettings(root, manager);
  for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string name = e->Value();
    // These are not controls; without the skip their names would be offered to the callback as
    // class names.
    if (name == "Font" || name == "Default" || name == "Image" || name == "Style") continue;
    // The first element that yields a control ends the search, so later siblings are ignored. One
    // that is unknown, or that into refuses, gives null and the next is tried.
    if (CControlUI* control = BuildControl(e, callback, manager, 0, into)) return control;
  }
  return nullptr;
}

void CDialogBuilder::ReadWindowSettings(TiXmlElement* window, CPaintManagerUI* manager) {
  // Window geometry belongs to the window's own layout, not to pages built into it later.
  const bool ownLayout = manager->GetRoot() == nullptr;
  if (ownLayout) {
    if (const char* v = window->Attribute("size")) manager->SetInitSize(ParseSize(Wide(v)));
    if (const char* v = window->Attribute("mininfo")) manager->SetMinInfo(ParseSize(Wide(v)));
    if (const char* v = window->Attribute("maxinfo")) manager->SetMaxInfo(ParseSize(Wide(v)));
    if (const char* v = window->Attribute("caption")) manager->SetCaption(ParseMargins(Wide(v)));
    if (const char* v = window->Attribute("sizebox")) manager->SetSizeBox(ParseMargins(Wide(v)));
  }
  // From here on the settings are taken from any Window element, including that of a page built
  // into a window that already has a root.
  if (const char* v = window->Attribute("textcolor")) manager->SetDefaultTextColor(ParseColor(Wide(v)));
  if (const char* v = window->Attribute("disabledfontcolor"))
    manager->SetDefaultDisabledColor(ParseColor(Wide(v)));
  if (const char* v = window->Attribute("linkfontcolor")) manager->SetDefaultLinkColor(ParseColor(Wide(v)));
  for (TiXmlElement* e = window->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string name = e->Value();
    if (name == "Font") {
      FontInfo f;
      f.family = ToQ(AttrW(e, "name"));
      f.pixelSize = ParseInt(AttrW(e, "size"), 12);
      f.bold = ParseBool(AttrW(e, "bold"));
      f.underline = ParseBool(AttrW(e, "underline"));
      f.italic = ParseBool(AttrW(e, "italic"));
      // The fallback of -1 marks a font without a usable id, which is skipped because controls
      // could not refer to it.
      int id = ParseInt(AttrW(e, "id"), -1);
      if (id < 0) continue;
      const bool isDefault = ParseBool(AttrW(e, "default"));
      if (ParseBool(AttrW(e, "shared"))) {
        // A static call: a shared font is not added through this window's manager.
        CPaintManagerUI::AddSharedFont(id, f, isDefault);
      } else {
        manager->AddFont(id, f, isDefault);
      }
    } else if (name == "Default") {
      std::wstring cls = AttrW(e, "name");
      if (!cls.empty()) manager->AddDefaultAttributeList(cls, AttrW(e, "value"));
    }
  }
}

CControlUI* CDialogBuilder::BuildControl(TiXmlElement* element, IDialogBuilderCallback* callback,
                                         CPaintManagerUI* manager, int depth, CContainerUI* into) {
  // Depths 0 to 64 pass, so one document can nest 65 levels. A null here drops this element with
  // its subtree, while the caller goes on with the siblings.
  if (depth > kMaxLayoutDepth || m_nControls >= kMaxLayoutControls) return nullptr;
  const std::wstring cls = Wide(element->Value());

  if (cls == L"Include") {
    if (m_nIncludes >= kMaxLayoutIncludes) return nullptr;
    ++m_nIncludes;
    std::string xml;
    if (!ReadLayout(AttrW(element, "source"), &xml)) return nullptr;
    // The included root goes straight into the same container, so the caller must not add it
    // again. Its depth starts at 0 again, which leaves the include limit to bound the recursion of
    // a file that includes itself.
    CControlUI* included = BuildDocument(xml, callback, manager, into);
    // Counted down once the included document is built, so the limit applies to nesting: twenty
    // includes side by side that all load never raise the count above one.
    --m_nIncludes;
    return included;
  }

  // The callback is asked first and can therefore replace a built-in class. What it returns must
  // come from new, since it may be deleted below.
  CControlUI* control = callback ? callback->CreateControl(cls.c_str()) : nullptr;
  if (!control) control = CreateBuiltinControl(cls);
  if (!control) return nullptr;  // an unknown class is left out with what it holds
  ++m_nControls;
  control->SetManager(manager, true);
  if (manager) {
    // Looked up by the name written in the layout, not by the C++ type: defaults for "Edit" are
    // not requested for a "RichEdit". They go first so that the element's own attributes have the
    // last word, e.g. a default height of 30 followed by height="40" on the element.
    std::wstring defaults = manager->GetDefaultAttributeList(cls);
    if (!defaults.empty()) control->ApplyAttributeList(defaults);
  }
  for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    control->SetAttribute(Wide(a->Name()), Wide(a->Value()));
  }
  // The control joins its container before its own children are built: Qt restyles a widget's
  // whole subtree each time the widget gets a parent (the program has a style sheet), so adding
  // finished subtrees would cost the tree's depth times its size. A control's children do not
  // change where its container places it.
  if (into && !into->Add(control)) {
    // A refused control is still owned here. Its children have not been built yet, so nothing else
    // needs undoing, but it stays in the control count.
    delete control;
    return nullptr;
  }
  BuildChildren(element, control, callback, manager, depth);
  return control;
}

void CDialogBuilder::BuildChildren(TiXmlElement* element, CControlUI* control,
                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager, int depth) {
  // Null for a control that cannot hold others. Its child elements are then built with no
  // container and deleted again below, whereas a child that joined a container belongs to that
  // container and must not be deleted here.
  auto* container = dynamic_cast<CContainerUI*>(control);
  for (TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    CControlUI* child = BuildControl(e, callback, manager, depth + 1, container);
    if (child && !container) delete child;
  }
  // Attributes that name a child (a tab's selected page) were read before the children.
  if (auto* tab = dynamic_cast<CTabLayoutUI*>(control)) {
    // Applied a second time because the first pass ran while the tab had no pages. Only the
    // element's own attribute is read, not one from the class defaults.
    if (const char* v = element->Attribute("selectedid")) tab->SelectItem(ParseInt(Wide(v), 0), false);
  }
}

}  // namespace qx::ui
