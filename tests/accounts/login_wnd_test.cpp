// The sign-in window in this process, with real clicks, its real timer and the account manager
// against the service stand-in: the phone check, the order of the checks, the countdown, a code
// failure during it, and which sign-in results reset the window.
#include <windows.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "accounts/browser_log.h"
#include "accounts/stand_in_control.h"
#include "compat/duilib/duilib.h"
#include "logic/user_manager.h"
#include "support/listener.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/ui_dialog.h"
#include "ui/login_wnd.h"
#include "ui/ui_input.h"
#include "utils/kr_string.h"

namespace {

using test::Server;
using test::StandIn;

constexpr Server kServer = Server::kHttp;
const wchar_t kBox[] = L"zavora_common_msgbox_wnd";
const wchar_t kIdle[] = L"获取验证码";
const char* const kControls[] = {"phone", "code", "gencode", "login", "agree", "wechat", "qq"};

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

void Pump(DWORD ms) { test::PumpUntil([] { return false; }, ms); }

class LoginWndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
    LoginWnd* wnd = LoginWnd::Instance();
    ASSERT_NE(wnd->Create(nullptr, L"Zavora翻译-登录", WS_POPUP, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr),
              nullptr);
    wnd->CenterWindow();
  }
  static void TearDownTestSuite() { LoginWnd::Instance()->Close(1); Pump(100); }

  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(kServer));
    UserManager::Instance()->AddListener(Wnd());
    UserManager::Instance()->AddListener(main_.wnd());
    UserManager::Instance()->Open();
    // Each test starts from a signed-out, idle window.
    UserManager::Instance()->Logout("test start");
    ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgLogout) == 1; }));
    LoginWnd::Instance()->ShowWindow(true, true);
    SetForegroundWindow(Wnd());
    Pump(200);
  }
  void TearDown() override {
    KillTimer(Wnd(), LoginWnd::kCountdownTimer);
    UserManager::Instance()->Close();
  }

  static HWND Wnd() { return LoginWnd::Instance()->GetHWND(); }
  static DuiLib::CControlUI* Control(const char* name) {
    std::wstring wide(name, name + strlen(name));
    return LoginWnd::Instance()->PaintManager().FindControl(wide.c_str());
  }
  static std::wstring Text(const char* name) { return Control(name)->GetText().str(); }
  static bool Enabled(const char* name) { return Control(name)->IsEnabled(); }
  static void SetText(const char* name, const wchar_t* text) { Control(name)->SetText(text); }
  static void SetAgree(bool on) {
    static_cast<DuiLib::COptionUI*>(Control("agree"))->Selected(on, false);
  }
  static void Click(const char* name) {
    test::ClickAt(test::ControlCenter(Wnd(), Control(name)));
    Pump(150);
  }

  // Clicks the control and returns the text of the box it shows (closed by a click on its
  // button), or "(no box)". boxLinks_ gets the number of links its mark-up holds.
  std::wstring BoxAfter(const std::function<void()>& action, const wchar_t* shot = nullptr) {
    std::wstring text = L"(no box)";
    bool closed = false;
    boxLinks_ = -1;
    test::WhenShown(kBox, [&](HWND box) {
      Pump(150);
      text = BoxText(box);
      boxLinks_ = BoxLinks(box);
      if (shot != nullptr) Shot(shot, box);
      test::ClickAt(BoxButton(box));
      closed = true;
    });
    action();
    test::PumpUntil([&] { return closed; }, 5000);
    test::WhenShown(kBox, [](HWND) {});
    Pump(100);
    return text;
  }

  static std::wstring BoxText(HWND box);
  static int BoxLinks(HWND box);
  static POINT BoxButton(HWND box);

  // The sign-in window (and the box over it) with a margin of desktop.
  static void Shot(const wchar_t* name, HWND box = nullptr) {
    RECT rc = {};
    GetWindowRect(Wnd(), &rc);
    if (box != nullptr) {
      RECT boxRect = {};
      GetWindowRect(box, &boxRect);
      UnionRect(&rc, &rc, &boxRect);
    }
    InflateRect(&rc, 20, 20);
    std::wstring path = test::Capture(rc).Save(name);
    EXPECT_FALSE(path.empty());
    std::printf("screenshot: %ls\n", path.c_str());
  }

  test::ApiBase api_{StandIn::ApiBase(kServer)};
  test::BrowserLog browser_;
  test::Listener main_;
  test::LogCapture log_;
  int boxLinks_ = -1;
};

std::wstring LoginWndTest::BoxText(HWND box) {
  auto* wnd = test::WindowObject<CommonMsgBoxWnd>(box);
  return wnd != nullptr ? wnd->PaintManager().FindControl(L"msg")->GetText().str() : L"?";
}

