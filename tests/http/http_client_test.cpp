// kr::Http against the service stand-in over loopback (plain HTTP and HTTPS with a test CA).

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/browser_log.h"
#include "logic/user_manager.h"
#include "support/listener.h"
#include "support/log_capture.h"
#include "support/stand_in.h"
#include "utils/kr_http.h"
#include "utils/kr_reply_code.h"

namespace {

using test::Server;
using test::StandIn;

// The process-wide client most tests share. Tests that stop or abort a client build their own
// kr::Http instead, because after AbortTransfers a client fails each new request and would spoil
// the tests that follow.
kr::Http* Http() { return kr::Singleton<kr::Http>::Instance(); }

bool WaitUntil(const std::function<bool()>& done, DWORD ms) {
  for (ULONGLONG end = GetTickCount64() + ms; !done(); Sleep(50)) {
    if (GetTickCount64() > end) return false;
  }
  return true;
}

class HttpClient : public ::testing::Test {
 protected:
  // Recorded requests have to be cleared between tests, since several of them expect an exact
  // number of requests on a route.
  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
    kr::Singleton<UserManager>::Instance()->AddListener(listener_.wnd());
  }
  // TearDown runs before the fixture's members are destroyed, so Close is called while listener_
  // still exists.
  void TearDown() override { kr::Singleton<UserManager>::Instance()->Close(); }

  // The headers of the one recorded request to `route`, as [name, value] pairs.
  static nlohmann::json HeadersOf(Server server, const std::string& route) {
    // A wrong count is only an EXPECT, because gtest's ASSERT macros cannot be used in a function
    // that returns a value. With no request the result is an empty array, so a later Header call
    // finds nothing instead of indexing past the end.
    nlohmann::json requests = StandIn::RequestsTo(server, route);
    EXPECT_EQ(requests.size(), 1u) << requests.dump();
    return requests.empty() ? nlohmann::json::array() : requests[0]["headers"];
  }
  // Returns the value of the first header with this name, or null when there is none. The pointer
  // points into `headers`, so it is valid only while that array lives unchanged.
  static const nlohmann::json* Header(const nlohmann::json& headers, const std::string& name) {
    for (const auto& h : headers) {
      // HTTP header names are case-insensitive, so the match must not depend on how the client or
      // the server spells them.
      if (_stricmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return &h[1];
    }
    return nullptr;
  }

  test::LogCapture log_;
  test::Listener listener_;
  // These start values are ones no finished request yields, so a test can tell an output the
  // client wrote from one it left alone. The refused-request test relies on status_ staying -7 and
  // reply_ staying "unset".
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

// The handshake fails before any HTTP reply exists, so the status is 0 rather than an HTTP code.
// The caller gets one general error text; the curl detail goes only to the log.
TEST_F(HttpClient, UntrustedCertificateIsRefused) {
  std::string url = StandIn::ApiBase(Server::kUntrusted) + "/config/get";
  EXPECT_FALSE(Http()->GetSync(error_, status_, reply_, url, {}, -1));
  EXPECT_EQ(error_, "perform request failed");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(log_.Contains("[error][kr::Http::RequestOnce] curl_easy_perform failed with "));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::GetSync] RequestOnce failed")) << log_.Text();
}

// The body carries the kicked code on purpose: with status 404 it is handed back to the caller,
// but its code is not acted on, so no kicked message is broadcast.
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
      {R"({"code":10505,"msg":"x"})", 1},      {R"({"code":10505.0})", 1},
      {R"({"code":10505})", 1},                {R"({"code":10505,"msg":5})", 1},
      // Text that holds exactly the number counts; text around it and fractions do not. The
      // last three once counted as kicks by a loose reading of the kick check's own.
      {R"({"code":"10505"})", 1},              {R"({"code":10505.9})", 0},
      {R"({"code":"10505abc"})", 0},           {R"({"code":"  10505"})", 0},
      {R"({"code":"10505.0"})", 0},            {R"({"code":""})", 0},
      {R"({"code":true})", 0},                 {R"({"msg":"no code"})", 0},
      {R"({"code":10506})", 0},                {R"({"code":"abc10505"})", 0},
      {R"({"code":null})", 0},                 {R"([10505])", 0},
      // Codes no int holds: neither kicked nor undefined behaviour on the conversion.
      {R"({"code":1e300})", 0},                {R"({"code":-1e300})", 0},
      {R"({"code":18446744073709551615})", 0}, {R"({"code":4294977801})", 0},
      {R"({"code":"99999999999999999999999"})", 0},
      {"not json at all, accessToken=secret-token-1", 0},  // last: its log line is checked below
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
  // A reply that is not JSON is still a success, with the parse error logged by its size only:
  // sign-in replies carry the access token.
  EXPECT_TRUE(log_.Contains("parse json failed with exception, byte ")) << log_.Text();
  EXPECT_FALSE(log_.Contains("secret-token-1")) << log_.Text();
}

