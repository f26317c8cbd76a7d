#pragma once
// The subtitle-style window, built from "main/effect.xml": text size and colour scheme, each
// written to the settings when the user changes it.

#include <windows.h>

#include "ui/ui_dialog.h"

class MainEffectWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;
};
