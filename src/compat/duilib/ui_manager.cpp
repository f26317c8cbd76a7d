/*
 * Runs one window's control tree: it turns window messages into control events, lays out and
 * paints the tree, and owns the fonts, images and timers the controls use. MessageHandler is the
 * entry point; it finds the target by position, press or focus and passes it to SendEvent, while
 * SendNotify reports to registered listeners. Init must supply the window before messages, timers
 * or layout have any effect, and AttachDialog then hands over the root. Controls are held as raw
 * pointers, so ReapObjects has to run for each dying control. Fonts and images are looked up per
 * window first, then in maps shared by all managers.
 */
#include "compat/duilib/ui_manager.h"

#include <windowsx.h>

#include <algorithm>

#include "compat/duilib/ui_container.h"
#include "compat/duilib/ui_control.h"
#include "compat/duilib/ui_render.h"
#include "utils/kr_env.h"
#include "utils/kr_log.h"

namespace DuiLib {

HINSTANCE CPaintManagerUI::s_hInstance = nullptr;
CDuiString CPaintManagerUI::s_resourcePath;
UINT CPaintManagerUI::s_uDefaultDpi = 0;
// Destroying a manager leaves the shared fonts and images in place, since other windows may be
// using them.
CPaintManagerUI::FontMap CPaintManagerUI::s_sharedFonts;
CPaintManagerUI::ImageMap CPaintManagerUI::s_sharedImages;

namespace {

const wchar_t kDefaultFontFace[] = L"Microsoft YaHei UI";
const int kDefaultFontSize = 12;

// Accepts a drive letter or a double backslash. A path with one leading backslash counts as
// relative and gets the resource path in front.
bool IsAbsolutePath(const wchar_t* p) {
  return p && ((p[0] && p[1] == L':') || (p[0] == L'\\' && p[1] == L'\\'));
}

// The scaled copies are deleted for every image, the main bitmap only when bOwned is set. The
// record itself belongs to the map's smart pointer.
void ReleaseImage(TImageInfo* info) {
  if (!info) return;
  for (const TScaledPatch& p : info->scaled) ::DeleteObject(p.hBitmap);
  info->scaled.clear();
  if (info->bOwned && info->hBitmap) ::DeleteObject(info->hBitmap);
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  RemoveAllTimers();
  // Control destructors call back into ReapObjects, so the tree goes first.
  delete m_pRoot;
  m_pRoot = nullptr;
  for (auto& [id, font] : m_fonts) ReleaseFont(font.get());
  for (auto& [key, font] : m_markupFonts) ReleaseFont(font.get());
  ReleaseFont(m_defaultFont.get());
  RemoveAllImages();
  // GDI will not delete a bitmap that is selected into a device context, so the old one is put
  // back first.
  if (m_hDcOffscreen) {
    ::SelectObject(m_hDcOffscreen, m_hbmpOffscreenOld);
    ::DeleteDC(m_hDcOffscreen);
  }
  if (m_hbmpOffscreen) ::DeleteObject(m_hbmpOffscreen);
}

HINSTANCE CPaintManagerUI::GetInstance() {
  return s_hInstance ? s_hInstance : ::GetModuleHandleW(nullptr);
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) { s_hInstance = hInst; }

CDuiString CPaintManagerUI::GetInstancePath() {
  wchar_t path[MAX_PATH * 4] = {};
  DWORD n = ::GetModuleFileNameW(GetInstance(), path, static_cast<DWORD>(std::size(path)));
  // A result as large as the buffer means the path was cut off, so it is treated as a failure.
  if (n == 0 || n >= std::size(path)) return CDuiString();
  CDuiString p(path);
  int slash = -1;
  for (int i = 0; i < p.GetLength(); ++i) {
    if (p.GetAt(i) == L'\\' || p.GetAt(i) == L'/') slash = i;
  }
  // The separator stays in the result: "C:\app\a.exe" gives "C:\app\".
  return p.Left(slash + 1);
}

CDuiString CPaintManagerUI::GetResourcePath() { return s_resourcePath; }

// A trailing separator is ensured because AddImage appends the image name directly.
void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) {
  s_resourcePath = pStrPath;
  if (!s_resourcePath.IsEmpty()) {
    wchar_t last = s_resourcePath.GetAt(s_resourcePath.GetLength() - 1);
    if (last != L'\\' && last != L'/') s_resourcePath += L'\\';
  }
}

void CPaintManagerUI::MessageLoop() {
  MSG msg = {};
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void CPaintManagerUI::Init(HWND hWnd) { m_hWndPaint = hWnd; }

namespace {
// A value no display has counts as 96: unscaled.
UINT ValidDpi(UINT dpi) { return dpi >= 24 && dpi <= 960 ? dpi : 96; }
}  // namespace

UINT CPaintManagerUI::GetSystemDpi() {
  // A system-DPI-aware process keeps the DPI it started with, so one reading serves all windows.
  static const UINT dpi = ValidDpi(kr::OSDpi());
  return dpi;
}

// Zero removes the override. Managers that have already settled on a DPI keep it.
void CPaintManagerUI::SetDefaultDpi(UINT dpi) { s_uDefaultDpi = dpi ? ValidDpi(dpi) : 0; }

UINT CPaintManagerUI::GetDpi() const {
  // Fixed at the first use, with SetDpi ahead of the process default and that ahead of the system
  // value.
  if (!m_uDpi) m_uDpi = s_uDefaultDpi ? s_uDefaultDpi : GetSystemDpi();
  return m_uDpi;
}

// Fonts are scaled when they are made, so existing ones keep their old size after this call.
void CPaintManagerUI::SetDpi(UINT dpi) { m_uDpi = ValidDpi(dpi); }

// MulDiv rounds to the nearest integer: at 144 DPI 12 becomes 18 and 5 becomes 8 (from 7.5).
int CPaintManagerUI::Scale(int value) const {
  UINT dpi = GetDpi();
  return dpi == 96 ? value : ::MulDiv(value, static_cast<int>(dpi), 96);
}

SIZE CPaintManagerUI::Scale(SIZE value) const { return SIZE{Scale(value.cx), Scale(value.cy)}; }

RECT CPaintManagerUI::Scale(const RECT& value) const {
  return RECT{Scale(value.left), Scale(value.top), Scale(value.right), Scale(value.bottom)};
}

// Takes ownership of pControl, which must come from new because the manager deletes it. Attaching
// the current root again keeps it and just initialises and lays it out once more.
bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
  if (!pControl) return false;
  if (m_pRoot && m_pRoot != pControl) {
    CControlUI* old = m_pRoot;
    // Cleared before the delete so that lookups made by running destructors do not walk a tree
    // that is being torn down.
    m_pRoot = nullptr;
    delete old;
  }
  m_pFocus = m_pEventHover = m_pEventClick = nullptr;
  m_pRoot = pControl;
  InitControls(pControl, nullptr);
  UpdateLayout();
  return true;
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
  if (!pControl) return false;
  pControl->SetManager(this, pParent ? pParent : pControl->GetParent(), true);
  return true;
}

// Drops every raw pointer the manager holds to a dying control. No killfocus or leave event is
// sent, as the control can no longer handle one. Event code here relies on these resets to notice
// that a handler destroyed its target.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
  if (!pControl) return;
  if (m_pFocus == pControl) m_pFocus = nullptr;
  if (m_pEventHover == pControl) m_pEventHover = nullptr;
  if (m_pEventClick == pControl) {
    m_pEventClick = nullptr;
    ReleaseCapture();
  }
  if (m_pRoot == pControl) m_pRoot = nullptr;
  KillTimer(pControl);
  for (auto& [name, group] : m_optionGroups) {
    group.erase(std::remove(group.begin(), group.end(), pControl), group.end());
  }
}

