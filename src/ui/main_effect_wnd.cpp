// The settings types come before windows.h's COM parts (see main_utils.cpp).
#include "config/config_manager.h"

#include "ui/main_effect_wnd.h"

#include "utils/kr_log.h"

namespace {

struct Choice {
  const wchar_t* option;
  bool size;  // true: zavora/conf/effect/size, false: zavora/conf/effect/color
  const char* value;
};

const Choice kChoices[] = {
    {L"size_middle", true, "middle"},
    {L"size_big", true, "big"},
    {L"color_white", false, "white"},
    {L"color_black", false, "black"},
};

}  // namespace

LPCTSTR MainEffectWnd::GetWindowClassName() const { return L"zavora_main_effect_wnd"; }

void MainEffectWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/effect.xml")) {
    LOG_WARN("create main effect window failed, skin main/effect.xml cannot be built");
    return;
  }
  if (auto* uncover = FindControlAs<DuiLib::COptionUI>(pm_, L"uncover")) {
    uncover->Selected(true, false);
  } else {
    LOG_WARN("no option uncover");
  }
  // The options show what is stored, not what the skin happens to select; no event is raised,
  // so nothing is written by opening the window.
  ConfigManager* config = ConfigManager::Instance();
  std::string size, color;
  {
    auto lock = config->Lock();
    size = config->conf().effect().size();
    color = config->conf().effect().color();
  }
  for (const Choice& c : kChoices) {
    auto* option = FindControlAs<DuiLib::COptionUI>(pm_, c.option);
    if (option && (c.size ? size : color) == c.value) option->Selected(true, false);
  }
}

void MainEffectWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK && name == L"close") {
    Close(1);
    return;
  }
  // Written on a real change of the selection: focus moves alone write nothing.
  if (msg.sType != DUI_MSGTYPE_SELECTCHANGED) return;
  auto* option = dynamic_cast<DuiLib::COptionUI*>(msg.pSender);
  if (!option || !option->IsSelected()) return;
  for (const Choice& c : kChoices) {
    if (name != c.option) continue;
    ConfigManager* config = ConfigManager::Instance();
    {
      auto lock = config->Lock();
      if (c.size) {
        config->conf().effect().size(c.value);
      } else {
        config->conf().effect().color(c.value);
      }
    }
    config->Flush();
    return;
  }
}
