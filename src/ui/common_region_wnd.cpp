/*
 * Shows a frozen, dimmed picture of the whole virtual screen and lets the user pick a rectangle,
 * which is stored in the settings. Select runs the window modally; showing it calls Clip, which
 * takes the snapshot. dragging_ and locked_ then hold the state: hovering snaps selection_ to the
 * window under the pointer, a press starts a drag, and the release locks the result and enables
 * the canvas, whose edges resize it through messages to the window. selection_ is in client
 * pixels; adding the origin of screen_ gives screen pixels.
 */
#include "ui/common_region_wnd.h"

#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "config/config_manager.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/ui_dialog.h"
#include "utils/kr_log.h"
#include "zavora_resource.h"

namespace {

const wchar_t kSkin[] = L"common/region.xml";
const wchar_t kImageName[] = L"img_img";
const wchar_t kMaskName[] = L"img_mask";
// Black at 153/255 opacity, premultiplied (black stays 0).
constexpr DWORD kDimPixel = 0x99000000;
// A move of at most this many pixels (squared distance 4) from the press is still a click.
constexpr int kClickSlopSquared = 4;
// Deeper nesting than this is a window tree that keeps changing under the search.
constexpr int kMaxChildDepth = 64;

const wchar_t kRefuseTitle[] = L"提示";
const wchar_t kRefuseButton[] = L"我知道了";
const wchar_t kRefuseEmpty[] = L"请先框选需要翻译的区域";
const wchar_t kRefuseTooTall[] = L"为保证翻译速度，框选翻译区域的高度不能超过400像素";

// Handles drawn on the locked selection: a white square in an accent frame.
constexpr int kHandleSize = 7;  // 96-DPI pixels, like the frame around it
constexpr DWORD kHandleFrame = 0xFF3D7EFF;
constexpr DWORD kHandleFill = 0xFFFFFFFF;

bool IsEmpty(const RECT& r) { return r.right - r.left < 1 || r.bottom - r.top < 1; }

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

POINT UnpackPoint(LPARAM value) { return DuiLib::PointFromLParam(value); }

// Packs like a mouse message, 16 bits for each coordinate. A pointer left of the window at x = -5
// travels as 0xFFFB, so the receiver must read the halves as signed.
LPARAM PackPoint(POINT pt) {
  return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(static_cast<WORD>(pt.x),
                                                         static_cast<WORD>(pt.y))));
}

// Owns a GDI handle until it is released or handed on.
template <typename Handle, typename Free>
class GdiOwned {
 public:
  GdiOwned(Handle handle, Free free) : handle_(handle), free_(free) {}
  ~GdiOwned() {
    if (handle_) free_(handle_);
  }
  GdiOwned(const GdiOwned&) = delete;
  GdiOwned& operator=(const GdiOwned&) = delete;
  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, nullptr); }

 private:
  Handle handle_;
  Free free_;
};

auto OwnScreenDc() {
  return GdiOwned(::GetDC(nullptr), [](HDC dc) { ::ReleaseDC(nullptr, dc); });
}
auto OwnMemoryDc(HDC compatible) {
  return GdiOwned(::CreateCompatibleDC(compatible), [](HDC dc) {
    if (!::DeleteDC(dc)) LOG_ERROR("DeleteDC failed for desktop dc");
  });
}
auto OwnBitmap(HBITMAP bmp) {
  return GdiOwned(bmp, [](HBITMAP b) { ::DeleteObject(b); });
}

}  // namespace

// Walks the top-level windows from the front and returns the first one under the point. Windows of
// this process are skipped, or the selector, which covers the whole screen, would find itself.
// cloaked may be null; it is asked last, so only for windows that pass the other tests.
HWND SnapWindowAt(POINT screen, bool (*cloaked)(HWND)) {
  DWORD self = ::GetCurrentProcessId();
  HWND desktop = ::GetDesktopWindow();
  HWND shell = ::GetShellWindow();
  for (HWND w = ::GetTopWindow(nullptr); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
    if (w == desktop || w == shell || !::IsWindowVisible(w) || ::IsIconic(w)) continue;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == self) continue;
    RECT r;
    if (!::GetWindowRect(w, &r) || !::PtInRect(&r, screen)) continue;
    if (cloaked && cloaked(w)) continue;
    return w;
  }
  return nullptr;
}

