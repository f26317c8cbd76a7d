#include "utils/kr_crash.h"

#include <dbghelp.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "utils/kr_env.h"
#include "utils/kr_log.h"

namespace {

constexpr DWORD kBreakpoint = 0x80000003;
constexpr wchar_t kFatalText[] = L"程序异常退出";
// The report thread's stack (reserved, committed as used): far more than a crashing thread
// may have left; DbgHelp reads every module's debug information on it.
constexpr SIZE_T kReportStackBytes = 8 * 1024 * 1024;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// The crashing thread waits for the report while the report thread makes progress (uses CPU).
// One that used none for kReportStuckMs waits for a lock the crashing thread holds (the heap's,
// the loader's) and would never end: the process is ended without the rest of the report then.
constexpr DWORD kReportPollMs = 500;
constexpr DWORD kReportStuckMs = 10000;

// The thread that writes the report, and whether a report is under way.
std::atomic<DWORD> g_reportThread{0};
std::atomic<bool> g_reporting{false};
// Set when the report is written and only the message box is left, which waits for the user.
std::atomic<bool> g_reportWritten{false};

struct CrashReport {
  EXCEPTION_POINTERS* exception = nullptr;
  DWORD threadId = 0;  // the crashing thread
};
CrashReport g_report;

// Made ready by PrepareCrashReport: starting a thread or loading a DLL at crash time takes the
// loader lock, which the crashing thread may hold.
HANDLE g_reporter = nullptr;      // waits for g_reportWake, then reports
HANDLE g_reporterReady = nullptr;
HANDLE g_reportWake = nullptr;
HMODULE g_dbghelp = nullptr;
MiniDumpWriteDumpFn g_writeDump = nullptr;
std::wstring g_dumpPath;          // finding the log folder asks the loader too

DWORD WINAPI WaitingReportThread(void*) {
  SetEvent(g_reporterReady);
  WaitForSingleObject(g_reportWake, INFINITE);
  ExceptionFilter(g_report.exception);
  return 0;
}

// Only the system's copy: the executable's folder comes first in the normal search order, and
// a DLL planted there would run in an elevated process.
HMODULE LoadSystemDbgHelp() {
  wchar_t path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 16) return nullptr;
  wcscat_s(path, L"\\dbghelp.dll");
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::wstring DumpPath() { return kr::LogDir() + L"\\exception.dmp"; }

// Wine's MiniDumpWriteDump initialises the symbol handler itself when nobody has, loading every
// module's debug information at once, and its DWARF reader faults on the client's: a handler
// made ready with deferred loads reads none. The walker later sets its own up.
class DumpSymbols {
 public:
  explicit DumpSymbols(HMODULE dbghelp) {
    auto setOptions = reinterpret_cast<decltype(&SymSetOptions)>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetOptions")));
    auto initialize = reinterpret_cast<decltype(&SymInitialize)>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymInitialize")));
    cleanup_ = reinterpret_cast<decltype(&SymCleanup)>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymCleanup")));
    if (!setOptions || !initialize || !cleanup_) return;
    setOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
    ready_ = initialize(GetCurrentProcess(), nullptr, FALSE) != FALSE;
  }
  ~DumpSymbols() {
    if (ready_) cleanup_(GetCurrentProcess());
  }
  DumpSymbols(const DumpSymbols&) = delete;
  DumpSymbols& operator=(const DumpSymbols&) = delete;

 private:
  decltype(&SymCleanup) cleanup_ = nullptr;
  bool ready_ = false;
};

// CPU time the thread has used, in 100 ns units; 0 when it cannot be read.
ULONGLONG ThreadCpuTime(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return value(kernel) + value(user);
}

void AwaitReport(HANDLE reporter, DWORD code) {
  ULONGLONG last = ThreadCpuTime(reporter);
  DWORD still = 0;
  while (WaitForSingleObject(reporter, kReportPollMs) == WAIT_TIMEOUT) {
    if (g_reportWritten) {
      WaitForSingleObject(reporter, INFINITE);
      return;
    }
    ULONGLONG now = ThreadCpuTime(reporter);
    if (now != last) {
      last = now;
      still = 0;
      continue;
    }
    still += kReportPollMs;
    if (still >= kReportStuckMs) {
      TerminateProcess(GetCurrentProcess(), code);
      return;
    }
  }
}

}  // namespace

void StackWalkerToLog::OnOutput(LPCSTR text) { LOG_ERROR("{}", text); }

