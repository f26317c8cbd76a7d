// kr::Http against the service stand-in over loopback (plain HTTP and HTTPS with a test CA).

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logic/user_manager.h"
#include "support/listener.h"
#include "support/log_capture.h"
#include "support/stand_in.h"
#include "utils/kr_http.h"

namespace {

using test::Server;
using test::StandIn;

kr::Http* Http() { return kr::Singleton<kr::Http>::Instance(); }

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
    kr::Singleton<UserManager>::Instance()->AddListener(listener_.wnd());
  }
  void TearDown() override { kr::Singleton<UserManager>::Instance()->Close(); }

  // The headers of the one recorded request to `route`, as [name, value] pairs.
  static nlohmann::json HeadersOf(Server server, const std::string& route) {
    nlohmann::json requests = StandIn::RequestsTo(server, route);
    EXPECT_EQ(requests.size(), 1u) << requests.dump();
    return requests.empty() ? nlohmann::json::array() : requests[0]["headers"];
  }
  static const nlohmann::json* Header(const nlohmann::json& headers, const std::string& name) {
    for (const auto& h : headers) {
      if (_stricmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return &h[1];
    }
    return nullptr;
  }

  test::LogCapture log_;
  test::Listener listener_;
  std::string error_ = "unset";
  int status_ = -7;
  std::string reply_ = "unset";
};

TEST_F(HttpClient, GetOverHttpsWithTheTestCa) {
  std::string url = StandIn::ApiBase(Server::kHttps) + "/config/get?key=trans_config";
  ASSERT_TRUE(Http()->GetSync(error_, status_, reply_, url, {}, -1)) << error_;
  EXPECT_EQ(error_, "");
  EXPECT_EQ(status_, 200);
  EXPECT_NE(reply_.find("trans_config"), std::string::npos) << reply_;
}

TEST_F(HttpClient, UntrustedCertificateIsRefused) {
  std::string url = StandIn::ApiBase(Server::kUntrusted) + "/config/get";
  EXPECT_FALSE(Http()->GetSync(error_, status_, reply_, url, {}, -1));
  EXPECT_EQ(error_, "perform request failed");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(log_.Contains("[error][kr::Http::RequestOnce] curl_easy_perform failed with "));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::GetSync] RequestOnce failed")) << log_.Text();
}

TEST_F(HttpClient, Status404ReturnsItsBodyWithoutTheReplyCheck) {
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/missing"}, {"status", 404},
                      {"json", {{"code", kr::kApiCodeKicked}, {"msg", "gone"}}}}));
  std::string url = StandIn::ApiBase(Server::kHttp) + "/missing";
  EXPECT_FALSE(Http()->GetSync(error_, status_, reply_, url, {}, -1));
  EXPECT_EQ(error_, "response error");
  EXPECT_EQ(status_, 404);
  EXPECT_EQ(reply_, "{\"code\":10505,\"msg\":\"gone\"}");
  EXPECT_TRUE(log_.Contains("http request failed with response code 404"));
  EXPECT_EQ(listener_.Count(kMsgKicked), 0);
}

TEST_F(HttpClient, KickedBroadcastFollowsTheReplyCode) {
  const struct {
    const char* body;
    int kicked;
  } cases[] = {
      {R"({"code":10505,"msg":"x"})", 1},      {R"({"code":"10505"})", 1},
      {R"({"code":10505.0})", 1},              {R"({"code":10505.9})", 1},
      {R"({"code":"10505abc"})", 1},           {R"({"code":"  10505"})", 1},
      {R"({"code":true})", 0},                 {R"({"msg":"no code"})", 0},
      {R"({"code":10506})", 0},                {R"({"code":"abc10505"})", 0},
      {R"({"code":null})", 0},                 {R"([10505])", 0},
      {"not json at all", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/probe"}, {"body", c.body}}));
    int before = listener_.Count(kMsgKicked);
    log_.Clear();
    std::string url = StandIn::ApiBase(Server::kHttp) + "/probe";
    EXPECT_TRUE(Http()->GetSync(error_, status_, reply_, url, {}, -1)) << error_;
    EXPECT_EQ(reply_, c.body);
    EXPECT_EQ(listener_.Count(kMsgKicked) - before, c.kicked);
  }
  // A reply that is not JSON is still a success, with the parse error logged.
  EXPECT_TRUE(log_.Contains("parse json failed with exception, byte ")) << log_.Text();
}

TEST_F(HttpClient, KickedBroadcastFromTheRequestThreadReachesTheWindowThread) {
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/probe"}, {"preset", "kicked"}}));
  std::atomic<bool> done{false};
  ASSERT_TRUE(Http()->GetAsync(
      [&](bool ok, const std::string&, int status, const std::string&, const std::string&,
          const std::string&, int timeoutMs) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(timeoutMs, kr::kDefaultHttpTimeoutMs);
        done = true;
      },
      StandIn::ApiBase(Server::kHttp) + "/probe", {}));
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  ASSERT_EQ(listener_.Count(kMsgKicked), 1);
  EXPECT_EQ(listener_.received()[0].thread, GetCurrentThreadId());
}