int LoginWndTest::BoxLinks(HWND box) {
  auto* wnd = test::WindowObject<CommonMsgBoxWnd>(box);
  auto* text = wnd != nullptr ? FindControlAs<DuiLib::CTextUI>(wnd->PaintManager(), L"msg")
                              : nullptr;
  return text != nullptr ? text->GetLinkCount() : -1;
}

POINT LoginWndTest::BoxButton(HWND box) {
  auto* wnd = test::WindowObject<CommonMsgBoxWnd>(box);
  return test::ControlCenter(box, wnd->PaintManager().FindControl(L"ok"));
}

TEST_F(LoginWndTest, PhoneNumberCheck) {
  struct Case {
    const char* phone;
    bool valid;
    const char* warning;
  };
  const Case cases[] = {
      {"13800138000", true, nullptr},
      {"19999999999", true, nullptr},
      {"1380013800", false, "phone number ******3800 length is invalid"},
      {"138001380001", false, "phone number ********0001 length is invalid"},
      {"", false, "phone number  length is invalid"},
      {"23800138000", false, "phone number *******8000 is not begin with 1"},
      {"1380013800a", false, "phone number *******800a has char a witch is not a numeric char"},
      {"1 800138000", false, "phone number *******8000 has char   witch is not a numeric char"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    log_.Clear();
    EXPECT_EQ(LoginWnd::IsPhoneValid(c.phone), c.valid);
    if (c.warning != nullptr) {
      EXPECT_TRUE(log_.Contains(std::string("[warning][LoginWnd::IsPhoneValid] ") + c.warning))
          << log_.Text();
    } else {
      EXPECT_EQ(log_.Text(), "");
    }
  }
}

// The number is checked first, then the code, then the agreement; a refused click sends nothing.
TEST_F(LoginWndTest, ChecksRunPhoneThenCodeThenAgreement) {
  struct Case {
    const wchar_t* phone;
    const wchar_t* code;
    bool agree;
    const char* button;
    const wchar_t* box;
  };
  const Case cases[] = {
      {L"", L"", false, "login", L"手机号无效"},
      {L"2380013800", L"1234", true, "login", L"手机号无效"},
      {L"13800138000", L"", false, "login", L"请输入验证码"},
      {L"13800138000", L"1234", false, "login",
       L"需要同意《用户协议》和《隐私政策》才能进行手机验证码登录"},
      {L"1380013800", L"", false, "gencode", L"手机号无效"},
      {L"13800138000", L"1234", false, "wechat",
       L"需要同意《用户协议》和《隐私政策》才能进行微信登录"},
      {L"", L"", false, "qq", L"需要同意《用户协议》和《隐私政策》才能进行QQ登录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + std::to_string(&c - cases));
    SetText("phone", c.phone);
    SetText("code", c.code);
    SetAgree(c.agree);
    EXPECT_EQ(BoxAfter([&] { Click(c.button); }), c.box);
    EXPECT_TRUE(IsWindowVisible(Wnd()));
    for (const char* name : kControls) EXPECT_TRUE(Enabled(name)) << name;
  }
  Pump(1200);
  EXPECT_EQ(StandIn::Requests(kServer).size(), 0u);
  EXPECT_EQ(main_.Count(kMsgLoginResult), 0);
}

// The code button counts down from 60, one per tick of its timer, then is idle again.
TEST_F(LoginWndTest, CountdownRunsOnItsTimer) {
  SetText("phone", L"13800138000");
  SetText("code", L"246810");
  SetAgree(true);
  Pump(200);
  Shot(L"login_phone_form.bmp");
  Click("gencode");
  EXPECT_EQ(Text("gencode"), L"60");
  EXPECT_FALSE(Enabled("phone"));
  EXPECT_FALSE(Enabled("gencode"));
  EXPECT_TRUE(Enabled("code"));
  EXPECT_TRUE(Enabled("login"));
  ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgRequestCodeResult) == 1; }));
  EXPECT_EQ(main_.received().back().wParam, 1u);
  // The real timer gives the first tick.
  ASSERT_TRUE(test::PumpUntil([&] { return Text("gencode") == L"59"; }, 3000));
  Shot(L"login_countdown.bmp");
  // The rest are sent at once; no message is pumped in between, so the timer adds none.
  for (int left = 58; left >= 1; --left) {
    SendMessageW(Wnd(), WM_TIMER, LoginWnd::kCountdownTimer, 0);
    ASSERT_EQ(Text("gencode"), std::to_wstring(left));
    ASSERT_FALSE(Enabled("gencode"));
  }
  SendMessageW(Wnd(), WM_TIMER, LoginWnd::kCountdownTimer, 0);
  EXPECT_EQ(Text("gencode"), kIdle);
  EXPECT_TRUE(Enabled("phone"));
  EXPECT_TRUE(Enabled("gencode"));
  // The timer was stopped: no further tick changes anything.
  Pump(1500);
  EXPECT_EQ(Text("gencode"), kIdle);
  auto sent = StandIn::RequestsTo(kServer, "/sms/send/code");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"phone":"13800138000"})");
}

