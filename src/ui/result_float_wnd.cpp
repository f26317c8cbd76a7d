#include "ui/result_float_wnd.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "ui/ui_dialog.h"
#include "utils/kr_env.h"
#include "utils/kr_log.h"

namespace {

const wchar_t kPlayImage[] = L"result/float_play.png";
const wchar_t kPauseImage[] = L"result/float_pause.png";

}  // namespace

LPCTSTR ResultFloatWnd::GetWindowClassName() const { return L"zavora_result_float_wnd"; }

LRESULT ResultFloatWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  ++depth_;
  LRESULT result = Route(uMsg, wParam, lParam);
  // Retired inside this handler: the window is gone, and nothing below this frame touches the
  // object any more.
  if (--depth_ == 0 && retired_ && !m_hWnd) {
    delete this;
  }
  return result;
}

void ResultFloatWnd::OnFinalMessage(HWND) {
  if (retired_ && depth_ == 0) delete this;
}

LRESULT ResultFloatWnd::Route(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_NCHITTEST:
      return DialogNcHitTest(this, lParam);
    case WM_MOUSEACTIVATE:
      // The game or video under the button keeps the focus.
      return MA_NOACTIVATE;
    case WM_MOUSEMOVE: {
      POINT p = CurPos(lParam);
      TrackMoveDistance(p);
      DragWindow(p);
      return 0;
    }
    case WM_LBUTTONDOWN:
      OnLButtonDown(lParam);
      return 0;
    case WM_LBUTTONUP:
      OnLButtonUp(lParam);
      return 0;
    case WM_RBUTTONDOWN:
      OnRButtonDown(lParam);
      return 0;
    case WM_RBUTTONUP:
      OnRButtonUp(lParam);
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken away (another window, a modal loop): the drag ends where it is.
      leftDown_ = false;
      leftMaxMove_ = 0;
      return 0;
    case WM_DESTROY:
      return 0;
    case WM_TIMER:
      return OnTimer(uMsg, wParam, lParam);
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT ResultFloatWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"result/float.xml", nullptr)) {
    LOG_WARN("create result float window failed");
    ::PostQuitMessage(0);
    return 0;
  }
  icon_ = FindControlAs<DuiLib::CContainerUI>(pm_, L"icon");
  RECT rc = {};
  if (!::GetWindowRect(GetHWND(), &rc)) {
    LOG_ERROR("GetWindowRect failed, last error {}", ::GetLastError());
    return 0;
  }
  width_ = rc.right - rc.left;
  height_ = rc.bottom - rc.top;
  return 0;
}

LRESULT ResultFloatWnd::OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (leftDown_) {
    POINT p = {};
    if (!::GetCursorPos(&p)) {
      LOG_ERROR("GetCursorPos failed, last error {}", ::GetLastError());
    } else {
      TrackMoveDistance(p);
      DragWindow(p);
    }
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

namespace {

// How long the button was held, from the input's own time stamps: a busy UI thread that handles
// the release late must not turn a click into a hold. Unsigned arithmetic survives the tick
// count's wrap.
DWORD HeldMs(DWORD downTime) { return static_cast<DWORD>(::GetMessageTime()) - downTime; }

}  // namespace

void ResultFloatWnd::OnLButtonDown(LPARAM lParam) {
  leftDown_ = true;
  leftDownMs_ = static_cast<DWORD>(::GetMessageTime());
  leftDownPos_ = CurPos(lParam);
  leftMaxMove_ = 0;
  RECT rc = {};
  if (!::GetWindowRect(GetHWND(), &rc)) {
    LOG_ERROR("GetWindowRect failed, last error {}", ::GetLastError());
    rc = RECT{};
  }
  grabX_ = leftDownPos_.x - rc.left;
  grabY_ = leftDownPos_.y - rc.top;
  // A fast drag leaves the small window behind; with the capture the moves still arrive.
  ::SetCapture(GetHWND());
}

void ResultFloatWnd::OnLButtonUp(LPARAM lParam) {
  TrackMoveDistance(CurPos(lParam));
  if (!leftDown_) return;
  leftDown_ = false;
  const bool click =
      HeldMs(leftDownMs_) < kFloatClickMaxMs && leftMaxMove_ < pm_.Scale(kFloatClickMaxMove);
  leftMaxMove_ = 0;
  if (::GetCapture() == GetHWND()) ::ReleaseCapture();
  if (!click || !actions_.toggle) return;
  bool translating = actions_.toggle();
  LOG_INFO("translating {}", translating);
  if (!retired_) ShowTranslating(translating);
}

void ResultFloatWnd::OnRButtonDown(LPARAM lParam) {
  rightDown_ = true;
  rightDownMs_ = static_cast<DWORD>(::GetMessageTime());
  rightDownPos_ = CurPos(lParam);
  rightMaxMove_ = 0;
}

void ResultFloatWnd::OnRButtonUp(LPARAM lParam) {
  TrackMoveDistance(CurPos(lParam));
  if (!rightDown_) return;
  rightDown_ = false;
  const bool click =
      HeldMs(rightDownMs_) < kFloatClickMaxMs && rightMaxMove_ < pm_.Scale(kFloatClickMaxMove);
  rightMaxMove_ = 0;
  if (click && actions_.region) actions_.region();
}

void ResultFloatWnd::ShowTranslating(bool translating) {
  if (!icon_) return;
  icon_->SetBkImage(translating ? kPauseImage : kPlayImage);
  icon_->Invalidate();
}

void ResultFloatWnd::Retire() {
  retired_ = true;
  HWND wnd = GetHWND();
  if (!wnd) {
    if (depth_ == 0) delete this;
    return;
  }
  ::ShowWindow(wnd, SW_HIDE);
  // Destroying runs OnFinalMessage, which releases the object unless a handler is running.
  ::DestroyWindow(wnd);
}

// Signed: with the capture the cursor may be left of or above the window.
POINT ResultFloatWnd::CurPos(LPARAM lParam) {
  POINT p = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (!::ClientToScreen(GetHWND(), &p)) {
    LOG_ERROR("ClientToScreen failed");
    return POINT{0, 0};
  }
  return p;
}

void ResultFloatWnd::TrackMoveDistance(POINT p) {
  auto distance = [](POINT a, POINT b) {
    double dx = static_cast<double>(a.x - b.x);
    double dy = static_cast<double>(a.y - b.y);
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
  };
  if (leftDown_) leftMaxMove_ = std::max(leftMaxMove_, distance(p, leftDownPos_));
  if (rightDown_) rightMaxMove_ = std::max(rightMaxMove_, distance(p, rightDownPos_));
}

void ResultFloatWnd::DragWindow(POINT p) {
  if (!leftDown_) return;
  if (!::MoveWindow(GetHWND(), p.x - grabX_, p.y - grabY_, width_, height_, FALSE)) {
    LOG_ERROR("MoveWindow failed, last error {}", ::GetLastError());
  }
}
