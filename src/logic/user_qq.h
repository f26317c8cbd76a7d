#pragma once
// QQ QR sign-in: "/login/qq/oauth-info" for the state, "/login//qq/ouath" to poll (the
// service's paths as they are).

#include "logic/user_qr.h"
#include "utils/kr_singleton.h"

class UserQQ : public kr::Singleton<UserQQ>, public UserQr {
 public:
  UserQQ();
};
