// The subtitle window: where it may stand (as a table of the placement rules), and the real
// window under Wine: its pixels read back from the screen, its size per text, a drag by real
// mouse that ends over the region, and text that looks like mark-up.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "config/config_manager.h"
#include "live/live_util.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/os_window.h"
#include "ui/result_subtitle_place.h"
#include "ui/result_subtitle_wnd.h"
#include "ui/ui_input.h"

namespace {

const RECT kWork = {0, 0, 1280, 800};

std::string Str(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "}";
}

struct PlaceCase {
  const char* name;
  RECT region;
  RECT expected;
};

TEST(SubtitlePlaceTest, InitialPlacementIsAboveWhenThereIsRoomElseBelow) {
  const PlaceCase cases[] = {
      {"room above", {300, 200, 700, 300}, {300, 174, 700, 200}},
      // The old rule clamped y to 0 and covered the region's top rows.
      {"region at the top", {300, 10, 700, 110}, {300, 110, 700, 136}},
      {"exactly one line above", {300, 26, 700, 126}, {300, 0, 700, 26}},
      {"centre near the left edge", {0, 300, 100, 400}, {0, 274, 400, 300}},
      {"centre near the right edge", {1200, 300, 1280, 400}, {880, 274, 1280, 300}},
      {"region past the bottom", {300, 700, 700, 900}, {300, 674, 700, 700}},
      {"empty region", {0, 0, 0, 0}, {0, 0, 400, 26}},
  };
  for (const PlaceCase& c : cases) {
    RECT r = SubtitleInitialRect(c.region, kWork, kSubtitleWidth, kSubtitleLineHeight);
    EXPECT_TRUE(EqualRect(&r, &c.expected)) << c.name << ": " << Str(r);
    EXPECT_FALSE(SubtitleOverlaps(r, c.region)) << c.name;
  }
  // At 150 % a line is 39 pixels: 30 above the region are too few, so the window goes below
  // whole rather than squeezed above.
  const RECT below = {200, 130, 800, 169};
  RECT scaled = SubtitleInitialRect({300, 30, 700, 130}, kWork, 600, 39, 39);
  EXPECT_TRUE(EqualRect(&scaled, &below)) << Str(scaled);
}

struct KeepCase {
  const char* name;
  RECT proposed;
  RECT region;
  RECT expected;
};

TEST(SubtitlePlaceTest, KeptOutLeavesTheRegionTheShortestWayThatStaysOnScreen) {
  const KeepCase cases[] = {
      // Distances left 350, right 500, up 16, down 200: up.
      {"shortest way up", {100, 100, 500, 126}, {150, 110, 600, 300}, {100, 84, 500, 110}},
      // All four distances 100: the first, left.
      {"tie goes left", {100, 100, 200, 200}, {100, 100, 200, 200}, {0, 100, 100, 200}},
      {"tie of right and down goes right", {150, 150, 250, 250}, {100, 100, 200, 200},
       {200, 150, 300, 250}},
      // Left (110) would leave the screen at x -100; the next way, up (250), fits.
      {"never off screen", {10, 300, 110, 350}, {0, 100, 400, 700}, {10, 50, 110, 100}},
      {"no overlap stays", {500, 500, 900, 526}, {0, 0, 100, 100}, {500, 500, 900, 526}},
      {"off screen comes back", {-300, -40, 100, -14}, {500, 500, 600, 600}, {0, 0, 400, 26}},
      {"empty region never moves it", {100, 100, 500, 126}, {300, 300, 300, 300},
       {100, 100, 500, 126}},
  };
  for (const KeepCase& c : cases) {
    RECT r = SubtitleKeptOut(c.proposed, c.region, kWork);
    EXPECT_TRUE(EqualRect(&r, &c.expected)) << c.name << ": " << Str(r);
    EXPECT_FALSE(SubtitleOverlaps(r, c.region)) << c.name;
  }
}

TEST(SubtitlePlaceTest, HeightPerTextAndGrowthStayInTheBand) {
  EXPECT_EQ(SubtitleHeightFor(0), 0);
  EXPECT_EQ(SubtitleHeightFor(1), 26);
  EXPECT_EQ(SubtitleHeightFor(20), 26);
  EXPECT_EQ(SubtitleHeightFor(21), 52);
  EXPECT_EQ(SubtitleHeightFor(45), 78);
  // Text at twice the size: lines twice as high with half the characters.
  EXPECT_EQ(SubtitleHeightFor(0, 2), 0);
  EXPECT_EQ(SubtitleHeightFor(1, 2), 52);
  EXPECT_EQ(SubtitleHeightFor(10, 2), 52);
  EXPECT_EQ(SubtitleHeightFor(11, 2), 104);
  EXPECT_EQ(SubtitleHeightFor(45, 2), 260);

  const RECT region = {300, 60, 700, 160};
  // Above: the bottom edge stays on the region's top, the growth stops at the screen's top.
  RECT above = {300, 34, 700, 60};
  RECT grown = SubtitleResizedRect(above, region, kWork, 78);
  RECT expected = {300, 0, 700, 60};
  EXPECT_TRUE(EqualRect(&grown, &expected)) << Str(grown);
  // Below: the top edge stays on the region's bottom and it grows down.
  RECT below = {300, 160, 700, 186};
  grown = SubtitleResizedRect(below, region, kWork, 78);
  expected = {300, 160, 700, 238};
  EXPECT_TRUE(EqualRect(&grown, &expected)) << Str(grown);
  // Shrinking keeps the bottom as well.
  RECT shrunk = SubtitleResizedRect(RECT{300, 0, 700, 60}, region, kWork, 26);
  expected = {300, 34, 700, 60};
  EXPECT_TRUE(EqualRect(&shrunk, &expected)) << Str(shrunk);
}

// WDA_EXCLUDEFROMCAPTURE from Windows 10 2004 (build 19041) on; before that the same value
// would act as WDA_MONITOR and black the subtitle out of every capture.
TEST(CaptureExclusionTest, OnlyFromWindows10Build19041On) {
  struct Case {
    OsVersion version;
    bool supported;
  };
  const Case cases[] = {
      {{6, 1, 7601}, false},   // 7
      {{6, 3, 9600}, false},   // 8.1
      {{10, 0, 18363}, false},  // 1909
      {{10, 0, 19040}, false},
      {{10, 0, 19041}, true},  // 2004
      {{10, 0, 19045}, true},
      {{10, 0, 22631}, true},  // 11
      {{0, 0, 0}, false},      // not known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExcludeFromCaptureSupported(c.version), c.supported)
        << c.version.major << "." << c.version.minor << "." << c.version.build;
  }
  // The system's own numbers, read at run time.
  const OsVersion running = RunningOsVersion();
  EXPECT_GE(running.major, 6u);
  EXPECT_GT(running.build, 0u);
}

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

const COLORREF kBackdrop = RGB(0x20, 0x90, 0x40);

// Pixels of that colour in the rows [top, bottom) of the window's rectangle r.
int CountPixels(const RECT& r, int top, int bottom, COLORREF color) {
  test::Capture shot(r);
  int n = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) n += shot.At(POINT{x, y}) == color;
  }
  return n;
}

class SubtitleWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
    SetRegion(RECT{300, 300, 900, 400});
  }

  static void SetRegion(const RECT& r) {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    config->conf().region() = Region(r.left, r.top, r.right, r.bottom);
  }
  static void SetStyle(const char* size, const char* color) {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    config->conf().effect().size(size);
    config->conf().effect().color(color);
  }

  // Created and shown as the controller does it.
  static HWND Open(ResultSubTitileWnd& wnd) {
    HWND h = wnd.Create(nullptr, L"Zavora翻译-字幕窗", WS_POPUP, kSubtitleExStyle);
    if (!h) return h;
    SetLayeredWindowAttributes(h, kSubtitleColorKey, kSubtitleAlpha, LWA_COLORKEY | LWA_ALPHA);
    wnd.PlaceAtRegion();
    ShowWindow(h, SW_SHOWNOACTIVATE);
    test::Pump(200);
    return h;
  }

  static TranslatorResult Line(const std::wstring& text) {
    TranslatorResult line;
    line.translation = text;
    return line;
  }

  static RECT Rect(HWND h) {
    RECT r = {};
    GetWindowRect(h, &r);
    return r;
  }
};

TEST_F(SubtitleWndTest, PixelsReadBackColourKeyTransparentTextInTheStyleColours) {
  struct StyleCase {
    const char* color;
    COLORREF bk;
    COLORREF text;
  };
  const StyleCase cases[] = {{"white", RGB(0, 0, 0), RGB(255, 255, 255)},
                             {"black", RGB(255, 255, 255), RGB(0, 0, 0)},
                             {"", RGB(255, 255, 255), RGB(0, 0, 0)}};
  test::Backdrop backdrop(RECT{200, 150, 1000, 500},
                          [](HDC dc, const RECT& rc) { test::FillColor(dc, rc, kBackdrop); });
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.color);
    SetStyle("middle", c.color);
    ResultSubTitileWnd wnd;
    HWND h = Open(wnd);
    ASSERT_NE(h, nullptr);
    RECT r = Rect(h);
    EXPECT_EQ(r.bottom, 300) << "the bottom edge sits on the region's top";
    EXPECT_EQ(r.right - r.left, 400);
    // Kept on top by its own placement, also over other topmost windows shown before it.
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(h, &key, &alpha, &flags));
    EXPECT_EQ(key, RGB(255, 0, 0));
    EXPECT_EQ(alpha, 153);
    EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));

    // Before the first translation the window is pure red: what lies under it shows.
    POINT mid = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    EXPECT_EQ(test::Capture(test::Desktop()).At(mid), kBackdrop);

    wnd.ShowHorizontalFixedFontSize(Line(L"zh-CHS:Hello 字幕"));
    test::Pump(300);
    test::Capture shot(r);
    // The corner is background, and some pixels carry the text colour. Without a compositor
    // Wine draws the layered window opaque, so the colours read back unblended.
    EXPECT_EQ(shot.At(POINT{r.left + 2, r.top + 2}), c.bk);
    EXPECT_GT(CountPixels(r, r.top, r.bottom, c.text), 30) << "no text drawn";
    if (c.color == std::string("white")) {
      std::wstring path = test::Capture(RECT{r.left - 40, r.top - 20, r.right + 40, 420})
                              .Save(L"live_subtitle_window.bmp");
      EXPECT_FALSE(path.empty());
    }
    wnd.Close(1);
    test::Pump(100);
  }
}

