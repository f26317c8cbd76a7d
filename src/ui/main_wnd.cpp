// The settings types come before windows.h's COM parts (see main_utils.cpp).
#include "config/config_manager.h"

#include "ui/main_wnd.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <system_error>

#include "logic/hotkey_manager.h"
#include "logic/user_manager.h"
#include "ui/common_msgbox2_wnd.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/common_region_wnd.h"
#include "ui/login_wnd.h"
#include "ui/main_contact_wnd.h"
#include "ui/main_effect_wnd.h"
#include "ui/main_hotkey_wnd.h"
#include "ui/main_login_wnd.h"
#include "ui/main_settings_wnd.h"
#include "ui/main_user_wnd.h"
#include "ui/result_wnd.h"
#include "ui/ui_dialog.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"
#include "zavora_build_config.h"
#include "zavora_resource.h"

namespace {

// Posted to the main window itself, so that what a broadcast needs runs after its sender has
// been released: a box (lParam a new PostedBox, deleted by the receiver) and the shortcut check.
constexpr UINT kMsgPostedBox = WM_APP + 4;
constexpr UINT kMsgCheckHotKey = WM_APP + 5;
// The launch's profile refresh has ended (lParam a new LaunchRefresh, deleted by the receiver),
// or the start-up sign-in that a launch waits for has (lParam 0).
constexpr UINT kMsgLaunchDecide = WM_APP + 6;

struct LaunchRefresh {
  UserInfo user;
  UserManager::Refresh outcome = UserManager::Refresh::kFailed;
};

const wchar_t kLaunchText[] = L"开始翻译";
const wchar_t kLaunchBusyText[] = L"正在检查登录…";

struct PostedBox {
  std::wstring title;
  std::wstring text;
};

const UINT kTrayIconId = 3;
// A first NIM_ADD can fail while the shell's tray is still starting.
const int kTrayAddTries = 10;
const DWORD kTrayAddRetryMs = 100;
// The nickname button never grows past this, or it pushes the caption buttons out.
const int kNickMaxWidth = 120;

// Set by the first CheckHotKey that finds live translation off, so the conflict box appears at
// most once per process, however many account messages post the check.
bool kShortcutCheckDone = false;

// The notice address goes into a {a ...} tag: braces there would end or open tags.
std::wstring MarkupUrl(const std::wstring& url) {
  std::wstring out;
  // "a{b}" becomes "a%7Bb%7D". Percent signs pass through unchanged, so an address that is already
  // encoded is not encoded twice.
  for (wchar_t c : url) {
    if (c == L'{') {
      out += L"%7B";
    } else if (c == L'}') {
      out += L"%7D";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FeedbackPageUrl() {
  char env[2048] = {};
  DWORD n = ::GetEnvironmentVariableA("ZAVORA_FEEDBACK_URL", env, sizeof(env));
  // The call returns 0 for a missing or empty variable, and the size it needs, terminator
  // included, when the buffer is too small. A value of 3000 characters gives n = 3001, so it falls
  // back to the build setting rather than returning a broken address.
  if (n > 0 && n < sizeof(env)) return env;
  return ZAVORA_FEEDBACK_URL;
}

// A refresh still running at exit posts to a window that is gone; nothing waits for it.
MainWnd::~MainWnd() {
  if (launchRefresh_.joinable()) launchRefresh_.detach();
}

LPCTSTR MainWnd::GetWindowClassName() const { return L"zavora_main_wnd"; }

LRESULT MainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (IsCloseRequest(uMsg, wParam)) {
    // Only hidden: destroyed, it would leave the tray and the other windows talking to a dead
    // handle. Shut-down destroys the windows itself.
    ShowWindow(false);
    return 0;
  }
  if (taskbarCreated_ != 0 && uMsg == taskbarCreated_) {
    if (tray_.cbSize != 0) AddTrayIcon();
    return 0;
  }
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      return 0;
    case WM_NCHITTEST:
      return OnNcHitTest(lParam);
    case WM_SHOWWINDOW:
      // Whenever the main window is shown, live translation ends.
      if (wParam) {
        ResultWnd::Instance()->End();
        if (checkDeferred_) ::PostMessageW(GetHWND(), kMsgCheckHotKey, 0, 0);
      }
      return 0;
    case kMsgLoginResult:
      OnLogin(wParam, lParam);
      return 0;
    case kMsgLogout:
      OnLogout(lParam);
      return 0;
    case kMsgKicked:
      OnKicked();
      return 0;
    case kMsgPostedBox:
      OnPostedBox(lParam);
      return 0;
    case kMsgCheckHotKey:
      CheckHotKey();
      return 0;
    case kMsgLaunchDecide:
      OnLaunchRefreshed(lParam);
      return 0;
    case kMsgTrayIcon:
      OnTray(lParam);
      return 0;
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

// Returns 0 on failure too, so creating the window still succeeds; the posted WM_QUIT is what ends
// start-up.
LRESULT MainWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"main/ui.xml", this)) {
    LOG_WARN("create main window failed");
    // Nothing is shown; start-up's message loop ends at once and shut-down runs.
    ::PostQuitMessage(0);
    return 0;
  }
  if (!Init()) {
    LOG_WARN("init main window failed");
    ::PostQuitMessage(0);
  }
  return 0;
}

bool MainWnd::Init() {
  if (!InitTray()) {
    LOG_WARN("init tray failed");
    return false;
  }
  notice_ = FindControlAs<DuiLib::CTextUI>(pm_, L"notice");
  login_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"login");
  nick_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"nick");
  contact_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"contact");
  help_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"help");
  settings_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"settings");
  launch_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"launch");
  langSrcStatus_ = FindControlAs<DuiLib::CContainerUI>(pm_, L"lang_src_status");
  langDstStatus_ = FindControlAs<DuiLib::CContainerUI>(pm_, L"lang_dst_status");
  ShowNotice();
  ConfigManager* config = ConfigManager::Instance();
  std::string src, dst;
  {
    auto lock = config->Lock();
    src = config->conf().lang().src();
    dst = config->conf().lang().dst();
  }
  if (!InitLanguage(L"lang_src", src) || !InitLanguage(L"lang_dst", dst)) {
    UninitTray();
    return false;
  }
  return true;
}

