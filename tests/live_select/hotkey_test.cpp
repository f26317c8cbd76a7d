// The shortcut texts of the settings and the global hotkeys behind them, under Wine's real
// RegisterHotKey.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "logic/hotkey_manager.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kCtrl = MOD_CONTROL, kAlt = MOD_ALT, kShift = MOD_SHIFT;

// Both outputs are compared in unusable rows too: "t" still yields key 'T' without a modifier, and
// "ctrl+" yields kCtrl with key 0.
struct FromCase {
  const char* text;
  bool usable;
  uint32_t modifiers;
  uint32_t key;
  const char* log;  // a part of the warning the parse must log; nullptr: no warning at all
};

// Together the rows fix the grammar: pieces are split at the plus signs and empty ones skipped,
// modifiers may repeat, and a later key replaces an earlier one, so "ctrl+alt+t+r" ends as R. An
// unsupported piece is warned about and skipped without spoiling the rest. A text is usable when
// at least one modifier and a key remain.
const FromCase kFromCases[] = {
    {"ctrl+alt+t", true, kCtrl | kAlt, 'T', nullptr},
    {"CTRL+ALT+T", true, kCtrl | kAlt, 'T', nullptr},
    {"Alt+cTrl+R", true, kCtrl | kAlt, 'R', nullptr},
    {"shift+ctrl+5", true, kCtrl | kShift, '5', nullptr},
    {"ctrl+alt+shift+0", true, kCtrl | kAlt | kShift, '0', nullptr},
    {"alt+z", true, kAlt, 'Z', nullptr},
    {"ctrl+ctrl+a", true, kCtrl, 'A', nullptr},
    {"t", false, 0, 'T', nullptr},
    {"ctrl+", false, kCtrl, 0, nullptr},
    {"ctrl++", false, kCtrl, 0, nullptr},
    {"ctrl++t", true, kCtrl, 'T', nullptr},
    {"+ctrl+t+", true, kCtrl, 'T', nullptr},
    {"ctrl+alt+t+r", true, kCtrl | kAlt, 'R', nullptr},
    {"ctrl+f1", false, kCtrl, 0, "alpha f1 is too long, expected length is 1"},
    {"ctrl+ +t", true, kCtrl, 'T', "alpha   is not supported"},
    {"ctrl+-", false, kCtrl, 0, "alpha - is not supported"},
    {"ctrl+control+t", true, kCtrl, 'T', "alpha control is too long"},
    {"+", false, 0, 0, nullptr},
    // Code-page bytes: a lone lead byte, and a double-byte character (GBK "中"), are no key.
    {"ctrl+\xD6", false, kCtrl, 0, "is not supported"},
    {"ctrl+\xD6\xD0", false, kCtrl, 0, "is too long"},
    {"ctrl+\xE9", false, kCtrl, 0, "is not supported"},
};

TEST(HotkeyText, FromParsesEveryCaseOfTheTable) {
  for (const FromCase& c : kFromCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    test::LogCapture log;
    // No row expects 99, so an output that the parse leaves unwritten fails the comparison.
    uint32_t modifiers = 99, key = 99;
    EXPECT_EQ(HotkeyManager::Instance()->from(c.text, modifiers, key), c.usable);
    EXPECT_EQ(modifiers, c.modifiers);
    EXPECT_EQ(key, c.key);
    if (c.log) {
      EXPECT_TRUE(log.Contains("[warning][HotkeyManager::from] alpha ")) << log.Text();
      EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("[warning]")) << log.Text();
    }
  }
}

// An unset shortcut is reported at info level, and the start values of 5 show that both outputs
// are cleared, not left alone.
TEST(HotkeyText, EmptyTextIsNotSet) {
  test::LogCapture log;
  uint32_t modifiers = 5, key = 5;
  EXPECT_FALSE(HotkeyManager::Instance()->from("", modifiers, key));
  EXPECT_EQ(modifiers, 0u);
  EXPECT_EQ(key, 0u);
  EXPECT_TRUE(log.Contains("[info][HotkeyManager::from] short cut is not set")) << log.Text();
}

struct ToCase {
  uint32_t modifiers;
  uint32_t key;
  bool ok;
  const char* text;  // the written text when ok
  const char* log;   // the warning when not ok
};

