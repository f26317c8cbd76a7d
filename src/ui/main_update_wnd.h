#pragma once
// The update window, built from "main/update.xml": the new version's name and description and
// the "download" link to its address.

#include <windows.h>

#include <string>

#include "ui/ui_dialog.h"

class MainUpdateWnd : public UiDialog {
 public:
  // Before the window is created; all three are UTF-8 as the reply carries them.
  void SetVersion(const std::string& name, const std::string& desc, const std::string& url);

  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;

  std::string name_;
  std::string desc_;
  std::string url_;
};
