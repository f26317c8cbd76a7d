#include "logic/user_manager.h"

#include <algorithm>
#include <new>

#include <nlohmann/json.hpp>

#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

constexpr DWORD kCmdWaitMs = 1000;
constexpr int kUserInfoTimeoutMs = 20000;

}  // namespace

UserManager::CommandQueue::CommandQueue() {
  InitializeCriticalSection(&section);
  InitializeConditionVariable(&condition);
}

UserManager::CommandQueue::~CommandQueue() {
  for (UserManagerCommand& command : commands) DeletePayload(command);
  DeleteCriticalSection(&section);
}

UserManager::UserManager() = default;

UserManager::~UserManager() {
  if (cmdTh_.joinable()) cmdTh_.detach();
}

void UserManager::Open() {
  if (cmdThRunning_) {
    LOG_WARN("already open");
    return;
  }
  stop_ = false;
  cmdThDone_ = false;
  cmdThRunning_ = true;
  cmdTh_ = std::thread(&UserManager::CmdTh, this);
}

void UserManager::Close() {
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners_.clear();
  }
  stop_ = true;
  if (cmdTh_.joinable()) {
    // A broadcast already under way sends to this thread's windows: keep delivering sent
    // messages while waiting.
    while (!cmdThDone_) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    cmdTh_.join();
  }
  cmdThRunning_ = false;
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners_.clear();
  }
}

bool UserManager::Post(const UserManagerCommand& command) {
  EnterCriticalSection(&queue_.section);
  WakeConditionVariable(&queue_.condition);
  queue_.commands.push_back(command);
  LeaveCriticalSection(&queue_.section);
  return true;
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
  return Post(UserManagerCommand{kCmdLoginToken, payload});
}

void UserManager::Logout(const std::string& reason) {
  if (!cmdThRunning_) {
    LOG_WARN("not open");
    return;
  }
  auto* payload = new (std::nothrow) UserManagerCommandLogout{reason};
  if (payload == nullptr) {
    LOG_ERROR("create UserManagerCommandLogout failed, no enough memory");
    return;
  }
  Post(UserManagerCommand{kCmdLogout, payload});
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
  if (std::find(listeners_.begin(), listeners_.end(), wnd) != listeners_.end()) {
    LOG_WARN("wnd {} is already a listener", static_cast<void*>(wnd));
    return;
  }
  listeners_.push_back(wnd);
}

void UserManager::Broadcast(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<HWND> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners = listeners_;
  }
  // No lock while sending: a handler may add a listener or cause another broadcast.
  for (HWND wnd : listeners) SendMessageW(wnd, msg, wParam, lParam);
}

void UserManager::DeletePayload(UserManagerCommand& command) {
  switch (command.type) {
    case kCmdLogout:
      delete static_cast<UserManagerCommandLogout*>(command.payload);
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
      continue;
    }
    UserManagerCommand command = queue_.commands.front();
    queue_.commands.pop_front();
    LeaveCriticalSection(&queue_.section);
    if (stop_) {
      DeletePayload(command);
      break;
    }
    switch (command.type) {
      case kCmdLogout:
        ProcessCmdLogout(*static_cast<UserManagerCommandLogout*>(command.payload));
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

void UserManager::ProcessCmdLogout(const UserManagerCommandLogout& command) {
  {
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    user_ = UserInfo();
  }
  Broadcast(kMsgLogout, 0, reinterpret_cast<LPARAM>(command.reason.c_str()));
}

void UserManager::ProcessCmdLoginToken(const UserManagerCommandLoginToken& command) {
  std::wstring error;
  if (GetUserInfo(command.token, kLoginTypeToken, error)) {
    UserInfo user = GetUser();
    Broadcast(kMsgLoginResult, 1, reinterpret_cast<LPARAM>(&user));
    return;
  }
  LOG_WARN("GetUserInfo failed");
  std::string text = kr::ToString(error);
  Broadcast(kMsgLoginResult, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool UserManager::GetUserInfo(const std::string& token, int loginType, std::wstring& error) {
  if (token.empty()) {
    LOG_INFO("token is empty");
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    user_ = UserInfo();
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
  std::lock_guard<std::recursive_mutex> lock(userLock_);
  try {
    nlohmann::json reply = nlohmann::json::parse(resp);
    int code = reply["code"].get<int>();
    std::string msg = reply["msg"].get<std::string>();
    if (code != 0) {
      LOG_WARN("request user info failed, code {}, msg {}", code, msg);
      if (code != kr::kApiCodeKicked) error = kr::ToWString(kr::ToUnicode(msg));
      return false;
    }
    nlohmann::json& data = reply["data"];
    nlohmann::json& id = data["userId"];
    std::string userId = id.is_number() ? std::to_string(static_cast<int32_t>(id.get<double>()))
                                        : id.get<std::string>();
    std::string nickname = kr::ToUnicode(data["nickname"].get<std::string>());
    user_.userId = userId;
    user_.nickname = nickname;
    user_.token = token;
    user_.loginType = loginType;
    return true;
  } catch (const nlohmann::json::parse_error& e) {
    LOG_ERROR("parse json failed with exception, byte {}, id {}, {}, json is \r\n {}", e.byte,
              e.id, e.what(), resp);
  } catch (...) {
    LOG_ERROR("parse json failed with exception, json is \r\n{}", resp);
  }
  return false;
}
