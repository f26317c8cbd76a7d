#pragma once
// The two-button message box: modal, built from "common/msgbox2.xml".

#include <windows.h>

#include <functional>
#include <string>

#include "compat/duilib/duilib.h"
#include "ui/ui_dialog.h"

class CommonMsgBox2Wnd : public UiDialog {
 public:
  // Returns after the box has closed, then runs exactly one callback (when not empty): onOk
  // for "ok", onCancel for "cancel", onClose for any other way. An empty button text keeps the
  // skin's; title and text are always set.
  static void Show(HWND owner, const std::wstring& title, const std::wstring& text,
                   const std::wstring& okText, const std::function<void()>& onOk,
                   const std::wstring& cancelText, const std::function<void()>& onCancel,
                   const std::function<void()>& onClose);

  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void OnCreate() override;

  DuiLib::CLabelUI* title_ = nullptr;
  DuiLib::CTextUI* msg_ = nullptr;
  DuiLib::CButtonUI* ok_ = nullptr;
  DuiLib::CButtonUI* cancel_ = nullptr;
  int result_ = 0;  // 1 "ok", 2 "cancel", 0 any other way
};