bool MainWnd::InitTray() {
  if (tray_.cbSize != 0) {
    LOG_WARN("already init tray");
    return true;
  }
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // The shell that restarts runs unelevated; without this an elevated client never hears that
  // the taskbar is back, and the tray icon, the only way to quit, stays lost.
  if (taskbarCreated_ == 0 ||
      !::ChangeWindowMessageFilterEx(GetHWND(), taskbarCreated_, MSGFLT_ALLOW, nullptr)) {
    LOG_ERROR("ChangeWindowMessageFilterEx TaskbarCreated failed, last error {}",
              ::GetLastError());
  } else {
    LOG_INFO("TaskbarCreated allowed through the message filter");
  }
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof(data);
  data.hWnd = GetHWND();
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kMsgTrayIcon;
  data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_ZAVORA));
  wcscpy_s(data.szTip, L"Zavora翻译器");
  data.uVersion = NOTIFYICON_VERSION_4;
  tray_ = data;
  for (int i = 0; i < kTrayAddTries; ++i) {
    if (i > 0) ::Sleep(kTrayAddRetryMs);
    if (AddTrayIcon()) return true;
  }
  LOG_ERROR("Shell_NotifyIcon add failed");
  tray_ = {};
  return false;
}

bool MainWnd::AddTrayIcon() {
  // The version has to be set again after each successful add, also when Explorer restarts,
  // because a new icon starts with the old message layout. OnTray reads lParam in the version 4
  // layout.
  if (!::Shell_NotifyIconW(NIM_ADD, &tray_)) return false;
  ::Shell_NotifyIconW(NIM_SETVERSION, &tray_);
  return true;
}