bool CPaintManagerUI::AddNotifier(INotifyUI* pNotifier) {
  if (!pNotifier) return false;
  // Duplicates are refused, so a listener is called once per notification.
  if (std::find(m_notifiers.begin(), m_notifiers.end(), pNotifier) != m_notifiers.end()) return false;
  m_notifiers.push_back(pNotifier);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pNotifier) {
  auto it = std::find(m_notifiers.begin(), m_notifiers.end(), pNotifier);
  if (it == m_notifiers.end()) return false;
  m_notifiers.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg) {
  msg.ptMouse = m_ptLastMousePos;
  msg.dwTimestamp = ::GetTickCount();
  // A notifier may remove itself or others while being called.
  std::vector<INotifyUI*> targets = m_notifiers;
  for (INotifyUI* n : targets) {
    // A listener removed during the loop is skipped; one added during it first hears the next
    // notification.
    if (std::find(m_notifiers.begin(), m_notifiers.end(), n) != m_notifiers.end()) n->Notify(msg);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam,
                                 LPARAM lParam) {
  TNotifyUI msg;
  msg.sType = pstrMessage;
  msg.pSender = pControl;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg);
}

namespace {

// Searches depth first, parent before children, so the first match in tree order wins when names
// repeat. A control that does not offer the container interface ends its branch.
CControlUI* FindByName(CControlUI* c, const wchar_t* name) {
  if (!c) return nullptr;
  if (c->GetName() == name) return c;
  auto* box = static_cast<IContainerUI*>(c->GetInterface(L"IContainer"));
  if (!box) return nullptr;
  for (int i = 0; i < box->GetCount(); ++i) {
    if (CControlUI* found = FindByName(box->GetItemAt(i), name)) return found;
  }
  return nullptr;
}

}  // namespace

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
  // An empty name would otherwise match the first control that has no name.
  if (!pstrName || !*pstrName) return nullptr;
  return FindByName(m_pRoot, pstrName);
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  return m_pRoot ? m_pRoot->FindControlAt(pt) : nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const {
  if (!pstrName || !*pstrName) return nullptr;
  return FindByName(pParent ? pParent : m_pRoot, pstrName);
}