TEST_F(SubtitleWndTest, ResizedPerTextKeepsItsBottomAndShowsEveryLine) {
  SetStyle("middle", "white");
  ResultSubTitileWnd wnd;
  HWND h = Open(wnd);
  ASSERT_NE(h, nullptr);
  std::wstring text;
  // 22 characters fit on a line of the window: three lines, the last with 16.
  for (int i = 0; i < 60; ++i) text += static_cast<wchar_t>(L'一' + i);
  wnd.ResizeForText(SubtitleHeightFor(text.size()));
  wnd.ShowHorizontalFixedFontSize(Line(text));
  test::Pump(300);
  RECT r = Rect(h);
  EXPECT_EQ(r.bottom, 300);
  EXPECT_EQ(r.bottom - r.top, 78);
  // The third line is drawn too: the bottom third holds text pixels.
  EXPECT_GT(CountPixels(r, r.top + 56, r.bottom, RGB(255, 255, 255)), 20)
      << "the last wrapped line is clipped";
  test::Capture(r).Save(L"live_subtitle_three_lines.bmp");

  wnd.ResizeForText(SubtitleHeightFor(5));
  r = Rect(h);
  EXPECT_EQ(r.bottom, 300);
  EXPECT_EQ(r.bottom - r.top, 26);
  wnd.Close(1);
  test::Pump(100);
}

