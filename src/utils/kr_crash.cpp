#include "utils/kr_crash.h"

#include <dbghelp.h>

#include "utils/kr_env.h"
#include "utils/kr_log.h"

namespace {

constexpr DWORD kBreakpoint = 0x80000003;
constexpr wchar_t kFatalText[] = L"程序异常退出";

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

void WriteDump(EXCEPTION_POINTERS* exception) {
  HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
  if (!dbghelp) {
    LOG_ERROR("LoadLibrary dbghelp.dll failed, last error {}", GetLastError());
    return;
  }
  auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (!writeDump) {
    LOG_ERROR("GetProcAddress failed, last error {}", GetLastError());
    FreeLibrary(dbghelp);
    return;
  }
  std::wstring path = kr::LogDir() + L"\\exception.dmp";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LOG_ERROR("CreateFile failed, last error {}", GetLastError());
  } else {
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = exception;
    info.ClientPointers = FALSE;
    auto type = static_cast<MINIDUMP_TYPE>(MiniDumpWithDataSegs | MiniDumpWithFullMemory);
    if (!writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr,
                   nullptr)) {
      LOG_ERROR("MiniDumpWriteDump failed, last error {}", GetLastError());
    }
    CloseHandle(file);
  }
  FreeLibrary(dbghelp);
}

}  // namespace

void StackWalkerToLog::OnOutput(LPCSTR text) { LOG_ERROR("{}", text); }

// A crash inside a log call on this thread would wait here for the sink's mutex that the
// thread already holds; the report is lost then, as it would be for any log-path crash.
LONG WINAPI ExceptionFilter(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  LOG_INFO("exception code 0x{:x}", code);
  if (code == kBreakpoint) {
    LOG_WARN("skip exception 0x{:x}", code);
    // Rip is on the one-byte int3 instruction.
    exception->ContextRecord->Rip += 1;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  WriteDump(exception);
  StackWalkerToLog walker(GetCurrentProcessId(), GetCurrentProcess());
  walker.ShowCallstack(GetCurrentThread(), exception->ContextRecord);
  FatalAppExitW(0, kFatalText);
  return EXCEPTION_EXECUTE_HANDLER;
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
