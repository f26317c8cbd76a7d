// The entry point: brings the process-wide services up in order on the UI thread, runs the
// message loop, and takes them down again in reverse order whichever step was reached.

#include <windows.h>

#include <curl/curl.h>

#include "compat/duilib/duilib.h"
#include "config/config_manager.h"
#include "logic/user_manager.h"
#include "main_utils.h"
#include "utils/kr_crash.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Whether the settings in memory are the file's; otherwise they are the defaults and the
  // file is left as it is at shut-down.
  bool configInited = false;

  // Start-up: a failed step skips the rest and goes on with shut-down.
  do {
    if (!InitLog()) {
      ::OutputDebugStringA("InitLog failed\n");
      break;
    }
    LOG_INFO("log init ok");
    ::SetUnhandledExceptionFilter(ExceptionFilter);
    PreventExceptionFilter();
    PrepareCrashReport();

    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
      LOG_ERROR("curl_global_init failed with {}", static_cast<int>(code));
      break;
    }
    LOG_INFO("curl init ok");

    if (!kr::Singleton<kr::Http>::Instance()->Init()) {
      LOG_WARN("http init failed");
      break;
    }
    if (!ConfigManager::Instance()->Init()) {
      LOG_WARN("init config manager failed");
      break;
    }
    configInited = true;
    LOG_INFO("config manager init ok");

    if (!InitDUI(instance)) {
      LOG_WARN("InitDUI failed");
      break;
    }
    LOG_INFO("dui init ok");
    InitUserManager();
    LOG_INFO("user manager init ok");

    LOG_INFO("msg loop begin");
    DuiLib::CPaintManagerUI::MessageLoop();
    LOG_INFO("msg loop end");
  } while (false);

  // Shut-down, in reverse order; every step runs whichever start-up step was reached. Requests
  // still under way (a profile request waits up to 20 s) end at once, so the threads that made
  // them can be joined.
  kr::Singleton<kr::Http>::Instance()->AbortTransfers();
  UserManager::Instance()->Close();
  LOG_INFO("user manager uninit ok");
  UninitDUI();
  LOG_INFO("dui uninit ok");
  if (configInited) ConfigManager::Instance()->Flush();
  kr::Singleton<kr::Http>::Instance()->Uninit();
  curl_global_cleanup();
  LOG_INFO("cur uninit ok");
  if (g_logger) g_logger->flush();
  LOG_INFO("log uninit ok");
  return 0;
}
