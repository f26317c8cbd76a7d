#include "logic/user_manager.h"

#include <algorithm>
#include <functional>
#include <new>
#include <system_error>

#include "logic/user_phone.h"
#include "logic/user_qq.h"
#include "logic/user_reply.h"
#include "logic/user_wechat.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

constexpr DWORD kCmdWaitMs = 1000;
constexpr int kUserInfoTimeoutMs = 20000;
const wchar_t kNoProfileText[] = L"无法获取用户信息，请稍后再试";

}  // namespace

UserManager::CommandQueue::CommandQueue() {
  InitializeCriticalSection(&section);
  InitializeConditionVariable(&condition);
}

// Commands still queued when the thread stopped are never executed, so their payloads are freed
// here. A Win32 condition variable needs no matching delete call.
UserManager::CommandQueue::~CommandQueue() {
  for (UserManagerCommand& command : commands) DeletePayload(command);
  DeleteCriticalSection(&section);
}

UserManager::UserManager()
    : phone_(kr::Singleton<UserPhone>::Instance()),
      wechat_(kr::Singleton<UserWechat>::Instance()),
      qq_(kr::Singleton<UserQQ>::Instance()) {
  // The HTTP client is built first, so it outlives this object and its hook.
  kr::Singleton<kr::Http>::Instance()->SetKickedHook([this] { Broadcast(kMsgKicked, 0, 0); });
}

UserManager::~UserManager() {
  kr::Singleton<kr::Http>::Instance()->SetKickedHook(nullptr);
  if (cmdTh_.joinable()) cmdTh_.detach();
}

void UserManager::Open() {
  if (cmdThRunning_) {
    LOG_WARN("already open");
    return;
  }
  // The flags are set before the thread exists, because CmdTh reads stop_ at once and a leftover
  // true from an earlier Close would end it immediately.
  stop_ = false;
  cmdThDone_ = false;
  cmdThRunning_ = true;
  try {
    cmdTh_ = std::thread(&UserManager::CmdTh, this);
  } catch (const std::system_error& e) {
    // Left closed: every command is refused with "not open".
    LOG_ERROR("create command thread failed, {}", e.what());
    cmdThRunning_ = false;
  }
}

void UserManager::Close() {
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners_.clear();
  }
  stop_ = true;
  // A broadcast already under way, from the command thread or a QR worker (the kick of a poll
  // reply), sends to this thread's windows: keep delivering sent messages while waiting.
  auto deliverUntil = [](const std::function<bool()>& done) {
    while (!done()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  };
  if (cmdTh_.joinable()) {
    deliverUntil([this] { return cmdThDone_.load(); });
    cmdTh_.join();
  }
  cmdThRunning_ = false;
  // The command thread has ended: no sign-in starts a worker after this.
  wechat_->RequestStop();
  qq_->RequestStop();
  deliverUntil([this] { return wechat_->WorkerEnded() && qq_->WorkerEnded(); });
  wechat_->Stop();
  qq_->Stop();
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners_.clear();
  }
}

bool UserManager::Post(const UserManagerCommand& command) {
  EnterCriticalSection(&queue_.section);
  // Waking before the push loses nothing: the sleeper must reacquire the section before it
  // continues, and by then the command is in the queue.
  WakeConditionVariable(&queue_.condition);
  queue_.commands.push_back(command);
  LeaveCriticalSection(&queue_.section);
  return true;
}

bool UserManager::RequestPhoneCode(const std::string& phone) {
  if (phone.empty()) {
    LOG_WARN("phone is invalid");
    return false;
  }
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return false;
  }
  auto* payload = new (std::nothrow) UserManagerCommandRequestPhoneCode{phone};
  if (payload == nullptr) {
    LOG_CRITICAL("create UserManagerCommandRequestPhoneCode failed, no enough memory");
    return false;
  }
  // From here the queue owns the payload; it is freed through DeletePayload, not by the caller.
  return Post(UserManagerCommand{kCmdRequestPhoneCode, payload});
}

