// The account manager and its providers against the service stand-in: command order and
// refusals, the phone sign-in on the wire, the QR sign-in's polling, stop and failures, and the
// races of a sign-out with a QR poll or a profile refresh under way. Order on the wire is read
// from the stand-in's record ("answered_before"), never from clocks.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/browser_log.h"
#include "accounts/stand_in_control.h"
#include "logic/user_manager.h"
#include "logic/user_phone.h"
#include "logic/user_qq.h"
#include "logic/user_wechat.h"
#include "support/listener.h"
#include "support/log_capture.h"
#include "utils/kr_string.h"

namespace {

using test::Listener;
using test::Server;
using test::StandIn;

constexpr Server kServer = Server::kHttp;

UserManager* Users() { return UserManager::Instance(); }

// The ANSI form of a text in UTF-8, as the failure broadcast carries it.
std::string Ansi(const std::wstring& text) { return kr::ToString(text); }

// Delivers sent messages for a while: what must not happen has had its chance.
void PumpFor(DWORD ms) { test::PumpUntil([] { return false; }, ms); }

class UserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(kServer));
    Users()->AddListener(listener_.wnd());
    Users()->Open();
  }
  void TearDown() override {
    // The record and the providers' tokens outlive Close: sign out for the next test.
    const int logouts = listener_.Count(kMsgLogout);
    Users()->Open();
    // A test that closed the manager emptied the listener list too.
    Users()->AddListener(listener_.wnd());
    Users()->Logout("test end");
    WaitFor(kMsgLogout, logouts + 1);
    Users()->Close();
    kr::Singleton<UserWechat>::Instance()->SetPollLimitMs(UserQr::kDefaultPollLimitMs);
    kr::Singleton<UserWechat>::Instance()->SetTokenReadHook(nullptr);
  }

  int Polls(const char* route) { return static_cast<int>(StandIn::RequestsTo(kServer, route).size()); }
  bool WaitForRequests(const char* route, int n, DWORD ms = 15000) {
    return test::PumpUntil([&] { return Polls(route) >= n; }, ms);
  }
  bool WaitFor(UINT msg, int n, DWORD ms = 15000) {
    return test::PumpUntil([&] { return listener_.Count(msg) >= n; }, ms);
  }
  const test::Received& Last() { return listener_.received().back(); }

  test::ApiBase api_{StandIn::ApiBase(kServer)};
  test::BrowserLog browser_;
  Listener listener_;
  test::LogCapture log_;
};

TEST_F(UserManagerTest, RefusedCommandsSendNothing) {
  Users()->Close();
  struct Case {
    const char* name;
    std::function<bool()> post;
    const char* warning;
  };
  const Case closed[] = {
      {"code", [] { return Users()->RequestPhoneCode("13800138000"); }, "not open"},
      {"phone", [] { return Users()->LoginPhone("13800138000", "1234"); }, "not open"},
      {"wechat", [] { return Users()->LoginWechat(); }, "not open"},
      {"qq", [] { return Users()->LoginQQ(); }, "not open"},
      {"token", [] { return Users()->LoginToken("t"); }, "not open"},
      {"logout", [] { Users()->Logout(""); return false; }, "not open"},
  };
  for (const Case& c : closed) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_FALSE(c.post());
    EXPECT_TRUE(log_.Contains(std::string("] ") + c.warning)) << log_.Text();
  }
  Users()->Open();
  const Case empty[] = {
      {"empty phone", [] { return Users()->RequestPhoneCode(""); }, "phone is invalid"},
      {"empty code", [] { return Users()->LoginPhone("13800138000", ""); },
       "phone or code is invalid"},
      {"empty phone to sign in", [] { return Users()->LoginPhone("", "1234"); },
       "phone or code is invalid"},
      {"empty token", [] { return Users()->LoginToken(""); }, "token is invalid"},
  };
  for (const Case& c : empty) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_FALSE(c.post());
    EXPECT_TRUE(log_.Contains("[warning][UserManager::") &&
                log_.Contains(std::string("] ") + c.warning))
        << log_.Text();
  }
  PumpFor(1500);
  EXPECT_TRUE(listener_.received().empty());
  EXPECT_EQ(StandIn::Requests(kServer).size(), 0u);
}

