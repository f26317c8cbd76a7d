#pragma once
// What the skinned windows share: building the skin, the tail of HandleMessage and the hit-test
// rule that gives the borderless ones sizing edges and a draggable caption.

#include <windows.h>

#include "compat/duilib/duilib.h"

// Binds the paint manager to the window, builds the skin file into it and, when notifier is not
// null, sends the skin's notifications to it. False when the skin cannot be built: nothing is
// attached and the caller writes its own log line.
bool BuildSkin(HWND wnd, DuiLib::CPaintManagerUI& manager, LPCTSTR skin,
               DuiLib::INotifyUI* notifier);

// The end of a window's HandleMessage for the messages its own cases did not take: the paint
// manager's answer, else the base window's.
template <typename Window>
LRESULT SkinOrBaseMessage(Window* window, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (window->PaintManager().MessageHandler(uMsg, wParam, lParam, result)) return result;
  return window->DuiLib::CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Sizing edges (when not maximised) from the skin's size box; inside the skin's caption
// rectangle HTCAPTION over a control that is not `clickable`; everything else HTCLIENT.
// lParam is WM_NCHITTEST's (screen coordinates).
LRESULT BorderlessNcHitTest(HWND wnd, DuiLib::CPaintManagerUI& manager, LPARAM lParam,
                            bool (*clickable)(DuiLib::CControlUI* control));

// The dialogs' rule: "Button", "Option" and "Text" controls in the caption stay clickable.
LRESULT DialogNcHitTest(HWND wnd, DuiLib::CPaintManagerUI& manager, LPARAM lParam);

// The skin's control of that name when it is of class T (or derived), else null.
template <typename T>
T* FindControlAs(DuiLib::CPaintManagerUI& manager, LPCTSTR name) {
  return dynamic_cast<T*>(manager.FindControl(name));
}

// The same hit test for a window object that exposes its paint manager.
template <typename Window>
LRESULT DialogNcHitTest(Window* window, LPARAM lParam) {
  return DialogNcHitTest(window->GetHWND(), window->PaintManager(), lParam);
}
