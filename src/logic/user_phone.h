#pragma once
// Sign-in by mobile number and SMS code: asks the service to send a code ("/sms/send/code") and
// exchanges number and code for an access token ("/login/sms"). Only the account manager's
// command thread calls it, so the token needs no lock.

#include <string>

#include "logic/user_iuser.h"
#include "utils/kr_singleton.h"

class UserPhone : public kr::Singleton<UserPhone>, public IUser {
 public:
  bool HasToken() override;
  std::string GetToken() override;
  void ClearToken();

  // True when the service accepted the request; otherwise error holds the text for the user
  // (possibly empty).
  bool RequestCode(const std::string& phone, std::wstring& error);
  // True when an access token was received; it is then held.
  bool Login(const std::string& phone, const std::string& code, std::wstring& error);

  static bool ParseRequestCode(const std::string& body, std::wstring& error);
  static bool ParseAccessToken(const std::string& body, std::string& token, std::wstring& error);

 private:
  std::string token_;
};
