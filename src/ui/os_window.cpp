#include "ui/os_window.h"

#include "utils/kr_log.h"

namespace {

constexpr DWORD kExcludeFromCapture = 0x00000011;  // WDA_EXCLUDEFROMCAPTURE
constexpr DWORD kAttributeCloaked = 14;             // DWMWA_CLOAKED
constexpr DWORD kExcludeFromCaptureBuild = 19041;   // Windows 10 2004

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);

template <typename Fn>
Fn Proc(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

OsVersion RunningOsVersion() {
  OsVersion out;
  auto get = Proc<RtlGetVersionFn>(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (get && get(&info) == 0) {
    out.major = info.dwMajorVersion;
    out.minor = info.dwMinorVersion;
    out.build = info.dwBuildNumber;
  }
  return out;
}

bool ExcludeFromCaptureSupported(const OsVersion& v) {
  if (v.major != 10) return v.major > 10;
  return v.minor > 0 || v.build >= kExcludeFromCaptureBuild;
}

bool ExcludeFromCapture(HWND wnd) {
  const OsVersion v = RunningOsVersion();
  if (!ExcludeFromCaptureSupported(v)) {
    LOG_INFO("system {}.{}.{} cannot leave a window out of captures", v.major, v.minor, v.build);
    return false;
  }
  if (!::SetWindowDisplayAffinity(wnd, kExcludeFromCapture)) {
    LOG_INFO("SetWindowDisplayAffinity failed, last error {}", ::GetLastError());
    return false;
  }
  return true;
}

bool WindowCloaked(HWND wnd) {
  // Loaded once and kept: systems before Vista have no dwmapi at all.
  static const DwmGetWindowAttributeFn get =
      Proc<DwmGetWindowAttributeFn>(::LoadLibraryW(L"dwmapi.dll"), "DwmGetWindowAttribute");
  if (!get) return false;
  DWORD cloaked = 0;
  return SUCCEEDED(get(wnd, kAttributeCloaked, &cloaked, sizeof cloaked)) && cloaked != 0;
}
