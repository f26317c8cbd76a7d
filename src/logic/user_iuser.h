#pragma once
// What the account manager asks of every sign-in provider.

#include <string>

class IUser {
 public:
  // True when the provider holds an access token.
  virtual bool HasToken() = 0;
  // A copy of the token; empty when there is none.
  virtual std::string GetToken() = 0;

 protected:
  ~IUser() = default;
};
