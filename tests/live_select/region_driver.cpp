/*
 * Drives a user interface from inside its own thread with synthetic mouse and keyboard input, and
 * supplies a window of another process to act on. A Script collects steps, then Start arms a
 * thread timer whose ticks reach the script through g_script and run the current step until it
 * returns true. The thread must keep dispatching messages, or no step runs. TargetWindow owns the
 * helper process from its start until its destructor has ended it.
 */
#include "live_select/region_driver.h"

#include <string>

namespace live {

namespace {

// A timer callback gets no user pointer, so Tick finds the script here; the last one started
// receives the ticks. Not owned.
Script* g_script = nullptr;

// Coordinates are taken relative to the virtual screen's origin, which is negative when a monitor
// lies left of or above the primary one. On a 1280 pixel wide screen starting at 0, x = 100
// becomes 5145, and 5145 * 1280 / 65536 truncates back to 100.
INPUT Mouse(POINT screen, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  int x0 = GetSystemMetrics(SM_XVIRTUALSCREEN), y0 = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // 0..65535 across the virtual screen; rounded to the pixel's centre.
  in.mi.dx = static_cast<LONG>(((screen.x - x0) * 65536LL + 32768) / w);
  in.mi.dy = static_cast<LONG>(((screen.y - y0) * 65536LL + 32768) / h);
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_MOVE;
  return in;
}

void Send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace

void MoveTo(POINT screen) { Send({Mouse(screen, 0)}); }
void LeftDown(POINT screen) { Send({Mouse(screen, MOUSEEVENTF_LEFTDOWN)}); }
void LeftUp(POINT screen) { Send({Mouse(screen, MOUSEEVENTF_LEFTUP)}); }
void RightClick(POINT screen) {
  Send({Mouse(screen, 0), Mouse(screen, MOUSEEVENTF_RIGHTDOWN), Mouse(screen, MOUSEEVENTF_RIGHTUP)});
}

void Drag(POINT from, POINT to) {
  std::vector<INPUT> in = {Mouse(from, 0), Mouse(from, MOUSEEVENTF_LEFTDOWN)};
  const int steps = 6;
  // Multiplying before dividing makes the last step land exactly on the target.
  for (int i = 1; i <= steps; ++i) {
    in.push_back(Mouse({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps},
                       0));
  }
  in.push_back(Mouse(to, MOUSEEVENTF_LEFTUP));
  Send(in);
}

void Key(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

Script& Script::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

// The wrapper returns true, so an action runs once, while a condition passed to Until is polled on
// each tick until it holds.
Script& Script::Do(std::function<void()> action) {
  return Then([action]() {
    action();
    return true;
  });
}

Script& Script::Until(std::function<bool()> condition) { return Then(std::move(condition)); }

void Script::Start(std::function<void()> onTimeout, DWORD timeoutMs) {
  onTimeout_ = std::move(onTimeout);
  // One deadline covers the whole script, not each step.
  deadline_ = GetTickCount() + timeoutMs;
  g_script = this;
  // Paced so that each step's input has been handled before the next one looks.
  timer_ = SetTimer(nullptr, 0, 100, Tick);
}

Script::~Script() {
  if (timer_) KillTimer(nullptr, timer_);
  if (g_script == this) g_script = nullptr;
}

void CALLBACK Script::Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (g_script) g_script->RunOnce();
}

void Script::RunOnce() {
  if (Finished()) {
    KillTimer(nullptr, timer_);
    timer_ = 0;
    return;
  }
  // The signed difference stays right when the tick count wraps. This check stands before the
  // re-entry guard, so a step stuck in a modal loop can still time out.
  if (static_cast<LONG>(GetTickCount() - deadline_) > 0) {
    timedOut_ = true;
    KillTimer(nullptr, timer_);
    timer_ = 0;
    if (onTimeout_) onTimeout_();
    return;
  }
  // A step may run a nested modal loop (a message box): no re-entry meanwhile.
  static bool running = false;
  if (running) return;
  running = true;
  if (steps_[next_]()) ++next_;
  running = false;
}

TargetWindow::TargetWindow(RECT screen, RECT child, const std::wstring& look,
                           const std::wstring& text) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe = path;
  exe = exe.substr(0, exe.find_last_of(L'\\')) + L"\\live_select_target.exe";
  std::wstring cmd = L"\"" + exe + L"\"";
  for (LONG v : {screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top}) {
    cmd += L" " + std::to_wstring(v);
  }
  for (LONG v : {child.left, child.top, child.right - child.left, child.bottom - child.top}) {
    cmd += L" " + std::to_wstring(v);
  }
  if (!look.empty()) cmd += L" " + look + L" \"" + text + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  // CreateProcessW may write to the command line, hence the mutable buffer.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi_)) {
    return;
  }
  DWORD end = GetTickCount() + 10000;
  while (!wnd_ && static_cast<LONG>(GetTickCount() - end) < 0) {
    for (HWND w = FindWindowW(L"zavora_region_target", nullptr); w;
         w = FindWindowExW(nullptr, w, L"zavora_region_target", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      // Another instance may have a window of the same class, so the process id decides.
      if (pid == pi_.dwProcessId && IsWindowVisible(w)) wnd_ = w;
    }
    if (!wnd_) Sleep(20);
  }
  // Let it paint before anything captures the screen.
  if (wnd_) {
    RedrawWindow(wnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(200);
  }
}

TargetWindow::~TargetWindow() {
  if (pi_.hProcess) {
    if (wnd_) PostMessageW(wnd_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
}

// Matches visible windows of the calling thread only, so call it from the thread that created
// them.
HWND FindOwnWindow(const wchar_t* className) {
  for (HWND w = FindWindowW(className, nullptr); w; w = FindWindowExW(nullptr, w, className, nullptr)) {
    if (IsWindowVisible(w) && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) return w;
  }
  return nullptr;
}

}  // namespace live
