/*
 * Translates shortcuts between text such as "ctrl+alt+t" and the modifier bits and key code
 * Windows uses, and registers them as system-wide hot keys. The pair that from produces feeds reg
 * or has, and to turns it back into text. Zero means "not set" for both numbers, and the methods
 * that take the pair refuse it when either is zero.
 */
#include "logic/hotkey_manager.h"

#include <vector>

#include "utils/kr_log.h"
#include "utils/kr_string.h"

const wchar_t kHotkeyAtomTranslate[] = L"Zavora Hot Key For Translate";
const wchar_t kHotkeyAtomRegion[] = L"Zavora Hot Key For Region";

namespace {

// ASCII ranges only: the text is in the ANSI code page, where isalnum on a lead byte of a
// double-byte character is undefined.
bool IsKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsKeyCode(uint32_t vk) { return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'); }

}  // namespace

// Both outputs are cleared first and may be partly filled on false. Unknown pieces are logged and
// skipped, so "ctrl+foo+t" still gives CTRL+T, and with several keys the last one wins.
bool HotkeyManager::from(const std::string& text, uint32_t& modifiers, uint32_t& key) {
  modifiers = 0;
  key = 0;
  if (text.empty()) {
    LOG_INFO("short cut is not set");
    return false;
  }
  std::vector<std::string> pieces;
  kr::Split(kr::ToLower(text), "+", pieces);
  for (const std::string& piece : pieces) {
    if (piece == "ctrl") {
      modifiers |= MOD_CONTROL;
    } else if (piece == "alt") {
      modifiers |= MOD_ALT;
    } else if (piece == "shift") {
      modifiers |= MOD_SHIFT;
    } else if (piece.size() == 1) {
      if (IsKeyChar(piece[0])) {
        // Windows key codes for letters and digits equal their upper-case ASCII codes, so "t"
        // becomes 0x54.
        key = static_cast<unsigned char>(piece[0] >= 'a' ? piece[0] - 'a' + 'A' : piece[0]);
      } else {
        LOG_WARN("alpha {} is not supported", piece);
      }
    } else {
      LOG_WARN("alpha {} is too long, expected length is 1", piece);
    }
  }
  return modifiers != 0 && key != 0;
}

// On an unsupported key the text is left holding only the modifiers, so use it only when the
// result is true. from lower-cases its input and can read this form back.
bool HotkeyManager::to(uint32_t modifiers, uint32_t key, std::string& text) {
  if (modifiers == 0 || key == 0) {
    LOG_WARN("param is invalid");
    return false;
  }
  text.clear();
  if (modifiers & MOD_CONTROL) text += "CTRL+";
  if (modifiers & MOD_ALT) text += "ALT+";
  if (modifiers & MOD_SHIFT) text += "SHIFT+";
  if (!IsKeyCode(key)) {
    LOG_WARN("vk has no alpha");
    return false;
  }
  text += static_cast<char>(key);
  return true;
}

bool HotkeyManager::reg(HWND wnd, int id, uint32_t modifiers, uint32_t key) {
  if (id < 1 || modifiers == 0 || key == 0) {
    LOG_WARN("param is invalid");
    return false;
  }
  // Without MOD_NOREPEAT a held combination fires again with every key repeat, and each repeat
  // would open another region selector.
  if (!RegisterHotKey(wnd, id, modifiers | MOD_NOREPEAT, key)) {
    LOG_ERROR("RegisterHotKey for id {:x} failed, last error {}", id, GetLastError());
    return false;
  }
  return true;
}

// Must run on the thread that registered the hot key, because Windows only releases those of the
// calling thread.
void HotkeyManager::unreg(HWND wnd, int id) {
  if (id < 1) {
    LOG_WARN("param is invalid");
    return;
  }
  if (!UnregisterHotKey(wnd, id)) {
    LOG_ERROR("UnregisterHotKey failed, last error {}", GetLastError());
  }
}

// Tests by registering the combination and releasing it at once. One this program already holds
// therefore also counts as taken.
bool HotkeyManager::has(uint32_t modifiers, uint32_t key) {
  if (modifiers == 0 || key == 0) {
    LOG_WARN("param is invalid");
    return false;
  }
  // The atom serves as a temporary id; string atoms start at 0xC000, well away from small
  // hand-picked ids.
  ATOM atom = GlobalAddAtomW(kHotkeyAtomTranslate);
  if (atom == 0) {
    LOG_ERROR("GlobalAddAtom failed with {}", GetLastError());
    // Without an id the test cannot run, so the combination is reported as taken.
    return true;
  }
  bool taken = !reg(nullptr, atom, modifiers, key);
  if (!taken) unreg(nullptr, atom);
  // Global atoms are reference counted and outlive the process, so each add needs its delete.
  GlobalDeleteAtom(atom);
  return taken;
}
