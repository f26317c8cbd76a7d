// The real client (zavora.exe) against the service stand-in, driven with real input: a kick met
// by "launch", the tray menu's exit, the update window's download link handed to the browser, and
// a shortcut held by another program.
#include "dialog_env.h"

#include <windows.h>

#include <dbghelp.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/browser_log.h"
#include "compat/duilib/duilib.h"
#include "startup/client_run.h"
#include "support/screenshot.h"
#include "support/stand_in.h"
#include "ui_input.h"
#include "ui/ui_dialog.h"

namespace {

using test::ClientRun;
using test::Server;
using test::StandIn;

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zavora><user><token>@TOKEN@</token></user><conf>"
    "<lang><src>eng</src><dst>chs</dst></lang><region><left>10</left><top>20</top>"
    "<right>300</right><bottom>200</bottom></region><engine>horizontal</engine><effect>"
    "<size>middle</size><color>white</color></effect><shortcut><translate>ctrl+alt+t"
    "</translate><region>ctrl+alt+r</region></shortcut><tip>false</tip></conf></zavora>";

std::string Settings(const std::string& token) {
  std::string s = kSettings;
  s.replace(s.find("@TOKEN@"), 7, token);
  return s;
}

std::string UniqueToken(const char* what) {
  return std::string("dialogs-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

void Wait(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

bool WaitFor(const std::function<bool()>& done, DWORD ms = 10000) {
  ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    Wait(50);
  }
  return true;
}

// The same skin built in this process gives the positions of the client's controls: the
// windows are borderless, so client and window coordinates agree.
class SkinLayout : public DuiLib::CWindowWnd {
 public:
  explicit SkinLayout(const wchar_t* skin) {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(test::ResourceDir().c_str());
    Create(nullptr, L"layout", WS_POPUP, WS_EX_TOOLWINDOW);
    ok_ = BuildSkin(GetHWND(), pm_, skin, nullptr);
  }
  ~SkinLayout() {
    if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
  }
  LPCTSTR GetWindowClassName() const override { return L"dialogs_test_layout"; }
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override {
    LRESULT r = 0;
    if (ok_ && pm_.MessageHandler(msg, wp, lp, r)) return r;
    return CWindowWnd::HandleMessage(msg, wp, lp);
  }
  // The screen point at the centre of the control in `wnd`, a window of the same skin.
  POINT At(HWND wnd, const wchar_t* control) {
    EXPECT_TRUE(ok_);
    DuiLib::CControlUI* c = pm_.FindControl(control);
    EXPECT_NE(c, nullptr);
    RECT rc = {};
    GetWindowRect(wnd, &rc);
    if (!c) return POINT{rc.left, rc.top};
    const RECT& pos = c->GetPos();
    return POINT{rc.left + (pos.left + pos.right) / 2, rc.top + (pos.top + pos.bottom) / 2};
  }

 private:
  DuiLib::CPaintManagerUI pm_;
  bool ok_ = false;
};

void Mouse(POINT p, DWORD flags) {
  SetCursorPos(p.x, p.y);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  if (flags) SendInput(1, &in, sizeof(INPUT));
}

void ClickAt(POINT p, bool right = false) {
  Mouse(p, 0);
  Wait(40);
  Mouse(p, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  Wait(40);
  Mouse(p, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

// The visible top-level windows of that class in the client's process.
std::vector<HWND> ClientWindows(const ClientRun& client, const wchar_t* cls) {
  struct Find {
    DWORD pid;
    const wchar_t* cls;
    std::vector<HWND> found;
  } find = {client.ProcessId(), cls, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        wchar_t name[128] = {};
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        GetClassNameW(w, name, 128);
        if (pid == f->pid && IsWindowVisible(w) && wcscmp(name, f->cls) == 0) {
          f->found.push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

HWND ClientWindow(const ClientRun& client, const wchar_t* cls) {
  std::vector<HWND> found = ClientWindows(client, cls);
  return found.empty() ? nullptr : found.front();
}

int CountClientWindows(const ClientRun& client, const wchar_t* cls) {
  return static_cast<int>(ClientWindows(client, cls).size());
}

HWND WaitClientWindow(const ClientRun& client, const wchar_t* cls) {
  HWND found = nullptr;
  WaitFor([&] { return (found = ClientWindow(client, cls)) != nullptr; });
  return found;
}

void Shot(HWND wnd, const std::wstring& name) {
  Wait(300);
  RECT rc;
  GetWindowRect(wnd, &rc);
  EXPECT_FALSE(test::Capture(rc).Save(L"client_" + name + L".bmp").empty());
}

bool Logged(const ClientRun& client, const std::string& text) {
  for (const test::LogLine& l : client.LogLines()) {
    if (l.text == text) return true;
  }
  return false;
}

// The profile request with this token has been answered: the stored token has signed in.
bool SignedIn(const std::string& token) {
  for (const auto& r : StandIn::RequestsTo(Server::kHttp, "/user/info")) {
    for (const auto& h : r["headers"]) {
      if (h[0].get<std::string>() == "Access-Token" && h[1] == token) return true;
    }
  }
  return false;
}

void Quit(ClientRun& client, HWND main) {
  PostThreadMessageW(GetWindowThreadProcessId(main, nullptr), WM_QUIT, 0, 0);
  DWORD code = 1;
  EXPECT_TRUE(client.Wait(&code));
  EXPECT_EQ(code, 0u);
}

// Starts the client with this stored token and waits until it has signed in; its main window,
// or null.
HWND StartSignedIn(ClientRun& client, const std::string& token) {
  if (!test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(token)) || !client.Start()) {
    ADD_FAILURE() << "the client did not start";
    return nullptr;
  }
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  if (main == nullptr || !WaitFor([&] { return SignedIn(token); })) {
    ADD_FAILURE() << "no main window, or the stored token did not sign in";
    return nullptr;
  }
  Wait(1000);
  return main;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    SetEnvironmentVariableA("ZAVORA_API_BASE", StandIn::ApiBase(Server::kHttp).c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }
};

// A signed-in user presses "launch" and the profile refresh says the account was signed in
// elsewhere: one box, the sign-out "kick", the token gone, and live translation not begun. Once
// the refresh's kick only queued the sign-out and launch went on with the old record.
TEST_F(ClientTest, KickedProfileOnLaunchSignsOutAndBeginsNothing) {
  ClientRun client;
  HWND main = StartSignedIn(client, UniqueToken("kick"));
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"}, {"preset", "kicked"}, {"times", 1}}));

  SkinLayout layout(L"main/ui.xml");
  ClickAt(layout.At(main, L"launch"));
  HWND box = WaitClientWindow(client, L"zavora_common_msgbox_wnd");
  ASSERT_NE(box, nullptr) << "no kick box";
  Shot(box, L"kicked_box");
  EXPECT_TRUE(WaitFor([&] { return Logged(client, "logout, reason kick"); }));
  EXPECT_TRUE(WaitFor([&] {
    std::string file = test::ReadFileBytes(client.Path(L"zavora.xml"));
    return file.find("<token/>") != std::string::npos ||
           file.find("<token></token>") != std::string::npos;
  })) << test::ReadFileBytes(client.Path(L"zavora.xml"));
  Wait(1000);
  EXPECT_EQ(ClientWindow(client, L"zavora_result_float_wnd"), nullptr) << "live translation began";
  EXPECT_EQ(CountClientWindows(client, L"zavora_common_msgbox_wnd"), 1) << "more than one box";
  EXPECT_TRUE(IsWindowVisible(main));
  SkinLayout boxLayout(L"common/msgbox.xml");
  ClickAt(boxLayout.At(box, L"ok"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  Quit(client, main);
}

int ProfileRequests() {
  return static_cast<int>(StandIn::RequestsTo(Server::kHttp, "/user/info").size());
}

// The window handles its messages at once.
bool Answers(HWND wnd) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
}

// "开始翻译" refreshes the profile off the window's thread: while the reply is delayed the window
// answers at once and further clicks send nothing; then the reply decides. A refused token signs
// out and gives the sign-in prompt; a failed request keeps the record held and begins live
// translation. Once the refresh ran on the window's thread, for up to 20 s.
TEST_F(ClientTest, LaunchRefreshesOffTheWindowThreadAndActsOnTheReply) {
  struct Case {
    const char* name;
    nlohmann::json scenario;  // the launch's profile reply, after a delay
    const wchar_t* opens;
    bool signsOut;
  };
  const Case cases[] = {
      {"delayed profile", nlohmann::json::object(), L"zavora_result_float_wnd", false},
      {"token refused",
       {{"json", {{"code", 10401}, {"msg", "token expired"}, {"data", nlohmann::json::object()}}}},
       L"zavora_main_login_wnd", true},
      {"transport failure", {{"preset", "drop"}}, L"zavora_result_float_wnd", false},
  };
  SkinLayout layout(L"main/ui.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ClientRun client;
    HWND main = StartSignedIn(client, UniqueToken("launch"));
    ASSERT_NE(main, nullptr);
    nlohmann::json scenario = c.scenario;
    scenario["path"] = "/user/info";
    scenario["delay_ms"] = 3000;
    scenario["times"] = 1;
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, scenario));
    ClickAt(layout.At(main, L"launch"));
    ASSERT_TRUE(WaitFor([&] { return ProfileRequests() == 2; })) << "no refresh";
    EXPECT_TRUE(Answers(main)) << "the window waits for the reply";
    if (&c == cases) Shot(main, L"launch_busy");
    ClickAt(layout.At(main, L"launch"));
    ClickAt(layout.At(main, L"launch"));
    EXPECT_EQ(ClientWindow(client, c.opens), nullptr) << "decided before the reply";
    HWND opened = WaitClientWindow(client, c.opens);
    ASSERT_NE(opened, nullptr) << "the reply opened nothing";
    Wait(1000);
    EXPECT_EQ(ProfileRequests(), 2) << "a click meanwhile was not ignored";
    EXPECT_EQ(CountClientWindows(client, c.opens), 1);
    EXPECT_EQ(Logged(client, "logout, reason token refused"), c.signsOut);
    if (c.signsOut) {
      EXPECT_EQ(ClientWindow(client, L"zavora_result_float_wnd"), nullptr) << "live translation began";
      SkinLayout prompt(L"main/login.xml");
      ClickAt(prompt.At(opened, L"later"));
      EXPECT_TRUE(WaitFor([&] { return !IsWindow(opened); }));
    }
    Quit(client, main);
  }
}

// A click on "开始翻译" while the start-up sign-in is still under way waits for it: no sign-in
// prompt meanwhile, then live translation, with no second profile request.
TEST_F(ClientTest, LaunchDuringTheStartUpSignInWaitsForIt) {
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"}, {"delay_ms", 3000}, {"times", 1}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(UniqueToken("wait"))));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ProfileRequests() == 1; }));
  Wait(500);
  SkinLayout layout(L"main/ui.xml");
  ClickAt(layout.At(main, L"launch"));
  Wait(1000);
  EXPECT_EQ(ClientWindow(client, L"zavora_main_login_wnd"), nullptr)
      << "the prompt came before the sign-in ended";
  EXPECT_TRUE(Answers(main));
  EXPECT_NE(WaitClientWindow(client, L"zavora_result_float_wnd"), nullptr)
      << "the launch did not follow the sign-in";
  EXPECT_EQ(ClientWindow(client, L"zavora_main_login_wnd"), nullptr);
  EXPECT_EQ(ProfileRequests(), 1);
  Quit(client, main);
}

// A stored token that the service refuses at start with the kick: nobody was signed in, so the
// token is cleared without the kick box. Once every such start showed it.
TEST_F(ClientTest, StoredTokenKickedAtStartIsClearedWithoutTheKickBox) {
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp, {{"path", "/user/info"}, {"preset", "kicked"}, {"times", 1}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(UniqueToken("start"))));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(WaitFor([&] { return Logged(client, "logout, reason kick"); }));
  Wait(1500);
  std::string file = test::ReadFileBytes(client.Path(L"zavora.xml"));
  EXPECT_TRUE(file.find("<token/>") != std::string::npos ||
              file.find("<token></token>") != std::string::npos)
      << file;
  EXPECT_EQ(ClientWindow(client, L"zavora_common_msgbox_wnd"), nullptr) << "a box was shown";
  Quit(client, main);
}

HWND WaitTrayWindow() {
  HWND tray = nullptr;
  WaitFor([&] {
    tray = FindWindowW(nullptr, L"Wine System Tray");
    return tray && IsWindowVisible(tray);
  });
  return tray && IsWindowVisible(tray) ? tray : nullptr;
}

// The screen point of the first icon cell of Wine's tray window (it has a caption of its own).
POINT TrayCell(HWND tray) {
  POINT cell = {10, 10};
  ClientToScreen(tray, &cell);
  return cell;
}

// The tray menu's "退出", chosen with the mouse; the client must then end with code 0.
void ExitFromTray(ClientRun& client, const wchar_t* shot = nullptr) {
  HWND tray = WaitTrayWindow();
  ASSERT_NE(tray, nullptr) << "no tray window";
  ClickAt(TrayCell(tray), true);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = ClientWindow(client, L"#32768")) != nullptr; }))
      << "no tray menu of the client";
  Wait(200);
  if (shot) test::Capture(test::Desktop()).Save(shot);
  RECT mr;
  GetWindowRect(menu, &mr);
  ClickAt(POINT{(mr.left + mr.right) / 2, mr.top + (mr.bottom - mr.top) / 2});
  DWORD code = 1;
  ASSERT_TRUE(client.Wait(&code));
  EXPECT_EQ(code, 0u);
}

// The tray menu's "退出": a right click on Wine's tray window, then the item. The process ends at
// once with code 0, leaving the settings file as it was and no icon behind.
TEST_F(ClientTest, TrayMenuExitEndsTheClientWithCodeZero) {
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings("")));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(WaitTrayWindow(), nullptr) << "no tray window";
  Wait(500);
  const std::string before = test::ReadFileBytes(client.Path(L"zavora.xml"));
  ExitFromTray(client, L"client_tray_menu.bmp");
  EXPECT_EQ(test::ReadFileBytes(client.Path(L"zavora.xml")), before);
  // Wine's tray window goes when its last icon does.
  EXPECT_TRUE(WaitFor([&] {
    HWND t = FindWindowW(nullptr, L"Wine System Tray");
    return !t || !IsWindowVisible(t);
  })) << "the icon stayed in the tray";
  EXPECT_FALSE(Logged(client, "msg loop end")) << "the shut-down steps ran";
}

