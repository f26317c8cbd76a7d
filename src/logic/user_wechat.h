#pragma once
// WeChat QR sign-in: "/login/wechat/qr-info" for the state, "/login/wechat/qr" to poll.

#include "logic/user_qr.h"
#include "utils/kr_singleton.h"

class UserWechat : public kr::Singleton<UserWechat>, public UserQr {
 public:
  UserWechat();
};