// True means the message is finished and lRes is its result. False leaves it to the caller's
// further processing, even when a control has already received an event for it.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (!m_hWndPaint) return false;
  switch (uMsg) {
    case WM_PAINT:
      OnPaint();
      lRes = 0;
      return true;
    // The caller supplies the device context in wParam, so the whole client area is drawn straight
    // into it without the off-screen bitmap.
    case WM_PRINTCLIENT: {
      RECT rc;
      ::GetClientRect(m_hWndPaint, &rc);
      PaintTo(reinterpret_cast<HDC>(wParam), rc);
      lRes = 0;
      return true;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased; PaintTo fills it off-screen, which avoids flicker.
      lRes = 1;
      return true;
    case WM_SIZE:
      OnSize();
      return false;
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
      // A limit of zero or less leaves the system's own value in place.
      if (m_szMinWindow.cx > 0) mmi->ptMinTrackSize.x = m_szMinWindow.cx;
      if (m_szMinWindow.cy > 0) mmi->ptMinTrackSize.y = m_szMinWindow.cy;
      if (m_szMaxWindow.cx > 0) mmi->ptMaxTrackSize.x = m_szMaxWindow.cx;
      if (m_szMaxWindow.cy > 0) mmi->ptMaxTrackSize.y = m_szMaxWindow.cy;
      return false;
    }
    case WM_MOUSEMOVE:
      return OnMouseMove(PointFromLParam(lParam));
    case WM_MOUSELEAVE:
      // Leave tracking is one-shot in Windows, so the next mouse move has to request it again.
      m_bMouseTracking = false;
      // While a button is held the hover control is kept, since the pressed control still receives
      // the mouse moves.
      if (m_pEventHover && !m_pEventClick) {
        CControlUI* hover = m_pEventHover;
        m_pEventHover = nullptr;
        SendEvent(hover, UIEVENT_MOUSELEAVE, m_ptLastMousePos);
      }
      return false;
    case WM_LBUTTONDOWN:
      return OnButtonDown(PointFromLParam(lParam), wParam, UIEVENT_BUTTONDOWN);
    case WM_LBUTTONDBLCLK:
      return OnButtonDown(PointFromLParam(lParam), wParam, UIEVENT_DBLCLICK);
    case WM_LBUTTONUP:
      return OnButtonUp(PointFromLParam(lParam), wParam);
    case WM_RBUTTONDOWN: {
      POINT pt = PointFromLParam(lParam);
      m_ptLastMousePos = pt;
      if (CControlUI* hit = FindControl(pt)) SendEvent(hit, UIEVENT_RBUTTONDOWN, pt, wParam);
      return false;
    }
    case WM_MOUSEWHEEL: {
      // Wheel messages carry screen coordinates, unlike the other mouse messages handled here, and
      // need converting before the hit test.
      POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ::ScreenToClient(m_hWndPaint, &pt);
      if (CControlUI* hit = FindControl(pt)) SendEvent(hit, UIEVENT_SCROLLWHEEL, pt, wParam);
      return false;
    }
    case WM_CAPTURECHANGED:
      // Another window has taken the capture. Without this reset a later ReleaseCapture would take
      // it away from that window.
      if (reinterpret_cast<HWND>(lParam) != m_hWndPaint) m_bMouseCapture = false;
      return false;
    case WM_SETCURSOR:
      return OnSetCursor(lParam, lRes);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return OnKey(UIEVENT_KEYDOWN, wParam, lParam);
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return OnKey(UIEVENT_KEYUP, wParam, lParam);
    case WM_CHAR:
      return OnKey(UIEVENT_CHAR, wParam, lParam);
    case WM_TIMER:
      if (OnTimer(wParam)) {
        lRes = 0;
        return true;
      }
      return false;
    case WM_DESTROY:
      RemoveAllTimers();
      return false;
    default:
      return false;
  }
}