// Braces are text: the label shows them as they are. Read as mark-up, the pure red colour
// would make the "x" transparent (the colour key), the braces would vanish and every font size
// named would make a font.
TEST_F(SubtitleWndTest, TextIsPlainNotMarkUp) {
  SetStyle("big", "white");
  test::Backdrop backdrop(RECT{200, 150, 1000, 500},
                          [](HDC dc, const RECT& rc) { test::FillColor(dc, rc, kBackdrop); });
  ResultSubTitileWnd wnd;
  HWND h = Open(wnd);
  ASSERT_NE(h, nullptr);
  const std::wstring braces = L"{c #FFFF0000}xxxxxxxx{/c} {f 微软雅黑 50}{b}{a b}{n}";
  wnd.ResizeForText(wnd.HeightFor(braces.size()));
  wnd.ShowHorizontalFixedFontSize(Line(braces));
  test::Pump(300);
  ASSERT_NE(wnd.TextControl(), nullptr);
  EXPECT_EQ(std::wstring(wnd.TextControl()->GetText().GetData()), braces);
  EXPECT_STREQ(wnd.TextControl()->GetClass(), L"Label");
  RECT r = Rect(h);
  EXPECT_EQ(CountPixels(r, r.top, r.bottom, kBackdrop), 0) << "part of the text is transparent";
  EXPECT_GT(CountPixels(r, r.top, r.bottom, RGB(255, 255, 255)), 200) << "the braces are drawn";
  test::Capture(r).Save(L"live_subtitle_braces.bmp");

  // Whatever the texts say and however long they are, the window draws with its one font: the
  // label keeps the font id and the paint manager the same live font handle behind it.
  const int fontId = wnd.TextControl()->GetFont();
  HFONT font = wnd.PaintManager().GetFont(fontId);
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
  for (int i = 0; i < 500; ++i) {
    std::wstring text = L"{f 微软雅黑 " + std::to_wstring(10 + i) + L"}" +
                        std::wstring(static_cast<size_t>(1 + i % 70), L'y') + L"{/f}";
    wnd.ResizeForText(wnd.HeightFor(text.size()));
    wnd.ShowHorizontalFixedFontSize(Line(text));
    if (i % 50 == 0) test::Pump(20);
    ASSERT_EQ(wnd.TextControl()->GetFont(), fontId) << i;
    ASSERT_EQ(wnd.PaintManager().GetFont(fontId), font) << i;
  }
  test::Pump(100);
  EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT)) << "the font was deleted";
  wnd.Close(1);
  test::Pump(100);
}

// The rows and columns of the window's rectangle that hold the colour: their extent.
SIZE InkExtent(const RECT& r, COLORREF color) {
  test::Capture shot(r);
  int top = r.bottom, bottom = r.top - 1, left = r.right, right = r.left - 1;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (shot.At(POINT{x, y}) != color) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return SIZE{std::max(0, right - left + 1), std::max(0, bottom - top + 1)};
}

// "big" draws the text at twice the size of "middle", and the window is as much higher for the
// same text; a word the style window never writes counts as big.
TEST_F(SubtitleWndTest, BigShowsTheTextTwiceAsLargeAsMiddle) {
  test::Backdrop backdrop(RECT{200, 150, 1000, 500},
                          [](HDC dc, const RECT& rc) { test::FillColor(dc, rc, kBackdrop); });
  struct SizeCase {
    const char* size;
    int lineHeight;  // one line of text
    int wrappedHeight;  // 25 characters
    const wchar_t* shot;
  };
  const SizeCase cases[] = {
      {"middle", 26, 52, L"live_subtitle_middle.bmp"},
      {"big", 52, 156, L"live_subtitle_big.bmp"},
      {"large", 52, 156, nullptr},
  };
  const std::wstring text = L"字幕 Subtle";
  SIZE ink[3] = {};
  for (int i = 0; i < 3; ++i) {
    const SizeCase& c = cases[i];
    SCOPED_TRACE(c.size);
    SetStyle(c.size, "white");
    test::LogCapture log;
    ResultSubTitileWnd wnd;
    HWND h = Open(wnd);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Rect(h).bottom - Rect(h).top, c.lineHeight) << "placed one line high";
    EXPECT_EQ(wnd.HeightFor(25), c.wrappedHeight);
    wnd.ResizeForText(wnd.HeightFor(text.size()));
    wnd.ShowHorizontalFixedFontSize(Line(text));
    test::Pump(300);
    RECT r = Rect(h);
    EXPECT_EQ(r.bottom, 300) << "the bottom edge stays on the region's top";
    EXPECT_EQ(r.bottom - r.top, c.lineHeight);
    EXPECT_TRUE(log.Contains("no font for size " + std::to_string(18 * c.lineHeight / 26)));
    ink[i] = InkExtent(r, RGB(255, 255, 255));
    EXPECT_GT(ink[i].cy, 0) << "no text drawn";
    if (c.shot) test::Capture(RECT{r.left - 40, r.top - 20, r.right + 40, 320}).Save(c.shot);
    wnd.Close(1);
    test::Pump(100);
  }
  // The same text, drawn twice as wide and twice as high (within a few pixels of rounding).
  EXPECT_NEAR(ink[1].cx, 2 * ink[0].cx, 6) << ink[0].cx << " wide at middle";
  EXPECT_NEAR(ink[1].cy, 2 * ink[0].cy, 4) << ink[0].cy << " high at middle";
  EXPECT_EQ(ink[2].cx, ink[1].cx);
  EXPECT_EQ(ink[2].cy, ink[1].cy);
}

