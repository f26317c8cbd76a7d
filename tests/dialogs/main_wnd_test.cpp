// The main window as a real window in this process: the language pickers (driven through their
// drop lists) and the home notice's mark-up.
#include "dialog_env.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compat/duilib/duilib.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "support/stand_in.h"
#include "logic/user_manager.h"
#include "ui/main_wnd.h"
#include "ui/ui_dialog.h"
#include "ui_input.h"

namespace {

using test::Pump;
using test::PumpUntil;

class MainWndTest : public test::WindowTest {
 protected:
  void TearDown() override {
    if (IsWindow(wnd_.GetHWND())) {
      wnd_.UninitTray();
      DestroyWindow(wnd_.GetHWND());
    }
  }
  DuiLib::CControlUI* Find(const wchar_t* name) { return wnd_.PaintManager().FindControl(name); }
  MainWnd wnd_;
};

HWND Newest(const wchar_t* cls) {
  HWND w = FindWindowW(cls, nullptr);
  return w && IsWindowVisible(w) ? w : nullptr;
}

int CountThreadWindows(const wchar_t* cls) {
  struct Count {
    const wchar_t* cls;
    int n;
  } count = {cls, 0};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) {
        auto* c = reinterpret_cast<Count*>(p);
        wchar_t name[128] = {};
        GetClassNameW(w, name, 128);
        if (std::wcscmp(name, c->cls) == 0 && IsWindowVisible(w)) ++c->n;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.n;
}

// While the test below runs: the most shortcut windows seen at once. A second one is closed at
// once, so that a failing run does not stay inside its modal loop; the first is closed once the
// conflict box has been answered for a while.
int g_mostShortcutWindows = 0;
ULONGLONG g_closeShortcutAt = 0;
void CALLBACK WatchShortcutWindows(HWND, UINT, UINT_PTR, DWORD) {
  int n = CountThreadWindows(L"zavora_main_shortcut_wnd");
  if (n > g_mostShortcutWindows) g_mostShortcutWindows = n;
  bool closeFirst = g_closeShortcutAt != 0 && GetTickCount64() > g_closeShortcutAt;
  if (n > 1 || (n == 1 && closeFirst)) {
    PostMessageW(Newest(L"zavora_main_shortcut_wnd"), WM_CLOSE, 1, 0);
  }
}

// The shortcut check of a sign-in that finishes while the shortcut window is open runs inside
// that window's modal loop; the conflict box's "重新设置" then finds the window already open.
// Once it opened a second one, and the outer one overwrote what the inner one saved. This runs
// first: the check is made once per process.
TEST_F(MainWndTest, ShortcutCheckInsideTheShortcutWindowOpensNoSecondOne) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_ALT, 'T'));
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  wnd_.CenterWindow();
  wnd_.ShowWindow(true, false);
  Pump(300);
  UserInfo user;
  user.loginType = kLoginTypePhone;
  user.token = "t";
  user.userId = "12345";
  user.nickname = "Tom";
  bool hotkeyShown = false, boxShown = false, again = false;
  g_mostShortcutWindows = 0;
  g_closeShortcutAt = 0;
  test::WhenShown(L"zavora_main_shortcut_wnd", [&](HWND) {
    hotkeyShown = true;
    test::WhenShown(L"zavora_common_msgbox2_wnd", [&](HWND box) {
      boxShown = true;
      auto& pm = test::WindowObject<UiDialog>(box)->PaintManager();
      for (const wchar_t* name : {L"ok", L"cancel"}) {
        DuiLib::CControlUI* c = pm.FindControl(name);
        if (!c || c->GetText() != L"重新设置") continue;
        again = true;
        g_closeShortcutAt = GetTickCount64() + 1000;
        test::ClickAt(test::ControlCenter(box, c));
      }
      if (!again) PostMessageW(box, WM_CLOSE, 1, 0);
    });
    // A sign-in finishes now; its check is dispatched by this window's modal loop.
    wnd_.SendMessage(kMsgLoginResult, 1, reinterpret_cast<LPARAM>(&user));
  });
  UINT_PTR watch = SetTimer(nullptr, 0, 50, WatchShortcutWindows);
  test::ClickAt(test::ControlCenter(wnd_.GetHWND(), Find(L"hotkey")));
  EXPECT_TRUE(PumpUntil([&] {
    return hotkeyShown && !Newest(L"zavora_main_shortcut_wnd") &&
           !Newest(L"zavora_common_msgbox2_wnd");
  }));
  KillTimer(nullptr, watch);
  EXPECT_TRUE(boxShown) << "no conflict box";
  EXPECT_TRUE(again) << "no 重新设置 button";
  EXPECT_EQ(g_mostShortcutWindows, 1);
  UnregisterHotKey(nullptr, 78);
}

