#include "compat/duilib/ui_combo.h"

#include <windowsx.h>

#include <algorithm>

#include "compat/duilib/ui_manager.h"
#include "compat/duilib/ui_window.h"
#include "utils/kr_log.h"

namespace DuiLib {

// The pop-up list of a combo. It lives while it is shown and deletes itself when it closes.
class CComboWnd : public CWindowWnd {
 public:
  explicit CComboWnd(CComboUI* owner) : m_pOwner(owner) {}

  bool Open();
  void Detach() { m_pOwner = nullptr; }
  LPCTSTR GetWindowClassName() const override { return L"DuiLibComboDrop"; }
  void OnFinalMessage(HWND) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  int ItemAt(POINT pt) const;
  int Border() const;
  void OnPaint();
  void Choose(int index);
  void SetHot(int index);
  void EnsureVisible(int index);

  // Null once the combo has called Detach, so code that runs while the window is being destroyed
  // must test it.
  CComboUI* m_pOwner;
  int m_iTop = 0;
  int m_iHot = -1;
  int m_iRows = 0;
};

namespace {

// The drop list's frame, in pixels.
const int kDropBorder96 = 1;
const DWORD kDropBorderColor = 0xFFB0B0B0;

}  // namespace

int CComboWnd::Border() const {
  CPaintManagerUI* pm = m_pOwner ? m_pOwner->GetManager() : nullptr;
  return pm ? pm->Scale(kDropBorder96) : kDropBorder96;
}

bool CComboWnd::Open() {
  CPaintManagerUI* pm = m_pOwner->GetManager();
  if (!pm) return false;
  const int kDropBorder = Border();
  HWND host = pm->GetPaintWindow();
  RECT rc = m_pOwner->GetPos();
  POINT origin = {rc.left, rc.bottom};
  ::ClientToScreen(host, &origin);
  int count = m_pOwner->GetCount();
  int rowHeight = std::max(1, m_pOwner->GetItemHeight());
  m_iRows = std::max(1, std::min(count, m_pOwner->GetDropHeight() / rowHeight));
  int width = rc.right - rc.left;
  int height = m_iRows * rowHeight + 2 * kDropBorder;
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(::MonitorFromWindow(host, MONITOR_DEFAULTTONEAREST), &mi);
  if (origin.y + height > mi.rcWork.bottom) {
    POINT top = {rc.left, rc.top};
    ::ClientToScreen(host, &top);
    origin.y = top.y - height;
  }
  EnsureVisible(m_pOwner->GetCurSel());
  if (!Create(host, nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, origin.x, origin.y, width,
              height)) {
    return false;
  }
  ::ShowWindow(m_hWnd, SW_SHOW);
  ::SetFocus(m_hWnd);
  return true;
}

// Clearing the owner's pointer makes IsDropped false and lets the next Activate open a new list.
void CComboWnd::OnFinalMessage(HWND) {
  if (m_pOwner) {
    m_pOwner->m_pWindow = nullptr;
    m_pOwner->Invalidate();
  }
  delete this;
}

int CComboWnd::ItemAt(POINT pt) const {
  if (!m_pOwner) return -1;
  RECT rc;
  ::GetClientRect(m_hWnd, &rc);
  const int kDropBorder = Border();
  if (pt.x < 0 || pt.x >= rc.right || pt.y < kDropBorder) return -1;
  int i = m_iTop + (pt.y - kDropBorder) / std::max(1, m_pOwner->GetItemHeight());
  return i < m_pOwner->GetCount() && i < m_iTop + m_iRows ? i : -1;
}

// Scrolls by the least amount that shows the item. With 9 rows from item 0, index 12 sets m_iTop
// to 12 - 9 + 1 = 4. Repainting is left to the caller.
void CComboWnd::EnsureVisible(int index) {
  if (index < 0) return;
  if (index < m_iTop) m_iTop = index;
  if (index >= m_iTop + m_iRows) m_iTop = index - m_iRows + 1;
}

// Sets the flag on every item so that no earlier highlight stays; -1 clears them all. The early
// return spares a repaint for each mouse move within one row.
void CComboWnd::SetHot(int index) {
  if (index == m_iHot || !m_pOwner) return;
  for (int i = 0; i < m_pOwner->GetCount(); ++i) {
    if (auto* item = static_cast<CListLabelElementUI*>(m_pOwner->GetItemAt(i)->GetInterface(L"ListLabelElement"))) {
      item->SetHot(i == index);
    }
  }
  m_iHot = index;
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// An index of -1 closes without a choice. The owner is copied first because members can't be read
// after the window is destroyed, which also binds the callers.
void CComboWnd::Choose(int index) {
  CComboUI* owner = m_pOwner;
  ::DestroyWindow(m_hWnd);  // the object is gone from here on
  if (owner && index >= 0) owner->SelectItem(index, false, true);
}

void CComboWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC hdc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  HDC mem = ::CreateCompatibleDC(hdc);
  HBITMAP bmp = CRenderEngine::CreateARGB32Bitmap(hdc, client.right, client.bottom, nullptr);
  if (mem && bmp && m_pOwner) {
    HGDIOBJ old = ::SelectObject(mem, bmp);
    CRenderEngine::DrawColor(mem, client, m_pOwner->GetDropBkColor());
    const int kDropBorder = Border();
    int h = std::max(1, m_pOwner->GetItemHeight());
    for (int i = m_iTop; i < m_pOwner->GetCount() && i < m_iTop + m_iRows; ++i) {
      CControlUI* item = m_pOwner->GetItemAt(i);
      int y = kDropBorder + (i - m_iTop) * h;
      RECT rc = {kDropBorder, y, client.right - kDropBorder, y + h};
      // Items draw themselves in this window's coordinates while it is open.
      item->SetPos(rc, false);
      item->DoPaint(mem, rc);
    }
    CRenderEngine::DrawBorder(mem, client, kDropBorder, kDropBorderColor);
    ::BitBlt(hdc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
  }
  if (bmp) ::DeleteObject(bmp);
  if (mem) ::DeleteDC(mem);
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CComboWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_MOUSEMOVE:
      SetHot(ItemAt(PointFromLParam(lParam)));
      return 0;
    case WM_LBUTTONUP: {
      int i = ItemAt(PointFromLParam(lParam));
      if (i >= 0) Choose(i);
      return 0;
    }
    case WM_MOUSEWHEEL:
      if (m_pOwner) {
        int step = GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? -1 : 1;
        // The top row stops at count - rows: 30 items in 9 rows scroll no further than 21.
        m_iTop = std::max(0, std::min(m_iTop + step, m_pOwner->GetCount() - m_iRows));
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        Choose(-1);
      } else if (wParam == VK_RETURN) {
        Choose(m_iHot);
      } else if ((wParam == VK_UP || wParam == VK_DOWN) && m_pOwner) {
        // Without a highlight the arrows start from the current choice; with neither, the base is
        // -1 and both keys land on item 0.
        int base = m_iHot >= 0 ? m_iHot : m_pOwner->GetCurSel();
        int next = std::max(0, std::min(base + (wParam == VK_UP ? -1 : 1), m_pOwner->GetCount() - 1));
        EnsureVisible(next);
        // Defeats the early return in SetHot. Otherwise Down on a last item that the wheel had
        // scrolled out of view would change m_iTop without a repaint.
        m_iHot = -1;
        SetHot(next);
      }
      return 0;
    case WM_KILLFOCUS:
      // Posted, so that the window isn't destroyed in the middle of the focus change.
      if (reinterpret_cast<HWND>(wParam) != m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_DESTROY:
      // The items outlive the window, so a highlight left on one would show at the next opening.
      SetHot(-1);
      break;
    default:
      break;
  }
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

CListLabelElementUI::CListLabelElementUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT; }

LPCTSTR CListLabelElementUI::GetClass() const { return L"ListLabelElement"; }

LPVOID CListLabelElementUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"ListLabelElement") == 0) return this;
  return CLabelUI::GetInterface(pstrName);
}

