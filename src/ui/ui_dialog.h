#pragma once
// What the skinned windows share: building the skin, the tail of HandleMessage, the hit-test
// rule that gives the borderless ones sizing edges and a draggable caption, and the base and
// the modal run of the dialogs.

#include <windows.h>

#include <functional>
#include <new>
#include <string>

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

// Alt+F4, the system menu's close and WM_CLOSE: what a window that must not be destroyed by
// them (the main and the sign-in window) treats as its close button.
bool IsCloseRequest(UINT msg, WPARAM wParam);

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

// Server text is capped before it is shown: a box, a label or a button never gets more than
// this many UTF-16 units of it. Longer text is cut between two characters and ends in "…".
constexpr size_t kServiceTextMax = 300;
std::wstring CapServiceText(const std::wstring& text);

// Server text shown through the toolkit's inline mark-up (a CTextUI): capped, and braces, which
// would open or close tags, become their full-width forms, so the text reads the same.
std::wstring MarkupPlain(const std::wstring& text);

// The base of every modal dialog: the skin is built on WM_CREATE, the notifier removed on
// WM_DESTROY, the borderless hit test gives the caption drag; a dialog adds its own set-up and
// messages. One object is one modal run.
class UiDialog : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
 public:
  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Creates the window owned by `owner` with the pop-up and tool-window styles, at the default
  // position and size (the skin sizes it). False when the window could not be created (logged).
  bool CreateDialogWindow(HWND owner, LPCTSTR title);
  // Centres the created window, gives it the application icon and runs it modally: the value
  // the dialog passed to Close, or 0 when it ended another way.
  UINT ShowDialogModal();

 protected:
  // WM_CREATE. Builds the skin with BuildDialogSkin and finds the controls.
  virtual void OnCreate() = 0;
  // WM_DESTROY, after the notifier has been removed.
  virtual void OnDestroy() {}
  // The dialog's own messages, before the paint manager sees them; true when handled.
  virtual bool OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // False when the skin cannot be built; the quit message (code 0) is then posted, which ends
  // the modal run and the application's loop. The caller logs the one warning line, naming
  // itself.
  bool BuildDialogSkin(LPCTSTR skin);

  DuiLib::CPaintManagerUI pm_;
};

// One modal run of a dialog of type T owned by `owner`: `prepare` (when given) fills the object
// before its window exists. False when the object or its window could not be created (the
// allocation failure is logged as "create <what> window failed, no enough memory").
void LogDialogNoMemory(const char* what);

template <typename T>
bool RunDialog(HWND owner, LPCTSTR title, const char* what, UINT* result = nullptr,
               const std::function<void(T&)>& prepare = nullptr) {
  T* dialog = new (std::nothrow) T;
  if (!dialog) {
    LogDialogNoMemory(what);
    return false;
  }
  if (prepare) prepare(*dialog);
  bool created = dialog->CreateDialogWindow(owner, title);
  UINT ret = created ? dialog->ShowDialogModal() : 0;
  delete dialog;
  if (result) *result = ret;
  return created;
}
