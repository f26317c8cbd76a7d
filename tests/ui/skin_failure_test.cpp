// A window whose skin cannot be built logs a warning and posts the quit message (code 0), which
// ends the modal run of a box and then the application's message loop.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "support/log_capture.h"
#include "ui/common_msgbox2_wnd.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/login_wnd.h"
#include "ui/main_wnd.h"
#include "ui/result_wnd.h"
#include "ui/ui_input.h"

namespace {

struct SkinCase {
  const char* name;
  std::function<void()> open;  // creates the window and, for a box, runs it
  std::string warning;         // "[warning][Function] text" as captured
};

template <typename Window>
void CreateAndDestroy() {
  Window wnd;
  HWND h = wnd.Create(nullptr, L"skin test", WS_POPUP, 0);
  ASSERT_NE(h, nullptr) << "the window itself is created";
  DestroyWindow(h);
}

TEST(SkinFailureTest, EveryWindowPostsTheQuitMessageWhenItsSkinCannotBeBuilt) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring empty = std::wstring(temp) + L"zavora-no-skins-" +
                       std::to_wstring(GetCurrentProcessId());
  std::filesystem::create_directories(empty);
  DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
  DuiLib::CPaintManagerUI::SetResourcePath(empty.c_str());

  int closed = 0;
  const SkinCase cases[] = {
      {"one-button box",
       [&] { CommonMsgBoxWnd::Show(nullptr, L"t", L"m", L"", [&] { ++closed; }); },
       "[warning][CommonMsgBoxWnd::OnCreate]"},
      {"two-button box",
       [&] {
         CommonMsgBox2Wnd::Show(nullptr, L"t", L"m", L"", nullptr, L"", nullptr,
                                [&] { ++closed; });
       },
       "[warning][CommonMsgBox2Wnd::OnCreate]"},
      {"main window", CreateAndDestroy<MainWnd>,
       "[warning][MainWnd::OnCreate] create main window failed"},
      {"sign-in window", CreateAndDestroy<LoginWnd>,
       "[warning][LoginWnd::OnCreate] create login window failed"},
      {"result window", CreateAndDestroy<ResultWnd>,
       "[warning][ResultWnd::OnCreate] create result window failed"},
  };
  for (const SkinCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    c.open();
    EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
    int code = -1;
    EXPECT_TRUE(test::TakeQuitMessage(&code)) << "no quit message";
    EXPECT_EQ(code, 0);
  }
  // The boxes still ran their close callback once their modal run had ended.
  EXPECT_EQ(closed, 2);
  std::filesystem::remove_all(empty);
}

}  // namespace
