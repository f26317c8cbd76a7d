/*
 * Hands UserQr the WeChat paths and names; the sign-in runs there.
 */
#include "logic/user_wechat.h"

UserWechat::UserWechat()
    : UserQr({"/login/wechat/qr-info", "/login/wechat/qr", L"微信", "UserWechat"}) {}
