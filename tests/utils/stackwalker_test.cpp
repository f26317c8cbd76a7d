// Our stack walker over DbgHelp: frames of the current thread and of a parked thread, and the
// text lines every callback hands to OnOutput.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "compat/stackwalker/stackwalker.h"

namespace {

// Keeps each frame as data and each output line as text, so tests can check both. The override
// passes the frame on to the base class, because the base handling is under test too.
class RecordingWalker : public StackWalker {
 public:
  std::vector<Frame> frames;
  std::vector<std::string> lines;

 protected:
  void OnCallstackEntry(const Frame& frame) override {
    frames.push_back(frame);
    StackWalker::OnCallstackEntry(frame);
  }
  void OnOutput(LPCSTR text) override { lines.push_back(text); }
};

// The comparison is exact, so the name is given without namespace or parameters.
bool HasFrame(const RecordingWalker& w, const std::string& function) {
  for (const auto& f : w.frames) {
    if (f.function == function) return true;
  }
  return false;
}

// With a start position of 0, rfind can match only at the beginning, which makes it a prefix test
// that does not scan the line.
int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Being volatile, its writes cannot be optimised away, so code placed after a call stays after it.
volatile int g_sink = 0;

// Inlining would merge this function into the test body, and the walk would have no WalkHere frame
// to find.
__attribute__((noinline)) bool WalkHere(RecordingWalker& walker) {
  bool ok = walker.ShowCallstack();
  g_sink = g_sink + 1;  // no tail call: this frame stays on the stack
  return ok;
}

// Blocks until the event is set, which gives the walker a thread with a known function on its
// stack.
__attribute__((noinline)) DWORD WINAPI ParkedThreadBody(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  g_sink = g_sink + 1;
  return 0;
}

TEST(StackWalker, CurrentThreadNamesItsFunctionsFilesAndLines) {
  RecordingWalker walker;
  ASSERT_TRUE(WalkHere(walker));
  ASSERT_FALSE(walker.frames.empty());
  EXPECT_TRUE(HasFrame(walker, "WalkHere"));
  bool located = false;
  for (const auto& f : walker.frames) {
    if (f.function == "WalkHere") {
      located = f.file.find("stackwalker_test.cpp") != std::string::npos && f.line > 0;
      EXPECT_EQ(f.module, "utils_tests");
    }
  }
  EXPECT_TRUE(located);
  // The search path is reported once for each walker. Modules are checked with "at least", while a
  // single "#00" line shows that one stack was walked.
  EXPECT_EQ(CountPrefix(walker.lines, "symbols: search path \""), 1);
  EXPECT_GE(CountPrefix(walker.lines, "module utils_tests.exe at 0x"), 1);
  EXPECT_GE(CountPrefix(walker.lines, "module kernel32.dll at 0x"), 1);
  EXPECT_EQ(CountPrefix(walker.lines, "#00 0x"), 1);
}

TEST(StackWalker, ParkedThreadIsSuspendedAndWalked) {
  // A manual-reset event stays signalled, so the thread gets through whether it reaches the wait
  // before or after SetEvent.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ParkedThreadBody, release, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Walk until the thread is seen inside its wait (it may not have got there yet).
  bool seen = false;
  // Up to 100 tries with 20 ms pauses allow about two seconds plus the walks themselves. A new
  // walker each time keeps frames of an earlier try out of the result.
  for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
    RecordingWalker walker;
    ASSERT_TRUE(walker.ShowCallstack(thread));
    seen = HasFrame(walker, "ParkedThreadBody");
    if (!seen) Sleep(20);
  }
  EXPECT_TRUE(seen);
  SetEvent(release);
  // The event is closed only after the thread has ended, as the thread may still be waiting on it.
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(StackWalker, FrameLinesNameModuleFunctionAndPlace) {
  RecordingWalker walker;
  ASSERT_TRUE(WalkHere(walker));
  bool found = false;
  for (const auto& l : walker.lines) {
    // A matching line cannot be empty, so reading its first character after the two searches is
    // valid.
    if (l.find(" utils_tests!WalkHere+0x") != std::string::npos &&
        l.find("stackwalker_test.cpp:") != std::string::npos && l[0] == '#') {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
