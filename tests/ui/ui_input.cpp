/*
 * Feeds mouse and key events into the system's input queue and runs a stored action once a window
 * of a given class is visible. A test arms the action first and then opens its box; a thread
 * timer, served by the box's own modal loop, polls for the window and calls the action. The action
 * and its timer are globals, so a second arming before the first has fired replaces the pending
 * action.
 */
#include "ui/ui_input.h"

#include <vector>

namespace test {

namespace {

std::wstring g_className;
std::function<void(HWND)> g_action;
UINT_PTR g_timer = 0;

INPUT MouseInput(POINT screen, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // Absolute coordinates are 0..65535 across the primary screen.
  in.mi.dx = static_cast<LONG>((screen.x * 65536LL + w / 2) / w);
  // Adding half the height rounds to the nearest unit. On a screen 1080 high, y = 1 gives 61,
  // which scales back to row 1; plain truncation gives 60, which scales back to 0.98 and so to row
  // 0.
  in.mi.dy = static_cast<LONG>((screen.y * 65536LL + h / 2) / h);
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  return in;
}

void Send(std::vector<INPUT>& inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  HWND wnd = FindWindowW(g_className.c_str(), nullptr);
  if (!wnd || !IsWindowVisible(wnd) ||
      GetWindowThreadProcessId(wnd, nullptr) != GetCurrentThreadId()) {
    return;
  }
  // The timer and the action are cleared before the call, because the action may arm the next one
  // through WhenShown.
  KillTimer(nullptr, g_timer);
  g_timer = 0;
  std::function<void(HWND)> action = std::move(g_action);
  g_action = nullptr;
  action(wnd);
}

}  // namespace

void ClickAt(POINT screen) {
  std::vector<INPUT> in = {MouseInput(screen, 0), MouseInput(screen, MOUSEEVENTF_LEFTDOWN),
                           MouseInput(screen, MOUSEEVENTF_LEFTUP)};
  Send(in);
}

void DragFromTo(POINT from, POINT to) {
  std::vector<INPUT> in = {MouseInput(from, 0), MouseInput(from, MOUSEEVENTF_LEFTDOWN)};
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing makes the last step land exactly on `to`.
    POINT p = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    in.push_back(MouseInput(p, 0));
  }
  in.push_back(MouseInput(to, MOUSEEVENTF_LEFTUP));
  Send(in);
}

void PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) {
    INPUT i = {};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = k;
    in.push_back(i);
  }
  for (auto it = keys.end(); it != keys.begin();) {
    INPUT i = {};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = *--it;
    i.ki.dwFlags = KEYEVENTF_KEYUP;
    in.push_back(i);
  }
  Send(in);
}

POINT ControlCenter(HWND wnd, DuiLib::CControlUI* control) {
  const RECT& rc = control->GetPos();
  POINT p = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ClientToScreen(wnd, &p);
  return p;
}

void WhenShown(const wchar_t* className, std::function<void(HWND)> action) {
  g_className = className;
  g_action = std::move(action);
  if (!g_timer) g_timer = SetTimer(nullptr, 0, 20, OnTimer);
}

bool TakeQuitMessage(int* code) {
  MSG msg = {};
  if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  *code = static_cast<int>(msg.wParam);
  return true;
}

}  // namespace test
