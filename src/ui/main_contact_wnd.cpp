#include "ui/main_contact_wnd.h"

#include "utils/kr_log.h"

LPCTSTR MainContactWnd::GetWindowClassName() const { return L"zavora_main_contact_wnd"; }

void MainContactWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/contact.xml")) {
    LOG_WARN("create main contact window failed, skin main/contact.xml cannot be built");
  }
}

void MainContactWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close" || name == L"qq") Close(1);
}
