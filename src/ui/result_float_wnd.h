#pragma once
// The floating control button of live translation: a small always-on-top tool window. A short
// left click starts or pauses translation, a short right click re-selects the region, a left
// drag moves the button. It knows nothing of its owner but the two actions it was given.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "compat/duilib/duilib.h"

// A press counts as a click only when it is released this soon and the cursor stayed closer
// than this (96-DPI pixels) to where it went down.
constexpr int64_t kFloatClickMaxMs = 300;
constexpr int kFloatClickMaxMove = 6;

class ResultFloatWnd : public DuiLib::CWindowWnd {
 public:
  // What the clicks do, given by the owner: a left click toggles translation and shows the
  // state it returns, a right click re-selects the region.
  struct Actions {
    std::function<bool()> toggle;
    std::function<void()> region;
  };
  explicit ResultFloatWnd(Actions actions) : actions_(std::move(actions)) {}

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;

  // The image of the state: pause while translating (a click pauses), else play.
  void ShowTranslating(bool translating);
  // Hides and destroys the window and releases the object: at once when none of its handlers
  // runs, else when the outermost one returns (a modal loop inside a click may end live
  // translation). The caller drops its pointer.
  void Retire();

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

 private:
  LRESULT Route(UINT uMsg, WPARAM wParam, LPARAM lParam);
  LRESULT OnCreate();
  LRESULT OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnLButtonDown(LPARAM lParam);
  void OnLButtonUp(LPARAM lParam);
  void OnRButtonDown(LPARAM lParam);
  void OnRButtonUp(LPARAM lParam);
  POINT CurPos(LPARAM lParam);
  void TrackMoveDistance(POINT p);
  void DragWindow(POINT p);

  Actions actions_;
  DuiLib::CPaintManagerUI pm_;
  DuiLib::CContainerUI* icon_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int grabX_ = 0;
  int grabY_ = 0;
  bool leftDown_ = false;
  DWORD leftDownMs_ = 0;  // GetMessageTime of the press
  POINT leftDownPos_ = {};
  int leftMaxMove_ = 0;
  bool rightDown_ = false;
  DWORD rightDownMs_ = 0;
  POINT rightDownPos_ = {};
  int rightMaxMove_ = 0;
  int depth_ = 0;  // HandleMessage calls in progress on the stack
  bool retired_ = false;
};
