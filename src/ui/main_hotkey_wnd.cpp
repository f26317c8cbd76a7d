// The settings types come before windows.h's COM parts (see main_utils.cpp).
#include "config/config_manager.h"

#include "ui/main_hotkey_wnd.h"

#include <cstdint>

#include "logic/hotkey_manager.h"
#include "ui/common_msgbox_wnd.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

bool Held(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

}  // namespace

LPCTSTR MainHotKeyWnd::GetWindowClassName() const { return L"zavora_main_shortcut_wnd"; }

void MainHotKeyWnd::OnCreate() {
  if (!BuildDialogSkin(L"main/hotkey.xml")) {
    LOG_WARN("create main hotkey window failed, skin main/hotkey.xml cannot be built");
    return;
  }
  ConfigManager* config = ConfigManager::Instance();
  std::string translate, region;
  {
    auto lock = config->Lock();
    translate = config->conf().shortcut().translate();
    region = config->conf().shortcut().region();
  }
  InitSlot(translate_, L"translate", L"translate_invalid", translate);
  InitSlot(region_, L"region", L"region_invalid", region);
  loaded_ = true;
}

void MainHotKeyWnd::InitSlot(Slot& slot, LPCTSTR button, LPCTSTR warning,
                             const std::string& stored) {
  slot.button = FindControlAs<DuiLib::CButtonUI>(pm_, button);
  slot.warning = FindControlAs<DuiLib::CLabelUI>(pm_, warning);
  if (slot.button) slot.placeholder = slot.button->GetText().GetData();
  slot.shortcut = kr::ToUpper(stored);
  if (slot.shortcut.empty()) return;
  uint32_t modifiers = 0, key = 0;
  HotkeyManager* hotkeys = HotkeyManager::Instance();
  if (!hotkeys->from(slot.shortcut, modifiers, key)) {
    LOG_WARN("hot key \"{}\" is invalid", slot.shortcut);
    slot.shortcut.clear();
    return;
  }
  if (hotkeys->has(modifiers, key) && slot.warning) slot.warning->SetVisible(true);
  ShowShortcut(slot);
}

void MainHotKeyWnd::ShowShortcut(Slot& slot) {
  if (!slot.button) return;
  slot.button->SetText(slot.shortcut.empty() ? slot.placeholder.c_str()
                                             : kr::ToWString(slot.shortcut).c_str());
}

void MainHotKeyWnd::StoreShortcut(const Slot& slot) {
  ConfigManager* config = ConfigManager::Instance();
  {
    auto lock = config->Lock();
    if (&slot == &translate_) {
      config->conf().shortcut().translate(slot.shortcut);
    } else {
      config->conf().shortcut().region(slot.shortcut);
    }
  }
  config->Flush();
}

void MainHotKeyWnd::OnDestroy() {
  // A window whose skin failed never read the settings: its empty slots are not the user's.
  if (!loaded_) return;
  // Every close writes both, changed or not: the stored texts become the window's upper-case
  // ones, and a stored text that did not parse becomes empty.
  ConfigManager* config = ConfigManager::Instance();
  {
    auto lock = config->Lock();
    config->conf().shortcut().translate(translate_.shortcut);
    config->conf().shortcut().region(region_.shortcut);
  }
  config->Flush();
}

bool MainHotKeyWnd::OnMessage(UINT uMsg, WPARAM wParam, LPARAM, LRESULT& result) {
  if (uMsg != WM_KEYUP && uMsg != WM_SYSKEYUP) return false;
  OnKeyUp(static_cast<UINT>(wParam));
  result = 0;
  return true;
}

void MainHotKeyWnd::OnKeyUp(UINT key) {
  if (!((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))) return;
  // The combination is read at the key-up of the letter or digit: the modifiers must still be
  // held then.
  uint32_t modifiers = 0;
  if (Held(VK_CONTROL)) modifiers |= MOD_CONTROL;
  if (Held(VK_MENU)) modifiers |= MOD_ALT;
  if (Held(VK_SHIFT)) modifiers |= MOD_SHIFT;
  HotkeyManager* hotkeys = HotkeyManager::Instance();
  std::string text;
  if (!hotkeys->to(modifiers, key, text)) {
    LOG_WARN("translate hot key to string failed");
    return;
  }
  if (hotkeys->has(modifiers, key) || text == translate_.shortcut || text == region_.shortcut) {
    LOG_WARN("hot key is invalid, {}", text);
    CommonMsgBoxWnd::Show(GetHWND(), L"提示", L"快捷键 " + kr::ToWString(text) + L" 已被占用",
                          L"", nullptr);
    return;
  }
  Slot* slot = translate_.button && translate_.button->IsFocused() ? &translate_
               : region_.button && region_.button->IsFocused()     ? &region_
                                                                   : nullptr;
  if (!slot) return;
  if (slot->warning) slot->warning->SetVisible(false);
  slot->shortcut = text;
  ShowShortcut(*slot);
  // The tray's exit ends the process without destroying this window: what was just recorded
  // must already be in the file.
  StoreShortcut(*slot);
}

void MainHotKeyWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK && name == L"close") {
    Close(1);
    return;
  }
  Slot* slot = name == L"translate" ? &translate_ : name == L"region" ? &region_ : nullptr;
  if (!slot || !slot->button) return;
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    // Waits for a combination.
    slot->button->SetText(L"");
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS) {
    ShowShortcut(*slot);
  }
}
