#include "startup/client_run.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace test {

namespace fs = std::filesystem;

namespace {

// Guards against a client that never ends; no test result depends on it.
const DWORD kHangGuardMs = 120000;

std::wstring ModuleDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  // Cuts at the last backslash and drops it too: C:\t\a.exe gives C:\t.
  return dir.substr(0, dir.find_last_of(L'\\'));
}

struct FindArgs {
  DWORD pid;
  const wchar_t* className;
  bool visibleOnly;
  HWND found;
};

BOOL CALLBACK FindProc(HWND wnd, LPARAM param) {
  auto* args = reinterpret_cast<FindArgs*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  wchar_t cls[256] = {};
  GetClassNameW(wnd, cls, 256);
  if (pid == args->pid && wcscmp(cls, args->className) == 0 &&
      (!args->visibleOnly || IsWindowVisible(wnd))) {
    args->found = wnd;
    // FALSE stops the enumeration, so the first match is the one kept.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

ClientRun::ClientRun(const std::wstring& label) {
  InitializeCriticalSection(&lock_);
  static int counter = 0;
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its result with a backslash, so the name follows directly. The process id
  // separates concurrent test programs and the counter separates runs within one, as in
  // zavora-client-1234-2.
  dir_ = std::wstring(temp) + L"zavora-" + label + L"-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(++counter);
  std::error_code ec;
  // A folder left by an earlier process with the same id would otherwise mix its logs and settings
  // into this run.
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  std::wstring from = ModuleDir();
  fs::copy_file(from + L"\\zavora.exe", dir_ + L"\\zavora.exe", ec);
  fs::copy(from + L"\\resource", dir_ + L"\\resource", fs::copy_options::recursive, ec);
}

ClientRun::~ClientRun() {
  if (thread_) {
    // After an earlier Wait process_ is null, so nothing is terminated here and the second Wait
    // returns at once. The thread has to be finished before the folder is removed, as a running
    // executable cannot be deleted, and before the lock it uses is destroyed.
    if (process_ && WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 99);
    }
    DWORD code = 0;
    Wait(&code);
    CloseHandle(thread_);
  }
  if (started_) CloseHandle(started_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  DeleteCriticalSection(&lock_);
}

bool ClientRun::StartUndebugged() {
  debugged_ = false;
  return Start();
}

bool ClientRun::Start() {
  started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &ClientRun::DebugThread, this, 0, nullptr);
  if (!thread_) return false;
  // The thread signals whether or not the process was created, and sets startOk_ and pid_ before
  // it does, so both can be read after this wait.
  WaitForSingleObject(started_, INFINITE);
  return startOk_;
}

DWORD WINAPI ClientRun::DebugThread(void* self) {
  static_cast<ClientRun*>(self)->DebugLoop();
  return 0;
}

// Debug events go to the thread that created the process, so it runs here from start to end.
void ClientRun::DebugLoop() {
  std::wstring exe = dir_ + L"\\zavora.exe";
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  startOk_ = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                            debugged_ ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &si,
                            &pi) != FALSE;
  if (startOk_) {
    pid_ = pi.dwProcessId;
    process_ = pi.hProcess;
    CloseHandle(pi.hThread);
  }
  SetEvent(started_);
  if (!startOk_) return;
  if (!debugged_) {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    EnterCriticalSection(&lock_);
    exitCode_ = code;
    LeaveCriticalSection(&lock_);
    return;
  }

  for (;;) {
    DEBUG_EVENT ev = {};
    if (!WaitForDebugEvent(&ev, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        imageBase_ = reinterpret_cast<uintptr_t>(ev.u.CreateProcessInfo.lpBaseOfImage);
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = ev.u.DebugString;
        std::string text;
        if (!info.fUnicode && info.nDebugStringLength > 0) {
          text.resize(info.nDebugStringLength);
          SIZE_T read = 0;
          ReadProcessMemory(process_, info.lpDebugStringData, text.data(), text.size(), &read);
          text.resize(read);
          if (!text.empty() && text.back() == '\0') text.pop_back();
        }
        EnterCriticalSection(&lock_);
        debugStrings_.push_back(text);
        LeaveCriticalSection(&lock_);
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The client's own handlers (C++ exceptions, the crash filter) get everything but the
        // loader's breakpoint.
        if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        if (!ev.u.Exception.dwFirstChance) RecordFault(ev);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        EnterCriticalSection(&lock_);
        exitCode_ = ev.u.ExitProcess.dwExitCode;
        LeaveCriticalSection(&lock_);
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
        return;
      default:
        break;
    }
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
  }
}

bool ClientRun::Wait(DWORD* exitCode) {
  if (!thread_) return false;
  bool ended = WaitForSingleObject(thread_, kHangGuardMs) == WAIT_OBJECT_0;
  if (!ended && process_) {
    // Ending the process raises the exit event, which lets the debug loop return; the exit code is
    // then 99 and the result false. For a client that never started, the code stays STILL_ACTIVE.
    TerminateProcess(process_, 99);
    WaitForSingleObject(thread_, INFINITE);
  }
  if (process_) {
    CloseHandle(process_);
    process_ = nullptr;
  }
  EnterCriticalSection(&lock_);
  *exitCode = exitCode_;
  LeaveCriticalSection(&lock_);
  return ended;
}

HWND ClientRun::WaitForWindow(const wchar_t* className, bool visibleOnly) {
  for (DWORD waited = 0; waited < kHangGuardMs; waited += 50) {
    FindArgs args = {pid_, className, visibleOnly, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&args));
    if (args.found) return args.found;
    // Doubles as the 50 ms pause between searches and as the check that the client is still
    // running.
    if (WaitForSingleObject(thread_, 50) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

void ClientRun::RecordFault(const DEBUG_EVENT& ev) {
  const EXCEPTION_RECORD& rec = ev.u.Exception.ExceptionRecord;
  char line[128];
  snprintf(line, sizeof line, "code 0x%08lX at +0x%llX, stack:",
           static_cast<unsigned long>(rec.ExceptionCode),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(rec.ExceptionAddress) -
                                           imageBase_));
  std::string text = line;
  // Words on the stack that point into the image's first 64 MiB: mostly return addresses.
  HANDLE thread = OpenThread(THREAD_GET_CONTEXT, FALSE, ev.dwThreadId);
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  if (thread && GetThreadContext(thread, &context)) {
    uint64_t words[2048] = {};
    SIZE_T read = 0;
    ReadProcessMemory(process_, reinterpret_cast<void*>(context.Rsp), words, sizeof words, &read);
    int found = 0;
    for (SIZE_T i = 0; i < read / sizeof(uint64_t) && found < 40; ++i) {
      if (words[i] > imageBase_ && words[i] < imageBase_ + (64u << 20)) {
        snprintf(line, sizeof line, " +0x%llX",
                 static_cast<unsigned long long>(words[i] - imageBase_));
        text += line;
        ++found;
      }
    }
  }
  if (thread) CloseHandle(thread);
  EnterCriticalSection(&lock_);
  faults_.push_back(text);
  LeaveCriticalSection(&lock_);
}

std::vector<std::string> ClientRun::Faults() const {
  EnterCriticalSection(&lock_);
  std::vector<std::string> copy = faults_;
  LeaveCriticalSection(&lock_);
  return copy;
}

std::vector<std::string> ClientRun::DebugStrings() const {
  EnterCriticalSection(&lock_);
  std::vector<std::string> copy = debugStrings_;
  LeaveCriticalSection(&lock_);
  return copy;
}

std::vector<std::wstring> ClientRun::LogFiles() const {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW fd = {};
  HANDLE find = FindFirstFileW((dir_ + L"\\log\\korvel-translator-*.log").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    files.push_back(dir_ + L"\\log\\" + fd.cFileName);
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return files;
}

// "[I][date time.ms][thread][elapsed][file:line][function] text"
std::vector<LogLine> ClientRun::LogLines() const {
  std::vector<LogLine> lines;
  std::vector<std::wstring> files = LogFiles();
  // With no log file or several, there is no single log to read, so the result is empty.
  if (files.size() != 1) return lines;
  std::string bytes = ReadFileBytes(files[0]);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Fields are joined as "][", so the first "] " closes the last field, and searching back from
    // it finds the function name. "[I][..][a.cpp:7][wWinMain] log init ok" gives I, wWinMain and
    // "log init ok". Lines of another shape are skipped.
    size_t close = line.find("] ");
    if (line.size() < 3 || line[0] != '[' || close == std::string::npos) continue;
    size_t open = line.rfind('[', close);
    LogLine l;
    l.level = line[1];
    l.function = line.substr(open + 1, close - open - 1);
    l.text = line.substr(close + 2);
    lines.push_back(l);
  }
  return lines;
}

std::string ReadFileBytes(const std::wstring& path) {
  // Sharing for writing lets a file be read while another process still has it open to write.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // A partial write counts as failure; empty input succeeds and leaves an empty file.
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
            n == bytes.size();
  CloseHandle(h);
  return ok;
}

}  // namespace test
