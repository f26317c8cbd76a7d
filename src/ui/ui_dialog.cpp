#include "ui/ui_dialog.h"

#include <windowsx.h>

#include <cwchar>

#include "utils/kr_log.h"
#include "zavora_resource.h"

bool BuildSkin(HWND wnd, DuiLib::CPaintManagerUI& manager, LPCTSTR skin,
               DuiLib::INotifyUI* notifier) {
  manager.Init(wnd);
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(skin, nullptr, nullptr, &manager, nullptr);
  if (!root) return false;
  manager.AttachDialog(root);
  if (notifier) manager.AddNotifier(notifier);
  return true;
}

LRESULT BorderlessNcHitTest(HWND wnd, DuiLib::CPaintManagerUI& manager, LPARAM lParam,
                            bool (*clickable)(DuiLib::CControlUI* control)) {
  // The signed macros matter: on a monitor left of or above the primary one, screen coordinates
  // are negative.
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(wnd, &pt);
  RECT client = {};
  ::GetClientRect(wnd, &client);

  if (!::IsZoomed(wnd)) {
    const RECT& box = manager.GetSizeBox();
    bool left = pt.x < client.left + box.left;
    bool right = pt.x > client.right - box.right;
    // Top and bottom are tested first so that corners win over plain sides. With a size box of 4
    // on each side, (2, 2) gives HTTOPLEFT and (2, 50) gives HTLEFT; a zero side has no sizing
    // band.
    if (pt.y < client.top + box.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (pt.y > client.bottom - box.bottom) {
      return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }

  const RECT& caption = manager.GetCaptionRect();
  // The caption's right value is an inset from the client's right edge, but its bottom is a y
  // position. In an 800 wide client, {0, 0, 100, 30} covers x 0 to 699 and y 0 to 29.
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right &&
      pt.y >= caption.top && pt.y < caption.bottom) {
    DuiLib::CControlUI* control = manager.FindControl(pt);
    if (control && !clickable(control)) return HTCAPTION;
  }
  return HTCLIENT;
}

bool IsCloseRequest(UINT msg, WPARAM wParam) {
  return msg == WM_CLOSE || (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE);
}

LRESULT DialogNcHitTest(HWND wnd, DuiLib::CPaintManagerUI& manager, LPARAM lParam) {
  return BorderlessNcHitTest(wnd, manager, lParam, [](DuiLib::CControlUI* control) {
    LPCTSTR cls = control->GetClass();
    return std::wcscmp(cls, L"Button") == 0 || std::wcscmp(cls, L"Option") == 0 ||
           std::wcscmp(cls, L"Text") == 0;
  });
}

std::wstring CapServiceText(const std::wstring& text) {
  if (text.size() <= kServiceTextMax) return text;
  size_t cut = kServiceTextMax;
  // Not between the two halves of a surrogate pair.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return text.substr(0, cut) + L"\u2026";
}

std::wstring MarkupPlain(const std::wstring& text) {
  std::wstring out = CapServiceText(text);
  for (wchar_t& c : out) {
    if (c == L'{') c = L'\uFF5B';
    if (c == L'}') c = L'\uFF5D';
  }
  return out;
}

void LogDialogNoMemory(const char* what) {
  LOG_ERROR("create {} window failed, no enough memory", what);
}

LRESULT UiDialog::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_DESTROY:
      pm_.RemoveNotifier(this);
      OnDestroy();
      return 0;
    case WM_NCHITTEST:
      return DialogNcHitTest(this, lParam);
    case WM_SYSCOMMAND:
      // Alt+F4 and the system close would send WM_CLOSE, which the modal run never sees: it would
      // end with 0, every dialog's "yes". They count as the dialog's own close button instead.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // The mask drops the low four bits, which Windows uses internally: 0xF063 still matches
        // SC_CLOSE (0xF060).
        Close(1);
        return 0;
      }
      break;
    default:
      break;
  }
  LRESULT result = 0;
  if (OnMessage(uMsg, wParam, lParam, result)) return result;
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

bool UiDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

bool UiDialog::CreateDialogWindow(HWND owner, LPCTSTR title) {
  // Create logs its own failure.
  return Create(owner, title, WS_POPUP, WS_EX_TOOLWINDOW) != nullptr;
}

UINT UiDialog::ShowDialogModal() {
  CenterWindow();
  SetIcon(IDI_ZAVORA);
  return ShowModal();
}

bool UiDialog::BuildDialogSkin(LPCTSTR skin) {
  if (BuildSkin(GetHWND(), pm_, skin, this)) return true;
  ::PostQuitMessage(0);
  return false;
}
