/*
 * Ties a window handle to a C++ object and routes the window's messages to its HandleMessage.
 * Create registers the class, plain or built on an existing one, and passes the object to
 * CreateWindowExW; WndProc stores it in the window's user data at WM_NCCREATE and looks it up for
 * later messages. At WM_NCDESTROY the link is cut and OnFinalMessage runs last. The remaining
 * methods act on the stored handle, and ShowModal runs its own message loop until the window is
 * gone.
 */
#include "compat/duilib/ui_window.h"

#include "compat/duilib/ui_manager.h"
#include "utils/kr_log.h"

namespace DuiLib {

namespace {

// Superclassed windows keep the system class' procedure here, per class name.
const wchar_t kSuperProcProp[] = L"DuiLibSuperProc";

}  // namespace

CWindowWnd::~CWindowWnd() {
  // Only the link is cut here; the window itself is not destroyed. With the user data at zero,
  // WndProc takes its unbound path, where a superclassed window still finds its original procedure
  // through the property.
  if (m_hWnd && ::IsWindow(m_hWnd)) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
  }
}

LPCTSTR CWindowWnd::GetSuperClassName() const { return nullptr; }

UINT CWindowWnd::GetClassStyle() const { return 0; }

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // m_OldWndProc is DefWindowProcW unless RegisterSuperclass replaced it, so overrides can pass
  // unhandled messages here for either kind of window.
  return ::CallWindowProcW(m_OldWndProc, m_hWnd, uMsg, wParam, lParam);
}

bool CWindowWnd::RegisterWindowClass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &CWindowWnd::WndProc;
  wc.hInstance = CPaintManagerUI::GetInstance();
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = GetWindowClassName();
  // Create registers again for every window, so an already existing class counts as success.
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    LOG_ERROR("RegisterClassExW failed, last error {}", ::GetLastError());
    return false;
  }
  return true;
}

bool CWindowWnd::RegisterSuperclass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  HINSTANCE inst = CPaintManagerUI::GetInstance();
  // The lookup tries system classes first (null instance), then classes registered by the
  // toolkit's instance.
  if (!::GetClassInfoExW(nullptr, GetSuperClassName(), &wc) &&
      !::GetClassInfoExW(inst, GetSuperClassName(), &wc)) {
    LOG_ERROR("GetClassInfoExW failed, last error {}", ::GetLastError());
    return false;
  }
  // Must be saved before the next line overwrites it. It is kept per object, so this has to run
  // for each new window even when the class is already registered.
  m_OldWndProc = wc.lpfnWndProc;
  // The other fields of wc, such as the extra window bytes, stay as the base class set them,
  // because its procedure may depend on them.
  wc.lpfnWndProc = &CWindowWnd::WndProc;
  wc.hInstance = inst;
  wc.lpszClassName = GetWindowClassName();
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    LOG_ERROR("RegisterClassExW failed, last error {}", ::GetLastError());
    return false;
  }
  return true;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle,
                        const RECT& rc, HMENU hMenu) {
  return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left,
                rc.bottom - rc.top, hMenu);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x,
                        int y, int cx, int cy, HMENU hMenu) {
  if (GetSuperClassName() ? !RegisterSuperclass() : !RegisterWindowClass()) return nullptr;
  // The last argument comes back to WndProc as lpCreateParams, so m_hWnd is already set while the
  // creation messages are handled.
  HWND hwnd = ::CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy,
                                hwndParent, hMenu, CPaintManagerUI::GetInstance(), this);
  if (!hwnd) {
    LOG_ERROR("CreateWindowExW failed, last error {}", ::GetLastError());
    m_hWnd = nullptr;
  }
  return hwnd;
}

