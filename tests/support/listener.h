#pragma once
// A message-only window on the creating thread that records the account broadcasts it gets, and
// a message pump for waiting on that thread while other threads send to it.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/user_manager.h"

namespace test {

struct Received {
  UINT msg;
  WPARAM wParam;
  std::string text;  // kMsgLogout's reason, kMsgLoginResult's failure text or user nickname
  std::string userId;
  DWORD thread;
};

class Listener {
 public:
  explicit Listener(int id = 0) : id_(id) {
    static const wchar_t* cls = Register();
    wnd_ = CreateWindowExW(0, cls, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), this);
  }
  ~Listener() {
    if (wnd_ != nullptr) DestroyWindow(wnd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  HWND wnd() const { return wnd_; }
  int id() const { return id_; }
  const std::vector<Received>& received() const { return received_; }
  int Count(UINT msg) const {
    int n = 0;
    for (const Received& r : received_) n += r.msg == msg;
    return n;
  }
  // Runs inside the handler, on this window's thread.
  std::function<void(Listener&, UINT)> onMessage;

 private:
  static const wchar_t* Register() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Listener::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"zavora_test_listener";
    RegisterClassW(&wc);
    return wc.lpszClassName;
  }

  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (self != nullptr && (msg == kMsgRequestCodeResult || msg == kMsgLoginResult ||
                            msg == kMsgLogout || msg == kMsgKicked)) {
      Received r{msg, wParam, "", "", GetCurrentThreadId()};
      if (msg == kMsgLogout && lParam != 0) r.text = reinterpret_cast<const char*>(lParam);
      if (msg == kMsgLoginResult && lParam != 0) {
        if (wParam == 1) {
          const auto* user = reinterpret_cast<const UserInfo*>(lParam);
          r.text = user->nickname;
          r.userId = user->userId;
        } else {
          r.text = reinterpret_cast<const char*>(lParam);
        }
      }
      self->received_.push_back(r);
      if (self->onMessage) self->onMessage(*self, msg);
      return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
  }

  int id_;
  HWND wnd_ = nullptr;
  std::vector<Received> received_;
};

// Delivers messages (sent ones included) until `done` or the limit; true when `done`.
inline bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 10000) {
  ULONGLONG start = GetTickCount64();
  while (!done()) {
    if (GetTickCount64() - start > limitMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

}  // namespace test
