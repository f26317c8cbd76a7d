#pragma once
// CDialogBuilder: builds a control tree from a skin file (XML, parsed with Xerces-C).

#include "compat/duilib/ui_control.h"

namespace DuiLib {

class CPaintManagerUI;

class IDialogBuilderCallback {
 public:
  // A control for an element the toolkit does not know, or null.
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

class CDialogBuilder {
 public:
  // xml: a skin file name relative to the resource path (or absolute), or the XML text itself
  // when it starts with '<'. type: resource type, unused (skins are files); pass null.
  // The Window element's attributes (size, caption, sizebox, ...) and its Font and Default
  // children go to pManager. Returns the root control (owned by the caller until it is
  // attached or added), null when the skin cannot be read or holds an unknown element.
  CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr, IDialogBuilderCallback* pCallback = nullptr,
                     CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
};

// The toolkit's own control for a skin element name ("Button", ...), or null.
CControlUI* CreateBuiltinControl(LPCTSTR pstrClass);

}  // namespace DuiLib
