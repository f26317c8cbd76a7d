#pragma once
// Helpers of the utils tests: private folders, a copy of utils_helper.exe run as a child
// process in such a folder (its log\ then lands there), file reads, and a log capture.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "support/files.h"

namespace test {

// A new empty folder under the temp folder; the name holds Chinese text so that every path
// conversion to the ANSI code page is exercised. Removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  // The same with `label` in place of the Chinese text ("zavora-<label>-...").
  explicit TempDir(const std::wstring& label);
  ~TempDir();
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

struct ChildResult {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  // Texts of every message box (dialog class "#32770") seen while the child ran; each box is
  // answered with OK so that it cannot block the run.
  std::vector<std::wstring> boxTexts;
};

// Copies utils_helper.exe (beside this test executable) into `dir`; returns the copy's path.
std::wstring CopyHelper(const std::wstring& dir);

// Starts `exe` with `args` in its own folder; returns the process handle or null.
HANDLE StartChild(const std::wstring& exe, const std::wstring& args);

// Runs `exe` with `args` in its own folder and waits for it to end.
ChildResult RunChild(const std::wstring& exe, const std::wstring& args);

std::vector<std::string> ReadLines(const std::wstring& path);  // without "\r\n"
bool IsFile(const std::wstring& path);
bool IsDir(const std::wstring& path);
// Names (not paths) of the files in `dir` matching `pattern` ("*.log").
std::vector<std::wstring> ListFiles(const std::wstring& dir, const std::wstring& pattern);

// Makes a fresh logger with a memory sink spdlog's default for its lifetime; lines are
// formatted "level|function|message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace test
