// Stands in for the browser: the prefix's http and https "open" command runs it with the
// address, which it appends as one line to the file named by ZAVORA_TEST_URL_LOG.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"ZAVORA_TEST_URL_LOG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || argc < 2) return 1;
  std::wstring wide = argv[1];
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string line(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, line.data(), size, nullptr, nullptr);
  line += "\n";
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok ? 0 : 1;
}
