/*
 * Draws text inside a control and, in the derived class, lets the user click links embedded in it.
 * Attributes become style bits, a font id, colours and padding, which painting combines into one
 * rectangle and one colour for the render engine. The setters store a value and invalidate, so a
 * change shows on the next paint. For links, setting the text rebuilds the targets, painting
 * records where they landed, and mouse events are tested against those recorded rectangles, so a
 * link can be hit only after a paint.
 */
#include "compat/duilib/ui_label.h"

#include "compat/duilib/ui_manager.h"

namespace DuiLib {

LPCTSTR CLabelUI::GetClass() const { return L"Label"; }

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"Label") == 0) return this;
  return CControlUI::GetInterface(pstrName);
}

void CLabelUI::SetTextStyle(UINT uStyle) {
  m_uTextStyle = uStyle;
  Invalidate();
}

void CLabelUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}

void CLabelUI::SetTextColor(DWORD dwTextColor) {
  m_dwTextColor = dwTextColor;
  Invalidate();
}

void CLabelUI::SetDisabledTextColor(DWORD dwTextColor) {
  m_dwDisabledTextColor = dwTextColor;
  Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  Invalidate();
}

void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  CDuiString name(pstrName);
  CDuiString value(pstrValue);
  DWORD color;
  RECT rc;
  int n;
  // A font, colour or padding value that does not parse leaves the present setting in place.
  if (name == L"font") {
    if (ParseInt(pstrValue, &n)) SetFont(n);
  } else if (name == L"textcolor") {
    if (ParseColor(pstrValue, &color)) SetTextColor(color);
  } else if (name == L"disabledtextcolor") {
    if (ParseColor(pstrValue, &color)) SetDisabledTextColor(color);
  } else if (name == L"textpadding") {
    if (ParseRect(pstrValue, &rc)) SetTextPadding(rc);
  } else if (name == L"align") {
    // DT_LEFT is 0, so clearing the group is what selects left: "right" on a centred label drops
    // DT_CENTER and adds DT_RIGHT, while an unknown word gives left.
    UINT s = m_uTextStyle & ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    if (value == L"center") s |= DT_CENTER;
    if (value == L"right") s |= DT_RIGHT;
    SetTextStyle(s);
  } else if (name == L"valign") {
    UINT s = m_uTextStyle & ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
    if (value == L"vcenter" || value == L"center") s |= DT_VCENTER;
    if (value == L"bottom") s |= DT_BOTTOM;
    SetTextStyle(s);
  } else if (name == L"wordbreak") {
    // DT_SINGLELINE suppresses wrapping, so the two flags are swapped and never set together here.
    SetTextStyle(ParseBool(pstrValue) ? (m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK
                                      : (m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE);
  } else if (name == L"endellipsis") {
    SetTextStyle(ParseBool(pstrValue) ? m_uTextStyle | DT_END_ELLIPSIS : m_uTextStyle & ~DT_END_ELLIPSIS);
  } else {
    CControlUI::SetAttribute(pstrName, pstrValue);
  }
}

DWORD CLabelUI::EffectiveTextColor(DWORD stateColor) const {
  if (!m_bEnabled) {
    // Zero means unset at each step. A disabled control ignores stateColor and the normal text
    // colour altogether.
    if (m_dwDisabledTextColor) return m_dwDisabledTextColor;
    return m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFF808080;
  }
  if (stateColor) return stateColor;
  if (m_dwTextColor) return m_dwTextColor;
  return m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
}

RECT CLabelUI::TextRect() const {
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.top += m_rcTextPadding.top;
  rc.right -= m_rcTextPadding.right;
  rc.bottom -= m_rcTextPadding.bottom;
  return rc;
}

void CLabelUI::PaintText(HDC hDC) {
  if (m_sText.IsEmpty()) return;
  RECT rc = TextRect();
  CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, EffectiveTextColor(), m_iFont, m_uTextStyle);
}

// Assigns instead of adding, so the base default of vertical centring on a single line is dropped.
CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

LPCTSTR CTextUI::GetClass() const { return L"Text"; }

LPVOID CTextUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"Text") == 0) return this;
  return CLabelUI::GetInterface(pstrName);
}

UINT CTextUI::GetControlFlags() const {
  // The manager sends UIEVENT_SETCURSOR only to controls with this flag, so text without links
  // keeps the window's cursor.
  return !m_links.empty() && m_bEnabled ? UIFLAG_SETCURSOR : 0;
}

void CTextUI::SetText(LPCTSTR pstrText) {
  CLabelUI::SetText(pstrText);
  m_links = CRenderEngine::ParseHtmlLinks(m_sText);
  // Link indexes of the old text mean nothing in the new one, so LinkAt must find nothing until
  // the next paint.
  m_linkRects.clear();
  m_iHoverLink = m_iPressedLink = -1;
}

CDuiString* CTextUI::GetLinkContent(int iIndex) {
  if (iIndex < 0 || iIndex >= static_cast<int>(m_links.size())) return nullptr;
  return &m_links[static_cast<size_t>(iIndex)];
}

int CTextUI::LinkAt(POINT pt) const {
  for (const TLinkRect& l : m_linkRects) {
    if (::PtInRect(&l.rc, pt)) return l.index;
  }
  return -1;
}

void CTextUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, LinkAt(event.ptMouse) >= 0 ? IDC_HAND : IDC_ARROW));
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      m_iPressedLink = m_bEnabled ? LinkAt(event.ptMouse) : -1;
      return;
    case UIEVENT_BUTTONUP: {
      int link = LinkAt(event.ptMouse);
      // Press and release must land on the same link: pressing link 0 and releasing over link 1
      // sends nothing.
      bool hit = m_bEnabled && link >= 0 && link == m_iPressedLink;
      m_iPressedLink = -1;
      if (hit && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_LINK, static_cast<WPARAM>(link));
      return;
    }
    case UIEVENT_MOUSEMOVE: {
      int link = LinkAt(event.ptMouse);
      if (link != m_iHoverLink) {
        m_iHoverLink = link;
        Invalidate();
      }
      return;
    }
    case UIEVENT_MOUSELEAVE:
      if (m_iHoverLink >= 0) {
        m_iHoverLink = -1;
        Invalidate();
      }
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

void CTextUI::PaintText(HDC hDC) {
  // Cleared before the empty check, so that emptied text leaves no clickable areas behind.
  m_linkRects.clear();
  if (m_sText.IsEmpty()) return;
  CRenderEngine::DrawHtmlText(hDC, m_pManager, TextRect(), m_sText, EffectiveTextColor(), m_iFont,
                              m_uTextStyle, &m_linkRects, m_iHoverLink);
}

}  // namespace DuiLib