// Alt+F4, pressed for real, on the main window and on the sign-in window only hides each, as
// their close buttons do: the tray's double click shows the main window again, "登录" opens the
// sign-in window again, and the tray's "退出" still ends the client. Once Alt+F4 destroyed them
// and left the tray talking to a dead window.
TEST_F(ClientTest, AltF4HidesTheMainAndSignInWindowsAndTheTrayStillWorks) {
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings("")));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  HWND tray = WaitTrayWindow();
  ASSERT_NE(tray, nullptr);
  Wait(500);
  SetForegroundWindow(main);
  Wait(200);
  test::PressKeys({VK_MENU, VK_F4});
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(main); })) << "Alt+F4 left the main window";
  Wait(500);
  EXPECT_TRUE(IsWindow(main)) << "Alt+F4 destroyed the main window";

  const POINT cell = TrayCell(tray);
  Mouse(cell, 0);
  Wait(40);
  for (int i = 0; i < 2; ++i) {
    Mouse(cell, MOUSEEVENTF_LEFTDOWN);
    Mouse(cell, MOUSEEVENTF_LEFTUP);
  }
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(main) != FALSE; }))
      << "the tray's double click did not show the main window";

  SkinLayout layout(L"main/ui.xml");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ClickAt(layout.At(main, L"login"));
    HWND login = WaitClientWindow(client, L"zavora_login_wnd");
    ASSERT_NE(login, nullptr) << "登录 opened no sign-in window";
    SetForegroundWindow(login);
    Wait(200);
    test::PressKeys({VK_MENU, VK_F4});
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(login); }))
        << "Alt+F4 left the sign-in window";
    Wait(300);
    EXPECT_TRUE(IsWindow(login)) << "Alt+F4 destroyed the sign-in window";
  }
  ExitFromTray(client);
}

