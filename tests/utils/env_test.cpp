// Folders, version, DPI, clock and web-API addresses in process; the device identifier across
// child processes sharing the registry.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/kr_env.h"
#include "utils/kr_string.h"
#include "zavora_build_config.h"

namespace {

const wchar_t kKey[] = L"SOFTWARE\\Zavora";
const wchar_t kValue[] = L"device_id";
// Used with regex_match, which has to cover the whole string: exactly 32 lowercase hexadecimal
// digits.
const std::regex kDeviceIdShape("[0-9a-f]{32}");

TEST(KrEnv, ProductVersion122GivesNumberAndText) {
  // The number gives three decimal digits to each of the last two parts: 1 * 1000000 + 2 * 1000 +
  // 2.
  EXPECT_EQ(kr::VersionNumber(), 1002002);
  EXPECT_EQ(kr::VersionString(), "1.2.2");
}

TEST(KrEnv, ExeDirIsTheFolderOfThisExecutable) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full = path;
  std::wstring dir = kr::ExeDir();
  ASSERT_FALSE(dir.empty());
  // Callers add the separator themselves, as in ExeDir() + L"\\resource", so the folder must come
  // without a trailing backslash.
  EXPECT_NE(dir.back(), L'\\');
  EXPECT_EQ(dir + L"\\utils_tests.exe", full);
}

// Without GetSystemDpiForProcess the error is logged and the DPI comes from GetDpiForSystem, or
// on systems without that either (Windows 7, 8.1) from the screen's LOGPIXELSX.
TEST(KrEnv, OSDpiFallsBackToGetDpiForSystemWithoutGetSystemDpiForProcess) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using Fn = UINT(WINAPI*)(HANDLE);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemDpiForProcess")));
  using SystemFn = UINT(WINAPI*)();
  auto forSystem =
      reinterpret_cast<SystemFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
  HDC screen = GetDC(nullptr);
  const uint32_t logPixels = static_cast<uint32_t>(GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(nullptr, screen);
  test::LogCapture capture;
  uint32_t dpi = kr::OSDpi();
  if (fn) {
    EXPECT_EQ(dpi, fn(GetCurrentProcess()));
  } else {
    // Wine 8 lacks the call; every call logs the error.
    EXPECT_EQ(dpi, forSystem ? forSystem() : logPixels);
    EXPECT_EQ(dpi, logPixels) << "the two fallbacks disagree";
    EXPECT_EQ(kr::OSDpi(), dpi);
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
  // The two clocks are read one after the other, so the check allows ten seconds between them
  // instead of asking for equality.
  EXPECT_LT(std::llabs(now - wallMs), 10000) << now << " vs " << wallMs;
  int64_t prev = now;
  for (int i = 0; i < 10000; ++i) {
    int64_t next = kr::NowMs();
    // Equal values are fine, as many calls fall within the same millisecond; a smaller value is a
    // failure.
    ASSERT_GE(next, prev);
    prev = next;
  }
}

// Sets the variable for one scope. The destructor removes it even when a failed ASSERT leaves the
// test early, so the override does not leak into later tests. It deletes the variable and does not
// bring back an earlier value.
class ApiBaseOverride {
 public:
  explicit ApiBaseOverride(const char* value) { SetEnvironmentVariableA("ZAVORA_API_BASE", value); }
  ~ApiBaseOverride() { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }
};

TEST(KrEnv, ApiBaseIsTheBuildSettingUnlessTheEnvironmentOverridesIt) {
  // Removes a value inherited from the shell, which would otherwise hide the build setting.
  SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr);
  EXPECT_EQ(kr::ApiBase(), ZAVORA_API_BASE);
  EXPECT_EQ(kr::ApiBase().rfind("https://", 0), 0u);
  EXPECT_EQ(kr::ApiBase().substr(kr::ApiBase().size() - 6), "/pcapi");
  {
    ApiBaseOverride base("https://127.0.0.1:8443/pcapi");
    EXPECT_EQ(kr::ApiBase(), "https://127.0.0.1:8443/pcapi");
    EXPECT_EQ(kr::ApiUrl("/x").rfind("https://127.0.0.1:8443/pcapi/x?version=", 0), 0u);
  }
  // The build setting is back as soon as the override is gone, which shows that the address is not
  // kept from an earlier call.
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
  // An empty path still gets its slash, a leading slash is not doubled, and a missing one is
  // added. A double slash inside the path is passed on unchanged.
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
  // Creates the key when it does not exist yet, so the tests also work on a fresh registry. The
  // caller closes the handle.
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  return key;
}

// REG_NONE stands for "no value" and deletes whatever is stored; `data` is then not used. For the
// other types `size` is in bytes and, for strings, includes the terminator.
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
  // The size in bytes as the registry reports it, terminator included, and given even when the
  // type is not REG_SZ.
  if (sizeOut) *sizeOut = size;
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return buf;
}

