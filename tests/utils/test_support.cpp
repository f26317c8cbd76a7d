#include "test_support.h"

#include <atomic>
#include <sstream>

#include "utils/kr_env.h"

namespace test {
namespace {

// Generous: a safety net for a hung child, not a measure of speed. The crash report's stack walk
// reads the helper's debug information, which is slow under Wine on a loaded machine.
constexpr DWORD kChildTimeoutMs = 420000;

struct BoxSearch {
  std::vector<HWND> boxes;
};

// Returning TRUE keeps the enumeration going, so several open boxes are found in one pass. Hidden
// dialogs are skipped.
BOOL CALLBACK CollectBoxes(HWND wnd, LPARAM param) {
  wchar_t cls[64] = {};
  GetClassNameW(wnd, cls, 64);
  if (std::wstring(cls) == L"#32770" && IsWindowVisible(wnd)) {
    reinterpret_cast<BoxSearch*>(param)->boxes.push_back(wnd);
  }
  return TRUE;
}

BOOL CALLBACK CollectTexts(HWND wnd, LPARAM param) {
  wchar_t text[512] = {};
  GetWindowTextW(wnd, text, 512);
  if (text[0]) reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(text);
  return TRUE;
}

}  // namespace

TempDir::TempDir() : TempDir(L"测试") {}

TempDir::TempDir(const std::wstring& label) {
  // The process id separates concurrent test programs and the counter separates folders within
  // one, giving endings such as "-1234-0" and "-1234-1".
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  path_ = std::wstring(base) + L"zavora-" + label + L"-" + std::to_wstring(GetCurrentProcessId()) +
          L"-" + std::to_wstring(counter++);
  // Process ids are reused, so a folder kept by an earlier run may have this name. Its content
  // must not leak into the new test.
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempDir::~TempDir() {
  // With no buffer the call returns the size needed, so 0 means the variable is not set and the
  // folder can go.
  if (GetEnvironmentVariableW(L"ZAVORA_KEEP_TEMP", nullptr, 0) == 0) RemoveTree(path_);
}

std::wstring CopyHelper(const std::wstring& dir) {
  std::wstring target = dir + L"\\utils_helper.exe";
  CopyFileW((kr::ExeDir() + L"\\utils_helper.exe").c_str(), target.c_str(), FALSE);
  return target;
}

HANDLE StartChild(const std::wstring& exe, const std::wstring& args) {
  std::wstring dir = exe.substr(0, exe.find_last_of(L'\\'));
  // CreateProcessW may write to the command line, so it needs a modifiable string. The quotes keep
  // a path with spaces in one argument.
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                      &si, &pi)) {
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

ChildResult RunChild(const std::wstring& exe, const std::wstring& args) {
  ChildResult result;
  HANDLE process = StartChild(exe, args);
  // A failed start leaves exitCode at 0, so only started tells it apart from a child that ended
  // with 0.
  if (!process) return result;
  result.started = true;
  DWORD waited = 0;
  // Waiting in slices of 50 ms leaves time between them to look for message boxes, which would
  // otherwise block the child until the timeout.
  while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT) {
    BoxSearch search;
    EnumWindows(CollectBoxes, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
      std::vector<std::wstring> texts;
      EnumChildWindows(box, CollectTexts, reinterpret_cast<LPARAM>(&texts));
      for (const auto& t : texts) result.boxTexts.push_back(t);
      // Posting does not wait for the box to react. A box still open at the next pass is recorded
      // again, so boxTexts can hold repeated texts.
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    // Only the wait slices are counted, not the time spent on boxes, so the real limit is somewhat
    // later than kChildTimeoutMs.
    waited += 50;
    if (waited > kChildTimeoutMs) {
      result.timedOut = true;
      TerminateProcess(process, 9999);
      // TerminateProcess returns before the process is gone. Without this wait the exit code read
      // below could still be STILL_ACTIVE.
      WaitForSingleObject(process, INFINITE);
      break;
    }
  }
  GetExitCodeProcess(process, &result.exitCode);
  CloseHandle(process);
  return result;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(path));
  std::string line;
  // A final line break adds no empty line: "a\r\nb\r\n" gives "a" and "b". Empty lines in between
  // are kept.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDir(const std::wstring& path) {
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
  // test a missing path would count as a folder.
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> ListFiles(const std::wstring& dir, const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((dir + L"\\" + pattern).c_str(), &fd);
  // Covers both a missing folder and a pattern without matches. Otherwise names come in the order
  // of the file system, unsorted.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return names;
}

// The previous logger is saved before the new one takes over, and the destructor puts it back. The
// sink keeps the last 256 lines, so older ones drop out.
LogCapture::LogCapture()
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)),
      previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("%l|%!|%v");
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines = sink_->last_formatted();
  for (auto& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  return lines;
}

}  // namespace test
