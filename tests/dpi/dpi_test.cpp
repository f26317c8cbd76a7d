// Every window at the system DPI (the prefix's LogPixels: 96, 144 or 192) against the same window
// built at 96 DPI in this process: its size is the 96-DPI size times the scale, every text is
// drawn with a scaled font, its picture shrunk back matches the 96-DPI picture (nothing clipped
// or left at 96-DPI size), and real clicks on its scaled buttons work. The screenshots are kept
// as dpi_<window>_<dpi>.bmp.
#include "dialog_env.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "logic/translator.h"
#include "support/screenshot.h"
#include "ui/common_msgbox2_wnd.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/common_region_wnd.h"
#include "ui/login_wnd.h"
#include "ui/main_contact_wnd.h"
#include "ui/main_effect_wnd.h"
#include "ui/main_hotkey_wnd.h"
#include "ui/main_login_wnd.h"
#include "ui/main_logout_wnd.h"
#include "ui/main_noupdate_wnd.h"
#include "ui/main_settings_wnd.h"
#include "ui/main_update_wnd.h"
#include "ui/main_user_wnd.h"
#include "ui/main_wnd.h"
#include "ui/result_float_wnd.h"
#include "ui/result_subtitle_place.h"
#include "ui/result_subtitle_wnd.h"
#include "ui/ui_dialog.h"
#include "ui_input.h"

