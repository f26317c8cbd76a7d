#pragma once
// Real input for the window tests: mouse and keys through SendInput, the way the system delivers
// a user's, and a hook to act while a modal loop runs.

#include <windows.h>

#include <functional>
#include <string>

#include "compat/duilib/duilib.h"

namespace test {

// Moves the pointer to the screen point and clicks the left button there.
void ClickAt(POINT screen);
// Presses the left button at `from`, moves in steps to `to` and releases it there.
void DragFromTo(POINT from, POINT to);
// Presses the keys in order and releases them in reverse order (e.g. VK_MENU, VK_F4).
void PressKeys(std::initializer_list<WORD> keys);

// The centre of the control, in screen coordinates.
POINT ControlCenter(HWND wnd, DuiLib::CControlUI* control);

// Runs `action` on this thread as soon as a visible window of that class exists on it: from a
// timer, so it also runs while a modal loop of this thread waits. One pending action at a time.
void WhenShown(const wchar_t* className, std::function<void(HWND)> action);
// The window object bound to a toolkit window.
template <typename Window>
Window* WindowObject(HWND wnd) {
  return dynamic_cast<Window*>(
      reinterpret_cast<DuiLib::CWindowWnd*>(GetWindowLongPtrW(wnd, GWLP_USERDATA)));
}

// Whether the quit message waits in this thread's queue; removes it and gives its code.
bool TakeQuitMessage(int* code);

}  // namespace test
