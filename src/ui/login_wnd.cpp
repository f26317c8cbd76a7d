/*
 * Drives a sign-in window with two routes, a phone number with a requested code, and WeChat or QQ.
 * Clicks reach Notify, the handlers check the input and hand the request to UserManager, and the
 * outcomes come back later as window messages dispatched in HandleMessage. The phone route keeps
 * its state in countdown_, the countdown timer, waitingPhoneLogin_ and the enabled state of the
 * controls, so a handler that ends one stage has to leave these consistent. OnCreate must have
 * built the skin and found the controls before any handler runs.
 */
#include "ui/login_wnd.h"

#include "logic/user_manager.h"
#include "logic/user_reply.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/ui_dialog.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

// Label of the code button when no countdown shows; the countdown overwrites it with the remaining
// count, so the paths that end a countdown put it back.
const wchar_t kIdleCodeText[] = L"获取验证码";

}  // namespace

LPCTSTR LoginWnd::GetWindowClassName() const { return L"zavora_login_wnd"; }

LRESULT LoginWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Tested ahead of the switch so that a close request never reaches the default handling at the
  // end.
  if (IsCloseRequest(uMsg, wParam)) {
    // Only hidden: destroyed, it would leave the tray and the other windows talking to a dead
    // handle. Shut-down destroys the windows itself.
    ShowWindow(false);
    return 0;
  }
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      pm_.RemoveNotifier(this);
      return 0;
    case WM_NCHITTEST:
      return DialogNcHitTest(this, lParam);
    case WM_TIMER:
      if (wParam == kCountdownTimer) OnTimer();
      return 0;
    case kMsgRequestCodeResult:
      OnRequestCode(wParam, lParam);
      return 0;
    case kMsgLoginResult:
      OnLogin(wParam);
      return 0;
    case kMsgLogout:
      OnLogout();
      return 0;
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

// The skin has to be built first, because Init looks the controls up in it. A failure still
// returns 0, so the window itself is created and the posted quit message ends the message loop
// afterwards.
LRESULT LoginWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"login/ui.xml", this)) {
    LOG_WARN("create login window failed");
    ::PostQuitMessage(0);
    return 0;
  }
  if (!Init()) {
    LOG_WARN("init login window failed");
    ::PostQuitMessage(0);
  }
  return 0;
}

// Caches the controls by their skin names. The handlers use these pointers without a null check,
// so one missing control out of the seven fails the whole start.
bool LoginWnd::Init() {
  phone_ = FindControlAs<DuiLib::CEditUI>(pm_, L"phone");
  code_ = FindControlAs<DuiLib::CEditUI>(pm_, L"code");
  gencode_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"gencode");
  login_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"login");
  agree_ = FindControlAs<DuiLib::COptionUI>(pm_, L"agree");
  wechat_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"wechat");
  qq_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"qq");
  if (!phone_ || !code_ || !gencode_ || !login_ || !agree_ || !wechat_ || !qq_) {
    LOG_WARN("some control is not found");
    return false;
  }
  return true;
}

// Routes by the control names given in the skin, so renaming one there silently disconnects its
// action. Link notifications end here whether or not they come from the agreement text.
void LoginWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_LINK) {
    if (name == L"agreement") OnAgree(msg);
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return;
  if (name == L"close") {
    ShowWindow(false);
  } else if (name == L"minimize") {
    ::ShowWindow(GetHWND(), SW_MINIMIZE);
  } else if (name == L"gencode") {
    OnGenCode();
  } else if (name == L"login") {
    OnLoginPhone();
  } else if (name == L"wechat") {
    OnLoginQr(true);
  } else if (name == L"qq") {
    OnLoginQr(false);
  }
}

