#pragma once
// The controller of live translation: a hidden tool window, built from "result/ui.xml", that
// owns the translation worker (started when the window is created, stopped by Uninit) and
// receives its results as window messages.

#include <windows.h>

#include <atomic>
#include <vector>

#include "compat/duilib/duilib.h"
#include "logic/translator.h"
#include "utils/kr_singleton.h"

// wParam: a heap TranslatorSource, lParam: a heap std::vector<TranslatorResult>; the receiver
// deletes both.
constexpr UINT kMsgTranslateOk = WM_USER + 2000;
constexpr UINT kMsgTranslateFailed = WM_USER + 2001;

class ResultWnd : public DuiLib::CWindowWnd,
                  public ITranslatorCallback,
                  public kr::Singleton<ResultWnd> {
 public:
  virtual ~ResultWnd();

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Stops the translation worker and closes the window.
  void Uninit();

  // Worker thread.
  void OnTranslatorResult(int id, bool success, const bool& unchanged,
                          const TranslatorSource& task,
                          const std::vector<TranslatorResult>& lines) override;

  DuiLib::CPaintManagerUI& PaintManager() { return pm_; }

 private:
  LRESULT OnCreate();
  bool Init();
  void OnTranslateOk(WPARAM wParam, LPARAM lParam);
  void OnTranslateFailed(WPARAM wParam, LPARAM lParam);

  DuiLib::CPaintManagerUI pm_;
  DuiLib::CControlUI* resultImage_ = nullptr;
  DuiLib::CControlUI* resultClip_ = nullptr;
  DuiLib::CControlUI* resultMask_ = nullptr;
  DuiLib::CControlUI* resultMaskBorder_ = nullptr;
  std::atomic<int> capId_{0};
  Translator translator_;
};
