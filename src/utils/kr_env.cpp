#include "utils/kr_env.h"

#include <windows.h>
#include <shlwapi.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "utils/kr_log.h"
#include "utils/kr_string.h"
#include "utils/kr_uuid.h"
#include "zavora_build_config.h"

namespace kr {
namespace {

const char kRegKey[] = "SOFTWARE\\Zavora";
const char kRegDeviceId[] = "device_id";
const char kChannel[] = "default";

// Serialises the version, device id and query caches; recursive because ApiUrl ->
// CommonQuery -> VersionNumber/DeviceId nest.
std::recursive_mutex& EnvMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Last version read successfully, and what VersionNumber returns when a later read fails; 0 until
// the first success.
int64_t g_versionNumber = 0;
std::string g_userId;  // never set: the common query always carries an empty "&uid="
std::string g_commonQuery;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Measured once at static initialisation, so later changes to the system clock do not move NowMs.
// With the system clock at 1000 s and the steady clock at 40 s the offset is 960 s; 5 s later
// NowMs adds 45 and 960 to give 1005 s.
const int64_t kSteadyToSystemOffset =
    std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count() -
    SteadyNs();

}  // namespace

std::wstring ExeDir() {
  // The log folder hangs off this one, so failures go to the debugger output only.
  std::vector<wchar_t> path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) {
    std::string msg = "GetModuleFileNameA failed with " + std::to_string(n) + ", last error " +
                      std::to_string(GetLastError()) + "\n";
    OutputDebugStringA(msg.c_str());
    return {};
  }
  // Cuts the file name off in place: "C:\App\x.exe" becomes "C:\App".
  if (!PathRemoveFileSpecW(path.data())) {
    std::string msg = "PathRemoveFileSpec(\"" + ToString(path.data()) + "\") failed\n";
    OutputDebugStringA(msg.c_str());
    return {};
  }
  // Converting from the pointer stops at the terminator, so the unused rest of the buffer is not
  // returned.
  return path.data();
}

std::wstring LogDir() {
  std::wstring exeDir = ExeDir();
  if (exeDir.empty()) return {};
  std::wstring dir = exeDir + L"\\log";
  // Anything of that name, even a file, is taken as it is.
  if (GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES) return dir;
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    std::string msg = "CreateDirectory(" + ToString(dir) + ", NULL) failed, last error " +
                      std::to_string(GetLastError()) + "\n";
    OutputDebugStringA(msg.c_str());
    return {};
  }
  return dir;
}

uint32_t OSDpi() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) {
    LOG_ERROR("GetModuleHandle for user32.dll failed, last error is {}", GetLastError());
    return 96;
  }
  // Absent before Windows 10 1803 (and in Wine 8).
  using GetSystemDpiForProcessFn = UINT(WINAPI*)(HANDLE);
  auto fn = reinterpret_cast<GetSystemDpiForProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemDpiForProcess")));
  if (fn) return fn(GetCurrentProcess());
  LOG_ERROR("GetSystemDpiForProcess for GetDpiForWindow failed, last error is {}", GetLastError());
  // Windows 10 1607 on; before it (Windows 7, 8.1) the screen's logical pixels per inch, which
  // for a system-DPI-aware process are the system DPI.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  auto forSystem = reinterpret_cast<GetDpiForSystemFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
  if (forSystem) {
    if (UINT dpi = forSystem()) return dpi;
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<uint32_t>(dpi) : 96;
}

int64_t VersionNumber() {
  std::lock_guard<std::recursive_mutex> lock(EnvMutex());
  // Wide: an ANSI path cannot name a folder with characters outside the code page.
  std::vector<wchar_t> path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result equal to the buffer size means the path was cut short, so it cannot be used to find
  // the version resource.
  if (n == 0 || n == path.size()) {
    LOG_ERROR("GetModuleFileNameA failed with {}, last error {}", n, GetLastError());
    return g_versionNumber;
  }
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.data(), &handle);
  std::vector<char> info;
  try {
    info.resize(size);
  } catch (const std::bad_alloc&) {
    LOG_ERROR("create info {} failed, no enough memory", size);
    return g_versionNumber;
  }
  // A size of 0 means the size query failed; it is caught here, before the empty buffer is used.
  if (size == 0 || !GetFileVersionInfoW(path.data(), 0, size, info.data())) {
    LOG_ERROR("GetFileVersionInfoA failed, last error {}", GetLastError());
    return g_versionNumber;
  }
  // Will point into info, so it is valid only while that buffer lives and must not be freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLen = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLen) ||
      !fixed || fixedLen < sizeof(VS_FIXEDFILEINFO)) {
    LOG_ERROR("VerQueryValueA failed");
    return g_versionNumber;
  }
  int64_t a = HIWORD(fixed->dwProductVersionMS);
  int64_t b = LOWORD(fixed->dwProductVersionMS);
  int64_t c = HIWORD(fixed->dwProductVersionLS);
  g_versionNumber = a * 1000000 + b * 1000 + c;
  return g_versionNumber;
}

