#include "ui/main_update_wnd.h"

#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

void MainUpdateWnd::SetVersion(const std::string& name, const std::string& desc,
                               const std::string& url) {
  name_ = name;
  desc_ = desc;
  url_ = url;
}

LPCTSTR MainUpdateWnd::GetWindowClassName() const { return L"zavora_main_update_wnd"; }

void MainUpdateWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/update.xml")) {
    LOG_WARN("create main update window failed, skin main/update.xml cannot be built");
    return;
  }
  if (auto* ver = FindControlAs<DuiLib::CLabelUI>(pm_, L"ver")) {
    ver->SetText((L"发现新版本：" + CapServiceText(kr::ToUnicodeW(name_))).c_str());
  }
  // "info" is a text control: the server's description must not act as mark-up.
  if (auto* info = FindControlAs<DuiLib::CLabelUI>(pm_, L"info")) {
    info->SetText(MarkupPlain(kr::ToUnicodeW(desc_)).c_str());
  }
}

void MainUpdateWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close") {
    Close(1);
  } else if (name == L"download") {
    // The window stays open after this click, whether or not the browser started; a failure is
    // only logged.
    std::string url = kr::ToUnicode(url_);
    if (!kr::Singleton<kr::Http>::Instance()->OpenUrlWithDefaultBrowser(url)) {
      LOG_WARN("open url failed, url {}", url);
    }
  }
}
