/*
 * Runs a skinned window for the tests, feeds it real input and reads the screen back. WM_CREATE
 * builds the skin and registers the window for notifications, which Notify records for Count to
 * search. Input goes through the system queue to windows on the test's own thread, so it has an
 * effect only while messages are pumped; the input helpers therefore pump after sending. Control
 * positions are in client coordinates and are converted to screen points for the mouse.
 */
#include "test_util.h"

#include <windowsx.h>

namespace duitest {

using namespace DuiLib;

// The test's onMessage hook comes first and, by returning true, replaces all handling below with
// its own result. Then come the cases here, the paint manager, and last the base class.
LRESULT TestWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT res = 0;
  if (onMessage && onMessage(uMsg, wParam, lParam, res)) return res;
  switch (uMsg) {
    case WM_CREATE: {
      sawCreate = true;
      pm.Init(m_hWnd);
      CDialogBuilder builder;
      CControlUI* root = builder.Create(skin_.c_str(), nullptr, callback_, &pm, nullptr);
      // Without a root the window still comes into being, but builtInCreate stays false and a quit
      // message is left waiting for the next message loop.
      if (!root) {
        ::PostQuitMessage(0);
        return 0;
      }
      pm.AttachDialog(root);
      pm.AddNotifier(this);
      builtInCreate = true;
      return 0;
    }
    case WM_DESTROY:
      pm.RemoveNotifier(this);
      return 0;
    case WM_NCHITTEST:
      return DialogHitTest(m_hWnd, pm, lParam);
    default:
      break;
  }
  if (pm.MessageHandler(uMsg, wParam, lParam, res)) return res;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void TestWindow::Notify(TNotifyUI& msg) {
  // The note is stored before the hook runs, so a hook that calls Count already sees the current
  // notification.
  notes.push_back(Note{msg.sType.str(), msg.pSender ? msg.pSender->GetName().str() : L"",
                       msg.wParam, msg.lParam});
  if (onNotify) onNotify(msg);
}

bool TestWindow::Open(int x, int y, DWORD exStyle, HWND owner,
                      const std::function<void(HWND)>& beforeShow) {
  if (!Create(owner, L"duilib test", WS_POPUP, exStyle)) return false;
  // Create can succeed although the skin failed, so both have to be checked.
  if (!builtInCreate) return false;
  if (beforeShow) beforeShow(m_hWnd);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
  ::ShowWindow(m_hWnd, SW_SHOW);
  ::SetForegroundWindow(m_hWnd);
  ::UpdateWindow(m_hWnd);
  PumpFor(50);
  return true;
}

int TestWindow::Count(const wchar_t* type, const wchar_t* sender) const {
  int n = 0;
  for (const Note& note : notes) {
    if (note.type == type && (!sender || note.sender == sender)) ++n;
  }
  return n;
}

POINT TestWindow::ScreenPointOf(const wchar_t* name, int dx, int dy) const {
  CControlUI* c = const_cast<CPaintManagerUI&>(pm).FindControl(name);
  POINT pt = {0, 0};
  // An unknown name yields the client area's top-left corner here, whereas ScreenCenterOf returns
  // screen point (0,0).
  if (c) pt = POINT{c->GetPos().left + dx, c->GetPos().top + dy};
  ::ClientToScreen(m_hWnd, &pt);
  return pt;
}

POINT TestWindow::ScreenCenterOf(const wchar_t* name) const {
  CControlUI* c = const_cast<CPaintManagerUI&>(pm).FindControl(name);
  if (!c) return POINT{0, 0};
  return ScreenPointOf(name, c->GetWidth() / 2, c->GetHeight() / 2);
}

LRESULT DialogHitTest(HWND hwnd, CPaintManagerUI& pm, LPARAM lParam) {
  // The signed macros matter: on a monitor left of or above the primary one, screen coordinates
  // are negative.
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(hwnd, &pt);
  RECT rc;
  ::GetClientRect(hwnd, &rc);
  // A maximized window has no sizing edges. Corners are tested within the top and bottom bands,
  // before the plain sides, which would otherwise claim them.
  if (!::IsZoomed(hwnd)) {
    RECT box = pm.GetSizeBox();
    if (pt.y < rc.top + box.top) {
      if (pt.x < rc.left + box.left) return HTTOPLEFT;
      if (pt.x > rc.right - box.right) return HTTOPRIGHT;
      return HTTOP;
    }
    if (pt.y > rc.bottom - box.bottom) {
      if (pt.x < rc.left + box.left) return HTBOTTOMLEFT;
      if (pt.x > rc.right - box.right) return HTBOTTOMRIGHT;
      return HTBOTTOM;
    }
    if (pt.x < rc.left + box.left) return HTLEFT;
    if (pt.x > rc.right - box.right) return HTRIGHT;
  }
  RECT cap = pm.GetCaptionRect();
  // The caption's left and right are margins from the client edges, but its top and bottom are y
  // positions. With a width of 400 and a right margin of 40, x must be below 360.
  if (pt.x >= rc.left + cap.left && pt.x < rc.right - cap.right && pt.y >= cap.top &&
      pt.y < cap.bottom) {
    CControlUI* c = pm.FindControl(pt);
    // HTCAPTION lets the system drag the window and keeps ordinary clicks from the control, so
    // buttons, options and texts stay HTCLIENT.
    if (c && wcscmp(c->GetClass(), L"Button") != 0 && wcscmp(c->GetClass(), L"Option") != 0 &&
        wcscmp(c->GetClass(), L"Text") != 0) {
      return HTCAPTION;
    }
  }
  return HTCLIENT;
}

std::wstring TestSkinDir() { return CPaintManagerUI::GetInstancePath().str() + L"duilib_skins\\"; }

void UseTestSkins() { CPaintManagerUI::SetResourcePath(TestSkinDir().c_str()); }

bool PumpUntil(const std::function<bool()>& pred, DWORD maxWaitMs) {
  DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is posted again so that an outer loop also sees it; this wait ends early.
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return pred();
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (pred()) return true;
    // Unsigned subtraction stays right when the tick count wraps. The wait below lasts at most 20
    // ms, so pred is polled even when no message comes; with 45 of 50 ms gone it lasts 5.
    DWORD elapsed = ::GetTickCount() - start;
    if (elapsed >= maxWaitMs) return pred();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(20, maxWaitMs - elapsed), QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) {
  // The predicate never holds, so the full time passes unless a quit message arrives.
  PumpUntil([] { return false; }, ms);
}

namespace {

void SendMouse(POINT screen, DWORD flags) {
  ::SetCursorPos(screen.x, screen.y);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  // Absolute mouse input runs from 0 to 65535 across the primary screen. At a width of 1920, x =
  // 1919 gives 65535 and x = 960 gives 32785.
  in.mi.dx = static_cast<LONG>((screen.x * 65535LL + w / 2) / (w - 1));
  in.mi.dy = static_cast<LONG>((screen.y * 65535LL + h / 2) / (h - 1));
  in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &in, sizeof(in));
  PumpFor(30);
}

}  // namespace