TEST_F(UserManagerTest, CommandsRunOneAtATimeInPostingOrder) {
  ASSERT_TRUE(StandIn::AddScenario(
      kServer, {{"path", "/sms/send/code"}, {"delay_ms", 1500}, {"times", 1}}));
  ASSERT_TRUE(Users()->RequestPhoneCode("13800138000"));
  ASSERT_TRUE(Users()->LoginToken("order-token"));
  Users()->Logout("user choose to logout");
  ASSERT_TRUE(WaitFor(kMsgLogout, 1));
  std::vector<UINT> order;
  for (const auto& r : listener_.received()) order.push_back(r.msg);
  EXPECT_EQ(order, (std::vector<UINT>{kMsgRequestCodeResult, kMsgLoginResult, kMsgLogout}));
  nlohmann::json requests = StandIn::Requests(kServer);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["route"], "/sms/send/code");
  EXPECT_EQ(requests[1]["route"], "/user/info");
  // The second command's request came only after the first one's delayed reply.
  EXPECT_EQ(requests[1]["answered_before"], 1);
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);
}

TEST_F(UserManagerTest, PhoneSignInOnTheWire) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"sms_code", "864297"}, {"nickname", "小明"},
                                         {"user_id", 4294967297LL}, {"strict_tokens", true}}));
  ASSERT_TRUE(Users()->RequestPhoneCode("13800138000"));
  ASSERT_TRUE(WaitFor(kMsgRequestCodeResult, 1));
  EXPECT_EQ(Last().wParam, 1u);

  ASSERT_TRUE(Users()->LoginPhone("13800138000", "753102"));
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 1));
  EXPECT_EQ(Last().wParam, 0u);
  EXPECT_EQ(Last().text, "wrong SMS code");
  EXPECT_TRUE(log_.Contains("phone login failed, phone *******8000")) << log_.Text();

  ASSERT_TRUE(Users()->LoginPhone("13800138000", "864297"));
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 2));
  EXPECT_EQ(Last().wParam, 1u);
  EXPECT_EQ(Last().text, Ansi(L"小明"));
  EXPECT_EQ(Last().userId, "4294967297");
  UserInfo user = Users()->GetUser();
  EXPECT_EQ(user.loginType, kLoginTypePhone);

  auto code = StandIn::RequestsTo(kServer, "/sms/send/code");
  auto login = StandIn::RequestsTo(kServer, "/login/sms");
  auto info = StandIn::RequestsTo(kServer, "/user/info");
  ASSERT_EQ(code.size(), 1u);
  ASSERT_EQ(login.size(), 2u);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(code[0]["method"], "POST");
  EXPECT_EQ(code[0]["body"], R"({"phone":"13800138000"})");
  EXPECT_EQ(login[1]["method"], "POST");
  EXPECT_EQ(login[1]["body"], R"({"code":"864297","phone":"13800138000"})");
  for (const auto& r : {code[0], login[1]}) {
    std::string value;
    EXPECT_TRUE(test::HeaderOf(r, "Content-Type", &value));
    EXPECT_EQ(value, "application/json");
    // An empty Access-Token puts no header on the wire.
    EXPECT_FALSE(test::HeaderOf(r, "Access-Token", &value)) << value;
    EXPECT_EQ(r["query_dict"]["channel"][0], "default");
  }
  std::string sent;
  ASSERT_TRUE(test::HeaderOf(info[0], "Access-Token", &sent));
  EXPECT_EQ(sent, user.token);
  EXPECT_EQ(info[0]["method"], "GET");
  // Neither the token, the full number nor an SMS code, right or wrong, reach the log.
  EXPECT_FALSE(log_.Contains(user.token));
  EXPECT_FALSE(log_.Contains("13800138000"));
  EXPECT_FALSE(log_.Contains("864297")) << log_.Text();
  EXPECT_FALSE(log_.Contains("753102")) << log_.Text();
}