TEST_F(HttpClient, EmptyHeaderValueIsNotSent) {
  std::string url = StandIn::ApiBase(Server::kHttps) + "/banner/list?category=home_notice";
  ASSERT_TRUE(Http()->GetSync(error_, status_, reply_, url,
                              {{"Access-Token", ""}, {"Content-Type", "application/json"}}, -1))
      << error_;
  nlohmann::json headers = HeadersOf(Server::kHttps, "/banner/list");
  EXPECT_EQ(Header(headers, "Access-Token"), nullptr) << headers.dump();
  ASSERT_NE(Header(headers, "Content-Type"), nullptr) << headers.dump();
  EXPECT_EQ(*Header(headers, "Content-Type"), "application/json");

  ASSERT_TRUE(StandIn::Reset(Server::kHttps));
  ASSERT_TRUE(Http()->GetSync(error_, status_, reply_,
                              StandIn::ApiBase(Server::kHttps) + "/user/info",
                              {{"Access-Token", "tok-1"}}, -1));
  headers = HeadersOf(Server::kHttps, "/user/info");
  ASSERT_NE(Header(headers, "Access-Token"), nullptr) << headers.dump();
  EXPECT_EQ(*Header(headers, "Access-Token"), "tok-1");
}

TEST_F(HttpClient, PostSendsItsBody) {
  const std::string body = R"({"phone":"13800000000"})";
  ASSERT_TRUE(Http()->PostSync(error_, status_, reply_,
                               StandIn::ApiBase(Server::kHttp) + "/sms/send/code",
                               {{"Content-Type", "application/json"}}, body, 0))
      << error_;
  nlohmann::json requests = StandIn::RequestsTo(Server::kHttp, "/sms/send/code");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], body);
}

TEST_F(HttpClient, TimeOutBelowOneMeansTheDefault) {
  const struct {
    int delayMs;
    int timeoutMs;
    bool ok;
  } cases[] = {
      {1000, -1, true}, {4000, -1, false}, {4000, 0, false}, {4000, 20000, true},
  };
  std::string url = StandIn::ApiBase(Server::kHttp) + "/config/get";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delayMs << " time-out " << c.timeoutMs);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttp,
                                     {{"path", "/config/get"}, {"delay_ms", c.delayMs}}));
    EXPECT_EQ(Http()->GetSync(error_, status_, reply_, url, {}, c.timeoutMs), c.ok) << error_;
    EXPECT_EQ(error_, c.ok ? "" : "perform request failed");
  }
}

TEST_F(HttpClient, CancelFlagEndsASynchronousRequest) {
  // The stand-in holds each reply far longer than the test waits: only the flag can end the
  // call early, and a call that ignored it would come back with the reply and status 200.
  enum class Flag { kNone, kNeverSet, kSetBefore, kSetWhileWaiting };
  const struct {
    bool post;
    Flag flag;
    bool ok;
  } cases[] = {
      {false, Flag::kNone, true},           {false, Flag::kNeverSet, true},
      {false, Flag::kSetBefore, false},     {false, Flag::kSetWhileWaiting, false},
      {true, Flag::kSetWhileWaiting, false}, {true, Flag::kNeverSet, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "post " << c.post << " flag " << static_cast<int>(c.flag));
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    const bool slow = c.flag == Flag::kSetWhileWaiting;
    ASSERT_TRUE(StandIn::AddScenario(
        Server::kHttp, {{"path", "/hold"}, {"delay_ms", slow ? 15000 : 200},
                        {"json", {{"code", 0}}}}));
    log_.Clear();
    std::atomic<bool> cancel{c.flag == Flag::kSetBefore};
    const std::atomic<bool>* flag = c.flag == Flag::kNone ? nullptr : &cancel;
    std::string error = "unset";
    int status = -7;
    std::string reply;
    bool ok = !c.ok;
    std::thread caller([&] {
      std::string url = StandIn::ApiBase(Server::kHttp) + "/hold";
      ok = c.post ? Http()->PostSync(error, status, reply, url, {}, "{}", 20000, flag)
                  : Http()->GetSync(error, status, reply, url, {}, 20000, flag);
    });
    if (slow) {
      // Cancelled only once the server holds the request, so the transfer is really waiting.
      bool held = false;
      for (int i = 0; i < 500 && !held; ++i) {
        held = !StandIn::RequestsTo(Server::kHttp, "/hold").empty();
        if (!held) Sleep(10);
      }
      EXPECT_TRUE(held);
      cancel = true;
    }
    caller.join();
    EXPECT_EQ(ok, c.ok) << error;
    EXPECT_EQ(error, c.ok ? "" : kr::kHttpCancelledError);
    EXPECT_EQ(status, c.ok ? 200 : 0);
    EXPECT_EQ(reply, c.ok ? "{\"code\":0}" : "");
    EXPECT_EQ(log_.Contains("[warning][kr::Http::RequestOnce] request cancelled, url "), !c.ok)
        << log_.Text();
  }
}

