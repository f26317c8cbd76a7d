// Child process of the utils tests. The tests copy it into a private folder and start it there,
// so its log\ folder and result.txt land in that folder. Modes (first argument):
//   log <message>                   InitLog, one info line
//   log-at <YYYYMMDD-HHMMSS.mmm> <message>   the same with a given start time
//   flush <event-base>              debug line, pause, info line, pause (see log_test.cpp)
//   crash                           start-up's filter set-up, then an access violation
//   crash-loader-locked             the same while this thread holds the loader lock
//   int3                            start-up's filter set-up, then a breakpoint instruction
//   overflow                        start-up's filter set-up, then a stack overflow
//   deviceid                        writes kr::DeviceId() to result.txt
//   logdir                          writes kr::LogDir() and InitLog's result to result.txt
//   version                         writes kr::VersionNumber() to result.txt
//   apiurl <path>                   writes kr::ApiUrl(path) to result.txt
// Exit code 0 = done, 2 = bad arguments, 3 = InitLog failed, 4 = the loader lock not taken.

#include <windows.h>

#include <intrin.h>

#include <cstdio>
#include <string>

#include "support/files.h"
#include "utils/kr_crash.h"
#include "utils/kr_env.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

void WriteResult(const std::string& text) {
  test::WriteFileBytes(kr::ExeDir() + L"\\result.txt", text);
}

LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) {
  LOG_ERROR("other filter ran");
  return EXCEPTION_CONTINUE_SEARCH;
}

// As start-up does it, followed by a library's attempt to take the filter over.
void InstallFilter() {
  SetUnhandledExceptionFilter(ExceptionFilter);
  PreventExceptionFilter();
  PrepareCrashReport();
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(OtherFilter);
  LOG_INFO("later SetUnhandledExceptionFilter returned {}", previous ? "a filter" : "null");
}

volatile int g_depth = 0;

__attribute__((noinline)) void HelperCrashInnermost() {
  volatile int* volatile target = nullptr;
  *target = 42;
}

__attribute__((noinline)) void HelperCrashMiddle() {
  g_depth = g_depth + 1;
  HelperCrashInnermost();
  g_depth = g_depth - 1;  // keeps the call from becoming a tail jump
}

// Each frame holds a page, so the stack runs out after some hundred calls, in the stack probe
// of a frame's prologue: Wine leaves the faulting thread a page or so then (with smaller
// frames it leaves none, and ends the process without running any filter).
__attribute__((noinline)) int HelperOverflow(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  if (g_depth >= 0) {
    // Used after the call, so the recursion cannot become a loop.
    page[1] = static_cast<char>(HelperOverflow(depth + 1));
  }
  return page[0] + page[1];
}

bool ParseStamp(const char* text, SYSTEMTIME& t) {
  unsigned y, mo, d, h, mi, s, ms;
  if (std::sscanf(text, "%4u%2u%2u-%2u%2u%2u.%3u", &y, &mo, &d, &h, &mi, &s, &ms) != 7) {
    return false;
  }
  t = {};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  t.wSecond = static_cast<WORD>(s);
  t.wMilliseconds = static_cast<WORD>(ms);
  return true;
}

HANDLE OpenTestEvent(const std::string& base, const char* suffix) {
  return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (base + suffix).c_str());
}

}  // namespace

namespace helper {

struct Modes {
  static int Log(const char* message) {
    if (!InitLog()) return 3;
    LOG_INFO("{}", message);
    return 0;
  }

  static int LogAt(const char* stamp, const char* message) {
    SYSTEMTIME t;
    if (!ParseStamp(stamp, t)) return 2;
    if (!InitLogAt(t)) return 3;
    LOG_INFO("{}", message);
    return 0;
  }

  // The test reads the file at each pause: first the debug line must still be unwritten, then
  // the info line must have flushed both.
  static int Flush(const std::string& base) {
    HANDLE debugDone = OpenTestEvent(base, "-debug-done");
    HANDLE infoGo = OpenTestEvent(base, "-info-go");
    HANDLE infoDone = OpenTestEvent(base, "-info-done");
    HANDLE exitGo = OpenTestEvent(base, "-exit-go");
    if (!debugDone || !infoGo || !infoDone || !exitGo) return 2;
    if (!InitLog()) return 3;
    LOG_DEBUG("a debug line");
    SetEvent(debugDone);
    WaitForSingleObject(infoGo, INFINITE);
    LOG_INFO("an info line");
    SetEvent(infoDone);
    WaitForSingleObject(exitGo, INFINITE);
    return 0;
  }

  static int Crash() {
    if (!InitLog()) return 3;
    InstallFilter();
    HelperCrashMiddle();
    LOG_INFO("still running after the fault");
    return 0;
  }

  // As a crash inside a DLL's start-up code or a TLS callback: the loader lock is held.
  static int CrashLoaderLocked() {
    if (!InitLog()) return 3;
    InstallFilter();
    using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    auto lock = reinterpret_cast<LockFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
    ULONG_PTR cookie = 0;
    if (lock == nullptr || lock(0, nullptr, &cookie) != 0) return 4;
    HelperCrashMiddle();
    LOG_INFO("still running after the fault");
    return 0;
  }

  static int Overflow() {
    if (!InitLog()) return 3;
    InstallFilter();
    int n = HelperOverflow(0);
    LOG_INFO("still running after the overflow {}", n);
    return 0;
  }

  static int Breakpoint() {
    if (!InitLog()) return 3;
    InstallFilter();
    __debugbreak();
    LOG_INFO("continued after the breakpoint");
    return 0;
  }

  static int DeviceId() {
    WriteResult(kr::DeviceId());
    return 0;
  }

  static int Version() {
    WriteResult(std::to_string(kr::VersionNumber()));
    return 0;
  }

  static int ApiUrl(const char* path) {
    WriteResult(kr::ApiUrl(path));
    return 0;
  }

  static int LogDir() {
    std::string text = kr::ToUtf8(kr::LogDir());
    bool ok = InitLog();
    WriteResult(text + "\n" + (ok ? "true" : "false"));
    return 0;
  }
};

}  // namespace helper

int main(int argc, char** argv) {
  // The client always has user32 loaded; Wine's FatalAppExitW shows its box only then.
  LoadLibraryW(L"user32.dll");
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "log" && argc == 3) return helper::Modes::Log(argv[2]);
  if (mode == "log-at" && argc == 4) return helper::Modes::LogAt(argv[2], argv[3]);
  if (mode == "flush" && argc == 3) return helper::Modes::Flush(argv[2]);
  if (mode == "crash") return helper::Modes::Crash();
  if (mode == "crash-loader-locked") return helper::Modes::CrashLoaderLocked();
  if (mode == "int3") return helper::Modes::Breakpoint();
  if (mode == "overflow") return helper::Modes::Overflow();
  if (mode == "deviceid") return helper::Modes::DeviceId();
  if (mode == "logdir") return helper::Modes::LogDir();
  if (mode == "version") return helper::Modes::Version();
  if (mode == "apiurl" && argc == 3) return helper::Modes::ApiUrl(argv[2]);
  return 2;
}
