#include "ui/result_wnd.h"

#include <new>

#include "ui/ui_dialog.h"
#include "utils/kr_log.h"

ResultWnd::~ResultWnd() = default;

LPCTSTR ResultWnd::GetWindowClassName() const { return L"zavora_result_wnd"; }

LRESULT ResultWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case kMsgTranslateOk:
      OnTranslateOk(wParam, lParam);
      return 0;
    case kMsgTranslateFailed:
      OnTranslateFailed(wParam, lParam);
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

void ResultWnd::OnTranslatorResult(int id, bool success, const bool&,
                                   const TranslatorSource& task,
                                   const std::vector<TranslatorResult>& lines) {
  if (lines.empty()) {
    LOG_WARN("empty");
    return;
  }
  if (id != capId_) LOG_WARN("cap id {} != {}, expired", id, capId_.load());
  auto* taskCopy = new (std::nothrow) TranslatorSource(task);
  if (!taskCopy) {
    LOG_ERROR("create TranslatorSource failed, no enough memory");
    return;
  }
  auto* linesCopy = new (std::nothrow) std::vector<TranslatorResult>(lines);
  if (!linesCopy) {
    LOG_ERROR("create std::vector<TranslatorResult> failed, no enough memory");
    delete taskCopy;
    return;
  }
  ::SendMessageW(GetHWND(), success ? kMsgTranslateOk : kMsgTranslateFailed,
                 reinterpret_cast<WPARAM>(taskCopy), reinterpret_cast<LPARAM>(linesCopy));
}

void ResultWnd::OnTranslateOk(WPARAM wParam, LPARAM lParam) {
  delete reinterpret_cast<TranslatorSource*>(wParam);
  delete reinterpret_cast<std::vector<TranslatorResult>*>(lParam);
}

void ResultWnd::OnTranslateFailed(WPARAM wParam, LPARAM lParam) {
  LOG_WARN("cap id {}, translate failed", capId_.load());
  delete reinterpret_cast<TranslatorSource*>(wParam);
  delete reinterpret_cast<std::vector<TranslatorResult>*>(lParam);
}