bool UserManager::LoginPhone(const std::string& phone, const std::string& code) {
  if (phone.empty() || code.empty()) {
    LOG_WARN("phone or code is invalid");
    return false;
  }
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return false;
  }
  auto* payload = new (std::nothrow) UserManagerCommandLoginPhone{phone, code};
  if (payload == nullptr) {
    LOG_CRITICAL("create UserManagerCommandLoginPhone failed, no enough memory");
    return false;
  }
  // Counted before posting: otherwise the command thread could finish the sign-in first and take
  // the count from 0 to -1 before this line ran.
  ++phoneLoginsPending_;
  return Post(UserManagerCommand{kCmdLoginPhone, payload});
}

bool UserManager::LoginWechat() {
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return false;
  }
  return Post(UserManagerCommand{kCmdLoginWechat, nullptr});
}

bool UserManager::LoginQQ() {
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return false;
  }
  return Post(UserManagerCommand{kCmdLoginQQ, nullptr});
}

bool UserManager::LoginToken(const std::string& token) {
  if (token.empty()) {
    LOG_WARN("token is invalid");
    return false;
  }
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return false;
  }
  auto* payload = new (std::nothrow) UserManagerCommandLoginToken{token};
  if (payload == nullptr) {
    LOG_CRITICAL("create UserManagerCommandLoginToken failed, no enough memory");
    return false;
  }
  ++tokenLoginsPending_;
  return Post(UserManagerCommand{kCmdLoginToken, payload});
}

bool UserManager::Logout(const std::string& reason) {
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return false;
  }
  auto* payload = new (std::nothrow) UserManagerCommandLogout{reason};
  if (payload == nullptr) {
    LOG_ERROR("create UserManagerCommandLogout failed, no enough memory");
    return false;
  }
  return Post(UserManagerCommand{kCmdLogout, payload});
}

UserInfo UserManager::UpdateSync(Refresh* outcome) {
  UserInfo before = GetUser();
  std::wstring error;
  bool refused = false;
  // A sign-out or sign-in on the command thread while this fetch runs keeps its record.
  if (!GetUserInfo(before.token, before.loginType, error, &before.token, &refused)) {
    LOG_WARN("GetUserInfo failed");
    if (outcome != nullptr) *outcome = refused ? Refresh::kRefused : Refresh::kFailed;
    return before;
  }
  if (outcome != nullptr) *outcome = Refresh::kOk;
  return GetUser();
}

UserInfo UserManager::GetUser() {
  std::lock_guard<std::recursive_mutex> lock(userLock_);
  return user_;
}

void UserManager::AddListener(HWND wnd) {
  if (wnd == nullptr) {
    LOG_WARN("wnd is invalid");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  // A window listed twice would handle every broadcast twice.
  if (std::find(listeners_.begin(), listeners_.end(), wnd) != listeners_.end()) {
    LOG_WARN("wnd {} is already a listener", static_cast<void*>(wnd));
    return;
  }
  listeners_.push_back(wnd);
}

// SendMessageW waits for each window's thread to handle the message, so one slow handler delays
// the later listeners and, for sign-in results, the command thread.
void UserManager::Broadcast(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<HWND> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners = listeners_;
  }
  // No lock while sending: a handler may add a listener or cause another broadcast.
  for (HWND wnd : listeners) SendMessageW(wnd, msg, wParam, lParam);
}

// The payload is a void pointer, so the type must select the cast that matches its allocation.
// WeChat and QQ commands carry null and fall to default; a new command with a payload needs its
// own case here.
void UserManager::DeletePayload(UserManagerCommand& command) {
  switch (command.type) {
    case kCmdLogout:
      delete static_cast<UserManagerCommandLogout*>(command.payload);
      break;
    case kCmdRequestPhoneCode:
      delete static_cast<UserManagerCommandRequestPhoneCode*>(command.payload);
      break;
    case kCmdLoginPhone:
      delete static_cast<UserManagerCommandLoginPhone*>(command.payload);
      break;
    case kCmdLoginToken:
      delete static_cast<UserManagerCommandLoginToken*>(command.payload);
      break;
    default:
      break;
  }
  command.payload = nullptr;
}

