// The capture: the grabbed frame's pixels equal a pattern drawn on the screen, at the DPI of
// the run (ctest runs this program at 96 and at 144 DPI); the capture area's rules as a table;
// the capture ids and what a full translation queue does to frames.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config_manager.h"
#include "live/live_util.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/result_capture.h"
#include "ui/result_wnd.h"

namespace {

// A pattern no two neighbouring pixels share; drawn pixel by pixel through a DIB.
COLORREF PatternAt(int x, int y) {
  return RGB((x * 7 + y * 3) & 0xFF, (y * 11 + x) & 0xFF, (x * y + 5) & 0xFF);
}

void PaintPattern(HDC dc, const RECT& rc) {
  const int w = rc.right - rc.left;
  const int h = rc.bottom - rc.top;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> bits(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      COLORREF c = PatternAt(x, y);
      bits[static_cast<size_t>(y) * w + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  }
  SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bits.data(), &info, DIB_RGB_COLORS);
}

class CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the client's manifest declares it: every coordinate is physical.
    SetProcessDPIAware();
  }
  static void SetRegion(const RECT& r) {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    config->conf().region() = Region(r.left, r.top, r.right, r.bottom);
  }
  static int Dpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
  }
};

TEST_F(CaptureTest, RunsAtTheExpectedDpiWithPhysicalMetrics) {
  const char* expected = std::getenv("ZAVORA_EXPECT_DPI");
  EXPECT_EQ(Dpi(), expected ? std::atoi(expected) : 96);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
}