namespace {

using test::Pump;
using test::PumpUntil;

// The process declares system DPI awareness, as the client's manifest does.
class DpiAwareEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetProcessDPIAware(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DpiAwareEnvironment);

UINT ExpectedDpi() {
  const char* e = std::getenv("ZAVORA_EXPECT_DPI");
  return e ? static_cast<UINT>(std::atoi(e)) : 96u;
}

// What a window looks like: its client area as the toolkit paints it.
struct Look {
  int w = 0, h = 0;
  std::vector<DWORD> px;  // top-down 0x00RRGGBB
};

Look Render(HWND wnd, DuiLib::CPaintManagerUI& pm) {
  Look look;
  RECT rc;
  GetClientRect(wnd, &rc);
  look.w = rc.right;
  look.h = rc.bottom;
  if (look.w <= 0 || look.h <= 0) return look;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BYTE* bits = nullptr;
  HBITMAP bmp = DuiLib::CRenderEngine::CreateARGB32Bitmap(screen, look.w, look.h, &bits);
  HGDIOBJ old = SelectObject(mem, bmp);
  pm.PaintTo(mem, rc);
  GdiFlush();
  look.px.assign(reinterpret_cast<DWORD*>(bits), reinterpret_cast<DWORD*>(bits) + look.w * look.h);
  for (DWORD& p : look.px) p &= 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return look;
}

// The large picture shrunk to the small one's size (box average) against the small one: the mean
// difference per channel over the whole picture, and the worst mean over 40 x 40 tiles (a clipped
// or misplaced part shows there even when the whole is close).
struct Difference {
  double mean = 1e9;
  double worstTile = 1e9;
  int tileX = 0, tileY = 0;  // the worst tile's corner in the small picture
};

const int kTile = 40;

Difference Compare(const Look& big, const Look& small) {
  Difference d;
  if (small.w <= 0 || small.h <= 0 || big.w <= 0 || big.h <= 0) return d;
  const double sx = static_cast<double>(big.w) / small.w, sy = static_cast<double>(big.h) / small.h;
  const int tiles = ((small.w + kTile - 1) / kTile) * ((small.h + kTile - 1) / kTile);
  std::vector<double> tileSum(static_cast<size_t>(tiles), 0.0);
  std::vector<int> tileCount(static_cast<size_t>(tiles), 0);
  double total = 0;
  for (int y = 0; y < small.h; ++y) {
    int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
    for (int x = 0; x < small.w; ++x) {
      int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
      double acc[3] = {0, 0, 0};
      int n = 0;
      for (int yy = y0; yy < std::min(y1, big.h); ++yy) {
        for (int xx = x0; xx < std::min(x1, big.w); ++xx) {
          DWORD p = big.px[static_cast<size_t>(yy) * big.w + xx];
          acc[0] += (p >> 16) & 0xFF;
          acc[1] += (p >> 8) & 0xFF;
          acc[2] += p & 0xFF;
          ++n;
        }
      }
      DWORD q = small.px[static_cast<size_t>(y) * small.w + x];
      double diff = (std::fabs(acc[0] / n - ((q >> 16) & 0xFF)) +
                     std::fabs(acc[1] / n - ((q >> 8) & 0xFF)) + std::fabs(acc[2] / n - (q & 0xFF))) /
                    3;
      total += diff;
      size_t t = static_cast<size_t>((y / kTile) * ((small.w + kTile - 1) / kTile) + x / kTile);
      tileSum[t] += diff;
      ++tileCount[t];
    }
  }
  d.mean = total / (static_cast<double>(small.w) * small.h);
  d.worstTile = 0;
  for (size_t t = 0; t < tileSum.size(); ++t) {
    if (tileCount[t] && tileSum[t] / tileCount[t] > d.worstTile) {
      d.worstTile = tileSum[t] / tileCount[t];
      d.tileX = static_cast<int>(t % ((small.w + kTile - 1) / kTile)) * kTile;
      d.tileY = static_cast<int>(t / ((small.w + kTile - 1) / kTile)) * kTile;
    }
  }
  return d;
}

// Every control's place in pre-order; the same skin at two DPIs gives the same order.
void Places(DuiLib::CControlUI* c, std::vector<RECT>* out) {
  if (!c) return;
  out->push_back(c->IsVisible() ? c->GetPos() : RECT{});
  if (auto* box = static_cast<DuiLib::IContainerUI*>(c->GetInterface(L"IContainer"))) {
    for (int i = 0; i < box->GetCount(); ++i) Places(box->GetItemAt(i), out);
  }
}

// Every control's place is its 96-DPI place times the scale, within `slack` pixels (each length
// is rounded on its own, so a place that sums several lengths may be off by a few).
void ExpectScaledPlaces(const std::vector<RECT>& big, const std::vector<RECT>& small, double s,
                        int slack, int* worst) {
  ASSERT_EQ(big.size(), small.size());
  *worst = 0;
  for (size_t i = 0; i < big.size(); ++i) {
    const LONG b[4] = {big[i].left, big[i].top, big[i].right, big[i].bottom};
    const LONG a[4] = {small[i].left, small[i].top, small[i].right, small[i].bottom};
    for (int k = 0; k < 4; ++k) {
      int off = static_cast<int>(std::lround(std::fabs(b[k] - a[k] * s)));
      *worst = std::max(*worst, off);
      EXPECT_LE(off, slack) << "control " << i << " edge " << k << ": " << b[k] << " for "
                            << a[k] << " at 96 DPI";
    }
  }
}

// Every control showing text draws it with a font of the manager's scale.
void ExpectScaledFonts(DuiLib::CPaintManagerUI& pm, DuiLib::CControlUI* c, int* checked) {
  if (!c) return;
  if (auto* label = dynamic_cast<DuiLib::CLabelUI*>(c)) {
    DuiLib::TFontInfo* info = pm.GetFontInfo(label->GetFont());
    ASSERT_NE(info, nullptr);
    LOGFONTW lf = {};
    ASSERT_TRUE(GetObjectW(pm.GetFont(label->GetFont()), sizeof lf, &lf));
    EXPECT_EQ(-lf.lfHeight, MulDiv(info->iSize, static_cast<int>(pm.GetDpi()), 96))
        << "font " << label->GetFont() << " of size " << info->iSize;
    ++*checked;
  }
  if (auto* box = static_cast<DuiLib::IContainerUI*>(c->GetInterface(L"IContainer"))) {
    for (int i = 0; i < box->GetCount(); ++i) ExpectScaledFonts(pm, box->GetItemAt(i), checked);
  }
}

std::wstring DpiSuffix() { return L"_" + std::to_wstring(ExpectedDpi()) + L".bmp"; }

// The pointer off every window, so that no button is drawn hot.
void ParkPointer() {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = 65535;
  in.mi.dy = 65535;
  in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  SendInput(1, &in, sizeof in);
  Pump(200);
}

void Unhover(HWND wnd) {
  ParkPointer();
  // Wine may not report the pointer leaving a window it moved off without a move over it.
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);
  Pump(50);
}