TEST_F(HttpClient, KickedBroadcastFromTheRequestThreadReachesTheWindowThread) {
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/probe"}, {"preset", "kicked"}}));
  // Atomic because the callback may set it on another thread while this one polls it.
  std::atomic<bool> done{false};
  // No time-out is passed here, and the callback reports the default one that was used in its
  // place.
  ASSERT_TRUE(Http()->GetAsync(
      [&](bool ok, const std::string&, int status, const std::string&, const std::string&,
          const std::string&, int timeoutMs) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(timeoutMs, kr::kDefaultHttpTimeoutMs);
        done = true;
      },
      StandIn::ApiBase(Server::kHttp) + "/probe", {}));
  // The wait has to pump messages: Windows delivers a message sent from another thread only when
  // the thread that owns the window looks at its queue.
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  // ASSERT rather than EXPECT, because the next line indexes the first received message.
  ASSERT_EQ(listener_.Count(kMsgKicked), 1);
  EXPECT_EQ(listener_.received()[0].thread, GetCurrentThreadId());
}

TEST_F(HttpClient, AKickReachesTheHookOnTheRequestingThreadAndNothingElse) {
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/probe"}, {"preset", "kicked"}}));
  const std::string url = StandIn::ApiBase(Server::kHttp) + "/probe";
  int calls = 0;
  DWORD thread = 0;
  Http()->SetKickedHook([&] {
    ++calls;
    thread = GetCurrentThreadId();
  });
  std::thread request([&] { EXPECT_TRUE(Http()->GetSync(error_, status_, reply_, url, {}, -1)); });
  request.join();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(thread, GetCurrentThreadId()) << "the hook runs on the thread that made the request";
  // Without a hook a kick goes nowhere: the account manager's broadcast is only its hook.
  Http()->SetKickedHook(nullptr);
  EXPECT_TRUE(Http()->GetSync(error_, status_, reply_, url, {}, -1));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(listener_.Count(kMsgKicked), 0);
  // The account manager's own hook, as its constructor set it, for the tests that follow.
  Http()->SetKickedHook(
      [] { kr::Singleton<UserManager>::Instance()->Broadcast(kMsgKicked, 0, 0); });
}

// An empty value drops that one header, not the request and not its neighbours. The second half is
// the control: the same name with a value does arrive, so the absence comes from the empty value
// alone.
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

// A line break ends a header line, so "tok\r\nX-Injected: 1" would arrive as two headers. CR LF, a
// lone LF and a lone CR are each covered in the value, and CR LF in the name.
TEST_F(HttpClient, HeaderWithALineBreakIsNotSent) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"Access-Token", "tok\r\nX-Injected: 1"},
      {"Access-Token", "tok\nX-Injected: 1"},
      {"Access-Token", "tok\rX-Injected: 1"},
      {"Access-Token\r\nX-Injected", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " = " << c.value);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    log_.Clear();
    // The request itself still goes out, with the other headers.
    ASSERT_TRUE(Http()->GetSync(error_, status_, reply_,
                                StandIn::ApiBase(Server::kHttp) + "/user/info",
                                {{c.name, c.value}, {"Content-Type", "application/json"}}, -1))
        << error_;
    nlohmann::json headers = HeadersOf(Server::kHttp, "/user/info");
    // Neither part may arrive: the header must be dropped whole, not cut at the break and sent as
    // "tok".
    EXPECT_EQ(Header(headers, "Access-Token"), nullptr) << headers.dump();
    EXPECT_EQ(Header(headers, "X-Injected"), nullptr) << headers.dump();
    ASSERT_NE(Header(headers, "Content-Type"), nullptr) << headers.dump();
    EXPECT_TRUE(log_.Contains("[warning][kr::Http::RequestOnce] header ")) << log_.Text();
    EXPECT_TRUE(log_.Contains(" refused, it holds a line break")) << log_.Text();
    // The value may be a token: it never reaches the log.
    EXPECT_FALSE(log_.Contains("tok")) << log_.Text();
  }
}

