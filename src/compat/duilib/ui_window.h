#pragma once
// CWindowWnd: a Win32 window bound to a C++ object. The object is bound to its handle once, at
// creation (lpCreateParams -> GWLP_USERDATA), and every message goes to HandleMessage.

#include <windows.h>

#include "compat/duilib/ui_string.h"

namespace DuiLib {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  // Not virtual: windows are released through their own type. A window still alive is unbound,
  // so late messages reach DefWindowProc instead of a released object.
  ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // Registers the class on first use and creates the window; HandleMessage sees WM_CREATE
  // before this returns. Null on failure.
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
              int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc,
              HMENU hMenu = nullptr);

  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  // Shows the window and runs a nested message loop with the owner disabled; afterwards the
  // owner is enabled again only if it was enabled before. Returns the value
  // given to Close, or 0 when the window went another way. A quit message ends the loop, destroys
  // the window and is posted again so that the outer loop ends too.
  UINT ShowModal();
  // Closes the window asynchronously (WM_CLOSE carries the result).
  void Close(UINT nRet = IDOK);
  // Centres over the owner when it is visible, else over the work area of the monitor.
  void CenterWindow();
  // Icon resource of the toolkit's instance (CPaintManagerUI::SetInstance).
  void SetIcon(UINT nRes);
  void ResizeClient(int cx = -1, int cy = -1);

  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

  virtual LPCTSTR GetWindowClassName() const = 0;
  // A system class to build on (e.g. L"EDIT"); null for a plain window.
  virtual LPCTSTR GetSuperClassName() const;
  virtual UINT GetClassStyle() const;
  // Default: the superclass' procedure or DefWindowProc.
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Called after WM_NCDESTROY, when the handle is gone. A window may delete itself here.
  virtual void OnFinalMessage(HWND hWnd);

 protected:
  bool RegisterWindowClass();
  bool RegisterSuperclass();
  static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  WNDPROC m_OldWndProc = ::DefWindowProcW;
};

}  // namespace DuiLib