void Shot(HWND wnd, const std::wstring& name) {
  Pump(150);
  UpdateWindow(wnd);
  RECT rc, desktop = test::Desktop();
  GetWindowRect(wnd, &rc);
  IntersectRect(&rc, &rc, &desktop);
  EXPECT_FALSE(test::Capture(rc).Save(L"dpi_" + name + DpiSuffix()).empty());
}

DuiLib::CPaintManagerUI& DialogPm(HWND wnd) {
  return test::WindowObject<UiDialog>(wnd)->PaintManager();
}

// One window kind: `open` shows it at the DPI new managers take and calls `shown` while it is on
// the screen with its paint manager; `shown` then closes it with a real click.
struct Kind {
  const wchar_t* name;
  std::function<void(const std::function<void(HWND, DuiLib::CPaintManagerUI&)>&)> open;
  const wchar_t* button;  // clicked to end it; null: closed by the case itself
};

template <typename T>
Kind DialogKind(const wchar_t* name, const wchar_t* cls, const wchar_t* button, UINT result) {
  return Kind{name,
              [cls, result](const std::function<void(HWND, DuiLib::CPaintManagerUI&)>& shown) {
                bool seen = false;
                test::WhenShown(cls, [&](HWND wnd) {
                  seen = true;
                  shown(wnd, DialogPm(wnd));
                });
                UINT r = 99;
                ASSERT_TRUE(RunDialog<T>(nullptr, L"dpi", "dpi test", &r));
                EXPECT_TRUE(seen);
                EXPECT_EQ(r, result) << "the click on the scaled button did not close the dialog";
              },
              button};
}

class DpiTest : public test::WindowTest {
 protected:
  void TearDown() override { DuiLib::CPaintManagerUI::SetDefaultDpi(0); }

  // The kind at 96 DPI, then at the system DPI: sizes, fonts, looks, the click.
  void Check(const Kind& kind) {
    SCOPED_TRACE(std::string(kind.name, kind.name + wcslen(kind.name)));
    const UINT dpi = ExpectedDpi();
    auto closeBy = [&](HWND wnd, DuiLib::CPaintManagerUI& pm) {
      if (!kind.button) return;
      DuiLib::CControlUI* b = pm.FindControl(kind.button);
      ASSERT_NE(b, nullptr);
      // The button's whole scaled area answers: its lower right part lies outside the 96-DPI one.
      const RECT& rc = b->GetPos();
      POINT p = {rc.right - std::max(1L, (rc.right - rc.left) / 6),
                 rc.bottom - std::max(1L, (rc.bottom - rc.top) / 6)};
      ClientToScreen(wnd, &p);
      test::ClickAt(p);
    };
    Look base;
    RECT baseWindow = {};
    std::vector<RECT> basePlaces;
    DuiLib::CPaintManagerUI::SetDefaultDpi(96);
    kind.open([&](HWND wnd, DuiLib::CPaintManagerUI& pm) {
      EXPECT_EQ(pm.GetDpi(), 96u);
      Unhover(wnd);
      GetWindowRect(wnd, &baseWindow);
      base = Render(wnd, pm);
      Places(pm.GetRoot(), &basePlaces);
      closeBy(wnd, pm);
    });
    DuiLib::CPaintManagerUI::SetDefaultDpi(0);
    bool shown = false;
    kind.open([&](HWND wnd, DuiLib::CPaintManagerUI& pm) {
      shown = true;
      EXPECT_EQ(pm.GetDpi(), dpi) << "the toolkit did not take the system DPI";
      Unhover(wnd);
      RECT rc;
      GetWindowRect(wnd, &rc);
      const double s = dpi / 96.0;
      EXPECT_NEAR(rc.right - rc.left, (baseWindow.right - baseWindow.left) * s, 2.0);
      EXPECT_NEAR(rc.bottom - rc.top, (baseWindow.bottom - baseWindow.top) * s, 2.0);
      int fonts = 0;
      ExpectScaledFonts(pm, pm.GetRoot(), &fonts);
      std::vector<RECT> places;
      Places(pm.GetRoot(), &places);
      int worst = 0;
      ExpectScaledPlaces(places, basePlaces, s, 2, &worst);
      Look look = Render(wnd, pm);
      Difference d = Compare(look, base);
      std::printf("%ls at %u dpi: %dx%d (96 dpi %dx%d), %d text controls, %zu places off by %d at most, difference %.2f, worst tile %.2f at %d,%d\n",
                  kind.name, dpi, look.w, look.h, base.w, base.h, fonts, places.size(), worst, d.mean, d.worstTile,
                  d.tileX, d.tileY);
      // Text drawn at another size differs in its strokes; a part clipped, left out or left at
      // its 96-DPI size differs by far more.
      EXPECT_LT(d.mean, 12.0);
      EXPECT_LT(d.worstTile, 60.0);
      Shot(wnd, kind.name);
      closeBy(wnd, pm);
    });
    EXPECT_TRUE(shown);
  }
};