// The error texts of the phone provider, each from a real reply of the stand-in.
TEST_F(UserManagerTest, PhoneProviderErrorTexts) {
  Users()->Close();
  struct Case {
    const char* name;
    nlohmann::json scenario;  // path added by the table walk
    bool ok;
    const wchar_t* codeError;
    const wchar_t* loginError;
  };
  const Case cases[] = {
      {"http 500", {{"preset", "http_500"}}, false, L"获取验证码失败，请检查网络",
       L"登录失败，请检查网络"},
      {"not json", {{"preset", "malformed_json"}}, false, L"获取验证码失败，服务错误，101",
       L"登录失败，服务错误，101"},
      {"empty body", {{"preset", "empty_body"}}, false, L"", L""},
      {"code", {{"json", {{"code", 40009}, {"msg", "太频繁"}, {"data", nlohmann::json::object()}}}},
       false, L"太频繁", L"太频繁"},
      // The code request reads no "data"; a success without "msg" is a success.
      {"success without msg and data", {{"json", {{"code", 0}}}}, true, L"",
       L"登录失败，服务错误"},
      {"empty token", {{"json", {{"code", 0}, {"msg", ""}, {"data", {{"accessToken", ""}}}}}},
       true, L"", L""},
      {"code as text", {{"json", {{"code", "0"}, {"msg", ""}}}}, false,
       L"获取验证码失败，服务错误", L"登录失败，服务错误"},
      // Once read as code 0: a success, and its token used.
      {"code 0.5", {{"json", {{"code", 0.5}, {"msg", ""}, {"data", {{"accessToken", "T"}}}}}},
       false, L"获取验证码失败，服务错误", L"登录失败，服务错误"},
      {"code 2^64-1",
       {{"json", {{"code", 18446744073709551615ULL}, {"msg", ""}, {"data", {{"accessToken", "T"}}}}}},
       false, L"获取验证码失败，服务错误", L"登录失败，服务错误"},
  };
  UserPhone* phone = kr::Singleton<UserPhone>::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(kServer));
    for (const char* path : {"/sms/send/code", "/login/sms"}) {
      nlohmann::json sc = c.scenario;
      sc["path"] = path;
      ASSERT_TRUE(StandIn::AddScenario(kServer, sc));
    }
    std::wstring error;
    EXPECT_EQ(phone->RequestCode("13800138000", error), c.ok);
    EXPECT_EQ(error, c.codeError);
    error.clear();
    phone->ClearToken();
    EXPECT_FALSE(phone->Login("13800138000", "1234", error));
    EXPECT_EQ(error, c.loginError);
    EXPECT_FALSE(phone->HasToken());
  }
  std::wstring error;
  EXPECT_FALSE(phone->RequestCode("", error));
  EXPECT_EQ(error, L"");
  EXPECT_FALSE(phone->Login("13800138000", "", error));
  EXPECT_EQ(error, L"手机号无效");
}

// The state first, then one poll at a time, each only after the previous reply (the first one
// delayed beyond the poll interval), then the profile with the token.
TEST_F(UserManagerTest, WechatSignInPollsOnlyAfterEachReply) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", 2}}));
  ASSERT_TRUE(StandIn::AddScenario(kServer, {{"path", "/login/wechat/qr"}, {"delay_ms", 2500},
                                             {"times", 1}}));
  ASSERT_TRUE(Users()->LoginWechat());
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 1, 20000));
  EXPECT_EQ(Last().wParam, 1u);
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeWechat);
  nlohmann::json requests = StandIn::Requests(kServer);
  std::vector<std::string> routes;
  for (const auto& r : requests) routes.push_back(r["route"].get<std::string>());
  EXPECT_EQ(routes, (std::vector<std::string>{"/login/wechat/qr-info", "/login/wechat/qr",
                                              "/login/wechat/qr", "/login/wechat/qr",
                                              "/user/info"}));
  // Every request came after every earlier one had been answered.
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["answered_before"], i) << routes[i] << " " << i;
  }
  auto polls = StandIn::RequestsTo(kServer, "/login/wechat/qr");
  ASSERT_EQ(polls.size(), 3u);
  std::vector<std::string> urls = browser_.Urls();
  ASSERT_EQ(urls.size(), 1u);
  size_t at = urls[0].find("state=");
  ASSERT_NE(at, std::string::npos) << urls[0];
  const std::string state = urls[0].substr(at + 6);
  EXPECT_EQ(polls[0]["body"], R"({"state":")" + state + R"("})");
  EXPECT_FALSE(log_.Contains(state)) << "the state is a secret until the token is issued";
  EXPECT_TRUE(log_.Contains("[info][UserWechat::Worker] get token ok"));
  EXPECT_TRUE(log_.Contains("[info][UserManager::ProcessIdle] wechat login ok"));
}

