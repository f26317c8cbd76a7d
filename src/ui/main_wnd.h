#pragma once
// The client's home window, built from "main/ui.xml": the tray icon (whose menu ends the
// process), the sign-in state, the home notice, the language pickers and the buttons that open
// the dialogs and start live translation. Closing it only hides it.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>

#include "compat/duilib/duilib.h"
#include "utils/kr_singleton.h"

struct UserInfo;

// The tray icon's callback; with version 4 the event is the low word of lParam.
constexpr UINT kMsgTrayIcon = WM_APP + 3;

// The feedback page that "help" opens: the build setting ZAVORA_FEEDBACK_URL, or the environment
// variable of the same name when it is set.
std::string FeedbackPageUrl();

class MainWnd : public DuiLib::CWindowWnd,
                public DuiLib::INotifyUI,
                public kr::Singleton<MainWnd> {
 public:
  ~MainWnd();
  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

  // Installs the tray icon, finds the controls, sets the notice and the language pickers.
  bool Init();
  // Removes the tray icon if one is installed.
  void UninitTray();

 private:
  LRESULT OnCreate();
  LRESULT OnNcHitTest(LPARAM lParam);
  bool InitTray();
  bool AddTrayIcon();
  bool InitLanguage(const wchar_t* name, const std::string& code);
  void SyncLanguageStatus(const std::wstring& name, int index);
  void OnLanguageSelected(const std::wstring& name, int index);
  void ShowNotice();
  void ShowUserInfo(const UserInfo& user);
  void OpenPage(const std::string& url, const wchar_t* failText);

  // The account broadcasts: the token of each sign-in is kept with the settings, a sign-out
  // clears it, and a sign-in elsewhere signs this client out. Boxes they need are posted to this
  // window and shown after the sender has been released.
  void OnLogin(WPARAM wParam, LPARAM lParam);
  void OnLogout(LPARAM lParam);
  void OnKicked();
  void PostBox(const std::wstring& title, const std::wstring& text);
  void OnPostedBox(LPARAM lParam);
  void StoreToken(const std::string& token);

  void OnTray(LPARAM lParam);
  void OnTrayMenu();
  void OnTrayDoubleClick();
  // "launch": a signed-in user's start of live translation; the main window hides. The profile
  // is refreshed off this thread, with the button disabled and busy meanwhile; a launch during
  // the start-up sign-in waits for that instead.
  void OnLaunch();
  void StartLaunchRefresh();
  void OnLaunchRefreshed(LPARAM lParam);
  // Live translation for a signed-in record, the sign-in prompt otherwise.
  void FinishLaunch(const UserInfo& user);
  void SetLaunchBusy(bool busy);
  // "region": the selector with the main window hidden meanwhile.
  void OnRegion();
  void CheckHotKey();
  void ShowHotKeyWnd();

  DuiLib::CPaintManagerUI pm_;
  NOTIFYICONDATAW tray_ = {};  // cbSize non-zero while the icon is installed
  DuiLib::CTextUI* notice_ = nullptr;
  DuiLib::CButtonUI* login_ = nullptr;
  DuiLib::CButtonUI* nick_ = nullptr;
  DuiLib::CButtonUI* contact_ = nullptr;
  DuiLib::CButtonUI* help_ = nullptr;
  DuiLib::CButtonUI* settings_ = nullptr;
  DuiLib::CContainerUI* langSrcStatus_ = nullptr;
  DuiLib::CContainerUI* langDstStatus_ = nullptr;
  // From a kick until the sign-out with reason "kick" arrives: further kicks are the same one.
  bool kicked_ = false;
  // Kicks seen so far: one during a launch's refresh has signed out and told the user already.
  int kicks_ = 0;
  int kicksAtLaunch_ = 0;
  DuiLib::CButtonUI* launch_ = nullptr;
  bool launching_ = false;              // from the click until the launch is decided
  bool launchAfterSignIn_ = false;      // the start-up sign-in decides it
  std::thread launchRefresh_;
  // The shortcut check came while live translation ran; it runs at the next showing.
  bool checkDeferred_ = false;
  // A shortcut window is running: the conflict box of a check dispatched inside its modal loop
  // must not open a second one, whose saved values the outer one would then overwrite.
  bool hotKeyOpen_ = false;
  // Explorer's broadcast after it (re)starts: the tray icon must be added again.
  UINT taskbarCreated_ = 0;
};