TEST_F(DpiTest, EveryDialogScales) {
  const Kind kinds[] = {
      DialogKind<MainSettingsWnd>(L"settings", L"zavora_main_settings_wnd", L"close", 1),
      DialogKind<MainNoUpdateWnd>(L"noupdate", L"zavora_main_noupdate_wnd", L"ok", 1),
      DialogKind<MainUpdateWnd>(L"update", L"zavora_main_update_wnd", L"close", 1),
      DialogKind<MainHotKeyWnd>(L"hotkey", L"zavora_main_shortcut_wnd", L"close", 1),
      DialogKind<MainEffectWnd>(L"effect", L"zavora_main_effect_wnd", L"close", 1),
      DialogKind<MainUserWnd>(L"user", L"zavora_main_user_wnd", L"close", 1),
      DialogKind<MainLogoutWnd>(L"logout", L"zavora_main_logout_wnd", L"cancel", 1),
      DialogKind<MainContactWnd>(L"contact", L"zavora_main_contact_wnd", L"close", 1),
      DialogKind<MainLoginWnd>(L"login_prompt", L"zavora_main_login_wnd", L"later", 1),
  };
  for (const Kind& k : kinds) Check(k);
}

TEST_F(DpiTest, MessageBoxesScale) {
  bool closed = false, cancelled = false;
  Check(Kind{L"msgbox",
             [&](const std::function<void(HWND, DuiLib::CPaintManagerUI&)>& shown) {
               closed = false;
               test::WhenShown(L"zavora_common_msgbox_wnd", [&](HWND wnd) {
                 shown(wnd, test::WindowObject<CommonMsgBoxWnd>(wnd)->PaintManager());
               });
               CommonMsgBoxWnd::Show(nullptr, L"提示", L"检查更新失败，请检查网络后重试", L"",
                                     [&] { closed = true; });
               EXPECT_TRUE(closed);
             },
             L"ok"});
  Check(Kind{L"msgbox2",
             [&](const std::function<void(HWND, DuiLib::CPaintManagerUI&)>& shown) {
               cancelled = false;
               test::WhenShown(L"zavora_common_msgbox2_wnd", [&](HWND wnd) {
                 shown(wnd, test::WindowObject<CommonMsgBox2Wnd>(wnd)->PaintManager());
               });
               CommonMsgBox2Wnd::Show(nullptr, L"提示", L"确定要退出登录吗？", L"", nullptr, L"",
                                      [&] { cancelled = true; }, nullptr);
               EXPECT_TRUE(cancelled) << "the click on the scaled cancel button was lost";
             },
             L"cancel"});
}

// Created as a top-level pop-up, centred, shown in front.
template <typename Window>
HWND ShowCentred(Window& wnd) {
  HWND h = wnd.Create(nullptr, L"dpi", WS_POPUP, 0);
  if (!h) return h;
  wnd.CenterWindow();
  ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
  Pump(200);
  return h;
}

