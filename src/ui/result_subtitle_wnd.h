#pragma once
// The subtitle window: a borderless, always-on-top, layered tool window above (or below) the
// captured region that shows the latest translation as plain text. Colours come from the
// subtitle style in the settings; the user may drag it anywhere but onto the region.

#include <windows.h>

#include <map>

#include "compat/duilib/duilib.h"
#include "logic/translator.h"
#include "ui/result_subtitle_place.h"

// Pure red is the colour key: those pixels are transparent.
constexpr COLORREF kSubtitleColorKey = RGB(255, 0, 0);
constexpr BYTE kSubtitleAlpha = 153;  // the rest is 60 % opaque
constexpr int kSubtitleFontSize = 18;
// Extended styles of the subtitle window: on top of the game or video it translates, and never
// taking the focus from it when shown, clicked or dragged.
constexpr DWORD kSubtitleExStyle =
    WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;

class ResultSubTitileWnd : public DuiLib::CWindowWnd {
 public:
  ResultSubTitileWnd() = default;
  virtual ~ResultSubTitileWnd();

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Shows the line's translation, drawn as it is (no mark-up); an empty one changes nothing.
  void ShowHorizontalFixedFontSize(const TranslatorResult& line);
  // Makes the window `logicalHeight` (96-DPI pixels) high, keeping the edge that faces the region.
  void ResizeForText(int logicalHeight);
  // The height (96-DPI pixels) that shows a text of that many characters at the window's text
  // size.
  int HeightFor(std::size_t chars) const { return SubtitleHeightFor(chars, TextScale()); }
  // 1 for the size "middle", 2 for "big": the text is drawn at kSubtitleFontSize × this.
  int TextScale() const { return size_ == kSizeMiddle ? 1 : 2; }
  // Centres the window on the region, above it when there is room, else below; one line high
  // until a text is shown, then as high as it is.
  void PlaceAtRegion();

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }
  const DuiLib::CLabelUI* TextControl() const { return textControl_; }

 private:
  LRESULT OnCreate();
  bool Init();
  void OnNCLButtonDown(WPARAM wParam);
  void OnNCMouseMove(WPARAM wParam);
  void OnWindowPosChanging(WINDOWPOS* pos);
  void OnExitSizeMove();
  // Topmost at r, without activation.
  void MoveTo(const RECT& r);
  // The capture region of the settings and the work area of the monitor nearest to it.
  void CurrentRegion(RECT& region, RECT& work) const;

  static constexpr int kSizeMiddle = 36;
  static constexpr int kSizeBig = 72;

  DuiLib::CPaintManagerUI pm_;
  DuiLib::CChildLayoutUI* translationLayout_ = nullptr;
  DuiLib::CLabelUI* textControl_ = nullptr;  // owned by translationLayout_ once added
  int size_ = kSizeMiddle;
  DWORD bkColor_ = 0x20000000;
  DWORD textColor_ = 0xFFFFFFFF;
  std::map<int, HFONT> fonts_;  // owned by the paint manager
  bool dragging_ = false;
};