// A configured code that no item carries selects the first item and is not rewritten until the
// user picks; one pick in either picker writes both codes.
TEST_F(MainWndTest, PickersShowTheStoredCodesAndOnePickWritesBoth) {
  ConfigManager* config = ConfigManager::Instance();
  config->conf().lang().src("xyz");
  config->conf().lang().dst("kor");
  config->Flush();
  const std::string marked = MarkSettingsFile();
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  wnd_.CenterWindow();
  wnd_.ShowWindow(true, true);
  auto* src = static_cast<DuiLib::CComboUI*>(Find(L"lang_src"));
  auto* dst = static_cast<DuiLib::CComboUI*>(Find(L"lang_dst"));
  EXPECT_EQ(src->GetCurSel(), 0);
  EXPECT_EQ(Find(L"lang_src_status")->GetUserData(), L"chs");
  EXPECT_EQ(Find(L"lang_src_status_name")->GetText(), L"中文简体");
  EXPECT_EQ(dst->GetUserData(), L"");
  EXPECT_EQ(dst->GetItemAt(dst->GetCurSel())->GetUserData(), L"kor");
  EXPECT_EQ(Find(L"lang_dst_status")->GetUserData(), L"kor");
  EXPECT_EQ(Find(L"lang_dst_status_icon")->GetBkImage(), dst->GetItemAt(5)->GetBkImage());
  EXPECT_EQ(SettingsFile(), marked);

  // Pick the third item (English) of the source picker from its drop list.
  test::ClickAt(test::ControlCenter(wnd_.GetHWND(), src));
  ASSERT_TRUE(PumpUntil([&] { return src->IsDropped(); }));
  HWND drop = FindWindowW(L"DuiLibComboDrop", nullptr);
  ASSERT_NE(drop, nullptr);
  RECT rc;
  GetWindowRect(drop, &rc);
  test::Capture(test::Desktop()).Save(L"main_picker_open.bmp");
  // Rows of the skin's itemheight (26) below a 1-pixel frame.
  test::ClickAt(POINT{(rc.left + rc.right) / 2, rc.top + 1 + 26 * 2 + 13});
  ASSERT_TRUE(PumpUntil([&] { return SettingsFile() != marked; }));
  EXPECT_EQ(src->GetCurSel(), 2);
  EXPECT_EQ(Find(L"lang_src_status")->GetUserData(), L"eng");
  std::string file = SettingsFile();
  EXPECT_NE(file.find("<src>eng</src>"), std::string::npos) << file;
  EXPECT_NE(file.find("<dst>kor</dst>"), std::string::npos) << file;
}