void UserManager::CmdTh() {
  for (;;) {
    if (stop_) break;
    EnterCriticalSection(&queue_.section);
    if (queue_.commands.empty()) {
      SleepConditionVariableCS(&queue_.condition, &queue_.section, kCmdWaitMs);
    }
    if (queue_.commands.empty()) {
      LeaveCriticalSection(&queue_.section);
      ProcessIdle();
      continue;
    }
    UserManagerCommand command = queue_.commands.front();
    queue_.commands.pop_front();
    LeaveCriticalSection(&queue_.section);
    if (stop_) {
      if (command.type == kCmdLoginPhone) --phoneLoginsPending_;
      if (command.type == kCmdLoginToken) --tokenLoginsPending_;
      DeletePayload(command);
      break;
    }
    switch (command.type) {
      case kCmdLogout:
        ProcessCmdLogout(*static_cast<UserManagerCommandLogout*>(command.payload));
        break;
      case kCmdRequestPhoneCode:
        ProcessCmdRequestPhoneCode(
            *static_cast<UserManagerCommandRequestPhoneCode*>(command.payload));
        break;
      case kCmdLoginPhone:
        ProcessCmdLoginPhone(*static_cast<UserManagerCommandLoginPhone*>(command.payload));
        break;
      case kCmdLoginWechat:
        wechat_->Login();
        break;
      case kCmdLoginQQ:
        qq_->Login();
        break;
      case kCmdLoginToken:
        ProcessCmdLoginToken(*static_cast<UserManagerCommandLoginToken*>(command.payload));
        break;
      default:
        LOG_WARN("unsupported cmd type {}, not impl ?", command.type);
        break;
    }
    DeletePayload(command);
  }
  cmdThDone_ = true;
}

void UserManager::ProcessIdle() {
  {
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    if (!user_.userId.empty()) return;
  }
  UserQr* provider = nullptr;
  int loginType = kLoginTypeNone;
  if (wechat_->HasToken()) {
    LOG_INFO("wechat login ok");
    provider = wechat_;
    loginType = kLoginTypeWechat;
  } else if (qq_->HasToken()) {
    LOG_INFO("qq login ok");
    provider = qq_;
    loginType = kLoginTypeQQ;
  }
  if (provider == nullptr) {
    // A QR sign-in that ended on a failure is reported once.
    std::wstring failure;
    for (UserQr* qr : {wechat_, qq_}) {
      if (qr->TakeFailure(failure)) BroadcastLoginFailed(failure);
    }
    return;
  }
  std::string token = provider->GetToken();
  phone_->ClearToken();
  StopOtherQr(provider);
  std::wstring error;
  if (GetUserInfo(token, loginType, error)) {
    BroadcastLoginOk();
    return;
  }
  // Retrying the same token every second would repeat the failure for ever.
  LOG_WARN("GetUserInfo failed");
  provider->StopAndClear();
  // The phone already says "signed in": a failure without the service's word still gets one.
  BroadcastLoginFailed(error.empty() ? kNoProfileText : error);
}

// With the record empty, ProcessIdle resumes polling, so a QR token left behind would sign the
// user straight back in.
void UserManager::ProcessCmdLogout(const UserManagerCommandLogout& command) {
  phone_->ClearToken();
  wechat_->StopAndClear();
  qq_->StopAndClear();
  {
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    user_ = UserInfo();
  }
  Broadcast(kMsgLogout, 0, reinterpret_cast<LPARAM>(command.reason.c_str()));
}

void UserManager::ProcessCmdRequestPhoneCode(const UserManagerCommandRequestPhoneCode& command) {
  std::wstring error;
  if (phone_->RequestCode(command.phone, error)) {
    Broadcast(kMsgRequestCodeResult, 1, 0);
    return;
  }
  LOG_WARN("request code for phone {} failed", user_reply::MaskPhone(command.phone));
  Broadcast(kMsgRequestCodeResult, 0, reinterpret_cast<LPARAM>(error.c_str()));
}

