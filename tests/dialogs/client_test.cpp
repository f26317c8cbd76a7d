// The real client (zavora.exe) against the service stand-in, driven with real input: a kick met
// by "launch", the tray menu's exit, the update window's download link handed to the browser, and
// a shortcut held by another program.
#include "dialog_env.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/browser_log.h"
#include "compat/duilib/duilib.h"
#include "startup/client_run.h"
#include "support/screenshot.h"
#include "support/stand_in.h"
#include "ui/ui_dialog.h"

namespace {

using test::ClientRun;
using test::Server;
using test::StandIn;

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zavora><user><token>@TOKEN@</token></user><conf>"
    "<lang><src>eng</src><dst>chs</dst></lang><region><left>10</left><top>20</top>"
    "<right>300</right><bottom>200</bottom></region><engine>horizontal</engine><effect>"
    "<size>middle</size><color>white</color></effect><shortcut><translate>ctrl+alt+t"
    "</translate><region>ctrl+alt+r</region></shortcut><tip>false</tip></conf></zavora>";

std::string Settings(const std::string& token) {
  std::string s = kSettings;
  s.replace(s.find("@TOKEN@"), 7, token);
  return s;
}

std::string UniqueToken(const char* what) {
  return std::string("dialogs-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

void Wait(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

bool WaitFor(const std::function<bool()>& done, DWORD ms = 10000) {
  ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    Wait(50);
  }
  return true;
}

// The same skin built in this process gives the positions of the client's controls: the
// windows are borderless, so client and window coordinates agree.
class SkinLayout : public DuiLib::CWindowWnd {
 public:
  explicit SkinLayout(const wchar_t* skin) {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(test::ResourceDir().c_str());
    Create(nullptr, L"layout", WS_POPUP, WS_EX_TOOLWINDOW);
    ok_ = BuildSkin(GetHWND(), pm_, skin, nullptr);
  }
  ~SkinLayout() {
    if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
  }
  LPCTSTR GetWindowClassName() const override { return L"dialogs_test_layout"; }
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    LRESULT r = 0;
    if (ok_ && pm_.MessageHandler(msg, wp, lp, r)) return r;
    return CWindowWnd::HandleMessage(msg, wp, lp);
  }
  // The screen point at the centre of the control in `wnd`, a window of the same skin.
  POINT At(HWND wnd, const wchar_t* control) {
    EXPECT_TRUE(ok_);
    DuiLib::CControlUI* c = pm_.FindControl(control);
    EXPECT_NE(c, nullptr);
    RECT rc = {};
    GetWindowRect(wnd, &rc);
    if (!c) return POINT{rc.left, rc.top};
    const RECT& pos = c->GetPos();
    return POINT{rc.left + (pos.left + pos.right) / 2, rc.top + (pos.top + pos.bottom) / 2};
  }

 private:
  DuiLib::CPaintManagerUI pm_;
  bool ok_ = false;
};

void Mouse(POINT p, DWORD flags) {
  SetCursorPos(p.x, p.y);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  if (flags) SendInput(1, &in, sizeof(INPUT));
}

void ClickAt(POINT p, bool right = false) {
  Mouse(p, 0);
  Wait(40);
  Mouse(p, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  Wait(40);
  Mouse(p, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

// The visible top-level windows of that class in the client's process.
std::vector<HWND> ClientWindows(const ClientRun& client, const wchar_t* cls) {
  struct Find {
    DWORD pid;
    const wchar_t* cls;
    std::vector<HWND> found;
  } find = {client.ProcessId(), cls, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        wchar_t name[128] = {};
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        GetClassNameW(w, name, 128);
        if (pid == f->pid && IsWindowVisible(w) && wcscmp(name, f->cls) == 0) {
          f->found.push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

HWND ClientWindow(const ClientRun& client, const wchar_t* cls) {
  std::vector<HWND> found = ClientWindows(client, cls);
  return found.empty() ? nullptr : found.front();
}

int CountClientWindows(const ClientRun& client, const wchar_t* cls) {
  return static_cast<int>(ClientWindows(client, cls).size());
}

HWND WaitClientWindow(const ClientRun& client, const wchar_t* cls) {
  HWND found = nullptr;
  WaitFor([&] { return (found = ClientWindow(client, cls)) != nullptr; });
  return found;
}

void Shot(HWND wnd, const std::wstring& name) {
  Wait(300);
  RECT rc;
  GetWindowRect(wnd, &rc);
  EXPECT_FALSE(test::Capture(rc).Save(L"client_" + name + L".bmp").empty());
}

bool Logged(const ClientRun& client, const std::string& text) {
  for (const test::LogLine& l : client.LogLines()) {
    if (l.text == text) return true;
  }
  return false;
}

// The profile request with this token has been answered: the stored token has signed in.
bool SignedIn(const std::string& token) {
  for (const auto& r : StandIn::RequestsTo(Server::kHttp, "/user/info")) {
    for (const auto& h : r["headers"]) {
      if (h[0].get<std::string>() == "Access-Token" && h[1] == token) return true;
    }
  }
  return false;
}

void Quit(ClientRun& client, HWND main) {
  PostThreadMessageW(GetWindowThreadProcessId(main, nullptr), WM_QUIT, 0, 0);
  DWORD code = 1;
  EXPECT_TRUE(client.Wait(&code));
  EXPECT_EQ(code, 0u);
}

// Starts the client with this stored token and waits until it has signed in; its main window,
// or null.
HWND StartSignedIn(ClientRun& client, const std::string& token) {
  if (!test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(token)) || !client.Start()) {
    ADD_FAILURE() << "the client did not start";
    return nullptr;
  }
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  if (main == nullptr || !WaitFor([&] { return SignedIn(token); })) {
    ADD_FAILURE() << "no main window, or the stored token did not sign in";
    return nullptr;
  }
  Wait(1000);
  return main;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    SetEnvironmentVariableA("ZAVORA_API_BASE", StandIn::ApiBase(Server::kHttp).c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }
};

// A signed-in user presses "launch" and the profile refresh says the account was signed in
// elsewhere: one box, the sign-out "kick", the token gone, and live translation not begun. Once
// the refresh's kick only queued the sign-out and launch went on with the old record.
TEST_F(ClientTest, KickedProfileOnLaunchSignsOutAndBeginsNothing) {
  ClientRun client;
  HWND main = StartSignedIn(client, UniqueToken("kick"));
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"}, {"preset", "kicked"}, {"times", 1}}));

  SkinLayout layout(L"main/ui.xml");
  ClickAt(layout.At(main, L"launch"));
  HWND box = WaitClientWindow(client, L"zavora_common_msgbox_wnd");
  ASSERT_NE(box, nullptr) << "no kick box";
  Shot(box, L"kicked_box");
  EXPECT_TRUE(WaitFor([&] { return Logged(client, "logout, reason kick"); }));
  EXPECT_TRUE(WaitFor([&] {
    std::string file = test::ReadFileBytes(client.Path(L"zavora.xml"));
    return file.find("<token/>") != std::string::npos ||
           file.find("<token></token>") != std::string::npos;
  })) << test::ReadFileBytes(client.Path(L"zavora.xml"));
  Wait(1000);
  EXPECT_EQ(ClientWindow(client, L"zavora_result_float_wnd"), nullptr) << "live translation began";
  EXPECT_EQ(CountClientWindows(client, L"zavora_common_msgbox_wnd"), 1) << "more than one box";
  EXPECT_TRUE(IsWindowVisible(main));
  SkinLayout boxLayout(L"common/msgbox.xml");
  ClickAt(boxLayout.At(box, L"ok"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  Quit(client, main);
}

int ProfileRequests() {
  return static_cast<int>(StandIn::RequestsTo(Server::kHttp, "/user/info").size());
}

// The window handles its messages at once.
bool Answers(HWND wnd) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
}

// "开始翻译" refreshes the profile off the window's thread: while the reply is delayed the window
// answers at once and further clicks send nothing; then the reply decides. A refused token signs
// out and gives the sign-in prompt; a failed request keeps the record held and begins live
// translation. Once the refresh ran on the window's thread, for up to 20 s.
TEST_F(ClientTest, LaunchRefreshesOffTheWindowThreadAndActsOnTheReply) {
  struct Case {
    const char* name;
    nlohmann::json scenario;  // the launch's profile reply, after a delay
    const wchar_t* opens;
    bool signsOut;
  };
  const Case cases[] = {
      {"delayed profile", nlohmann::json::object(), L"zavora_result_float_wnd", false},
      {"token refused",
       {{"json", {{"code", 10401}, {"msg", "token expired"}, {"data", nlohmann::json::object()}}}},
       L"zavora_main_login_wnd", true},
      {"transport failure", {{"preset", "drop"}}, L"zavora_result_float_wnd", false},
  };
  SkinLayout layout(L"main/ui.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ClientRun client;
    HWND main = StartSignedIn(client, UniqueToken("launch"));
    ASSERT_NE(main, nullptr);
    nlohmann::json scenario = c.scenario;
    scenario["path"] = "/user/info";
    scenario["delay_ms"] = 3000;
    scenario["times"] = 1;
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, scenario));
    ClickAt(layout.At(main, L"launch"));
    ASSERT_TRUE(WaitFor([&] { return ProfileRequests() == 2; })) << "no refresh";
    EXPECT_TRUE(Answers(main)) << "the window waits for the reply";
    if (&c == cases) Shot(main, L"launch_busy");
    ClickAt(layout.At(main, L"launch"));
    ClickAt(layout.At(main, L"launch"));
    EXPECT_EQ(ClientWindow(client, c.opens), nullptr) << "decided before the reply";
    HWND opened = WaitClientWindow(client, c.opens);
    ASSERT_NE(opened, nullptr) << "the reply opened nothing";
    Wait(1000);
    EXPECT_EQ(ProfileRequests(), 2) << "a click meanwhile was not ignored";
    EXPECT_EQ(CountClientWindows(client, c.opens), 1);
    EXPECT_EQ(Logged(client, "logout, reason token refused"), c.signsOut);
    if (c.signsOut) {
      EXPECT_EQ(ClientWindow(client, L"zavora_result_float_wnd"), nullptr) << "live translation began";
      SkinLayout prompt(L"main/login.xml");
      ClickAt(prompt.At(opened, L"later"));
      EXPECT_TRUE(WaitFor([&] { return !IsWindow(opened); }));
    }
    Quit(client, main);
  }
}

// A click on "开始翻译" while the start-up sign-in is still under way waits for it: no sign-in
// prompt meanwhile, then live translation, with no second profile request.
TEST_F(ClientTest, LaunchDuringTheStartUpSignInWaitsForIt) {
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"}, {"delay_ms", 3000}, {"times", 1}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(UniqueToken("wait"))));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ProfileRequests() == 1; }));
  Wait(500);
  SkinLayout layout(L"main/ui.xml");
  ClickAt(layout.At(main, L"launch"));
  Wait(1000);
  EXPECT_EQ(ClientWindow(client, L"zavora_main_login_wnd"), nullptr)
      << "the prompt came before the sign-in ended";
  EXPECT_TRUE(Answers(main));
  EXPECT_NE(WaitClientWindow(client, L"zavora_result_float_wnd"), nullptr)
      << "the launch did not follow the sign-in";
  EXPECT_EQ(ClientWindow(client, L"zavora_main_login_wnd"), nullptr);
  EXPECT_EQ(ProfileRequests(), 1);
  Quit(client, main);
}

// A stored token that the service refuses at start with the kick: nobody was signed in, so the
// token is cleared without the kick box. Once every such start showed it.
TEST_F(ClientTest, StoredTokenKickedAtStartIsClearedWithoutTheKickBox) {
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"}, {"preset", "kicked"}, {"times", 1}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(UniqueToken("start"))));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(WaitFor([&] { return Logged(client, "logout, reason kick"); }));
  Wait(1500);
  std::string file = test::ReadFileBytes(client.Path(L"zavora.xml"));
  EXPECT_TRUE(file.find("<token/>") != std::string::npos ||
              file.find("<token></token>") != std::string::npos)
      << file;
  EXPECT_EQ(ClientWindow(client, L"zavora_common_msgbox_wnd"), nullptr) << "a box was shown";
  Quit(client, main);
}

// The tray menu's "退出": a right click on Wine's tray window, then the item. The process ends at
// once with code 0, leaving the settings file as it was and no icon behind.
TEST_F(ClientTest, TrayMenuExitEndsTheClientWithCodeZero) {
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings("")));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  HWND tray = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    tray = FindWindowW(nullptr, L"Wine System Tray");
    return tray && IsWindowVisible(tray);
  })) << "no tray window";
  Wait(500);
  const std::string before = test::ReadFileBytes(client.Path(L"zavora.xml"));
  // The first icon cell of the tray's client area (the window has a caption of its own).
  POINT cell = {10, 10};
  ClientToScreen(tray, &cell);
  ClickAt(cell, true);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = ClientWindow(client, L"#32768")) != nullptr; }))
      << "no tray menu of the client";
  Wait(200);
  test::Capture(test::Desktop()).Save(L"client_tray_menu.bmp");
  RECT mr;
  GetWindowRect(menu, &mr);
  ClickAt(POINT{(mr.left + mr.right) / 2, mr.top + (mr.bottom - mr.top) / 2});
  DWORD code = 1;
  ASSERT_TRUE(client.Wait(&code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(test::ReadFileBytes(client.Path(L"zavora.xml")), before);
  // Wine's tray window goes when its last icon does.
  EXPECT_TRUE(WaitFor([&] {
    HWND t = FindWindowW(nullptr, L"Wine System Tray");
    return !t || !IsWindowVisible(t);
  })) << "the icon stayed in the tray";
  EXPECT_FALSE(Logged(client, "msg loop end")) << "the shut-down steps ran";
}

// A newer version: "设置", "检查更新", the update window, and its "立即下载" hands the address to
// the browser (the prefix's https open command, pointed at urllog.exe).
TEST_F(ClientTest, UpdateReplyOpensTheUpdateWindowAndDownloadHandsTheAddressToTheBrowser) {
  test::BrowserLog browser;
  const std::string url = "https://zavora.example/download/zavora-9.9.9.exe";
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp,
      {{"path", "/app/update"},
       {"json",
        {{"code", 0},
         {"msg", "ok"},
         {"data",
          {{"versionName", "9.9.9"},
           {"versionCode", "9009009"},
           {"desc", "更快的识别，更准的翻译"},
           {"downloadUrl", url}}}}}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings("")));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  Wait(500);
  SkinLayout mainLayout(L"main/ui.xml");
  ClickAt(mainLayout.At(main, L"settings"));
  HWND settings = WaitClientWindow(client, L"zavora_main_settings_wnd");
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(IsWindowEnabled(main)) << "the settings window runs modally";
  SkinLayout settingsLayout(L"main/settings.xml");
  ClickAt(settingsLayout.At(settings, L"check"));
  HWND update = WaitClientWindow(client, L"zavora_main_update_wnd");
  ASSERT_NE(update, nullptr) << "no update window";
  Shot(update, L"update_window");
  SkinLayout updateLayout(L"main/update.xml");
  ClickAt(updateLayout.At(update, L"download"));
  EXPECT_TRUE(WaitFor([&] { return !browser.Urls().empty(); })) << "nothing reached the browser";
  EXPECT_EQ(browser.Urls(), std::vector<std::string>{url});
  EXPECT_TRUE(IsWindowVisible(update)) << "the update window stays after download";
  ClickAt(updateLayout.At(update, L"close"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(update) && !IsWindow(settings); }));
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(main) != FALSE; }));
  Quit(client, main);
}

