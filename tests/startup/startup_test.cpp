// The real client, started from a folder of its own against the service stand-in: the normal
// start and quit, and every failing start-up step.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup/client_run.h"
#include "support/screenshot.h"
#include "support/stand_in.h"

namespace {

using test::ClientRun;
using test::LogLine;

// A settings document as a person might write it: valid, but not in the layout the client
// writes, so a rewrite shows.
const char kCompactSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zavora><user><token></token></user><conf>"
    "<lang><src>kor</src><dst>chs</dst></lang><region><left>1</left><top>2</top>"
    "<right>30</right><bottom>40</bottom></region><engine>horizontal</engine><effect>"
    "<size>middle</size><color>white</color></effect><shortcut><translate>ctrl+alt+t"
    "</translate><region>ctrl+alt+r</region></shortcut><tip>false</tip></conf></zavora>";

const std::vector<LogLine> kShutDownLines = {
    {'I', "wWinMain", "user manager uninit ok"},
    {'I', "wWinMain", "dui uninit ok"},
    {'I', "wWinMain", "cur uninit ok"},
    {'I', "wWinMain", "log uninit ok"},
};

std::vector<LogLine> Concat(std::vector<LogLine> a, const std::vector<LogLine>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Describe(const std::vector<LogLine>& lines) {
  std::string out;
  for (const LogLine& l : lines) out += std::string(1, l.level) + " " + l.function + ": " + l.text + "\n";
  return out;
}

// Each expected line appears, in this order, among the logged ones.
void ExpectInOrder(const std::vector<LogLine>& logged, const std::vector<LogLine>& expected) {
  size_t at = 0;
  for (const LogLine& e : expected) {
    while (at < logged.size() && !(logged[at].level == e.level &&
                                   logged[at].function == e.function && logged[at].text == e.text)) {
      ++at;
    }
    ASSERT_LT(at, logged.size()) << "missing or out of order: " << e.level << " " << e.function
                                 << ": " << e.text << "\nlogged:\n" << Describe(logged);
    ++at;
  }
}

bool Logged(const std::vector<LogLine>& logged, const std::string& text) {
  for (const LogLine& l : logged) {
    if (l.text == text) return true;
  }
  return false;
}

bool LoggedPrefix(const std::vector<LogLine>& logged, const std::string& prefix) {
  for (const LogLine& l : logged) {
    if (l.text.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

class EnvVar {
 public:
  EnvVar(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  ~EnvVar() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// A hook procedure of one of the test DLLs, installed for every process on the desktop.
class GlobalHook {
 public:
  GlobalHook(int type, const wchar_t* dll, const char* proc) {
    module_ = LoadLibraryW(dll);
    auto fn = module_ ? reinterpret_cast<HOOKPROC>(
                            reinterpret_cast<void*>(GetProcAddress(module_, proc)))
                      : nullptr;
    if (fn) hook_ = SetWindowsHookExW(type, fn, module_, 0);
  }
  ~GlobalHook() {
    if (hook_) UnhookWindowsHookEx(hook_);
    if (module_) FreeLibrary(module_);
  }
  GlobalHook(const GlobalHook&) = delete;
  GlobalHook& operator=(const GlobalHook&) = delete;
  bool Installed() const { return hook_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
  HHOOK hook_ = nullptr;
};

// The CBT hook of refuse_window_hook.dll, refusing windows of one class.
class RefuseWindowHook {
 public:
  explicit RefuseWindowHook(const wchar_t* className) {
    if (!*className) return;
    SetEnvironmentVariableW(L"ZAVORA_TEST_REFUSE_CLASS", className);
    hook_ = std::make_unique<GlobalHook>(WH_CBT, L"refuse_window_hook.dll", "RefuseWindowCbt");
  }
  ~RefuseWindowHook() { SetEnvironmentVariableW(L"ZAVORA_TEST_REFUSE_CLASS", nullptr); }
  bool Installed() const { return hook_ && hook_->Installed(); }

 private:
  std::unique_ptr<GlobalHook> hook_;
};

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = test::StandIn::ApiBase(test::Server::kHttp);
    SetEnvironmentVariableA("ZAVORA_API_BASE", base.c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }
};

TEST_F(StartUpTest, StartsShowsTheMainWindowAndShutsDownOnTheQuitMessage) {
  GlobalHook destroyWatch(WH_CALLWNDPROC, L"destroy_watch_hook.dll", "DestroyWatchCallWnd");
  ASSERT_TRUE(destroyWatch.Installed()) << GetLastError();
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), kCompactSettings));
  ASSERT_TRUE(client.Start());

  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr) << "the main window did not appear";
  // The hidden windows come after the main window.
  HWND login = client.WaitForWindow(L"zavora_login_wnd", false);
  HWND result = client.WaitForWindow(L"zavora_result_wnd", false);
  ASSERT_NE(login, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(IsWindowVisible(login));
  EXPECT_FALSE(IsWindowVisible(result));
  EXPECT_EQ(GetWindowLongPtrW(result, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  wchar_t title[64] = {};
  GetWindowTextW(main, title, 64);
  EXPECT_STREQ(title, L"Zavora翻译-主窗口");

  // The caption bar and the start button of the skin, once the window has painted.
  RECT rc = {};
  GetWindowRect(main, &rc);
  const POINT caption = {rc.left + 300, rc.top + 3};
  const POINT launch = {rc.left + 40, rc.top + 210};
  for (int i = 0; i < 100 && test::Capture(rc).At(caption) != RGB(0x2B, 0x3A, 0x55); ++i) {
    Sleep(100);
  }
  test::Capture desktop(test::Desktop());
  std::wstring shot = desktop.Save(L"startup_main_window.bmp");
  ASSERT_FALSE(shot.empty());
  std::printf("screenshot: %ls\n", shot.c_str());
  EXPECT_EQ(desktop.At(caption), RGB(0x2B, 0x3A, 0x55)) << "caption colour of the main window";
  EXPECT_EQ(desktop.At(launch), RGB(0x3D, 0x7E, 0xFF)) << "accent colour of the start button";

  // The normal way out: the quit message to the UI thread ends the message loop.
  DWORD uiThread = GetWindowThreadProcessId(main, nullptr);
  ASSERT_TRUE(PostThreadMessageW(uiThread, WM_QUIT, 0, 0));
  DWORD code = 1;
  ASSERT_TRUE(client.Wait(&code)) << "the client did not end";
  EXPECT_EQ(code, 0u);

  std::vector<LogLine> lines = client.LogLines();
  ExpectInOrder(lines, Concat({{'I', "wWinMain", "log init ok"},
                               {'I', "wWinMain", "curl init ok"},
                               {'I', "wWinMain", "config manager init ok"},
                               {'I', "wWinMain", "dui init ok"},
                               {'I', "InitUserManager", "no token, do not auto login"},
                               {'I', "wWinMain", "user manager init ok"},
                               {'I', "wWinMain", "msg loop begin"},
                               {'I', "wWinMain", "msg loop end"}},
                              kShutDownLines));
  // Closing the windows stopped the translation worker that the result window had started.
  ExpectInOrder(lines, {{'I', "wWinMain", "user manager uninit ok"},
                        {'I', "Translator::TaskTh", "task thread out"},
                        {'I', "wWinMain", "dui uninit ok"}});
  // The settings store reached the stand-in for both of its start-up requests.
  EXPECT_FALSE(LoggedPrefix(lines, "request config failed")) << Describe(lines);
  EXPECT_FALSE(LoggedPrefix(lines, "request notice failed")) << Describe(lines);

  // Shut-down destroyed the three windows, so their WM_DESTROY clean-up ran.
  std::vector<std::string> debug = client.DebugStrings();
  for (const char* cls : {"zavora_main_wnd", "zavora_login_wnd", "zavora_result_wnd"}) {
    EXPECT_NE(std::find(debug.begin(), debug.end(), std::string("WM_DESTROY ") + cls),
              debug.end())
        << cls;
  }

  // Shut-down wrote the settings back: the same values in the client's own layout.
  std::string settings = test::ReadFileBytes(client.Path(L"zavora.xml"));
  EXPECT_NE(settings, kCompactSettings);
  EXPECT_NE(settings.find("<src>kor</src>"), std::string::npos) << settings;
  EXPECT_NE(settings.find("<right>30</right>"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\n  <conf>"), std::string::npos) << settings;
}

std::string SettingsWithToken(const std::string& token) {
  std::string settings = kCompactSettings;
  settings.replace(settings.find("<token></token>"), 15, "<token>" + token + "</token>");
  return settings;
}

// Whether the stand-in received a profile request with this token, waiting a while for it.
bool ProfileRequestedWith(const std::string& token) {
  for (int i = 0; i < 200; ++i) {
    for (const auto& r : test::StandIn::RequestsTo(test::Server::kHttp, "/user/info")) {
      for (const auto& h : r["headers"]) {
        if (h[0].get<std::string>() == "Access-Token" && h[1] == token) return true;
      }
    }
    Sleep(50);
  }
  return false;
}

// A stored token signs in at start: the account service asks the stand-in for the profile with
// it. The token is unique to this run, as the stand-in serves other tests at the same time.
TEST_F(StartUpTest, StoredTokenSignsInAtStart) {
  const std::string token = "startup-token-" + std::to_string(GetCurrentProcessId());
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), SettingsWithToken(token)));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);

  EXPECT_TRUE(ProfileRequestedWith(token)) << "no profile request with the stored token";

  ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(main, nullptr), WM_QUIT, 0, 0));
  DWORD code = 1;
  ASSERT_TRUE(client.Wait(&code));
  EXPECT_EQ(code, 0u);
  std::vector<LogLine> lines = client.LogLines();
  EXPECT_FALSE(Logged(lines, "no token, do not auto login"));
  EXPECT_FALSE(Logged(lines, "login with token failed"));
  ExpectInOrder(lines, Concat({{'I', "wWinMain", "user manager init ok"}}, kShutDownLines));
  // Written back protected, never in the clear.
  std::string written = test::ReadFileBytes(client.Path(L"zavora.xml"));
  EXPECT_NE(written.find("<token>"), std::string::npos) << written;
  EXPECT_EQ(written.find(token), std::string::npos) << written;
}

enum class Settings { kAbsent, kUntouched, kRewritten, kStillAFolder };

struct FailureCase {
  const char* name;
  std::function<void(ClientRun&)> prepare;
  const wchar_t* fault;         // ZAVORA_TEST_FAULT
  const wchar_t* refusedClass;  // a window class whose creation the CBT hook refuses
  std::vector<LogLine> lines;   // in this order, before the shut-down lines
  std::vector<std::string> absent;
  Settings settings;
};

void WriteCompactSettings(ClientRun& client) {
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), kCompactSettings));
}