RegionCheck CheckRegion(const RECT& region) {
  if (IsEmpty(region)) return RegionCheck::kEmpty;
  if (region.bottom - region.top > kRegionMaxHeight) return RegionCheck::kTooTall;
  return RegionCheck::kAccepted;
}

// The origin is negative when a monitor stands left of or above the primary one: x = -1920 and w =
// 3840 give left -1920 and right 1920. Without usable sizes the primary monitor is taken.
RECT VirtualScreenRect() {
  int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
  int h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (w <= 0 || h <= 0) {
    return RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  return RECT{x, y, x + w, y + h};
}

// {-10, 5, 50, 60} in {0, 0, 100, 40} gives {0, 5, 50, 40}. A rectangle without width or height
// counts as no overlap and comes back as all zeros, losing its position.
RECT ClampToArea(const RECT& r, const RECT& area) {
  RECT out;
  if (!::IntersectRect(&out, &r, &area)) return RECT{0, 0, 0, 0};
  return out;
}

// ---- CommonRegionCanvas ----

LPCTSTR CommonRegionCanvas::GetClass() const { return L"CommonRegionCanvas"; }

LPVOID CommonRegionCanvas::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::wcscmp(pstrName, L"CommonRegionCanvas") == 0) return this;
  return CContainerUI::GetInterface(pstrName);
}

UINT CommonRegionCanvas::GetControlFlags() const { return DuiLib::UIFLAG_SETCURSOR; }

void CommonRegionCanvas::Wire(HWND owner, UINT dragBegin, UINT dragEnd, UINT dragMove) {
  owner_ = owner;
  msgDragBegin_ = dragBegin;
  msgDragEnd_ = dragEnd;
  msgDragMove_ = dragMove;
}

// Thickness of the zones along the edges; a left inset of 4 gives 12 pixels.
int CommonRegionCanvas::Band() const { return 3 * GetInset().left; }

// Splits the canvas into a 3 by 3 grid with a frame Band() wide. On a canvas narrower than two
// bands the corners overlap and the middle zones are reversed, so PtInRect finds nothing in them.
RECT CommonRegionCanvas::GetZoneRect(int zone) const {
  const RECT& rc = GetPos();
  const LONG L = rc.left, T = rc.top, R = rc.right, B = rc.bottom;
  const LONG b = Band();
  switch (zone) {
    case kZoneTopLeft: return RECT{L, T, L + b, T + b};
    case kZoneTop: return RECT{L + b, T, R - b, T + b};
    case kZoneTopRight: return RECT{R - b, T, R, T + b};
    case kZoneLeft: return RECT{L, T + b, L + b, B - b};
    case kZoneCentre: return RECT{L + b, T + b, R - b, B - b};
    case kZoneRight: return RECT{R - b, T + b, R, B - b};
    case kZoneBottomLeft: return RECT{L, B - b, L + b, B};
    case kZoneBottom: return RECT{L + b, B - b, R - b, B};
    case kZoneBottomRight: return RECT{R - b, B - b, R, B};
    default: return RECT{0, 0, 0, 0};
  }
}

