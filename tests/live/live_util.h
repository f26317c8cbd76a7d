#pragma once
// What the live-translation tests share: a message pump that waits for a condition, a plain
// backdrop window of one colour, and a frame of known pixels.

#include <windows.h>

#include <functional>
#include <string>

namespace test {

// Dispatches this thread's messages until `done` holds or `timeoutMs` passed; the last value
// of `done`.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (GetTickCount64() >= end) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

inline void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// A borderless window painted by `paint` (screen-sized DIB drawing allowed), shown without
// activation at `rc`.
class Backdrop {
 public:
  Backdrop(const RECT& rc, std::function<void(HDC, const RECT&)> paint) : paint_(std::move(paint)) {
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = &Backdrop::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"zavora_test_backdrop";
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      RegisterClassW(&wc);
      registered = true;
    }
    wnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"zavora_test_backdrop", L"backdrop", WS_POPUP,
                           rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, nullptr,
                           nullptr, GetModuleHandleW(nullptr), this);
    ShowWindow(wnd_, SW_SHOWNOACTIVATE);
    UpdateWindow(wnd_);
  }
  ~Backdrop() {
    if (wnd_) DestroyWindow(wnd_);
  }
  HWND Handle() const { return wnd_; }
  void Repaint(std::function<void(HDC, const RECT&)> paint) {
    paint_ = std::move(paint);
    InvalidateRect(wnd_, nullptr, FALSE);
    UpdateWindow(wnd_);
  }

 private:
  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(wnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* self = reinterpret_cast<Backdrop*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (msg == WM_PAINT && self) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      RECT client;
      GetClientRect(wnd, &client);
      if (self->paint_) self->paint_(dc, client);
      EndPaint(wnd, &ps);
      return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return DefWindowProcW(wnd, msg, wp, lp);
  }

  HWND wnd_ = nullptr;
  std::function<void(HDC, const RECT&)> paint_;
};

// An ordinary window of this thread at rc, given the focus as the game or video under the
// client's windows has it; the caller destroys it.
inline HWND FocusedWindow(const RECT& rc) {
  HWND w = CreateWindowExW(0, L"STATIC", L"app", WS_POPUP | WS_VISIBLE, rc.left, rc.top,
                           rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (w) SetForegroundWindow(w);
  Pump(200);
  return w;
}

inline void FillColor(HDC dc, const RECT& rc, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

}  // namespace test

namespace test {

// One mouse event at a screen point by real input. The absolute scale is rounded up, so that
// the system's conversion back lands on exactly this pixel.
inline void SendMouse(POINT p, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = static_cast<LONG>((p.x * 65536LL + w - 1) / w);
  in.mi.dy = static_cast<LONG>((p.y * 65536LL + h - 1) / h);
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  SendInput(1, &in, sizeof in);
}

// A left-button drag by real input from another thread, paced like a hand, while this thread
// keeps pumping: the system's move loop of a caption drag runs inside this thread's dispatch.
inline void SlowDrag(POINT from, POINT to) {
  struct Args {
    POINT from, to;
  };
  Args args = {from, to};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* param) -> DWORD {
        auto* a = static_cast<Args*>(param);
        auto send = SendMouse;
        send(a->from, 0);
        Sleep(50);
        send(a->from, MOUSEEVENTF_LEFTDOWN);
        Sleep(100);
        const int steps = 10;
        for (int i = 1; i <= steps; ++i) {
          send(POINT{a->from.x + (a->to.x - a->from.x) * i / steps,
                     a->from.y + (a->to.y - a->from.y) * i / steps},
               0);
          Sleep(30);
        }
        send(a->to, MOUSEEVENTF_LEFTUP);
        Sleep(50);
        return 0;
      },
      &args, 0, nullptr);
  PumpUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 10000);
  CloseHandle(thread);
}

}  // namespace test