void CPaintManagerUI::SendEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam,
                                LPARAM lParam, wchar_t key) {
  if (!pControl) return;
  TEventUI event;
  event.Type = type;
  event.pSender = pControl;
  event.dwTimestamp = ::GetTickCount();
  event.ptMouse = pt;
  event.chKey = key;
  event.wParam = wParam;
  event.lParam = lParam;
  // A negative key state means the high bit is set, which is how Windows reports a key held down.
  if (::GetKeyState(VK_CONTROL) < 0) event.wKeyState |= MK_CONTROL;
  if (::GetKeyState(VK_SHIFT) < 0) event.wKeyState |= MK_SHIFT;
  pControl->Event(event);
}

void CPaintManagerUI::OnPaint() {
  // Done before BeginPaint because the layout invalidates the whole client area; that way it
  // becomes part of this paint instead of causing another.
  if (m_bUpdateNeeded) UpdateLayout();
  PAINTSTRUCT ps;
  HDC hdc = ::BeginPaint(m_hWndPaint, &ps);
  RECT client;
  ::GetClientRect(m_hWndPaint, &client);
  int w = client.right - client.left, h = client.bottom - client.top;
  // A window with no area still goes through BeginPaint and EndPaint, otherwise Windows would keep
  // sending WM_PAINT.
  if (w > 0 && h > 0) {
    // The buffer is kept between paints and rebuilt when the client size changes. The old bitmap
    // is deselected before it is deleted.
    if (!m_hDcOffscreen || m_szOffscreen.cx != w || m_szOffscreen.cy != h) {
      if (m_hDcOffscreen) {
        ::SelectObject(m_hDcOffscreen, m_hbmpOffscreenOld);
        ::DeleteDC(m_hDcOffscreen);
      }
      if (m_hbmpOffscreen) ::DeleteObject(m_hbmpOffscreen);
      m_hDcOffscreen = ::CreateCompatibleDC(hdc);
      m_hbmpOffscreen = CRenderEngine::CreateARGB32Bitmap(hdc, w, h, nullptr);
      m_hbmpOffscreenOld = m_hDcOffscreen && m_hbmpOffscreen
                               ? ::SelectObject(m_hDcOffscreen, m_hbmpOffscreen)
                               : nullptr;
      m_szOffscreen = SIZE{w, h};
    }
    if (m_hDcOffscreen && m_hbmpOffscreen) {
      PaintTo(m_hDcOffscreen, ps.rcPaint);
      ::BitBlt(hdc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, m_hDcOffscreen, ps.rcPaint.left,
               ps.rcPaint.top, SRCCOPY);
    } else {
      // Without a buffer the window is still drawn, directly and possibly with flicker.
      PaintTo(hdc, ps.rcPaint);
    }
  }
  ::EndPaint(m_hWndPaint, &ps);
}

