#include "ui/main_settings_wnd.h"

#include <new>

#include "logic/app_update.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/main_noupdate_wnd.h"
#include "ui/main_update_wnd.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

const wchar_t kSkin[] = L"main/settings.xml";

// The completion of the check runs on the HTTP client's response thread: it only hands the
// body over to the window's handle.
void PostVersionResult(HWND wnd, bool ok, const std::string& reply) {
  std::string* copy = new (std::nothrow) std::string(reply);
  if (!copy) {
    LOG_ERROR("new json failed, no enough memory");
    return;
  }
  if (!::PostMessageW(wnd, kMsgVersionResult, ok ? 1 : 0, reinterpret_cast<LPARAM>(copy))) {
    delete copy;
  }
}

}  // namespace

LPCTSTR MainSettingsWnd::GetWindowClassName() const { return L"zavora_main_settings_wnd"; }

void MainSettingsWnd::OnCreate() {
  if (!BuildDialogSkin(kSkin)) {
    LOG_WARN("create main settings window failed, skin main/settings.xml cannot be built");
    return;
  }
  if (auto* ver = FindControlAs<DuiLib::CLabelUI>(pm_, L"ver")) {
    ver->SetText((L"版本信息：" + kr::ToWString(kr::VersionString())).c_str());
  }
}

bool MainSettingsWnd::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (uMsg != kMsgVersionResult) return false;
  OnVersion(wParam, lParam);
  result = 0;
  return true;
}

void MainSettingsWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK && name == L"close") {
    Close(1);
  } else if (msg.sType == DUI_MSGTYPE_CLICK && name == L"check") {
    CheckVersion();
  } else if (msg.sType == DUI_MSGTYPE_LINK && (name == L"protocol" || name == L"policy")) {
    auto* text = dynamic_cast<DuiLib::CTextUI*>(msg.pSender);
    const DuiLib::CDuiString* link = text ? text->GetLinkContent(static_cast<int>(msg.wParam)) : nullptr;
    if (!link) return;
    std::string url = kr::ToString(link->GetData());
    if (!kr::Singleton<kr::Http>::Instance()->OpenUrlWithDefaultBrowser(url)) {
      LOG_WARN("open url failed, url {}", url);
    }
  }
}

void MainSettingsWnd::CheckVersion() {
  // A second click would nest a second reply inside the first one's result window.
  if (checking_) return;
  HWND wnd = GetHWND();
  auto done = [wnd](bool ok, const std::string& reply) { PostVersionResult(wnd, ok, reply); };
  if (!RequestVersion(done)) {
    LOG_WARN("check version failed, the request was not queued");
    FailureBox(L"检查更新失败，请检查网络后重试");
    return;
  }
  checking_ = true;
}

void MainSettingsWnd::OnVersion(WPARAM ok, LPARAM lParam) {
  auto* posted = reinterpret_cast<std::string*>(lParam);
  if (!posted) {
    LOG_WARN("ver is invalid");
    return;
  }
  std::string reply = std::move(*posted);
  delete posted;
  if (!checking_) {
    LOG_WARN("version reply without a check in progress, ignored");
    return;
  }
  if (!ok) {
    LOG_WARN("check version failed, reply length {}", reply.size());
    checking_ = false;
    FailureBox(L"检查更新失败，请检查网络后重试");
    return;
  }
  if (reply.empty()) {
    LOG_WARN("json is empty");
    checking_ = false;
    FailureBox(L"检查更新失败，服务器没有返回版本信息");
    return;
  }
  // Replies that may still arrive stay ignored: the window closes below whatever the outcome.
  VersionReply version = ParseVersionReply(reply, kr::VersionNumber());
  HWND self = GetHWND();
  switch (version.outcome) {
    case VersionReply::kServerError:
      FailureBox(L"检查更新失败：" + MarkupPlain(kr::ToWString(version.msg)));
      break;
    case VersionReply::kMalformed:
      FailureBox(L"检查更新失败，无法识别服务器返回的版本信息");
      break;
    case VersionReply::kUpdate:
      ShowWindow(false);
      RunDialog<MainUpdateWnd>(self, L"Zavora翻译-有更新", "main update", nullptr,
                               [&](MainUpdateWnd& wnd) {
                                 wnd.SetVersion(version.name, version.desc, version.downloadUrl);
                               });
      break;
    case VersionReply::kNoUpdate:
      ShowWindow(false);
      RunDialog<MainNoUpdateWnd>(self, L"Zavora翻译-无更新", "main no update");
      break;
  }
  Close(1);
}

void MainSettingsWnd::FailureBox(const std::wstring& text) {
  CommonMsgBoxWnd::Show(GetHWND(), L"检查更新", text, L"", nullptr);
}
