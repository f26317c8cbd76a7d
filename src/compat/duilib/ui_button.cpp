/*
 * Implements a push button and, on top of it, an option that keeps a selected state and may belong
 * to a named group. Mouse events change the hot, pushed and captured bits in m_uButtonState; the
 * paint methods read those bits to choose colours and images. A press released inside the control
 * runs Activate, which sends the click notice. An option settles its selection first, and the
 * manager's group list lets it switch off the other members.
 */
#include "compat/duilib/ui_button.h"

#include "compat/duilib/ui_manager.h"

namespace DuiLib {

// DT_VCENTER takes effect only together with DT_SINGLELINE.
CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

LPCTSTR CButtonUI::GetClass() const { return L"Button"; }

LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"Button") == 0) return this;
  return CLabelUI::GetInterface(pstrName);
}

// Returns false with no notice when the base refuses. Without a manager it still returns true, but
// nobody is told.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
  // Dropping the captured bit also cancels a press in progress, so its later release does not
  // click.
  if (!bEnable) m_uButtonState = 0;
  CLabelUI::SetEnabled(bEnable);
}

// kCaptured lasts from press to release, while kPushed follows whether the pointer is inside.
// Press, drag out, drag back and release inside clicks; releasing outside just clears both bits. A
// double click counts as a press, so the second of two quick clicks works too.
void CButtonUI::DoEvent(TEventUI& event) {
  bool inside = ::PtInRect(&m_rcItem, event.ptMouse) != FALSE;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (m_bEnabled && inside) {
        m_uButtonState |= kPushed | kCaptured;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_uButtonState & kCaptured) {
        UINT s = inside ? m_uButtonState | kPushed : m_uButtonState & ~kPushed;
        if (s != m_uButtonState) {
          m_uButtonState = s;
          Invalidate();
        }
      }
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & kCaptured) {
        m_uButtonState &= ~(kPushed | kCaptured);
        Invalidate();
        // Runs last, so click handlers see the button already released.
        if (inside) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (m_bEnabled) {
        m_uButtonState |= kHot;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~kHot;
      Invalidate();
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

void CButtonUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  CDuiString name(pstrName);
  DWORD color;
  if (name == L"normalimage") {
    SetNormalImage(pstrValue);
  } else if (name == L"hotimage") {
    SetHotImage(pstrValue);
  } else if (name == L"pushedimage") {
    SetPushedImage(pstrValue);
  } else if (name == L"disabledimage") {
    SetDisabledImage(pstrValue);
  } else if (name == L"focusedimage") {
    SetFocusedImage(pstrValue);
  } else if (name == L"hotbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwHotBkColor = color;
  } else if (name == L"pushedbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwPushedBkColor = color;
  } else if (name == L"disabledbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwDisabledBkColor = color;
  } else if (name == L"hottextcolor") {
    if (ParseColor(pstrValue, &color)) m_dwHotTextColor = color;
  } else if (name == L"pushedtextcolor") {
    if (ParseColor(pstrValue, &color)) m_dwPushedTextColor = color;
  } else {
    CLabelUI::SetAttribute(pstrName, pstrValue);
  }
}

// A colour of 0 means not set. A pushed button without a pushed colour falls through to the hot
// colour if it is also hot, then to the plain background.
void CButtonUI::PaintBkColor(HDC hDC) {
  DWORD c = m_dwBackColor;
  if (!m_bEnabled && m_dwDisabledBkColor) {
    c = m_dwDisabledBkColor;
  } else if ((m_uButtonState & kPushed) && m_dwPushedBkColor) {
    c = m_dwPushedBkColor;
  } else if ((m_uButtonState & kHot) && m_dwHotBkColor) {
    c = m_dwHotBkColor;
  }
  if (c) CRenderEngine::DrawColor(hDC, m_rcItem, c);
}

void CButtonUI::PaintStatusImage(HDC hDC) {
  const CDuiString* image = &m_sNormalImage;
  // Unlike the colours, the state is chosen before its image is checked: a button both pushed and
  // hot with no pushed image shows the normal image, not the hot one.
  if (!m_bEnabled) {
    if (!m_sDisabledImage.IsEmpty()) image = &m_sDisabledImage;
  } else if (m_uButtonState & kPushed) {
    if (!m_sPushedImage.IsEmpty()) image = &m_sPushedImage;
  } else if (m_uButtonState & kHot) {
    if (!m_sHotImage.IsEmpty()) image = &m_sHotImage;
  } else if (IsFocused() && !m_sFocusedImage.IsEmpty()) {
    image = &m_sFocusedImage;
  }
  if (!image->IsEmpty()) DrawImage(hDC, *image);
}

void CButtonUI::PaintText(HDC hDC) {
  if (m_sText.IsEmpty()) return;
  DWORD state = 0;
  if ((m_uButtonState & kPushed) && m_dwPushedTextColor) {
    state = m_dwPushedTextColor;
  } else if ((m_uButtonState & kHot) && m_dwHotTextColor) {
    state = m_dwHotTextColor;
  }
  RECT rc = TextRect();
  CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, EffectiveTextColor(state), m_iFont, m_uTextStyle);
}

