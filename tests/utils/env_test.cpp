// Folders, version, DPI, clock and web-API addresses in process; the device identifier across
// child processes sharing the registry.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/kr_env.h"
#include "zavora_build_config.h"

namespace {

const wchar_t kKey[] = L"SOFTWARE\\Zavora";
const wchar_t kValue[] = L"device_id";
const std::regex kDeviceIdShape("[0-9a-f]{32}");

TEST(KrEnv, ProductVersion122GivesNumberAndText) {
  EXPECT_EQ(kr::VersionNumber(), 1002002);
  EXPECT_EQ(kr::VersionString(), "1.2.2");
}

TEST(KrEnv, ExeDirIsTheFolderOfThisExecutable) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full = path;
  std::wstring dir = kr::ExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), L'\\');
  EXPECT_EQ(dir + L"\\utils_tests.exe", full);
}

TEST(KrEnv, OSDpiFallsBackTo96WithoutGetSystemDpiForProcess) {
  using Fn = UINT(WINAPI*)(HANDLE);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemDpiForProcess")));
  test::LogCapture capture;
  uint32_t dpi = kr::OSDpi();
  if (fn) {
    EXPECT_EQ(dpi, fn(GetCurrentProcess()));
  } else {
    // Wine 8 lacks the call: every call logs the error and gives 96.
    EXPECT_EQ(dpi, 96u);
    EXPECT_EQ(kr::OSDpi(), 96u);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("error|kr::OSDpi|GetSystemDpiForProcess for GetDpiForWindow "
                             "failed, last error is ", 0), 0u) << lines[0];
  }
}

TEST(KrEnv, NowMsFollowsTheWallClockAndNeverGoesBack) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100 ns units since 1601 -> ms since 1970
  int64_t wallMs = static_cast<int64_t>(t.QuadPart / 10000) - 11644473600000LL;
  int64_t now = kr::NowMs();
  EXPECT_LT(std::llabs(now - wallMs), 10000) << now << " vs " << wallMs;
  int64_t prev = now;
  for (int i = 0; i < 10000; ++i) {
    int64_t next = kr::NowMs();
    ASSERT_GE(next, prev);
    prev = next;
  }
}

class ApiBaseOverride {
 public:
  explicit ApiBaseOverride(const char* value) { SetEnvironmentVariableA("ZAVORA_API_BASE", value); }
  ~ApiBaseOverride() { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }
};

TEST(KrEnv, ApiBaseIsTheBuildSettingUnlessTheEnvironmentOverridesIt) {
  SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr);
  EXPECT_EQ(kr::ApiBase(), ZAVORA_API_BASE);
  EXPECT_EQ(kr::ApiBase().rfind("https://", 0), 0u);
  EXPECT_EQ(kr::ApiBase().substr(kr::ApiBase().size() - 6), "/pcapi");
  {
    ApiBaseOverride base("https://127.0.0.1:8443/pcapi");
    EXPECT_EQ(kr::ApiBase(), "https://127.0.0.1:8443/pcapi");
    EXPECT_EQ(kr::ApiUrl("/x").rfind("https://127.0.0.1:8443/pcapi/x?version=", 0), 0u);
  }
  EXPECT_EQ(kr::ApiBase(), ZAVORA_API_BASE);
}

TEST(KrEnv, ApiUrlPutsOneSlashBeforeThePathAndAppendsTheCommonQuery) {
  ApiBaseOverride base("https://api.test.example/pcapi");
  std::string id = kr::DeviceId();
  ASSERT_TRUE(std::regex_match(id, kDeviceIdShape)) << id;
  const std::string query = "?version=1002002&channel=default&u=" + id + "&uid=";
  const std::string b = "https://api.test.example/pcapi";
  struct Case {
    std::string path, url;
  };
  const Case cases[] = {
      {"", b + "/" + query},
      {"/user/info", b + "/user/info" + query},
      {"user/info", b + "/user/info" + query},
      {"/login//qq/ouath", b + "/login//qq/ouath" + query},
  };
  for (const auto& c : cases) EXPECT_EQ(kr::ApiUrl(c.path), c.url) << c.path;
}

// The device identifier, through child processes (each a fresh start) and the registry.

HKEY OpenKey() {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  return key;
}

void SetStored(DWORD type, const void* data, DWORD size) {
  HKEY key = OpenKey();
  if (type == REG_NONE) {
    RegDeleteValueW(key, kValue);
  } else {
    ASSERT_EQ(RegSetValueExW(key, kValue, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// The stored value as text when it is REG_SZ; "" otherwise.
std::string StoredSz(DWORD* sizeOut = nullptr) {
  HKEY key = OpenKey();
  char buf[512] = {};
  DWORD size = sizeof(buf);
  DWORD type = 0;
  LSTATUS rc = RegQueryValueExA(key, "device_id", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                                &size);
  RegCloseKey(key);
  if (sizeOut) *sizeOut = size;
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return buf;
}

std::string ChildDeviceId() {
  test::TempDir dir;
  test::ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"deviceid");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  return test::ReadFileBytes(dir / L"result.txt");
}

TEST(DeviceId, CreatedOnceAndReadBackByTheNextStart) {
  SetStored(REG_NONE, nullptr, 0);
  std::string first = ChildDeviceId();
  ASSERT_TRUE(std::regex_match(first, kDeviceIdShape)) << first;
  DWORD size = 0;
  EXPECT_EQ(StoredSz(&size), first);
  EXPECT_EQ(size, 33u);
  EXPECT_EQ(ChildDeviceId(), first);
  EXPECT_EQ(ChildDeviceId(), first);
}

TEST(DeviceId, StoredValuesThatAreKeptOrReplaced) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring text;  // for the string types
    bool kept;
    std::string read;   // what a kept value reads as
  };
  const std::wstring s127(127, L'7');
  const std::wstring s128(128, L'8');
  const Case cases[] = {
      {"plain string", REG_SZ, L"my-device", true, "my-device"},
      {"127 characters, the most that fit", REG_SZ, s127, true, std::string(127, '7')},
      {"128 characters", REG_SZ, s128, false, ""},
      {"300 characters", REG_SZ, std::wstring(300, L'x'), false, ""},
      {"expandable string", REG_EXPAND_SZ, L"exp-device", true, "exp-device"},
      {"multi-string", REG_MULTI_SZ, std::wstring(L"multi-device\0", 13), true, "multi-device"},
      {"number", REG_DWORD, L"", false, ""},
      {"binary", REG_BINARY, L"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.type == REG_DWORD) {
      DWORD n = 12345;
      SetStored(REG_DWORD, &n, sizeof(n));
    } else if (c.type == REG_BINARY) {
      const unsigned char bytes[] = {'a', 'b', 'c', 0};
      SetStored(REG_BINARY, bytes, sizeof(bytes));
    } else {
      SetStored(c.type, c.text.c_str(), static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t)));
    }
    std::string id = ChildDeviceId();
    if (c.kept) {
      EXPECT_EQ(id, c.read);
    } else {
      ASSERT_TRUE(std::regex_match(id, kDeviceIdShape)) << id;
      EXPECT_EQ(StoredSz(), id);
      EXPECT_EQ(ChildDeviceId(), id);
    }
  }
}

}  // namespace
