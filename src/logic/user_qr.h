#pragma once
// The QR sign-in shared by the WeChat and QQ providers: a worker fetches a one-time state and a
// page address, opens the page in the default browser and polls with the state until the
// service hands out an access token, the overall limit passes or the provider is stopped. A failure is kept for the account manager to report.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "logic/user_iuser.h"

class UserQr : public IUser {
 public:
  struct Paths {
    const char* state;    // GET, answers "state" and "url"
    const char* poll;     // POST {"state"}, answers "accessToken"
    const wchar_t* name;  // the sign-in's name in the texts for the user
    const char* cls;      // the provider's class name in its log lines
  };

  // IUser; HasToken joins the worker that stored the token.
  bool HasToken() override;
  std::string GetToken() override;

  // Starts a sign-in unless a token is held (command thread).
  void Login();
  // Ends the worker and waits for it; a transfer under way is aborted.
  void Stop();
  // Asks the worker to end without waiting for it; WorkerEnded tells when it has.
  void RequestStop();
  bool WorkerEnded() const { return !workerRunning_; }
  // Under the token lock: sets the stop flag, drops the token and any failure not yet taken.
  // Wakes nobody and waits for nothing.
  void StopAndClear();
  // The text of a sign-in that ended on a failure, once; false when there is none.
  bool TakeFailure(std::wstring& text);

  bool ParseQrUrl(const std::string& body, std::string& state, std::string& url);
  bool ParseAccessToken(const std::string& body, std::string& token);

  // The longest a worker polls after opening the page.
  static constexpr int kDefaultPollLimitMs = 180000;
  void SetPollLimitMs(int ms) { pollLimitMs_ = ms; }
  // Tests: runs on the worker once a poll reply has given the token, before it is stored.
  void SetTokenReadHook(std::function<void()> hook) { tokenReadHook_ = std::move(hook); }

 protected:
  explicit UserQr(const Paths& paths);
  ~UserQr();

 private:
  void Worker();
  void Poll();
  // Keeps the failure text unless the sign-in was stopped meanwhile.
  void Fail(const std::wstring& text);
  // Ends the worker after the stop check found the flag set.
  bool Stopped();

  const Paths paths_;
  // "UserWechat::Worker" and the like: the function names of the provider's log lines.
  const std::string logLogin_, logWorker_, logParseQrUrl_, logParseAccessToken_;
  std::recursive_mutex tokenLock_;
  std::atomic<bool> stop_{true};
  std::mutex waitLock_;
  std::condition_variable wake_;
  std::thread worker_;
  std::atomic<bool> workerRunning_{false};
  std::string token_;
  std::wstring failure_;
  std::atomic<int> pollLimitMs_{kDefaultPollLimitMs};
  std::function<void()> tokenReadHook_;
};
