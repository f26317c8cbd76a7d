#pragma once
// The settings window, built from "main/settings.xml": the about page with the version, the
// agreement links and the version check, whose outcome opens the update or no-update window.

#include <windows.h>

#include <string>

#include "ui/ui_dialog.h"

// Posted to the settings window by the version check's completion: wParam 1 when the request
// succeeded, lParam a new std::string with the reply body, which the receiver deletes.
constexpr UINT kMsgVersionResult = WM_USER + 300;

class MainSettingsWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
  bool OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void CheckVersion();
  void OnVersion(WPARAM ok, LPARAM reply);
  void FailureBox(const std::wstring& text);

  // From the click on "check" until its reply: further clicks and stray replies are ignored.
  bool checking_ = false;
};
