// The region selector driven by real mouse and keys under Wine: what it stores in zavora.xml,
// snapping, handle drags, the keys and the limits, in physical pixels at the prefix's DPI.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "config/config_manager.h"
#include "config/test_files.h"
#include "live/live_util.h"
#include "live_select/region_driver.h"
#include "support/http_env.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/common_region_wnd.h"
#include "ui/dpi_scale.h"
#include "ui/os_window.h"
#include "ui/result_subtitle_wnd.h"

namespace {

// Checks the region rules and DPI conversions with plain calls, then drives the open selector with
// real mouse and key input. For a real run the fixture writes a known region to the settings, and
// Run starts a script and calls Select, which blocks while the script's timer ticks inside its
// modal loop. Steps send input and then wait for the locked state or the selection, because sent
// input is handled later by the message loop. When Select has returned, the region read back from
// disk shows whether the run stored or cancelled.
const wchar_t kSelectorClass[] = L"zavora_main_region_wnd";
const wchar_t kBoxClass[] = L"zavora_common_msgbox_wnd";
const RECT kBefore = {11, 22, 33, 44};  // the region stored before each run

// Cuts the executable's full path at its last backslash, so the resources are looked up beside the
// test binary whatever the current directory is.
std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

// The process declares system DPI awareness, as the client's manifest does.
class DpiAwareEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to run before the process makes its first window; otherwise Windows reports scaled
    // metrics and the pixel values expected below no longer hold.
    SetProcessDPIAware();
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
  }
};
::testing::Environment* const kDpiEnvironment =
    ::testing::AddGlobalTestEnvironment(new DpiAwareEnvironment);

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

bool Same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

// DuiLib keeps the CWindowWnd pointer in the window's user data, so the value is cast back to that
// base first and only then down to the real class. Null when no such window is found or the object
// is of another class.
CommonRegionWnd* Selector() {
  HWND w = live::FindOwnWindow(kSelectorClass);
  if (!w) return nullptr;
  return dynamic_cast<CommonRegionWnd*>(
      reinterpret_cast<DuiLib::CWindowWnd*>(GetWindowLongPtrW(w, GWLP_USERDATA)));
}

// The selection in screen coordinates, or an impossible rectangle while no selector is open.
RECT SelectionOnScreen() {
  CommonRegionWnd* s = Selector();
  if (!s) return RECT{-1, -1, -1, -1};
  RECT r = s->Selection();
  RECT v = VirtualScreenRect();
  // Selection() counts from the top-left corner of the virtual screen. With a monitor to the left
  // starting at -1024, a selection edge at 100 becomes -924 on screen. A zero rectangle is shifted
  // as well, so it reads as four zeros only where the virtual screen starts at 0, 0.
  OffsetRect(&r, v.left, v.top);
  return r;
}

CommonMsgBoxWnd* Box() {
  HWND w = live::FindOwnWindow(kBoxClass);
  if (!w) return nullptr;
  return dynamic_cast<CommonMsgBoxWnd*>(
      reinterpret_cast<DuiLib::CWindowWnd*>(GetWindowLongPtrW(w, GWLP_USERDATA)));
}

// Gives an empty string both when no box is open and when the box has no "msg" control.
std::wstring BoxText() {
  CommonMsgBoxWnd* box = Box();
  if (!box) return L"";
  DuiLib::CControlUI* msg = box->PaintManager().FindControl(L"msg");
  return msg ? std::wstring(msg->GetText().GetData()) : L"";
}

// Does nothing when the box or its button is not there; a script that waits for the box to close
// then runs into its timeout.
void ClickBoxButton() {
  CommonMsgBoxWnd* box = Box();
  if (!box) return;
  DuiLib::CControlUI* ok = box->PaintManager().FindControl(L"ok");
  if (!ok) return;
  const RECT& rc = ok->GetPos();
  POINT p = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  // DuiLib positions are in client coordinates, while the pointer is moved in screen coordinates.
  ClientToScreen(box->GetHWND(), &p);
  live::MoveTo(p);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // The events carry no position, so the click lands where MoveTo has just put the pointer.
  // Sending press and release in one call keeps other input from coming between them.
  SendInput(2, in, sizeof(INPUT));
}

void SaveScreen(const wchar_t* name) {
  test::Capture shot(VirtualScreenRect());
  // A failed ASSERT leaves just this function; the calling script step goes on, with the test
  // marked as failed.
  ASSERT_TRUE(shot.ok());
  EXPECT_FALSE(shot.Save(name).empty());
}