// "Not scanned yet" comes as code 0 or as a non-zero code, both with an empty token: either way
// polling goes on until the token comes, and nothing is reported before it.
TEST_F(UserManagerTest, PollingGoesOnWhileTheServiceSaysNotYetWithAnyCode) {
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(StandIn::Reset(kServer));
    ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", 2}, {"qr_pending_code", code}}));
    const int before = listener_.Count(kMsgLoginResult);
    ASSERT_TRUE(Users()->LoginQQ());
    ASSERT_TRUE(WaitFor(kMsgLoginResult, before + 1, 20000));
    EXPECT_EQ(Last().wParam, 1u) << Last().text;
    EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeQQ);
    EXPECT_EQ(Polls("/login//qq/ouath"), 3);
    EXPECT_EQ(Polls("/user/info"), 1);
    Users()->Logout("next form");
    ASSERT_TRUE(WaitFor(kMsgLogout, code + 1));
  }
}

// Stopping aborts a poll under way instead of waiting for its reply.
TEST_F(UserManagerTest, CloseDuringADelayedPollEndsTheWorkerAtOnce) {
  ASSERT_TRUE(StandIn::AddScenario(kServer, {{"path", "/login//qq/ouath"}, {"delay_ms", 15000}}));
  ASSERT_TRUE(Users()->LoginQQ());
  ASSERT_TRUE(WaitForRequests("/login//qq/ouath", 1));
  // The transfer is under way once the stand-in has the request; give the worker a moment to
  // be inside it rather than about to start it.
  Sleep(300);
  Users()->Close();
  auto polls = StandIn::RequestsTo(kServer, "/login//qq/ouath");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_FALSE(polls[0]["answered"].get<bool>()) << "Close waited for the delayed reply";
  // The transfer was aborted, not completed or timed out.
  const std::string text = log_.Text();
  const size_t at = text.find("] request cancelled, url ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.substr(at, text.find('\n', at) - at).find("/login//qq/ouath"), std::string::npos)
      << text;
  EXPECT_TRUE(log_.Contains("[info][UserQQ::Worker] need stop")) << log_.Text();
  EXPECT_FALSE(kr::Singleton<UserQQ>::Instance()->HasToken());
}

// A token arriving after the sign-out once signed the user in again at the next idle poll.
TEST_F(UserManagerTest, ATokenThatArrivesAfterTheSignOutIsDropped) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", 0}}));
  ASSERT_TRUE(StandIn::AddScenario(kServer, {{"path", "/login/wechat/qr"}, {"delay_ms", 1500},
                                             {"times", 1}}));
  ASSERT_TRUE(Users()->LoginWechat());
  ASSERT_TRUE(WaitForRequests("/login/wechat/qr", 1));
  Users()->Logout("user choose to logout");
  ASSERT_TRUE(WaitFor(kMsgLogout, 1));
  PumpFor(4500);
  EXPECT_EQ(listener_.Count(kMsgLoginResult), 0);
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);
  EXPECT_EQ(Polls("/user/info"), 0);
  EXPECT_FALSE(kr::Singleton<UserWechat>::Instance()->HasToken());
}

// The same race caught where it matters: the sign-out lands after the poll reply has given the
// token and before the worker stores it.
TEST_F(UserManagerTest, ASignOutBetweenReadingAndStoringTheTokenDropsIt) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", 0}}));
  HANDLE signedOut = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(signedOut, nullptr);
  UserWechat* wechat = kr::Singleton<UserWechat>::Instance();
  bool hookRan = false;
  wechat->SetTokenReadHook([&] {
    hookRan = true;
    Users()->Logout("user choose to logout");
    WaitForSingleObject(signedOut, 15000);
  });
  ASSERT_TRUE(Users()->LoginWechat());
  const bool loggedOut = WaitFor(kMsgLogout, 1);
  SetEvent(signedOut);
  PumpFor(3500);
  wechat->SetTokenReadHook(nullptr);
  CloseHandle(signedOut);
  ASSERT_TRUE(loggedOut);
  EXPECT_TRUE(hookRan);
  EXPECT_EQ(listener_.Count(kMsgLoginResult), 0);
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);
  EXPECT_EQ(Polls("/user/info"), 0);
  EXPECT_FALSE(wechat->HasToken());
  EXPECT_TRUE(log_.Contains("[info][UserWechat::Worker] stopped meanwhile, token dropped"))
      << log_.Text();
}