int CommonRegionCanvas::HitTestZone(POINT pt, LPCWSTR* cursor) const {
  // Indexed by zone value, so the order must follow the zone numbering, row by row from the top
  // left.
  static const LPCWSTR kCursors[] = {IDC_SIZENWSE, IDC_SIZENS,  IDC_SIZENESW,
                                     IDC_SIZEWE,   IDC_ARROW,   IDC_SIZEWE,
                                     IDC_SIZENESW, IDC_SIZENS,  IDC_SIZENWSE};
  // The first match wins where zones overlap. On a canvas 10 pixels square with a band of 6, the
  // point (5, 5) lies in all four corners and counts as bottom right.
  static const int kOrder[] = {kZoneBottomRight, kZoneBottom, kZoneBottomLeft, kZoneRight,
                               kZoneLeft,        kZoneTopRight, kZoneTop,      kZoneTopLeft};
  for (int zone : kOrder) {
    RECT r = GetZoneRect(zone);
    if (::PtInRect(&r, pt)) {
      if (cursor) *cursor = kCursors[zone];
      return zone;
    }
  }
  if (cursor) *cursor = IDC_ARROW;
  return kZoneCentre;
}

void CommonRegionCanvas::DoEvent(DuiLib::TEventUI& event) {
  if (!IsEnabled()) {
    zone_ = kZoneTopLeft;
    CContainerUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case DuiLib::UIEVENT_SETCURSOR: {
      LPCWSTR cursor = IDC_ARROW;
      zone_ = HitTestZone(event.ptMouse, &cursor);
      ::SetCursor(::LoadCursorW(nullptr, cursor));
      return;
    }
    case DuiLib::UIEVENT_BUTTONDOWN:
      // The set-cursor event before a press reads the pointer's position when it is handled,
      // which after a quick move-and-press is already elsewhere: the zone is where the press is.
      zone_ = HitTestZone(event.ptMouse, nullptr);
      last_ = event.ptMouse;
      if (zone_ != kZoneCentre) {
        dragging_ = true;
        ::SendMessageW(owner_, msgDragBegin_, PackPoint(event.ptMouse), PackPoint(event.ptMouse));
      }
      break;
    case DuiLib::UIEVENT_BUTTONUP:
      if (dragging_) {
        // Cleared first: the owner re-locks the canvas while handling the message.
        dragging_ = false;
        ::SendMessageW(owner_, msgDragEnd_, PackPoint(last_), PackPoint(event.ptMouse));
        last_ = event.ptMouse;
      }
      break;
    // SendMessageW returns after the window has updated the selection and moved the canvas, so
    // moves are handled one by one. The old point goes in wParam, the new one in lParam.
    case DuiLib::UIEVENT_MOUSEMOVE:
      if (dragging_) {
        ::SendMessageW(owner_, msgDragMove_, PackPoint(last_), PackPoint(event.ptMouse));
        last_ = event.ptMouse;
      }
      break;
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

void CommonRegionCanvas::PaintStatusImage(HDC hDC) {
  const RECT& rc = GetPos();
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  const int kHandle = m_pManager ? m_pManager->Scale(kHandleSize) : kHandleSize;
  const int line = m_pManager ? m_pManager->Scale(1) : 1;
  if (w < kHandle || h < kHandle) return;
  // Corners always; edge middles only where they do not run into the corners.
  const bool midX = w >= 3 * kHandle, midY = h >= 3 * kHandle;
  // With a width of 100 and a handle of 7, the columns start 0, 46 and 93 pixels from the left.
  // The middle one needs a width of at least 21.
  const LONG xs[3] = {rc.left, rc.left + (w - kHandle) / 2, rc.right - kHandle};
  const LONG ys[3] = {rc.top, rc.top + (h - kHandle) / 2, rc.bottom - kHandle};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (row == 1 && col == 1) continue;
      if ((col == 1 && !midX) || (row == 1 && !midY)) continue;
      RECT outer = {xs[col], ys[row], xs[col] + kHandle, ys[row] + kHandle};
      RECT inner = {outer.left + line, outer.top + line, outer.right - line, outer.bottom - line};
      DuiLib::CRenderEngine::DrawColor(hDC, outer, kHandleFrame);
      DuiLib::CRenderEngine::DrawColor(hDC, inner, kHandleFill);
    }
  }
}

