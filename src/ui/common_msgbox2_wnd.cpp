/*
 * Puts a question to the user and blocks until it is answered. Show makes the window, fills the
 * controls that OnCreate looked up in the skin, and stays in the modal loop until the box closes.
 * Notify leaves the answer in result_, and Show reads it after the loop to choose the callback.
 */
#include "ui/common_msgbox2_wnd.h"

#include <new>

#include "ui/ui_dialog.h"
#include "utils/kr_log.h"

namespace {

const wchar_t kSkin[] = L"common/msgbox2.xml";

}  // namespace

void CommonMsgBox2Wnd::Show(HWND owner, const std::wstring& title, const std::wstring& text,
                            const std::wstring& okText, const std::function<void()>& onOk,
                            const std::wstring& cancelText, const std::function<void()>& onCancel,
                            const std::function<void()>& onClose) {
  CommonMsgBox2Wnd* box = new (std::nothrow) CommonMsgBox2Wnd;
  if (!box) {
    LOG_ERROR("create CommonMsgBox2Wnd failed, no enough memory");
    return;
  }
  // Without a window there is no answer, so Show returns here and runs none of the callbacks.
  if (!box->CreateDialogWindow(owner, L"Zavora翻译-对话框2")) {
    delete box;
    return;
  }
  if (box->title_) box->title_->SetText(title.c_str());
  if (box->msg_) box->msg_->SetText(text.c_str());
  if (box->ok_ && !okText.empty()) box->ok_->SetText(okText.c_str());
  if (box->cancel_ && !cancelText.empty()) box->cancel_->SetText(cancelText.c_str());
  box->result_ = 0;
  box->ShowDialogModal();
  // Refers to one of Show's own parameters, not to the box, so it stays valid whatever became of
  // the window.
  const std::function<void()>& chosen =
      box->result_ == 1 ? onOk : box->result_ == 2 ? onCancel : onClose;
  if (chosen) chosen();
  delete box;
}

LPCTSTR CommonMsgBox2Wnd::GetWindowClassName() const { return L"zavora_common_msgbox2_wnd"; }

void CommonMsgBox2Wnd::OnCreate() {
  if (!BuildDialogSkin(kSkin)) {
    LOG_WARN("create msgbox2 window failed, skin {} cannot be built", "common/msgbox2.xml");
    return;
  }
  title_ = FindControlAs<DuiLib::CLabelUI>(pm_, L"title");
  msg_ = FindControlAs<DuiLib::CTextUI>(pm_, L"msg");
  ok_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"ok");
  cancel_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"cancel");
}

void CommonMsgBox2Wnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close") {
    result_ = 0;
  } else if (name == L"ok") {
    result_ = 1;
  } else if (name == L"cancel") {
    result_ = 2;
  } else {
    return;
  }
  // The 1 is the same for the three buttons; what tells them apart is result_, set before this
  // call.
  Close(1);
}