int CListLabelElementUI::GetIndex() const {
  return m_pOwner ? m_pOwner->GetItemIndex(const_cast<CListLabelElementUI*>(this)) : -1;
}

bool CListLabelElementUI::IsSelected() const {
  // An item missing from the list has index -1, which would otherwise equal an empty selection.
  return m_pOwner && m_pOwner->GetCurSel() >= 0 && m_pOwner->GetCurSel() == GetIndex();
}

// Selection outranks hover, and either replaces the item's own colour. A colour of 0 means no
// fill.
void CListLabelElementUI::PaintBkColor(HDC hDC) {
  DWORD c = m_dwBackColor;
  if (m_pOwner) {
    if (IsSelected()) {
      c = m_pOwner->GetItemSelectedBkColor();
    } else if (m_bHot) {
      c = m_pOwner->GetItemHotBkColor();
    }
  }
  if (c) CRenderEngine::DrawColor(hDC, m_rcItem, c);
}

CComboUI::CComboUI() = default;

// Both links are cut before the window is destroyed, so its final message can't call back into a
// half-destroyed combo.
CComboUI::~CComboUI() {
  if (m_pWindow) {
    CComboWnd* wnd = m_pWindow;
    m_pWindow = nullptr;
    wnd->Detach();
    ::DestroyWindow(wnd->GetHWND());
  }
}

