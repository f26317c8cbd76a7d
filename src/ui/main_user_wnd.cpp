#include "ui/main_user_wnd.h"

#include "ui/main_logout_wnd.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

LPCTSTR MainUserWnd::GetWindowClassName() const { return L"zavora_main_user_wnd"; }

void MainUserWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/user.xml")) {
    LOG_WARN("create main user window failed, skin main/user.xml cannot be built");
    return;
  }
  if (Init()) ShowUserInfo(UserManager::Instance()->GetUser());
}

bool MainUserWnd::Init() {
  nick_ = FindControlAs<DuiLib::CLabelUI>(pm_, L"nick");
  id_ = FindControlAs<DuiLib::CLabelUI>(pm_, L"id");
  logout_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"logout");
  // One missing control leaves the window open but unfilled, since OnCreate then skips
  // ShowUserInfo, which uses all three without a test.
  if (!nick_ || !id_ || !logout_) {
    LOG_WARN("some control is not found");
    return false;
  }
  return true;
}

void MainUserWnd::ShowUserInfo(const UserInfo& user) {
  bool signedIn = user.loginType != kLoginTypeNone;
  nick_->SetText(signedIn ? CapServiceText(kr::ToWString(user.nickname)).c_str() : L"");
  id_->SetText(
      (L"ID: " + (signedIn ? CapServiceText(kr::ToWString(user.userId)) : std::wstring())).c_str());
  logout_->SetVisible(signedIn);
}

void MainUserWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close") {
    Close(1);
  } else if (name == L"logout" && logout_) {
    ConfirmLogout();
  }
}

void MainUserWnd::ConfirmLogout() {
  // Hidden while the confirmation runs.
  ShowWindow(false);
  // Starts at 1 so that only a successful RunDialog with result 0 counts as a sign-out; anything
  // else brings this window back.
  UINT result = 1;
  if (!RunDialog<MainLogoutWnd>(GetHWND(), L"Zavora翻译-信息", "main logout", &result) ||
      result != 0) {
    ShowWindow(true, true);
    return;
  }
  // Signed out: the main window learns it from the sign-out broadcast.
  Close(1);
}
