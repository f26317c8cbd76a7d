#include "ui/login_wnd.h"

#include "ui/ui_dialog.h"
#include "utils/kr_log.h"

LPCTSTR LoginWnd::GetWindowClassName() const { return L"zavora_login_wnd"; }

LRESULT LoginWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      pm_.RemoveNotifier(this);
      return 0;
    case WM_NCHITTEST:
      return DialogNcHitTest(this, lParam);
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT LoginWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"login/ui.xml", this)) {
    LOG_WARN("create login window failed");
    ::PostQuitMessage(0);
    return 0;
  }
  if (!Init()) {
    LOG_WARN("init login window failed");
    ::PostQuitMessage(0);
  }
  return 0;
}

bool LoginWnd::Init() {
  phone_ = FindControlAs<DuiLib::CEditUI>(pm_, L"phone");
  code_ = FindControlAs<DuiLib::CEditUI>(pm_, L"code");
  gencode_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"gencode");
  login_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"login");
  agree_ = FindControlAs<DuiLib::COptionUI>(pm_, L"agree");
  wechat_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"wechat");
  qq_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"qq");
  if (!phone_ || !code_ || !gencode_ || !login_ || !agree_ || !wechat_ || !qq_) {
    LOG_WARN("some control is not found");
    return false;
  }
  return true;
}

void LoginWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close") {
    ShowWindow(false);
  } else if (name == L"minimize") {
    ::ShowWindow(GetHWND(), SW_MINIMIZE);
  }
}