// A failed code request during the countdown stops it, shows the service's text and frees the
// button; one that comes when no countdown runs shows nothing.
TEST_F(LoginWndTest, ACodeFailureDuringTheCountdownShowsItsText) {
  ASSERT_TRUE(StandIn::AddScenario(
      kServer, {{"path", "/sms/send/code"}, {"delay_ms", 1200},
                {"json", {{"code", 40009}, {"msg", "发送太频繁，请稍后再试"}, {"data", nullptr}}}}));
  SetText("phone", L"13800138000");
  std::wstring box = BoxAfter(
      [&] {
        Click("gencode");
        EXPECT_EQ(Text("gencode"), L"60");
        test::PumpUntil([&] { return main_.Count(kMsgRequestCodeResult) == 1; });
      },
      L"login_error.bmp");
  EXPECT_EQ(box, L"发送太频繁，请稍后再试");
  EXPECT_EQ(Text("gencode"), kIdle);
  EXPECT_TRUE(Enabled("phone"));
  EXPECT_TRUE(Enabled("gencode"));
  Pump(1500);
  EXPECT_EQ(Text("gencode"), kIdle);

  log_.Clear();
  const std::wstring text = L"x";
  EXPECT_EQ(BoxAfter([&] {
              std::thread t([&] {
                UserManager::Instance()->Broadcast(kMsgRequestCodeResult, 0,
                                                   reinterpret_cast<LPARAM>(text.c_str()));
              });
              test::PumpUntil([&] { return main_.Count(kMsgRequestCodeResult) == 2; });
              t.join();
            }),
            L"(no box)");
  EXPECT_TRUE(log_.Contains("[error][LoginWnd::OnRequestCode] KillTimer failed")) << log_.Text();
}

// The service's text reaches the box as plain text: its braces once became the box's mark-up
// (a link, bold text, fonts) and vanished from what the user read.
TEST_F(LoginWndTest, TheServiceTextInABoxOpensNoMarkup) {
  ASSERT_TRUE(StandIn::AddScenario(
      kServer, {{"path", "/sms/send/code"}, {"delay_ms", 1200},
                {"json", {{"code", 40009},
                          {"msg", "{a http://127.0.0.1/x}点这里{/a}{b}太频繁{/b}{f 宋体 40}{c #FF0000}"},
                          {"data", nullptr}}}}));
  SetText("phone", L"13800138000");
  std::wstring box = BoxAfter(
      [&] {
        Click("gencode");
        test::PumpUntil([&] { return main_.Count(kMsgRequestCodeResult) == 1; });
      },
      L"login_markup_box.bmp");
  const std::wstring shown = L"｛a http://127.0.0.1/x｝点这里｛/a｝｛b｝太频繁｛/b｝｛f 宋体 40｝｛c #FF0000｝";
  EXPECT_EQ(box, shown);
  EXPECT_EQ(boxLinks_, 0);
  // Every character is drawn as text.
  EXPECT_EQ(DuiLib::CRenderEngine::StripHtml(box.c_str()).str(), shown);
  EXPECT_EQ(Text("gencode"), kIdle);
}

// A refused phone sign-in (the manager closed) after the countdown was stopped once left the
// number and the code button disabled for good, with no timer left to free them.
TEST_F(LoginWndTest, ARefusedPhoneSignInLeavesTheWindowUsable) {
  SetText("phone", L"13800138000");
  Click("gencode");
  ASSERT_EQ(Text("gencode"), L"60");
  ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgRequestCodeResult) == 1; }));
  UserManager::Instance()->Close();
  SetText("code", L"1234");
  SetAgree(true);
  log_.Clear();
  EXPECT_EQ(BoxAfter([&] { Click("login"); }), L"手机验证码登录失败");
  EXPECT_TRUE(log_.Contains("[warning][LoginWnd::OnLoginPhone] login with phone failed"))
      << log_.Text();
  for (const char* name : kControls) EXPECT_TRUE(Enabled(name)) << name;
  EXPECT_EQ(Text("gencode"), kIdle);
  EXPECT_EQ(Text("phone"), L"13800138000");
  EXPECT_EQ(Text("code"), L"1234");
  // The countdown stays stopped.
  EXPECT_FALSE(KillTimer(Wnd(), LoginWnd::kCountdownTimer));
  Shot(L"login_refused.bmp");

  // Usable: once the manager runs again, the code button starts a new countdown.
  UserManager::Instance()->AddListener(Wnd());
  UserManager::Instance()->AddListener(main_.wnd());
  UserManager::Instance()->Open();
  Click("gencode");
  EXPECT_EQ(Text("gencode"), L"60");
  ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgRequestCodeResult) == 2; }));
  EXPECT_EQ(StandIn::RequestsTo(kServer, "/sms/send/code").size(), 2u);
  EXPECT_EQ(StandIn::RequestsTo(kServer, "/login/sms").size(), 0u);
}