LRESULT CALLBACK CWindowWnd::WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  if (uMsg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    self = static_cast<CWindowWnd*>(cs->lpCreateParams);
    if (self) {
      self->m_hWnd = hWnd;
      ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      // The original procedure is also stored on the window, where it stays reachable once the
      // object is no longer bound.
      if (self->GetSuperClassName()) {
        ::SetPropW(hWnd, kSuperProcProp, reinterpret_cast<HANDLE>(self->m_OldWndProc));
      }
    }
  } else {
    self = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  }
  // Reached after the object was unbound, and also for messages that arrive before WM_NCCREATE,
  // such as WM_GETMINMAXINFO.
  if (!self) {
    auto super = reinterpret_cast<WNDPROC>(::GetPropW(hWnd, kSuperProcProp));
    return super ? ::CallWindowProcW(super, hWnd, uMsg, wParam, lParam)
                 : ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
  // WM_NCDESTROY is the last message of a window. The handler runs while the binding still exists,
  // then the links are removed, and OnFinalMessage comes last because it may delete the object;
  // after it only the local r is used.
  if (uMsg == WM_NCDESTROY) {
    LRESULT r = self->HandleMessage(uMsg, wParam, lParam);
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
    ::RemovePropW(hWnd, kSuperProcProp);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hWnd);
    return r;
  }
  return self->HandleMessage(uMsg, wParam, lParam);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
  if (!::IsWindow(m_hWnd)) return;
  ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
  HWND hwnd = m_hWnd;
  if (!::IsWindow(hwnd)) return 0;
  UINT result = 0;
  HWND owner = ::GetWindow(hwnd, GW_OWNER);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  // An owner that was already disabled (another modal run over it) stays disabled afterwards:
  // enabling it would let the user act on it beside the dialog that disabled it.
  bool restoreOwner = owner && !::EnableWindow(owner, FALSE);
  // Clearing the flag makes this act once, so it can be called both when WM_CLOSE is seen and
  // after the loop.
  auto releaseOwner = [&] {
    if (!restoreOwner) return;
    restoreOwner = false;
    ::EnableWindow(owner, TRUE);
    if (::IsWindowVisible(owner)) ::SetFocus(owner);
  };
  MSG msg = {};
  bool quit = false;
  // The object may delete itself in OnFinalMessage: only the local handle is used in the loop.
  while (::IsWindow(hwnd)) {
    // The null window filter fetches messages for every window of this thread, so the others keep
    // painting while the dialog is open.
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; only the first is passed on to the
    // outer loop.
    if (got == 0 || got == -1) {
      quit = got == 0;
      break;
    }
    // Close posts WM_CLOSE, so it shows up in this queue with the result in wParam. A WM_CLOSE
    // that is sent goes straight to the window procedure and leaves the result at 0.
    if (msg.message == WM_CLOSE && msg.hwnd == hwnd) {
      result = static_cast<UINT>(msg.wParam);
      // Re-enable before the window goes so that activation returns to the owner.
      releaseOwner();
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // Covers a window destroyed without a posted WM_CLOSE, and a loop ended by a quit or an error.
  releaseOwner();
  if (quit) {
    // msg still holds WM_QUIT, whose wParam is the exit code posted again below.
    if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
    ::PostQuitMessage(static_cast<int>(msg.wParam));
  }
  return result;
}

void CWindowWnd::Close(UINT nRet) {
  if (!::IsWindow(m_hWnd)) return;
  ::PostMessageW(m_hWnd, WM_CLOSE, static_cast<WPARAM>(nRet), 0);
}

void CWindowWnd::CenterWindow() {
  if (!::IsWindow(m_hWnd)) return;
  RECT rc;
  ::GetWindowRect(m_hWnd, &rc);
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
  RECT area = mi.rcWork;
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  // A minimized owner has no useful position on screen, so the work area is kept in that case.
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &area);
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // With an owner from 100 to 900 and a width of 300, x is (100 + 900 - 300) / 2 = 350.
  int x = (area.left + area.right - w) / 2;
  int y = (area.top + area.bottom - h) / 2;
  // Keep the window on its monitor's work area.
  if (x + w > mi.rcWork.right) x = mi.rcWork.right - w;
  if (y + h > mi.rcWork.bottom) y = mi.rcWork.bottom - h;
  // Left and top are checked last so that they win for an oversized window: 2000 wide on a work
  // area of 0 to 1920 starts at -40, moves to -80, and ends at 0 with its top left corner visible.
  if (x < mi.rcWork.left) x = mi.rcWork.left;
  if (y < mi.rcWork.top) y = mi.rcWork.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT nRes) {
  if (!::IsWindow(m_hWnd)) return;
  HINSTANCE inst = CPaintManagerUI::GetInstance();
  auto load = [&](int metricX, int metricY) {
    // LR_SHARED leaves the icon owned by the system, so it must not be destroyed here.
    return static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(nRes), IMAGE_ICON,
                                           ::GetSystemMetrics(metricX),
                                           ::GetSystemMetrics(metricY), LR_DEFAULTCOLOR | LR_SHARED));
  };
  HICON big = load(SM_CXICON, SM_CYICON);
  HICON small = load(SM_CXSMICON, SM_CYSMICON);
  if (big) ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rc;
  if (!::GetClientRect(m_hWnd, &rc)) return;
  // A client rectangle starts at 0,0, so right and bottom are its width and height; -1 keeps the
  // current value. The frame is then added around it: with 8-pixel side borders, 400 becomes -8 to
  // 408, a width of 416.
  if (cx != -1) rc.right = cx;
  if (cy != -1) rc.bottom = cy;
  DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
  ::AdjustWindowRectEx(&rc, style, ::GetMenu(m_hWnd) != nullptr, exStyle);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The value only tells whether the message was queued; the handler's result is not available.
  return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

}  // namespace DuiLib