void MainWnd::UninitTray() {
  if (tray_.cbSize == 0) return;
  // If the removal fails, tray_ keeps its data, so the icon still counts as installed and a later
  // call tries again.
  if (!::Shell_NotifyIconW(NIM_DELETE, &tray_)) {
    LOG_ERROR("Shell_NotifyIcon delete failed");
    return;
  }
  tray_ = {};
}

void MainWnd::ShowNotice() {
  ConfigManager* config = ConfigManager::Instance();
  std::string title = config->NoticeTitle();
  // Without a title the control keeps whatever text the skin gave it.
  if (title.empty() || !notice_) return;
  // Server text: the address keeps its tag, the title cannot open one.
  std::wstring text = L"{a " + MarkupUrl(kr::ToUnicodeW(config->NoticeUrl())) +
                      L"}{f 微软雅黑 12}{c #FFFFFFFF}" + MarkupPlain(kr::ToWString(title)) +
                      L"{/c}{/f}{/a}";
  notice_->SetText(text.c_str());
}

bool MainWnd::InitLanguage(const wchar_t* name, const std::string& code) {
  auto* combo = FindControlAs<DuiLib::CComboUI>(pm_, name);
  if (!combo) {
    LOG_WARN("{} is invalid", kr::ToString(name));
    return false;
  }
  std::wstring wanted = kr::ToWString(code);
  // A stored code that matches no item leaves 0, so the first language is shown. The settings keep
  // the unknown code until the user picks a language in either box.
  int chosen = 0;
  for (int i = 0; i < combo->GetCount(); ++i) {
    DuiLib::CControlUI* item = combo->GetItemAt(i);
    if (!item) {
      LOG_WARN("item is invalid");
      continue;
    }
    if (wanted == item->GetUserData().GetData()) {
      chosen = i;
      break;
    }
  }
  // No event: nothing is written by showing what is stored.
  combo->SelectItem(chosen, false, false);
  SyncLanguageStatus(name, chosen);
  return true;
}

// Copies the chosen item's picture, text and user data to the controls beside the picker, whose
// names derive from the picker's: "lang_src" leads to "lang_src_status", "lang_src_status_icon"
// and "lang_src_status_name". All of them are looked up before the first is changed, so a missing
// one leaves the old picture, text and code consistent.
void MainWnd::SyncLanguageStatus(const std::wstring& name, int index) {
  if (name.empty() || index < -1) {
    LOG_WARN("param is invalid");
    return;
  }
  auto* combo = FindControlAs<DuiLib::CComboUI>(pm_, name.c_str());
  if (!combo) {
    LOG_WARN("can not find {}", kr::ToString(name));
    return;
  }
  auto* item = dynamic_cast<DuiLib::CListLabelElementUI*>(combo->GetItemAt(index));
  if (!item) {
    LOG_WARN("can not find item at {}", index);
    return;
  }
  auto* status = FindControlAs<DuiLib::CContainerUI>(pm_, (name + L"_status").c_str());
  if (!status) {
    LOG_WARN("can not find {}_status", kr::ToString(name));
    return;
  }
  DuiLib::CControlUI* icon = pm_.FindControl((name + L"_status_icon").c_str());
  if (!icon) {
    LOG_WARN("can not find {}_status_icon", kr::ToString(name));
    return;
  }
  auto* label = FindControlAs<DuiLib::CLabelUI>(pm_, (name + L"_status_name").c_str());
  if (!label) {
    LOG_WARN("can not find {}_status_name", kr::ToString(name));
    return;
  }
  icon->SetBkImage(item->GetBkImage());
  label->SetText(item->GetText());
  // The user data is the language code, and OnLanguageSelected reads it back from here when it
  // writes the settings.
  status->SetUserData(item->GetUserData());
}

