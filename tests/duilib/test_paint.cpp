#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "test_util.h"

using namespace DuiLib;
using namespace duitest;

namespace {

// Compares red, green and blue separately and ignores the top byte. The tolerance absorbs rounding
// in alpha blending, where 0x7F and 0x80 are equally good halves.
bool Near(DWORD rgb, DWORD want, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    int a = (rgb >> shift) & 0xFF, b = (want >> shift) & 0xFF;
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

std::string Hex(DWORD v) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%06lx", static_cast<unsigned long>(v));
  return buf;
}

struct PixelCase {
  int x, y;  // client point
  DWORD rgb;
  const char* what;
};

// The window's pixels as on the screen now, read by client point.
std::function<DWORD(int, int)> ScreenOf(HWND hwnd) {
  RECT wr;
  ::GetWindowRect(hwnd, &wr);
  auto px = std::make_shared<std::vector<DWORD>>(CaptureScreen(wr));
  return [px, wr](int x, int y) { return PixelAt(*px, wr, wr.left + x, wr.top + y); };
}

void ExpectPixels(const std::function<DWORD(int, int)>& at, std::initializer_list<PixelCase> cases) {
  for (const auto& c : cases) {
    EXPECT_TRUE(Near(at(c.x, c.y), c.rgb)) << c.what << ": " << Hex(at(c.x, c.y));
  }
}

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestSkins(); }
};

TEST_F(PaintTest, ImagesFromFilesAndBitmapsAreDrawn) {
  TestWindow w(L"paint.xml");
  ASSERT_TRUE(w.Open(300, 300));
  HWND hwnd = w.GetHWND();
  // As the region selector makes its images: bitmaps compatible with the window's DC, the
  // dimming layer filled by DrawColor and registered with alpha.
  HDC wdc = ::GetDC(hwnd);
  HDC mem = ::CreateCompatibleDC(wdc);
  HBITMAP snap = ::CreateCompatibleBitmap(wdc, 40, 40);
  HBITMAP mask = ::CreateCompatibleBitmap(wdc, 100, 100);
  HGDIOBJ old = ::SelectObject(mem, snap);
  HBRUSH brush = ::CreateSolidBrush(RGB(0, 128, 255));
  RECT all40 = {0, 0, 40, 40};
  ::FillRect(mem, &all40, brush);
  ::DeleteObject(brush);
  ::SelectObject(mem, mask);
  CRenderEngine::DrawColor(mem, RECT{0, 0, 100, 100}, 0x99000000);
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  ::ReleaseDC(hwnd, wdc);
  ASSERT_NE(w.pm.AddImage(L"img_snap", snap, 40, 40, false), nullptr);
  ASSERT_NE(w.pm.AddImage(L"img_mask", mask, 100, 100, true), nullptr);
  w.pm.FindControl(L"snap")->SetBkImage(L"img_snap");
  w.pm.FindControl(L"mask")->SetBkImage(L"file='img_mask' scale9='20,20,30,30' hole='true'");
  ::UpdateWindow(hwnd);
  PumpFor(100);

  auto at = ScreenOf(hwnd);
  ExpectPixels(at, {
      {5, 5, 0xFF0000, "opaque half of the PNG"},
      {15, 5, 0x7F7FFF, "half-transparent blue over white"},
      {25, 5, 0xFFFFFF, "beside the PNG"},
      {30, 35, 0xFF0000, "source part stretched"},
      {70, 20, 0x0080FF, "bitmap without alpha"},
      {105, 5, 0x666666, "dimmed corner: 60% black over white"},
      {185, 50, 0x666666, "dimmed right edge"},
      {150, 85, 0x666666, "dimmed bottom edge"},
      {150, 50, 0xFFFFFF, "the hole is left undrawn"},
      {121, 21, 0xFFFFFF, "hole corner"},
  });
  int green = 0;
  for (int y = 50; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) green += at(x, y) == 0x00FF00;
  }
  EXPECT_GT(green, 20) << "mark-up colour of the text";

  ::DestroyWindow(hwnd);
  ::DeleteObject(snap);
  ::DeleteObject(mask);
}

