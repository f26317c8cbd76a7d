#include "ui/main_settings_wnd.h"

#include <cctype>
#include <cstdlib>
#include <new>

#include <nlohmann/json.hpp>

#include "ui/common_msgbox_wnd.h"
#include "ui/main_noupdate_wnd.h"
#include "ui/main_update_wnd.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

const wchar_t kSkin[] = L"main/settings.xml";

// The leading decimal integer of the text (white space and a sign allowed; 0 without digits).
int64_t LeadingNumber(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// True when the value truncated toward zero is a signed 64-bit number; converting any other
// (1e30, say) would be undefined. Both bounds are powers of two, so exact as doubles.
bool InInt64Range(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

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

VersionReply ParseVersionReply(const std::string& body, int64_t localVersion) {
  VersionReply out;
  std::string code;
  try {
    nlohmann::json json = nlohmann::json::parse(body);
    // A float code such as 0.5 is not success, and one beyond int is not a code at all.
    int status = 0;
    if (!kr::ReplyCodeOf(json.at("code"), status)) {
      LOG_ERROR("parse json failed with exception, json length {}", body.size());
      return out;
    }
    std::string msg = json.at("msg").get<std::string>();
    if (status != 0) {
      out.msg = kr::ToUnicode(msg);
      LOG_WARN("parse version info failed, code {}, msg {}", status, out.msg);
      out.outcome = VersionReply::kServerError;
      return out;
    }
    const nlohmann::json& data = json.at("data");
    out.name = data.at("versionName").get<std::string>();
    const nlohmann::json& number = data.at("versionCode");
    if (number.is_string()) {
      code = number.get<std::string>();
    } else if (number.is_number_integer()) {
      code = number.dump();
    } else if (number.is_number_float() && InInt64Range(number.get<double>())) {
      code = std::to_string(static_cast<int64_t>(number.get<double>()));
    } else {
      LOG_ERROR("parse json failed with exception, json length {}", body.size());
      return out;
    }
    out.desc = data.at("desc").get<std::string>();
    out.downloadUrl = data.at("downloadUrl").get<std::string>();
  } catch (const nlohmann::json::parse_error& e) {
    LOG_ERROR("parse json failed with exception, byte {}, id {}, json length {}", e.byte, e.id,
              body.size());
    return out;
  } catch (const std::exception&) {
    LOG_ERROR("parse json failed with exception, json length {}", body.size());
    return out;
  }
  out.outcome = LeadingNumber(code) > localVersion ? VersionReply::kUpdate : VersionReply::kNoUpdate;
  return out;
}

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
  auto done = [wnd](bool ok, const std::string&, int, const std::string& reply, const std::string&,
                    const std::string&, int) { PostVersionResult(wnd, ok, reply); };
  if (!kr::Singleton<kr::Http>::Instance()->GetAsync(done, kr::ApiUrl("/app/update"),
                                                      {{"Access-Token", ""}})) {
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