void CPaintManagerUI::PaintTo(HDC hDC, const RECT& rcPaint) {
  int saved = ::SaveDC(hDC);
  ::IntersectClipRect(hDC, rcPaint.left, rcPaint.top, rcPaint.right, rcPaint.bottom);
  // What no control paints is black.
  ::FillRect(hDC, &rcPaint, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  if (m_pRoot) m_pRoot->DoPaint(hDC, rcPaint);
  ::RestoreDC(hDC, saved);
}

void CPaintManagerUI::OnSize() {
  ApplyRoundCorner();
  UpdateLayout();
}

void CPaintManagerUI::ApplyRoundCorner() {
  if (m_szRoundCorner.cx <= 0 && m_szRoundCorner.cy <= 0) return;
  RECT rc;
  ::GetWindowRect(m_hWndPaint, &rc);
  HRGN rgn = nullptr;
  // A maximised window gets a null region, which makes it rectangular again.
  if (!::IsZoomed(m_hWndPaint)) {
    // One pixel is added each way because GDI regions leave out their right and bottom edges.
    rgn = ::CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1,
                               m_szRoundCorner.cx, m_szRoundCorner.cy);
  }
  // The window owns the region from here on.
  ::SetWindowRgn(m_hWndPaint, rgn, TRUE);
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
  m_szRoundCorner = SIZE{cx, cy};
  if (m_hWndPaint) ApplyRoundCorner();
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }

void CPaintManagerUI::SetMaxInfo(int cx, int cy) { m_szMaxWindow = SIZE{cx, cy}; }

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  // The size is remembered even when there is no window yet to resize.
  m_szInitWindowSize = SIZE{cx, cy};
  if (m_hWndPaint && cx > 0 && cy > 0) {
    ::SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
}

// Defers the layout to the next paint, so many changes in a row cost a single layout pass.
// UpdateLayout does it at once.
void CPaintManagerUI::NeedUpdate() {
  m_bUpdateNeeded = true;
  Invalidate();
}

void CPaintManagerUI::UpdateLayout() {
  // Cleared before SetPos runs, so that a request raised by a control during the layout survives
  // for the next paint.
  m_bUpdateNeeded = false;
  if (!m_pRoot || !m_hWndPaint) return;
  RECT rc;
  ::GetClientRect(m_hWndPaint, &rc);
  m_pRoot->SetPos(rc, false);
  Invalidate();
}

void CPaintManagerUI::Invalidate() {
  if (m_hWndPaint) ::InvalidateRect(m_hWndPaint, nullptr, FALSE);
}

void CPaintManagerUI::Invalidate(const RECT& rcItem) {
  if (m_hWndPaint) ::InvalidateRect(m_hWndPaint, &rcItem, FALSE);
}

bool CPaintManagerUI::OnMouseMove(POINT pt) {
  m_ptLastMousePos = pt;
  if (!m_bMouseTracking) {
    TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, m_hWndPaint, 0};
    m_bMouseTracking = ::TrackMouseEvent(&tme) != FALSE;
  }
  CControlUI* hit = FindControl(pt);
  if (hit != m_pEventHover) {
    CControlUI* old = m_pEventHover;
    // Updated before the events go out, and read again after the leave event, because a handler
    // may destroy the newly hovered control and ReapObjects then sets this to null.
    m_pEventHover = hit;
    if (old) SendEvent(old, UIEVENT_MOUSELEAVE, pt);
    if (m_pEventHover) SendEvent(m_pEventHover, UIEVENT_MOUSEENTER, pt);
  }
  // A pressed control keeps getting the moves when the pointer is outside it, which is what
  // dragging needs.
  CControlUI* target = m_pEventClick ? m_pEventClick : m_pEventHover;
  if (target) SendEvent(target, UIEVENT_MOUSEMOVE, pt);
  return false;
}

bool CPaintManagerUI::OnButtonDown(POINT pt, WPARAM keys, int eventType) {
  m_ptLastMousePos = pt;
  if (::GetFocus() != m_hWndPaint) ::SetFocus(m_hWndPaint);
  CControlUI* hit = FindControl(pt);
  if (!hit) return false;
  // Recorded before the focus changes. Focus handlers may destroy the control, and the check
  // before SendEvent catches that because ReapObjects clears the pointer.
  m_pEventClick = hit;
  if (hit->IsEnabled()) hit->SetFocus();
  SetCapture();
  if (m_pEventClick) SendEvent(m_pEventClick, eventType, pt, keys);
  return false;
}

bool CPaintManagerUI::OnButtonUp(POINT pt, WPARAM keys) {
  m_ptLastMousePos = pt;
  ReleaseCapture();
  // The release goes to the control that was pressed, wherever the pointer is now. The member is
  // cleared first, so handlers already see the press as over.
  CControlUI* pressed = m_pEventClick;
  m_pEventClick = nullptr;
  if (!pressed) return false;
  SendEvent(pressed, UIEVENT_BUTTONUP, pt, keys);
  return false;
}

