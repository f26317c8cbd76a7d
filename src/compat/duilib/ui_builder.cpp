/*
 * Turns a skin, given as inline XML or as a file path, into a tree of controls.
 * CDialogBuilder::Create gets the bytes, parses them with Xerces and hands the document element to
 * TreeBuilder, which walks it recursively. Window settings, fonts, images and default attributes
 * go to the paint manager in document order, while other elements become controls through the
 * caller's callback or CreateBuiltinControl. Lengths are scaled for the manager's DPI before they
 * are applied. An unknown element or a misplaced child fails the whole skin, and the result is
 * then null.
 */
#include "compat/duilib/ui_builder.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/duilib/ui_button.h"
#include "compat/duilib/ui_combo.h"
#include "compat/duilib/ui_container.h"
#include "compat/duilib/ui_edit.h"
#include "compat/duilib/ui_label.h"
#include "compat/duilib/ui_manager.h"
#include "utils/kr_log.h"

namespace DuiLib {

namespace xc = XERCES_CPP_NAMESPACE;

namespace {

// The limit also keeps the file size within the DWORD that ReadFile takes.
const DWORD kMaxSkinBytes = 16 * 1024 * 1024;

static_assert(sizeof(XMLCh) == sizeof(wchar_t), "Xerces text is UTF-16 like wchar_t here");

// Only a cast: the text still belongs to the DOM and is gone once the parser is destroyed, so
// callers copy it into a CDuiString when they need to keep it.
const wchar_t* W(const XMLCh* s) { return reinterpret_cast<const wchar_t*>(s); }

// The exception is caught inside the lambda, so call_once counts a failed attempt as done: there
// is no second try, and every later call returns false.
bool InitXerces() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    try {
      xc::XMLPlatformUtils::Initialize();
      ok = true;
    } catch (const xc::XMLException&) {
      LOG_ERROR("XMLPlatformUtils::Initialize failed");
    }
  });
  return ok;
}

bool ReadWholeFile(const CDuiString& path, std::string* out) {
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    LOG_WARN("cannot open skin file, last error {}", err);
    return false;
  }
  LARGE_INTEGER size = {};
  bool ok = ::GetFileSizeEx(file, &size) && size.QuadPart <= kMaxSkinBytes;
  if (ok) {
    out->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips ReadFile and counts as read; the parser then rejects it. A read shorter
    // than the size is a failure.
    ok = out->empty() || (::ReadFile(file, &(*out)[0], static_cast<DWORD>(out->size()), &read, nullptr) &&
                          read == out->size());
  }
  // Taken before CloseHandle, which could overwrite the last error.
  DWORD err = ok ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (!ok) LOG_WARN("cannot read skin file, last error {}", err);
  return ok;
}