// The settings folder and the ConfigManager singleton are shared by the whole suite, so SetUp puts
// the stored region back before each test instead of relying on what the last one left.
class RegionSelect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir;
    // The folder has to be set before Init, so that the settings are read and written in the
    // scratch directory.
    ConfigManager::Instance()->SetFolder(dir_->path());
    test::ClosedApi api;
    ASSERT_TRUE(ConfigManager::Instance()->Init());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ConfigManager* config = ConfigManager::Instance();
    {
      // The inner block ends the lock before Flush is called.
      auto lock = config->Lock();
      Region& r = config->conf().region();
      r.left(kBefore.left);
      r.top(kBefore.top);
      r.right(kBefore.right);
      r.bottom(kBefore.bottom);
    }
    config->Flush();
    // Proves that the file holds the old region before the run. Without this, a later check that a
    // cancelled run left kBefore on disk would say nothing.
    ASSERT_TRUE(Same(OnDisk(), kBefore)) << test::ReadFileBytes(File());
    // Park the pointer where no test window lies.
    live::MoveTo(POINT{5, 5});
  }

  static std::wstring File() { return dir_->File(L"zavora.xml"); }

  // The region in the settings file on disk.
  static RECT OnDisk() {
    // Reads the file itself rather than ConfigManager, so a value that was changed in memory but
    // not written is noticed.
    std::string text = test::ReadFileBytes(File());
    std::smatch m;
    std::regex re(
        "<region>\\s*<left>(-?\\d+)</left>\\s*<top>(-?\\d+)</top>\\s*<right>(-?\\d+)</right>\\s*"
        "<bottom>(-?\\d+)</bottom>\\s*</region>");
    // The four numbers must follow one another as left, top, right, bottom, with nothing but white
    // space between the elements. When they don't, the result is a rectangle that no test expects,
    // so the comparison fails instead of passing by chance.
    if (!std::regex_search(text, m, re)) return RECT{-999, -999, -999, -999};
    return RECT{std::atoi(m[1].str().c_str()), std::atoi(m[2].str().c_str()),
                std::atoi(m[3].str().c_str()), std::atoi(m[4].str().c_str())};
  }

  // Runs Select with the script (made by Steps) driving it from inside the modal loop.
  bool Run(live::Script& script) {
    // Filled by the timeout callback while the selector is still open; by the time the message is
    // printed, Select has returned and the state is gone.
    std::string atTimeout;
    script.Start([&atTimeout] {
      atTimeout = "selection " + Describe(SelectionOnScreen()) + ", locked " +
                  std::to_string(Selector() && Selector()->Locked());
      // The refusal box runs on top of the selector, so it is told to close first. Posting returns
      // at once and lets the box handle the message in its own loop.
      if (HWND box = live::FindOwnWindow(kBoxClass)) PostMessageW(box, WM_CLOSE, 0, 0);
      CommonRegionWnd::CancelOpen();
    });
    // Blocks until the selector closes. The script must have been started before, as nothing else
    // would drive the modal loop. The result is true after a confirmed region and false after a
    // cancel.
    bool stored = CommonRegionWnd::Select(nullptr);
    EXPECT_FALSE(script.TimedOut()) << "step " << script.StepReached() << " never completed; " << atTimeout;
    // Catches a selector that closed too early: no timeout is recorded then, but steps are left
    // over.
    EXPECT_TRUE(script.Finished()) << "the run ended at step " << script.StepReached();
    EXPECT_FALSE(CommonRegionWnd::IsOpen());
    return stored;
  }

  static test::ScratchDir* dir_;
  // Belongs to the fixture object, which gtest builds anew for each test.
  test::LogCapture log_;
};

test::ScratchDir* RegionSelect::dir_ = nullptr;

// A script whose first step waits for the selector to show.
live::Script Steps() {
  live::Script s;
  // Steps run in order, so the ones added by a test can count on an open selector.
  s.Until([] { return Selector() != nullptr; });
  return s;
}

// Waits until the selection (screen coordinates) is r.
std::function<bool()> SelectionIs(RECT r) {
  // The rectangle is captured by value, because the condition is called from the timer long after
  // this function has returned. All four edges must match exactly.
  return [r] { return Same(SelectionOnScreen(), r); };
}