// The notice's server text goes into the toolkit's mark-up: the title cannot open tags and the
// address cannot end its own. Once a brace in the title cut the link.
TEST_F(MainWndTest, NoticeMarkupKeepsServerTextInsideItsLink) {
  struct Case {
    const char* title;  // UTF-8, as the service sends it
    const char* url;
    const wchar_t* text;
    const wchar_t* link;
  };
  const Case cases[] = {
      {"新版本上线", "https://zavora.example/n?a=1",
       L"{a https://zavora.example/n?a=1}{f 微软雅黑 12}{c #FFFFFFFF}新版本上线{/c}{/f}{/a}",
       L"https://zavora.example/n?a=1"},
      {"活动{/a}{b}进行中", "https://zavora.example/n}{b}",
       L"{a https://zavora.example/n%7D%7Bb%7D}{f 微软雅黑 12}{c #FFFFFFFF}"
       L"活动｛/a｝｛b｝进行中{/c}{/f}{/a}",
       L"https://zavora.example/n%7D%7Bb%7D"},
      {"通知", "https://zavora.example/路径",
       L"{a https://zavora.example/路径}{f 微软雅黑 12}{c #FFFFFFFF}通知{/c}{/f}{/a}",
       L"https://zavora.example/路径"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    nlohmann::json action = {{"type", "web"}, {"params", {{"url", c.url}}}};
    nlohmann::json reply = {
        {"code", 0},
        {"msg", "ok"},
        {"data",
         {{"banners",
           {{{"bannerCode", "home_notice_1"}, {"title", c.title}, {"action", action.dump()}}}}}}};
    ConfigManager::Instance()->ParseHomeNotice(reply.dump());
    MainWnd wnd;
    ASSERT_NE(wnd.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
    auto* notice = static_cast<DuiLib::CTextUI*>(wnd.PaintManager().FindControl(L"notice"));
    EXPECT_EQ(notice->GetText(), c.text);
    ASSERT_EQ(notice->GetLinkCount(), 1);
    EXPECT_EQ(*notice->GetLinkContent(0), c.link);
    if (&c == cases) {
      wnd.CenterWindow();
      wnd.ShowWindow(true, false);
      Pump(300);
      RECT rc;
      GetWindowRect(wnd.GetHWND(), &rc);
      test::Capture(rc).Save(L"main_notice.bmp");
    }
    wnd.UninitTray();
    DestroyWindow(wnd.GetHWND());
  }
}

}  // namespace

namespace {

// The sign-in view: the nickname button's width follows the nickname but stops short of pushing
// the caption buttons out of the window; the ends of a long name are cut with an ellipsis.
TEST_F(MainWndTest, NicknameWidthIsClampedSoTheCaptionButtonsStay) {
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  wnd_.CenterWindow();
  wnd_.ShowWindow(true, false);
  struct Case {
    const char* nickname;
    int width;  // 12 + UTF-16 units x the font size (13), at most 120
  } cases[] = {{"", 12}, {"Tom", 12 + 3 * 13}, {"A very long nickname of somebody", 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nickname);
    UserInfo user;
    user.loginType = kLoginTypePhone;
    user.token = "t";
    user.userId = "12345";
    user.nickname = c.nickname;
    wnd_.SendMessage(kMsgLoginResult, 1, reinterpret_cast<LPARAM>(&user));
    Pump(200);
    DuiLib::CControlUI* nick = Find(L"nick");
    EXPECT_TRUE(nick->IsVisible());
    EXPECT_FALSE(Find(L"login")->IsVisible());
    EXPECT_EQ(nick->GetFixedWidth(), c.width);
    RECT client;
    GetClientRect(wnd_.GetHWND(), &client);
    EXPECT_LE(Find(L"close")->GetPos().right, client.right);
    EXPECT_GE(Find(L"minimize")->GetPos().left, nick->GetPos().right);
  }
  RECT rc;
  GetWindowRect(wnd_.GetHWND(), &rc);
  test::Capture(rc).Save(L"main_long_nickname.bmp");
  std::string file = SettingsFile();
  EXPECT_NE(file.find("<token>"), std::string::npos) << "the token is stored, protected";
}

// Explorer's restart broadcast "TaskbarCreated" puts the icon back. Once the icon was lost.
TEST_F(MainWndTest, TrayIconIsAddedAgainWhenTheTaskbarIsCreated) {
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  NOTIFYICONDATAW id = {};
  id.cbSize = sizeof(id);
  id.hWnd = wnd_.GetHWND();
  id.uID = 3;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &id)) << "no icon after start";
  // What a restarted shell has: no icon of ours.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &id));
  ASSERT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &id));
  wnd_.SendMessage(RegisterWindowMessageW(L"TaskbarCreated"));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &id)) << "the icon was not added again";
  wnd_.UninitTray();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &id)) << "the icon stayed after UninitTray";
}

// The icon chosen with the keyboard (Enter on it) shows the main window as a double click does.
TEST_F(MainWndTest, KeyboardSelectionOfTheTrayIconShowsTheWindow) {
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  wnd_.CenterWindow();
  ASSERT_FALSE(IsWindowVisible(wnd_.GetHWND()));
  wnd_.SendMessage(kMsgTrayIcon, 0, MAKELPARAM(NIN_KEYSELECT, 3));
  Pump(200);
  EXPECT_TRUE(IsWindowVisible(wnd_.GetHWND())) << "the keyboard selection showed nothing";
}