// The cap is inclusive: a reply of exactly kMaxReplyBytes succeeds and one byte more fails. The
// third size goes far past the limit, so the refusal is also checked when much more data is still
// to come.
TEST_F(HttpClient, ReplyLongerThanTheCapFailsTheRequest) {
  const struct {
    size_t size;
    bool ok;
  } cases[] = {
      {kr::kMaxReplyBytes, true},
      {kr::kMaxReplyBytes + 1, false},
      {3 * kr::kMaxReplyBytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttp,
                                     {{"path", "/big"}, {"body", std::string(c.size, 'x')}}));
    log_.Clear();
    // Put back for each case, so that an empty reply after a refusal shows the client cleared it
    // and did not just leave it alone.
    reply_ = "unset";
    // The long time-out keeps a slow transfer of several megabytes from failing for a reason other
    // than the cap.
    EXPECT_EQ(Http()->GetSync(error_, status_, reply_, StandIn::ApiBase(Server::kHttp) + "/big",
                              {}, 20000),
              c.ok);
    EXPECT_EQ(error_, c.ok ? "" : kr::kHttpReplyTooLargeError);
    // A refused reply leaves nothing behind: the part received before the limit is not handed to
    // the caller.
    EXPECT_EQ(reply_.size(), c.ok ? c.size : 0u);
    // Comparing with !c.ok checks both directions: the line must appear on a refusal and must be
    // missing when the reply fits.
    EXPECT_EQ(log_.Contains("[error][kr::Http::RequestOnce] reply of more than 4194304 bytes "
                            "refused, url "),
              !c.ok)
        << log_.Text();
  }
}

TEST_F(HttpClient, PostSendsItsBody) {
  const std::string body = R"({"phone":"13800000000"})";
  ASSERT_TRUE(Http()->PostSync(error_, status_, reply_,
                               StandIn::ApiBase(Server::kHttp) + "/sms/send/code",
                               {{"Content-Type", "application/json"}}, body, 0))
      << error_;
  nlohmann::json requests = StandIn::RequestsTo(Server::kHttp, "/sms/send/code");
  // Stops the test here if nothing was recorded, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], body);
}

// The delays bracket the default: with -1 a reply after 1000 ms arrives and one after 4000 ms does
// not, so the default lies between the two. 0 acts like -1. The last row shows that the 4000 ms
// reply is fine when the caller allows 20000 ms.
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
    // A time-out gives the same error text as any other failed transfer, so callers cannot tell
    // the two apart by it.
    EXPECT_EQ(error_, c.ok ? "" : "perform request failed");
  }
}