// Accepts exactly 11 characters, all ASCII digits, starting with 1: "12345678901" passes,
// "22345678901" fails on its first digit and "1234567" on its length.
bool LoginWnd::IsPhoneValid(const std::string& phone) {
  // Only the last four digits reach the log.
  const std::string masked = user_reply::MaskPhone(phone);
  if (phone.size() != 11) {
    LOG_WARN("phone number {} length is invalid", masked);
    return false;
  }
  if (phone[0] != '1') {
    LOG_WARN("phone number {} is not begin with 1", masked);
    return false;
  }
  for (char c : phone) {
    if (c < '0' || c > '9') {
      LOG_WARN("phone number {} has char {} witch is not a numeric char", masked, c);
      return false;
    }
  }
  return true;
}

void LoginWnd::ShowBox(const std::wstring& text) {
  CommonMsgBoxWnd::Show(GetHWND(), L"提示", text, L"", nullptr);
}

void LoginWnd::OnGenCode() {
  std::string phone = kr::ToString(phone_->GetText().str());
  if (!IsPhoneValid(phone)) {
    LOG_WARN("phone is invalid");
    ShowBox(L"手机号无效");
    return;
  }
  if (!UserManager::Instance()->RequestPhoneCode(phone)) {
    LOG_WARN("request code failed");
    ShowBox(L"获取验证码失败");
    return;
  }
  // Locked only once the request was accepted. While the countdown runs the number cannot be
  // edited, so OnLoginPhone reads the same one the code was requested for.
  phone_->SetEnabled(false);
  gencode_->SetEnabled(false);
  countdown_ = kCountdownStart;
  gencode_->SetText(std::to_wstring(countdown_).c_str());
  if (::SetTimer(GetHWND(), kCountdownTimer, kCountdownTickMs, nullptr) == 0) {
    LOG_ERROR("SetTimer failed, last error {}", ::GetLastError());
  }
}

// With countdown_ at 2, one tick shows 1; the next reaches 0, stops the timer and frees the number
// field and the button.
void LoginWnd::OnTimer() {
  --countdown_;
  if (countdown_ > 0) {
    gencode_->SetText(std::to_wstring(countdown_).c_str());
    return;
  }
  // A tick already queued when another handler stopped the timer can still arrive. KillTimer then
  // fails, and returning here keeps it from enabling controls that handler has locked.
  if (!::KillTimer(GetHWND(), kCountdownTimer)) {
    LOG_ERROR("KillTimer failed, last error {}", ::GetLastError());
    return;
  }
  phone_->SetEnabled(true);
  gencode_->SetEnabled(true);
  gencode_->SetText(kIdleCodeText);
}

// A wParam of 1 means success and lets the countdown go on. Otherwise KillTimer doubles as the
// test for a running countdown: only if there was one are the message shown and the controls
// freed.
void LoginWnd::OnRequestCode(WPARAM wParam, LPARAM lParam) {
  if (wParam == 1) return;
  if (!::KillTimer(GetHWND(), kCountdownTimer)) {
    // No countdown runs: it ran out, or a phone sign-in stopped it.
    LOG_ERROR("KillTimer failed, last error {}", ::GetLastError());
    return;
  }
  // Valid only during this call, and the box below runs a modal loop. The text may be the
  // service's: its braces must not become the box's mark-up.
  std::wstring error = lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"";
  ShowBox(MarkupPlain(error));
  phone_->SetEnabled(true);
  gencode_->SetEnabled(true);
  gencode_->SetText(kIdleCodeText);
}