bool CPaintManagerUI::OnSetCursor(LPARAM lParam, LRESULT& lRes) {
  if (LOWORD(lParam) != HTCLIENT) return false;
  POINT pt;
  ::GetCursorPos(&pt);
  ::ScreenToClient(m_hWndPaint, &pt);
  CControlUI* hit = FindControl(pt);
  // Returning false lets the window choose the cursor for controls that do not set one.
  if (!hit || !(hit->GetControlFlags() & UIFLAG_SETCURSOR)) return false;
  SendEvent(hit, UIEVENT_SETCURSOR, pt);
  lRes = TRUE;
  return true;
}

bool CPaintManagerUI::OnKey(int eventType, WPARAM wParam, LPARAM lParam) {
  if (!m_pFocus) return false;
  // For WM_CHAR the last argument is the typed character; for key messages it is just the virtual
  // key code converted.
  SendEvent(m_pFocus, eventType, m_ptLastMousePos, wParam, lParam, static_cast<wchar_t>(wParam));
  return false;
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
  if (pControl == m_pFocus) return;
  // A control attached to another manager is ignored, since its events would belong to a different
  // window.
  if (pControl && pControl->GetManager() != this) return;
  CControlUI* old = m_pFocus;
  // Changed before any event is sent, so a killfocus handler sees the new owner and a repeated
  // call for the same control returns at once.
  m_pFocus = pControl;
  if (old) {
    SendEvent(old, UIEVENT_KILLFOCUS, m_ptLastMousePos);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  // A killfocus handler may have moved the focus on.
  if (m_pFocus && m_pFocus == pControl) {
    SendEvent(pControl, UIEVENT_SETFOCUS, m_ptLastMousePos);
    // Checked again because the setfocus event may itself have moved the focus or destroyed the
    // control.
    if (m_pFocus == pControl) SendNotify(pControl, DUI_MSGTYPE_SETFOCUS);
  }
}

// Maps a control's own timer number to an id unique in the window, so two controls can both use
// timer 1. Calling it again for the same pair restarts that timer with the new interval.
bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
  if (!pControl || !m_hWndPaint) return false;
  for (const Timer& t : m_timers) {
    if (t.control == pControl && t.localId == nTimerID) {
      return ::SetTimer(m_hWndPaint, t.winId, uElapse, nullptr) != 0;
    }
  }
  UINT_PTR id = m_nextTimerId++;
  if (::SetTimer(m_hWndPaint, id, uElapse, nullptr) == 0) {
    LOG_ERROR("SetTimer failed, last error {}", ::GetLastError());
    return false;
  }
  m_timers.push_back(Timer{pControl, nTimerID, id});
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->control == pControl && it->localId == nTimerID) {
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, it->winId);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->control == pControl) {
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, it->winId);
      // erase returns the next element, so the iterator is advanced only in the other branch.
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  for (const Timer& t : m_timers) {
    if (m_hWndPaint) ::KillTimer(m_hWndPaint, t.winId);
  }
  m_timers.clear();
}

bool CPaintManagerUI::OnTimer(WPARAM id) {
  for (const Timer& t : m_timers) {
    if (t.winId == id) {
      // The control gets its own number back in wParam, not the window's id. The loop ends here
      // because the handler may add or kill timers, which would invalidate the iteration.
      SendEvent(t.control, UIEVENT_TIMER, m_ptLastMousePos, t.localId);
      return true;
    }
  }
  // An unknown id is left to the caller, so the window can run timers of its own.
  return false;
}

void CPaintManagerUI::SetCapture() {
  ::SetCapture(m_hWndPaint);
  m_bMouseCapture = true;
}

void CPaintManagerUI::ReleaseCapture() {
  if (m_bMouseCapture) {
    // The flag is cleared first because the system sends WM_CAPTURECHANGED during the call.
    m_bMouseCapture = false;
    ::ReleaseCapture();
  }
}

bool CPaintManagerUI::AddOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl) {
  if (!pStrGroupName || !*pStrGroupName || !pControl) return false;
  auto& group = m_optionGroups[pStrGroupName];
  if (std::find(group.begin(), group.end(), pControl) == group.end()) group.push_back(pControl);
  return true;
}

