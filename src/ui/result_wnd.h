#pragma once
// The controller of live translation: a hidden tool window, built from "result/ui.xml", that
// owns the translation worker (started when the window is created, stopped by Uninit), the
// floating button, the two global hotkeys, the capture thread and the subtitle window, and
// receives the worker's results as window messages.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "compat/duilib/duilib.h"
#include "logic/translator.h"
#include "utils/kr_singleton.h"

class ResultFloatWnd;
class ResultSubTitileWnd;

// Sent by the worker with one report: wParam the capture id, lParam the report's lines (a
// const std::vector<TranslatorResult>*), valid while the message is handled.
constexpr UINT kMsgTranslateOk = WM_USER + 2000;
constexpr UINT kMsgTranslateFailed = WM_USER + 2001;

// Frames are grabbed this often while translating.
constexpr int64_t kCaptureIntervalMs = 500;
// A grab that keeps failing (a locked screen), or a region that cannot be read (empty, off the
// desktop, too thin), is logged once, then once per this many frames (a minute).
constexpr int kCaptureFailLogEvery = 120;

class ResultWnd : public DuiLib::CWindowWnd,
                  public ITranslatorCallback,
                  public kr::Singleton<ResultWnd> {
 public:
  ResultWnd();
  virtual ~ResultWnd();

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Ends live translation, stops the translation worker and closes the window.
  void Uninit();

  // Shows the floating button and registers the hotkeys (the main window's start button).
  void Begin();
  // Ends everything Begin started; also closes an open region selector.
  void End();
  // Starts or pauses translation; the new state. Ignored while the region selector is open.
  bool Toggle();
  // Runs the region selector; true only when it stored a region. False at once while a
  // selector is already open. While translating, a stored region moves the subtitle off it and
  // drops the frames of the old region.
  bool Region();
  bool TranslateBegin();
  void TranslateEnd();

  bool IsBegun() const { return begun_; }
  bool IsTranslating() const { return translating_; }

  // Worker thread.
  void OnTranslatorResult(int id, bool success, const bool& unchanged,
                          const TranslatorSource& task,
                          const std::vector<TranslatorResult>& lines) override;

  // Capture thread: one frame. Reads the region and the languages of the settings (once),
  // grabs the region and hands the frame to the worker under the next capture id; a region
  // that cannot be read is refused without an id. False only when the grab failed.
  bool CaptureFrame();
  int LastCaptureId() const { return capId_.load(); }
  // Passes of the capture thread's loop so far: two per frame, as it sleeps in between.
  int CapturePasses() const { return capturePasses_.load(); }
  Translator& GetTranslator() { return translator_; }

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

 private:
  LRESULT OnCreate();
  bool Init();
  void OnHotKey(WPARAM id);
  void OnTranslateOk(int id, const std::vector<TranslatorResult>& lines);
  void OnTranslateFailed();
  void RegHotKey();
  // Registers one shortcut under the global atom of that name; the atom, or 0.
  ATOM RegOneHotKey(const wchar_t* atomName, uint32_t modifiers, uint32_t key, const char* what);
  void UnregHotKeys();
  void ShowFloat();
  void HideFloat();
  void CaptureTh();
  // While paused, the capture thread grabs nothing.
  void PauseCapture(bool paused);
  // True when the refusal of a frame of `region` (empty, off screen or too thin) is to be
  // logged: the first time for the region, then once per kCaptureFailLogEvery frames.
  bool RefusalLogDue(const RECT& region);

  DuiLib::CPaintManagerUI pm_;
  DuiLib::CControlUI* resultImage_ = nullptr;
  DuiLib::CControlUI* resultClip_ = nullptr;
  DuiLib::CControlUI* resultMask_ = nullptr;
  DuiLib::CControlUI* resultMaskBorder_ = nullptr;
  bool begun_ = false;
  // The region selector runs in a nested modal loop: hotkeys, toggles and region requests that
  // arrive meanwhile are ignored.
  bool selecting_ = false;
  ATOM translateAtom_ = 0;
  ATOM regionAtom_ = 0;
  std::atomic<bool> captureStop_{false};
  std::atomic<bool> capturePaused_{false};
  std::atomic<int> capturePasses_{0};
  HANDLE captureWake_ = nullptr;  // manual-reset event: set to stop the capture thread's wait
  std::thread captureThread_;
  uint32_t dpi_ = 96;
  std::string grabError_;  // why the last grab failed; the capture thread's alone
  int emptyReports_ = 0;   // reports without lines in a row; the worker thread's alone
  RECT refusedRegion_ = {0, 0, 0, 0};  // the capture thread's alone, as refusals_
  int refusals_ = 0;  // frames of refusedRegion_ refused since it was first logged
  std::atomic<int> capId_{0};
  // capId_ when translation last started: results of older frames are not shown.
  int startId_ = 0;
  bool translating_ = false;
  Translator translator_;
  ResultFloatWnd* floatWnd_ = nullptr;        // releases itself once retired
  ResultSubTitileWnd* subtitleWnd_ = nullptr;  // owned
};
