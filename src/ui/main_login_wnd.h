#pragma once
// The sign-in prompt, built from "main/login.xml": result 0 "sign in now", 1 "later".

#include <windows.h>

#include "ui/ui_dialog.h"

class MainLoginWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
};