// After the tray menu returns, a message is posted to its owner: without one, the menu opened by
// the next click on the icon may stay when the user clicks elsewhere.
TEST_F(MainWndTest, TheTrayMenuIsFollowedByAMessageToItsOwner) {
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  wnd_.CenterWindow();
  wnd_.ShowWindow(true, true);
  Pump(200);
  // The menu is dismissed as soon as it is up.
  static bool dismissed;
  dismissed = false;
  UINT_PTR timer = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR, DWORD) {
    if (FindWindowW(L"#32768", nullptr) == nullptr) return;
    dismissed = true;
    EndMenu();
  });
  // The window's posted messages until none is left; whether a WM_NULL was among them. (A
  // filter of WM_NULL to WM_NULL would mean no filter at all.)
  auto takeNull = [&] {
    bool found = false;
    MSG msg;
    while (PeekMessageW(&msg, wnd_.GetHWND(), 0, 0, PM_REMOVE)) {
      if (msg.message == WM_NULL) found = true;
      DispatchMessageW(&msg);
    }
    return found;
  };
  takeNull();
  wnd_.SendMessage(kMsgTrayIcon, 0, MAKELPARAM(WM_CONTEXTMENU, 3));
  KillTimer(nullptr, timer);
  EXPECT_TRUE(dismissed) << "no menu came up";
  EXPECT_TRUE(takeNull()) << "nothing was posted after the menu";
  EXPECT_TRUE(IsWindow(wnd_.GetHWND()));
}

// While the launch's profile refresh runs, "开始翻译" is disabled and says so, and a click on it
// sends nothing; the refresh's refusal of the token then signs out and brings the prompt, and
// the button is itself again.
TEST_F(MainWndTest, LaunchIsBusyWhileItsRefreshRuns) {
  using test::Server;
  using test::StandIn;
  test::ApiBase api(StandIn::ApiBase(Server::kHttp));
  ASSERT_TRUE(StandIn::Reset(Server::kHttp));
  ASSERT_NE(wnd_.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  wnd_.CenterWindow();
  wnd_.ShowWindow(true, true);
  UserManager* users = UserManager::Instance();
  users->AddListener(wnd_.GetHWND());
  users->Open();
  ASSERT_TRUE(users->LoginToken("busy-token"));
  ASSERT_TRUE(PumpUntil([&] { return Find(L"nick")->IsVisible(); }));
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"},
                      {"delay_ms", 2000},
                      {"times", 1},
                      {"json", {{"code", 10401}, {"msg", "expired"}, {"data", nlohmann::json::object()}}}}));
  auto profileRequests = [] { return StandIn::RequestsTo(Server::kHttp, "/user/info").size(); };
  DuiLib::CControlUI* launch = Find(L"launch");
  bool prompted = false;
  test::WhenShown(L"zavora_main_login_wnd", [&](HWND prompt) {
    prompted = true;
    EXPECT_TRUE(launch->IsEnabled()) << "still busy once decided";
    PostMessageW(prompt, WM_CLOSE, 1, 0);
  });
  test::ClickAt(test::ControlCenter(wnd_.GetHWND(), launch));
  ASSERT_TRUE(PumpUntil([&] { return profileRequests() == 2; }));
  EXPECT_FALSE(launch->IsEnabled());
  EXPECT_EQ(launch->GetText(), L"正在检查登录…");
  test::ClickAt(test::ControlCenter(wnd_.GetHWND(), launch));
  Pump(300);
  EXPECT_FALSE(prompted) << "decided before the reply";
  EXPECT_TRUE(PumpUntil([&] { return prompted; })) << "no sign-in prompt";
  Pump(300);
  EXPECT_EQ(profileRequests(), 2u) << "the click meanwhile sent a request";
  EXPECT_TRUE(launch->IsEnabled());
  EXPECT_EQ(launch->GetText(), L"开始翻译");
  EXPECT_TRUE(PumpUntil([&] { return users->GetUser().loginType == kLoginTypeNone; }))
      << "the refused token stayed signed in";
  EXPECT_TRUE(Find(L"login")->IsVisible());
  test::WhenShown(L"zavora_main_login_wnd", [](HWND) {});
  users->Close();
}

}  // namespace
