#pragma once
// The one-button message box: modal, built from "common/msgbox.xml".

#include <windows.h>

#include <functional>
#include <string>

#include "compat/duilib/duilib.h"
#include "ui/ui_dialog.h"

class CommonMsgBoxWnd : public UiDialog {
 public:
  // Returns after the box has closed, then runs onClose (when not empty) whichever way it
  // closed. An empty buttonText keeps the skin's text; title and text are always set.
  static void Show(HWND owner, const std::wstring& title, const std::wstring& text,
                   const std::wstring& buttonText, const std::function<void()>& onClose);

  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;

  DuiLib::CLabelUI* title_ = nullptr;
  DuiLib::CTextUI* msg_ = nullptr;
  DuiLib::CButtonUI* ok_ = nullptr;
};
