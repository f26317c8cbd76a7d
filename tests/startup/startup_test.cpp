// The real client, started from a folder of its own against the service stand-in: the normal
// start and quit, and every failing start-up step.
#include <windows.h>

#include <functional>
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

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = test::StandIn::ApiBase(test::Server::kHttp);
    SetEnvironmentVariableA("ZAVORA_API_BASE", base.c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }
};

TEST_F(StartUpTest, StartsShowsTheMainWindowAndShutsDownOnTheQuitMessage) {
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

  // Shut-down wrote the settings back: the same values in the client's own layout.
  std::string settings = test::ReadFileBytes(client.Path(L"zavora.xml"));
  EXPECT_NE(settings, kCompactSettings);
  EXPECT_NE(settings.find("<src>kor</src>"), std::string::npos) << settings;
  EXPECT_NE(settings.find("<right>30</right>"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\n  <conf>"), std::string::npos) << settings;
}

// A stored token signs in at start: the account service asks the stand-in for the profile with
// it. The token is unique to this run, as the stand-in serves other tests at the same time.
TEST_F(StartUpTest, StoredTokenSignsInAtStart) {
  const std::string token = "startup-token-" + std::to_string(GetCurrentProcessId());
  std::string settings = kCompactSettings;
  settings.replace(settings.find("<token></token>"), 15, "<token>" + token + "</token>");
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), settings));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);

  bool asked = false;
  for (int i = 0; i < 200 && !asked; ++i) {
    for (const auto& r : test::StandIn::RequestsTo(test::Server::kHttp, "/user/info")) {
      for (const auto& h : r["headers"]) {
        asked = asked || (h[0].get<std::string>() == "Access-Token" && h[1] == token);
      }
    }
    if (!asked) Sleep(50);
  }
  EXPECT_TRUE(asked) << "no profile request with the stored token";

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

// Installs the CBT hook of refuse_window_hook.dll for every process on the desktop.
class RefuseWindowHook {
 public:
  explicit RefuseWindowHook(const wchar_t* className) {
    if (!*className) return;
    SetEnvironmentVariableW(L"ZAVORA_TEST_REFUSE_CLASS", className);
    module_ = LoadLibraryW(L"refuse_window_hook.dll");
    auto proc = module_ ? reinterpret_cast<HOOKPROC>(
                              reinterpret_cast<void*>(GetProcAddress(module_, "RefuseWindowCbt")))
                        : nullptr;
    if (proc) hook_ = SetWindowsHookExW(WH_CBT, proc, module_, 0);
  }
  ~RefuseWindowHook() {
    if (hook_) UnhookWindowsHookEx(hook_);
    if (module_) FreeLibrary(module_);
    SetEnvironmentVariableW(L"ZAVORA_TEST_REFUSE_CLASS", nullptr);
  }
  bool Installed() const { return hook_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
  HHOOK hook_ = nullptr;
};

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

}  // namespace