COptionUI::~COptionUI() {
  // The group list holds plain pointers, so a destroyed option must leave it before another
  // member's Selected walks it.
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

LPCTSTR COptionUI::GetClass() const { return L"Option"; }

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"Option") == 0) return this;
  return CButtonUI::GetInterface(pstrName);
}

// SetGroup cannot register while there is no manager, so an option whose group was set earlier
// joins here.
void COptionUI::DoInit() {
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->AddOptionGroup(m_sGroupName, this);
  // The skin may select several options of a group; the last one wins.
  if (m_bSelected && !m_sGroupName.IsEmpty()) Selected(true, false);
}

void COptionUI::SetGroup(LPCTSTR pStrGroupName) {
  // Has to run before the name changes, since the old name is the key to the old group.
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
  m_sGroupName = pStrGroupName;
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->AddOptionGroup(m_sGroupName, this);
}

// Selecting B while A is selected sets B, calls A with false, then repaints and notifies for B, so
// A's notice precedes B's. The nested call skips the group loop because it deselects. The loop
// runs even if this option was already selected, which DoInit relies on to clear the others.
void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
  bool changed = m_bSelected != bSelected;
  m_bSelected = bSelected;
  if (bSelected && m_pManager && !m_sGroupName.IsEmpty()) {
    if (const auto* group = m_pManager->GetOptionGroup(m_sGroupName)) {
      // Walks a copy, so a change to the group's list during the loop cannot invalidate the
      // iteration.
      std::vector<CControlUI*> members = *group;
      for (CControlUI* c : members) {
        auto* other = static_cast<COptionUI*>(c->GetInterface(L"Option"));
        if (other && other != this && other->IsSelected()) other->Selected(false, bTriggerEvent);
      }
    }
  }
  if (!changed) return;
  Invalidate();
  if (bTriggerEvent && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CControlUI::Activate()) return false;
  // A click toggles an ungrouped option but can only select a grouped one, so clicking never
  // leaves a group empty. This comes before the click notice, whose handlers then see the new
  // state.
  Selected(m_sGroupName.IsEmpty() ? !m_bSelected : true);
  return CButtonUI::Activate();
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  CDuiString name(pstrName);
  DWORD color;
  if (name == L"group") {
    SetGroup(pstrValue);
  } else if (name == L"selected") {
    // Passes false so that loading a skin sends no selection notice.
    Selected(ParseBool(pstrValue), false);
  } else if (name == L"selectedimage") {
    m_sSelectedImage = pstrValue;
  } else if (name == L"selectedhotimage") {
    m_sSelectedHotImage = pstrValue;
  } else if (name == L"selectedbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwSelectedBkColor = color;
  } else if (name == L"selectedtextcolor") {
    if (ParseColor(pstrValue, &color)) m_dwSelectedTextColor = color;
  } else {
    CButtonUI::SetAttribute(pstrName, pstrValue);
  }
}

void COptionUI::PaintBkColor(HDC hDC) {
  // The selected colour takes precedence over the disabled, pushed and hot ones.
  if (m_bSelected && m_dwSelectedBkColor) {
    CRenderEngine::DrawColor(hDC, m_rcItem, m_dwSelectedBkColor);
  } else {
    CButtonUI::PaintBkColor(hDC);
  }
}

void COptionUI::PaintStatusImage(HDC hDC) {
  if (m_bSelected) {
    const CDuiString& image =
        (m_uButtonState & kHot) && !m_sSelectedHotImage.IsEmpty() ? m_sSelectedHotImage : m_sSelectedImage;
    // If there is no selected image or it fails to draw, the ordinary button images are used.
    if (!image.IsEmpty() && DrawImage(hDC, image)) return;
  }
  CButtonUI::PaintStatusImage(hDC);
}

void COptionUI::PaintText(HDC hDC) {
  // A disabled option skips the selected colour and leaves the choice to the button's code.
  if (m_bSelected && m_dwSelectedTextColor && m_bEnabled && !m_sText.IsEmpty()) {
    RECT rc = TextRect();
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, m_dwSelectedTextColor, m_iFont, m_uTextStyle);
    return;
  }
  CButtonUI::PaintText(hDC);
}

}  // namespace DuiLib
