#pragma once
// What the window tests of this folder share: the skins beside the test program, a settings
// store of its own in a scratch folder, and running this thread's messages while waiting.
// The settings types come before windows.h's COM parts (see main_utils.cpp).
#include "config/config_manager.h"

#include <windows.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "config/test_files.h"
#include "support/http_env.h"

namespace test {

inline std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

// Runs the messages of this thread (and the modal loops they start) until `done` or 5 s.
inline bool PumpUntil(const std::function<bool()>& done) {
  ULONGLONG end = GetTickCount64() + 5000;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  return true;
}

inline void Pump(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  PumpUntil([&] { return GetTickCount64() > end; });
}

// The toolkit on the skins beside the test program and the settings store on a fresh
// "zavora.xml" in a scratch folder (its start-up requests go to a closed port).
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
    ConfigManager* config = ConfigManager::Instance();
    config->SetFolder(dir_.path());
    ClosedApi closed;
    ASSERT_TRUE(config->Init());
  }
  std::string SettingsFile() { return ReadFileBytes(dir_.File(L"zavora.xml")); }
  // The file with a trailing comment that any rewrite removes.
  std::string MarkSettingsFile() {
    std::string marked = SettingsFile() + "<!-- not rewritten -->";
    EXPECT_TRUE(WriteFileBytes(dir_.File(L"zavora.xml"), marked));
    return marked;
  }

  ScratchDir dir_;
};

}  // namespace test