void MainWnd::OnLanguageSelected(const std::wstring& name, int index) {
  // Has to come first, since the codes saved below are taken from the status controls and not from
  // the index. If it gives up, the previous codes are written again.
  SyncLanguageStatus(name, index);
  if (!langSrcStatus_ || !langDstStatus_) return;
  ConfigManager* config = ConfigManager::Instance();
  {
    // The capture thread reads the two codes.
    auto lock = config->Lock();
    config->conf().lang().src(kr::ToString(langSrcStatus_->GetUserData().GetData()));
    config->conf().lang().dst(kr::ToString(langDstStatus_->GetUserData().GetData()));
  }
  config->Flush();
}

// Like the dialogs' rule, but the language pickers and a non-empty notice stay clickable.
LRESULT MainWnd::OnNcHitTest(LPARAM lParam) {
  return BorderlessNcHitTest(GetHWND(), pm_, lParam, [](DuiLib::CControlUI* control) {
    LPCTSTR cls = control->GetClass();
    return std::wcscmp(cls, L"Button") == 0 || std::wcscmp(cls, L"Option") == 0 ||
           std::wcscmp(cls, L"Combo") == 0 ||
           (std::wcscmp(cls, L"Text") == 0 && !control->GetText().IsEmpty());
  });
}

void MainWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  std::wstring name = msg.pSender->GetName().GetData();
  HWND self = GetHWND();
  // Selections and links arrive as notifications of their own, so they are handled before the
  // filter that drops everything but clicks.
  if (msg.sType == DUI_MSGTYPE_ITEMSELECT && (name == L"lang_src" || name == L"lang_dst")) {
    OnLanguageSelected(name, static_cast<int>(msg.wParam));
    return;
  }
  if (msg.sType == DUI_MSGTYPE_LINK && name == L"notice") {
    const DuiLib::CDuiString* link =
        notice_ ? notice_->GetLinkContent(static_cast<int>(msg.wParam)) : nullptr;
    // An index without a link gives null and the click is ignored; no failure box appears for it.
    if (link) OpenPage(kr::ToString(link->GetData()), L"打开协议网页失败");
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return;
  if (name == L"close") {
    // The process keeps running in the tray.
    ShowWindow(false);
  } else if (name == L"minimize") {
    ::ShowWindow(self, SW_MINIMIZE);
  } else if (name == L"login") {
    LoginWnd::Instance()->ShowWindow(true, true);
  } else if (name == L"nick") {
    RunDialog<MainUserWnd>(self, L"Zavora翻译-信息", "main user");
  } else if (name == L"contact") {
    RunDialog<MainContactWnd>(self, L"Zavora翻译-联系", "main contact");
  } else if (name == L"help") {
    OpenPage(FeedbackPageUrl(), L"打开帮助网页失败");
  } else if (name == L"settings") {
    RunDialog<MainSettingsWnd>(self, L"Zavora翻译-设置", "main settings");
  } else if (name == L"effect") {
    RunDialog<MainEffectWnd>(self, L"Zavora翻译-效果", "main effect");
  } else if (name == L"hotkey") {
    ShowHotKeyWnd();
  } else if (name == L"launch") {
    OnLaunch();
  } else if (name == L"region") {
    OnRegion();
  }
}

void MainWnd::OpenPage(const std::string& url, const wchar_t* failText) {
  if (kr::Singleton<kr::Http>::Instance()->OpenUrlWithDefaultBrowser(url)) return;
  LOG_WARN("open url failed, url {}", url);
  CommonMsgBoxWnd::Show(GetHWND(), L"提示", failText, L"", nullptr);
}

void MainWnd::ShowHotKeyWnd() {
  if (hotKeyOpen_) return;
  hotKeyOpen_ = true;
  RunDialog<MainHotKeyWnd>(GetHWND(), L"Zavora翻译-快捷键", "main hotkey");
  hotKeyOpen_ = false;
}

