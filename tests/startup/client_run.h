#pragma once
// Runs the real client (zavora.exe) from a scratch folder of its own, as an installation lays it
// out: the executable with resource\ beside it, so that its log\ and zavora.xml land there too.
// The client runs under this process as its debugger, which collects its debugger output.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct LogLine {
  char level = 0;        // 'I', 'W', 'E', ...
  std::string function;  // "wWinMain"
  std::string text;
};

class ClientRun {
 public:
  // A new scratch folder with zavora.exe and resource\ copied from beside this test program;
  // its name is "zavora-<label>-...".
  explicit ClientRun(const std::wstring& label = L"client");
  // Ends a client that is still running.
  ~ClientRun();
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;

  const std::wstring& Dir() const { return dir_; }
  std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }

  // Starts the client; its environment is this process's. Undebugged, no debugger output is
  // collected, and the client's own crash filter runs (a debugger would get the crash first).
  bool Start();
  bool StartUndebugged();
  // Waits until the client has ended; false when it did not end in a long while (it is then
  // ended). The exit code is set.
  bool Wait(DWORD* exitCode);
  DWORD ProcessId() const { return pid_; }

  // The client's top-level window of that class (only a visible one when visibleOnly), or null
  // after a long while or when the client has ended.
  HWND WaitForWindow(const wchar_t* className, bool visibleOnly = true);

  // What the client wrote with OutputDebugString, in order.
  std::vector<std::string> DebugStrings() const;
  // The client's faults as its debugger saw them (last chance only): the code, the address as
  // an offset into zavora.exe, and the return addresses into it found on the faulting thread's
  // stack ("addr2line -e zavora.exe" with 0x140000000 + offset names them).
  std::vector<std::string> Faults() const;
  // The log files in log\, and the lines of the only one.
  std::vector<std::wstring> LogFiles() const;
  std::vector<LogLine> LogLines() const;

 private:
  static DWORD WINAPI DebugThread(void* self);
  void DebugLoop();
  void RecordFault(const DEBUG_EVENT& ev);

  std::wstring dir_;
  HANDLE thread_ = nullptr;
  HANDLE started_ = nullptr;
  bool debugged_ = true;
  bool startOk_ = false;
  DWORD pid_ = 0;
  HANDLE process_ = nullptr;
  DWORD exitCode_ = STILL_ACTIVE;
  mutable CRITICAL_SECTION lock_;
  std::vector<std::string> debugStrings_;
  std::vector<std::string> faults_;
  uintptr_t imageBase_ = 0;
};

// Reads a whole file; empty when it cannot.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

}  // namespace test
