#pragma once
// The default browser replaced by urllog.exe (beside the test program) for this test run's
// prefix: every address the client opens lands as one line in a file of this process, with the
// process that started the browser.

#include <windows.h>

#include <cstdlib>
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
    // Wine reads the open command of HKLM's classes; an HKCU one is ignored.
    const std::wstring command = L"\"" + dir + L"\\urllog.exe\" \"" + file_ + L"\" \"%1\"";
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

  std::vector<std::string> Urls() const { return Fields(0); }
  // The process id that started the browser for each address, in the same order.
  std::vector<DWORD> Parents() const {
    std::vector<DWORD> ids;
    for (const std::string& f : Fields(1)) ids.push_back(std::strtoul(f.c_str(), nullptr, 10));
    return ids;
  }
  void Clear() { DeleteFileW(file_.c_str()); }

 private:
  // Field `index` of every line ("URL<TAB>PARENT").
  std::vector<std::string> Fields(int index) const {
    std::vector<std::string> out;
    std::string text = ReadFileBytes(file_);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      size_t tab = line.find('\t');
      out.push_back(index == 0 ? line.substr(0, tab)
                               : (tab == std::string::npos ? "" : line.substr(tab + 1)));
      pos = end + 1;
    }
    return out;
  }

  std::wstring file_;
};

}  // namespace test