std::vector<FailureCase> FailureCases() {
  return {
      {"log file cannot be created",
       // A file where the log folder belongs: the log file cannot be opened inside it.
       [](ClientRun& c) { ASSERT_TRUE(test::WriteFileBytes(c.Path(L"log"), "not a folder")); },
       L"", L"", {}, {}, Settings::kAbsent},
      {"kr::Http::Init fails", WriteCompactSettings, L"http_init", L"",
       {{'I', "wWinMain", "curl init ok"},
        {'E', "kr::Http::Init", "curl_global_init failed with 2, Failed initialization"},
        {'W', "wWinMain", "http init failed"}},
       {"config manager init ok", "dui init ok", "msg loop begin"},
       Settings::kUntouched},
      {"settings neither readable nor writable",
       [](ClientRun& c) { ASSERT_TRUE(CreateDirectoryW(c.Path(L"zavora.xml").c_str(), nullptr)); },
       L"", L"", {{'W', "wWinMain", "init config manager failed"}},
       {"config manager init ok", "dui init ok", "msg loop begin"}, Settings::kStillAFolder},
      {"sign-in window not created", WriteCompactSettings, L"", L"zavora_login_wnd",
       {{'I', "wWinMain", "config manager init ok"},
        {'W', "InitDUI", "create login window failed"},
        {'W', "wWinMain", "InitDUI failed"}},
       {"dui init ok", "msg loop begin", "user manager init ok"}, Settings::kRewritten},
      // Once ran for ever with no window: the message loop had nothing to end it.
      {"main window not created", WriteCompactSettings, L"", L"zavora_main_wnd",
       {{'I', "wWinMain", "config manager init ok"},
        {'W', "InitDUI", "create main window failed"},
        {'W', "wWinMain", "InitDUI failed"}},
       {"dui init ok", "msg loop begin", "user manager init ok"}, Settings::kRewritten},
      {"result window not created", WriteCompactSettings, L"", L"zavora_result_wnd",
       {{'W', "InitDUI", "create result window failed"}, {'W', "wWinMain", "InitDUI failed"}},
       {"dui init ok", "msg loop begin"}, Settings::kRewritten},
      {"main window skin missing",
       [](ClientRun& c) {
         WriteCompactSettings(c);
         ASSERT_TRUE(DeleteFileW(c.Path(L"resource\\main\\ui.xml").c_str()));
       },
       L"", L"",
       // The window posts the quit message itself: the loop ends at once.
       {{'W', "MainWnd::OnCreate", "create main window failed"},
        {'I', "wWinMain", "dui init ok"},
        {'I', "wWinMain", "msg loop begin"},
        {'I', "wWinMain", "msg loop end"}},
       {}, Settings::kRewritten},
  };
}

