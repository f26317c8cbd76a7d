#pragma once
// The sign-in window, built from "login/ui.xml": created hidden at start-up, shown by the main
// window. The user signs in by mobile number and SMS code (a 60-second countdown on the code
// button) or starts a WeChat or QQ QR sign-in; every way needs the agreement ticked. Commands go
// to UserManager, outcomes come back as its broadcasts. Closing it only hides it.

#include <windows.h>

#include <string>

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

  // 11 characters, the first '1', all digits; each failure logs its own warning.
  static bool IsPhoneValid(const std::string& phone);

  static constexpr UINT_PTR kCountdownTimer = 1;
  static constexpr UINT kCountdownTickMs = 1000;
  static constexpr int kCountdownStart = 60;

 private:
  LRESULT OnCreate();
  bool Init();
  void OnTimer();
  void OnGenCode();
  void OnLoginPhone();
  void OnLoginQr(bool wechat);
  void OnAgree(DuiLib::TNotifyUI& msg);
  void OnRequestCode(WPARAM wParam, LPARAM lParam);
  void OnLogin(WPARAM wParam);
  void OnLogout();
  void ResetControls();
  // All seven controls.
  void SetControlsEnabled(bool enabled);
  void StopCountdownTimer();
  void ShowBox(const std::wstring& text);

  DuiLib::CPaintManagerUI pm_;
  DuiLib::CEditUI* phone_ = nullptr;
  DuiLib::CEditUI* code_ = nullptr;
  DuiLib::CButtonUI* gencode_ = nullptr;
  DuiLib::CButtonUI* login_ = nullptr;
  DuiLib::COptionUI* agree_ = nullptr;
  DuiLib::CButtonUI* wechat_ = nullptr;
  DuiLib::CButtonUI* qq_ = nullptr;
  int countdown_ = 0;
  // A phone sign-in of this window is queued and its result not yet in: only that result may
  // reset the controls (a failure of another sign-in must not end a countdown or re-enable the
  // controls of a pending phone sign-in).
  bool waitingPhoneLogin_ = false;
};