// At 144 DPI the skin's 96-DPI lengths, an image's dest and nine-patch corners, and mark-up
// fonts are 1.5 times as large, and a stretched image is filtered, not repeated pixel by pixel.
TEST_F(PaintTest, ImagesCornersAndFontsScaleWithTheManagerDpi) {
  TestWindow w(L"paint.xml");
  w.pm.SetDpi(144);
  ASSERT_TRUE(w.Open(300, 300));
  HWND hwnd = w.GetHWND();
  RECT client;
  ::GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 150);
  HDC wdc = ::GetDC(hwnd);
  HDC mem = ::CreateCompatibleDC(wdc);
  HBITMAP mask = ::CreateCompatibleBitmap(wdc, 100, 100);
  HGDIOBJ old = ::SelectObject(mem, mask);
  CRenderEngine::DrawColor(mem, RECT{0, 0, 100, 100}, 0x99000000);
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  ::ReleaseDC(hwnd, wdc);
  ASSERT_NE(w.pm.AddImage(L"img_mask", mask, 100, 100, true), nullptr);
  w.pm.FindControl(L"mask")->SetBkImage(L"file='img_mask' scale9='20,20,30,30' hole='true'");
  w.pm.FindControl(L"snap")->SetBkImage(L"file='img/quad.png' dest='10,10,30,20'");
  ::InvalidateRect(hwnd, nullptr, FALSE);
  ::UpdateWindow(hwnd);
  PumpFor(100);

  auto at = ScreenOf(hwnd);
  ExpectPixels(at, {
      {7, 7, 0xFF0000, "opaque half of the PNG, 30 x 15 now"},
      {25, 12, 0x7F7FFF, "half-transparent half"},
      {35, 7, 0xFFFFFF, "beside the PNG"},
      {95, 22, 0xFF0000, "dest 10,10,30,20 is 15,15,45,30 of the control at 75,0"},
      {115, 27, 0x7F7FFF, "right half of the image at its scaled dest"},
      {85, 12, 0xFFFFFF, "above the scaled dest"},
      {175, 60, 0x666666, "left band 30 wide: the 20-pixel corner scaled"},
      {185, 60, 0xFFFFFF, "the hole starts at 30"},
      {250, 100, 0xFFFFFF, "hole up to 45 from the bottom right"},
      {260, 110, 0x666666, "bottom right corner 45 wide"},
  });
  // Where the two halves meet (source x 10 at x 15), a filtered stretch mixes them.
  DWORD edge = at(14, 7);
  EXPECT_FALSE(Near(edge, 0xFF0000, 12) || Near(edge, 0x7F7FFF, 12))
      << "no filtering at the edge: " << Hex(edge);
  // The mark-up's 40-pixel font is 60 pixels: its capitals are over 36 rows high.
  int rows = 0;
  for (int y = 75; y < 150; ++y) {
    bool green = false;
    for (int x = 0; x < 150 && !green; ++x) green = at(x, y) == 0x00FF00;
    rows += green;
  }
  EXPECT_GT(rows, 36) << "the mark-up font was not scaled";
  ::DestroyWindow(hwnd);
  ::DeleteObject(mask);
}