// Null means the group was never created; a group whose members have all left yields an empty
// list. The pointer refers to the live list, which changes as controls are added, removed or
// destroyed.
const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(LPCTSTR pStrGroupName) const {
  auto it = m_optionGroups.find(pStrGroupName ? pStrGroupName : L"");
  return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl) {
  auto it = m_optionGroups.find(pStrGroupName ? pStrGroupName : L"");
  if (it == m_optionGroups.end()) return;
  auto& g = it->second;
  g.erase(std::remove(g.begin(), g.end(), pControl), g.end());
}

void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList) {
  if (!pStrControlName || !pStrControlAttrList) return;
  m_defaultAttrs[pStrControlName] = pStrControlAttrList;
}

LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR pStrControlName) const {
  auto it = m_defaultAttrs.find(pStrControlName ? pStrControlName : L"");
  // The returned text belongs to the map and is valid until the list for this control name is
  // replaced.
  return it == m_defaultAttrs.end() ? nullptr : it->second.c_str();
}

TFontInfo* CPaintManagerUI::MakeFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline,
                                     bool bItalic) {
  LOGFONTW lf = {};
  // A negative height asks for character height rather than cell height. Size 12 at 144 DPI gives
  // -18, while iSize below keeps the unscaled 12.
  lf.lfHeight = -Scale(nSize);
  lf.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
  lf.lfUnderline = bUnderline;
  lf.lfItalic = bItalic;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  // Longer names are cut to LF_FACESIZE - 1 characters, and the cut name is what sFontName stores.
  lstrcpynW(lf.lfFaceName, pStrFontName ? pStrFontName : kDefaultFontFace, LF_FACESIZE);
  HFONT font = ::CreateFontIndirectW(&lf);
  if (!font) {
    LOG_ERROR("CreateFontIndirectW failed, last error {}", ::GetLastError());
    return nullptr;
  }
  auto* info = new TFontInfo;
  info->hFont = font;
  info->sFontName = lf.lfFaceName;
  info->iSize = nSize;
  info->bBold = bBold;
  info->bUnderline = bUnderline;
  info->bItalic = bItalic;
  HDC dc = ::GetDC(m_hWndPaint);
  HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextMetricsW(dc, &info->tm);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWndPaint, dc);
  return info;
}

// Frees the GDI handle only; the record is deleted by the smart pointer that holds it.
void CPaintManagerUI::ReleaseFont(TFontInfo* info) {
  if (info && info->hFont) ::DeleteObject(info->hFont);
}

HFONT CPaintManagerUI::AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline,
                               bool bItalic, bool bShared) {
  // The new font is made first, so a failure leaves the font under this id untouched. On success
  // the old handle is deleted, and any copy of it becomes invalid.
  TFontInfo* info = MakeFont(pStrFontName, nSize, bBold, bUnderline, bItalic);
  if (!info) return nullptr;
  FontMap& map = bShared ? s_sharedFonts : m_fonts;
  auto it = map.find(id);
  if (it != map.end()) ReleaseFont(it->second.get());
  map[id].reset(info);
  return info->hFont;
}

bool CPaintManagerUI::RemoveFont(int id) {
  auto it = m_fonts.find(id);
  if (it == m_fonts.end()) return false;
  ReleaseFont(it->second.get());
  m_fonts.erase(it);
  return true;
}

TFontInfo* CPaintManagerUI::GetDefaultFontInfo() {
  if (!m_defaultFont) {
    m_defaultFont.reset(MakeFont(kDefaultFontFace, kDefaultFontSize, false, false, false));
  }
  return m_defaultFont.get();
}

void CPaintManagerUI::SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline,
                                     bool bItalic) {
  TFontInfo* info = MakeFont(pStrFontName, nSize, bBold, bUnderline, bItalic);
  if (!info) return;
  ReleaseFont(m_defaultFont.get());
  m_defaultFont.reset(info);
}

// The window's fonts hide shared ones with the same id. An id found in neither map, such as an
// unregistered -1, gives the default font, so null is returned only if that could not be created.
TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
  auto it = m_fonts.find(id);
  if (it != m_fonts.end()) return it->second.get();
  it = s_sharedFonts.find(id);
  if (it != s_sharedFonts.end()) return it->second.get();
  return GetDefaultFontInfo();
}

