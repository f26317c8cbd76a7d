// A global WH_CALLWNDPROC hook for the start-up tests: every WM_DESTROY that reaches a window
// of the client's own classes ("zavora_...") is reported to the debugger as
// "WM_DESTROY <class>", so a test can tell which windows were destroyed while the client still
// ran (a process that simply ends destroys its windows without any message).
#include <windows.h>

#include <cstring>
#include <string>

extern "C" __declspec(dllexport) LRESULT CALLBACK DestroyWatchCallWnd(int code, WPARAM wParam,
                                                                       LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    char cls[256] = {};
    if (msg->message == WM_DESTROY && GetClassNameA(msg->hwnd, cls, 256) > 0 &&
        std::strncmp(cls, "zavora_", 7) == 0) {
      OutputDebugStringA((std::string("WM_DESTROY ") + cls).c_str());
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
