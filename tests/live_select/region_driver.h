#pragma once
// Drives the region selector with real input while its modal loop runs: mouse and keys through
// SendInput in virtual-screen coordinates (so a second monitor is reachable), a script of steps
// run from a timer of the test's thread, and a window of another process to snap to.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace live {

// Pointer moves and button changes at screen points of the virtual screen.
void MoveTo(POINT screen);
void LeftDown(POINT screen);
void LeftUp(POINT screen);
void RightClick(POINT screen);
// Press, a few moves, release.
void Drag(POINT from, POINT to);
void Key(WORD vk);

// The steps run one after another from a timer while the test's thread sits in a modal loop.
// A step returns false to be called again at the next tick (waiting for something); the script
// gives up after `timeoutMs`, records it and runs `onTimeout` (closing what is open).
class Script {
 public:
  using Step = std::function<bool()>;
  Script& Then(Step step);
  // A step that always completes.
  Script& Do(std::function<void()> action);
  // Waits until the condition holds.
  Script& Until(std::function<bool()> condition);
  // Starts ticking; returns at once.
  void Start(std::function<void()> onTimeout, DWORD timeoutMs = 20000);
  bool Finished() const { return next_ >= steps_.size(); }
  bool TimedOut() const { return timedOut_; }
  size_t StepReached() const { return next_; }
  ~Script();

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  void RunOnce();

  std::vector<Step> steps_;
  size_t next_ = 0;
  bool timedOut_ = false;
  DWORD deadline_ = 0;
  UINT_PTR timer_ = 0;
  std::function<void()> onTimeout_;
};

// A top-level window of a helper process at a screen rectangle, with an optional child (client
// coordinates). `look` "wallpaper" or "video" (the child showing `text`) paints a scene for the
// screenshots. Ends the process when it goes.
class TargetWindow {
 public:
  TargetWindow(RECT screen, RECT child = RECT{0, 0, 0, 0}, const std::wstring& look = L"",
               const std::wstring& text = L"");
  ~TargetWindow();
  TargetWindow(const TargetWindow&) = delete;
  TargetWindow& operator=(const TargetWindow&) = delete;
  bool ok() const { return wnd_ != nullptr; }
  HWND wnd() const { return wnd_; }

 private:
  PROCESS_INFORMATION pi_ = {};
  HWND wnd_ = nullptr;
};

// The visible window of this thread with that class, or null.
HWND FindOwnWindow(const wchar_t* className);

}  // namespace live