TEST_F(HttpClient, CancelFlagEndsASynchronousRequest) {
  // The stand-in holds each reply far longer than the test waits: only the flag can end the
  // call early, and a call that ignored it would come back with the reply and status 200.
  enum class Flag { kNone, kNeverSet, kSetBefore, kSetWhileWaiting };
  // kNone passes a null flag and kNeverSet a flag that stays false; both must let the request
  // finish. GET and POST are each run with a flag that stays false and with one set during the
  // wait.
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
    // Only this case needs the long hold. Its 15000 ms is still below the 20000 ms time-out, so a
    // call that ignored the flag would end in success and not in a time-out that might pass for a
    // cancel.
    const bool slow = c.flag == Flag::kSetWhileWaiting;
    ASSERT_TRUE(StandIn::AddScenario(
        Server::kHttp, {{"path", "/hold"}, {"delay_ms", slow ? 15000 : 200},
                        {"json", {{"code", 0}}}}));
    log_.Clear();
    // Declared before the thread and outliving its join, because the request reads the flag
    // through a bare pointer for as long as it runs.
    std::atomic<bool> cancel{c.flag == Flag::kSetBefore};
    const std::atomic<bool>* flag = c.flag == Flag::kNone ? nullptr : &cancel;
    std::string error = "unset";
    int status = -7;
    std::string reply;
    // Starts as the opposite of the expected result, so a call that never stored its result fails
    // the check.
    bool ok = !c.ok;
    // The synchronous call blocks its thread, so it gets one of its own and this thread stays free
    // to set the flag meanwhile.
    std::thread caller([&] {
      std::string url = StandIn::ApiBase(Server::kHttp) + "/hold";
      ok = c.post ? Http()->PostSync(error, status, reply, url, {}, "{}", 20000, flag)
                  : Http()->GetSync(error, status, reply, url, {}, 20000, flag);
    });
    if (slow) {
      // Cancelled only once the server holds the request, so the transfer is really waiting.
      bool held = false;
      // Polls up to 500 times, 10 ms apart, so about five seconds plus the queries, well within
      // the 15 s hold.
      for (int i = 0; i < 500 && !held; ++i) {
        held = !StandIn::RequestsTo(Server::kHttp, "/hold").empty();
        if (!held) Sleep(10);
      }
      // Not an ASSERT: returning early would destroy a std::thread that is still joinable, which
      // ends the whole program.
      EXPECT_TRUE(held);
      cancel = true;
    }
    // The results are plain variables written by the other thread; only after the join may they be
    // read here.
    caller.join();
    EXPECT_EQ(ok, c.ok) << error;
    EXPECT_EQ(error, c.ok ? "" : kr::kHttpCancelledError);
    EXPECT_EQ(status, c.ok ? 200 : 0);
    EXPECT_EQ(reply, c.ok ? "{\"code\":0}" : "");
    EXPECT_EQ(log_.Contains("[warning][kr::Http::RequestOnce] request cancelled, url "), !c.ok)
        << log_.Text();
  }
}

// A refused request sets the error text only. Status and reply keep what the caller had in them,
// unlike a failed transfer, which sets the status to 0.
TEST_F(HttpClient, InvalidRequestsAreRefusedBeforeAnyTransfer) {
  EXPECT_FALSE(Http()->GetSync(error_, status_, reply_, "", {}, -1));
  EXPECT_EQ(error_, "request is invalid");
  EXPECT_EQ(status_, -7);
  EXPECT_EQ(reply_, "unset");
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::checkRequest] param is invalid"));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::GetSync] request is invalid")) << log_.Text();

  log_.Clear();
  // An empty header name refuses the whole request, whereas an empty value only leaves that header
  // out.
  EXPECT_FALSE(Http()->PostSync(error_, status_, reply_, StandIn::ApiBase(Server::kHttp) + "/x",
                                {{"", "v"}}, "b", -1));
  EXPECT_EQ(error_, "request is invalid");
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::checkRequest] key is empy"));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::PostSync] request is invalid")) << log_.Text();

  std::atomic<int> calls{0};
  auto count = [&](bool, const std::string&, int, const std::string&, const std::string&,
                   const std::string&, int) { ++calls; };
  log_.Clear();
  // The refusal is the return value of GetAsync itself, so a caller that gets false must not wait
  // for a callback.
  EXPECT_FALSE(Http()->GetAsync(count, "", {}));
  EXPECT_TRUE(log_.Contains("[warning][kr::Http::GetAsync] request is invalid")) << log_.Text();
  // A valid request queued after it completes; the refused one never calls back.
  ASSERT_TRUE(Http()->GetAsync(count, StandIn::ApiBase(Server::kHttp) + "/config/get", {}));
  ASSERT_TRUE(test::PumpUntil([&] { return calls.load() >= 1; }));
  // PumpUntil returns at the first callback, so this pause gives a wrong second one time to show
  // up.
  Sleep(100);
  EXPECT_EQ(calls.load(), 1);
  // Counts requests on every route, so it also proves that the refused POST to /x never reached
  // the server.
  EXPECT_EQ(StandIn::Requests(Server::kHttp).size(), 1u);
}

// GetAsync returning true means only that the request was queued; the failure arrives later,
// through the callback.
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
        // Set last: this atomic store is what lets the waiting thread read the three plain
        // variables above once it sees `done`.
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
  // A client of its own, because the test needs to see Init and Uninit run from start to end.
  kr::Http http;
  ASSERT_TRUE(http.Init());
  log_.Clear();
  // A second Init succeeds and only logs, so calling it again is harmless to the caller.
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

