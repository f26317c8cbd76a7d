#include "ui/main_login_wnd.h"

#include "utils/kr_log.h"

LPCTSTR MainLoginWnd::GetWindowClassName() const { return L"zavora_main_login_wnd"; }

void MainLoginWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/login.xml")) {
    LOG_WARN("create main login window failed, skin main/login.xml cannot be built");
  }
}

void MainLoginWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close" || name == L"later") {
    Close(1);
  } else if (name == L"now") {
    Close(0);
  }
}