// The shell that restarts (Explorer) says "TaskbarCreated" from another process, unelevated: the
// main window lets it through its message filter and puts its icon back.
TEST_F(ClientTest, TaskbarCreatedFromAnotherProcessPutsTheTrayIconBack) {
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings("")));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(WaitTrayWindow(), nullptr);
  EXPECT_TRUE(Logged(client, "TaskbarCreated allowed through the message filter"));
  // A restarted shell knows no icon: remove the client's, as the old shell's end does.
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = main;
  data.uID = 3;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_TRUE(WaitFor([&] {
    HWND t = FindWindowW(nullptr, L"Wine System Tray");
    return !t || !IsWindowVisible(t);
  })) << "the icon did not go";
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(taskbarCreated, 0u);
  PostMessageW(HWND_BROADCAST, taskbarCreated, 0, 0);
  EXPECT_NE(WaitTrayWindow(), nullptr) << "the icon did not come back";
  ExitFromTray(client);
}

// What a minidump says of the thread it names as the crashing one.
struct DumpFacts {
  bool valid = false;
  DWORD crashingThread = 0;
  ULONG32 crashingStackBytes = 0;  // the stack memory kept for that thread
};

DumpFacts ReadDump(const std::string& dump) {
  DumpFacts facts;
  MINIDUMP_HEADER header;
  if (dump.size() < sizeof header) return facts;
  std::memcpy(&header, dump.data(), sizeof header);
  if (header.Signature != MINIDUMP_SIGNATURE) return facts;
  auto at = [&](ULONG64 rva, void* out, size_t n) {
    if (rva > dump.size() || n > dump.size() - rva) return false;
    std::memcpy(out, dump.data() + rva, n);
    return true;
  };
  std::vector<MINIDUMP_THREAD> threads;
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY dir;
    if (!at(header.StreamDirectoryRva + ULONG64(i) * sizeof dir, &dir, sizeof dir)) return facts;
    if (dir.StreamType == ExceptionStream) {
      MINIDUMP_EXCEPTION_STREAM e;
      if (!at(dir.Location.Rva, &e, sizeof e)) return facts;
      facts.crashingThread = e.ThreadId;
    } else if (dir.StreamType == ThreadListStream) {
      ULONG32 count = 0;
      if (!at(dir.Location.Rva, &count, sizeof count)) return facts;
      threads.resize(count);
      if (count && !at(dir.Location.Rva + sizeof count, threads.data(),
                       count * sizeof(MINIDUMP_THREAD))) {
        return facts;
      }
    }
  }
  for (const MINIDUMP_THREAD& t : threads) {
    if (t.ThreadId == facts.crashingThread) facts.crashingStackBytes = t.Stack.Memory.DataSize;
  }
  facts.valid = true;
  return facts;
}