// The modifiers are written in the fixed order CTRL, ALT, SHIFT. '@' and '[' are the codes
// directly before 'A' and after 'Z', so they pin both ends of the letter range.
const ToCase kToCases[] = {
    {kCtrl | kAlt, 'T', true, "CTRL+ALT+T", nullptr},
    {kCtrl | kShift, '5', true, "CTRL+SHIFT+5", nullptr},
    {kShift | kAlt | kCtrl, 'Z', true, "CTRL+ALT+SHIFT+Z", nullptr},
    {kAlt, 'R', true, "ALT+R", nullptr},
    {kShift, '0', true, "SHIFT+0", nullptr},
    {0, 'T', false, nullptr, "param is invalid"},
    {kCtrl, 0, false, nullptr, "param is invalid"},
    {kCtrl, VK_F1, false, nullptr, "vk has no alpha"},
    {kCtrl, 'a', false, nullptr, "vk has no alpha"},  // only upper-case codes are keys
    {kCtrl, '@', false, nullptr, "vk has no alpha"},
    {kCtrl, '[', false, nullptr, "vk has no alpha"},
};

TEST(HotkeyText, ToWritesEveryCaseOfTheTable) {
  for (const ToCase& c : kToCases) {
    SCOPED_TRACE("modifiers " + std::to_string(c.modifiers) + " key " + std::to_string(c.key));
    test::LogCapture log;
    std::string text;
    ASSERT_EQ(HotkeyManager::Instance()->to(c.modifiers, c.key, text), c.ok);
    if (c.ok) {
      EXPECT_EQ(text, c.text);
      EXPECT_FALSE(log.Contains("[warning]")) << log.Text();
    } else {
      EXPECT_TRUE(log.Contains(std::string("[warning][HotkeyManager::to] ") + c.log))
          << log.Text();
    }
  }
}

TEST(HotkeyText, EveryUsableCombinationSurvivesTheRoundTrip) {
  std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // MOD_ALT, MOD_CONTROL and MOD_SHIFT are the bits 1, 2 and 4, so counting from 1 to 7 visits
  // every non-empty combination; with 36 keys that makes 252 round trips. Zero is left out because
  // to() rejects it.
  for (uint32_t modifiers = 1; modifiers <= (kCtrl | kAlt | kShift); ++modifiers) {
    for (char k : keys) {
      std::string text;
      ASSERT_TRUE(HotkeyManager::Instance()->to(modifiers, static_cast<uint32_t>(k), text));
      uint32_t m = 0, key = 0;
      ASSERT_TRUE(HotkeyManager::Instance()->from(text, m, key)) << text;
      EXPECT_EQ(m, modifiers) << text;
      EXPECT_EQ(key, static_cast<uint32_t>(k)) << text;
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ASSERT_TRUE(HotkeyManager::Instance()->from(lower, m, key)) << lower;
      EXPECT_EQ(m, modifiers) << lower;
      EXPECT_EQ(key, static_cast<uint32_t>(k)) << lower;
    }
  }
}

TEST(Hotkey, CombinationHeldByThisTestIsTakenAndAFreeOneStaysFree) {
  HotkeyManager* hk = HotkeyManager::Instance();
  const uint32_t modifiers = kCtrl | kAlt | kShift;
  const uint32_t key = 'Q';
  // With a null window the hotkey belongs to this thread. The system refuses a second registration
  // of a held combination even within the same process, which lets one test play both sides.
  ASSERT_TRUE(RegisterHotKey(nullptr, 7, modifiers, key)) << GetLastError();
  {
    test::LogCapture log;
    // The error expected from reg shows that has() probes by trying to register: a refusal means
    // taken. The inner scope keeps this error out of the capture below.
    EXPECT_TRUE(hk->has(modifiers, key));
    EXPECT_TRUE(log.Contains("[error][HotkeyManager::reg] RegisterHotKey for id")) << log.Text();
    EXPECT_TRUE(log.Contains("failed, last error 1409")) << log.Text();
  }
  ASSERT_TRUE(UnregisterHotKey(nullptr, 7));

  test::LogCapture log;
  EXPECT_FALSE(hk->has(modifiers, key));
  EXPECT_FALSE(log.Contains("[error]")) << log.Text();
  // The test registration is gone again: the combination can be registered.
  ASSERT_TRUE(RegisterHotKey(nullptr, 7, modifiers, key)) << GetLastError();
  ASSERT_TRUE(UnregisterHotKey(nullptr, 7));
}