TEST_F(HttpClient, UninitDeliversEveryCallback) {
  // Slow replies keep the request thread busy after Uninit has begun; every callback must
  // still run, the failing one too.
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/slow"}, {"delay_ms", 300},
                                                   {"json", {{"code", 0}}}}));
  constexpr int kCount = 4;
  // Both counters are declared outside the inner scope, so they outlive the client whose callbacks
  // write to them.
  std::atomic<int> ok{0};
  std::atomic<int> failed{0};
  {
    kr::Http http;
    ASSERT_TRUE(http.Init());
    auto count = [&](bool okArg, const std::string&, int, const std::string&,
                     const std::string&, const std::string&, int) { ++(okArg ? ok : failed); };
    for (int i = 0; i < kCount; ++i) {
      ASSERT_TRUE(http.GetAsync(count,
                                StandIn::ApiBase(Server::kHttp) + "/slow?n=" + std::to_string(i),
                                {}));
    }
    // Queued last, so the failure comes while Uninit is already draining the queue.
    ASSERT_TRUE(http.GetAsync(count, "http://127.0.0.1:1/pcapi/config/get", {}));
    http.Uninit();
    // Read straight after Uninit with no pumping in between: all five callbacks, four good and one
    // failed, must have run by the time it returns.
    EXPECT_EQ(ok.load(), kCount);
    EXPECT_EQ(failed.load(), 1);
  }
  EXPECT_EQ(StandIn::RequestsTo(Server::kHttp, "/slow").size(), static_cast<size_t>(kCount));
}

// One call must end both kinds of transfer, the synchronous one on the caller's thread and the
// queued one, and leave the client refusing new work. The 15 s hold means neither could end by a
// reply in time.
TEST_F(HttpClient, AbortTransfersEndsEveryRequestAtOnce) {
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", "/hold"}, {"delay_ms", 15000},
                                                   {"json", {{"code", 0}}}}));
  kr::Http http;
  ASSERT_TRUE(http.Init());
  // One synchronous request with a long time-out (as the profile refresh has), one queued.
  std::string error = "unset";
  int status = -7;
  std::string reply;
  // Starts true so that only a result really stored by the call can turn it false.
  bool syncOk = true;
  std::thread caller([&] {
    syncOk = http.GetSync(error, status, reply, StandIn::ApiBase(Server::kHttp) + "/hold?n=sync",
                          {}, 20000);
  });
  std::atomic<int> calls{0};
  std::string asyncError;
  ASSERT_TRUE(http.GetAsync(
      [&](bool okArg, const std::string& errorArg, int, const std::string&, const std::string&,
          const std::string&, int) {
        EXPECT_FALSE(okArg);
        asyncError = errorArg;
        ++calls;
      },
      StandIn::ApiBase(Server::kHttp) + "/hold?n=async", {}));
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    // Waits for both requests to be held at once; this works because a synchronous request does
    // not queue behind the asynchronous one.
    held = StandIn::RequestsTo(Server::kHttp, "/hold").size() == 2;
    if (!held) Sleep(10);
  }
  ASSERT_TRUE(held) << StandIn::Requests(Server::kHttp).dump();

  log_.Clear();
  http.AbortTransfers();
  caller.join();
  EXPECT_FALSE(syncOk);
  EXPECT_EQ(error, kr::kHttpCancelledError);
  EXPECT_EQ(status, 0);
  // A request made after the abort fails at once, without reaching the server.
  EXPECT_FALSE(http.GetSync(error, status, reply, StandIn::ApiBase(Server::kHttp) + "/hold?n=late",
                            {}, 20000));
  EXPECT_EQ(error, kr::kHttpCancelledError);
  // Waits for the callback of the aborted request, so `calls` and `asyncError` are final when they
  // are read below.
  http.Uninit();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(asyncError, kr::kHttpCancelledError);
  // Still two: the request made after the abort was turned down inside the client.
  EXPECT_EQ(StandIn::RequestsTo(Server::kHttp, "/hold").size(), 2u);
  EXPECT_TRUE(log_.Contains("request cancelled, url ")) << log_.Text();
}

