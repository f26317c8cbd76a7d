// The settings types come before the COM header: COM declares a DOMDocument of its own, which
// makes the name ambiguous inside the settings serialisation templates.
#include "config/config_manager.h"

#include <objbase.h>

#include <string>

#include "compat/duilib/duilib.h"
#include "main_utils.h"
#include "logic/user_manager.h"
#include "ui/login_wnd.h"
#include "ui/main_wnd.h"
#include "ui/result_wnd.h"
#include "utils/kr_log.h"
#include "utils/kr_wnd.h"
#include "zavora_resource.h"

namespace {

HINSTANCE g_instance = nullptr;
HWND g_mainWnd = nullptr;
HWND g_loginWnd = nullptr;
HWND g_resultWnd = nullptr;
bool g_comInitialized = false;

}  // namespace

bool InitDUI(HINSTANCE instance) {
  g_instance = instance;
  HRESULT hr = ::CoInitialize(nullptr);
  if (FAILED(hr)) {
    LOG_ERROR("CoInitialize failed with {}, last error {}", static_cast<long>(hr),
              ::GetLastError());
    return false;
  }
  g_comInitialized = true;

  HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZAVORA));
  DuiLib::CPaintManagerUI::SetInstance(instance);
  DuiLib::CPaintManagerUI::SetResourcePath(
      (DuiLib::CPaintManagerUI::GetInstancePath() + L"resource").GetData());

  // A main window whose skin fails posts the quit message itself; one that cannot be created
  // at all ends start-up as the other windows do, or the process would run with no window.
  MainWnd* mainWnd = MainWnd::Instance();
  g_mainWnd = mainWnd->Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr);
  if (!g_mainWnd) {
    LOG_WARN("create main window failed");
    UninitDUI();
    return false;
  }
  mainWnd->CenterWindow();
  mainWnd->ShowWindow(true, true);
  kr::WndSetIcon(g_mainWnd, icon);

  LoginWnd* loginWnd = LoginWnd::Instance();
  g_loginWnd = loginWnd->Create(nullptr, L"Zavora翻译-登录", WS_POPUP, 0, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr);
  if (!g_loginWnd) {
    LOG_WARN("create login window failed");
    UninitDUI();
    return false;
  }
  loginWnd->CenterWindow();
  kr::WndSetIcon(g_loginWnd, icon);

  ResultWnd* resultWnd = ResultWnd::Instance();
  g_resultWnd = resultWnd->Create(nullptr, L"Zavora翻译-结果", WS_POPUP, WS_EX_TOOLWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr);
  if (!g_resultWnd) {
    LOG_WARN("create result window failed");
    UninitDUI();
    return false;
  }
  resultWnd->CenterWindow();
  kr::WndSetIcon(g_resultWnd, icon);
  return true;
}

void UninitDUI() {
  ResultWnd::Instance()->Uninit();
  LoginWnd* loginWnd = LoginWnd::Instance();
  loginWnd->ShowWindow(false, false);
  loginWnd->Close(1);
  MainWnd* mainWnd = MainWnd::Instance();
  mainWnd->ShowWindow(false, false);
  mainWnd->Close(1);
  // Close only posts WM_CLOSE, and no message loop runs any more: destroy the windows here so
  // that their WM_DESTROY clean-up runs (owned windows go with their owner).
  for (HWND wnd : {g_resultWnd, g_loginWnd, g_mainWnd}) {
    if (wnd != nullptr && ::IsWindow(wnd) && !::DestroyWindow(wnd)) {
      LOG_ERROR("DestroyWindow failed, last error {}", ::GetLastError());
    }
  }
  if (g_comInitialized) {
    ::CoUninitialize();
    g_comInitialized = false;
  }
  g_mainWnd = nullptr;
  g_loginWnd = nullptr;
  g_resultWnd = nullptr;
}

bool InitUserManager() {
  UserManager* users = UserManager::Instance();
  users->Open();
  users->AddListener(g_loginWnd);
  users->AddListener(g_mainWnd);
  std::string token;
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    token = config->user().token();
  }
  if (token.empty()) {
    LOG_INFO("no token, do not auto login");
  } else if (!users->LoginToken(token)) {
    LOG_WARN("login with token failed");
  }
  return true;
}