bool HoldsText(const std::string& bytes, const std::string& ascii) {
  std::string wide;
  for (char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return bytes.find(ascii) != std::string::npos || bytes.find(wide) != std::string::npos;
}

// A crash after the stored token signed in leaves a dump that names the crashing thread and
// keeps its stack, and holds neither the access token nor the translation secret: the log folder
// is readable by every local user. Once the dump held the whole memory. The client runs without
// this test as its debugger, so that its own crash filter sees the fault, which a thread
// started in it at a bad address raises.
TEST_F(ClientTest, CrashDumpKeepsTheCrashingStackAndNoSecret) {
  const std::string token = UniqueToken("dump");
  const std::string secret = "dump-secret-" + std::to_string(GetTickCount64());
  SetEnvironmentVariableA("ZAVORA_TRANSLATE_APP_SECRET", secret.c_str());
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(token)));
  ASSERT_TRUE(client.StartUndebugged());
  SetEnvironmentVariableA("ZAVORA_TRANSLATE_APP_SECRET", nullptr);
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitFor([&] { return SignedIn(token); })) << "the stored token did not sign in";
  Wait(1500);

  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, client.ProcessId());
  ASSERT_NE(process, nullptr);
  DWORD crashing = 0;
  HANDLE thread = CreateRemoteThread(process, nullptr, 0,
                                     reinterpret_cast<LPTHREAD_START_ROUTINE>(0x10), nullptr, 0,
                                     &crashing);
  ASSERT_NE(thread, nullptr) << GetLastError();
  CloseHandle(thread);
  // The fatal box waits for the user.
  ULONGLONG end = GetTickCount64() + 90000;
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT && GetTickCount64() < end) {
    for (HWND box : ClientWindows(client, L"#32770")) PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  CloseHandle(process);
  DWORD code = 0;
  ASSERT_TRUE(client.Wait(&code));
  EXPECT_NE(code, 0u);

  const std::string dump = test::ReadFileBytes(client.Path(L"log\\exception.dmp"));
  DumpFacts facts = ReadDump(dump);
  std::string log;
  for (const test::LogLine& l : client.LogLines()) log += l.function + " " + l.text + "\n";
  ASSERT_TRUE(facts.valid) << "no readable dump, " << dump.size() << " bytes, code " << code
                           << "\n" << log;
  EXPECT_EQ(facts.crashingThread, crashing);
  EXPECT_GT(facts.crashingStackBytes, 0u) << "the crashing thread's stack is not in the dump";
  EXPECT_FALSE(HoldsText(dump, token)) << "the access token is in the dump";
  EXPECT_FALSE(HoldsText(dump, secret)) << "the translation secret is in the dump";
}