// Enter, then the refusal box: its text into *shown, a screenshot, a click on its button, and
// the wait until it has gone.
live::Script::Step ConfirmRefused(std::wstring* shown, const wchar_t* screenshot) {
  // The counter lives behind a shared pointer because a std::function may be copied: all copies of
  // the step then advance the same phase. The string behind `shown` must outlive the run.
  auto phase = std::make_shared<int>(0);
  return [=] {
    switch (*phase) {
      case 0:
        // Enter is sent in this phase alone. Returning false makes the next tick call the step
        // again, now in phase 1, where it waits for the box.
        live::Key(VK_RETURN);
        ++*phase;
        return false;
      case 1:
        if (!Box()) return false;
        *shown = BoxText();
        SaveScreen(screenshot);
        ClickBoxButton();
        ++*phase;
        return false;
      default:
        // The step completes once the box has gone, so the steps after it act on the selector
        // again.
        return Box() == nullptr;
    }
  };
}

std::function<bool()> LockedIs(bool locked) {
  // A closed selector satisfies neither value, so waiting for "not locked" also proves that the
  // selector is still open.
  return [locked] { return Selector() && Selector()->Locked() == locked; };
}

// ---- the pure parts ----

// The logical/physical table is in dpi_scale_test.cpp (also built natively); here the rule
// applied to what those conversions give.
TEST(RegionRules, TheDpiExampleIsAcceptedAndOnePixelMoreIsRefused) {
  EXPECT_EQ(CheckRegion(dpi::RectToPhysical(RECT{100, 50, 300, 317}, 144)),
            RegionCheck::kAccepted);
  EXPECT_EQ(CheckRegion(dpi::RectToPhysical(RECT{100, 50, 300, 318}, 144)),
            RegionCheck::kTooTall);
  EXPECT_EQ(CheckRegion(dpi::RectToPhysical(RECT{100, 50, 300, 250}, 192)),
            RegionCheck::kAccepted);
  EXPECT_EQ(CheckRegion(dpi::RectToPhysical(RECT{100, 50, 300, 251}, 192)),
            RegionCheck::kTooTall);
}

// The height is bottom minus top: 100 to 500 is 400 and passes, 100 to 501 and -300 to 101 are 401
// and do not. A width or height of zero, or crossed edges, count as empty.
TEST(RegionRules, CheckAndClamp) {
  EXPECT_EQ(CheckRegion({0, 0, 0, 0}), RegionCheck::kEmpty);
  EXPECT_EQ(CheckRegion({10, 10, 10, 50}), RegionCheck::kEmpty);
  EXPECT_EQ(CheckRegion({10, 10, 50, 10}), RegionCheck::kEmpty);
  EXPECT_EQ(CheckRegion({50, 10, 10, 50}), RegionCheck::kEmpty);
  EXPECT_EQ(CheckRegion({0, 0, 1, 1}), RegionCheck::kAccepted);
  EXPECT_EQ(CheckRegion({0, 100, 5000, 500}), RegionCheck::kAccepted);  // no width limit
  EXPECT_EQ(CheckRegion({0, 100, 10, 501}), RegionCheck::kTooTall);
  EXPECT_EQ(CheckRegion({0, -300, 10, 101}), RegionCheck::kTooTall);

  // An area that starts left of the primary monitor. A rectangle wholly outside it, or empty from
  // the start, comes back as four zeros and not as crossed edges.
  const RECT area = {-1024, 0, 1280, 800};
  EXPECT_TRUE(Same(ClampToArea({-2000, -50, 100, 900}, area), {-1024, 0, 100, 800}));
  EXPECT_TRUE(Same(ClampToArea({10, 20, 30, 40}, area), {10, 20, 30, 40}));
  EXPECT_TRUE(Same(ClampToArea({1300, 20, 1400, 40}, area), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(ClampToArea({5, 5, 5, 5}, area), {0, 0, 0, 0}));
}

// The canvas's 3 x 3 zones with the band 3 x its left inset (3 here: 9 pixels).
TEST(RegionCanvas, ZonesAndCursorsOfTheLockedSelection) {
  CommonRegionCanvas canvas;
  canvas.SetInset(RECT{3, 3, 3, 3});
  canvas.SetPos(RECT{100, 200, 300, 260}, false);
  struct Case {
    POINT pt;
    int zone;
    LPCWSTR cursor;
  };
  const Case cases[] = {
      {{100, 200}, kZoneTopLeft, IDC_SIZENWSE},   {{200, 200}, kZoneTop, IDC_SIZENS},
      {{299, 208}, kZoneTopRight, IDC_SIZENESW},  {{100, 230}, kZoneLeft, IDC_SIZEWE},
      {{200, 230}, kZoneCentre, IDC_ARROW},       {{295, 230}, kZoneRight, IDC_SIZEWE},
      {{108, 259}, kZoneBottomLeft, IDC_SIZENESW}, {{200, 252}, kZoneBottom, IDC_SIZENS},
      {{299, 259}, kZoneBottomRight, IDC_SIZENWSE},
      // Outside the canvas: the centre, with the arrow.
      {{50, 50}, kZoneCentre, IDC_ARROW},
  };
  for (const Case& c : cases) {
    LPCWSTR cursor = nullptr;
    EXPECT_EQ(canvas.HitTestZone(c.pt, &cursor), c.zone) << c.pt.x << "," << c.pt.y;
    EXPECT_EQ(cursor, c.cursor) << c.pt.x << "," << c.pt.y;
  }
  EXPECT_TRUE(Same(canvas.GetZoneRect(kZoneBottomRight), {291, 251, 300, 260}));
  EXPECT_TRUE(Same(canvas.GetZoneRect(9), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(canvas.GetZoneRect(-1), {0, 0, 0, 0}));

  // Narrower and lower than two bands: where zones overlap the higher number wins.
  canvas.SetPos(RECT{100, 200, 110, 210}, false);
  EXPECT_EQ(canvas.HitTestZone({101, 201}, nullptr), kZoneBottomRight);
  EXPECT_EQ(canvas.HitTestZone({109, 209}, nullptr), kZoneBottomRight);
}

// The run's display: the DPI the prefix was set to, and physical screen metrics.
TEST(RegionDisplay, RunsAtThePrefixDpiWithPhysicalMetrics) {
  // The environment tells which display the run was given; without the variables, 96 DPI and one
  // monitor are expected.
  const char* expected = std::getenv("ZAVORA_EXPECT_DPI");
  HDC screen = GetDC(nullptr);
  int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(dpiX, expected ? std::atoi(expected) : 96);
  // Physical pixels: Windows shows an unaware process at 144 DPI 853 x 533; Wine 8 shows every
  // process the physical size (measured), so here the stored regions carry the check.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  // The size is that of the primary monitor in physical pixels, so it is the same at every DPI and
  // with a second monitor.
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
  const char* monitors = std::getenv("ZAVORA_EXPECT_MONITORS");
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), monitors ? std::atoi(monitors) : 1);
}

