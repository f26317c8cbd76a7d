// The real client against the service stand-in, driven through its windows with real input:
// a phone sign-in through the sign-in window, the token kept protected in the settings file and
// used by the next start without a click; a WeChat sign-in through the browser hand-off; and
// the sign-out that the next start makes for a token signed in elsewhere, which clears it.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/browser_log.h"
#include "accounts/stand_in_control.h"
#include "compat/duilib/duilib.h"
#include "config/config_token.h"
#include "startup/client_run.h"
#include "support/screenshot.h"
#include "ui/ui_dialog.h"
#include "ui/ui_input.h"

namespace {

using test::ClientRun;
using test::Server;
using test::StandIn;

constexpr Server kServer = Server::kHttp;

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

// A skin built in this process, off screen, to find where the client's window of the same skin
// has its controls.
class SkinProbe : public DuiLib::CWindowWnd {
 public:
  explicit SkinProbe(const wchar_t* skin) : skin_(skin) {
    Create(nullptr, L"probe", WS_POPUP, WS_EX_TOOLWINDOW, -3000, -3000, 0, 0, nullptr);
    ::ShowWindow(GetHWND(), SW_SHOWNOACTIVATE);
    ::UpdateWindow(GetHWND());
  }
  ~SkinProbe() { ::DestroyWindow(GetHWND()); }
  LPCTSTR GetWindowClassName() const override { return L"zavora_test_skin_probe"; }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_CREATE) {
      BuildSkin(GetHWND(), pm_, skin_, nullptr);
      return 0;
    }
    LRESULT result = 0;
    if (pm_.MessageHandler(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
  }
  // The centre of the named control on the screen, for a client window `wnd` of this skin.
  POINT On(HWND wnd, const wchar_t* name) {
    DuiLib::CControlUI* c = pm_.FindControl(name);
    if (c == nullptr) {
      ADD_FAILURE() << "no control " << name << " in " << skin_;
      return POINT{-1, -1};
    }
    const RECT& rc = c->GetPos();
    POINT p = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ::ClientToScreen(wnd, &p);
    return p;
  }

 private:
  const wchar_t* skin_;
  DuiLib::CPaintManagerUI pm_;
};

void Pump(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

bool WaitUntil(const std::function<bool()>& done, DWORD ms = 20000) {
  for (ULONGLONG end = GetTickCount64() + ms; GetTickCount64() < end;) {
    if (done()) return true;
    Pump(50);
  }
  return done();
}

void TypeText(const std::wstring& text) {
  for (wchar_t ch : text) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wScan = in[1].ki.wScan = ch;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    Pump(20);
  }
  Pump(100);
}

void Click(POINT p) {
  test::ClickAt(p);
  Pump(200);
}

// The stored form of the token in the settings file ("" when the element is empty or missing).
std::string StoredToken(const ClientRun& client) {
  std::string xml = test::ReadFileBytes(client.Path(L"zavora.xml"));
  size_t open = xml.find("<token>");
  size_t close = xml.find("</token>");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return xml.substr(open + 7, close - open - 7);
}

// The Access-Token of the last profile request.
std::string LastProfileToken() {
  auto info = StandIn::RequestsTo(kServer, "/user/info");
  std::string token;
  if (!info.empty()) test::HeaderOf(info.back(), "Access-Token", &token);
  return token;
}

bool Logged(const ClientRun& client, const std::string& function, const std::string& text) {
  for (const test::LogLine& l : client.LogLines()) {
    if (l.function == function && l.text == text) return true;
  }
  return false;
}

class ClientSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
    ASSERT_TRUE(StandIn::Reset(kServer));
    ASSERT_TRUE(test::SetOptions(kServer, {{"strict_tokens", true}}));
    SetEnvironmentVariableA("ZAVORA_API_BASE", StandIn::ApiBase(kServer).c_str());
    mainSkin_ = std::make_unique<SkinProbe>(L"main/ui.xml");
    loginSkin_ = std::make_unique<SkinProbe>(L"login/ui.xml");
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }

  // Starts the client, waits for its painted main window and opens the sign-in window from it.
  HWND StartAndOpenSignIn(ClientRun& client) {
    if (!client.Start()) return nullptr;
    HWND main = client.WaitForWindow(L"zavora_main_wnd");
    if (main == nullptr) return nullptr;
    Pump(500);
    Click(mainSkin_->On(main, L"login"));
    HWND login = client.WaitForWindow(L"zavora_login_wnd");
    Pump(300);
    return login;
  }

  static void Quit(ClientRun& client, HWND anyWnd) {
    ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(anyWnd, nullptr), WM_QUIT, 0, 0));
    DWORD code = 1;
    ASSERT_TRUE(client.Wait(&code));
    EXPECT_EQ(code, 0u);
  }

  std::unique_ptr<SkinProbe> mainSkin_;
  std::unique_ptr<SkinProbe> loginSkin_;
};

