#include "ui/result_wnd.h"

#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "config/config_manager.h"
#include "logic/hotkey_manager.h"
#include "logic/languages.h"
#include "ui/common_region_wnd.h"
#include "ui/os_window.h"
#include "ui/result_capture.h"
#include "ui/result_float_wnd.h"
#include "ui/result_subtitle_place.h"
#include "ui/result_subtitle_wnd.h"
#include "ui/ui_dialog.h"
#include "utils/kr_env.h"
#include "utils/kr_log.h"
#include "zavora_resource.h"

namespace {

// The floating button stands this far (96-DPI pixels) in from the desktop's top-right corner.
constexpr int kFloatInset = 66;

}  // namespace

ResultWnd::ResultWnd() {
  captureWake_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!captureWake_) LOG_ERROR("CreateEvent failed, last error {}", ::GetLastError());
}

ResultWnd::~ResultWnd() {
  if (captureWake_) ::CloseHandle(captureWake_);
}

LPCTSTR ResultWnd::GetWindowClassName() const { return L"zavora_result_wnd"; }

LRESULT ResultWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_HOTKEY:
      OnHotKey(wParam);
      return 0;
    case kMsgTranslateOk:
      OnTranslateOk(static_cast<int>(wParam),
                    *reinterpret_cast<const std::vector<TranslatorResult>*>(lParam));
      return 0;
    case kMsgTranslateFailed:
      OnTranslateFailed();
      return 0;
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT ResultWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, L"result/ui.xml", nullptr)) {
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

bool ResultWnd::Init() {
  // The worker runs from now until Uninit, also when a control is missing below.
  translator_.Init(this);
  resultImage_ = pm_.FindControl(L"result_image");
  resultClip_ = pm_.FindControl(L"result_clip");
  resultMask_ = pm_.FindControl(L"result_mask");
  resultMaskBorder_ = pm_.FindControl(L"result_mask_border");
  if (!resultImage_ || !resultClip_ || !resultMask_ || !resultMaskBorder_) {
    LOG_WARN("get sub controls failed");
    return false;
  }
  return true;
}

void ResultWnd::Uninit() {
  if (begun_ || translating_) End();
  // A report the worker is sending while it is being stopped must not wait for this thread:
  // the worker is stopped on a helper thread while this one keeps delivering sent messages.
  HANDLE stopper = ::CreateThread(
      nullptr, 0,
      [](void* param) -> DWORD {
        static_cast<Translator*>(param)->Uninit();
        return 0;
      },
      &translator_, 0, nullptr);
  if (!stopper) {
    LOG_ERROR("CreateThread failed, last error {}", ::GetLastError());
    translator_.Uninit();
  } else {
    while (::MsgWaitForMultipleObjects(1, &stopper, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
      MSG msg;
      // Peeking delivers the sent messages; posted ones stay queued.
      ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    ::CloseHandle(stopper);
  }
  Close(1);
}

void ResultWnd::Begin() {
  if (begun_) {
    LOG_INFO("already begin");
    return;
  }
  begun_ = true;
  floatWnd_ = new (std::nothrow) ResultFloatWnd(
      {[this] { return Toggle(); }, [this] { Region(); }});
  if (!floatWnd_) {
    LOG_ERROR("create result float window failed, no enough memory");
    return;
  }
  HWND button = floatWnd_->Create(nullptr, L"Zavora翻译-悬浮窗", WS_POPUP,
                                  WS_EX_TOOLWINDOW | WS_EX_TOPMOST, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr);
  floatWnd_->SetIcon(IDI_ZAVORA);
  int x = 0;
  int y = 0;
  RECT desktop = {};
  RECT own = {};
  if (!::GetWindowRect(::GetDesktopWindow(), &desktop)) {
    LOG_ERROR("GetWindowRect for desktop failed, last error {}", ::GetLastError());
  } else if (!::GetWindowRect(button, &own)) {
    LOG_ERROR("GetWindowRect failed, last error {}", ::GetLastError());
  } else {
    const int inset = floatWnd_->PaintManager().Scale(kFloatInset);
    x = desktop.right - (own.right - own.left) - inset;
    y = desktop.top + inset;
  }
  // Shown without taking the focus from the game or video it stands on.
  if (!::SetWindowPos(button, HWND_TOPMOST, x, y, 0, 0,
                      SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
    LOG_ERROR("SetWindowPos failed, last error {}", ::GetLastError());
  }
  RegHotKey();
}

void ResultWnd::RegHotKey() {
  std::string translateText;
  std::string regionText;
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    translateText = config->conf().shortcut().translate();
    regionText = config->conf().shortcut().region();
  }
  HotkeyManager* hotkeys = HotkeyManager::Instance();
  uint32_t translateMods = 0;
  uint32_t translateKey = 0;
  uint32_t regionMods = 0;
  uint32_t regionKey = 0;
  const bool translateOk = hotkeys->from(translateText, translateMods, translateKey);
  if (!translateOk) LOG_INFO("no translate hotkey");
  const bool regionOk = hotkeys->from(regionText, regionMods, regionKey);
  if (!regionOk) LOG_INFO("no region hotkey");
  if (translateOk) {
    translateAtom_ = RegOneHotKey(kHotkeyAtomTranslate, translateMods, translateKey, "translate");
  }
  if (regionOk) regionAtom_ = RegOneHotKey(kHotkeyAtomRegion, regionMods, regionKey, "region");
}

ATOM ResultWnd::RegOneHotKey(const wchar_t* atomName, uint32_t modifiers, uint32_t key,
                             const char* what) {
  ATOM atom = ::GlobalAddAtomW(atomName);
  if (atom == 0) {
    LOG_ERROR("GlobalAddAtom failed with {}", ::GetLastError());
    return 0;
  }
  if (!HotkeyManager::Instance()->reg(GetHWND(), atom, modifiers, key)) {
    LOG_WARN("register {} hotkey failed", what);
    return 0;
  }
  LOG_WARN("register {} hotkey ok", what);
  return atom;
}

void ResultWnd::UnregHotKeys() {
  HotkeyManager* hotkeys = HotkeyManager::Instance();
  if (regionAtom_ != 0) {
    hotkeys->unreg(GetHWND(), regionAtom_);
    regionAtom_ = 0;
  }
  if (translateAtom_ != 0) {
    hotkeys->unreg(GetHWND(), translateAtom_);
    translateAtom_ = 0;
  }
}

// Never called while the settings lock is held: it joins the capture thread, which takes it.
void ResultWnd::End() {
  begun_ = false;
  // The selector's modal loop ends once this handler returns; the caller of Region then sees
  // that live translation was ended meanwhile.
  if (selecting_) CommonRegionWnd::CancelOpen();
  UnregHotKeys();
  TranslateEnd();
  translating_ = false;
  if (floatWnd_) {
    // The button may be inside its own click handler (the selector runs there): it releases
    // itself when that handler has returned.
    floatWnd_->Retire();
    floatWnd_ = nullptr;
  }
}

bool ResultWnd::Toggle() {
  if (selecting_) {
    LOG_INFO("region selector is open, toggle ignored");
    return translating_;
  }
  if (translating_) {
    TranslateEnd();
    translating_ = false;
  } else if (TranslateBegin()) {
    translating_ = true;
  } else {
    LOG_WARN("TranslateBegin failed");
  }
  return translating_;
}

bool ResultWnd::TranslateBegin() {
  if (translating_) {
    LOG_INFO("translating ...");
    return true;
  }
  if (!Region()) {
    LOG_WARN("region cancel");
    return false;
  }
  // The selector's modal loop may have run End (the main window shown, the tray).
  if (!begun_ || translating_) {
    LOG_WARN("live translation ended while selecting");
    return translating_;
  }
  subtitleWnd_ = new (std::nothrow) ResultSubTitileWnd();
  if (!subtitleWnd_) {
    LOG_ERROR("create result subtitle window failed, no enough memory");
    return false;
  }
  HWND subtitle = subtitleWnd_->Create(nullptr, L"Zavora翻译-字幕窗", WS_POPUP, kSubtitleExStyle,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                       CW_USEDEFAULT, nullptr);
  subtitleWnd_->SetIcon(IDI_ZAVORA);
  dpi_ = kr::OSDpi();
  LOG_INFO("current dpi is {}", dpi_);
  subtitleWnd_->PlaceAtRegion();
  if (!::SetLayeredWindowAttributes(subtitle, kSubtitleColorKey, kSubtitleAlpha,
                                    LWA_COLORKEY | LWA_ALPHA)) {
    LOG_ERROR("SetLayeredWindowAttributes failed, last error {}", ::GetLastError());
  }
  // Where the system can, the subtitle is left out of every capture; elsewhere the placement
  // rules keep it off the region.
  ExcludeFromCapture(subtitle);
  ::ShowWindow(subtitle, SW_SHOWNOACTIVATE);

  // Frames of the previous run are dropped, and the text seen then is forgotten, so that the
  // same text after a resume is shown again.
  translator_.Reset();
  startId_ = capId_.load();
  captureStop_ = false;
  if (captureWake_) ::ResetEvent(captureWake_);
  try {
    captureThread_ = std::thread(&ResultWnd::CaptureTh, this);
  } catch (const std::system_error& e) {
    LOG_ERROR("create capture thread failed with {}, {}", e.code().value(), e.what());
    ::DestroyWindow(subtitle);
    delete subtitleWnd_;
    subtitleWnd_ = nullptr;
    return false;
  }
  return true;
}

void ResultWnd::TranslateEnd() {
  if (!translating_) {
    LOG_INFO("not translating ...");
    return;
  }
  captureStop_ = true;
  if (captureWake_) ::SetEvent(captureWake_);
  if (captureThread_.joinable()) captureThread_.join();
  if (subtitleWnd_) {
    ::ShowWindow(subtitleWnd_->GetHWND(), SW_HIDE);
    ::DestroyWindow(subtitleWnd_->GetHWND());
    delete subtitleWnd_;
    subtitleWnd_ = nullptr;
  }
}

bool ResultWnd::Region() {
  if (selecting_) {
    LOG_INFO("region selector is open");
    return false;
  }
  selecting_ = true;
  HideFloat();
  // Nothing is grabbed while the selector is open, nor until the subtitle has left a new
  // region: a frame grabbed in between would read the subtitle back as text.
  PauseCapture(true);
  const bool stored = CommonRegionWnd::Select(nullptr);
  selecting_ = false;
  if (stored && translating_ && subtitleWnd_) {
    // The subtitle may now stand on the new region, where the capture would read it back.
    subtitleWnd_->PlaceAtRegion();
    LOG_INFO("region changed while translating, subtitle placed again");
    // As at a start: frames of the old region, waiting or in flight, are not shown, and the
    // text seen there is forgotten.
    translator_.Reset();
    startId_ = capId_.load();
  }
  PauseCapture(false);
  if (begun_) ShowFloat();
  return stored;
}

void ResultWnd::PauseCapture(bool paused) {
  capturePaused_ = paused;
  if (translating_) LOG_INFO("capture {}", paused ? "paused" : "resumed");
}

void ResultWnd::ShowFloat() {
  if (!floatWnd_) {
    LOG_WARN("float is invalid");
    return;
  }
  if (!::SetWindowPos(floatWnd_->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
    LOG_ERROR("SetWindowPos failed, last error {}", ::GetLastError());
  }
}

void ResultWnd::HideFloat() {
  if (!floatWnd_) {
    LOG_WARN("float is invalid");
    return;
  }
  ::ShowWindow(floatWnd_->GetHWND(), SW_HIDE);
}

void ResultWnd::OnHotKey(WPARAM id) {
  if (!begun_ || selecting_) return;
  if (regionAtom_ != 0 && id == regionAtom_) {
    Region();
  } else if (translateAtom_ != 0 && id == translateAtom_) {
    // The translate shortcut starts and pauses as the button's click does.
    bool translating = Toggle();
    LOG_INFO("translating {}", translating);
    if (floatWnd_) floatWnd_->ShowTranslating(translating);
  }
}

void ResultWnd::CaptureTh() {
  LOG_INFO("capture thread in");
  int64_t last = kr::NowMs();
  int failures = 0;
  refusedRegion_ = RECT{};
  refusals_ = 0;
  while (!captureStop_) {
    ++capturePasses_;
    const int64_t wait = last + kCaptureIntervalMs - kr::NowMs();
    if (wait > 0) {
      // Woken at once by TranslateEnd; no polling while idle.
      ::WaitForSingleObject(captureWake_, static_cast<DWORD>(wait));
      continue;
    }
    // The cadence counts from the start of each attempt, failed or not.
    last = kr::NowMs();
    if (!CaptureFrame()) {
      // A locked screen fails every frame: said once, then once per kCaptureFailLogEvery.
      if (failures++ % kCaptureFailLogEvery == 0) {
        LOG_WARN("Capture failed ({} in a row): {}", failures, grabError_);
      }
      continue;
    }
    failures = 0;
  }
  LOG_INFO("capture thread out");
}

bool ResultWnd::RefusalLogDue(const RECT& region) {
  if (!::EqualRect(&region, &refusedRegion_)) {
    refusedRegion_ = region;
    refusals_ = 0;
  }
  return refusals_++ % kCaptureFailLogEvery == 0;
}

// Only the region is grabbed, clipped to the screen: the same pixels as a grab of the whole
// desktop cut afterwards, at a fraction of the cost, and the grab is the frame itself.
bool ResultWnd::CaptureFrame() {
  RECT region = {};
  RECT area = {};
  bool empty = false;
  bool thin = false;
  int id = 0;
  int srcLang = 0;
  int dstLang = 0;
  {
    ConfigManager* config = ConfigManager::Instance();
    auto lock = config->Lock();
    // Read under the lock that the selector stores under: a region stored after the pause
    // began is never grabbed before the pause ends.
    if (capturePaused_) return true;
    const ::Region& stored = config->conf().region();
    region = RECT{stored.left(), stored.top(), stored.right(), stored.bottom()};
    area = CaptureArea(region, VirtualScreen());
    empty = area.right <= area.left || area.bottom <= area.top;
    thin = !empty && CaptureAreaTooThin(area);
    if (!empty && !thin) {
      // The id is taken under the lock that the selector stores under: a frame read before a
      // new region was stored has an id at or below the start id that Region sets after it.
      id = ++capId_;
      srcLang = LangIndexOf(config->conf().lang().src());
      dstLang = LangIndexOf(config->conf().lang().dst());
    }
  }
  if (empty || thin) {
    // An empty region, one that a monitor change left off the desktop, or one too thin to
    // read stays refused until another one is selected: said twice a second, the log would
    // grow without end.
    if (!RefusalLogDue(region)) return true;
    if (empty) {
      LOG_WARN("param is invalid: region {},{},{},{} holds no pixel of the desktop", region.left,
               region.top, region.right, region.bottom);
    } else {
      LOG_WARN("region {}x{} is too thin to recognise", area.right - area.left,
               area.bottom - area.top);
    }
    return true;
  }
  refusedRegion_ = RECT{};
  refusals_ = 0;
  const int64_t grabStart = kr::NowMs();
  std::optional<Frame> frame = GrabScreen(area, &grabError_);
  if (!frame) return false;
  // Debug lines reach the file with the next info line; bench/live reads them for the split
  // of the latency.
  LOG_DEBUG("cap id {} grabbed at {} in {} ms", id, grabStart, kr::NowMs() - grabStart);
  if (!translator_.Do(id, srcLang, dstLang, std::move(*frame))) LOG_WARN("do translate failed");
  return true;
}

void ResultWnd::OnTranslatorResult(int id, bool success, const bool&, const TranslatorSource&,
                                   const std::vector<TranslatorResult>& lines) {
  if (lines.empty()) {
    // Every unchanged frame ends here, twice a second while the text holds: said once, then
    // once per kCaptureFailLogEvery in a row.
    if (emptyReports_++ % kCaptureFailLogEvery == 0) {
      LOG_WARN("empty ({} in a row)", emptyReports_);
    }
    return;
  }
  emptyReports_ = 0;
  if (id != capId_) LOG_WARN("cap id {} != {}, expired", id, capId_.load());
  LOG_DEBUG("cap id {} reported at {}", id, kr::NowMs());
  // Sent, not posted: the worker waits here, so the lines stay valid while the UI thread
  // reads them, and nothing is copied.
  ::SendMessageW(GetHWND(), success ? kMsgTranslateOk : kMsgTranslateFailed,
                 static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&lines));
}

void ResultWnd::OnTranslateOk(int id, const std::vector<TranslatorResult>& lines) {
  if (!translating_ || !subtitleWnd_) {
    LOG_INFO("not translating ..., drop result");
    return;
  }
  if (id <= startId_) {
    // A frame of the previous run, perhaps of another region.
    LOG_INFO("cap id {} is from before the start, drop result", id);
    return;
  }
  if (lines.empty()) LOG_WARN("no string to translate");
  for (const TranslatorResult& line : lines) {
    subtitleWnd_->ResizeForText(subtitleWnd_->HeightFor(line.translation.size()));
    subtitleWnd_->ShowHorizontalFixedFontSize(line);
  }
  if (!lines.empty()) {
    // Painted now, not at the next idle moment of the loop; bench/live takes the time the text
    // was shown from this line.
    ::UpdateWindow(subtitleWnd_->GetHWND());
    LOG_INFO("cap id {} painted at {}", id, kr::NowMs());
  }
}

void ResultWnd::OnTranslateFailed() { LOG_WARN("cap id {}, translate failed", capId_.load()); }