// A page reaches the browser exactly, through the desktop shell's process where the shell offers
// that (an elevated client must not start the browser elevated), else through ShellExecuteW, and
// the log says which.
TEST_F(HttpClient, PagesOpenThroughTheDesktopShellWithTheAddressIntact) {
  test::BrowserLog browser;
  const std::string url = "https://zavora.example/login?state=%E4%BD%A0&a=1#top";
  log_.Clear();
  ASSERT_TRUE(Http()->OpenUrlWithDefaultBrowser(url));
  ASSERT_TRUE(WaitUntil([&] { return !browser.Urls().empty(); }, 20000)) << log_.Text();
  EXPECT_EQ(browser.Urls(), std::vector<std::string>{url});
  // Wine's shell offers the automation object, as Windows' does; ShellExecuteW is only the
  // fallback where it does not.
  EXPECT_TRUE(log_.Contains("page opened through the desktop shell")) << log_.Text();
  EXPECT_FALSE(log_.Contains("opening with ShellExecuteW")) << log_.Text();
  ASSERT_EQ(browser.Parents().size(), 1u);
  EXPECT_NE(browser.Parents()[0], GetCurrentProcessId()) << "the browser is ours, not the shell's";
}

TEST_F(HttpClient, OnlyWebAddressesReachTheShell) {
  test::BrowserLog browser;
  const char* refused[] = {"", "C:\\Windows\\notepad.exe", "file:///C:/Windows/win.ini",
                           "javascript:alert(1)", "mailto:a@b.c", "httpx://x", "\\\\host\\share",
                           // Would reach the browser's command line as more than one address.
                           "https://a.b/\" --new-window file:///C:/", "https://a.b/x y",
                           "https://a.b/\tx", "https://a.b/x\r\ny"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    log_.Clear();
    EXPECT_FALSE(Http()->OpenUrlWithDefaultBrowser(url));
    EXPECT_TRUE(log_.Contains("url is invalid"));
    // Neither path was tried.
    EXPECT_FALSE(log_.Contains("desktop shell")) << log_.Text();
  }
  Sleep(1000);
  EXPECT_TRUE(browser.Urls().empty());
}

TEST(WebUrl, OnlyUrlCharactersPass) {
  const struct {
    const wchar_t* url;
    bool ok;
  } cases[] = {
      {L"https://127.0.0.1:8443/page/notice?a=1&b=%E4%BD%A0#top", true},
      {L"HTTP://example.com/a-b_c.d~e/(x)!$'*+,;=:@[]", true},
      {L"https://example.com/\u4f60\u597d", true},  // letters beyond ASCII (an IRI)
      {L"https://example.com/%41%4a", true},
      {L"http://", true},
      {L"https://example.com/a b", false},
      {L"https://example.com/\"x\"", false},
      {L"https://example.com/<x>", false},
      {L"https://example.com/a\\b", false},
      {L"https://example.com/a^b", false},
      {L"https://example.com/a`b", false},
      {L"https://example.com/{a}|b", false},
      {L"https://example.com/a\x7f", false},
      {L"https://example.com/a\tb", false},
      {L"https://example.com/a\u3000b", false},  // ideographic space
      {L"https://example.com/a\u00a0b", false},  // no-break space
      {L"https://example.com/a\u202eb", false},  // right-to-left override
      {L"https://example.com/a\u0085b", false},  // next line
      {L"https://example.com/%zz", false},
      {L"https://example.com/%4", false},
      {L"https://example.com/%", false},
      {L"ftp://example.com/", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.url).size() << " units");
    EXPECT_EQ(kr::IsWebUrl(c.url), c.ok);
  }
}

TEST(ReplyCode, OnlyWholeNumbersInIntRangeAreCodes) {
  const struct {
    const char* json;
    bool ok;
    int code;
  } cases[] = {
      {"0", true, 0},
      {"-5", true, -5},
      {"10505", true, 10505},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"0.0", true, 0},
      {"10505.0", true, 10505},
      {"2147483648", false, 0},
      {"4294967296", false, 0},  // read as 0 (success) by a plain conversion to int
      {"-2147483649", false, 0},
      {"18446744073709551615", false, 0},
      {"0.5", false, 0},  // read as 0 (success) by a plain conversion to int
      {"-0.5", false, 0},
      {"1e300", false, 0},
      {"\"0\"", false, 0},
      {"true", false, 0},
      {"false", false, 0},
      {"null", false, 0},
      {"[0]", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    int code = -77;
    EXPECT_EQ(kr::ReadReplyCode(nlohmann::json::parse(c.json), code), c.ok);
    EXPECT_EQ(code, c.ok ? c.code : -77);
  }
}

}  // namespace