// The subtitle stands over a game or a video: shown, resized and placed again for each text,
// it leaves the focus where it was. (A press on it cannot be checked here: Wine activates a
// window on a caption press whatever its styles and its WM_MOUSEACTIVATE answer say.)
TEST_F(SubtitleWndTest, ShownAndResizedItLeavesTheFocusWhereItWas) {
  SetStyle("middle", "white");
  HWND app = test::FocusedWindow(RECT{100, 450, 600, 700});
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(GetForegroundWindow(), app);
  ResultSubTitileWnd wnd;
  HWND h = Open(wnd);
  ASSERT_NE(h, nullptr);
  const std::wstring text(45, L'x');
  wnd.ResizeForText(wnd.HeightFor(text.size()));
  wnd.ShowHorizontalFixedFontSize(Line(text));
  wnd.PlaceAtRegion();
  test::Pump(200);
  EXPECT_EQ(Rect(h).bottom - Rect(h).top, 78);
  EXPECT_EQ(GetForegroundWindow(), app) << "the subtitle took the focus";
  wnd.Close(1);
  DestroyWindow(app);
  test::Pump(100);
}

TEST_F(SubtitleWndTest, DraggedOntoTheRegionByRealMouseItIsMovedOut) {
  SetStyle("middle", "white");
  test::LogCapture log;
  ResultSubTitileWnd wnd;
  HWND h = Open(wnd);
  ASSERT_NE(h, nullptr);
  wnd.ShowHorizontalFixedFontSize(Line(L"zh-CHS:drag me"));
  test::Pump(200);
  RECT r = Rect(h);
  // A drag elsewhere moves it where the user wants.
  POINT grab = {r.left + 100, r.top + 13};
  test::SlowDrag(grab, POINT{grab.x - 150, grab.y - 100});
  test::PumpUntil([&] { return Rect(h).top == r.top - 100; }, 3000);
  RECT moved = Rect(h);
  EXPECT_EQ(moved.left, r.left - 150);
  EXPECT_EQ(moved.top, r.top - 100);

  // Dropped with its middle inside the region: it leaves by the shortest way.
  grab = {moved.left + 200, moved.top + 13};
  test::SlowDrag(grab, POINT{600, 330});
  test::PumpUntil([&] { return Rect(h).top != moved.top && !SubtitleOverlaps(Rect(h), RECT{300, 300, 900, 400}); }, 3000);
  RECT after = Rect(h);
  EXPECT_FALSE(SubtitleOverlaps(after, RECT{300, 300, 900, 400})) << Str(after);
  EXPECT_EQ(after.bottom, 300) << "the shortest way out is up: " << Str(after);
  EXPECT_TRUE(log.Contains("begin dragging"));
  wnd.Close(1);
  test::Pump(100);
}

}  // namespace