void MainWnd::ShowUserInfo(const UserInfo& user) {
  if (!login_ || !nick_) return;
  if (user.loginType != kLoginTypeNone) {
    login_->SetVisible(false);
    std::wstring nickname = CapServiceText(kr::ToWString(user.nickname));
    int size = 12;
    if (DuiLib::TFontInfo* font = pm_.GetFontInfo(nick_->GetFont())) size = font->iSize;
    // The font size and the bound are 96-DPI pixels.
    int width = 12 + static_cast<int>(nickname.size()) * size;
    nick_->SetFixedWidth(pm_.Scale(std::min(width, kNickMaxWidth)));
    nick_->SetText(nickname.c_str());
    nick_->SetVisible(true);
  } else {
    login_->SetVisible(true);
    nick_->SetVisible(false);
    nick_->SetText(L"");
  }
  for (DuiLib::CButtonUI* c : {contact_, help_, settings_}) {
    if (c) c->SetVisible(true);
  }
}

void MainWnd::StoreToken(const std::string& token) {
  ConfigManager* config = ConfigManager::Instance();
  {
    auto lock = config->Lock();
    config->user().token(token);
  }
  // Written out at once, because the tray menu's exit ends the process without shut-down and a
  // token held only in memory would be lost.
  config->Flush();
}

void MainWnd::OnLogin(WPARAM wParam, LPARAM lParam) {
  ::PostMessageW(GetHWND(), kMsgCheckHotKey, 0, 0);
  if (launchAfterSignIn_ && !UserManager::Instance()->IsTokenLoginPending()) {
    // Decided after the sender has been released: live translation or the prompt's modal loop.
    launchAfterSignIn_ = false;
    ::PostMessageW(GetHWND(), kMsgLaunchDecide, 0, 0);
  }
  if (wParam != 0) {
    const auto* user = reinterpret_cast<const UserInfo*>(lParam);
    ShowUserInfo(*user);
    StoreToken(user->token);
    return;
  }
  std::string error = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
  LOG_WARN("login failed, {}", error);
  if (!error.empty()) PostBox(L"登录失败", MarkupPlain(kr::ToWString(error)));
}

void MainWnd::OnLogout(LPARAM lParam) {
  std::string reason = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
  LOG_INFO("logout, reason {}", reason);
  // Only the kick's own sign-out ends the wait. If a sign-out for another reason arrives first,
  // kicked_ stays set and repeated kicks are still ignored.
  if (reason == "kick") kicked_ = false;
  // A default UserInfo stands for nobody signed in, so the login button returns and the nickname
  // is cleared.
  ShowUserInfo(UserInfo());
  StoreToken("");
  ::PostMessageW(GetHWND(), kMsgCheckHotKey, 0, 0);
}

void MainWnd::OnKicked() {
  ::PostMessageW(GetHWND(), kMsgCheckHotKey, 0, 0);
  ++kicks_;
  // One kick is enough until its sign-out has arrived.
  if (kicked_) return;
  // A stored token refused at start signs nobody out that the user would know of: its sign-out
  // only clears the token, without a box.
  bool signedIn = UserManager::Instance()->GetUser().loginType != kLoginTypeNone;
  kicked_ = UserManager::Instance()->Logout("kick");
  if (signedIn) PostBox(L"提示", L"账号已在新设备登录，本机已退出登录");
}

// The text is passed on unchanged, so server text must have its mark-up neutralised by the caller,
// as OnLogin does.
void MainWnd::PostBox(const std::wstring& title, const std::wstring& text) {
  auto* box = new (std::nothrow) PostedBox{title, text};
  if (!box) {
    LOG_ERROR("create PostedBox failed, no enough memory");
    return;
  }
  // A successful post hands the box over to OnPostedBox; after a failed one no receiver will ever
  // see it, so it is deleted here.
  if (!::PostMessageW(GetHWND(), kMsgPostedBox, 0, reinterpret_cast<LPARAM>(box))) {
    LOG_ERROR("PostMessage failed, last error {}", ::GetLastError());
    delete box;
  }
}

