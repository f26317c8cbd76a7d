/*
 * Runs a browser sign-in on a background thread and keeps its result for the command thread. Login
 * clears the last result and starts the worker, which leaves token_ or failure_ behind, or neither
 * when it is stopped; GetToken and TakeFailure collect them. tokenLock_ guards both, while stop_
 * ends a sign-in: it breaks the wait between polls, is handed to each HTTP request and is tested
 * once more before the token is stored. The worker must be joined without tokenLock_ held, because
 * it takes that lock to finish.
 */
#include "logic/user_qr.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "logic/user_reply.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

// The two providers share this code, but their log lines name the provider's own class.
#define QR_LOG(level, func, ...)                                                            \
  ::spdlog::default_logger_raw()->log(::spdlog::source_loc{__FILE__, __LINE__, (func).c_str()}, \
                                      level, __VA_ARGS__)

namespace {

constexpr int kQrTimeoutMs = 20000;
constexpr auto kPollInterval = std::chrono::milliseconds(2000);

using Clock = std::chrono::steady_clock;

// The page address without its query: the query carries the state, a bearer secret until the
// token is issued.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

UserQr::UserQr(const Paths& paths)
    : paths_(paths),
      logLogin_(std::string(paths.cls) + "::Login"),
      logWorker_(std::string(paths.cls) + "::Worker"),
      logParseQrUrl_(std::string(paths.cls) + "::ParseQrUrl"),
      logParseAccessToken_(std::string(paths.cls) + "::ParseAccessToken") {}

// The account manager's Close stops both providers; a worker still joinable here would end the
// process.
UserQr::~UserQr() {
  if (worker_.joinable()) worker_.detach();
}

// While no token is held this returns at once and leaves a running poll alone. With a token the
// worker has nothing left to do, so the join is short; the token is read again because the lock
// was free in between.
bool UserQr::HasToken() {
  {
    std::lock_guard<std::recursive_mutex> lock(tokenLock_);
    if (token_.empty()) return false;
  }
  Stop();
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  return !token_.empty();
}

std::string UserQr::GetToken() {
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  return token_;
}

void UserQr::Login() {
  {
    std::lock_guard<std::recursive_mutex> lock(tokenLock_);
    if (!token_.empty()) {
      QR_LOG(spdlog::level::info, logLogin_, "already login");
      return;
    }
  }
  // Joins the worker of an earlier attempt, which stays joinable even after it has ended by
  // itself: assigning a new thread to a joinable worker_ would terminate the process. The lock
  // above is released first, since that worker may be waiting for it.
  Stop();
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  token_.clear();
  failure_.clear();
  // Both flags are set before the thread exists. Set afterwards, the worker could see the old
  // stop_ and leave at once, or its final workerRunning_ = false could be overwritten.
  stop_ = false;
  workerRunning_ = true;
  try {
    worker_ = std::thread(&UserQr::Worker, this);
  } catch (const std::system_error& e) {
    QR_LOG(spdlog::level::err, logLogin_, "create worker thread failed, {}", e.what());
    workerRunning_ = false;
    stop_ = true;
    failure_ = std::wstring(paths_.name) + L"登录失败";
  }
}

void UserQr::Stop() {
  RequestStop();
  if (worker_.joinable()) worker_.join();
}

// The flag changes under waitLock_, so it cannot slip in between the worker's test of the
// predicate and its going to sleep, where the notification would be lost and the stop would wait
// out the interval.
void UserQr::RequestStop() {
  std::lock_guard<std::mutex> lock(waitLock_);
  stop_ = true;
  wake_.notify_all();
}

// Shares tokenLock_ with the last step of Poll: either the token was stored before and is cleared
// here, or Poll finds stop_ set and drops it. A sleeping worker notices at the end of its
// interval, up to 2 s later.
void UserQr::StopAndClear() {
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  stop_ = true;
  token_.clear();
  failure_.clear();
}

bool UserQr::TakeFailure(std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  if (failure_.empty()) return false;
  text.swap(failure_);
  failure_.clear();
  return true;
}

void UserQr::Fail(const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  if (!stop_) failure_ = text;
  stop_ = true;
}

bool UserQr::Stopped() {
  if (!stop_) return false;
  QR_LOG(spdlog::level::info, logWorker_, "worker stopped");
  return true;
}

// Poll has many exits; clearing the flag here covers them all, and only once the work is over.
void UserQr::Worker() {
  Poll();
  workerRunning_ = false;
}

void UserQr::Poll() {
  QR_LOG(spdlog::level::info, logWorker_, "worker in");
  if (Stopped()) return;
  const std::wstring name = paths_.name;
  kr::Http* http = kr::Singleton<kr::Http>::Instance();
  const kr::HttpHeaders stateHeaders{{"Access-Token", ""}};
  std::string error;
  std::string resp;
  int status = 0;
  if (!http->GetSync(error, status, resp, kr::ApiUrl(paths_.state), stateHeaders, kQrTimeoutMs,
                     &stop_)) {
    if (Stopped()) return;
    QR_LOG(spdlog::level::warn, logWorker_, "request qr failed");
    Fail(name + L"登录失败，请检查网络");
    return;
  }
  if (Stopped()) return;
  std::string state;
  std::string url;
  if (!ParseQrUrl(resp, state, url)) {
    QR_LOG(spdlog::level::warn, logWorker_, "ParseQrUrl failed, response length {}", resp.size());
    Fail(name + L"登录失败，服务错误");
    return;
  }
  if (Stopped()) return;
  if (!http->OpenUrlWithDefaultBrowser(url)) {
    QR_LOG(spdlog::level::warn, logWorker_, "open url failed, url {}", WithoutQuery(url));
    Fail(name + L"登录失败，无法打开浏览器");
    return;
  }
  if (Stopped()) return;
  QR_LOG(spdlog::level::info, logWorker_, "open url {} ok", WithoutQuery(url));
  const std::string body = nlohmann::json{{"state", state}}.dump();
  const kr::HttpHeaders pollHeaders{{"Access-Token", ""}, {"Content-Type", "application/json"}};
  // The limit counts from the opened page, not from the state request. With the defaults and
  // instant replies, waits end at 2, 4 and so on to 178 s, giving 89 polls; the wait ending at 180
  // s reaches the limit. A request begun just before it still runs to its end.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(pollLimitMs_.load());
  std::string token;
  for (;;) {
    {
      // The predicate keeps a wake-up sent while the poll request ran.
      std::unique_lock<std::mutex> lock(waitLock_);
      if (wake_.wait_for(lock, kPollInterval, [this] { return stop_.load(); })) {
        QR_LOG(spdlog::level::info, logWorker_, "need stop");
        return;
      }
    }
    if (Clock::now() >= deadline) {
      QR_LOG(spdlog::level::warn, logWorker_, "no token within {} ms, polling ends",
             pollLimitMs_.load());
      Fail(name + L"登录超时，请重新登录");
      return;
    }
    resp.clear();
    if (!http->PostSync(error, status, resp, kr::ApiUrl(paths_.poll), pollHeaders, body,
                        kQrTimeoutMs, &stop_)) {
      // A failed poll is not a failed sign-in: the loop tries again after the next wait. When the
      // failure comes from a stop, that wait returns at once.
      if (!stop_) QR_LOG(spdlog::level::warn, logWorker_, "request result failed");
      continue;
    }
    // Anything but a token, a non-zero code included, means "not scanned yet".
    if (ParseAccessToken(resp, token)) break;
  }
  QR_LOG(spdlog::level::info, logWorker_, "get token ok");
  if (tokenReadHook_) tokenReadHook_();
  // A sign-out or another sign-in that came during the last poll has set the flag under this
  // lock: its token must not sign the user back in.
  std::lock_guard<std::recursive_mutex> lock(tokenLock_);
  if (stop_) {
    QR_LOG(spdlog::level::info, logWorker_, "stopped meanwhile, token dropped");
    return;
  }
  token_ = token;
}

bool UserQr::ParseQrUrl(const std::string& body, std::string& state, std::string& url) {
  using user_reply::Outcome;
  user_reply::Reply reply = user_reply::ParseQrState(body, &state, &url);
  switch (reply.outcome) {
    case Outcome::kOk:
      // The reader leaves the address empty when the state is empty, so the state is tested first
      // to log the real cause.
      if (state.empty()) {
        QR_LOG(spdlog::level::warn, logParseQrUrl_, "state is invalid");
        return false;
      }
      if (url.empty()) {
        QR_LOG(spdlog::level::warn, logParseQrUrl_, "qr url is invalid, {}", url);
        return false;
      }
      return true;
    case Outcome::kEmpty:
      QR_LOG(spdlog::level::warn, logParseQrUrl_, "json is empty");
      return false;
    case Outcome::kCode:
      QR_LOG(spdlog::level::warn, logParseQrUrl_, "parse qr state and url failed, code {}, msg {}",
             reply.code, reply.msg);
      return false;
    case Outcome::kSyntax:
      QR_LOG(spdlog::level::err, logParseQrUrl_,
             "parse json failed with exception, byte {}, id {}, json length {}", reply.byte,
             reply.errorId, body.size());
      return false;
    case Outcome::kShape:
      break;
  }
  QR_LOG(spdlog::level::err, logParseQrUrl_, "parse json failed with exception, json length {}",
         body.size());
  return false;
}

bool UserQr::ParseAccessToken(const std::string& body, std::string& token) {
  using user_reply::Outcome;
  user_reply::Reply reply = user_reply::ParseAccessToken(body, &token);
  switch (reply.outcome) {
    case Outcome::kOk:
      // An empty token counts as none, so polling goes on.
      return !token.empty();
    case Outcome::kEmpty:
      QR_LOG(spdlog::level::warn, logParseAccessToken_, "json is empty");
      return false;
    case Outcome::kCode:
      QR_LOG(spdlog::level::warn, logParseAccessToken_,
             "parse access token failed, code {}, msg {}", reply.code, kr::ToUnicode(reply.msg));
      return false;
    case Outcome::kSyntax:
      QR_LOG(spdlog::level::err, logParseAccessToken_,
             "parse json failed with exception, byte {}, id {}, json length {}", reply.byte,
             reply.errorId, body.size());
      return false;
    case Outcome::kShape:
      break;
  }
  QR_LOG(spdlog::level::err, logParseAccessToken_,
         "parse json failed with exception, json length {}", body.size());
  return false;
}
