// A window of another process for the region selector to snap to (the selector skips the
// client's own windows): region_target X Y W H [CX CY CW CH [LOOK [TEXT]]] opens a top-level
// window at that screen rectangle with an optional child at the client rectangle (CW 0: none),
// and runs until it is closed. LOOK "wallpaper" paints a gradient, "video" a player with TEXT
// as its subtitle; otherwise plain colours.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring g_look;
std::wstring g_text;

void Gradient(HDC dc, const RECT& rc, COLORREF from, COLORREF to) {
  const int h = rc.bottom - rc.top;
  for (int y = 0; y < h; y += 4) {
    auto mix = [&](int a, int b) { return a + (b - a) * y / (h > 1 ? h - 1 : 1); };
    HBRUSH brush = CreateSolidBrush(RGB(mix(GetRValue(from), GetRValue(to)),
                                        mix(GetGValue(from), GetGValue(to)),
                                        mix(GetBValue(from), GetBValue(to))));
    RECT band = {rc.left, rc.top + y, rc.right, rc.top + y + 4};
    FillRect(dc, &band, brush);
    DeleteObject(brush);
  }
}

void PaintText(HDC dc, RECT rc, int size, COLORREF colour) {
  HFONT font = CreateFontW(-size, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                           ANTIALIASED_QUALITY, 0, L"微软雅黑");
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextW(dc, g_text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  DeleteObject(font);
}

LRESULT CALLBACK TargetProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT && !g_look.empty()) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    RECT rc;
    GetClientRect(wnd, &rc);
    bool child = (GetWindowLongPtrW(wnd, GWL_STYLE) & WS_CHILD) != 0;
    if (g_look == L"wallpaper") {
      Gradient(dc, rc, RGB(0x3A, 0x5B, 0x8C), RGB(0x9C, 0xB8, 0xD9));
    } else if (child) {
      Gradient(dc, rc, RGB(0x1E, 0x29, 0x3B), RGB(0x10, 0x16, 0x22));
      PaintText(dc, rc, 26, RGB(0xFF, 0xFF, 0xFF));
    } else {
      Gradient(dc, rc, RGB(0x4E, 0x6E, 0x5D), RGB(0x23, 0x33, 0x2B));
    }
    EndPaint(wnd, &ps);
    return 0;
  }
  if (msg == WM_DESTROY && !(GetWindowLongPtrW(wnd, GWL_STYLE) & WS_CHILD)) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

void RegisterClassWith(const wchar_t* name, COLORREF colour) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = TargetProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = CreateSolidBrush(colour);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  SetProcessDPIAware();
  int v[8] = {};
  for (int i = 0; i < 8 && i + 1 < argc; ++i) v[i] = _wtoi(argv[i + 1]);
  if (argc > 9) g_look = argv[9];
  if (argc > 10) g_text = argv[10];
  RegisterClassWith(L"zavora_region_target", RGB(0xF2, 0x8C, 0x28));
  RegisterClassWith(L"zavora_region_target_child", RGB(0x2E, 0xA0, 0x6B));
  HWND top = CreateWindowExW(0, L"zavora_region_target", L"target", WS_POPUP, v[0], v[1], v[2],
                             v[3], nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!top) return 3;
  if (v[6] > 0) {
    CreateWindowExW(0, L"zavora_region_target_child", L"child", WS_CHILD | WS_VISIBLE, v[4], v[5],
                    v[6], v[7], top, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ShowWindow(top, SW_SHOWNOACTIVATE);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