// A window that lives on its own: created, centred and shown, checked, then `after` runs with it
// still there.
template <typename Window>
Kind ToplevelKind(const wchar_t* name, const wchar_t* button,
                  std::function<void(Window&)> after = nullptr) {
  return Kind{name,
              [after](const std::function<void(HWND, DuiLib::CPaintManagerUI&)>& shown) {
                Window wnd;
                HWND h = ShowCentred(wnd);
                ASSERT_NE(h, nullptr);
                shown(h, wnd.PaintManager());
                Pump(300);
                if (after) after(wnd);
                DestroyWindow(h);
              },
              button};
}

TEST_F(DpiTest, MainAndSignInWindowsScaleAndTheirCaptionDragsAtTheScaledHeight) {
  // Minimize, a real click on a scaled button.
  Check(ToplevelKind<MainWnd>(L"main", L"minimize", [](MainWnd& w) {
    EXPECT_TRUE(IsIconic(w.GetHWND())) << "the click on the scaled minimize button was lost";
  }));
  Check(ToplevelKind<LoginWnd>(L"login", L"minimize", [](LoginWnd& w) {
    EXPECT_TRUE(IsIconic(w.GetHWND())) << "the click on the scaled minimize button was lost";
  }));

  // The caption reaches down to 40 x scale: a drag just above its scaled bottom, on the title,
  // moves the window.
  MainWnd wnd;
  HWND h = ShowCentred(wnd);
  ASSERT_NE(h, nullptr);
  DuiLib::CPaintManagerUI& pm = wnd.PaintManager();
  EXPECT_EQ(pm.GetCaptionRect().bottom, pm.Scale(40));
  RECT before;
  GetWindowRect(h, &before);
  POINT from = {before.left + pm.Scale(150), before.top + pm.Scale(40) - 3};
  EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(from.x, from.y)), HTCAPTION);
  EXPECT_NE(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(from.x, before.top + pm.Scale(40) + 3)),
            HTCAPTION);
  test::DragFromTo(from, POINT{from.x + 60, from.y + 40});
  Pump(300);
  RECT after;
  GetWindowRect(h, &after);
  // Absolute input coordinates are 1/65536 of the screen: a pixel may go astray.
  EXPECT_NEAR(after.left - before.left, 60, 1);
  EXPECT_NEAR(after.top - before.top, 40, 1);

  // A real click opens a language picker's list: rows of the scaled item height in a scaled frame.
  auto* combo = FindControlAs<DuiLib::CComboUI>(pm, L"lang_src");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetItemHeight(), pm.Scale(26));
  test::ClickAt(test::ControlCenter(h, combo));
  HWND drop = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return (drop = FindWindowW(L"DuiLibComboDrop", nullptr)) != nullptr; }));
  if (drop) {
    RECT list;
    GetClientRect(drop, &list);
    // The toolkit's default list height, 240, scales like the rows: as many rows at every DPI.
    const int rows = std::min(combo->GetCount(), 240 / 26);
    EXPECT_EQ(list.bottom, rows * pm.Scale(26) + 2 * pm.Scale(1));
    EXPECT_EQ(list.right, combo->GetWidth());
    Shot(drop, L"main_language_list");
    test::PressKeys({VK_ESCAPE});
    Pump(200);
  }
  DestroyWindow(h);
}

// The subtitle window: 400 x 26 per started 20 characters, scaled, and its text in the scaled font.
TEST_F(DpiTest, SubtitleWindowScales) {
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    config->conf().region() = Region(300, 400, 900, 500);
  }
  const std::wstring text = L"字幕窗口随系统缩放而放大，文字也一样清楚可读。第二行的文字";
  Check(Kind{L"subtitle",
             [&](const std::function<void(HWND, DuiLib::CPaintManagerUI&)>& shown) {
               ResultSubTitileWnd wnd;
               HWND h = wnd.Create(nullptr, L"Zavora翻译-字幕窗", WS_POPUP,
                                   WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
               ASSERT_NE(h, nullptr);
               wnd.PlaceAtRegion();
               ShowWindow(h, SW_SHOWNOACTIVATE);
               TranslatorResult line;
               line.translation = text;
               wnd.ShowHorizontalFixedFontSize(line);
               wnd.ResizeForText(SubtitleHeightFor(text.size()));
               Pump(200);
               DuiLib::CPaintManagerUI& pm = wnd.PaintManager();
               RECT rc;
               GetWindowRect(h, &rc);
               EXPECT_EQ(rc.right - rc.left, pm.Scale(kSubtitleWidth));
               EXPECT_EQ(rc.bottom - rc.top, pm.Scale(SubtitleHeightFor(text.size())));
               shown(h, pm);
               DestroyWindow(h);
             },
             nullptr});
}

