/*
 * Runs the two steps of the SMS sign-in as blocking POSTs and keeps the resulting access token in
 * memory. Each step checks its input, sends a compact JSON body and passes the reply to a static
 * parser, which turns the outcome from user_reply into a bool, a log line and, for some failures,
 * a text for the user. Login lets its parser write straight into token_. No order is enforced
 * here: Login does not check that a code was requested first.
 */
#include "logic/user_phone.h"

#include <nlohmann/json.hpp>

#include "logic/user_reply.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

// The HTTP client's default time-out applies.
constexpr int kPhoneTimeoutMs = -1;

// Built once, on the first call, then shared by both requests.
const kr::HttpHeaders& JsonHeaders() {
  static const kr::HttpHeaders headers{{"Access-Token", ""}, {"Content-Type", "application/json"}};
  return headers;
}

// Members in key order, no white space.
std::string CompactBody(const nlohmann::json& body) { return body.dump(); }

}  // namespace

// An empty token_ stands for "not signed in"; there is no separate flag.
bool UserPhone::HasToken() { return !token_.empty(); }

std::string UserPhone::GetToken() { return token_; }

void UserPhone::ClearToken() { token_.clear(); }

bool UserPhone::RequestCode(const std::string& phone, std::wstring& error) {
  if (phone.empty()) {
    LOG_WARN("phone is invalid");
    return false;
  }
  std::string httpError;
  std::string resp;
  int status = 0;
  if (!kr::Singleton<kr::Http>::Instance()->PostSync(httpError, status, resp,
                                                     kr::ApiUrl("/sms/send/code"), JsonHeaders(),
                                                     CompactBody({{"phone", phone}}),
                                                     kPhoneTimeoutMs)) {
    LOG_WARN("request code failed");
    error = L"获取验证码失败，请检查网络";
    return false;
  }
  if (!ParseRequestCode(resp, error)) {
    LOG_INFO("request code failed, resp length {}", resp.size());
    return false;
  }
  return true;
}

bool UserPhone::Login(const std::string& phone, const std::string& code, std::wstring& error) {
  if (phone.empty() || code.empty()) {
    LOG_WARN("phone or code is invalid");
    error = L"手机号无效";
    return false;
  }
  std::string httpError;
  std::string resp;
  int status = 0;
  if (!kr::Singleton<kr::Http>::Instance()->PostSync(
          httpError, status, resp, kr::ApiUrl("/login/sms"), JsonHeaders(),
          CompactBody({{"code", code}, {"phone", phone}}), kPhoneTimeoutMs)) {
    LOG_WARN("login request failed, status {}", status);
    error = L"登录失败，请检查网络";
    return false;
  }
  // The reply holds the access token: only its length goes to the log.
  if (!ParseAccessToken(resp, token_, error)) {
    LOG_INFO("get token failed, resp length {}", resp.size());
    return false;
  }
  return true;
}

// Only the envelope counts: {"code":0} is a success even without "data". {"code":3,"msg":"x"}
// returns false with x as the error. An empty body also returns false but leaves error as the
// caller passed it.
bool UserPhone::ParseRequestCode(const std::string& body, std::wstring& error) {
  using user_reply::Outcome;
  user_reply::Reply reply = user_reply::ParseEnvelope(body);
  switch (reply.outcome) {
    case Outcome::kOk:
      return true;
    case Outcome::kEmpty:
      LOG_WARN("json is empty");
      return false;
    case Outcome::kCode: {
      std::string msg = kr::ToUnicode(reply.msg);
      LOG_WARN("request code failed, code {}, msg {}", reply.code, msg);
      error = kr::ToWString(msg);
      return false;
    }
    case Outcome::kSyntax:
      LOG_ERROR("parse json failed with exception, byte {}, id {}, json length {}", reply.byte,
                reply.errorId, body.size());
      // The library's error id ends the text: a body such as "<html>" is a syntax error, so the
      // user sees 101 there.
      error = L"获取验证码失败，服务错误，" + std::to_wstring(reply.errorId);
      return false;
    case Outcome::kShape:
      break;
  }
  // Only kShape gets here; it carries no error id to append.
  LOG_ERROR("parse json failed with exception, json length {}", body.size());
  error = L"获取验证码失败，服务错误";
  return false;
}

// token is written only for kOk, so a token held from before survives a failed attempt. An empty
// "accessToken" is kOk as well: it empties token, and the result is then false with error
// untouched.
bool UserPhone::ParseAccessToken(const std::string& body, std::string& token,
                                 std::wstring& error) {
  using user_reply::Outcome;
  user_reply::Reply reply = user_reply::ParseAccessToken(body, &token);
  switch (reply.outcome) {
    case Outcome::kOk:
      return !token.empty();
    case Outcome::kEmpty:
      LOG_WARN("json is empty");
      return false;
    case Outcome::kCode: {
      std::string msg = kr::ToUnicode(reply.msg);
      LOG_WARN("parse access token failed, code {}, msg {}", reply.code, msg);
      error = kr::ToWString(msg);
      return false;
    }
    case Outcome::kSyntax:
      LOG_ERROR("parse json failed with exception, byte {}, id {}, json length {}", reply.byte,
                reply.errorId, body.size());
      error = L"登录失败，服务错误，" + std::to_wstring(reply.errorId);
      return false;
    case Outcome::kShape:
      break;
  }
  LOG_ERROR("parse json failed with exception, json length {}", body.size());
  error = L"登录失败，服务错误";
  return false;
}
