#include "ui/main_noupdate_wnd.h"

#include "utils/kr_env.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

LPCTSTR MainNoUpdateWnd::GetWindowClassName() const { return L"zavora_main_noupdate_wnd"; }

void MainNoUpdateWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/noupdate.xml")) {
    LOG_WARN("create main no update window failed, skin main/noupdate.xml cannot be built");
    return;
  }
  if (auto* ver = FindControlAs<DuiLib::CLabelUI>(pm_, L"ver")) {
    ver->SetText(kr::ToWString(kr::VersionString()).c_str());
  }
}

void MainNoUpdateWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close" || name == L"ok") Close(1);
}