// ---- real runs ----

TEST_F(RegionSelect, DragStoresTheDraggedPhysicalRectangle) {
  // Whatever the direction of the drag, the stored edges come out ordered. They are the pointer
  // positions themselves, with nothing added: a drag to the last pixel of the 1280 x 800 screen
  // stores 1279 and 799.
  struct Case {
    const char* note;
    POINT from, to;
    RECT stored;
  };
  const Case cases[] = {
      {"top-left to bottom-right", {200, 150}, {520, 330}, {200, 150, 520, 330}},
      {"bottom-right to top-left", {520, 330}, {200, 150}, {200, 150, 520, 330}},
      {"bottom-left to top-right", {200, 330}, {520, 150}, {200, 150, 520, 330}},
      {"to the screen's corner", {1000, 500}, {1279, 799}, {1000, 500, 1279, 799}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    live::Script s = Steps();
    s.Do([&] { live::Drag(c.from, c.to); })
        .Until(LockedIs(true))
        .Until(SelectionIs(c.stored))
        .Do([] { live::Key(VK_RETURN); });
    EXPECT_TRUE(Run(s));
    EXPECT_TRUE(Same(OnDisk(), c.stored)) << Describe(OnDisk());
    // The settings in memory must agree with the file.
    const Region& r = ConfigManager::Instance()->conf().region();
    EXPECT_TRUE(Same(RECT{r.left(), r.top(), r.right(), r.bottom()}, c.stored));
  }
}

TEST_F(RegionSelect, SpaceConfirmsAsEnterDoes) {
  live::Script s = Steps();
  s.Do([] { live::Drag({300, 200}, {700, 260}); })
      .Until(LockedIs(true))
      .Do([] { live::Key(VK_SPACE); });
  EXPECT_TRUE(Run(s));
  EXPECT_TRUE(Same(OnDisk(), {300, 200, 700, 260})) << Describe(OnDisk());
}

TEST_F(RegionSelect, SnapsToTheWindowUnderThePointerAndItsChild) {
  const RECT target = {300, 200, 700, 450};
  live::TargetWindow w(target, RECT{50, 60, 250, 160});
  ASSERT_TRUE(w.ok());
  // The child's client rectangle moved by the window's corner: 50 + 300 and 60 + 200 give 350,
  // 260. The popup has no border, so its client area starts at that corner.
  const RECT child = {350, 260, 550, 360};
  live::Script s = Steps();
  s.Do([] { live::MoveTo({320, 220}); })
      .Until(SelectionIs(target))
      .Do([] { SaveScreen(L"region_highlight_window.bmp"); })
      .Do([] { live::MoveTo({450, 300}); })
      .Until(SelectionIs(child))
      .Do([] { SaveScreen(L"region_highlight_child.bmp"); })
      // A click that moves at most 2 pixels locks the snapped rectangle as it is.
      .Do([] {
        // The press comes after the child has been highlighted, as the click locks what is snapped
        // at that moment.
        live::LeftDown({450, 300});
        live::MoveTo({452, 300});
        live::LeftUp({452, 300});
      })
      .Until(LockedIs(true))
      .Until(SelectionIs(child))
      .Do([] { live::Key(VK_RETURN); });
  EXPECT_TRUE(Run(s));
  EXPECT_TRUE(Same(OnDisk(), child)) << Describe(OnDisk());
}

TEST_F(RegionSelect, SnappedWindowReachingPastTheScreenIsCutToIt) {
  live::TargetWindow w(RECT{-100, 550, 400, 950});
  ASSERT_TRUE(w.ok());
  // The window spans -100 to 400 and 550 to 950; the screen's left edge 0 and bottom edge 800 cut
  // it. The cut height, 250, is what gets confirmed.
  const RECT visible = {0, 550, 400, 800};
  live::Script s = Steps();
  s.Do([] { live::MoveTo({100, 700}); })
      .Until(SelectionIs(visible))
      .Do([] {
        live::LeftDown({100, 700});
        live::LeftUp({100, 700});
      })
      .Until(LockedIs(true))
      .Do([] { live::Key(VK_RETURN); });
  EXPECT_TRUE(Run(s));
  EXPECT_TRUE(Same(OnDisk(), visible)) << Describe(OnDisk());
}

TEST_F(RegionSelect, OwnWindowsAndTheDesktopAreNoWindowAndAnEmptyConfirmIsRefused) {
  // A visible window of this process lies under the pointer: it is not snapped to.
  HWND own = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"own", WS_POPUP | WS_VISIBLE, 900, 500,
                             200, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  std::wstring shown;
  live::Script s = Steps();
  // Both points lie inside the test's own window, which spans 900 to 1100 and 500 to 650. The
  // click then locks an empty selection, and it is Enter that gets refused.
  s.Do([] { live::MoveTo({1000, 560}); })
      .Do([] { live::MoveTo({1001, 561}); })
      .Until(SelectionIs(RECT{0, 0, 0, 0}))
      .Do([] {
        live::LeftDown({1001, 561});
        live::LeftUp({1001, 561});
      })
      .Until(LockedIs(true))
      .Then(ConfirmRefused(&shown, L"region_refused_empty.bmp"))
      // Still open for another try, back to picking.
      .Until(LockedIs(false))
      .Do([] { live::Key(VK_ESCAPE); });
  EXPECT_FALSE(Run(s));
  EXPECT_EQ(shown, L"请先框选需要翻译的区域");
  EXPECT_TRUE(log_.Contains("[warning][CommonRegionWnd::ClipConfirm] no region selected"))
      << log_.Text();
  EXPECT_TRUE(Same(OnDisk(), kBefore)) << Describe(OnDisk());
  DestroyWindow(own);
}

HWND g_cloaked = nullptr;

// Windows the user cannot see (cloaked: on another virtual desktop, or hidden by their host) are
// passed over as if they were not there. Wine cloaks nothing, so the cloaking is given here.
TEST_F(RegionSelect, CloakedWindowsAreNotSnappedTo) {
  live::TargetWindow front(RECT{300, 200, 700, 450});
  ASSERT_TRUE(front.ok());
  const POINT at = {500, 300};
  EXPECT_FALSE(WindowCloaked(front.wnd())) << "nothing is cloaked here";
  EXPECT_EQ(SnapWindowAt(at), front.wnd());
  g_cloaked = front.wnd();
  EXPECT_EQ(SnapWindowAt(at, [](HWND w) { return w == g_cloaked; }), nullptr)
      << "the cloaked window was picked";
  {
    // A visible window behind the cloaked one is the one snapped to.
    live::TargetWindow behind(RECT{250, 150, 750, 500});
    ASSERT_TRUE(behind.ok());
    SetWindowPos(front.wnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    test::Pump(200);
    EXPECT_EQ(SnapWindowAt(at, [](HWND) { return false; }), front.wnd());
    EXPECT_EQ(SnapWindowAt(at, [](HWND w) { return w == g_cloaked; }), behind.wnd());
  }
  g_cloaked = nullptr;
}

// Windows kept on top (the live subtitle, a taskbar, a player) stand below the open selector:
// its frozen picture takes the presses where they stand, and a subtitle resized for a new text
// meanwhile stays below it.
TEST_F(RegionSelect, TheSelectorStandsOverWindowsKeptOnTop) {
  const RECT onTop = {250, 150, 650, 350};
  HWND player = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"on top",
                                WS_POPUP | WS_VISIBLE, onTop.left, onTop.top,
                                onTop.right - onTop.left, onTop.bottom - onTop.top, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(player, nullptr);
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    config->conf().region() = Region(800, 500, 1200, 600);
    config->conf().effect().size("middle");
  }
  ResultSubTitileWnd subtitle;
  HWND sub = subtitle.Create(nullptr, L"subtitle", WS_POPUP, kSubtitleExStyle);
  ASSERT_NE(sub, nullptr);
  subtitle.PlaceAtRegion();
  ShowWindow(sub, SW_SHOWNOACTIVATE);
  test::Pump(200);
  RECT subRect = {};
  GetWindowRect(sub, &subRect);
  const POINT subMiddle = {(subRect.left + subRect.right) / 2, subRect.bottom - 5};
  HWND atPlayer = nullptr;
  HWND atSubtitle = nullptr;
  HWND selector = nullptr;
  live::Script s = Steps();
  s.Do([&] {
     selector = live::FindOwnWindow(kSelectorClass);
     atPlayer = WindowFromPoint(POINT{400, 250});
     // A translation arrives while the selector is open.
     subtitle.ResizeForText(52);
   })
      .Do([&] { atSubtitle = WindowFromPoint(subMiddle); })
      .Do([] { live::Drag({300, 200}, {600, 300}); })
      .Until(LockedIs(true))
      .Do([] { live::Key(VK_RETURN); });
  EXPECT_TRUE(Run(s));
  EXPECT_EQ(atPlayer, selector) << "a window kept on top stands over the selector";
  EXPECT_EQ(atSubtitle, selector) << "the resized subtitle came up over the selector";
  EXPECT_TRUE(Same(OnDisk(), {300, 200, 600, 300})) << Describe(OnDisk());
  subtitle.Close(1);
  DestroyWindow(player);
  test::Pump(100);
}

TEST_F(RegionSelect, HandleDragsResizeTheLockedSelection) {
  live::Script s = Steps();
  // A dragged edge goes to the pointer and the distance at the grab is dropped: pressed at 517,
  // 327 and released at 600, 380, the corner ends at 600, 380, not 603, 383. The left edge,
  // released at 650 beyond the right edge 600, leaves a selection from 600 to 650.
  s.Do([] { live::Drag({200, 150}, {520, 330}); })
      .Until(LockedIs(true))
      // Bottom-right corner outwards.
      .Do([] { live::Drag({517, 327}, {600, 380}); })
      .Until(SelectionIs({200, 150, 600, 380}))
      .Until(LockedIs(true))
      // Top edge upwards; the left and right edges stay.
      .Do([] { live::Drag({400, 152}, {430, 100}); })
      .Until(SelectionIs({200, 100, 600, 380}))
      // Left edge dragged past the right one: the fixed right edge becomes the left.
      .Do([] { live::Drag({202, 240}, {650, 250}); })
      .Until(SelectionIs({600, 100, 650, 380}))
      // A press in the centre neither moves nor resizes.
      .Do([] { live::Drag({625, 240}, {700, 300}); })
      .Until(LockedIs(true))
      .Until(SelectionIs({600, 100, 650, 380}))
      .Do([] { live::Key(VK_RETURN); });
  EXPECT_TRUE(Run(s));
  EXPECT_TRUE(Same(OnDisk(), {600, 100, 650, 380})) << Describe(OnDisk());
}

TEST_F(RegionSelect, RightClickUnlocksFirstAndCancelsSecond) {
  live::Script s = Steps();
  // The wait between the two right clicks shows that the first one returned to picking and left
  // the selector open.
  s.Do([] { live::Drag({200, 150}, {520, 330}); })
      .Until(LockedIs(true))
      .Do([] { live::RightClick({360, 240}); })
      .Until(LockedIs(false))
      .Do([] { live::RightClick({360, 240}); });
  EXPECT_FALSE(Run(s));
  EXPECT_TRUE(Same(OnDisk(), kBefore)) << Describe(OnDisk());
}

TEST_F(RegionSelect, EscCancelsDuringTheRubberBandAndWhileLocked) {
  {
    live::Script s = Steps();
    s.Do([] {
       live::LeftDown({200, 150});
       live::MoveTo({300, 250});
     })
        .Until(SelectionIs({200, 150, 300, 250}))
        .Do([] { live::Key(VK_ESCAPE); });
    EXPECT_FALSE(Run(s));
    // Escape ended the run with the button still down. Without this release the next run would
    // begin with a pressed button.
    live::LeftUp({300, 250});
  }
  {
    live::Script s = Steps();
    s.Do([] { live::Drag({200, 150}, {520, 330}); })
        .Until(LockedIs(true))
        .Do([] { live::Key(VK_ESCAPE); });
    EXPECT_FALSE(Run(s));
  }
  EXPECT_TRUE(Same(OnDisk(), kBefore)) << Describe(OnDisk());
}

// 400 physical pixels at most, whatever the DPI: the rule's own example in physical pixels
// (150, 75, 450, 475) is accepted, one pixel taller is refused, and the selector stays open.
TEST_F(RegionSelect, HeightLimitHoldsInPhysicalPixels) {
  {
    live::Script s = Steps();
    s.Do([] { live::Drag({150, 75}, {450, 475}); })
        .Until(LockedIs(true))
        .Do([] { live::Key(VK_RETURN); });
    EXPECT_TRUE(Run(s));
    EXPECT_TRUE(Same(OnDisk(), {150, 75, 450, 475})) << Describe(OnDisk());
  }
  // Called by hand because gtest runs it once per test: the first run stored a region, and the
  // second has to start from kBefore again.
  SetUp();
  std::wstring shown;
  live::Script s = Steps();
  // 476 - 75 is 401, one pixel over the limit. The later drag of the bottom edge to 400 brings the
  // height to 325, which is accepted.
  s.Do([] { live::Drag({150, 75}, {450, 476}); })
      .Until(LockedIs(true))
      .Until(SelectionIs({150, 75, 450, 476}))
      .Then(ConfirmRefused(&shown, L"region_refused_tall.bmp"))
      // The locked selection is kept for a fix with the handles.
      .Until(LockedIs(true))
      .Until(SelectionIs({150, 75, 450, 476}))
      .Do([] { live::Drag({300, 473}, {300, 400}); })
      .Until(SelectionIs({150, 75, 450, 400}))
      .Do([] { live::Key(VK_RETURN); });
  EXPECT_TRUE(Run(s));
  EXPECT_EQ(shown, L"为保证翻译速度，框选翻译区域的高度不能超过400像素");
  EXPECT_TRUE(log_.Contains("[warning][CommonRegionWnd::ClipConfirm] height 401 is not supported"))
      << log_.Text();
  EXPECT_TRUE(Same(OnDisk(), {150, 75, 450, 400})) << Describe(OnDisk());
}

TEST_F(RegionSelect, CancelOpenEndsTheRunAsACancelAndASecondSelectIsRefused) {
  // Both flags start with the opposite of the expected value, so a step that never ran cannot pass
  // the checks.
  bool nested = true;
  bool open = false;
  live::Script s = Steps();
  s.Do([] { live::Drag({200, 150}, {520, 330}); })
      .Until(LockedIs(true))
      .Do([&] {
        open = CommonRegionWnd::IsOpen();
        // The outer Select is still waiting in its modal loop here. The inner call has to return
        // false at once, or this step would not reach CancelOpen.
        nested = CommonRegionWnd::Select(nullptr);
        CommonRegionWnd::CancelOpen();
      });
  EXPECT_FALSE(Run(s));
  EXPECT_TRUE(open);
  EXPECT_FALSE(nested);
  EXPECT_TRUE(Same(OnDisk(), kBefore)) << Describe(OnDisk());
}

TEST_F(RegionSelect, CancelOpenWhileTheRefusalBoxShowsClosesBoth) {
  live::Script s = Steps();
  // A height of 525 is refused, so Enter opens the box that CancelOpen must then close along with
  // the selector.
  s.Do([] { live::Drag({150, 75}, {450, 600}); })
      .Until(LockedIs(true))
      .Do([] { live::Key(VK_RETURN); })
      .Until([] { return Box() != nullptr; })
      .Do([] { CommonRegionWnd::CancelOpen(); });
  EXPECT_FALSE(Run(s));
  EXPECT_EQ(Box(), nullptr);
  EXPECT_TRUE(Same(OnDisk(), kBefore)) << Describe(OnDisk());
}

// The selector's look over a scene (a wallpaper that leaves a strip free at the bottom, a video
// window with a subtitle band): fully dimmed, a window highlighted, a locked selection with handles.
TEST_F(RegionSelect, ScreenshotsOfTheSelector) {
  // The wallpaper ends at 760, so the pointer at 640, 785 is over the bare desktop. The video
  // window has to lie above the wallpaper for the snap at 640, 300, so it is opened second.
  live::TargetWindow wallpaper(RECT{0, 0, 1280, 760}, RECT{0, 0, 0, 0}, L"wallpaper");
  live::TargetWindow video(RECT{240, 120, 1040, 570}, RECT{0, 360, 800, 450}, L"video",
                           L"今日はとても良い天気ですね");
  ASSERT_TRUE(wallpaper.ok() && video.ok());
  live::Script s = Steps();
  s.Do([] { live::MoveTo({640, 785}); })
      .Until(SelectionIs(RECT{0, 0, 0, 0}))
      .Do([] { SaveScreen(L"region_dimmed.bmp"); })
      .Do([] { live::MoveTo({640, 300}); })
      .Until(SelectionIs({240, 120, 1040, 570}))
      .Do([] { SaveScreen(L"region_highlight.bmp"); })
      .Do([] { live::MoveTo({640, 520}); })
      .Until(SelectionIs({240, 480, 1040, 570}))
      .Do([] { live::Drag({300, 490}, {980, 560}); })
      .Until(LockedIs(true))
      .Until(SelectionIs({300, 490, 980, 560}))
      .Do([] { live::MoveTo({640, 420}); })
      .Do([] { SaveScreen(L"region_locked.bmp"); })
      .Do([] { live::Key(VK_ESCAPE); });
  EXPECT_FALSE(Run(s));
}

// Where the display has a second monitor (the Xephyr run), a region on it is stored in
// virtual-screen coordinates.
TEST_F(RegionSelect, RegionOnTheSecondMonitor) {
  if (GetSystemMetrics(SM_CMONITORS) < 2) GTEST_SKIP() << "one monitor on this display";
  RECT second = {};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM out) -> BOOL {
        MONITORINFO mi = {};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(m, &mi);
        // With several secondary monitors the last one listed wins, since the callback keeps the
        // enumeration going.
        if (!(mi.dwFlags & MONITORINFOF_PRIMARY)) *reinterpret_cast<RECT*>(out) = mi.rcMonitor;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&second));
  // Also fails when no secondary monitor was found and the rectangle is still empty.
  ASSERT_GT(second.right - second.left, 400);
  const POINT from = {second.left + 100, second.top + 120};
  const POINT to = {second.left + 420, second.top + 300};
  const RECT expected = {from.x, from.y, to.x, to.y};
  live::TargetWindow w(RECT{second.left + 50, second.top + 400, second.left + 350,
                            second.top + 600});
  ASSERT_TRUE(w.ok());
  RECT covered = {};
  live::Script s = Steps();
  s.Do([&] { live::MoveTo({second.left + 200, second.top + 500}); })
      .Until(SelectionIs({second.left + 50, second.top + 400, second.left + 350,
                          second.top + 600}))
      .Do([] { SaveScreen(L"region_two_monitors_highlight.bmp"); })
      .Do([&] { live::Drag(from, to); })
      .Until(LockedIs(true))
      .Until(SelectionIs(expected))
      .Do([&] {
        // Read inside the step, because the selector's window no longer exists once Run has
        // returned.
        GetWindowRect(Selector()->GetHWND(), &covered);
        SaveScreen(L"region_two_monitors_locked.bmp");
        live::Key(VK_RETURN);
      });
  EXPECT_TRUE(Run(s));
  EXPECT_TRUE(Same(covered, VirtualScreenRect())) << Describe(covered);
  EXPECT_TRUE(Same(OnDisk(), expected)) << Describe(OnDisk());
}

}  // namespace