// A QR worker caught in a send to this thread's window (as the kick of a poll reply is) while
// Close waits for it: Close delivers the send and the worker ends. Once Close joined the worker
// without delivering anything, and each waited for the other.
TEST_F(UserManagerTest, CloseDeliversTheSendOfAQrWorkerItWaitsFor) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", 0}}));
  HANDLE closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(closing, nullptr);
  const HWND wnd = listener_.wnd();
  std::atomic<bool> inHook{false};
  std::atomic<bool> delivered{false};
  UserWechat* wechat = kr::Singleton<UserWechat>::Instance();
  wechat->SetTokenReadHook([&] {
    inHook = true;
    WaitForSingleObject(closing, 15000);
    // Past the command thread's longest sleep: Close is then waiting for this worker alone.
    Sleep(1500);
    DWORD_PTR result = 0;
    delivered = SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
  });
  ASSERT_TRUE(Users()->LoginWechat());
  const bool reached = test::PumpUntil([&] { return inHook.load(); }, 15000);
  SetEvent(closing);
  Users()->Close();
  wechat->SetTokenReadHook(nullptr);
  CloseHandle(closing);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(delivered) << "Close did not deliver the worker's send";
  EXPECT_FALSE(wechat->HasToken());
}

// A phone or stored-token sign-in ends a QR sign-in still polling: its worker stops and no
// second sign-in comes of it.
TEST_F(UserManagerTest, APhoneOrStoredTokenSignInEndsAPendingQrPoll) {
  struct Case {
    const char* name;
    std::function<bool()> signIn;
  };
  const Case cases[] = {
      {"phone", [] { return Users()->LoginPhone("13800138000", "1234"); }},
      {"stored token", [] { return Users()->LoginToken("stored-token"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(kServer));
    ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", "never"}}));
    log_.Clear();
    const int results = listener_.Count(kMsgLoginResult);
    const int logouts = listener_.Count(kMsgLogout);
    ASSERT_TRUE(Users()->LoginWechat());
    ASSERT_TRUE(WaitForRequests("/login/wechat/qr", 1));
    ASSERT_TRUE(c.signIn());
    ASSERT_TRUE(WaitFor(kMsgLoginResult, results + 1));
    EXPECT_EQ(Last().wParam, 1u);
    ASSERT_TRUE(test::PumpUntil(
        [&] { return log_.Contains("[info][UserWechat::Worker] need stop"); }, 6000))
        << log_.Text();
    const int polls = Polls("/login/wechat/qr");
    ASSERT_EQ(test::ScanQr(kServer, {{"kind", "wechat"}}), 1);
    PumpFor(4500);
    EXPECT_EQ(Polls("/login/wechat/qr"), polls) << "the QR sign-in still polls";
    EXPECT_EQ(listener_.Count(kMsgLoginResult), results + 1);
    EXPECT_FALSE(kr::Singleton<UserWechat>::Instance()->HasToken());
    Users()->Logout("next case");
    ASSERT_TRUE(WaitFor(kMsgLogout, logouts + 1));
  }
}

// A profile refresh under way during a sign-out once wrote the old user back.
TEST_F(UserManagerTest, ARefreshUnderWayDoesNotUndoTheSignOut) {
  ASSERT_TRUE(Users()->LoginToken("refresh-token"));
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 1));
  ASSERT_EQ(Users()->GetUser().userId, "10001");
  ASSERT_TRUE(StandIn::AddScenario(kServer, {{"path", "/user/info"}, {"delay_ms", 1500},
                                             {"times", 1}}));
  UserInfo refreshed;
  bool done = false;
  std::thread refresh([&] {
    refreshed = Users()->UpdateSync();
    done = true;
  });
  ASSERT_TRUE(WaitForRequests("/user/info", 2));
  Users()->Logout("user choose to logout");
  ASSERT_TRUE(WaitFor(kMsgLogout, 1));
  ASSERT_TRUE(test::PumpUntil([&] { return done; }));
  refresh.join();
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);
  EXPECT_EQ(Users()->GetUser().userId, "");
  EXPECT_EQ(refreshed.loginType, kLoginTypeNone);
  // Signed out, a refresh returns the empty record.
  EXPECT_EQ(Users()->UpdateSync().loginType, kLoginTypeNone);
}

