#pragma once
// The sign-in window, built from "login/ui.xml": created hidden at start-up, shown by the main
// window. Closing it only hides it.

#include <windows.h>

#include "compat/duilib/duilib.h"
#include "utils/kr_singleton.h"

class LoginWnd : public DuiLib::CWindowWnd,
                 public DuiLib::INotifyUI,
                 public kr::Singleton<LoginWnd> {
 public:
  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

 private:
  LRESULT OnCreate();
  bool Init();

  DuiLib::CPaintManagerUI pm_;
  DuiLib::CEditUI* phone_ = nullptr;
  DuiLib::CEditUI* code_ = nullptr;
  DuiLib::CButtonUI* gencode_ = nullptr;
  DuiLib::CButtonUI* login_ = nullptr;
  DuiLib::COptionUI* agree_ = nullptr;
  DuiLib::CButtonUI* wechat_ = nullptr;
  DuiLib::CButtonUI* qq_ = nullptr;
  int countdown_ = 0;
};