LPCTSTR CComboUI::GetClass() const { return L"Combo"; }

LPVOID CComboUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"Combo") == 0) return this;
  return CContainerUI::GetInterface(pstrName);
}

// Item settings are copied as each item is added, so changing them later affects only items added
// after that. A font of -1 or a colour of 0 leaves the item's own value.
bool CComboUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CContainerUI::AddAt(pControl, iIndex)) return false;
  if (auto* item = static_cast<CListLabelElementUI*>(pControl->GetInterface(L"ListLabelElement"))) {
    item->SetOwner(this);
    item->SetTextPadding(m_rcItemTextPadding);
    if (m_iItemFont != -1) item->SetFont(m_iItemFont);
    if (m_dwItemTextColor) item->SetTextColor(m_dwItemTextColor);
  }
  // An insert at or before the selection shifts it, so the same item stays chosen. An append must
  // not: a selection of 2 preset on an empty list stays 2 while items 0, 1 and 2 arrive.
  if (m_iCurSel >= iIndex && m_iCurSel >= 0 && iIndex < GetCount() - 1) ++m_iCurSel;
  return true;
}

// An index of -1 clears the choice. Choosing the current item again succeeds without a
// notification.
bool CComboUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
  if (iIndex < -1 || iIndex >= GetCount()) return false;
  if (bTakeFocus) SetFocus();
  if (iIndex == m_iCurSel) return true;
  int old = m_iCurSel;
  m_iCurSel = iIndex;
  Invalidate();
  if (bTriggerEvent && m_pManager) {
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(m_iCurSel), static_cast<LPARAM>(old));
  }
  return true;
}

CDuiString CComboUI::GetText() const {
  CControlUI* item = GetItemAt(m_iCurSel);
  return item ? item->GetText() : m_sText;
}

bool CComboUI::Activate() {
  if (!CControlUI::Activate()) return false;
  // An open list or an empty combo counts as success, but sends no notification.
  if (m_pWindow || GetCount() == 0) return true;
  m_pWindow = new CComboWnd(this);
  if (!m_pWindow->Open()) {
    delete m_pWindow;
    m_pWindow = nullptr;
    return false;
  }
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
  Invalidate();
  return true;
}

void CComboUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      if (m_bEnabled) Activate();
      return;
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      m_bHot = event.Type == UIEVENT_MOUSEENTER && m_bEnabled;
      Invalidate();
      return;
    case UIEVENT_KEYDOWN:
      if (!m_bEnabled || GetCount() == 0) return;
      if (event.wParam == VK_UP && m_iCurSel > 0) SelectItem(m_iCurSel - 1);
      if (event.wParam == VK_DOWN && m_iCurSel + 1 < GetCount()) SelectItem(m_iCurSel + 1);
      return;
    case UIEVENT_SCROLLWHEEL:
      if (!m_bEnabled || GetCount() == 0) return;
      if (GET_WHEEL_DELTA_WPARAM(event.wParam) > 0 && m_iCurSel > 0) SelectItem(m_iCurSel - 1);
      if (GET_WHEEL_DELTA_WPARAM(event.wParam) < 0 && m_iCurSel + 1 < GetCount()) SelectItem(m_iCurSel + 1);
      return;
    default:
      CContainerUI::DoEvent(event);
  }
}

void CComboUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // The items are laid out by the drop list, not inside the combo.
  CControlUI::SetPos(rc, bNeedInvalidate);
}

// Skips the items, whose pop-up rectangles could match a point in the host window by chance.
CControlUI* CComboUI::FindControlAt(POINT pt) { return CControlUI::FindControlAt(pt); }

