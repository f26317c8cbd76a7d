/*
 * Hands UserQr the QQ paths and names; the sign-in runs there.
 */
#include "logic/user_qq.h"

UserQQ::UserQQ() : UserQr({"/login/qq/oauth-info", "/login//qq/ouath", L"QQ", "UserQQ"}) {}
