#pragma once
// The account service: the signed-in user's record, a command thread that executes sign-in and
// sign-out steps in posting order, and the broadcasts that tell the listening windows.

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/kr_singleton.h"

// Account broadcasts, sent synchronously to every listener in registration order. What lParam
// points to lives only during the call.
// wParam 1 success (lParam 0), 0 failure (lParam: const wchar_t* error text).
constexpr UINT kMsgRequestCodeResult = WM_USER + 100;
// wParam 1 success (lParam: const UserInfo*), 0 failure (lParam: const char* ANSI error text).
constexpr UINT kMsgLoginResult = WM_USER + 101;
// wParam 0, lParam: const char* reason given to Logout.
constexpr UINT kMsgLogout = WM_USER + 102;
// The account was signed in on another device; wParam 0, lParam 0.
constexpr UINT kMsgKicked = WM_USER + 200;

enum LoginType : int {
  kLoginTypeNone = 0,
  kLoginTypePhone = 1,
  kLoginTypeWechat = 2,
  kLoginTypeQQ = 3,
  kLoginTypeToken = 4,
};

struct UserInfo {
  std::string token;
  int loginType = kLoginTypeNone;
  std::string userId;
  std::string nickname;  // ANSI code page
};

enum UserManagerCommandType : int {
  kCmdLogout = 1,
  kCmdRequestPhoneCode = 2,
  kCmdLoginPhone = 3,
  kCmdLoginWechat = 4,
  kCmdLoginQQ = 5,
  kCmdLoginToken = 6,
};

struct UserManagerCommandLogout {
  std::string reason;
};

struct UserManagerCommandRequestPhoneCode {
  std::string phone;
};

struct UserManagerCommandLoginPhone {
  std::string phone;
  std::string code;
};

struct UserManagerCommandLoginToken {
  std::string token;
};

// One queued command; it owns its payload, which the command thread deletes after executing it.
struct UserManagerCommand {
  int type = 0;
  void* payload = nullptr;
};

class UserPhone;
class UserQr;

class UserManager : public kr::Singleton<UserManager> {
 public:
  UserManager();
  ~UserManager();

  void Open();
  void Close();

  // Each posts one command and returns at once: false when refused (an empty argument, the
  // command thread not running, no memory). The outcome arrives as a broadcast.
  bool RequestPhoneCode(const std::string& phone);
  bool LoginPhone(const std::string& phone, const std::string& code);
  bool LoginWechat();
  bool LoginQQ();
  bool LoginToken(const std::string& token);
  bool Logout(const std::string& reason);

  // Whether a queued phone sign-in has not yet broadcast its result; its own result is
  // broadcast after this turns false.
  bool IsPhoneLoginPending() const { return phoneLoginsPending_ > 0; }

  // Whether a queued stored-token sign-in has not yet broadcast its result; its own result is
  // broadcast after this turns false.
  bool IsTokenLoginPending() const { return tokenLoginsPending_ > 0; }

  // How a profile refresh ended: the service answered with the profile, refused the token
  // (a non-zero code), or could not be asked or understood.
  enum class Refresh { kOk, kRefused, kFailed };
  // Refreshes the profile on the caller's thread; the previous record when that fails.
  UserInfo UpdateSync(Refresh* outcome = nullptr);
  UserInfo GetUser();

  void AddListener(HWND wnd);
  // Sends the message to every listener in registration order; returns when all have handled it.
  void Broadcast(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  // A Win32 queue with a condition variable the command thread sleeps on.
  struct CommandQueue {
    CommandQueue();
    ~CommandQueue();
    CRITICAL_SECTION section;
    CONDITION_VARIABLE condition;
    std::deque<UserManagerCommand> commands;
  };

  bool Post(const UserManagerCommand& command);
  void CmdTh();
  void ProcessCmdLogout(const UserManagerCommandLogout& command);
  void ProcessCmdRequestPhoneCode(const UserManagerCommandRequestPhoneCode& command);
  void ProcessCmdLoginPhone(const UserManagerCommandLoginPhone& command);
  void ProcessCmdLoginToken(const UserManagerCommandLoginToken& command);
  void ProcessIdle();
  // Fetches the profile for the token and fills the record. With `expected`, the record is
  // written (or reset) only while its token is still *expected, compared under the user lock.
  // *refused (when given) tells a non-zero code from the service apart from other failures.
  bool GetUserInfo(const std::string& token, int loginType, std::wstring& error,
                   const std::string* expected = nullptr, bool* refused = nullptr);
  // A sign-in succeeded: pending QR sign-ins other than `keep` end.
  void StopOtherQr(UserQr* keep);
  void BroadcastLoginOk();
  void BroadcastLoginFailed(const std::wstring& error);
  static void DeletePayload(UserManagerCommand& command);

  std::atomic<bool> stop_{false};
  std::thread cmdTh_;
  std::atomic<bool> cmdThRunning_{false};
  std::atomic<bool> cmdThDone_{false};
  std::atomic<int> phoneLoginsPending_{0};
  std::atomic<int> tokenLoginsPending_{0};
  CommandQueue queue_;
  std::recursive_mutex listenerLock_;
  std::vector<HWND> listeners_;
  std::recursive_mutex userLock_;
  UserInfo user_;
  UserPhone* phone_;
  UserQr* wechat_;
  UserQr* qq_;
};