std::string VersionString() {
  std::lock_guard<std::recursive_mutex> lock(EnvMutex());
  static std::string cache;
  if (cache.empty()) {
    int64_t n = VersionNumber();
    // Undoes the packing: 2015003 gives 2, then 15003 / 1000 = 15, then 3. This holds only while
    // the second and third parts stay below 1000.
    cache = std::to_string(n / 1000000) + "." + std::to_string((n % 1000000) / 1000) + "." +
            std::to_string(n % 1000);
  }
  return cache;
}

std::string DeviceId() {
  std::lock_guard<std::recursive_mutex> lock(EnvMutex());
  static std::string cache;
  if (!cache.empty()) return cache;

  HKEY key = nullptr;
  // Opens the key or creates it; write access is needed because a new id may be stored below.
  LSTATUS rc = RegCreateKeyExA(HKEY_CURRENT_USER, kRegKey, 0, nullptr, 0,
                               KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    LOG_ERROR("RegCreateKeyExA failed with {}, last error {}", rc, GetLastError());
    return cache;
  }
  // A stored value that does not fit makes the read fail, and a newly generated id then replaces
  // it.
  char value[128] = {};
  DWORD size = sizeof(value);
  // RRF_NOEXPAND: RegGetValue refuses REG_EXPAND_SZ without it.
  rc = RegGetValueA(key, nullptr, kRegDeviceId,
                    RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND,
                    nullptr, value, &size);
  // An empty stored value would send "&u=" with nothing for ever: it is replaced too.
  if (rc == ERROR_SUCCESS && value[0] != '\0') {
    cache = value;
    RegCloseKey(key);
    return cache;
  }
  if (rc == ERROR_SUCCESS) {
    LOG_WARN("device_id is empty, generate a new one");
  } else {
    LOG_ERROR("RegGetValueA failed with {}, last error {}", rc, GetLastError());
  }
  if (!UuidGenWithoutDash(cache)) {
    LOG_WARN("kr::UuidGenWithoutDash failed");
    RegCloseKey(key);
    return cache;
  }
  rc = RegSetKeyValueA(key, nullptr, kRegDeviceId, REG_SZ, cache.c_str(),
                       static_cast<DWORD>(cache.size() + 1));
  // The new id stays in the cache even if saving fails, so it is stable for this run, but the next
  // run cannot read it back.
  if (rc != ERROR_SUCCESS) {
    LOG_ERROR("RegSetKeyValueA failed with {}, last error {}", rc, GetLastError());
  }
  RegCloseKey(key);
  return cache;
}

void CommonQuery() {
  std::lock_guard<std::recursive_mutex> lock(EnvMutex());
  // The text is never empty once built, which is how ApiUrl knows the cache is filled.
  g_commonQuery = "?version=" + PercentEncode(std::to_string(VersionNumber())) +
                  "&channel=" + PercentEncode(kChannel) + "&u=" + PercentEncode(DeviceId()) +
                  "&uid=" + PercentEncode(g_userId);
}

// Build setting ZAVORA_API_BASE (CMake cache variable); the environment variable of the same
// name overrides it at run time, so tests and the local run can point the client at the
// stand-in service.
std::string ApiBase() {
  char env[2048] = {};
  DWORD n = GetEnvironmentVariableA("ZAVORA_API_BASE", env, sizeof(env));
  // For a value that does not fit, the call returns the size needed, so an overlong override falls
  // back to the build setting, as an unset or empty one does.
  if (n > 0 && n < sizeof(env)) return env;
  return ZAVORA_API_BASE;
}

std::string ApiUrl(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(EnvMutex());
  if (g_commonQuery.empty()) CommonQuery();
  std::string url = ApiBase();
  // Adds the slash only when missing: "a/b" and "/a/b" give the same address.
  if (path.empty() || path[0] != '/') url += '/';
  url += path;
  url += g_commonQuery;
  return url;
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 after the shift: 0xE4
  // becomes "%E4".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool TestFaultSet(const char* fault) {
  char value[64] = {};
  DWORD n = GetEnvironmentVariableA("ZAVORA_TEST_FAULT", value, sizeof value);
  return n > 0 && n < sizeof value && std::strcmp(value, fault) == 0;
}

int64_t NowMs() { return (SteadyNs() + kSteadyToSystemOffset) / 1000000; }

}  // namespace kr