// Lengths the skin leaves to the toolkit scale like the skin's own; lengths the skin gives are
// scaled once.
TEST_F(PaintTest, ToolkitDefaultLengthsScaleWithTheManagerDpi) {
  TestWindow w(
      L"<Window size='200,100'><VerticalLayout>"
      L"<Combo name='plain' height='30'><ListLabelElement name='item' text='a'/></Combo>"
      L"<Combo name='set' height='30' itemheight='20' dropheight='100' textpadding='2,0,2,0'/>"
      L"<Edit name='edit' height='30'/><Edit name='padded' height='30' textpadding='2,0,2,0'/>"
      L"</VerticalLayout></Window>");
  w.pm.SetDpi(144);
  ASSERT_TRUE(w.Open(300, 300));
  auto* plain = static_cast<CComboUI*>(w.pm.FindControl(L"plain"));
  auto* set = static_cast<CComboUI*>(w.pm.FindControl(L"set"));
  EXPECT_EQ(plain->GetItemHeight(), 39);
  EXPECT_EQ(plain->GetDropHeight(), 360);
  EXPECT_EQ(plain->GetItemTextPadding().left, 9);
  EXPECT_EQ(static_cast<CLabelUI*>(w.pm.FindControl(L"item"))->GetTextPadding().left, 9);
  EXPECT_EQ(set->GetItemHeight(), 30);
  EXPECT_EQ(set->GetDropHeight(), 150);
  EXPECT_EQ(static_cast<CEditUI*>(w.pm.FindControl(L"edit"))->GetTextPadding().left, 6);
  EXPECT_EQ(static_cast<CEditUI*>(w.pm.FindControl(L"padded"))->GetTextPadding().left, 3);
  EXPECT_EQ(w.pm.FindControl(L"set")->GetHeight(), 45);
  ::DestroyWindow(w.GetHWND());
}

TEST_F(PaintTest, LayeredWindowKeysOutItsKeyColour) {
  // The blue window must open first: both are made topmost at the same place, and the later one
  // ends up above.
  TestWindow back(L"<Window size='100,50'><Container bkcolor='#FF0000FF'/></Window>");
  ASSERT_TRUE(back.Open(600, 300));
  TestWindow layered(
      L"<Window size='100,50'><HorizontalLayout><Control bkcolor='#FFFF0000'/>"
      L"<Control bkcolor='#FF00FF00'/></HorizontalLayout></Window>");
  // A layered window stays invisible until its attributes are set, so the callback sets them
  // before the window is shown. Red is the key colour, and 153 gives the rest 60% opacity.
  ASSERT_TRUE(layered.Open(600, 300, WS_EX_TOOLWINDOW | WS_EX_LAYERED, nullptr, [](HWND h) {
    ::SetLayeredWindowAttributes(h, RGB(255, 0, 0), 153, LWA_COLORKEY | LWA_ALPHA);
  }));
  ::UpdateWindow(layered.GetHWND());
  PumpFor(200);
  RECT wr;
  ::GetWindowRect(layered.GetHWND(), &wr);
  std::vector<DWORD> px = CaptureScreen(wr);
  // The two controls share the 100 pixels of width, so x = 25 lies in the red half and x = 75 in
  // the green one.
  DWORD keyed = PixelAt(px, wr, wr.left + 25, wr.top + 25);
  DWORD drawn = PixelAt(px, wr, wr.left + 75, wr.top + 25);
  EXPECT_TRUE(Near(keyed, 0x0000FF)) << "key colour shows the window below: " << Hex(keyed);
  // Without a compositor the alpha is not blended; with one, 60% green over blue.
  EXPECT_TRUE(Near(drawn, 0x00FF00) || Near(drawn, 0x009966, 4)) << Hex(drawn);
  ::DestroyWindow(layered.GetHWND());
  ::DestroyWindow(back.GetHWND());
}

