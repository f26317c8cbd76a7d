#pragma once
// The region selector: a modal window over a frozen, dimmed snapshot of the whole virtual screen
// (every monitor) in which the user marks the rectangle that live translation captures.
// Coordinates are physical pixels throughout (the process is system-DPI aware); the stored region
// is in screen coordinates of the virtual screen, so it may lie on any monitor and its edges may
// be negative when a monitor sits left of or above the primary one.

#include <windows.h>

#include "compat/duilib/duilib.h"
#include "ui/os_window.h"

// Sent by the canvas to its owner window; both parameters are client points packed as two signed
// 16-bit values (x low, y high).
constexpr UINT kMsgRegionDragBegin = WM_USER + 500;  // wParam, lParam: the press point
constexpr UINT kMsgRegionDragEnd = WM_USER + 501;    // wParam: previous point, lParam: release
constexpr UINT kMsgRegionDragMove = WM_USER + 502;   // wParam: previous point, lParam: current

// The tallest region the recogniser is given, in physical pixels.
constexpr int kRegionMaxHeight = 400;

// The visible top-level window at the screen point, front to back, that hovering snaps to: not
// the desktop or the shell's desktop window (that would select the whole screen), not
// minimised, not one the user cannot see (`cloaked` says so: other virtual desktops, hidden
// hosts), and not one of this process's own windows (the selector itself, the floating button,
// the subtitle: live translation must never capture the client's own output). Null when none.
HWND SnapWindowAt(POINT screen, bool (*cloaked)(HWND) = WindowCloaked);

// What a confirm does with a selection (screen coordinates, already clamped to the screen).
enum class RegionCheck { kAccepted, kEmpty, kTooTall };
RegionCheck CheckRegion(const RECT& region);

// The area the selector covers and the capture grabs: the virtual screen.
RECT VirtualScreenRect();
// `r` cut to `area`; an empty rectangle (all 0) when they do not overlap.
RECT ClampToArea(const RECT& r, const RECT& area);

// Zones of the canvas, row by row over a 3 x 3 grid.
enum RegionCanvasZone {
  kZoneTopLeft = 0,
  kZoneTop,
  kZoneTopRight,
  kZoneLeft,
  kZoneCentre,
  kZoneRight,
  kZoneBottomLeft,
  kZoneBottom,
  kZoneBottomRight,
};

// Laid over the locked selection: resize cursors on its edges and corners, handles drawn there,
// and drags of them reported to the owner window.
class CommonRegionCanvas : public DuiLib::CContainerUI {
 public:
  CommonRegionCanvas() = default;
  ~CommonRegionCanvas() override = default;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;
  UINT GetControlFlags() const override;
  void DoEvent(DuiLib::TEventUI& event) override;
  void PaintStatusImage(HDC hDC) override;

  void Wire(HWND owner, UINT dragBegin, UINT dragEnd, UINT dragMove);
  // The zone's rectangle on the canvas (client coordinates); empty for an unknown zone.
  RECT GetZoneRect(int zone) const;
  // The border zone under the point (the higher number wins where zones overlap), else the
  // centre; with the cursor that zone shows.
  int HitTestZone(POINT pt, LPCWSTR* cursor) const;
  int Zone() const { return zone_; }

 private:
  int Band() const;

  HWND owner_ = nullptr;
  UINT msgDragBegin_ = 0;
  UINT msgDragEnd_ = 0;
  UINT msgDragMove_ = 0;
  int zone_ = kZoneTopLeft;
  bool dragging_ = false;
  POINT last_ = {0, 0};
};

// Supplies the skin's custom element "CommonRegionCanvas".
class CDialogBuilderCallbackEx : public DuiLib::IDialogBuilderCallback {
 public:
  DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;
};

class CommonRegionWnd : public DuiLib::CWindowWnd {
 public:
  // Runs a new selector modally on the UI thread (owner may be null); true only when a region
  // was stored in the settings (and flushed).
  static bool Select(HWND owner);
  // While Select runs: closes that selector as a cancel (Select then returns false).
  static void CancelOpen();
  static bool IsOpen();

  // Modal results.
  static constexpr UINT kResultStored = 1;
  static constexpr UINT kResultCancelled = 2;

  CommonRegionWnd() = default;
  ~CommonRegionWnd();

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }
  // The selection in client coordinates; empty when right - left < 1 or bottom - top < 1.
  const RECT& Selection() const { return selection_; }
  bool Locked() const { return locked_; }

 private:
  LRESULT OnCreate();
  void Clip();
  bool Capture();
  void ReleaseBitmaps();
  void WndFromPoint(POINT client);
  void OnLButtonDown(POINT pt);
  void OnMouseMove(POINT pt);
  void OnLButtonUp(POINT pt);
  void OnRButtonUp(POINT pt);
  void OnDragBegin();
  void OnDragMove(POINT pt);
  void ClipConfirm();
  void Refuse(const wchar_t* text);
  void UpdateMask(const RECT& r);
  void ShowCanvas();
  void ResetSelection();
  // The rectangle spanned by the press point and pt, cut to the window.
  RECT Spanned(POINT pt) const;
  RECT ClientArea() const;

  DuiLib::CPaintManagerUI pm_;
  DuiLib::CControlUI* image_ = nullptr;
  DuiLib::CControlUI* clip_ = nullptr;
  DuiLib::CControlUI* mask_ = nullptr;
  DuiLib::CControlUI* maskBorder_ = nullptr;
  DuiLib::CTextUI* tip_ = nullptr;
  CommonRegionCanvas* canvas_ = nullptr;
  CDialogBuilderCallbackEx callback_;

  // The covered virtual screen, screen coordinates: client (0, 0) is its top-left corner.
  RECT screen_ = {0, 0, 0, 0};
  HBITMAP snapshot_ = nullptr;
  HBITMAP dimming_ = nullptr;
  bool dragging_ = false;
  bool locked_ = false;
  POINT press_ = {0, 0};
  RECT selection_ = {0, 0, 0, 0};

  static CommonRegionWnd* s_open;
};