// Only the result of the window's own phone sign-in resets it: another sign-in's failure
// neither ends a countdown nor re-enables the controls of a pending phone sign-in.
TEST_F(LoginWndTest, OnlyItsOwnPhoneSignInResultResetsTheWindow) {
  auto foreignFailure = [&] {
    const int before = main_.Count(kMsgLoginResult);
    std::thread t([] {
      UserManager::Instance()->Broadcast(kMsgLoginResult, 0, reinterpret_cast<LPARAM>(""));
    });
    test::PumpUntil([&] { return main_.Count(kMsgLoginResult) == before + 1; });
    t.join();
  };
  SetText("phone", L"13800138000");
  Click("gencode");
  ASSERT_EQ(Text("gencode"), L"60");
  foreignFailure();
  EXPECT_NE(Text("gencode"), kIdle);
  EXPECT_FALSE(Enabled("gencode"));
  ASSERT_TRUE(test::PumpUntil([&] { return Text("gencode") == L"59"; }, 3000));

  ASSERT_TRUE(StandIn::AddScenario(
      kServer, {{"path", "/login/sms"}, {"delay_ms", 2000},
                {"json", {{"code", 40003}, {"msg", "验证码错误"}, {"data", nullptr}}}}));
  SetText("code", L"1234");
  SetAgree(true);
  Click("login");
  for (const char* name : kControls) EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_EQ(Text("gencode"), kIdle);
  // Two clicks while it waits send one sign-in.
  Click("login");
  foreignFailure();
  for (const char* name : kControls) EXPECT_FALSE(Enabled(name)) << "after a foreign failure " << name;
  ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgLoginResult) == 3; }, 8000));
  EXPECT_EQ(main_.received().back().text, kr::ToString(L"验证码错误"));
  for (const char* name : kControls) EXPECT_TRUE(Enabled(name)) << name;
  EXPECT_EQ(Text("phone"), L"13800138000");
  EXPECT_EQ(Text("code"), L"1234");
  EXPECT_EQ(StandIn::RequestsTo(kServer, "/login/sms").size(), 1u);

  UserManager::Instance()->Logout("user choose to logout");
  ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgLogout) == 2; }));
  EXPECT_EQ(Text("phone"), L"");
  EXPECT_EQ(Text("code"), L"");
  EXPECT_FALSE(static_cast<DuiLib::COptionUI*>(Control("agree"))->IsSelected());
}

TEST_F(LoginWndTest, APhoneSignInHidesTheWindow) {
  SetText("phone", L"13800138000");
  SetText("code", L"1234");
  Click("agree");
  EXPECT_TRUE(static_cast<DuiLib::COptionUI*>(Control("agree"))->IsSelected());
  Click("login");
  ASSERT_TRUE(test::PumpUntil([&] { return main_.Count(kMsgLoginResult) == 1; }));
  EXPECT_EQ(main_.received().back().wParam, 1u);
  EXPECT_FALSE(IsWindowVisible(Wnd()));
  EXPECT_FALSE(Enabled("login"));
}

TEST_F(LoginWndTest, AQrSignInHidesTheWindowAtOnce) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", "never"}}));
  for (const char* button : {"wechat", "qq"}) {
    SCOPED_TRACE(button);
    LoginWnd::Instance()->ShowWindow(true, true);
    SetAgree(true);
    Click(button);
    EXPECT_FALSE(IsWindowVisible(Wnd()));
  }
}

}  // namespace

namespace {

// Each link of the agreement text opens its address in the browser.
TEST_F(LoginWndTest, AgreementLinksOpenInTheBrowser) {
  auto* text = dynamic_cast<DuiLib::CTextUI*>(Control("agreement"));
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->GetLinkCount(), 2);
  Pump(200);
  ASSERT_EQ(text->GetLinkRects().size(), 2u) << "the links were not painted";
  std::vector<std::string> expected;
  for (int i = 0; i < 2; ++i) {
    expected.push_back(kr::ToString(text->GetLinkContent(i)->str()));
    const RECT rc = text->GetLinkRects()[i].rc;
    POINT p = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(Wnd(), &p);
    test::ClickAt(p);
    const size_t n = static_cast<size_t>(i) + 1;
    ASSERT_TRUE(test::PumpUntil([&] { return browser_.Urls().size() == n; }, 10000));
  }
  EXPECT_EQ(browser_.Urls(), expected);
  EXPECT_EQ(expected[0].rfind("https://", 0), 0u) << expected[0];
  EXPECT_NE(expected[0], expected[1]);
}

}  // namespace
