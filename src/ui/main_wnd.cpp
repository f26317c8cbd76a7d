// The settings types come before windows.h's COM parts (see main_utils.cpp).
#include "config/config_manager.h"

#include "ui/main_wnd.h"

#include <cwchar>

#include "logic/user_manager.h"
#include "ui/common_region_wnd.h"
#include "ui/result_wnd.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/login_wnd.h"
#include "ui/ui_dialog.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

LPCTSTR MainWnd::GetWindowClassName() const { return L"zavora_main_wnd"; }

LRESULT MainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      return 0;
    case WM_NCHITTEST:
      return OnNcHitTest(lParam);
    case WM_SHOWWINDOW:
      // Whenever the main window is shown, live translation ends.
      if (wParam) ResultWnd::Instance()->End();
      return 0;
    case kMsgLoginResult:
      OnLogin(wParam, lParam);
      return 0;
    case kMsgLogout:
      OnLogout(lParam);
      return 0;
    case kMsgKicked:
      UserManager::Instance()->Logout("kick");
      return 0;
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT MainWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"main/ui.xml", this)) {
    LOG_WARN("create main window failed");
    // Nothing is shown; start-up's message loop ends at once and shut-down runs.
    ::PostQuitMessage(0);
    return 0;
  }
  return 0;
}

// Like the dialogs' rule, but the language pickers and a non-empty notice stay clickable.
LRESULT MainWnd::OnNcHitTest(LPARAM lParam) {
  return BorderlessNcHitTest(GetHWND(), pm_, lParam, [](DuiLib::CControlUI* control) {
    LPCTSTR cls = control->GetClass();
    return std::wcscmp(cls, L"Button") == 0 || std::wcscmp(cls, L"Option") == 0 ||
           std::wcscmp(cls, L"Combo") == 0 ||
           (std::wcscmp(cls, L"Text") == 0 && !control->GetText().IsEmpty());
  });
}

void MainWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close") {
    // The process keeps running in the tray.
    ShowWindow(false);
  } else if (name == L"minimize") {
    ::ShowWindow(GetHWND(), SW_MINIMIZE);
  } else if (name == L"region") {
    OnRegion();
  } else if (name == L"launch") {
    OnLaunch();
  } else if (name == L"login") {
    LoginWnd::Instance()->ShowWindow(true, true);
  }
}

void MainWnd::StoreToken(const std::string& token) {
  ConfigManager* config = ConfigManager::Instance();
  {
    auto lock = config->Lock();
    config->user().token(token);
  }
  config->Flush();
}

void MainWnd::OnLogin(WPARAM wParam, LPARAM lParam) {
  if (wParam != 0) {
    StoreToken(reinterpret_cast<const UserInfo*>(lParam)->token);
    return;
  }
  std::string error = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
  LOG_WARN("login failed, {}", error);
  if (!error.empty()) {
    CommonMsgBoxWnd::Show(GetHWND(), L"登录失败", kr::ToWString(error), L"", nullptr);
  }
}

void MainWnd::OnLogout(LPARAM lParam) {
  LOG_INFO("logout, reason {}", lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
  StoreToken("");
}

void MainWnd::OnRegion() {
  // Hidden while the selector runs, so that it is not part of the snapshot.
  ShowWindow(false);
  CommonRegionWnd::Select(GetHWND());
  ShowWindow(true, true);
}

void MainWnd::OnLaunch() {
  if (UserManager::Instance()->GetUser().loginType == kLoginTypeNone) {
    LOG_INFO("not signed in, live translation not begun");
    return;
  }
  ShowWindow(false);
  ResultWnd::Instance()->Begin();
}