TFontInfo* CPaintManagerUI::GetFontInfo(HFONT hFont) {
  for (auto* map : {&m_fonts, &s_sharedFonts}) {
    for (auto& [id, info] : *map) {
      if (info->hFont == hFont) return info.get();
    }
  }
  for (auto& [key, info] : m_markupFonts) {
    if (info->hFont == hFont) return info.get();
  }
  // The default font is not compared above, but its handle still leads to its own record here.
  return GetDefaultFontInfo();
}

HFONT CPaintManagerUI::GetFont(int id) {
  TFontInfo* info = GetFontInfo(id);
  return info ? info->hFont : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

HFONT CPaintManagerUI::GetFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline,
                               bool bItalic) {
  CDuiString key;
  // Bold Arial at size 14 gives the key "Arial|14|100". A cached font lives as long as the
  // manager, so repeated paints do not create new handles.
  key.Format(L"%s|%d|%d%d%d", pStrFontName ? pStrFontName : L"", nSize, bBold, bUnderline, bItalic);
  auto it = m_markupFonts.find(key.str());
  if (it != m_markupFonts.end()) return it->second->hFont;
  TFontInfo* info = MakeFont(pStrFontName, nSize, bBold, bUnderline, bItalic);
  if (!info) return nullptr;
  m_markupFonts[key.str()].reset(info);
  return info->hFont;
}

const TImageInfo* CPaintManagerUI::GetImage(LPCTSTR bitmap) {
  if (!bitmap) return nullptr;
  auto it = m_images.find(bitmap);
  if (it != m_images.end()) return it->second.get();
  it = s_sharedImages.find(bitmap);
  return it == s_sharedImages.end() ? nullptr : it->second.get();
}

const TImageInfo* CPaintManagerUI::GetImageEx(LPCTSTR bitmap) {
  const TImageInfo* image = GetImage(bitmap);
  // A failed load is not remembered, so a missing file is tried again on each call.
  return image ? image : AddImage(bitmap);
}

const TImageInfo* CPaintManagerUI::AddImage(LPCTSTR bitmap, bool bShared) {
  if (!bitmap || !*bitmap) return nullptr;
  CDuiString path = IsAbsolutePath(bitmap) ? CDuiString(bitmap) : GetResourcePath() + bitmap;
  std::unique_ptr<TImageInfo> image = CRenderEngine::LoadImage(path);
  if (!image) return nullptr;
  ImageMap& map = bShared ? s_sharedImages : m_images;
  // The key is the name as passed in, not the full path, so lookups must use the same spelling. A
  // new name gives an empty slot, which ReleaseImage accepts.
  auto& slot = map[bitmap];
  ReleaseImage(slot.get());
  slot = std::move(image);
  return slot.get();
}

// The caller keeps ownership of hBitmap and must keep it alive while the image is registered;
// removing the entry deletes its scaled copies but not this bitmap.
const TImageInfo* CPaintManagerUI::AddImage(LPCTSTR bitmap, HBITMAP hBitmap, int iWidth,
                                            int iHeight, bool bAlpha, bool bShared) {
  if (!bitmap || !*bitmap || !hBitmap || iWidth <= 0 || iHeight <= 0) return nullptr;
  auto image = std::make_unique<TImageInfo>();
  image->hBitmap = hBitmap;
  image->nX = iWidth;
  image->nY = iHeight;
  image->bAlpha = bAlpha;
  image->bOwned = false;
  ImageMap& map = bShared ? s_sharedImages : m_images;
  auto& slot = map[bitmap];
  ReleaseImage(slot.get());
  slot = std::move(image);
  return slot.get();
}

bool CPaintManagerUI::RemoveImage(LPCTSTR bitmap, bool bShared) {
  ImageMap& map = bShared ? s_sharedImages : m_images;
  auto it = map.find(bitmap ? bitmap : L"");
  if (it == map.end()) return false;
  ReleaseImage(it->second.get());
  map.erase(it);
  return true;
}

// Covers this window's images only; shared ones are removed one by one through RemoveImage.
void CPaintManagerUI::RemoveAllImages() {
  for (auto& [name, image] : m_images) ReleaseImage(image.get());
  m_images.clear();
}

}  // namespace DuiLib
