#pragma once
// The sign-out confirmation, built from "main/logout.xml": result 0 signed out, 1 cancelled.

#include <windows.h>

#include "ui/ui_dialog.h"

class MainLogoutWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
};
