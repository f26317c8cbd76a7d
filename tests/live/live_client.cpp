/*
 * Starts the client as a separate process from a settings file and steers it only from outside, by
 * real mouse and keyboard input and by finding its windows through process id and class name.
 * Start has to succeed first, because the later calls need the process and the main window handle
 * it leaves behind. A test then launches, opens the selector, marks the region and reads the
 * outcome from the recorded requests or the subtitle's pixels. Waits pump this thread's messages,
 * so the sentence and reference windows keep painting meanwhile.
 */
#include "live/live_client.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "compat/duilib/duilib.h"
#include "config/config_manager.h"
#include "live/live_util.h"
#include "support/screenshot.h"
#include "support/stand_in.h"
#include "ui/result_subtitle_place.h"
#include "ui/result_subtitle_wnd.h"

namespace live {

namespace {

const wchar_t kSelectorClass[] = L"zavora_main_region_wnd";

struct FindArgs {
  DWORD pid;
  const wchar_t* cls;
  HWND found;
};

// Stops at the first visible top-level match and gives null if there is none. The pid test keeps
// out windows of the same class that belong to other processes, this one included.
HWND VisibleWindowOf(DWORD pid, const wchar_t* cls) {
  FindArgs args = {pid, cls, nullptr};
  EnumWindows(
      [](HWND wnd, LPARAM param) -> BOOL {
        auto* a = reinterpret_cast<FindArgs*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(wnd, &owner);
        wchar_t name[128] = {};
        GetClassNameW(wnd, name, 128);
        if (owner == a->pid && wcscmp(name, a->cls) == 0 && IsWindowVisible(wnd)) {
          a->found = wnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&args));
  return args.found;
}

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  // The folder beside the executable: C:\t\live.exe gives C:\t\resource, whatever the current
  // directory is.
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

// Key down and key up go in one SendInput call, so no other input can slip between them. The key
// reaches whichever window has the focus.
void PressKey(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

}  // namespace

std::string LiveSettings(const std::string& token) {
  const RECT& r = kSentenceRect;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zavora><user><token>" + token +
         "</token></user><conf><lang><src>eng</src><dst>chs</dst></lang><region><left>" +
         std::to_string(r.left) + "</left><top>" + std::to_string(r.top) + "</top><right>" +
         std::to_string(r.right) + "</right><bottom>" + std::to_string(r.bottom) +
         "</bottom></region><engine>horizontal</engine><effect><size>middle</size><color>white"
         "</color></effect><shortcut><translate>CTRL+ALT+T</translate><region>CTRL+ALT+R"
         "</region></shortcut><tip>false</tip></conf></zavora>";
}

SentenceWindow::SentenceWindow() {
  font_ = CreateFontW(-44, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                      DEFAULT_PITCH, L"Liberation Sans");
  window_ = std::make_unique<test::Backdrop>(kSentenceRect, nullptr);
}

SentenceWindow::~SentenceWindow() {
  // The window goes first, since its paint callback still holds the font handle deleted next.
  window_.reset();
  if (font_) DeleteObject(font_);
}

void SentenceWindow::Show(const std::wstring& text) {
  // Font handle and text are captured by value because the callback is kept and runs again at
  // later paints, long after this call has returned.
  HFONT font = font_;
  window_->Repaint([font, text](HDC dc, const RECT& rc) {
    test::FillColor(dc, rc, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT box = rc;
    DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
  });
  // GDI may batch drawing calls; the flush gets the sentence onto the screen before the client can
  // capture it.
  GdiFlush();
}

std::string FormValue(const std::string& body, const std::string& name) {
  std::string key = name + "=";
  // The name counts only at the start of the body or right after '&', so "q" is not found inside
  // "seq=". In "from=en&q=a%20b" the '&' is at 7, the name at 8 and the value at 10, which decodes
  // to "a b".
  size_t at = body.compare(0, key.size(), key) == 0 ? 0 : body.find("&" + key);
  if (at == std::string::npos) return std::string();
  if (at != 0) ++at;
  size_t begin = at + key.size();
  size_t end = body.find('&', begin);
  std::string raw = body.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape cut short at the end, such as "%2", is kept as it stands. Decoding is per byte, so
    // a UTF-8 character sent as three escapes comes out as its three bytes.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i] == '+' ? ' ' : raw[i]);
    }
  }
  return out;
}

std::vector<std::string> TranslateTexts() {
  std::vector<std::string> texts;
  for (const auto& r : test::StandIn::RequestsTo(test::Server::kHttps, "/api")) {
    texts.push_back(FormValue(r.value("body", ""), "q"));
  }
  return texts;
}

void Wait(DWORD ms) { test::Pump(ms); }

LiveClient::LiveClient() = default;

LiveClient::~LiveClient() {
  // The window is destroyed while its C++ object still exists, as messages sent during the
  // destruction are still dispatched to it.
  if (reference_ && reference_->GetHWND()) DestroyWindow(reference_->GetHWND());
}

bool LiveClient::Start(const std::string& token) {
  if (!test::WriteFileBytes(run_.Path(L"zavora.xml"), LiveSettings(token))) return false;
  if (!run_.Start()) return false;
  main_ = run_.WaitForWindow(L"zavora_main_wnd");
  return main_ != nullptr;
}

HWND LiveClient::Float() const { return VisibleWindowOf(run_.ProcessId(), L"zavora_result_float_wnd"); }
HWND LiveClient::Subtitle() const {
  return VisibleWindowOf(run_.ProcessId(), L"zavora_result_subtitle_wnd");
}

bool LiveClient::Launch() {
  // Each round takes up to about 560 ms, so 40 rounds give the client some 22 seconds. The
  // rectangle is read anew each time in case the window has moved.
  for (int attempt = 0; attempt < 40; ++attempt) {
    RECT rc = {};
    GetWindowRect(main_, &rc);
    if (IsWindowVisible(main_)) {
      // The start button of the skin, as the start-up test finds it.
      test::SendMouse(POINT{rc.left + 40, rc.top + 210}, 0);
      Wait(30);
      test::SendMouse(POINT{rc.left + 40, rc.top + 210}, MOUSEEVENTF_LEFTDOWN);
      Wait(30);
      test::SendMouse(POINT{rc.left + 40, rc.top + 210}, MOUSEEVENTF_LEFTUP);
    }
    if (test::PumpUntil([&] { return Float() != nullptr; }, 500)) return true;
    // A click before the sign-in has finished gets the sign-in prompt: "later", then again.
    HWND prompt = FindWindowW(L"zavora_main_login_wnd", nullptr);
    if (prompt) PostMessageW(prompt, WM_CLOSE, 1, 0);
  }
  return false;
}

void LiveClient::ClickFloat() {
  // The button must be shown already: without it the rectangle stays zero and the click lands in
  // the screen's top left corner.
  HWND button = Float();
  RECT r = {};
  GetWindowRect(button, &r);
  POINT at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  test::SendMouse(at, 0);
  Wait(40);
  test::SendMouse(at, MOUSEEVENTF_LEFTDOWN);
  Wait(60);
  test::SendMouse(at, MOUSEEVENTF_LEFTUP);
  Wait(40);
}

bool LiveClient::WaitSelector(bool open, DWORD timeoutMs) {
  return test::PumpUntil(
      [&] { return (VisibleWindowOf(run_.ProcessId(), kSelectorClass) != nullptr) == open; },
      timeoutMs);
}

bool LiveClient::PressUntilSelector(const std::function<void()>& press) {
  // The next press comes only after two seconds without a selector, so a press that worked is not
  // followed by another.
  for (int i = 0; i < 5; ++i) {
    press();
    if (WaitSelector(true, 2000)) return true;
  }
  return false;
}

bool LiveClient::SelectRegion(const RECT& r) {
  if (!WaitSelector(true)) return false;
  Wait(300);
  test::SlowDrag(POINT{r.left, r.top}, POINT{r.right, r.bottom});
  Wait(200);
  // The selector must have taken the keyboard focus itself.
  PressKey(VK_RETURN);
  // The selector closing is the sign that Enter reached it; if it stays open, this ends in false
  // after the default timeout.
  return WaitSelector(false);
}

bool LiveClient::SubtitleShows(const std::wstring& translation) {
  HWND subtitle = Subtitle();
  if (!subtitle) return false;
  // The reference window is built once, at the first call that finds a client subtitle, and
  // afterwards only changes its text.
  if (!reference_) {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
    {
      ConfigManager* config = ConfigManager::Instance();
      auto lock = config->Lock();
      // Size and colour must match those in LiveSettings, or the two windows could never look
      // alike.
      config->conf().effect().size("middle");
      config->conf().effect().color("white");
      // Far from everything the client shows, so that the reference is never kept out of it.
      config->conf().region() = Region(0, 0, 1, 1);
    }
    reference_ = std::make_unique<ResultSubTitileWnd>();
    HWND h = reference_->Create(nullptr, L"reference", WS_POPUP,
                                WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    SetLayeredWindowAttributes(h, kSubtitleColorKey, kSubtitleAlpha, LWA_COLORKEY | LWA_ALPHA);
    // At y 560 it stands 60 pixels below the sentence window's bottom edge at 500, and topmost, so
    // that ordinary windows do not cover the pixels read back.
    SetWindowPos(h, HWND_TOPMOST, 0, 560, kSubtitleWidth, kSubtitleLineHeight, SWP_NOACTIVATE);
    ShowWindow(h, SW_SHOWNOACTIVATE);
  }
  // Polling calls this many times with the same text, so the redraw and its 50 ms wait happen only
  // when the text changes.
  if (translation != referenceText_) {
    TranslatorResult line;
    line.translation = translation;
    reference_->ResizeForText(SubtitleHeightFor(translation.size()));
    reference_->ShowHorizontalFixedFontSize(line);
    referenceText_ = translation;
    Wait(50);
  }
  RECT client = {};
  RECT mine = {};
  GetWindowRect(subtitle, &client);
  GetWindowRect(reference_->GetHWND(), &mine);
  // Only the sizes have to agree, not the positions. The loops below rely on it, as they use the
  // client's extent for both captures.
  if (client.right - client.left != mine.right - mine.left ||
      client.bottom - client.top != mine.bottom - mine.top) {
    return false;
  }
  test::Capture theirs(client);
  test::Capture ours(mine);
  for (int y = 0; y < client.bottom - client.top; ++y) {
    for (int x = 0; x < client.right - client.left; ++x) {
      // Equal offsets are compared from each window's own corner: with the client's at (440,394)
      // and the reference's at (0,560), offset (5,3) pairs (445,397) with (5,563).
      if (theirs.At(POINT{client.left + x, client.top + y}) !=
          ours.At(POINT{mine.left + x, mine.top + y})) {
        return false;
      }
    }
  }
  return true;
}

bool LiveClient::WaitSubtitleShows(const std::wstring& translation, DWORD timeoutMs) {
  return test::PumpUntil([&] { return SubtitleShows(translation); }, timeoutMs);
}

bool LiveClient::Quit(DWORD* code) {
  // With no main window the thread id is 0, the post fails and `code` is left untouched.
  if (!PostThreadMessageW(GetWindowThreadProcessId(main_, nullptr), WM_QUIT, 0, 0)) return false;
  return run_.Wait(code);
}

}  // namespace live