void MouseMove(POINT screen) { SendMouse(screen, 0); }
void MouseDown(POINT screen) { SendMouse(screen, MOUSEEVENTF_LEFTDOWN); }
void MouseUp(POINT screen) { SendMouse(screen, MOUSEEVENTF_LEFTUP); }

void Click(POINT screen) {
  MouseMove(screen);
  MouseDown(screen);
  MouseUp(screen);
}

void TypeText(const std::wstring& text) {
  for (wchar_t ch : text) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    // With KEYEVENTF_UNICODE the scan code carries the UTF-16 unit itself, so the text does not
    // depend on the keyboard layout.
    in[0].ki.wScan = in[1].ki.wScan = ch;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    ::SendInput(2, in, sizeof(INPUT));
    PumpFor(10);
  }
  PumpFor(30);
}

std::vector<DWORD> CaptureScreen(const RECT& rc) {
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  std::vector<DWORD> out(static_cast<size_t>(w) * h);
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bmi = {};
  bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
  bmi.bmiHeader.biWidth = w;
  // A negative height stores the top row first, the order PixelAt expects.
  bmi.bmiHeader.biHeight = -h;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, dib);
  ::BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY | CAPTUREBLT);
  ::GdiFlush();
  // The bits may be read only after GdiFlush, since GDI can batch the copy.
  const DWORD* p = static_cast<const DWORD*>(bits);
  for (size_t i = 0; i < out.size(); ++i) out[i] = p[i] & 0x00FFFFFF;
  ::SelectObject(mem, old);
  ::DeleteObject(dib);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return out;
}

DWORD PixelAt(const std::vector<DWORD>& pixels, const RECT& rc, int x, int y) {
  // No bounds check: the point must lie inside the captured rectangle. For one at (600,300) and
  // 100 wide, (625,325) is index 25 * 100 + 25 = 2525.
  return pixels[static_cast<size_t>(y - rc.top) * (rc.right - rc.left) + (x - rc.left)];
}

}  // namespace duitest
