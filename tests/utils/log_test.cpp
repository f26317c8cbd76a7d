// The log file of a start, written by child processes in private folders.

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/kr_string.h"

namespace {

using test::TempDir;

// A safety net for a hung child, not a measure of speed.
constexpr DWORD kWaitMs = 60000;

// A missing log folder gives an empty list, because ListFiles returns no names when its search
// fails, so the size checks in the tests report it.
std::vector<std::wstring> Logs(const TempDir& dir) {
  return test::ListFiles(dir / L"log", L"*.log");
}

TEST(Log, FileNameAndLinePattern) {
  TempDir dir;
  test::ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"log \"hello, log\"");
  ASSERT_EQ(r.exitCode, 0u);
  ASSERT_TRUE(test::IsDir(dir / L"log"));
  auto logs = Logs(dir);
  ASSERT_EQ(logs.size(), 1u);

  // The match results hold iterators into the matched string, so fileName must be a named variable
  // that outlives them. Groups 1 to 3 are year, month and day.
  std::smatch name;
  std::string fileName = kr::ToUtf8(logs[0]);
  ASSERT_TRUE(std::regex_match(
      fileName, name,
      std::regex(R"(korvel-translator-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)\.(\d{3})\.log)")))
      << fileName;

  auto lines = test::ReadLines(dir / (L"log\\" + logs[0]));
  ASSERT_EQ(lines.size(), 1u);
  // [level][MM/DD/YY HH:MM:SS.mmm][thread][ms since the previous line, width 5][file:line][function]
  std::smatch line;
  // Groups 1 to 3 are month, day and year, an order that differs from the file name's. Groups 4 to
  // 7 are the time, 8 the thread, 9 the elapsed field with its padding and 10 the source line.
  ASSERT_TRUE(std::regex_match(
      lines[0], line,
      std::regex(R"(\[I\]\[(\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]\[(\d+)\])"
                 R"(\[( *\d+)\]\[utils_helper\.cpp:(\d+)\]\[helper::Modes::Log\] hello, log)")))
      << lines[0];
  // The start time in the name and the line's time agree to the day (the line comes later).
  EXPECT_EQ(line[1].str(), name[2].str());
  EXPECT_EQ(line[2].str(), name[3].str());
  // The name has a four-digit year and the line a two-digit one: "2024" is cut to "24".
  EXPECT_EQ(line[3].str(), name[1].str().substr(2));
  // The elapsed field is padded to five characters.
  EXPECT_EQ(line[9].str().size(), 5u) << lines[0];
}

TEST(Log, TwoStartsInTheSameMillisecondShareOneFile) {
  TempDir dir;
  std::wstring exe = test::CopyHelper(dir.path());
  // RunChild returns after the child has ended, so the second child meets the file the first one
  // left, and the line order is fixed. The third start is one millisecond later, .007 instead of
  // .006, and gets its own file.
  EXPECT_EQ(test::RunChild(exe, L"log-at 20240102-030405.006 first").exitCode, 0u);
  EXPECT_EQ(test::RunChild(exe, L"log-at 20240102-030405.006 second").exitCode, 0u);
  EXPECT_EQ(test::RunChild(exe, L"log-at 20240102-030405.007 third").exitCode, 0u);

  auto logs = Logs(dir);
  ASSERT_EQ(logs.size(), 2u);
  auto shared = test::ReadLines(dir / L"log\\korvel-translator-20240102-030405.006.log");
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_NE(shared[0].find("] first"), std::string::npos) << shared[0];
  EXPECT_NE(shared[1].find("] second"), std::string::npos) << shared[1];
  auto other = test::ReadLines(dir / L"log\\korvel-translator-20240102-030405.007.log");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].find("] third"), std::string::npos);
}

TEST(Log, DebugLineIsFlushedByTheNextInfoLine) {
  TempDir dir;
  // The test and the child take turns through four named auto-reset events. The process id in the
  // names keeps two test runs from waking each other, and the events exist before the child
  // starts.
  std::wstring base = L"Local\\zavora-flush-" + std::to_wstring(GetCurrentProcessId());
  HANDLE debugDone = CreateEventW(nullptr, FALSE, FALSE, (base + L"-debug-done").c_str());
  HANDLE infoGo = CreateEventW(nullptr, FALSE, FALSE, (base + L"-info-go").c_str());
  HANDLE infoDone = CreateEventW(nullptr, FALSE, FALSE, (base + L"-info-done").c_str());
  HANDLE exitGo = CreateEventW(nullptr, FALSE, FALSE, (base + L"-exit-go").c_str());
  HANDLE child = test::StartChild(test::CopyHelper(dir.path()), L"flush " + base);
  ASSERT_NE(child, nullptr);

  ASSERT_EQ(WaitForSingleObject(debugDone, kWaitMs), WAIT_OBJECT_0);
  auto logs = Logs(dir);
  ASSERT_EQ(logs.size(), 1u);
  std::wstring path = dir / (L"log\\" + logs[0]);
  // The check above has found the file, so empty content here means an unflushed line and not a
  // missing file.
  EXPECT_EQ(test::ReadFileBytes(path), "") << "a debug line reached the file on its own";

  SetEvent(infoGo);
  ASSERT_EQ(WaitForSingleObject(infoDone, kWaitMs), WAIT_OBJECT_0);
  // The child is still held back by the exit event, so a flush at process end cannot be what
  // brought the lines here.
  auto lines = test::ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 3), "[D]");
  EXPECT_NE(lines[0].find("] a debug line"), std::string::npos);
  EXPECT_EQ(lines[1].substr(0, 3), "[I]");
  EXPECT_NE(lines[1].find("] an info line"), std::string::npos);

  SetEvent(exitGo);
  EXPECT_EQ(WaitForSingleObject(child, kWaitMs), WAIT_OBJECT_0);
  // Starting at 1 keeps a failed query from passing as exit code 0.
  DWORD code = 1;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 0u);
  for (HANDLE h : {child, debugDone, infoGo, infoDone, exitGo}) CloseHandle(h);
}

TEST(Log, LogNamedFileBesideTheExeIsTakenAsItIsAndInitLogFails) {
  TempDir dir;
  std::wstring exe = test::CopyHelper(dir.path());
  // An empty file takes the name, so no folder called log can be created beside the program.
  ASSERT_TRUE(test::WriteFileBytes(dir / L"log", ""));

  EXPECT_EQ(test::RunChild(exe, L"logdir").exitCode, 0u);
  auto result = test::ReadLines(dir / L"result.txt");
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], kr::ToUtf8(dir / L"log"));
  EXPECT_EQ(result[1], "false");
  EXPECT_TRUE(test::IsFile(dir / L"log"));
}

}  // namespace