TEST_F(StartUpTest, EachFailingStepLogsItsReasonShutsDownAndExitsWithZero) {
  for (const FailureCase& fc : FailureCases()) {
    SCOPED_TRACE(fc.name);
    ClientRun client;
    fc.prepare(client);
    if (HasFatalFailure()) return;
    EnvVar fault(L"ZAVORA_TEST_FAULT", fc.fault);
    RefuseWindowHook hook(fc.refusedClass);
    if (*fc.refusedClass) ASSERT_TRUE(hook.Installed()) << GetLastError();
    ASSERT_TRUE(client.Start());
    DWORD code = 1;
    ASSERT_TRUE(client.Wait(&code)) << "the client did not end";
    EXPECT_EQ(code, 0u);

    std::vector<LogLine> lines = client.LogLines();
    if (fc.settings == Settings::kAbsent) {
      // No log file at all; the one message went to the debugger.
      EXPECT_TRUE(client.LogFiles().empty());
      std::vector<std::string> debug = client.DebugStrings();
      EXPECT_NE(std::find(debug.begin(), debug.end(), "InitLog failed\n"), debug.end());
    } else {
      ExpectInOrder(lines, Concat(Concat({{'I', "wWinMain", "log init ok"}}, fc.lines),
                                  kShutDownLines));
      for (const std::string& text : fc.absent) {
        EXPECT_FALSE(Logged(lines, text)) << text << "\n" << Describe(lines);
      }
    }

    std::wstring settingsPath = client.Path(L"zavora.xml");
    DWORD attrs = GetFileAttributesW(settingsPath.c_str());
    switch (fc.settings) {
      case Settings::kAbsent:
        EXPECT_EQ(attrs, INVALID_FILE_ATTRIBUTES);
        break;
      case Settings::kUntouched:
        EXPECT_EQ(test::ReadFileBytes(settingsPath), kCompactSettings);
        break;
      case Settings::kRewritten: {
        std::string settings = test::ReadFileBytes(settingsPath);
        EXPECT_NE(settings, kCompactSettings);
        EXPECT_NE(settings.find("<src>kor</src>"), std::string::npos) << settings;
        break;
      }
      case Settings::kStillAFolder:
        ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_TRUE(RemoveDirectoryW(settingsPath.c_str())) << "the folder is no longer empty";
        break;
    }
  }
}