// A crash inside a log call on this thread would wait here for the sink's mutex that the
// thread already holds; the report is lost then, as it would be for any log-path crash.
// Every fatal exception is reported from a thread of its own: after a stack overflow the
// crashing thread has too little stack left to log, write the dump or walk the stack.
LONG WINAPI ExceptionFilter(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (GetCurrentThreadId() != g_reportThread) {
    if (code == kBreakpoint) {
      LOG_INFO("exception code 0x{:x}", code);
      LOG_WARN("skip exception 0x{:x}", code);
      // Rip is on the one-byte int3 instruction.
      exception->ContextRecord->Rip += 1;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    // A second crashing thread waits: the first one's report ends the process.
    if (g_reporting.exchange(true)) Sleep(INFINITE);
    g_report.exception = exception;
    g_report.threadId = GetCurrentThreadId();
    // The reporter ends the process with FatalAppExitW.
    if (g_reporter != nullptr) {
      SetEvent(g_reportWake);
      AwaitReport(g_reporter, code);
      return EXCEPTION_EXECUTE_HANDLER;
    }
    // No report thread (PrepareCrashReport not run or failed): report here, as far as the
    // stack allows.
    g_reportThread = GetCurrentThreadId();
  }
  LOG_INFO("exception code 0x{:x}", code);
  // The dump, written here and not in a helper so that its lines name ExceptionFilter.
  HMODULE dbghelp = g_dbghelp != nullptr ? g_dbghelp : LoadSystemDbgHelp();
  if (!dbghelp) {
    LOG_ERROR("LoadLibrary dbghelp.dll failed, last error {}", GetLastError());
  } else {
    auto writeDump = g_writeDump != nullptr
                         ? g_writeDump
                         : reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void*>(
                               GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (!writeDump) {
      LOG_ERROR("GetProcAddress failed, last error {}", GetLastError());
    } else {
      std::wstring path = !g_dumpPath.empty() ? g_dumpPath : DumpPath();
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        LOG_ERROR("CreateFile failed, last error {}", GetLastError());
      } else {
        MINIDUMP_EXCEPTION_INFORMATION info;
        info.ThreadId = g_report.threadId != 0 ? g_report.threadId : GetCurrentThreadId();
        info.ExceptionPointers = exception;
        info.ClientPointers = FALSE;
        // Threads, their stacks, the modules and the faulting context, and no more: the heap
        // and the data segments hold the access token and the translation secret, and the
        // log folder is readable by every local user.
        auto type = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo |
                                               MiniDumpWithUnloadedModules);
        DumpSymbols symbols(dbghelp);
        if (!writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr,
                       nullptr)) {
          LOG_ERROR("MiniDumpWriteDump failed, last error {}", GetLastError());
        }
        CloseHandle(file);
      }
    }
    if (dbghelp != g_dbghelp) FreeLibrary(dbghelp);
  }
  // The walk follows the crashing thread's context; its handle serves the walker's look-ups.
  HANDLE crashed = g_report.threadId != 0 && g_report.threadId != GetCurrentThreadId()
                       ? OpenThread(THREAD_ALL_ACCESS, FALSE, g_report.threadId)
                       : nullptr;
  {
    StackWalkerToLog walker(GetCurrentProcessId(), GetCurrentProcess());
    walker.ShowCallstack(crashed != nullptr ? crashed : GetCurrentThread(),
                         exception->ContextRecord);
  }
  if (crashed != nullptr) CloseHandle(crashed);
  g_reportWritten = true;
  FatalAppExitW(0, kFatalText);
  return EXCEPTION_EXECUTE_HANDLER;
}

void PrepareCrashReport() {
  if (g_reporter != nullptr) return;
  g_dbghelp = LoadSystemDbgHelp();
  if (g_dbghelp != nullptr) {
    g_writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
        reinterpret_cast<void*>(GetProcAddress(g_dbghelp, "MiniDumpWriteDump")));
  }
  g_dumpPath = DumpPath();
  g_reportWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_reporterReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_reportWake == nullptr || g_reporterReady == nullptr) {
    LOG_ERROR("CreateEvent failed, last error {}", GetLastError());
    return;
  }
  DWORD id = 0;
  HANDLE reporter = CreateThread(nullptr, kReportStackBytes, WaitingReportThread, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (reporter == nullptr) {
    LOG_ERROR("CreateThread failed, last error {}", GetLastError());
    return;
  }
  // Running: it went through the loader's thread start-up, which a crash could block.
  WaitForSingleObject(g_reporterReady, INFINITE);
  g_reportThread = id;
  g_reporter = reporter;
}

void PreventExceptionFilter() {
  HMODULE kernel32 = LoadLibraryW(L"kernel32.dll");
  if (!kernel32) {
    LOG_ERROR("LoadLibrary failed, last error {}", GetLastError());
    return;
  }
  void* fn = reinterpret_cast<void*>(GetProcAddress(kernel32, "SetUnhandledExceptionFilter"));
  if (!fn) {
    LOG_ERROR("GetProcAddress SetUnhandledExceptionFilter failed, last error {}",
              GetLastError());
    FreeLibrary(kernel32);
    return;
  }
  // xor eax, eax; ret: "no previous filter", and nothing is installed.
  const unsigned char code[3] = {0x33, 0xC0, 0xC3};
  DWORD oldProtect = 0;
  if (!VirtualProtect(fn, sizeof(code), PAGE_EXECUTE_READWRITE, &oldProtect)) {
    LOG_ERROR("VirtualProtect failed, last error {}", GetLastError());
    FreeLibrary(kernel32);
    return;
  }
  SIZE_T written = 0;
  if (!WriteProcessMemory(GetCurrentProcess(), fn, code, sizeof(code), &written)) {
    LOG_ERROR("WriteProcessMemory failed, last error {}", GetLastError());
  } else {
    FlushInstructionCache(GetCurrentProcess(), fn, sizeof(code));
  }
  DWORD ignored = 0;
  VirtualProtect(fn, sizeof(code), oldProtect, &ignored);
  FreeLibrary(kernel32);
}