// A newer version: "设置", "检查更新", the update window, and its "立即下载" hands the address to
// the browser (the prefix's https open command, pointed at urllog.exe).
TEST_F(ClientTest, UpdateReplyOpensTheUpdateWindowAndDownloadHandsTheAddressToTheBrowser) {
  test::BrowserLog browser;
  const std::string url = "https://zavora.example/download/zavora-9.9.9.exe";
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp,
      {{"path", "/app/update"},
       {"json",
        {{"code", 0},
         {"msg", "ok"},
         {"data",
          {{"versionName", "9.9.9"},
           {"versionCode", "9009009"},
           {"desc", "更快的识别，更准的翻译"},
           {"downloadUrl", url}}}}}}));
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings("")));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  Wait(500);
  SkinLayout mainLayout(L"main/ui.xml");
  ClickAt(mainLayout.At(main, L"settings"));
  HWND settings = WaitClientWindow(client, L"zavora_main_settings_wnd");
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(IsWindowEnabled(main)) << "the settings window runs modally";
  SkinLayout settingsLayout(L"main/settings.xml");
  ClickAt(settingsLayout.At(settings, L"check"));
  HWND update = WaitClientWindow(client, L"zavora_main_update_wnd");
  ASSERT_NE(update, nullptr) << "no update window";
  Shot(update, L"update_window");
  SkinLayout updateLayout(L"main/update.xml");
  ClickAt(updateLayout.At(update, L"download"));
  EXPECT_TRUE(WaitFor([&] { return !browser.Urls().empty(); })) << "nothing reached the browser";
  EXPECT_EQ(browser.Urls(), std::vector<std::string>{url});
  EXPECT_TRUE(IsWindowVisible(update)) << "the update window stays after download";
  ClickAt(updateLayout.At(update, L"close"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(update) && !IsWindow(settings); }));
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(main) != FALSE; }));
  Quit(client, main);
}

