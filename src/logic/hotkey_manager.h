#pragma once
// The two global shortcuts: their text form in the settings ("CTRL+ALT+T") and the system calls
// around them. UI thread only; the object holds no state.

#include <windows.h>

#include <cstdint>
#include <string>

#include "utils/kr_singleton.h"

// Global atoms naming the ids of the two hotkeys; the "is it taken" test registers under the
// first one.
extern const wchar_t kHotkeyAtomTranslate[];
extern const wchar_t kHotkeyAtomRegion[];

class HotkeyManager : public kr::Singleton<HotkeyManager> {
 public:
  HotkeyManager() = default;
  virtual ~HotkeyManager() = default;

  // Parses pieces joined by "+" in any order and case: "ctrl", "alt", "shift" and one ASCII
  // letter or digit. Both outputs hold what was found; true when there is at least one modifier
  // (MOD_CONTROL, MOD_ALT, MOD_SHIFT) and a key (its upper-case character code).
  bool from(const std::string& text, uint32_t& modifiers, uint32_t& key);
  // Writes "CTRL+", "ALT+", "SHIFT+" in that order and the key's character.
  bool to(uint32_t modifiers, uint32_t key, std::string& text);

  // Registers the combination for the window (key repeat does not fire it again).
  bool reg(HWND wnd, int id, uint32_t modifiers, uint32_t key);
  void unreg(HWND wnd, int id);
  // True when the combination cannot be registered (taken, also by this process); false when it
  // is free or the arguments are invalid. Leaves nothing registered.
  bool has(uint32_t modifiers, uint32_t key);
};
