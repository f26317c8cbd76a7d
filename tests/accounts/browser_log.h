#pragma once
// The default browser replaced by urllog.exe (beside the test program) for this test run's
// prefix: every address the client opens lands as one line in a file of this process.

#include <windows.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace test {

class BrowserLog {
 public:
  BrowserLog() {
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring dir = module;
    dir = dir.substr(0, dir.find_last_of(L'\\'));
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    file_ = std::wstring(temp) + L"zavora-urls-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(file_.c_str());
    SetEnvironmentVariableW(L"ZAVORA_TEST_URL_LOG", file_.c_str());
    // Wine reads the open command of HKLM's classes; an HKCU one is ignored.
    const std::wstring command = L"\"" + dir + L"\\urllog.exe\" \"%1\"";
    for (const wchar_t* scheme : {L"http", L"https"}) {
      std::wstring key = std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command";
      HKEY h = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &h, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(h);
      }
    }
  }
  ~BrowserLog() { DeleteFileW(file_.c_str()); }
  BrowserLog(const BrowserLog&) = delete;
  BrowserLog& operator=(const BrowserLog&) = delete;

  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    std::string text = ReadFileBytes(file_);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      urls.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return urls;
  }
  void Clear() { DeleteFileW(file_.c_str()); }

 private:
  std::wstring file_;
};

}  // namespace test