void MainWnd::OnPostedBox(LPARAM lParam) {
  auto* box = reinterpret_cast<PostedBox*>(lParam);
  if (!box) return;
  CommonMsgBoxWnd::Show(GetHWND(), box->title, box->text, L"", nullptr);
  delete box;
}

void MainWnd::CheckHotKey() {
  if (kShortcutCheckDone) return;
  // Live translation holds both combinations itself (a sign-in that finished during "launch"):
  // they would all look taken. The check waits until the main window is shown again.
  checkDeferred_ = ResultWnd::Instance()->IsBegun();
  if (checkDeferred_) return;
  // Set before the shortcuts are examined, so finding no conflict, or no shortcut at all, also
  // uses up the one check.
  kShortcutCheckDone = true;
  ConfigManager* config = ConfigManager::Instance();
  std::string translate, region;
  {
    auto lock = config->Lock();
    translate = config->conf().shortcut().translate();
    region = config->conf().shortcut().region();
  }
  HotkeyManager* hotkeys = HotkeyManager::Instance();
  uint32_t tm = 0, tk = 0, rm = 0, rk = 0;
  bool translateOk = hotkeys->from(translate, tm, tk);
  if (!translateOk) LOG_INFO("no translate hotkey");
  bool regionOk = hotkeys->from(region, rm, rk);
  if (!regionOk) LOG_INFO("no region hotkey");
  const wchar_t* text = nullptr;
  // At most one conflict is reported, with the translate shortcut first: the region one is tested
  // only when translate is unset, unreadable or free. When both are taken, the box names translate
  // alone.
  if (translateOk && hotkeys->has(tm, tk)) {
    LOG_WARN("translate key has conflict");
    text = L"检测到您的快捷键被占用：触发翻译";
  } else if (regionOk && hotkeys->has(rm, rk)) {
    LOG_WARN("region key has conflict");
    text = L"检测到您的快捷键被占用：设置翻译区域";
  }
  if (!text) return;
  CommonMsgBox2Wnd::Show(GetHWND(), L"快捷键", text, L"关闭", nullptr, L"重新设置",
                         [this] { ShowHotKeyWnd(); }, nullptr);
}

void MainWnd::OnTray(LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case WM_CONTEXTMENU:
      OnTrayMenu();
      break;
    case WM_LBUTTONDBLCLK:
    case NIN_KEYSELECT:  // Enter or Space on the icon with the keyboard
      OnTrayDoubleClick();
      break;
    default:
      break;
  }
}

