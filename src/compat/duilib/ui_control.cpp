/*
 * Base behaviour shared by controls: it stores place, size and looks, and turns changes into
 * either a repaint or a new layout. Setters that only alter looks call Invalidate, those that
 * alter size or place call NeedParentUpdate, and both do nothing until SetManager has supplied a
 * manager. Skin text enters through SetAttribute, which parses the value and mostly calls the same
 * setters. Painting enters through DoPaint, which stores the area to draw in m_rcPaint and then
 * runs the overridable layer methods.
 */
#include "compat/duilib/ui_control.h"

#include "compat/duilib/ui_manager.h"
#include "compat/duilib/ui_render.h"

namespace DuiLib {

CControlUI::CControlUI() = default;

// Derived parts are already destroyed here, so virtual calls that reach this object from
// ReapObjects run the versions of this class.
CControlUI::~CControlUI() {
  if (m_pManager) m_pManager->ReapObjects(this);
}

LPCTSTR CControlUI::GetClass() const { return L"Control"; }

// The match is exact and case-sensitive. Derived classes test their own name and pass the rest
// down, so this is the end of the chain. Cast the result only to the class that was asked for,
// because void* carries no type.
LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
  return pstrName && wcscmp(pstrName, L"Control") == 0 ? this : nullptr;
}

UINT CControlUI::GetControlFlags() const { return 0; }

CDuiString CControlUI::GetText() const { return m_sText; }

void CControlUI::SetText(LPCTSTR pstrText) {
  if (m_sText == pstrText) return;
  m_sText = pstrText;
  Invalidate();
}

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  // Both links are set before DoInit so that an override can already use the manager and the
  // parent.
  m_pManager = pManager;
  m_pParent = pParent;
  if (bInit && m_pManager) DoInit();
}

void CControlUI::DoInit() {}

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // An inverted rectangle collapses to zero size at its left or top edge: left 50 and right 30
  // become 50 and 50.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  // The old place is invalidated before m_rcItem changes and the new one after it; with only one
  // of the calls, either a stale image would remain or the new place would stay undrawn.
  if (bNeedInvalidate) Invalidate();
  m_rcItem = rc;
  if (m_bFloat && m_pParent) {
    // Keep the new place through later layouts of the parent.
    const RECT& p = m_pParent->GetPos();
    // With the parent at 100,50, a move to 120,60,220,90 stores the offset 20,10 and the size 100
    // by 30.
    m_cXY = SIZE{rc.left - p.left, rc.top - p.top};
    m_cxyFixed = SIZE{rc.right - rc.left, rc.bottom - rc.top};
  }
  if (bNeedInvalidate) Invalidate();
}

void CControlUI::SetPadding(RECT rcPadding) {
  m_rcPadding = rcPadding;
  NeedParentUpdate();
}

void CControlUI::SetFixedXY(SIZE szXY) {
  m_cXY = szXY;
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // A negative size is ignored and the old one stays, whereas the minimum and maximum setters turn
  // it into 0. Zero is accepted and leaves the size to the layout.
  if (cx < 0) return;
  m_cxyFixed.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  m_cxyFixed.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx) {
  m_cxyMin.cx = cx < 0 ? 0 : cx;
  NeedParentUpdate();
}

void CControlUI::SetMaxWidth(int cx) {
  m_cxyMax.cx = cx < 0 ? 0 : cx;
  NeedParentUpdate();
}

void CControlUI::SetMinHeight(int cy) {
  m_cxyMin.cy = cy < 0 ? 0 : cy;
  NeedParentUpdate();
}

void CControlUI::SetMaxHeight(int cy) {
  m_cxyMax.cy = cy < 0 ? 0 : cy;
  NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

void CControlUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  m_bVisible = bVisible;
  // Focus is dropped only if this very control holds it; a focused child is not looked for here.
  if (m_pManager && !bVisible && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
  // A floating control moves nothing else: repainting its place is enough.
  if (m_bFloat) {
    Invalidate();
  } else {
    NeedParentUpdate();
  }
}

void CControlUI::SetEnabled(bool bEnable) {
  if (m_bEnabled == bEnable) return;
  m_bEnabled = bEnable;
  Invalidate();
}

bool CControlUI::IsFocused() const { return m_pManager && m_pManager->GetFocus() == this; }

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

void CControlUI::SetFloat(bool bFloat) {
  m_bFloat = bFloat;
  NeedParentUpdate();
}

void CControlUI::SetBkColor(DWORD dwBackColor) {
  if (m_dwBackColor == dwBackColor) return;
  m_dwBackColor = dwBackColor;
  Invalidate();
}

void CControlUI::SetBorderColor(DWORD dwBorderColor) {
  m_dwBorderColor = dwBorderColor;
  Invalidate();
}

void CControlUI::SetBorderSize(int nSize) {
  m_nBorderSize = nSize;
  Invalidate();
}

void CControlUI::SetBkImage(LPCTSTR pStrImage) {
  if (m_sBkImage == pStrImage) return;
  m_sBkImage = pStrImage;
  Invalidate();
}

void CControlUI::Invalidate() {
  if (m_pManager && m_bVisible) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
  if (m_pManager) m_pManager->NeedUpdate();
}

// The parent itself is not consulted: the request goes to the manager, exactly as with NeedUpdate.
void CControlUI::NeedParentUpdate() { NeedUpdate(); }

CControlUI* CControlUI::FindControlAt(POINT pt) {
  // PtInRect leaves out the right and bottom edges, so neighbours sharing an edge never both
  // match. A disabled control is still found, since m_bEnabled is not tested.
  if (!m_bVisible || !m_bMouseEnabled || !::PtInRect(&m_rcItem, pt)) return nullptr;
  return this;
}

void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
      break;
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      Invalidate();
      break;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
      break;
    default:
      break;
  }
}