DuiLib::CControlUI* CDialogBuilderCallbackEx::CreateControl(LPCTSTR pstrClass) {
  if (pstrClass && std::wcscmp(pstrClass, L"CommonRegionCanvas") == 0) {
    return new (std::nothrow) CommonRegionCanvas;
  }
  return nullptr;
}

// ---- CommonRegionWnd ----

CommonRegionWnd* CommonRegionWnd::s_open = nullptr;

// Blocks until the selector closes and is true only when a region was stored. ShowModal pumps
// messages, so a second request can arrive meanwhile; s_open turns it away. It is cleared before
// the object goes, so CancelOpen does not reach a deleted window.
bool CommonRegionWnd::Select(HWND owner) {
  if (s_open) {
    LOG_WARN("region selector is open already");
    return false;
  }
  std::unique_ptr<CommonRegionWnd> wnd(new (std::nothrow) CommonRegionWnd);
  if (!wnd) {
    LOG_ERROR("create CommonRegionWnd failed, no enough memory");
    return false;
  }
  // Topmost: a subtitle, a taskbar or a player kept on top must not stand over the frozen
  // picture and take its presses.
  if (!wnd->Create(owner, L"Zavora翻译-区域", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) {
    LOG_WARN("create region window failed");
    return false;
  }
  wnd->CenterWindow();
  wnd->SetIcon(IDI_ZAVORA);
  s_open = wnd.get();
  UINT result = wnd->ShowModal();
  s_open = nullptr;
  return result == kResultStored;
}

void CommonRegionWnd::CancelOpen() {
  if (s_open) s_open->Close(kResultCancelled);
}

bool CommonRegionWnd::IsOpen() { return s_open != nullptr; }

CommonRegionWnd::~CommonRegionWnd() { ReleaseBitmaps(); }

LPCTSTR CommonRegionWnd::GetWindowClassName() const { return L"zavora_main_region_wnd"; }

// The mouse cases break rather than return: the message goes on to the skin, which is how the
// canvas gets its presses once the selection is locked. If the release that locks a selection
// reaches the newly enabled canvas as well, it sends nothing, having no drag under way.
LRESULT CommonRegionWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_SHOWWINDOW:
      if (wParam) Clip();
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(DuiLib::PointFromLParam(lParam));
      break;
    case WM_LBUTTONDOWN:
      OnLButtonDown(DuiLib::PointFromLParam(lParam));
      break;
    case WM_LBUTTONUP:
      OnLButtonUp(DuiLib::PointFromLParam(lParam));
      break;
    case WM_RBUTTONUP:
      OnRButtonUp(DuiLib::PointFromLParam(lParam));
      break;
    case WM_KEYUP:
      if (wParam == VK_ESCAPE) {
        ResetSelection();
        Close(kResultCancelled);
      } else if (wParam == VK_RETURN || wParam == VK_SPACE) {
        ClipConfirm();
      }
      break;
    case kMsgRegionDragBegin:
      OnDragBegin();
      return 0;
    case kMsgRegionDragEnd:
      ShowCanvas();
      return 0;
    case kMsgRegionDragMove:
      OnDragMove(UnpackPoint(lParam));
      return 0;
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT CommonRegionWnd::OnCreate() {
  pm_.Init(GetHWND());
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(kSkin, nullptr, &callback_, &pm_, nullptr);
  if (!root) {
    LOG_WARN("create region window failed, skin {} cannot be built", "common/region.xml");
    // Ends the modal run, then the application's message loop.
    ::PostQuitMessage(0);
    return 0;
  }
  pm_.AttachDialog(root);
  image_ = pm_.FindControl(L"image");
  clip_ = pm_.FindControl(L"clip");
  mask_ = pm_.FindControl(L"mask");
  maskBorder_ = pm_.FindControl(L"mask_border");
  tip_ = dynamic_cast<DuiLib::CTextUI*>(pm_.FindControl(L"tip"));
  canvas_ = dynamic_cast<CommonRegionCanvas*>(pm_.FindControl(L"canvas"));
  if (!image_ || !clip_ || !mask_ || !maskBorder_ || !tip_ || !canvas_) {
    LOG_WARN("create region window failed, skin {} lacks a control", "common/region.xml");
    // The pointers are cleared together, so a null canvas_ stands for an unusable skin and the
    // drawing methods need test only that one.
    image_ = clip_ = mask_ = maskBorder_ = nullptr;
    tip_ = nullptr;
    canvas_ = nullptr;
    ::PostQuitMessage(0);
    return 0;
  }
  canvas_->SetVisible(false);
  canvas_->SetEnabled(false);
  return 0;
}

// Covers the virtual screen and freezes it. WM_SHOWWINDOW comes before the window is visible,
// so the selector is not in its own snapshot.
void CommonRegionWnd::Clip() {
  if (!canvas_) return;
  screen_ = VirtualScreenRect();
  const int w = screen_.right - screen_.left, h = screen_.bottom - screen_.top;
  // The tip sits at the top centre of the primary monitor, whose origin is screen (0, 0).
  const int primaryW = ::GetSystemMetrics(SM_CXSCREEN);
  const int tipW = std::min(tip_->GetFixedWidth(), primaryW);
  const int tipH = tip_->GetFixedHeight();
  // Client coordinates are screen coordinates minus the origin of screen_. With a 1920-pixel
  // monitor left of a 1920-pixel primary and a tip 400 wide, the tip starts at 1920 + 760 = 2680.
  const int tipLeft = -screen_.left + (primaryW - tipW) / 2;
  const int tipTop = -screen_.top + tip_->GetFixedXY().cy;
  tip_->SetPos(RECT{tipLeft, tipTop, tipLeft + tipW, tipTop + tipH});
  if (!::SetWindowPos(GetHWND(), nullptr, screen_.left, screen_.top, w, h, SWP_NOZORDER)) {
    LOG_ERROR("SetWindowPos failed, last error {}", ::GetLastError());
  }
  if (!Capture()) LOG_WARN("Capture failed");
  UpdateMask(selection_);
  ::SetFocus(GetHWND());
}

// The control and the paint manager let go of each image before its bitmap is deleted. Null
// handles are skipped, so a repeated call does nothing; the destructor and each new capture call
// this.
void CommonRegionWnd::ReleaseBitmaps() {
  if (snapshot_) {
    if (image_) image_->SetBkImage(L"");
    pm_.RemoveImage(kImageName);
    if (!::DeleteObject(snapshot_)) LOG_ERROR("DeleteObject failed for image");
    snapshot_ = nullptr;
  }
  if (dimming_) {
    if (mask_) mask_->SetBkImage(L"");
    pm_.RemoveImage(kMaskName);
    if (!::DeleteObject(dimming_)) LOG_ERROR("DeleteObject failed for mask");
    dimming_ = nullptr;
  }
}

// The snapshot is copied 1:1: the window, the mouse and the screen DC all speak physical pixels.
bool CommonRegionWnd::Capture() {
  ReleaseBitmaps();
  const int w = screen_.right - screen_.left, h = screen_.bottom - screen_.top;
  if (w <= 0 || h <= 0) {
    LOG_ERROR("GetSystemMetrics for the virtual screen failed, size {}x{}", w, h);
    return false;
  }
  auto screen = OwnScreenDc();
  if (!screen.get()) {
    LOG_ERROR("GetDC failed for desktop");
    return true;
  }
  auto mem = OwnMemoryDc(screen.get());
  if (!mem.get()) {
    LOG_ERROR("CreateCompatibleDC failed for desktop");
    return true;
  }
  auto snapshot = OwnBitmap(::CreateCompatibleBitmap(screen.get(), w, h));
  if (!snapshot.get()) {
    LOG_ERROR("CreateCompatibleBitmap failed for desktop dc");
    return true;
  }
  // The new bitmap is selected only for the copy. A bitmap still selected into a DC cannot be
  // deleted, so the old one goes back in before the result is tested, on the good and the failed
  // path alike.
  HGDIOBJ old = ::SelectObject(mem.get(), snapshot.get());
  BOOL copied = ::BitBlt(mem.get(), 0, 0, w, h, screen.get(), screen_.left, screen_.top,
                         SRCCOPY | CAPTUREBLT);
  DWORD copyError = ::GetLastError();
  ::SelectObject(mem.get(), old);
  if (!copied) {
    LOG_ERROR("BitBlt failed, last error {}", copyError);
    return true;
  }

  BYTE* bits = nullptr;
  auto dimming = OwnBitmap(DuiLib::CRenderEngine::CreateARGB32Bitmap(mem.get(), w, h, &bits));
  if (!dimming.get() || !bits) return true;  // CreateARGB32Bitmap logged the failed call
  // 32-bit rows carry no padding, so the pixels are one run of w * h values. The cast comes before
  // the product to keep it out of int.
  std::fill_n(reinterpret_cast<DWORD*>(bits), static_cast<size_t>(w) * h, kDimPixel);
  ::GdiFlush();

  // Handed over only after the bitmaps are complete: an earlier return leaves both members null,
  // and the local owners free what was made.
  snapshot_ = snapshot.release();
  dimming_ = dimming.release();
  pm_.AddImage(kImageName, snapshot_, w, h, false);
  image_->SetBkImage(kImageName);
  image_->SetVisible(true);
  pm_.AddImage(kMaskName, dimming_, w, h, true);
  mask_->SetVisible(true);
  return true;
}

RECT CommonRegionWnd::ClientArea() const {
  return RECT{0, 0, screen_.right - screen_.left, screen_.bottom - screen_.top};
}

// Works for a drag in any direction: press (300, 200) and pointer (100, 260) give {100, 200, 300,
// 260}. A drag exactly along one axis has no area and becomes all zeros.
RECT CommonRegionWnd::Spanned(POINT pt) const {
  RECT r = {std::min(press_.x, pt.x), std::min(press_.y, pt.y), std::max(press_.x, pt.x),
            std::max(press_.y, pt.y)};
  return ClampToArea(r, ClientArea());
}

void CommonRegionWnd::WndFromPoint(POINT client) {
  POINT screen = {client.x + screen_.left, client.y + screen_.top};
  HWND w = SnapWindowAt(screen);
  bool found = w != nullptr;
  for (int depth = 0; found && depth < kMaxChildDepth; ++depth) {
    POINT pt = screen;
    if (!::ScreenToClient(w, &pt)) {
      LOG_ERROR("ScreenToClient failed");
      found = false;
      break;
    }
    HWND child = ::ChildWindowFromPointEx(w, pt, CWP_SKIPINVISIBLE);
    // Null means the point is outside the client area, such as on a title bar; w itself means no
    // child is there. Both end the search with the current window.
    if (!child || child == w) break;
    w = child;
  }
  if (!found) {
    UpdateMask(RECT{0, 0, 0, 0});
    selection_ = RECT{0, 0, 0, 0};
  } else {
    RECT r;
    if (!::GetWindowRect(w, &r)) {
      LOG_ERROR("GetWindowRect failed, last error {}", ::GetLastError());
    } else {
      // A window may reach past the screen (maximised, or partly moved off it): only what the
      // capture can grab is selectable.
      ::OffsetRect(&r, -screen_.left, -screen_.top);
      r = ClampToArea(r, ClientArea());
      if (!SameRect(r, selection_)) {
        UpdateMask(r);
        selection_ = r;
      }
    }
  }
  ::SetFocus(GetHWND());
}

void CommonRegionWnd::OnLButtonDown(POINT pt) {
  if (locked_ || !canvas_) return;  // the paint manager hands it to the canvas
  dragging_ = true;
  press_ = pt;
  canvas_->SetEnabled(false);
  canvas_->SetVisible(false);
  // The snapped rectangle is kept on a press, so a plain click selects the window under the
  // pointer.
  if (!IsEmpty(selection_)) {
    UpdateMask(selection_);
  } else {
    selection_ = RECT{0, 0, 0, 0};
  }
}

void CommonRegionWnd::OnMouseMove(POINT pt) {
  if (!canvas_) return;
  if (dragging_) {
    LONG dx = pt.x - press_.x, dy = pt.y - press_.y;
    // A move of (2, 0) gives 4 and is still a click; (2, 1) gives 5 and is a drag. Coming back
    // near the press afterwards keeps the last dragged rectangle.
    if (dx * dx + dy * dy > kClickSlopSquared) selection_ = Spanned(pt);
    UpdateMask(selection_);
  } else if (!locked_) {
    WndFromPoint(pt);
  }
}

void CommonRegionWnd::OnLButtonUp(POINT pt) {
  // A release without a press here (the click that opened the selector) locks nothing.
  if (locked_ || !dragging_) return;
  LONG dx = pt.x - press_.x, dy = pt.y - press_.y;
  if (dx * dx + dy * dy > kClickSlopSquared) selection_ = Spanned(pt);
  UpdateMask(selection_);
  ShowCanvas();
}

// The first right click on a locked selection returns to snapping; the next one cancels.
void CommonRegionWnd::OnRButtonUp(POINT pt) {
  if (locked_) {
    ResetSelection();
    // ResetSelection has hidden the border, and WndFromPoint redraws only when the rectangle
    // changes; without this call the border would stay hidden if the same window is found.
    UpdateMask(selection_);
    WndFromPoint(pt);
    return;
  }
  ResetSelection();
  Close(kResultCancelled);
}

// Sets press_ to the corner that stays fixed, opposite the grabbed one. For an edge only one
// coordinate of it is used later, so either corner on the far side will do.
void CommonRegionWnd::OnDragBegin() {
  switch (canvas_->Zone()) {
    case kZoneTopLeft:
    case kZoneTop:
    case kZoneLeft:
      press_ = POINT{selection_.right, selection_.bottom};
      break;
    case kZoneTopRight:
      press_ = POINT{selection_.left, selection_.bottom};
      break;
    case kZoneBottomLeft:
      press_ = POINT{selection_.right, selection_.top};
      break;
    default:
      press_ = POINT{selection_.left, selection_.top};
      break;
  }
}

// Rebuilds the moved sides from the fixed corner, so the selection may flip over: with {100, 100,
// 300, 200} held at the left edge, moving to x = 350 gives left 300 and right 350.
void CommonRegionWnd::OnDragMove(POINT pt) {
  const int zone = canvas_->Zone();
  RECT& s = selection_;
  const bool corner = zone == kZoneTopLeft || zone == kZoneTopRight || zone == kZoneBottomLeft ||
                      zone == kZoneBottomRight;
  if (corner || zone == kZoneLeft || zone == kZoneRight) {
    s.left = std::min(press_.x, pt.x);
    s.right = std::max(press_.x, pt.x);
  }
  if (corner || zone == kZoneTop || zone == kZoneBottom) {
    s.top = std::min(press_.y, pt.y);
    s.bottom = std::max(press_.y, pt.y);
  }
  // The pointer may leave the window while the canvas holds the capture.
  const RECT area = ClientArea();
  // Each side is clamped by itself. ClampToArea would turn a selection squeezed to zero width into
  // all zeros and lose top and bottom, which a left or right drag does not set again.
  s.left = std::clamp(s.left, area.left, area.right);
  s.right = std::clamp(s.right, area.left, area.right);
  s.top = std::clamp(s.top, area.top, area.bottom);
  s.bottom = std::clamp(s.bottom, area.top, area.bottom);
  UpdateMask(s);
}

// Does not need a locked selection: Enter while hovering takes the snapped window.
void CommonRegionWnd::ClipConfirm() {
  RECT client = selection_;
  ::OffsetRect(&client, screen_.left, screen_.top);
  const RECT region = ClampToArea(client, VirtualScreenRect());
  switch (CheckRegion(region)) {
    case RegionCheck::kEmpty:
      LOG_WARN("no region selected");
      ResetSelection();
      selection_ = RECT{0, 0, 0, 0};
      UpdateMask(selection_);
      Refuse(kRefuseEmpty);
      return;
    // Selection and lock are left as they are, so the user can shrink it after the box.
    case RegionCheck::kTooTall:
      LOG_WARN("height {} is not supported", region.bottom - region.top);
      Refuse(kRefuseTooTall);
      return;
    case RegionCheck::kAccepted:
      break;
  }
  // The frozen picture is hidden before the region is stored. Hiding sends WM_SHOWWINDOW with
  // wParam 0, so Clip does not run again.
  ShowWindow(false);
  ConfigManager* config = ConfigManager::Instance();
  {
    // One update under the lock: the capture thread never reads a half-written rectangle.
    auto lock = config->Lock();
    Region& stored = config->conf().region();
    stored.left(region.left);
    stored.top(region.top);
    stored.right(region.right);
    stored.bottom(region.bottom);
  }
  config->Flush();
  LOG_INFO("region ({}, {}, {}, {}) stored", region.left, region.top, region.right,
           region.bottom);
  Close(kResultStored);
}

// The selector stays open after the box, for another try.
void CommonRegionWnd::Refuse(const wchar_t* text) {
  // Show is modal and handles messages, so the selector may be closed before it returns; the local
  // handle is what can still be tested.
  HWND self = GetHWND();
  CommonMsgBoxWnd::Show(self, kRefuseTitle, text, kRefuseButton, nullptr);
  // A cancel during the box (CancelOpen) has closed the selector already.
  if (::IsWindow(self)) ::SetFocus(self);
}

void CommonRegionWnd::UpdateMask(const RECT& r) {
  if (!canvas_) return;
  maskBorder_->SetVisible(false);
  maskBorder_->SetVisible(true);
  const RECT area = ClientArea();
  wchar_t desc[128] = {};
  // The four numbers are the widths of the dimmed margins, and the hole between them stays clear:
  // {100, 200, 500, 300} on 1920 by 1080 gives 100,200,1420,780. The longest possible text has 84
  // characters, so it fits the buffer.
  std::swprintf(desc, 128, L"file='%ls' scale9='%d,%d,%d,%d' hole='true'", kMaskName,
                static_cast<int>(r.left), static_cast<int>(r.top),
                static_cast<int>(area.right - r.right), static_cast<int>(area.bottom - r.bottom));
  if (dimming_) mask_->SetBkImage(desc);
  clip_->SetPos(r);
  maskBorder_->SetPos(r);
  canvas_->SetPos(r);
}

// Locks the selection, both after the first press and release and after each resize. The canvas is
// wired before it is enabled, so it has an owner to send to by the time it takes input.
void CommonRegionWnd::ShowCanvas() {
  dragging_ = false;
  locked_ = true;
  maskBorder_->SetVisible(false);
  clip_->SetVisible(true);
  canvas_->SetVisible(true);
  canvas_->SetPos(selection_);
  canvas_->Wire(GetHWND(), kMsgRegionDragBegin, kMsgRegionDragEnd, kMsgRegionDragMove);
  canvas_->SetEnabled(true);
}

// Leaves selection_ alone; a caller that wants it empty sets it itself, as ClipConfirm does.
void CommonRegionWnd::ResetSelection() {
  dragging_ = false;
  locked_ = false;
  if (!canvas_) return;
  maskBorder_->SetVisible(false);
  clip_->SetVisible(false);
  canvas_->SetEnabled(false);
  canvas_->SetVisible(false);
}