std::string ToUtf8(const wchar_t* text) {
  // With length -1 the count includes the terminator: "ab" gives 3 and a string of 2, and the
  // second call's final zero lands on the string's own terminator. A count of 1 is empty text and
  // 0 is a failure; both return an empty string.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Attributes whose values are lengths: one number or a comma-separated list of numbers, each
// scaled from 96-DPI pixels by the manager.
bool IsLengthAttribute(const CDuiString& name) {
  static const wchar_t* const kNames[] = {
      L"pos",       L"width",       L"height",      L"minwidth",   L"maxwidth",
      L"minheight", L"maxheight",   L"padding",     L"bordersize", L"size",
      L"inset",     L"childpadding", L"textpadding", L"itemheight", L"dropheight",
      L"itemtextpadding"};
  for (const wchar_t* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

// "a,b,c,d" with each number scaled; anything that is not such a list stays as it is.
CDuiString ScaleLengths(const CPaintManagerUI* manager, const CDuiString& value) {
  // Without a manager there is no DPI to scale by, and at 96 the numbers are already right.
  if (!manager || manager->GetDpi() == 96) return value;
  CDuiString out;
  const wchar_t* p = value;
  while (true) {
    while (*p == L' ') ++p;
    wchar_t* end = nullptr;
    long v = wcstol(p, &end, 10);
    // Any part that isn't a number returns the whole original value and drops what was scaled so
    // far. That covers words, an empty value and a trailing comma as in "1,2,".
    if (end == p) return value;
    CDuiString n;
    n.Format(L"%d", manager->Scale(static_cast<int>(v)));
    out += n;
    p = end;
    while (*p == L' ') ++p;
    if (*p == L'\0') return out;
    // Text after a number, as in "50%", also leaves the value untouched. Where Scale turns 10 into
    // 15 and 20 into 30, "10, 20" comes out as "15,30", without the spaces.
    if (*p != L',') return value;
    out += L',';
    ++p;
  }
}

// True for a drive letter and colon or for two leading backslashes. A path with one leading
// backslash counts as relative and gets the resource path in front.
bool IsAbsolute(const wchar_t* p) {
  return p[0] && (p[1] == L':' || (p[0] == L'\\' && p[1] == L'\\'));
}

// Builds the controls for one document. Callback and manager may each be null and are not owned;
// without a manager, window settings, fonts, images and defaults are skipped and lengths stay
// unscaled.
class TreeBuilder {
 public:
  TreeBuilder(IDialogBuilderCallback* callback, CPaintManagerUI* manager)
      : callback_(callback), manager_(manager) {}

  CControlUI* Build(const xc::DOMElement* root) {
    CDuiString tag = W(root->getTagName());
    // A root other than Window is itself the control to build, so a fragment needs no window
    // around it.
    if (tag != L"Window") return BuildControl(root);
    ApplyWindowAttributes(root);
    CControlUI* result = nullptr;
    for (const xc::DOMElement* el = root->getFirstElementChild(); el;
         el = el->getNextElementSibling()) {
      CDuiString name = W(el->getTagName());
      if (name == L"Font") {
        AddFont(el);
      } else if (name == L"Default") {
        if (manager_) {
          // BuildControl looks defaults up while it creates a control, so a Default element
          // affects only the controls that follow it in the document.
          manager_->AddDefaultAttributeList(Attr(el, L"name"), ScaledList(Attr(el, L"value")));
        }
      } else if (name == L"Image") {
        if (manager_) manager_->AddImage(Attr(el, L"name"));
      } else if (result) {
        LOG_WARN("a skin window holds one root control");
        // A second control fails the skin, so the finished first tree has to be freed here.
        delete result;
        return nullptr;
      } else if (!(result = BuildControl(el))) {
        return nullptr;
      }
    }
    return result;
  }

 private:
  // Xerces returns an empty string for an absent attribute, so missing and empty look the same to
  // callers.
  static CDuiString Attr(const xc::DOMElement* el, const wchar_t* name) {
    return CDuiString(W(el->getAttribute(reinterpret_cast<const XMLCh*>(name))));
  }

  CDuiString Scaled(const CDuiString& name, const CDuiString& value) const {
    return IsLengthAttribute(name) ? ScaleLengths(manager_, value) : value;
  }

  // A <Default> list with its lengths scaled, so that it applies like the element's own.
  CDuiString ScaledList(const CDuiString& list) const {
    std::vector<std::pair<CDuiString, CDuiString>> attrs;
    // A list that can't be parsed is passed on as written.
    if (!manager_ || manager_->GetDpi() == 96 || !ParseAttributeList(list, &attrs)) return list;
    CDuiString out;
    for (const auto& [name, value] : attrs) {
      if (!out.IsEmpty()) out += L' ';
      // Values holding a double quote came quoted with single ones.
      const wchar_t* quote = value.Find(L'"') >= 0 ? L"'" : L"\"";
      // The list is put together again from its parsed pairs: where 10 scales to 15, width="10"
      // text="a" becomes width="15" text="a".
      out += name + L"=" + quote + Scaled(name, value) + quote;
    }
    return out;
  }

  void ApplyWindowAttributes(const xc::DOMElement* el) {
    if (!manager_) return;
    const xc::DOMNamedNodeMap* attrs = el->getAttributes();
    for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
      const xc::DOMNode* a = attrs->item(i);
      CDuiString name = W(a->getNodeName());
      CDuiString value = W(a->getNodeValue());
      // These names are listed here because IsLengthAttribute, which serves controls, lacks all of
      // them but size.
      if (name == L"size" || name == L"caption" || name == L"sizebox" || name == L"roundcorner" ||
          name == L"mininfo" || name == L"maxinfo") {
        value = ScaleLengths(manager_, value);
      }
      RECT rc;
      SIZE sz;
      DWORD color;
      // Parsing is part of each condition, so a malformed value matches no branch and the manager
      // keeps its setting.
      if (name == L"size" && ParseSize(value, &sz)) {
        manager_->SetInitSize(sz.cx, sz.cy);
      } else if (name == L"caption" && ParseRect(value, &rc)) {
        manager_->SetCaptionRect(rc);
      } else if (name == L"sizebox" && ParseRect(value, &rc)) {
        manager_->SetSizeBox(rc);
      } else if (name == L"roundcorner" && ParseSize(value, &sz)) {
        manager_->SetRoundCorner(sz.cx, sz.cy);
      } else if (name == L"mininfo" && ParseSize(value, &sz)) {
        manager_->SetMinInfo(sz.cx, sz.cy);
      } else if (name == L"maxinfo" && ParseSize(value, &sz)) {
        manager_->SetMaxInfo(sz.cx, sz.cy);
      } else if (name == L"defaultfontcolor" && ParseColor(value, &color)) {
        manager_->SetDefaultFontColor(color);
      } else if (name == L"disabledfontcolor" && ParseColor(value, &color)) {
        manager_->SetDefaultDisabledColor(color);
      } else if (name == L"linkfontcolor" && ParseColor(value, &color)) {
        manager_->SetDefaultLinkFontColor(color);
      } else if (name == L"linkhoverfontcolor" && ParseColor(value, &color)) {
        manager_->SetDefaultLinkHoverFontColor(color);
      } else if (name == L"selectedcolor" && ParseColor(value, &color)) {
        manager_->SetDefaultSelectedBkColor(color);
      }
    }
  }

  void AddFont(const xc::DOMElement* el) {
    if (!manager_) return;
    int id = -1, size = 12;
    ParseInt(Attr(el, L"id"), &id);
    ParseInt(Attr(el, L"size"), &size);
    CDuiString face = Attr(el, L"name");
    bool bold = ParseBool(Attr(el, L"bold"));
    bool underline = ParseBool(Attr(el, L"underline"));
    bool italic = ParseBool(Attr(el, L"italic"));
    // A font can become the default without an id; only one with an id of 0 or more is also
    // registered under its number.
    if (ParseBool(Attr(el, L"default"))) manager_->SetDefaultFont(face, size, bold, underline, italic);
    if (id >= 0) {
      manager_->AddFont(id, face, size, bold, underline, italic, ParseBool(Attr(el, L"shared")));
    }
  }

  // Returns a finished subtree that the caller owns, or null after deleting the control it had
  // begun.
  CControlUI* BuildControl(const xc::DOMElement* el) {
    CDuiString cls = W(el->getTagName());
    // The callback is asked first, so it can supply its own class even for a built-in element
    // name.
    CControlUI* control = callback_ ? callback_->CreateControl(cls) : nullptr;
    if (!control) control = CreateBuiltinControl(cls);
    if (!control) {
      LOG_WARN("unknown skin element {}", ToUtf8(cls));
      return nullptr;
    }
    if (manager_) {
      // Defaults go in before the element's own attributes, so that the latter have the last word.
      if (LPCTSTR defaults = manager_->GetDefaultAttributeList(cls)) control->ApplyAttributeList(defaults);
    }
    const xc::DOMNamedNodeMap* attrs = el->getAttributes();
    for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
      const xc::DOMNode* a = attrs->item(i);
      CDuiString name = W(a->getNodeName());
      control->SetAttribute(name, Scaled(name, W(a->getNodeValue())));
    }
    for (const xc::DOMElement* c = el->getFirstElementChild(); c; c = c->getNextElementSibling()) {
      // Asked only when there is a child element, so a control that isn't a container is fine as
      // long as it has none.
      auto* box = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"));
      if (!box) {
        LOG_WARN("skin element {} cannot hold children", ToUtf8(cls));
        delete control;
        return nullptr;
      }
      CControlUI* child = BuildControl(c);
      if (!child) {
        // One bad descendant undoes everything: each level deletes its control and returns null to
        // the level above.
        delete control;
        return nullptr;
      }
      // The child is attached only once its own attributes and children are in place.
      box->Add(child);
    }
    return control;
  }

  IDialogBuilderCallback* callback_;
  CPaintManagerUI* manager_;
};

}  // namespace

