#pragma once
// The no-update window, built from "main/noupdate.xml": the client's own version.

#include <windows.h>

#include "ui/ui_dialog.h"

class MainNoUpdateWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
};
