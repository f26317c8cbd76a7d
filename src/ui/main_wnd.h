#pragma once
// The client's home window, built from "main/ui.xml". Closing it only hides it.

#include <windows.h>

#include <string>

#include "compat/duilib/duilib.h"
#include "utils/kr_singleton.h"

class MainWnd : public DuiLib::CWindowWnd,
                public DuiLib::INotifyUI,
                public kr::Singleton<MainWnd> {
 public:
  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

 private:
  LRESULT OnCreate();
  LRESULT OnNcHitTest(LPARAM lParam);
  // The account broadcasts: the token of each sign-in is kept with the settings, a sign-out
  // clears it, and a sign-in elsewhere signs this client out.
  void OnLogin(WPARAM wParam, LPARAM lParam);
  void OnLogout(LPARAM lParam);
  void StoreToken(const std::string& token);
  // "region": the selector with the main window hidden meanwhile.
  void OnRegion();
  // "launch": a signed-in user's start of live translation; the main window hides.
  void OnLaunch();

  DuiLib::CPaintManagerUI pm_;
};