// A band above the region that holds one 96-DPI line but not one scaled line: the window goes
// below whole instead of squeezed above.
TEST_F(DpiTest, SubtitleWindowNeedsRoomForOneScaledLineAbove) {
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    config->conf().region() = Region(300, 30, 900, 130);
  }
  ResultSubTitileWnd wnd;
  HWND h = wnd.Create(nullptr, L"Zavora翻译-字幕窗", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  ASSERT_NE(h, nullptr);
  wnd.PlaceAtRegion();
  RECT rc;
  GetWindowRect(h, &rc);
  const DuiLib::CPaintManagerUI& pm = wnd.PaintManager();
  EXPECT_EQ(rc.bottom - rc.top, pm.Scale(kSubtitleLineHeight)) << "a line was cut";
  EXPECT_EQ(rc.right - rc.left, pm.Scale(kSubtitleWidth));
  EXPECT_TRUE(rc.bottom <= 30 || rc.top >= 130) << "over the region";
  DestroyWindow(h);
}

TEST_F(DpiTest, FloatingButtonScales) {
  Check(Kind{L"float",
             [](const std::function<void(HWND, DuiLib::CPaintManagerUI&)>& shown) {
               auto* wnd =
                   new ResultFloatWnd(ResultFloatWnd::Actions{[] { return false; }, [] {}});
               HWND h = wnd->Create(nullptr, L"Zavora翻译-悬浮窗", WS_POPUP,
                                    WS_EX_TOOLWINDOW | WS_EX_TOPMOST, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr);
               ASSERT_NE(h, nullptr);
               SetWindowPos(h, HWND_TOPMOST, 600, 300, 0, 0,
                            SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
               Pump(200);
               shown(h, wnd->PaintManager());
               wnd->Retire();
             },
             nullptr});
}

// The region selector's tip and the handles of a dragged selection, with its frame.
TEST_F(DpiTest, RegionSelectorTipAndHandlesScale) {
  const UINT dpi = ExpectedDpi();
  bool seen = false;
  test::WhenShown(L"zavora_main_region_wnd", [&](HWND wnd) {
    seen = true;
    auto& pm = test::WindowObject<CommonRegionWnd>(wnd)->PaintManager();
    EXPECT_EQ(pm.GetDpi(), dpi);
    DuiLib::CControlUI* tip = pm.FindControl(L"tip");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->GetHeight(), pm.Scale(40));
    EXPECT_EQ(tip->GetY(), pm.Scale(24));
    int fonts = 0;
    ExpectScaledFonts(pm, pm.GetRoot(), &fonts);
    EXPECT_GT(fonts, 0);
    test::DragFromTo(POINT{200, 300}, POINT{700, 500});
    Pump(300);
    UpdateWindow(wnd);
    test::Capture screen(test::Desktop());
    EXPECT_FALSE(screen.Save(L"dpi_region" + DpiSuffix()).empty());
    // The top-left handle: frame colour over its scaled size, the fill inside from the scaled
    // line width on.
    const int handle = pm.Scale(7), line = pm.Scale(1);
    const RECT sel = test::WindowObject<CommonRegionWnd>(wnd)->Selection();
    POINT tl = {sel.left, sel.top};
    ClientToScreen(wnd, &tl);
    EXPECT_EQ(screen.At(POINT{tl.x + handle - 1, tl.y + handle / 2}), RGB(0x3D, 0x7E, 0xFF));
    EXPECT_EQ(screen.At(POINT{tl.x + line, tl.y + line}), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(screen.At(POINT{tl.x + handle - line - 1, tl.y + handle - line - 1}),
              RGB(0xFF, 0xFF, 0xFF));
    test::PressKeys({VK_ESCAPE});
  });
  EXPECT_FALSE(CommonRegionWnd::Select(nullptr));
  EXPECT_TRUE(seen);
}

}  // namespace