TEST_F(PaintTest, TextWrapsOnlyWithWordBreak) {
  // One long link in a narrow text: wrapped, its pieces lie on several lines.
  TestWindow w(
      L"<Window size='120,200'><VerticalLayout bkcolor='#FFFFFFFF'>"
      L"<Text name='wrap' height='100' text='{a u}一二三四五六七八九十一二三四五六七八九十{/a}'/>"
      L"<Text name='line' height='100' wordbreak='false' text='{a u}一二三四五六七八九十一二三四五六七八九十{/a}'/>"
      L"</VerticalLayout></Window>");
  ASSERT_TRUE(w.Open(700, 100));
  ::UpdateWindow(w.GetHWND());
  // Returns how many different top edges the link's pieces have, which is the number of lines. The
  // right edge is checked only for wrapped text, since a single unbroken line may run past the 120
  // pixels.
  auto lines = [&](const wchar_t* name, bool wraps) {
    std::vector<LONG> tops;
    for (const TLinkRect& l : static_cast<CTextUI*>(w.pm.FindControl(name))->GetLinkRects()) {
      if (std::find(tops.begin(), tops.end(), l.rc.top) == tops.end()) tops.push_back(l.rc.top);
      if (wraps) EXPECT_LE(l.rc.right, 120) << "wrapped pieces stay inside the control";
    }
    return tops.size();
  };
  EXPECT_GE(lines(L"wrap", true), 2u);
  EXPECT_EQ(lines(L"line", false), 1u);
  ::DestroyWindow(w.GetHWND());
}

