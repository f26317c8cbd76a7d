/*
 * Shows a notice and blocks until the user has closed it. Show creates the window, writes the
 * texts into the controls that OnCreate found in the skin, and runs the callback after the modal
 * loop.
 */
#include "ui/common_msgbox_wnd.h"

#include <new>

#include "ui/ui_dialog.h"
#include "utils/kr_log.h"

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
  if (!box->CreateDialogWindow(owner, L"Zavora翻译-对话框")) {
    delete box;
    return;
  }
  // A control that OnCreate did not find is still null; its text is skipped and the box is shown
  // without it.
  if (box->title_) box->title_->SetText(title.c_str());
  if (box->msg_) box->msg_->SetText(text.c_str());
  if (box->ok_ && !buttonText.empty()) box->ok_->SetText(buttonText.c_str());
  box->ShowDialogModal();
  if (onClose) onClose();
  delete box;
}

LPCTSTR CommonMsgBoxWnd::GetWindowClassName() const { return L"zavora_common_msgbox_wnd"; }

void CommonMsgBoxWnd::OnCreate() {
  if (!BuildDialogSkin(kSkin)) {
    LOG_WARN("create msgbox window failed, skin {} cannot be built", "common/msgbox.xml");
    return;
  }
  title_ = FindControlAs<DuiLib::CLabelUI>(pm_, L"title");
  msg_ = FindControlAs<DuiLib::CTextUI>(pm_, L"msg");
  ok_ = FindControlAs<DuiLib::CButtonUI>(pm_, L"ok");
}

void CommonMsgBoxWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  // Both names close with the same value, as Show does not tell the ways of closing apart.
  if (name == L"close" || name == L"ok") Close(1);
}