bool CControlUI::Activate() { return m_bVisible && m_bEnabled; }

// Unknown names are ignored, and a number, colour or rectangle that fails to parse leaves its
// property unchanged. Booleans differ: text other than "true" or "1" sets false.
void CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  CDuiString name(pstrName);
  RECT rc;
  SIZE sz;
  DWORD color;
  int n;
  if (name == L"name") {
    SetName(pstrValue);
  } else if (name == L"text") {
    SetText(pstrValue);
  } else if (name == L"pos") {
    if (ParseRect(pstrValue, &rc)) {
      // The value holds edges, but a position and a size are stored: "10,20,110,50" gives 10,20
      // and 100 by 30. m_rcItem stays as it is until SetPos is called.
      m_cXY = SIZE{rc.left, rc.top};
      m_cxyFixed = SIZE{rc.right - rc.left, rc.bottom - rc.top};
      NeedParentUpdate();
    }
  } else if (name == L"float") {
    SetFloat(ParseBool(pstrValue));
  } else if (name == L"width") {
    if (ParseInt(pstrValue, &n)) SetFixedWidth(n);
  } else if (name == L"height") {
    if (ParseInt(pstrValue, &n)) SetFixedHeight(n);
  } else if (name == L"minwidth") {
    if (ParseInt(pstrValue, &n)) SetMinWidth(n);
  } else if (name == L"maxwidth") {
    if (ParseInt(pstrValue, &n)) SetMaxWidth(n);
  } else if (name == L"minheight") {
    if (ParseInt(pstrValue, &n)) SetMinHeight(n);
  } else if (name == L"maxheight") {
    if (ParseInt(pstrValue, &n)) SetMaxHeight(n);
  } else if (name == L"padding") {
    if (ParseRect(pstrValue, &rc)) SetPadding(rc);
  } else if (name == L"bkcolor") {
    if (ParseColor(pstrValue, &color)) SetBkColor(color);
  } else if (name == L"bordercolor") {
    if (ParseColor(pstrValue, &color)) SetBorderColor(color);
  } else if (name == L"bordersize") {
    if (ParseInt(pstrValue, &n)) SetBorderSize(n);
  } else if (name == L"bkimage") {
    SetBkImage(pstrValue);
  } else if (name == L"visible") {
    SetVisible(ParseBool(pstrValue));
  } else if (name == L"enabled") {
    SetEnabled(ParseBool(pstrValue));
  } else if (name == L"mouse") {
    SetMouseEnabled(ParseBool(pstrValue));
  } else if (name == L"keyboard") {
    SetKeyboardEnabled(ParseBool(pstrValue));
  } else if (name == L"userdata") {
    SetUserData(pstrValue);
  } else if (name == L"size") {
    if (ParseSize(pstrValue, &sz)) {
      SetFixedWidth(sz.cx);
      SetFixedHeight(sz.cy);
    }
  }
}

void CControlUI::ApplyAttributeList(LPCTSTR pstrList) {
  std::vector<std::pair<CDuiString, CDuiString>> attrs;
  // The whole list is parsed before the first attribute is applied, so a malformed list changes
  // nothing. Order is kept, so a later duplicate is applied over an earlier one.
  if (!ParseAttributeList(pstrList, &attrs)) return;
  for (const auto& [k, v] : attrs) SetAttribute(k, v);
}

void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  // IntersectRect also fills m_rcPaint, which DrawImage uses afterwards. An empty overlap,
  // including a control of zero size, ends the paint here.
  if (!::IntersectRect(&m_rcPaint, &rcPaint, &m_rcItem)) return;
  // Each layer is drawn over the ones before it, so the border must come last to stay on top.
  PaintBkColor(hDC);
  PaintBkImage(hDC);
  PaintStatusImage(hDC);
  PaintText(hDC);
  PaintBorder(hDC);
}

void CControlUI::PaintBkColor(HDC hDC) {
  if (m_dwBackColor) CRenderEngine::DrawColor(hDC, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(HDC hDC) {
  if (!m_sBkImage.IsEmpty()) DrawImage(hDC, m_sBkImage);
}

void CControlUI::PaintStatusImage(HDC) {}

void CControlUI::PaintText(HDC) {}

void CControlUI::PaintBorder(HDC hDC) {
  if (m_nBorderSize > 0) CRenderEngine::DrawBorder(hDC, m_rcItem, m_nBorderSize, m_dwBorderColor);
}

bool CControlUI::DrawImage(HDC hDC, LPCTSTR pStrImage) {
  return CRenderEngine::DrawImageString(hDC, m_pManager, m_rcItem, m_rcPaint, pStrImage);
}

}  // namespace DuiLib
