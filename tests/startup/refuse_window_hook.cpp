// A global CBT hook for the start-up tests: refuses the creation of every window whose class
// is named in the environment variable ZAVORA_TEST_REFUSE_CLASS of the creating process, so
// that CreateWindowExW returns null there as it does when the system runs out of resources.
#include <windows.h>

#include <cwchar>

extern "C" __declspec(dllexport) LRESULT CALLBACK RefuseWindowCbt(int code, WPARAM wParam,
                                                                    LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    wchar_t refused[256] = {};
    DWORD n = GetEnvironmentVariableW(L"ZAVORA_TEST_REFUSE_CLASS", refused, 256);
    wchar_t cls[256] = {};
    if (n > 0 && n < 256 && GetClassNameW(reinterpret_cast<HWND>(wParam), cls, 256) > 0 &&
        std::wcscmp(cls, refused) == 0) {
      return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
