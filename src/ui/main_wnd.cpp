#include "ui/main_wnd.h"

#include <windowsx.h>

#include <cwchar>

#include "utils/kr_log.h"

LPCTSTR MainWnd::GetWindowClassName() const { return L"zavora_main_wnd"; }

LRESULT MainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      return 0;
    case WM_NCHITTEST:
      return OnNcHitTest(lParam);
    default:
      break;
  }
  LRESULT result = 0;
  if (pm_.MessageHandler(uMsg, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT MainWnd::OnCreate() {
  pm_.Init(GetHWND());
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(L"main/ui.xml", nullptr, nullptr, &pm_, nullptr);
  if (!root) {
    LOG_WARN("create main window failed");
    // Nothing is shown; start-up's message loop ends at once and shut-down runs.
    ::PostQuitMessage(0);
    return 0;
  }
  pm_.AttachDialog(root);
  pm_.AddNotifier(this);
  return 0;
}

// Like the dialogs' rule, but the language pickers and a non-empty notice stay clickable.
LRESULT MainWnd::OnNcHitTest(LPARAM lParam) {
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(GetHWND(), &pt);
  RECT client = {};
  ::GetClientRect(GetHWND(), &client);
  if (!::IsZoomed(GetHWND())) {
    const RECT& box = pm_.GetSizeBox();
    bool left = pt.x < client.left + box.left;
    bool right = pt.x > client.right - box.right;
    if (pt.y < client.top + box.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (pt.y > client.bottom - box.bottom) {
      return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
  }
  const RECT& caption = pm_.GetCaptionRect();
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right &&
      pt.y >= caption.top && pt.y < caption.bottom) {
    DuiLib::CControlUI* control = pm_.FindControl(pt);
    if (control) {
      LPCTSTR cls = control->GetClass();
      bool clickable = std::wcscmp(cls, L"Button") == 0 || std::wcscmp(cls, L"Option") == 0 ||
                       std::wcscmp(cls, L"Combo") == 0 ||
                       (std::wcscmp(cls, L"Text") == 0 && !control->GetText().IsEmpty());
      if (!clickable) return HTCAPTION;
    }
  }
  return HTCLIENT;
}

void MainWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close") {
    // The process keeps running in the tray.
    ShowWindow(false);
  } else if (name == L"minimize") {
    ::ShowWindow(GetHWND(), SW_MINIMIZE);
  }
}