TEST(Hotkey, InvalidArgumentsReachNoSystemCall) {
  HotkeyManager* hk = HotkeyManager::Instance();
  test::LogCapture log;
  EXPECT_FALSE(hk->reg(nullptr, 0, kCtrl, 'T'));
  EXPECT_FALSE(hk->reg(nullptr, -3, kCtrl, 'T'));
  EXPECT_FALSE(hk->reg(nullptr, 1, 0, 'T'));
  EXPECT_FALSE(hk->reg(nullptr, 1, kCtrl, 0));
  EXPECT_FALSE(hk->has(0, 'T'));
  EXPECT_FALSE(hk->has(kCtrl, 0));
  hk->unreg(nullptr, 0);
  EXPECT_FALSE(log.Contains("[error]")) << log.Text();
  std::string text = log.Text();
  int count = 0;
  // Four reg, two has and one unreg call give seven messages, so a call that logs its rejection
  // twice fails the test just as a silent one does. ++p steps off the match just found; otherwise
  // find would return the same one forever.
  for (size_t p = 0; (p = text.find("param is invalid", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 7) << text;
}

TEST(Hotkey, UnregisteringWhatIsNotRegisteredLogsTheFailure) {
  test::LogCapture log;
  // The id is positive and so passes the parameter check; UnregisterHotKey then fails because this
  // thread holds no hotkey with that id.
  HotkeyManager::Instance()->unreg(nullptr, 4321);
  EXPECT_TRUE(log.Contains("[error][HotkeyManager::unreg] UnregisterHotKey failed, last error"))
      << log.Text();
}

// A registered hotkey fires WM_HOTKEY for its window when the keys are pressed (SendInput), and
// only while registered.
TEST(Hotkey, RegisteredCombinationReachesTheWindowUntilUnregistered) {
  HWND wnd = CreateWindowExW(0, L"STATIC", L"hotkey", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(wnd, nullptr);
  HotkeyManager* hk = HotkeyManager::Instance();
  uint32_t modifiers = 0, key = 0;
  ASSERT_TRUE(hk->from("ctrl+alt+r", modifiers, key));
  ATOM id = GlobalAddAtomW(kHotkeyAtomRegion);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(hk->reg(wnd, id, modifiers, key));
  EXPECT_TRUE(hk->has(modifiers, key));

  // Fills the array from both ends: i = 0 puts Ctrl down in in[0] and Ctrl up in in[5], i = 2 puts
  // R down in in[2] and R up in in[3]. The keys are released in reverse order and none stays
  // pressed.
  auto pressAndCount = [&]() {
    INPUT in[6] = {};
    WORD vks[3] = {VK_CONTROL, VK_MENU, 'R'};
    for (int i = 0; i < 3; ++i) {
      in[i].type = INPUT_KEYBOARD;
      in[i].ki.wVk = vks[i];
      in[5 - i].type = INPUT_KEYBOARD;
      in[5 - i].ki.wVk = vks[i];
      in[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(6, in, sizeof(INPUT));
    int hits = 0;
    DWORD end = GetTickCount() + 1500;
    MSG msg;
    while (GetTickCount() < end) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_HOTKEY && msg.hwnd == wnd && msg.wParam == id &&
            LOWORD(msg.lParam) == modifiers && HIWORD(msg.lParam) == key) {
          ++hits;
        }
        DispatchMessageW(&msg);
      }
      // Checked after the queue is drained, so a second message already waiting is counted too.
      // Without a hit, as after unreg, the loop runs its full 1.5 seconds.
      if (hits) break;
      Sleep(10);
    }
    return hits;
  };
  EXPECT_EQ(pressAndCount(), 1);
  hk->unreg(wnd, id);
  EXPECT_FALSE(hk->has(modifiers, key));
  EXPECT_EQ(pressAndCount(), 0);
  GlobalDeleteAtom(id);
  DestroyWindow(wnd);
}

}  // namespace
