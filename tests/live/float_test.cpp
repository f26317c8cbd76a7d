// The floating button under real mouse input: a short press is a click (it starts translation,
// which opens the region selector first), anything longer or farther is a drag that moves the
// button and starts nothing; a short right click opens the selector.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "config/config_manager.h"
#include "live/live_util.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/result_wnd.h"
#include "ui/ui_input.h"

namespace {

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

const wchar_t kSelectorClass[] = L"zavora_main_region_wnd";

// A 96-DPI length at the prefix's DPI (the run at 144 sets ZAVORA_EXPECT_DPI).
int S(int length) {
  const char* dpi = std::getenv("ZAVORA_EXPECT_DPI");
  return MulDiv(length, dpi ? std::atoi(dpi) : 96, 96);
}

// One press of a mouse button, paced by the given times, from another thread.
struct Press {
  POINT at;
  POINT away;       // the cursor goes here while the button is down, then back to `at`
  DWORD holdMs;     // between down and up
  bool right;
};

DWORD WINAPI PressThread(void* param) {
  const Press& p = *static_cast<Press*>(param);
  auto send = test::SendMouse;
  send(p.at, 0);
  Sleep(40);
  send(p.at, p.right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  const bool moves = p.away.x != p.at.x || p.away.y != p.at.y;
  DWORD held = 0;
  if (moves) {
    // Each position held long enough for the button to see it: moves are coalesced.
    Sleep(60);
    send(p.away, 0);
    Sleep(60);
    send(p.at, 0);
    held = 120;
  }
  if (p.holdMs > held) Sleep(p.holdMs - held);
  send(p.at, p.right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  Sleep(40);
  return 0;
}

void DoPress(const Press& press) {
  Press copy = press;
  HANDLE thread = CreateThread(nullptr, 0, PressThread, &copy, 0, nullptr);
  test::PumpUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 10000);
  CloseHandle(thread);
  test::Pump(150);
}

class FloatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetProcessDPIAware();
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
  }
  void SetUp() override {
    {
      ConfigManager* config = ConfigManager::Instance();
      auto lock = config->Lock();
      config->conf().shortcut().translate("");
      config->conf().shortcut().region("");
    }
    result_ = ResultWnd::Instance();
    result_->Begin();
    button_ = FindWindowW(L"zavora_result_float_wnd", nullptr);
  }
  void TearDown() override {
    result_->End();
    test::Pump(100);
    EXPECT_EQ(FindWindowW(L"zavora_result_float_wnd", nullptr), nullptr) << "button left over";
  }
  RECT Rect() const {
    RECT r = {};
    GetWindowRect(button_, &r);
    return r;
  }
  POINT Middle() const {
    RECT r = Rect();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  ResultWnd* result_ = nullptr;
  HWND button_ = nullptr;
};

TEST_F(FloatTest, PlacedTopmostNearTheTopRightCornerWithoutTakingTheFocus) {
  ASSERT_NE(button_, nullptr);
  RECT r = Rect();
  EXPECT_EQ(r.right, 1280 - S(66));
  EXPECT_EQ(r.top, S(66));
  EXPECT_EQ(r.right - r.left, S(48));
  EXPECT_TRUE(GetWindowLongPtrW(button_, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_NE(GetForegroundWindow(), button_);
  test::Pump(200);
  // The play image: the navy square with the accent triangle in its middle.
  test::Capture shot(RECT{r.left - 8, r.top - 8, r.right + 8, r.bottom + 8});
  EXPECT_EQ(shot.At(POINT{r.left + S(4), r.top + S(24)}), RGB(0x2B, 0x3A, 0x55));
  EXPECT_EQ(shot.At(POINT{r.left + S(24), r.top + S(24)}), RGB(0x3D, 0x7E, 0xFF));
  shot.Save(L"live_float_button.bmp");
}

TEST_F(FloatTest, ClickVersusDragByRealMouse) {
  ASSERT_NE(button_, nullptr);
  struct Case {
    const char* name;
    POINT away;  // offset from the press point while held
    DWORD holdMs;
    bool click;
  };
  const Case cases[] = {
      {"short press without moving", {0, 0}, 60, true},
      {"held 450 ms", {0, 0}, 450, false},
      // The slop is 6 pixels at 96 DPI, and scales.
      {"went 5 pixels away and back", {S(5), 0}, 180, true},
      {"diagonal (4, 4) is a distance of 5", {S(4), S(4)}, 180, true},
      {"went 6 pixels away and back", {S(6), 0}, 180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    RECT before = Rect();
    // A click starts translation: the selector opens first; Esc cancels it.
    bool selectorSeen = false;
    test::WhenShown(kSelectorClass, [&](HWND) {
      selectorSeen = true;
      test::PressKeys({VK_ESCAPE});
    });
    POINT at = Middle();
    DoPress(Press{at, POINT{at.x + c.away.x, at.y + c.away.y}, c.holdMs, false});
    test::PumpUntil([&] { return !c.click || log.Contains("translating false"); }, 5000);
    EXPECT_EQ(selectorSeen, c.click);
    EXPECT_EQ(log.Contains("translating false"), c.click);
    EXPECT_EQ(log.Contains("region cancel"), c.click);
    if (!selectorSeen) test::WhenShown(L"no_such_class", [](HWND) {});
    RECT after = Rect();
    EXPECT_TRUE(EqualRect(&before, &after)) << "a press that went back did not move it";
    EXPECT_TRUE(IsWindowVisible(button_)) << "shown again after the selector";
  }
}

TEST_F(FloatTest, ADragMovesTheButtonWithTheGrabbedPointUnderTheCursor) {
  ASSERT_NE(button_, nullptr);
  // An ordinary window has the focus, as the game or video under the button would.
  HWND app = test::FocusedWindow(RECT{100, 100, 400, 300});
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(GetForegroundWindow(), app);
  test::LogCapture log;
  RECT before = Rect();
  POINT grab = {before.left + 10, before.top + 30};
  // A fast drag: the cursor outruns the small window, the capture keeps the moves coming.
  test::SlowDrag(grab, POINT{grab.x - 400, grab.y + 300});
  test::Pump(200);
  RECT after = Rect();
  EXPECT_EQ(after.left, before.left - 400);
  EXPECT_EQ(after.top, before.top + 300);
  EXPECT_EQ(GetForegroundWindow(), app) << "pressing the button took the focus";
  DestroyWindow(app);
  EXPECT_FALSE(log.Contains("translating")) << "a drag starts nothing";
  EXPECT_FALSE(FindWindowW(kSelectorClass, nullptr));
  // After the drag the button no longer follows the cursor on hover.
  test::ClickAt(POINT{100, 700});
  test::Pump(200);
  RECT still = Rect();
  EXPECT_TRUE(EqualRect(&after, &still));
}

TEST_F(FloatTest, ShortRightClickOpensTheSelectorALongOneDoesNot) {
  ASSERT_NE(button_, nullptr);
  for (DWORD hold : {60u, 450u}) {
    SCOPED_TRACE(hold);
    bool selectorSeen = false;
    bool buttonHidden = false;
    test::WhenShown(kSelectorClass, [&](HWND) {
      selectorSeen = true;
      buttonHidden = !IsWindowVisible(button_);
      test::PressKeys({VK_ESCAPE});
    });
    POINT at = Middle();
    DoPress(Press{at, at, hold, true});
    test::Pump(300);
    EXPECT_EQ(selectorSeen, hold < 300);
    if (selectorSeen) EXPECT_TRUE(buttonHidden) << "the button hides while selecting";
    if (!selectorSeen) test::WhenShown(L"no_such_class", [](HWND) {});
    EXPECT_FALSE(result_->IsTranslating());
  }
}

// The selector runs in a modal loop inside the button's click. Live translation ended from
// there (the main window shown, a tray double click) closes the selector and the button, whose
// object goes only after its click handler has returned; a second region request or a toggle
// meanwhile is ignored.
TEST_F(FloatTest, EndedWhileTheSelectorRunsInsideTheClick) {
  ASSERT_NE(button_, nullptr);
  test::LogCapture log;
  bool nestedRegion = true;
  bool nestedToggle = true;
  test::WhenShown(kSelectorClass, [&](HWND) {
    nestedRegion = result_->Region();
    nestedToggle = result_->Toggle();
    result_->End();
  });
  DoPress(Press{Middle(), Middle(), 60, false});
  test::PumpUntil([&] { return log.Contains("translating false"); }, 5000);
  test::Pump(200);
  EXPECT_FALSE(nestedRegion);
  EXPECT_FALSE(nestedToggle);
  EXPECT_TRUE(log.Contains("region selector is open"));
  EXPECT_TRUE(log.Contains("translating false"));
  EXPECT_EQ(FindWindowW(kSelectorClass, nullptr), nullptr);
  EXPECT_EQ(FindWindowW(L"zavora_result_float_wnd", nullptr), nullptr);
  EXPECT_FALSE(result_->IsBegun());
  EXPECT_FALSE(result_->IsTranslating());
}

}  // namespace