void UserManager::ProcessCmdLoginPhone(const UserManagerCommandLoginPhone& command) {
  std::wstring error;
  bool ok = phone_->Login(command.phone, command.code, error);
  if (!ok) {
    LOG_WARN("phone login failed, phone {}", user_reply::MaskPhone(command.phone));
  } else if (GetUserInfo(phone_->GetToken(), kLoginTypePhone, error)) {
    StopOtherQr(nullptr);
  } else {
    LOG_WARN("GetUserInfo failed");
    phone_->ClearToken();
    error = kNoProfileText;
    ok = false;
  }
  // Before the broadcast: the sign-in window tells its own result from others by this.
  --phoneLoginsPending_;
  if (ok) {
    BroadcastLoginOk();
  } else {
    BroadcastLoginFailed(error);
  }
}

void UserManager::ProcessCmdLoginToken(const UserManagerCommandLoginToken& command) {
  std::wstring error;
  bool ok = GetUserInfo(command.token, kLoginTypeToken, error);
  // Before the broadcast: a launch that waits for this sign-in tells its result by this.
  --tokenLoginsPending_;
  if (ok) {
    StopOtherQr(nullptr);
    BroadcastLoginOk();
    return;
  }
  LOG_WARN("GetUserInfo failed");
  BroadcastLoginFailed(error);
}

void UserManager::StopOtherQr(UserQr* keep) {
  for (UserQr* qr : {wechat_, qq_}) {
    if (qr != keep) qr->StopAndClear();
  }
}

void UserManager::BroadcastLoginOk() {
  // A local copy: listeners get a pointer that stays valid during the synchronous send, and
  // userLock_ is free again, so a handler on another thread can call GetUser.
  UserInfo user = GetUser();
  Broadcast(kMsgLoginResult, 1, reinterpret_cast<LPARAM>(&user));
}

void UserManager::BroadcastLoginFailed(const std::wstring& error) {
  // Listeners read this lParam as const char*, unlike the wide text sent with
  // kMsgRequestCodeResult.
  std::string text = kr::ToString(error);
  Broadcast(kMsgLoginResult, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool UserManager::GetUserInfo(const std::string& token, int loginType, std::wstring& error,
                              const std::string* expected, bool* refused) {
  if (token.empty()) {
    LOG_INFO("token is empty");
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    if (expected == nullptr || user_.token == *expected) user_ = UserInfo();
    return true;
  }
  std::string httpError;
  std::string resp;
  int status = 0;
  if (!kr::Singleton<kr::Http>::Instance()->GetSync(httpError, status, resp,
                                                    kr::ApiUrl("/user/info"),
                                                    {{"Access-Token", token}},
                                                    kUserInfoTimeoutMs)) {
    LOG_WARN("request user info failed");
    return false;
  }
  using user_reply::Outcome;
  std::string userId;
  std::string nickname;
  std::lock_guard<std::recursive_mutex> lock(userLock_);
  user_reply::Reply reply = user_reply::ParseUserInfo(resp, &userId, &nickname);
  switch (reply.outcome) {
    case Outcome::kOk:
      if (expected != nullptr && user_.token != *expected) {
        LOG_INFO("the user changed during the request, record kept");
        return true;
      }
      user_.userId = userId;
      user_.nickname = kr::ToUnicode(nickname);
      user_.token = token;
      user_.loginType = loginType;
      return true;
    case Outcome::kCode:
      LOG_WARN("request user info failed, code {}, msg {}", reply.code, reply.msg);
      if (refused != nullptr) *refused = true;
      if (reply.code != kr::kApiCodeKicked) error = kr::ToWString(kr::ToUnicode(reply.msg));
      return false;
    case Outcome::kSyntax:
      LOG_ERROR("parse json failed with exception, byte {}, id {}, json length {}", reply.byte,
                reply.errorId, resp.size());
      return false;
    case Outcome::kEmpty:
    case Outcome::kShape:
      break;
  }
  LOG_ERROR("parse json failed with exception, json length {}", resp.size());
  return false;
}