void CComboUI::DoPaint(HDC hDC, const RECT& rcPaint) { CControlUI::DoPaint(hDC, rcPaint); }

// Disabled comes before dropped, and dropped before hover. A state without its own image falls
// back to the normal one.
void CComboUI::PaintStatusImage(HDC hDC) {
  const CDuiString* image = &m_sNormalImage;
  if (!m_bEnabled) {
    if (!m_sDisabledImage.IsEmpty()) image = &m_sDisabledImage;
  } else if (m_pWindow) {
    if (!m_sPushedImage.IsEmpty()) image = &m_sPushedImage;
  } else if (m_bHot) {
    if (!m_sHotImage.IsEmpty()) image = &m_sHotImage;
  }
  if (!image->IsEmpty()) DrawImage(hDC, *image);
}

void CComboUI::PaintText(HDC hDC) {
  CDuiString text = GetText();
  if (text.IsEmpty()) return;
  RECT rc = {m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
             m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
  DWORD color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  if (!m_bEnabled && m_pManager) color = m_pManager->GetDefaultDisabledColor();
  CRenderEngine::DrawText(hDC, m_pManager, rc, text, color, m_iFont,
                          DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
}

void CComboUI::DoInit() {
  CContainerUI::DoInit();
  if (m_bDefaultsScaled || !m_pManager) return;
  m_bDefaultsScaled = true;
  if (!m_bTextPaddingSet) m_rcTextPadding = m_pManager->Scale(m_rcTextPadding);
  if (!m_bItemHeightSet) m_iItemHeight = m_pManager->Scale(m_iItemHeight);
  if (!m_bDropHeightSet) m_iDropHeight = m_pManager->Scale(m_iDropHeight);
  if (!m_bItemTextPaddingSet) {
    m_rcItemTextPadding = m_pManager->Scale(m_rcItemTextPadding);
    for (int i = 0; i < GetCount(); ++i) {
      if (auto* item = static_cast<CListLabelElementUI*>(GetItemAt(i)->GetInterface(L"ListLabelElement"))) {
        item->SetTextPadding(m_rcItemTextPadding);
      }
    }
  }
}

void CComboUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  CDuiString name(pstrName);
  DWORD color;
  RECT rc;
  int n;
  if (name == L"normalimage") {
    m_sNormalImage = pstrValue;
  } else if (name == L"hotimage") {
    m_sHotImage = pstrValue;
  } else if (name == L"pushedimage") {
    m_sPushedImage = pstrValue;
  } else if (name == L"disabledimage") {
    m_sDisabledImage = pstrValue;
  } else if (name == L"font") {
    if (ParseInt(pstrValue, &n)) m_iFont = n;
  } else if (name == L"textcolor") {
    if (ParseColor(pstrValue, &color)) m_dwTextColor = color;
  } else if (name == L"textpadding") {
    if (ParseRect(pstrValue, &rc)) m_rcTextPadding = rc, m_bTextPaddingSet = true;
  } else if (name == L"itemheight") {
    if (ParseInt(pstrValue, &n) && n > 0) m_iItemHeight = n, m_bItemHeightSet = true;
  } else if (name == L"dropheight") {
    if (ParseInt(pstrValue, &n) && n > 0) m_iDropHeight = n, m_bDropHeightSet = true;
  } else if (name == L"itemfont") {
    if (ParseInt(pstrValue, &n)) m_iItemFont = n;
  } else if (name == L"itemtextcolor") {
    if (ParseColor(pstrValue, &color)) m_dwItemTextColor = color;
  } else if (name == L"itemtextpadding") {
    if (ParseRect(pstrValue, &rc)) m_rcItemTextPadding = rc, m_bItemTextPaddingSet = true;
  } else if (name == L"dropbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwDropBkColor = color;
  } else if (name == L"itemhotbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwItemHotBkColor = color;
  } else if (name == L"itemselectedbkcolor") {
    if (ParseColor(pstrValue, &color)) m_dwItemSelectedBkColor = color;
  } else if (name == L"selectedid" || name == L"cursel") {
    if (ParseInt(pstrValue, &n)) m_iCurSel = n;
  } else {
    CContainerUI::SetAttribute(pstrName, pstrValue);
  }
}

}  // namespace DuiLib
