#include "ui/common_msgbox_wnd.h"

#include <new>

#include "ui/ui_dialog.h"
#include "utils/kr_log.h"
#include "zavora_resource.h"

namespace {

const wchar_t kSkin[] = L"common/msgbox.xml";

}  // namespace

void CommonMsgBoxWnd::Show(HWND owner, const std::wstring& title, const std::wstring& text,
                           const std::wstring& buttonText, const std::function<void()>& onClose) {
  CommonMsgBoxWnd* box = new (std::nothrow) CommonMsgBoxWnd;
  if (!box) {
    LOG_ERROR("create CommonMsgBoxWnd failed, no enough memory");
    return;
  }
  if (!box->Create(owner, L"Zavora翻译-对话框", WS_POPUP, WS_EX_TOOLWINDOW)) {
    LOG_WARN("create msgbox window failed");
    delete box;
    return;
  }
  if (box->title_) box->title_->SetText(title.c_str());
  if (box->msg_) box->msg_->SetText(text.c_str());
  if (box->ok_ && !buttonText.empty()) box->ok_->SetText(buttonText.c_str());
  box->SetIcon(IDI_ZAVORA);
  box->CenterWindow();
  box->ShowModal();
  if (onClose) onClose();
  delete box;
}

LPCTSTR CommonMsgBoxWnd::GetWindowClassName() const { return L"zavora_common_msgbox_wnd"; }

LRESULT CommonMsgBoxWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      pm_.RemoveNotifier(this);
      return 0;
    case WM_NCHITTEST:
      return DialogNcHitTest(this, lParam);
    default:
      break;
  }
  return SkinOrBaseMessage(this, uMsg, wParam, lParam);
}

LRESULT CommonMsgBoxWnd::OnCreate() {
  if (!BuildSkin(GetHWND(), pm_, kSkin, this)) {
    LOG_WARN("create msgbox window failed, skin {} cannot be built", "common/msgbox.xml");
    // Ends the modal run of Show, then the application's message loop.
    ::PostQuitMessage(0);
    return 0;
  }
  title_ = FindControlAs<DuiLib::CLabelUI>(pm_, L"title");
  msg_ = FindControlAs<DuiLib::CTextUI>(pm_, L"msg");
  ok_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"ok");
  return 0;
}

void CommonMsgBoxWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close" || name == L"ok") Close(1);
}