void LoginWnd::OnLoginPhone() {
  std::string phone = kr::ToString(phone_->GetText().str());
  if (!IsPhoneValid(phone)) {
    LOG_WARN("phone is invalid");
    ShowBox(L"手机号无效");
    return;
  }
  std::string code = kr::ToString(code_->GetText().str());
  if (code.empty()) {
    LOG_WARN("code is invalid");
    ShowBox(L"请输入验证码");
    return;
  }
  if (!agree_->IsSelected()) {
    LOG_WARN("agreement is not selected");
    ShowBox(L"需要同意《用户协议》和《隐私政策》才能进行手机验证码登录");
    return;
  }
  StopCountdownTimer();
  // Makes a late tick count down to -1 and take the stopping branch in OnTimer, instead of writing
  // a number over the button's label.
  countdown_ = 0;
  if (!UserManager::Instance()->LoginPhone(phone, code)) {
    LOG_WARN("login with phone failed");
    ShowBox(L"手机验证码登录失败");
    // The countdown is stopped already: without this the number field and the code button
    // would stay disabled with no timer left to free them.
    ResetControls();
    return;
  }
  // Lets OnLogin tell a failure of this attempt from others. All controls then stay locked until
  // that failure or a sign-out.
  waitingPhoneLogin_ = true;
  SetControlsEnabled(false);
  gencode_->SetText(kIdleCodeText);
}

void LoginWnd::OnLoginQr(bool wechat) {
  if (!agree_->IsSelected()) {
    LOG_WARN("agreement is not selected");
    ShowBox(wechat ? L"需要同意《用户协议》和《隐私政策》才能进行微信登录"
                   : L"需要同意《用户协议》和《隐私政策》才能进行QQ登录");
    return;
  }
  UserManager* users = UserManager::Instance();
  // True hides the window at once, before the sign-in's result is known; a later failure does not
  // show it again from here.
  if (wechat ? users->LoginWechat() : users->LoginQQ()) {
    ShowWindow(false);
    return;
  }
  if (wechat) {
    LOG_WARN("login with wechat failed");
    ShowBox(L"微信登录失败");
  } else {
    LOG_WARN("login with qq failed");
    ShowBox(L"QQ登录失败");
  }
}

void LoginWnd::OnAgree(DuiLib::TNotifyUI& msg) {
  auto* text = dynamic_cast<DuiLib::CTextUI*>(msg.pSender);
  // wParam is the index of the clicked link within the text, so one control can carry several
  // agreements.
  DuiLib::CDuiString* link =
      text != nullptr ? text->GetLinkContent(static_cast<int>(msg.wParam)) : nullptr;
  std::string url = link != nullptr ? kr::ToString(link->str()) : std::string();
  if (!kr::Singleton<kr::Http>::Instance()->OpenUrlWithDefaultBrowser(url)) {
    LOG_WARN("open url failed, url {}", url);
    ShowBox(L"打开协议网页失败");
  }
}

void LoginWnd::OnLogin(WPARAM wParam) {
  if (wParam == 1) {
    // The controls a phone sign-in disabled stay so while hidden; the next sign-out resets them.
    waitingPhoneLogin_ = false;
    ShowWindow(false);
    return;
  }
  // Another sign-in's failure (a QR sign-in, the stored token) leaves this window as it is.
  if (!waitingPhoneLogin_ || UserManager::Instance()->IsPhoneLoginPending()) return;
  waitingPhoneLogin_ = false;
  StopCountdownTimer();
  ResetControls();
}

void LoginWnd::OnLogout() {
  waitingPhoneLogin_ = false;
  ResetControls();
  phone_->SetText(L"");
  code_->SetText(L"");
  // Consent is withdrawn too, so the next user has to tick it again before either route proceeds.
  agree_->Selected(false);
}

void LoginWnd::ResetControls() {
  SetControlsEnabled(true);
  gencode_->SetText(kIdleCodeText);
}

void LoginWnd::SetControlsEnabled(bool enabled) {
  DuiLib::CControlUI* controls[] = {phone_, code_, gencode_, login_, agree_, wechat_, qq_};
  for (DuiLib::CControlUI* c : controls) c->SetEnabled(enabled);
}

// Also called when no countdown may be running; KillTimer then fails, which is logged and
// otherwise ignored.
void LoginWnd::StopCountdownTimer() {
  if (!::KillTimer(GetHWND(), kCountdownTimer)) {
    LOG_ERROR("KillTimer failed, last error {}", ::GetLastError());
  }
}
