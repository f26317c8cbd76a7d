#pragma once
// The shortcut window, built from "main/hotkey.xml": records the translate and region shortcuts
// from the keyboard, marks configured ones that another program holds, refuses taken or
// duplicate combinations, stores each shortcut as it is recorded and writes both when it closes.

#include <windows.h>

#include <string>

#include "ui/ui_dialog.h"

class MainHotKeyWnd : public UiDialog {
 public:
  LPCTSTR GetWindowClassName() const override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  // One of the two shortcuts: its button, its "taken" warning and its text in upper case
  // ("CTRL+ALT+T"; empty when none).
  struct Slot {
    DuiLib::CButtonUI* button = nullptr;
    DuiLib::CLabelUI* warning = nullptr;
    std::wstring placeholder;  // the skin's button text, shown while no shortcut is set
    std::string shortcut;
  };

  void OnCreate() override;
  void OnDestroy() override;
  bool OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void InitSlot(Slot& slot, LPCTSTR button, LPCTSTR warning, const std::string& stored);
  void OnKeyUp(UINT key);
  void ShowShortcut(Slot& slot);
  void StoreShortcut(const Slot& slot);

  Slot translate_;
  Slot region_;
  // True once the skin was built and the slots were read from the settings; before that the
  // slots are empty and must not overwrite the stored shortcuts.
  bool loaded_ = false;
};
