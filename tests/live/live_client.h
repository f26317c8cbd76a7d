#pragma once
// Drives the real client (zavora.exe) through live translation, as a user would: the settings
// it starts with, the main window's start button, the region selector, the floating button and
// the hotkeys; and reads what it did: the stand-in's translation requests and the subtitle
// window's pixels compared with a subtitle window of this process showing the expected text.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "live/live_util.h"
#include "startup/client_run.h"

class ResultSubTitileWnd;

namespace live {

// The window whose text the client translates, as physical screen pixels.
constexpr RECT kSentenceRect = {240, 420, 1040, 500};

// Settings with the token, the region over the sentence window, English to Simplified Chinese,
// the subtitle style and the two shortcuts CTRL+ALT+T and CTRL+ALT+R.
std::string LiveSettings(const std::string& token);

// A window of this process that shows one sentence in large black letters on white.
class SentenceWindow {
 public:
  SentenceWindow();
  ~SentenceWindow();
  void Show(const std::wstring& text);

 private:
  HFONT font_ = nullptr;
  std::unique_ptr<test::Backdrop> window_;
};

// The translation requests the HTTPS stand-in received since its last reset: their texts
// ("q", decoded), oldest first.
std::vector<std::string> TranslateTexts();

// Dispatches this thread's messages for the time given.
void Wait(DWORD ms);

class LiveClient {
 public:
  LiveClient();
  ~LiveClient();

  test::ClientRun& Run() { return run_; }
  // Writes the settings, starts the client and waits for its main window.
  bool Start(const std::string& token);
  // Clicks "launch" until the floating button is shown (the stored token's sign-in may still be
  // under way at the first click).
  bool Launch();
  // A short left click on the floating button.
  void ClickFloat();
  // The selector is open: marks `region` (the sentence window unless told otherwise) with a
  // drag and confirms with Enter.
  bool SelectRegion(const RECT& region = kSentenceRect);
  bool WaitSelector(bool open, DWORD timeoutMs = 10000);
  // Calls `press` (a click on the button, a shortcut) until the selector opens, at most five
  // times: on a loaded machine a press can be taken for a hold, and a shortcut that arrives
  // while the last selector's modal loop is returning is ignored.
  bool PressUntilSelector(const std::function<void()>& press);
  HWND Float() const;
  HWND Subtitle() const;
  HWND Main() const { return main_; }

  // Waits until the client's subtitle window shows exactly what a subtitle window showing
  // `translation` shows.
  bool WaitSubtitleShows(const std::wstring& translation, DWORD timeoutMs);
  bool SubtitleShows(const std::wstring& translation);

  // Quits through the UI thread's quit message; the exit code.
  bool Quit(DWORD* code);

 private:
  test::ClientRun run_;
  HWND main_ = nullptr;
  std::unique_ptr<ResultSubTitileWnd> reference_;
  std::wstring referenceText_;  // what the reference shows
};

// Percent-decoded form value.
std::string FormValue(const std::string& body, const std::string& name);

}  // namespace live