// Quitting while a request is under way: the profile request of the automatic sign-in waits
// up to 20 s for a reply the stand-in holds back; shut-down aborts it instead of waiting.
TEST_F(StartUpTest, QuitAbortsTheRequestUnderWay) {
  const std::string token = "quit-token-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(test::StandIn::AddScenario(test::Server::kHttp,
                                         {{"path", "/user/info"}, {"delay_ms", 15000}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), SettingsWithToken(token)));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(ProfileRequestedWith(token)) << "no profile request with the stored token";

  auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(main, nullptr), WM_QUIT, 0, 0));
  DWORD code = 1;
  ASSERT_TRUE(client.Wait(&code));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - quit)
                .count();
  // A figure for the record, not a check: timings vary with the machine's load.
  std::printf("quit to process end with a request under way: %lld ms\n",
              static_cast<long long>(ms));
  EXPECT_EQ(code, 0u);
  std::vector<LogLine> lines = client.LogLines();
  EXPECT_TRUE(LoggedPrefix(lines, "request cancelled, url ")) << Describe(lines);
  ExpectInOrder(lines, Concat({{'I', "wWinMain", "msg loop end"}}, kShutDownLines));
}

// Installed in a folder whose name code page 936 cannot write: the client starts, logs, and
// keeps its settings.
TEST_F(StartUpTest, StartsFromAFolderNamedOutsideTheAnsiCodePage) {
  const wchar_t* labels[] = {L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",  // Greek
                             L"\u0e44\u0e17\u0e22"};                                      // Thai
  for (const wchar_t* label : labels) {
    ClientRun client(label);
    SCOPED_TRACE(testing::Message() << "folder of " << std::wstring(label).size() << " units");
    ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), kCompactSettings));
    ASSERT_TRUE(client.Start());
    HWND main = client.WaitForWindow(L"zavora_main_wnd");
    ASSERT_NE(main, nullptr) << "the main window did not appear";
    ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(main, nullptr), WM_QUIT, 0, 0));
    DWORD code = 1;
    ASSERT_TRUE(client.Wait(&code));
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(client.LogFiles().size(), 1u);
    ExpectInOrder(client.LogLines(), Concat({{'I', "wWinMain", "log init ok"},
                                             {'I', "wWinMain", "config manager init ok"},
                                             {'I', "wWinMain", "msg loop end"}},
                                            kShutDownLines));
    std::string settings = test::ReadFileBytes(client.Path(L"zavora.xml"));
    EXPECT_NE(settings, kCompactSettings);
    EXPECT_NE(settings.find("<src>kor</src>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<right>30</right>"), std::string::npos) << settings;
  }
}

}  // namespace