TEST_F(UserManagerTest, AProfileReplyWithTheKickCodeFailsWithoutText) {
  ASSERT_TRUE(test::Kick(kServer, "kicked-token"));
  ASSERT_TRUE(Users()->LoginToken("kicked-token"));
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 1));
  ASSERT_EQ(listener_.received().size(), 2u);
  EXPECT_EQ(listener_.received()[0].msg, kMsgKicked);
  EXPECT_EQ(Last().wParam, 0u);
  EXPECT_EQ(Last().text, "");
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);
}

// Every way a QR sign-in ends on a failure is broadcast once, with a text for the user, and
// polling stops.
TEST_F(UserManagerTest, AFailedQrSignInIsReportedOnceAndPollingEnds) {
  struct Case {
    const char* name;
    bool wechat;
    nlohmann::json options;
    std::vector<nlohmann::json> scenarios;
    std::wstring text;
    const char* lastRoute;  // no request to it after the failure
  };
  const nlohmann::json never = {{"qr_pending_polls", "never"}};
  const Case cases[] = {
      {"state request fails", false, nlohmann::json::object(),
       {{{"path", "/login/qq/oauth-info"}, {"preset", "http_500"}}}, L"QQ登录失败，请检查网络",
       "/login/qq/oauth-info"},
      {"state reply without a url", true, nlohmann::json::object(),
       {{{"path", "/login/wechat/qr-info"},
         {"json", {{"code", 0}, {"msg", ""}, {"data", {{"state", "s"}, {"url", ""}}}}}}},
       L"微信登录失败，服务错误", "/login/wechat/qr-info"},
      // A non-zero code is one more "not scanned yet": only the limit ends it.
      {"a non-zero code until the limit", true, {{"qr_pending_polls", "never"}, {"qr_pending_code", 40002}},
       {}, L"微信登录超时，请重新登录", "/login/wechat/qr"},
      {"the profile fetch fails", false, {{"qr_pending_polls", 0}},
       {{{"path", "/user/info"},
         {"json", {{"code", 40100}, {"msg", "用户不存在"}, {"data", nlohmann::json::object()}}}}},
       L"用户不存在", "/user/info"},
      // An empty id once counted as a sign-in that read as "nobody signed in": fetched, reported
      // and stored again every second. Then it, and every failure without the service's word,
      // was reported with an empty text, which the main window shows no box for.
      {"the profile has an empty id", true, {{"qr_pending_polls", 0}, {"user_id", ""}}, {},
       L"无法获取用户信息，请稍后再试", "/user/info"},
      {"the profile request fails", true, {{"qr_pending_polls", 0}},
       {{{"path", "/user/info"}, {"preset", "http_500"}}}, L"无法获取用户信息，请稍后再试",
       "/user/info"},
      {"the profile reply is not JSON", false, {{"qr_pending_polls", 0}},
       {{{"path", "/user/info"}, {"preset", "malformed_json"}}}, L"无法获取用户信息，请稍后再试",
       "/user/info"},
      {"no scan within the limit", true, never, {}, L"微信登录超时，请重新登录",
       "/login/wechat/qr"},
  };
  kr::Singleton<UserWechat>::Instance()->SetPollLimitMs(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(kServer));
    if (!c.options.empty()) ASSERT_TRUE(test::SetOptions(kServer, c.options));
    for (const auto& sc : c.scenarios) ASSERT_TRUE(StandIn::AddScenario(kServer, sc));
    const int before = listener_.Count(kMsgLoginResult);
    ASSERT_TRUE(c.wechat ? Users()->LoginWechat() : Users()->LoginQQ());
    ASSERT_TRUE(WaitFor(kMsgLoginResult, before + 1, 20000));
    EXPECT_EQ(Last().wParam, 0u);
    EXPECT_EQ(Last().text, Ansi(c.text));
    const int requests = Polls(c.lastRoute);
    PumpFor(4500);
    EXPECT_EQ(listener_.Count(kMsgLoginResult), before + 1) << "reported more than once";
    EXPECT_EQ(Polls(c.lastRoute), requests) << "went on after the failure";
    EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);
  }
}

