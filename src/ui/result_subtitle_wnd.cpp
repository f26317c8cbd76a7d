#include "ui/result_subtitle_wnd.h"

#include <new>

#include "config/config_manager.h"
#include "ui/common_region_wnd.h"
#include "ui/result_subtitle_place.h"
#include "ui/ui_dialog.h"
#include "utils/kr_log.h"

namespace {

constexpr int kFontIdBase = 100;
constexpr DWORD kOpaqueBlack = 0xFF000000;
constexpr DWORD kOpaqueWhite = 0xFFFFFFFF;

RECT WorkAreaNear(const RECT& r) {
  RECT work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) {
    work = info.rcWork;
  }
  return work;
}

}  // namespace

ResultSubTitileWnd::~ResultSubTitileWnd() = default;

LPCTSTR ResultSubTitileWnd::GetWindowClassName() const { return L"zavora_result_subtitle_wnd"; }

LRESULT ResultSubTitileWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_NCHITTEST:
      // The whole window is caption: the system moves it when the user drags it.
      return HTCAPTION;
    case WM_MOUSEACTIVATE:
      // A click or drag must not take the focus from the game or video under the subtitle.
      return MA_NOACTIVATE;
    case WM_NCLBUTTONDOWN:
      OnNCLButtonDown(wParam);
      break;
    case WM_NCMOUSEMOVE:
      OnNCMouseMove(wParam);
      break;
    case WM_WINDOWPOSCHANGING:
      OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
      return 0;
    case WM_EXITSIZEMOVE:
      OnExitSizeMove();
      break;
    case WM_DESTROY:
      return 0;
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT ResultSubTitileWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"result/subtitle.xml", nullptr)) {
    LOG_WARN("create result window failed");
    ::PostQuitMessage(0);
    return 0;
  }
  if (!Init()) {
    LOG_WARN("init result window failed");
    ::PostQuitMessage(0);
  }
  return 0;
}

bool ResultSubTitileWnd::Init() {
  std::string size;
  std::string color;
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    size = config->conf().effect().size();
    color = config->conf().effect().color();
  }
  size_ = size == "middle" ? kSizeMiddle : kSizeBig;
  if (color == "white") {
    bkColor_ = kOpaqueBlack;
    textColor_ = kOpaqueWhite;
  } else {
    bkColor_ = kOpaqueWhite;
    textColor_ = kOpaqueBlack;
  }
  translationLayout_ = FindControlAs<DuiLib::CChildLayoutUI>(pm_, L"translation");
  // The layout fills the window and follows it, so every wrapped line stays visible.
  return translationLayout_ != nullptr;
}

void ResultSubTitileWnd::ShowHorizontalFixedFontSize(const TranslatorResult& line) {
  if (line.translation.empty()) {
    LOG_WARN("dst empty");
    return;
  }
  if (!textControl_) {
    // A label, not the mark-up text control: a translation is shown exactly as it reads, and
    // braces in it neither change the look nor create fonts.
    textControl_ = new (std::nothrow) DuiLib::CLabelUI();
    if (!textControl_) {
      LOG_ERROR("create DuiLib::CLabelUI failed, no enough memory");
      return;
    }
    textControl_->SetBkColor(bkColor_);
    textControl_->SetTextStyle(DT_WORDBREAK | DT_CENTER | DT_VCENTER);
    textControl_->SetTextColor(textColor_);
    translationLayout_->Add(textControl_);
  }
  const int fontSize = kSubtitleFontSize * TextScale();
  const int fontId = kFontIdBase + fontSize;
  if (fonts_.find(fontId) == fonts_.end()) {
    LOG_INFO("no font for size {}", fontSize);
    fonts_[fontId] =
        pm_.AddFont(fontId, L"Microsoft YaHei UI", fontSize, false, false, false, false);
  }
  textControl_->SetFont(fontId);
  textControl_->SetTextPadding(pm_.Scale(RECT{1, 1, 1, 1}));
  textControl_->SetText(line.translation.c_str());
}

void ResultSubTitileWnd::PlaceAtRegion() {
  RECT region;
  RECT work;
  CurrentRegion(region, work);
  const int line = pm_.Scale(kSubtitleLineHeight * TextScale());
  int height = line;
  RECT current = {};
  // Placed again for a new region, the window keeps the height of the text it shows.
  if (textControl_ && ::GetWindowRect(GetHWND(), &current)) height = current.bottom - current.top;
  MoveTo(SubtitleInitialRect(region, work, pm_.Scale(kSubtitleWidth), height, line));
}

void ResultSubTitileWnd::ResizeForText(int logicalHeight) {
  const int height = pm_.Scale(logicalHeight);
  RECT current = {};
  if (!::GetWindowRect(GetHWND(), &current)) {
    LOG_ERROR("GetWindowRect failed, last error {}", ::GetLastError());
    return;
  }
  if (current.bottom - current.top == height) return;
  RECT region;
  RECT work;
  CurrentRegion(region, work);
  MoveTo(SubtitleResizedRect(current, region, work, height));
}

void ResultSubTitileWnd::MoveTo(const RECT& r) {
  // A translation shown while the region selector is open stays below it.
  const bool under = CommonRegionWnd::IsOpen();
  if (!::SetWindowPos(GetHWND(), under ? nullptr : HWND_TOPMOST, r.left, r.top, r.right - r.left,
                      r.bottom - r.top, SWP_NOACTIVATE | (under ? SWP_NOZORDER : 0))) {
    LOG_ERROR("SetWindowPos failed, last error {}", ::GetLastError());
  }
}

void ResultSubTitileWnd::OnNCLButtonDown(WPARAM wParam) {
  if (!dragging_ && wParam == HTCAPTION) {
    LOG_INFO("begin dragging");
    dragging_ = true;
  }
}

void ResultSubTitileWnd::OnNCMouseMove(WPARAM wParam) {
  if (dragging_ && wParam == HTCAPTION) {
    dragging_ = false;
    LOG_INFO("end dragging");
  }
}

// Every change that moves and sizes the window at once is checked against the region as it is
// now. Moves alone are the user's drag (Wine sends them all with SWP_NOSIZE); the end of the
// drag is checked in OnExitSizeMove.
void ResultSubTitileWnd::OnWindowPosChanging(WINDOWPOS* pos) {
  if (!pos || (pos->flags & (SWP_NOSIZE | SWP_NOMOVE))) return;
  RECT region;
  RECT work;
  CurrentRegion(region, work);
  RECT proposed = {pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
  RECT r = SubtitleKeptOut(proposed, region, work);
  pos->x = r.left;
  pos->y = r.top;
  pos->cx = r.right - r.left;
  pos->cy = r.bottom - r.top;
}

void ResultSubTitileWnd::OnExitSizeMove() {
  dragging_ = false;
  RECT current = {};
  if (!::GetWindowRect(GetHWND(), &current)) {
    LOG_ERROR("GetWindowRect failed, last error {}", ::GetLastError());
    return;
  }
  RECT region;
  RECT work;
  CurrentRegion(region, work);
  RECT r = SubtitleKeptOut(current, region, work);
  if (::EqualRect(&r, &current)) return;
  if (!::SetWindowPos(GetHWND(), nullptr, r.left, r.top, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    LOG_ERROR("SetWindowPos failed, last error {}", ::GetLastError());
  }
}

void ResultSubTitileWnd::CurrentRegion(RECT& region, RECT& work) const {
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    const Region& stored = config->conf().region();
    region = RECT{stored.left(), stored.top(), stored.right(), stored.bottom()};
  }
  work = WorkAreaNear(region);
}
