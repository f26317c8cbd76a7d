// InitDUI and UninitDUI in this process: the three windows, and a sign-in window that cannot be
// created (refused by a CBT hook on this thread, as when the system is out of resources).
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "main_utils.h"
#include "support/log_capture.h"
#include "support/screenshot.h"

namespace {

LRESULT CALLBACK RefuseLoginWindow(int code, WPARAM wParam, LPARAM lParam) {
  wchar_t cls[64] = {};
  if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wParam), cls, 64) > 0 &&
      wcscmp(cls, L"zavora_login_wnd") == 0) {
    return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

HWND ThreadWindow(const wchar_t* className) {
  HWND wnd = FindWindowW(className, nullptr);
  return wnd && GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId() ? wnd : nullptr;
}

TEST(InitDuiTest, RefusedSignInWindowFailsAndBothUninitRunsBalanceCom) {
  // COM stays initialised by the test itself; each balanced InitDUI leaves exactly that.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseLoginWindow, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  test::LogCapture log;
  EXPECT_FALSE(InitDUI(GetModuleHandleW(nullptr)));
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(log.Contains("[warning][InitDUI] create login window failed")) << log.Text();
  EXPECT_FALSE(log.Contains("create result window failed"));
  EXPECT_EQ(ThreadWindow(L"zavora_main_wnd"), nullptr)
      << "UninitDUI inside InitDUI destroyed the main window";
  EXPECT_EQ(ThreadWindow(L"zavora_result_wnd"), nullptr);

  // Shut-down runs UninitDUI a second time: nothing is left to close, COM is not uninitialised
  // again, so the test's own initialisation is still there.
  UninitDUI();
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK) << "COM was uninitialised once too often";
  CoUninitialize();
}

TEST(InitDuiTest, CreatesTheMainWindowShownAndTheOthersHidden) {
  test::LogCapture log;
  ASSERT_TRUE(InitDUI(GetModuleHandleW(nullptr))) << log.Text();
  HWND main = ThreadWindow(L"zavora_main_wnd");
  HWND login = ThreadWindow(L"zavora_login_wnd");
  HWND result = ThreadWindow(L"zavora_result_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(login, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_FALSE(IsWindowVisible(login));
  EXPECT_FALSE(IsWindowVisible(result));
  wchar_t title[64] = {};
  GetWindowTextW(login, title, 64);
  EXPECT_STREQ(title, L"Zavora翻译-登录");
  GetWindowTextW(result, title, 64);
  EXPECT_STREQ(title, L"Zavora翻译-结果");
  EXPECT_TRUE(GetWindowLongPtrW(result, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_NE(SendMessageW(main, WM_GETICON, ICON_BIG, 0), 0) << "the application icon";

  // The main window's caption drags it, except over its buttons.
  RECT mainRect;
  GetWindowRect(main, &mainRect);
  auto hit = [&](int x, int y) {
    return SendMessageW(main, WM_NCHITTEST, 0, MAKELPARAM(mainRect.left + x, mainRect.top + y));
  };
  EXPECT_EQ(hit(300, 3), HTCAPTION);
  EXPECT_EQ(hit(mainRect.right - mainRect.left - 20, 20), HTCLIENT) << "the close button";
  EXPECT_EQ(hit(200, 150), HTCLIENT) << "below the caption";

  // The sign-in window's look, kept for a review of the skin.
  ShowWindow(login, SW_SHOWNORMAL);
  UpdateWindow(login);
  RECT rc;
  GetWindowRect(login, &rc);
  test::Capture(rc).Save(L"ui_login_window.bmp");
  ShowWindow(login, SW_HIDE);

  // Shut-down runs no message loop: UninitDUI itself destroys the windows.
  UninitDUI();
  EXPECT_FALSE(IsWindow(main));
  EXPECT_FALSE(IsWindow(login));
  EXPECT_FALSE(IsWindow(result));
}

}  // namespace