TEST_F(ClientSignInTest, PhoneSignInThroughTheWindowIsKeptForTheNextStart) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"sms_code", "864297"}}));
  std::string stored;
  std::string token;
  std::string settings;  // the whole settings file the first run left
  {
    ClientRun client;
    HWND login = StartAndOpenSignIn(client);
    ASSERT_NE(login, nullptr) << "the sign-in window did not open";
    Click(loginSkin_->On(login, L"phone"));
    TypeText(L"13800138000");
    Click(loginSkin_->On(login, L"gencode"));
    ASSERT_TRUE(WaitUntil([] { return StandIn::RequestsTo(kServer, "/sms/send/code").size() == 1; }));
    Click(loginSkin_->On(login, L"code"));
    TypeText(L"864297");
    Click(loginSkin_->On(login, L"agree"));
    RECT rc = {};
    GetWindowRect(login, &rc);
    InflateRect(&rc, 20, 20);
    std::wstring shot = test::Capture(rc).Save(L"client_login_countdown.bmp");
    std::printf("screenshot: %ls\n", shot.c_str());
    Click(loginSkin_->On(login, L"login"));

    ASSERT_TRUE(WaitUntil([&] { return !StoredToken(client).empty(); }))
        << "no token was stored";
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(login); })) << "the sign-in window stayed";
    auto sms = StandIn::RequestsTo(kServer, "/login/sms");
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0]["body"], R"({"code":"864297","phone":"13800138000"})");
    token = LastProfileToken();
    ASSERT_EQ(token.rfind("sms-token-", 0), 0u) << token;
    stored = StoredToken(client);
    // Protected for this user, never in the clear.
    EXPECT_EQ(stored.find(token), std::string::npos);
    EXPECT_EQ(UnprotectToken(stored), token);
    Quit(client, login);
    settings = test::ReadFileBytes(client.Path(L"zavora.xml"));
    for (const test::LogLine& l : client.LogLines()) {
      EXPECT_EQ(l.text.find(token), std::string::npos) << "the token reached the log: " << l.text;
      EXPECT_EQ(l.text.find("13800138000"), std::string::npos) << l.text;
      EXPECT_EQ(l.text.find("864297"), std::string::npos) << "the SMS code reached the log: " << l.text;
    }
  }

  // The next start signs in with the stored token and no click.
  ClientRun next;
  ASSERT_TRUE(test::WriteFileBytes(next.Path(L"zavora.xml"), settings));
  const size_t before = StandIn::RequestsTo(kServer, "/user/info").size();
  ASSERT_TRUE(next.Start());
  HWND main = next.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return StandIn::RequestsTo(kServer, "/user/info").size() > before; }));
  EXPECT_EQ(LastProfileToken(), token);
  Pump(1000);
  Quit(next, main);
  EXPECT_FALSE(Logged(next, "UserManager::ProcessCmdLoginToken", "GetUserInfo failed"));
  EXPECT_EQ(UnprotectToken(StoredToken(next)), token);
}

TEST_F(ClientSignInTest, WechatSignInThroughTheBrowserAndTheSignOutThatClearsIt) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", "never"}}));
  test::BrowserLog browser;
  std::string stored;
  std::string token;
  std::string settings;  // the whole settings file the first run left
  {
    ClientRun client;
    HWND login = StartAndOpenSignIn(client);
    ASSERT_NE(login, nullptr) << "the sign-in window did not open";
    Click(loginSkin_->On(login, L"agree"));
    Click(loginSkin_->On(login, L"wechat"));
    EXPECT_FALSE(IsWindowVisible(login));
    ASSERT_TRUE(WaitUntil([&] { return browser.Urls().size() == 1; })) << "no page was opened";
    const std::string url = browser.Urls()[0];
    const std::string prefix = StandIn::Origin(kServer);
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    size_t at = url.find("state=");
    ASSERT_NE(at, std::string::npos) << url;
    ASSERT_EQ(test::ScanQr(kServer, {{"state", url.substr(at + 6)}}), 1);

    ASSERT_TRUE(WaitUntil([&] { return !StoredToken(client).empty(); })) << "no token was stored";
    stored = StoredToken(client);
    token = UnprotectToken(stored);
    EXPECT_EQ(token.rfind("wechat-token-", 0), 0u) << token;
    EXPECT_EQ(LastProfileToken(), token);
    Quit(client, login);
    settings = test::ReadFileBytes(client.Path(L"zavora.xml"));
  }

  // Signed in elsewhere meanwhile: the next start's sign-in is refused with the kick, and the
  // client signs out and clears the stored token.
  ASSERT_TRUE(test::Kick(kServer, token));
  ClientRun next;
  ASSERT_TRUE(test::WriteFileBytes(next.Path(L"zavora.xml"), settings));
  ASSERT_EQ(UnprotectToken(StoredToken(next)), token);
  ASSERT_TRUE(next.Start());
  HWND main = next.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    std::string xml = test::ReadFileBytes(next.Path(L"zavora.xml"));
    return xml.find("<token></token>") != std::string::npos ||
           xml.find("<token/>") != std::string::npos;
  })) << test::ReadFileBytes(next.Path(L"zavora.xml"));
  Quit(next, main);
  EXPECT_TRUE(Logged(next, "MainWnd::OnLogout", "logout, reason kick"));
  EXPECT_EQ(StoredToken(next), "");
}

}  // namespace
