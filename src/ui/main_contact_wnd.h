#pragma once
// The contact window, built from "main/contact.xml", whose content is all in the skin.

#include <windows.h>

#include "ui/ui_dialog.h"

class MainContactWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
};
