#include "ui/main_logout_wnd.h"

#include "logic/user_manager.h"
#include "ui/common_msgbox_wnd.h"
#include "utils/kr_log.h"

LPCTSTR MainLogoutWnd::GetWindowClassName() const { return L"zavora_main_logout_wnd"; }

void MainLogoutWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/logout.xml")) {
    LOG_WARN("create main logout window failed, skin main/logout.xml cannot be built");
  }
}

void MainLogoutWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close" || name == L"cancel") {
    Close(1);
  } else if (name == L"ok") {
    // A refused command signs nobody out: say so rather than close as if it had worked.
    if (!UserManager::Instance()->Logout("user choose to logout")) {
      CommonMsgBoxWnd::Show(GetHWND(), L"提示", L"退出登录失败，请稍后重试", L"", nullptr);
      return;
    }
    Close(0);
  }
}
