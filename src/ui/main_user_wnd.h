#pragma once
// The profile window, built from "main/user.xml": the signed-in user's nickname and id as they
// were when it opened, and the way to sign out.

#include <windows.h>

#include "logic/user_manager.h"
#include "ui/ui_dialog.h"

class MainUserWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
  bool Init();
  void ShowUserInfo(const UserInfo& user);
  void ConfirmLogout();

  DuiLib::CLabelUI* nick_ = nullptr;
  DuiLib::CLabelUI* id_ = nullptr;
  DuiLib::CButtonUI* logout_ = nullptr;
};