// Returns a new control that the caller owns, or null for an unknown name, which BuildControl
// treats as an error.
CControlUI* CreateBuiltinControl(LPCTSTR pstrClass) {
  CDuiString c(pstrClass);
  if (c == L"Control") return new CControlUI;
  if (c == L"Container") return new CContainerUI;
  if (c == L"VerticalLayout") return new CVerticalLayoutUI;
  if (c == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (c == L"ChildLayout") return new CChildLayoutUI;
  if (c == L"Label") return new CLabelUI;
  if (c == L"Text") return new CTextUI;
  if (c == L"Button") return new CButtonUI;
  if (c == L"Option") return new COptionUI;
  if (c == L"Edit") return new CEditUI;
  if (c == L"Combo") return new CComboUI;
  if (c == L"ListLabelElement") return new CListLabelElementUI;
  return nullptr;
}

// The caller gets the root even when pParent is given. If pParent is a container the root is also
// added to it; otherwise it comes back unattached.
CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
  if (!xml || !*xml || !InitXerces()) return nullptr;
  std::string bytes;
  // Only the very first character decides, so XML that starts with a space or line break is taken
  // for a path.
  bool inlineXml = xml[0] == L'<';
  if (inlineXml) {
    bytes = ToUtf8(xml);
  } else {
    CDuiString path = IsAbsolute(xml) ? CDuiString(xml) : CPaintManagerUI::GetResourcePath() + xml;
    if (!ReadWholeFile(path, &bytes)) return nullptr;
  }
  CControlUI* root = nullptr;
  try {
    xc::XercesDOMParser parser;
    parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    parser.setCreateEntityReferenceNodes(false);
    // The last argument leaves the buffer with bytes, which must therefore outlive the source.
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                 "skin", false);
    // Inline text has just been converted to UTF-8, so this overrides whatever encoding its XML
    // declaration names. Files keep their own declaration.
    if (inlineXml) source.setEncoding(reinterpret_cast<const XMLCh*>(L"UTF-8"));
    parser.parse(source);
    const xc::DOMDocument* doc = parser.getDocument();
    // No error handler is installed, so malformed XML shows up in the error count and not as an
    // exception.
    if (parser.getErrorCount() > 0 || !doc || !doc->getDocumentElement()) {
      LOG_WARN("skin is not well-formed XML, {} errors", parser.getErrorCount());
      return nullptr;
    }
    // The parser owns the document, so the tree has to be built before the parser goes out of
    // scope.
    root = TreeBuilder(pCallback, pManager).Build(doc->getDocumentElement());
  } catch (const xc::XMLException&) {
    LOG_WARN("XML exception while parsing a skin");
  } catch (const xc::DOMException&) {
    LOG_WARN("DOM exception while parsing a skin");
  } catch (...) {
    LOG_WARN("exception while parsing a skin");
  }
  if (!root) return nullptr;
  if (pParent) {
    if (auto* box = static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer"))) box->Add(root);
  }
  return root;
}

}  // namespace DuiLib