// CTRL+ALT+T held by this test: after the stored token's sign-in one conflict box, whose
// "重新设置" opens the shortcut window.
TEST_F(ClientTest, ShortcutHeldByAnotherProgramGivesOneBoxThatOpensTheShortcutWindow) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 5, MOD_CONTROL | MOD_ALT, 'T'));
  const std::string token = UniqueToken("hotkey");
  ClientRun client;
  ASSERT_TRUE(test::WriteFileBytes(client.Path(L"zavora.xml"), Settings(token)));
  ASSERT_TRUE(client.Start());
  HWND main = client.WaitForWindow(L"zavora_main_wnd");
  ASSERT_NE(main, nullptr);
  HWND box = WaitClientWindow(client, L"zavora_common_msgbox2_wnd");
  ASSERT_NE(box, nullptr) << "no conflict box";
  Shot(box, L"hotkey_conflict_box");
  EXPECT_TRUE(Logged(client, "translate key has conflict"));
  Wait(1500);
  EXPECT_EQ(CountClientWindows(client, L"zavora_common_msgbox2_wnd"), 1);
  SkinLayout boxLayout(L"common/msgbox2.xml");
  ClickAt(boxLayout.At(box, L"cancel"));
  HWND hotkey = WaitClientWindow(client, L"zavora_main_shortcut_wnd");
  ASSERT_NE(hotkey, nullptr) << "重新设置 did not open the shortcut window";
  EXPECT_FALSE(IsWindow(box));
  Shot(hotkey, L"hotkey_window");
  SkinLayout hotkeyLayout(L"main/hotkey.xml");
  ClickAt(hotkeyLayout.At(hotkey, L"close"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(hotkey); }));
  Wait(500);
  EXPECT_EQ(ClientWindow(client, L"zavora_common_msgbox2_wnd"), nullptr) << "a second box";
  Quit(client, main);
  UnregisterHotKey(nullptr, 5);
}

}  // namespace