// The child writes its identifier to result.txt in its own folder. Each call uses a new temporary
// folder, so what two calls have in common comes from the registry and not from a file.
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
  // 32 digits and the terminator, counted in ANSI bytes.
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
  // These two lengths sit on either side of the limit: with its terminator, a text of 127
  // characters takes 128 places and is kept, while one of 128 would need 129 and is replaced.
  const std::wstring s127(127, L'7');
  const std::wstring s128(128, L'8');
  const Case cases[] = {
      {"plain string", REG_SZ, L"my-device", true, "my-device"},
      // Once kept for ever, so that every request carried "&u=" with nothing.
      {"empty string", REG_SZ, L"", false, ""},
      {"empty multi-string", REG_MULTI_SZ, std::wstring(L"\0", 1), false, ""},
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
      // Bytes including the terminator: "my-device" has 9 characters and is stored as (9 + 1) * 2
      // = 20. The multi-string texts already carry one null of their own, so this one adds the
      // second null that ends the list.
      SetStored(c.type, c.text.c_str(), static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t)));
    }
    std::string id = ChildDeviceId();
    if (c.kept) {
      EXPECT_EQ(id, c.read);
    } else {
      // A value that is not kept must be replaced by a new identifier that is also stored;
      // otherwise the next start would make yet another one.
      ASSERT_TRUE(std::regex_match(id, kDeviceIdShape)) << id;
      EXPECT_EQ(StoredSz(), id);
      EXPECT_EQ(ChildDeviceId(), id);
    }
  }
}

TEST(DeviceId, QueryValuesArePercentEncoded) {
  const struct {
    const wchar_t* stored;
    std::string query;  // the common query's "u" value
  } cases[] = {
      {L"my-device_1.2~x", "my-device_1.2~x"},
      {L"a b&c=d#e?f/g+h%", "a%20b%26c%3Dd%23e%3Ff%2Fg%2Bh%25"},
      {L"\u4e2d", "%D6%D0"},  // the ANSI bytes (code page 936)
  };
  // Set in this process and inherited by the child, which builds the address.
  SetEnvironmentVariableW(L"ZAVORA_API_BASE", L"https://api.test.example/pcapi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::wstring text = c.stored;
    SetStored(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    test::TempDir dir;
    test::ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"apiurl /user/info");
    ASSERT_EQ(r.exitCode, 0u);
    EXPECT_EQ(test::ReadFileBytes(dir / L"result.txt"),
              "https://api.test.example/pcapi/user/info?version=1002002&channel=default&u=" +
                  c.query + "&uid=");
  }
  SetEnvironmentVariableW(L"ZAVORA_API_BASE", nullptr);
  // Leaves no stored value behind, so a later start creates a proper identifier instead of reading
  // the last text of this table.
  SetStored(REG_NONE, nullptr, 0);
}

TEST(KrEnv, PercentEncodeKeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(kr::PercentEncode(""), "");
  EXPECT_EQ(kr::PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(kr::PercentEncode(" !\"#$%&'()*+,/:;=?@[]"),
            "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
  // The length is given because the text begins with a null, which would otherwise end it at once.
  // Bytes from 0x80 up are negative as signed char and must still come out as two digits.
  EXPECT_EQ(kr::PercentEncode(std::string("\0\r\n\x7f\x80\xff", 6)), "%00%0D%0A%7F%80%FF");
}

// Installed in a folder whose name the ANSI code page (936) cannot write: the log file, the
// version resource and the OCR models are still found.
TEST(KrEnv, FolderOutsideTheAnsiCodePage) {
  const wchar_t* labels[] = {L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",  // Greek
                             L"\u0e44\u0e17\u0e22"};                                      // Thai
  for (const wchar_t* label : labels) {
    test::TempDir dir(label);
    SCOPED_TRACE(kr::ToUtf8(dir.path()));
    // Converts the path to the ANSI code page and back. If it survived unchanged, the folder name
    // would fit the code page and the rest of the test would prove nothing.
    ASSERT_NE(kr::ToWString(kr::ToString(dir.path())), dir.path()) << "the name fits code page 936";
    std::wstring exe = test::CopyHelper(dir.path());
    ASSERT_EQ(test::RunChild(exe, L"log \"hello from afar\"").exitCode, 0u);
    auto logs = test::ListFiles(dir / L"log", L"*.log");
    ASSERT_EQ(logs.size(), 1u);
    auto lines = test::ReadLines(dir / (L"log\\" + logs[0]));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] hello from afar"), std::string::npos) << lines[0];

    ASSERT_EQ(test::RunChild(exe, L"version").exitCode, 0u);
    EXPECT_EQ(test::ReadFileBytes(dir / L"result.txt"), "1002002");

    // The models are copied into the new folder, so that the OCR helper, started from there, has
    // to open them through a path the code page cannot write.
    const std::wstring from = kr::ExeDir() + L"\\resource\\models";
    const std::wstring to = dir / L"resource\\models";
    std::error_code ec;
    std::filesystem::create_directories(to + L"\\ocr_en_models", ec);
    std::filesystem::copy_file(from + L"\\det.enc", to + L"\\det.enc", ec);
    ASSERT_FALSE(ec) << "no OCR models beside the test executable: build the models target";
    std::filesystem::copy(from + L"\\ocr_en_models", to + L"\\ocr_en_models", ec);
    ASSERT_FALSE(ec);
    const std::wstring ocr = dir / L"ocr_helper.exe";
    // The helper is copied as well, because program files are looked up beside the running
    // executable.
    ASSERT_TRUE(CopyFileW((kr::ExeDir() + L"\\ocr_helper.exe").c_str(), ocr.c_str(), FALSE));
    // The picture stays in the test program's own folder, so the models are what is read through
    // the unusual path. The quotes keep a path with spaces as one argument.
    const std::wstring band = kr::ExeDir() + L"\\ocr_bands\\eng_00.bmp";
    ASSERT_EQ(test::RunChild(ocr, L"\"" + band + L"\"").exitCode, 0u);
    // The right text can come out only if the models were found and loaded, which makes it a
    // stronger check than the exit code.
    EXPECT_EQ(test::ReadFileBytes(dir / L"result.txt"), "Where are you going tonight?\n");
  }
}

}  // namespace