void MainWnd::OnTrayMenu() {
  POINT pt = {};
  if (!::GetCursorPos(&pt)) {
    LOG_ERROR("GetCursorPos failed, last error {}", ::GetLastError());
    pt = {};
  }
  HMENU menu = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  if (!menu) {
    LOG_ERROR("LoadMenu failed, last error {}", ::GetLastError());
    return;
  }
  HMENU popup = ::GetSubMenu(menu, 0);
  if (!popup) {
    LOG_ERROR("GetSubMenu 0 failed");
    ::DestroyMenu(menu);
    return;
  }
  if (!::SetForegroundWindow(GetHWND())) LOG_ERROR("SetForegroundWindow failed");
  UINT cmd = static_cast<UINT>(::TrackPopupMenuEx(
      popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, GetHWND(), nullptr));
  // Without a message after the menu, the next click on the icon may open it without it closing
  // when the user clicks elsewhere.
  ::PostMessageW(GetHWND(), WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (cmd != IDM_TRAY_EXIT) return;
  // Every setting was flushed when it changed: the process ends here, without shut-down.
  UninitTray();
  ::PostQuitMessage(0);
  ::ExitProcess(0);
}

void MainWnd::OnTrayDoubleClick() {
  // Also when the window is already visible and no WM_SHOWWINDOW comes.
  ResultWnd::Instance()->End();
  ShowWindow(true, true);
  // Keeps the position and size but leaves the window topmost from now on, above ordinary windows
  // even after it loses the focus.
  if (!::SetWindowPos(GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) {
    LOG_ERROR("SetWindowPos failed, last error {}", ::GetLastError());
  }
}

void MainWnd::OnLaunch() {
  // Clicks while a launch is being decided are ignored.
  if (launching_) return;
  SetLaunchBusy(true);
  kicksAtLaunch_ = kicks_;
  if (UserManager::Instance()->IsTokenLoginPending()) {
    LOG_INFO("launch waits for the sign-in under way");
    launchAfterSignIn_ = true;
    return;
  }
  StartLaunchRefresh();
}

void MainWnd::StartLaunchRefresh() {
  // The previous refresh posted its result before it ended.
  if (launchRefresh_.joinable()) launchRefresh_.join();
  HWND self = GetHWND();
  try {
    launchRefresh_ = std::thread([self] {
      auto* result = new (std::nothrow) LaunchRefresh;
      UserManager::Refresh outcome = UserManager::Refresh::kFailed;
      UserInfo user = UserManager::Instance()->UpdateSync(&outcome);
      if (!result) {
        LOG_ERROR("create LaunchRefresh failed, no enough memory");
        return;
      }
      result->user = user;
      result->outcome = outcome;
      if (!::PostMessageW(self, kMsgLaunchDecide, 0, reinterpret_cast<LPARAM>(result))) {
        LOG_ERROR("PostMessage failed, last error {}", ::GetLastError());
        delete result;
      }
    });
  } catch (const std::system_error& e) {
    LOG_ERROR("create launch refresh thread failed, {}", e.what());
    SetLaunchBusy(false);
  }
}

void MainWnd::OnLaunchRefreshed(LPARAM lParam) {
  if (!launching_) {
    delete reinterpret_cast<LaunchRefresh*>(lParam);
    return;
  }
  SetLaunchBusy(false);
  if (lParam == 0) {
    // The start-up sign-in has ended: its record decides.
    FinishLaunch(UserManager::Instance()->GetUser());
    return;
  }
  if (launchRefresh_.joinable()) launchRefresh_.join();
  auto* result = reinterpret_cast<LaunchRefresh*>(lParam);
  UserInfo user = result->user;
  UserManager::Refresh outcome = result->outcome;
  delete result;
  // A kick met by the refresh has queued the sign-out and posted its box: nobody is signed in.
  if (kicks_ != kicksAtLaunch_) return;
  if (outcome == UserManager::Refresh::kRefused && user.loginType != kLoginTypeNone) {
    // The service no longer takes the token: signed out, so the prompt below.
    LOG_WARN("the service refused the token, signing out");
    UserManager::Instance()->Logout("token refused");
    user = UserInfo();
  }
  // A failed request keeps the record held.
  FinishLaunch(user);
}

void MainWnd::FinishLaunch(const UserInfo& user) {
  if (user.loginType != kLoginTypeNone) {
    ShowWindow(false);
    ResultWnd::Instance()->Begin();
    return;
  }
  UINT result = 1;
  if (RunDialog<MainLoginWnd>(GetHWND(), L"Zavora翻译-登录提示", "main login", &result) &&
      result == 0) {
    LoginWnd::Instance()->ShowWindow(true, true);
  }
}

void MainWnd::SetLaunchBusy(bool busy) {
  launching_ = busy;
  if (!launch_) return;
  launch_->SetEnabled(!busy);
  launch_->SetText(busy ? kLaunchBusyText : kLaunchText);
}

void MainWnd::OnRegion() {
  // Hidden while the selector runs, so that it is not part of the snapshot.
  ShowWindow(false);
  CommonRegionWnd::Select(GetHWND());
  // Runs whatever the selector's outcome, otherwise a cancelled selection would leave the window
  // hidden in the tray.
  ShowWindow(true, true);
}