// With both QR sign-ins pending, the first token wins and the other sign-in ends unreported.
TEST_F(UserManagerTest, ASignInEndsTheOtherPendingQrSignIn) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", "never"}}));
  ASSERT_TRUE(Users()->LoginQQ());
  ASSERT_TRUE(Users()->LoginWechat());
  ASSERT_TRUE(WaitForRequests("/login/wechat/qr", 1));
  ASSERT_TRUE(WaitForRequests("/login//qq/ouath", 1));
  ASSERT_EQ(test::ScanQr(kServer, {{"kind", "wechat"}}), 1);
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 1));
  EXPECT_EQ(Last().wParam, 1u);
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeWechat);
  PumpFor(2500);
  const int qqPolls = Polls("/login//qq/ouath");
  PumpFor(4500);
  EXPECT_EQ(Polls("/login//qq/ouath"), qqPolls) << "the QQ sign-in still polls";
  EXPECT_EQ(listener_.Count(kMsgLoginResult), 1);
  EXPECT_TRUE(log_.Contains("[info][UserQQ::Worker] need stop")) << log_.Text();
}

// Both QR providers holding a token at one idle poll: WeChat signs in, QQ is stopped and cleared.
// A sign-in while a provider holds its token starts nothing.
TEST_F(UserManagerTest, WechatWinsWhenBothQrProvidersHoldATokenAtOnce) {
  ASSERT_TRUE(test::SetOptions(kServer, {{"qr_pending_polls", "never"}}));
  // The command thread runs the idle poll only after a quiet second; this delayed code request
  // holds it while both tokens arrive.
  ASSERT_TRUE(Users()->LoginQQ());
  ASSERT_TRUE(Users()->LoginWechat());
  ASSERT_TRUE(WaitForRequests("/login/wechat/qr", 1));
  ASSERT_TRUE(WaitForRequests("/login//qq/ouath", 1));
  ASSERT_TRUE(StandIn::AddScenario(kServer, {{"path", "/sms/send/code"}, {"delay_ms", 4500},
                                             {"times", 1}}));
  ASSERT_TRUE(Users()->RequestPhoneCode("13800138000"));
  ASSERT_TRUE(WaitForRequests("/sms/send/code", 1));
  ASSERT_EQ(test::ScanQr(kServer, {{"kind", "wechat"}}), 1);
  ASSERT_EQ(test::ScanQr(kServer, {{"kind", "qq"}}), 1);
  ASSERT_TRUE(WaitFor(kMsgLoginResult, 1));
  EXPECT_EQ(Last().wParam, 1u);
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeWechat);
  EXPECT_TRUE(log_.Contains("[info][UserQQ::Worker] get token ok")) << log_.Text();
  EXPECT_FALSE(kr::Singleton<UserQQ>::Instance()->HasToken());
  EXPECT_TRUE(kr::Singleton<UserWechat>::Instance()->HasToken());

  ASSERT_TRUE(Users()->LoginWechat());
  ASSERT_TRUE(test::PumpUntil([&] { return log_.Contains("[info][UserWechat::Login] already login"); }));
  EXPECT_EQ(Polls("/login/wechat/qr-info"), 1);
}

// A sign-out while nobody is signed in is still broadcast, with its reason.
TEST_F(UserManagerTest, ASignOutIsBroadcastAlsoWhenNobodyIsSignedIn) {
  Users()->Logout("kick");
  ASSERT_TRUE(WaitFor(kMsgLogout, 1));
  EXPECT_EQ(Last().text, "kick");
  EXPECT_EQ(Users()->UpdateSync().loginType, kLoginTypeNone);
  EXPECT_EQ(Polls("/user/info"), 0);
}

}  // namespace