// A long text is laid out only as far as its box reaches, in time that grows with its length
// alone: a megabyte paints at once, whatever its shape, and no piece lies below the box. Once
// every line re-measured and copied the rest of the text, and a megabyte took minutes.
TEST_F(PaintTest, LongTextStopsAtTheBottomOfItsBox) {
  TestWindow w(
      L"<Window size='300,200'><VerticalLayout bkcolor='#FFFFFFFF'>"
      L"<Text name='long' height='60'/><Control/></VerticalLayout></Window>");
  ASSERT_TRUE(w.Open(700, 100));
  auto* text = static_cast<CTextUI*>(w.pm.FindControl(L"long"));
  const size_t kSize = 1000000;
  auto repeat = [&](const std::wstring& unit) {
    std::wstring out;
    while (out.size() < kSize) out += unit;
    return out;
  };
  const struct {
    const char* name;
    std::wstring body;
  } cases[] = {
      {"words", repeat(L"lorem ipsum ")},
      {"no space", std::wstring(kSize, L'x')},
      {"short lines", repeat(L"abcdefghi\n")},
      {"wide characters", repeat(L"一二三四五六七八九十")},
      {"braces", repeat(L"{")},
      {"unclosed tags", repeat(L"{a ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ULONGLONG start = ::GetTickCount64();
    text->SetText((L"{a u}" + c.body + L"{/a}").c_str());
    ::InvalidateRect(w.GetHWND(), nullptr, TRUE);
    ::UpdateWindow(w.GetHWND());
    EXPECT_LT(::GetTickCount64() - start, 3000u) << "a megabyte froze the window";
    const RECT& box = text->GetPos();
    const auto& rects = text->GetLinkRects();
    EXPECT_FALSE(rects.empty());
    for (const TLinkRect& l : rects) EXPECT_LT(l.rc.top, box.bottom) << "laid out below the box";
  }
  ::DestroyWindow(w.GetHWND());
}

// A line holding more characters than one measurement takes still runs to the box's edge.
TEST_F(PaintTest, AWideBoxFillsItsLinesWithManyCharacters) {
  TestWindow w(
      L"<Window size='1800,100'><VerticalLayout bkcolor='#FFFFFFFF'>"
      L"<Text name='wide' height='60'/></VerticalLayout></Window>");
  ASSERT_TRUE(w.Open(0, 100));
  auto* text = static_cast<CTextUI*>(w.pm.FindControl(L"wide"));
  text->SetText((L"{a u}" + std::wstring(3000, L'i') + L"{/a}").c_str());
  ::InvalidateRect(w.GetHWND(), nullptr, TRUE);
  ::UpdateWindow(w.GetHWND());
  const auto& rects = text->GetLinkRects();
  ASSERT_GE(rects.size(), 2u);
  const RECT& box = text->GetPos();
  // The first line ends within a few characters of the edge.
  EXPECT_GT(rects[0].rc.right, box.right - 20) << rects[0].rc.right << " of " << box.right;
  EXPECT_LE(rects[0].rc.right, box.right);
  EXPECT_GT(rects[1].rc.top, rects[0].rc.top);
  ::DestroyWindow(w.GetHWND());
}

TEST(DrawInfo, ParsesImageDescriptions) {
  TDrawInfo d;
  ASSERT_TRUE(CRenderEngine::ParseDrawInfo(L"file='img_mask' scale9='1,2,3,4' hole='true'", &d));
  EXPECT_EQ(d.sFile, L"img_mask");
  // Each side gets its own decimal place, 1 + 20 + 300 + 4000, so one comparison also catches
  // swapped sides.
  EXPECT_EQ(d.rcScale9.left + d.rcScale9.top * 10 + d.rcScale9.right * 100 + d.rcScale9.bottom * 1000, 4321);
  EXPECT_TRUE(d.bHole);
  ASSERT_TRUE(CRenderEngine::ParseDrawInfo(L"result/float_play.png", &d));
  EXPECT_EQ(d.sFile, L"result/float_play.png");
  // The same TDrawInfo still held a true bHole from the first call, so parsing has to reset fields
  // the description leaves out.
  EXPECT_FALSE(d.bHole);
  ASSERT_TRUE(CRenderEngine::ParseDrawInfo(L"file=\"a.png\" source='0,0,5,5' dest='1,1,4,4' fade='128'", &d));
  EXPECT_EQ(d.rcSource.right, 5);
  EXPECT_EQ(d.rcDest.left, 1);
  EXPECT_EQ(d.uFade, 128);
  // In order: empty text, three numbers instead of four, an unclosed quote, no file, and a fade
  // that is too large.
  const wchar_t* bad[] = {L"", L"file='a.png' scale9='1,2,3'", L"file='a.png", L"scale9='1,2,3,4'",
                          L"file='a.png' fade='300'"};
  for (const wchar_t* b : bad) EXPECT_FALSE(CRenderEngine::ParseDrawInfo(b, &d)) << b - bad[0];
}

TEST(Values, ParseColoursAndRects) {
  DWORD c = 0;
  EXPECT_TRUE(ParseColor(L"#99000000", &c));
  EXPECT_EQ(c, 0x99000000u);
  // Six digits carry no alpha, and the colour becomes opaque.
  EXPECT_TRUE(ParseColor(L"#00FF00", &c));
  EXPECT_EQ(c, 0xFF00FF00u);
  EXPECT_TRUE(ParseColor(L"0x12345678", &c));
  EXPECT_EQ(c, 0x12345678u);
  for (const wchar_t* bad : {L"", L"#12345", L"#GG000000", L"red", L"#1234567890"}) {
    EXPECT_FALSE(ParseColor(bad, &c));
  }
  RECT rc;
  // Spaces around the numbers and negative values are accepted, but the count must be exactly
  // four.
  EXPECT_TRUE(ParseRect(L" 1, -2,3 ,4 ", &rc));
  EXPECT_EQ(rc.top, -2);
  EXPECT_FALSE(ParseRect(L"1,2,3", &rc));
  EXPECT_FALSE(ParseRect(L"1,2,3,4,5", &rc));
}

TEST(Strings, DuiStringBasics) {
  CDuiString s(L"abc");
  s += L"def";
  EXPECT_EQ(s, L"abcdef");
  EXPECT_EQ(s.GetLength(), 6);
  EXPECT_EQ(s.Mid(2, 2), L"cd");
  EXPECT_EQ(s.Find(L"de"), 3);
  EXPECT_EQ(s.Find(L'z'), -1);
  CDuiString f;
  f.Format(L"file='%s' scale9='%d,%d,%d,%d'", L"img_mask", 1, 2, 3, 4);
  EXPECT_EQ(f, L"file='img_mask' scale9='1,2,3,4'");
  EXPECT_TRUE(CDuiString().IsEmpty());
  // A null pointer makes an empty string, and the conversion still yields a readable pointer.
  EXPECT_STREQ(static_cast<LPCTSTR>(CDuiString(nullptr)), L"");
}

}  // namespace
