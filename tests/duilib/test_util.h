#pragma once
// Helpers of the toolkit tests: a builder callback for custom controls, a skinned test window
// that records notifications, message pumping, real mouse and keyboard input, and screen
// read-back.

#include <windows.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "compat/duilib/duilib.h"

namespace duitest {

struct Note {
  std::wstring type;
  std::wstring sender;
  WPARAM wParam;
  LPARAM lParam;
};

// A builder callback that makes a T for the elements named `cls` and nothing for the others.
template <typename T>
class MakeControl : public DuiLib::IDialogBuilderCallback {
 public:
  explicit MakeControl(const wchar_t* cls) : cls_(cls) {}
  DuiLib::CControlUI* CreateControl(LPCTSTR cls) override {
    return wcscmp(cls, cls_) == 0 ? new T : nullptr;
  }

 private:
  const wchar_t* cls_;
};

// A pop-up window built from a skin, like the client's dialogs.
class TestWindow : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
 public:
  explicit TestWindow(std::wstring skin, DuiLib::IDialogBuilderCallback* callback = nullptr)
      : skin_(std::move(skin)), callback_(callback) {}

  LPCTSTR GetWindowClassName() const override { return L"duilib_test_wnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // Creates the window (shown, at x, y) and lays it out; false when the window is not made.
  bool Open(int x = 100, int y = 100, DWORD exStyle = WS_EX_TOOLWINDOW, HWND owner = nullptr,
            const std::function<void(HWND)>& beforeShow = nullptr);

  DuiLib::CPaintManagerUI pm;
  std::vector<Note> notes;
  bool builtInCreate = false;   // the skin was attached inside WM_CREATE
  bool sawCreate = false;
  std::function<void(DuiLib::TNotifyUI&)> onNotify;
  std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;

  int Count(const wchar_t* type, const wchar_t* sender = nullptr) const;
  // Screen point of a control's centre (or of an offset from its top-left corner).
  POINT ScreenCenterOf(const wchar_t* name) const;
  POINT ScreenPointOf(const wchar_t* name, int dx, int dy) const;

 private:
  std::wstring skin_;
  DuiLib::IDialogBuilderCallback* callback_;
};

// The hit-test rule of the client's borderless dialogs, on the toolkit's size box, caption
// rectangle and control classes.
LRESULT DialogHitTest(HWND hwnd, DuiLib::CPaintManagerUI& pm, LPARAM lParam);

// Sets the resource path to the test skins beside the executable.
void UseTestSkins();
std::wstring TestSkinDir();

// Dispatches messages until pred() holds or the wait runs out; returns pred().
bool PumpUntil(const std::function<bool()>& pred, DWORD maxWaitMs = 5000);
void PumpFor(DWORD ms);

// Real input through SendInput: the cursor moves to the screen point first.
void MouseMove(POINT screen);
void MouseDown(POINT screen);
void MouseUp(POINT screen);
void Click(POINT screen);
void TypeText(const std::wstring& text);

// Reads the screen (all windows as shown) into 0x00RRGGBB pixels.
std::vector<DWORD> CaptureScreen(const RECT& rc);
DWORD PixelAt(const std::vector<DWORD>& pixels, const RECT& rc, int x, int y);

}  // namespace duitest