// CTRL+ALT+T held by this test: after the stored token's sign-in one conflict box, whose
// "重新设置" opens the shortcut window.
TEST_F(ClientTest, ShortcutHeldByAnotherProgramGivesOneBoxThatOpensTheShortcutWindow) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 5, MOD_CONTROL | MOD_ALT, 'T'));
  const std::string token = UniqueToken("hotkey");
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(token)));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  HWND box = WaitClientWindow(client, L"zavora_common_msgbox2_wnd");
  ASSERT_NE(box, nullptr) << "no conflict box";
  Shot(box, L"hotkey_conflict_box");
  EXPECT_TRUE(Logged(client, "translate key has conflict"));
  Wait(1500);
  EXPECT_EQ(CountClientWindows(client, L"zavora_common_msgbox2_wnd"), 1);
  SkinLayout boxLayout(L"common/msgbox2.xml");
  ClickAt(boxLayout.At(box, L"cancel"));
  HWND hotkey = WaitClientWindow(client, L"zavora_main_shortcut_wnd");
  ASSERT_NE(hotkey, nullptr) << "重新设置 did not open the shortcut window";
  EXPECT_FALSE(IsWindow(box));
  Shot(hotkey, L"hotkey_window");
  SkinLayout hotkeyLayout(L"main/hotkey.xml");
  ClickAt(hotkeyLayout.At(hotkey, L"close"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(hotkey); }));
  Wait(500);
  EXPECT_EQ(ClientWindow(client, L"zavora_common_msgbox2_wnd"), nullptr) << "a second box";
  Quit(client, main);
  UnregisterHotKey(nullptr, 5);
}

}  // namespace