TEST_F(CaptureTest, CutOutPixelsEqualThePatternDrawnThere) {
  // The window's left edge at an odd x, so that rows of the grab are padded.
  const RECT window = {101, 150, 101 + 613, 150 + 211};
  test::Backdrop pattern(window, PaintPattern);
  test::Pump(300);

  struct Case {
    const char* name;
    RECT region;  // screen, physical
  };
  const Case cases[] = {
      {"whole window", window},
      {"odd width inside", {120, 170, 120 + 333, 170 + 57}},
      {"one row", {101, 200, 101 + 613, 201}},
      {"partly off the left of the screen", {-40, 160, 300, 190}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT area = CaptureArea(c.region, VirtualScreen());
    std::optional<Frame> frame = GrabScreen(area);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(EqualRect(&frame->rect, &area));
    const std::string& cut = frame->pixels;
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    ASSERT_EQ(cut.size(), static_cast<size_t>(w) * h * 3);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(cut.data()) + (static_cast<size_t>(y) * w + x) * 3;
        const int sx = area.left + x;
        const int sy = area.top + y;
        const bool inWindow = sx >= window.left && sx < window.right && sy >= window.top &&
                              sy < window.bottom;
        if (!inWindow) continue;
        COLORREF want = PatternAt(sx - window.left, sy - window.top);
        wrong += RGB(p[2], p[1], p[0]) != want;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels differ from the drawn pattern";
  }
  if (Dpi() == 96) test::Capture(window).Save(L"live_capture_pattern.bmp");
}

// The capture covers every monitor, as the selector does: a region on the second one is grabbed
// with its pixels, not cut away as off the screen. (ctest runs this program on one monitor and
// on two; on one there is nothing to grab there.)
TEST_F(CaptureTest, ARegionOnTheSecondMonitorIsGrabbed) {
  const char* monitors = std::getenv("ZAVORA_EXPECT_MONITORS");
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), monitors ? std::atoi(monitors) : 1);
  if (GetSystemMetrics(SM_CMONITORS) < 2) GTEST_SKIP() << "one monitor on this display";
  const RECT virtualScreen = VirtualScreen();
  EXPECT_EQ(virtualScreen.right - virtualScreen.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_GT(virtualScreen.right, GetSystemMetrics(SM_CXSCREEN)) << "the second monitor is right";
  const RECT window = {1400, 100, 1400 + 301, 100 + 97};
  test::Backdrop pattern(window, PaintPattern);
  test::Pump(300);
  const RECT area = CaptureArea(window, virtualScreen);
  ASSERT_TRUE(EqualRect(&area, &window)) << area.left << "," << area.top << "," << area.right;
  std::optional<Frame> grabbed = GrabScreen(area);
  ASSERT_TRUE(grabbed.has_value());
  const std::string& frame = grabbed->pixels;
  const int w = window.right - window.left;
  int wrong = 0;
  for (int y = 0; y < window.bottom - window.top; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(frame.data()) +
                      (static_cast<size_t>(y) * w + x) * 3;
      wrong += RGB(p[2], p[1], p[0]) != PatternAt(x, y);
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels differ from the pattern on the second monitor";
}

TEST(GrabScreenTest, AnEmptyAreaIsNoFrame) {
  for (const RECT& area : {RECT{10, 10, 10, 20}, RECT{10, 10, 20, 10}, RECT{20, 10, 10, 20}}) {
    test::LogCapture log;
    EXPECT_FALSE(GrabScreen(area).has_value());
    EXPECT_TRUE(log.Contains("param is invalid"));
  }
}

TEST(CaptureAreaTest, OnlyTheOnScreenPartAndNothingTooThin) {
  const RECT screen = {0, 0, 1280, 800};
  struct Case {
    RECT region;
    RECT area;
    bool thin;
  };
  const Case cases[] = {
      {{100, 100, 500, 160}, {100, 100, 500, 160}, false},
      {{-50, 700, 100, 900}, {0, 700, 100, 800}, false},
      {{1300, 0, 1400, 50}, {0, 0, 0, 0}, true},  // left outside by a monitor change
      {{0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {{0, 100, 1280, 101}, {0, 100, 1280, 101}, true},
      {{0, 100, 1280, 113}, {0, 100, 1280, 113}, false},
      {{0, 100, 1280, 107}, {0, 100, 1280, 107}, true},
  };
  for (const Case& c : cases) {
    RECT area = CaptureArea(c.region, screen);
    EXPECT_TRUE(EqualRect(&area, &c.area)) << area.left << "," << area.top << "," << area.right
                                           << "," << area.bottom;
    EXPECT_EQ(CaptureAreaTooThin(area), c.thin);
  }
}

// The result window's translator has no worker in this program: frames stay queued.
TEST_F(CaptureTest, IdsRiseByOnePerFrameAndAFullQueueDropsFramesWithTheirIds) {
  test::Backdrop pattern(RECT{200, 200, 600, 260}, PaintPattern);
  test::Pump(200);
  ResultWnd* result = ResultWnd::Instance();
  test::LogCapture log;

  SetRegion(RECT{0, 0, 0, 0});
  const int before = result->LastCaptureId();
  ASSERT_TRUE(result->CaptureFrame());
  EXPECT_TRUE(log.Contains("param is invalid"));
  EXPECT_EQ(result->LastCaptureId(), before) << "a refused region uses no id";

  const RECT thin = {0, 300, 1280, 301};
  SetRegion(thin);
  ASSERT_TRUE(result->CaptureFrame());
  EXPECT_TRUE(log.Contains("region 1280x1 is too thin to recognise"));
  EXPECT_EQ(result->LastCaptureId(), before);

  const RECT region = {200, 200, 600, 260};
  SetRegion(region);
  for (int i = 1; i <= 4; ++i) {
    log.Clear();
    ASSERT_TRUE(result->CaptureFrame());
    EXPECT_EQ(result->LastCaptureId(), before + i);
    // Three frames wait; the fourth is refused and its id stays used.
    EXPECT_EQ(log.Contains("do translate failed"), i == 4) << i;
    EXPECT_EQ(log.Contains("translate queue full"), i == 4) << i;
  }
  // Starting translation drops the waiting frames: the next one is accepted, two ids above the
  // last accepted.
  result->GetTranslator().Reset();
  log.Clear();
  ASSERT_TRUE(result->CaptureFrame());
  EXPECT_EQ(result->LastCaptureId(), before + 5);
  EXPECT_FALSE(log.Contains("do translate failed"));
  result->GetTranslator().Reset();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A region that cannot be read stays so until another one is selected: its frames are refused
// twice a second, but said once, then once per kCaptureFailLogEvery frames; a new region is
// said at once.
TEST_F(CaptureTest, RefusedRegionsAreLoggedOnceThenEveryNthFrame) {
  ResultWnd* result = ResultWnd::Instance();
  struct Case {
    const char* name;
    RECT region;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", {5, 5, 5, 5}, {"param is invalid: region 5,5,5,5"}},
      // Right of every monitor (on one monitor the left of a second one).
      {"off the desktop", {VirtualScreen().right + 20, 10, VirtualScreen().right + 120, 60},
       {"param is invalid: region " + std::to_string(VirtualScreen().right + 20) + ",10," +
        std::to_string(VirtualScreen().right + 120) + ",60"}},
      {"too thin", {0, 310, 1280, 311}, {"region 1280x1 is too thin to recognise"}},
      {"too thin, another", {0, 320, 1280, 323}, {"region 1280x3 is too thin to recognise"}},
  };
  const int before = result->LastCaptureId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRegion(c.region);
    test::LogCapture log;
    const int frames = 2 * kCaptureFailLogEvery + 1;
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(result->CaptureFrame());
      if (i == 0) {
        for (const std::string& line : c.lines) EXPECT_EQ(Count(log.Text(), line), 1u) << line;
      }
    }
    // Frames 0, N and 2N.
    for (const std::string& line : c.lines) EXPECT_EQ(Count(log.Text(), line), 3u) << line;
  }
  EXPECT_EQ(result->LastCaptureId(), before) << "a refused region uses no id";

  // A readable frame in between: the same refused region is said again at once.
  test::Backdrop pattern(RECT{200, 200, 600, 260}, PaintPattern);
  test::Pump(200);
  const RECT good = {200, 200, 600, 260};
  SetRegion(good);
  ASSERT_TRUE(result->CaptureFrame());
  EXPECT_EQ(result->LastCaptureId(), before + 1);
  const RECT thin = cases[3].region;
  SetRegion(thin);
  test::LogCapture log;
  ASSERT_TRUE(result->CaptureFrame());
  EXPECT_TRUE(log.Contains("region 1280x3 is too thin to recognise"));
  result->GetTranslator().Reset();
}

}  // namespace