TEST_F(HttpClient, InvalidRequestsAreRefusedBeforeAnyTransfer) {
  EXPECT_FALSE(Http()->GetSync(error_, status_, reply_, "", {}, -1));
  EXPECT_EQ(error_, "request is invalid");
  EXPECT_EQ(status_, -7);
  EXPECT_EQ(reply_, "unset");
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::checkRequest] param is invalid"));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::GetSync] request is invalid")) << log_.Text();

  log_.Clear();
  EXPECT_FALSE(Http()->PostSync(error_, status_, reply_, StandIn::ApiBase(Server::kHttp) + "/x",
                                {{"", "v"}}, "b", -1));
  EXPECT_EQ(error_, "request is invalid");
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::checkRequest] key is empy"));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::PostSync] request is invalid")) << log_.Text();

  std::atomic<int> calls{0};
  auto count = [&](bool, const std::string&, int, const std::string&, const std::string&,
                   const std::string&, int) { ++calls; };
  log_.Clear();
  EXPECT_FALSE(Http()->GetAsync(count, "", {}));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::GetAsync] request is invalid")) << log_.Text();
  // A valid request queued after it completes; the refused one never calls back.
  ASSERT_TRUE(Http()->GetAsync(count, StandIn::ApiBase(Server::kHttp) + "/config/get", {}));
  ASSERT_TRUE(test::PumpUntil([&] { return calls.load() >= 1; }));
  Sleep(100);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(StandIn::Requests(Server::kHttp).size(), 1u);
}

TEST_F(HttpClient, FailedAsyncRequestStillCallsBack) {
  // Nothing listens on port 1 of the loopback address.
  std::atomic<bool> done{false};
  bool ok = true;
  std::string error;
  int status = -7;
  ASSERT_TRUE(Http()->GetAsync(
      [&](bool okArg, const std::string& errorArg, int statusArg, const std::string&,
          const std::string&, const std::string&, int) {
        ok = okArg;
        error = errorArg;
        status = statusArg;
        done = true;
      },
      "http://127.0.0.1:1/pcapi/config/get", {}));
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "perform request failed");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::ReqTh] request once failed")) << log_.Text();
}

TEST_F(HttpClient, UninitPerformsEveryQueuedRequestFirst) {
  kr::Http http;
  ASSERT_TRUE(http.Init());
  log_.Clear();
  ASSERT_TRUE(http.Init());
  EXPECT_TRUE(log_.Contains("already inited"));
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/slow"}, {"delay_ms", 500},
                                                   {"json", {{"code", 0}}}}));
  auto ignore = [](bool, const std::string&, int, const std::string&, const std::string&,
                   const std::string&, int) {};
  ASSERT_TRUE(http.GetAsync(ignore, StandIn::ApiBase(Server::kHttp) + "/slow?n=1", {}));
  ASSERT_TRUE(http.GetAsync(ignore, StandIn::ApiBase(Server::kHttp) + "/slow?n=2", {}));
  http.Uninit();
  nlohmann::json requests = StandIn::RequestsTo(Server::kHttp, "/slow");
  ASSERT_EQ(requests.size(), 2u) << requests.dump();
  EXPECT_EQ(requests[0]["query"], "n=1");
  EXPECT_EQ(requests[1]["query"], "n=2");
  EXPECT_TRUE(log_.Contains("request thread out"));
  EXPECT_TRUE(log_.Contains("response thread out"));
}

TEST_F(HttpClient, OnlyWebAddressesReachTheShell) {
  const char* refused[] = {"", "C:\\Windows\\notepad.exe", "file:///C:/Windows/win.ini",
                           "javascript:alert(1)", "mailto:a@b.c", "httpx://x", "\\\\host\\share"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    log_.Clear();
    EXPECT_FALSE(Http()->OpenUrlWithDefaultBrowser(url));
    EXPECT_TRUE(log_.Contains("url is invalid"));
  }
}

}  // namespace
