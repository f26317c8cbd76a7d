// The crash filter as start-up installs it, in a child process: a fault leaves a dump and the
// call stack in the log and ends through FatalAppExitW; a breakpoint is stepped over.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::ChildResult;
using test::TempDir;

std::string ReadOnlyLog(const TempDir& dir) {
  auto logs = test::ListFiles(dir / L"log", L"korvel-translator-*.log");
  EXPECT_EQ(logs.size(), 1u);
  if (logs.empty()) return {};
  return test::ReadFileBytes(dir / (L"log\\" + logs[0]));
}

int FindLine(const std::vector<std::string>& lines, const std::string& part) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The child ended through FatalAppExitW: a failing exit code after the box with the text.
void ExpectFatalEnd(const ChildResult& r) {
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut);
  EXPECT_NE(r.exitCode, 0u);
  EXPECT_NE(std::find(r.boxTexts.begin(), r.boxTexts.end(), L"程序异常退出"), r.boxTexts.end())
      << "no message box with the fatal text was seen";
}

void ExpectDump(const TempDir& dir) {
  std::string dump = test::ReadFileBytes(dir / L"log\\exception.dmp");
  ASSERT_GT(dump.size(), 4u);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
}

TEST(CrashFilter, FaultWritesDumpAndStackAndEndsWithFatalAppExit) {
  TempDir dir;
  ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"crash");
  ExpectFatalEnd(r);

  std::string log = ReadOnlyLog(dir);
  EXPECT_TRUE(Has(log, "later SetUnhandledExceptionFilter returned null")) << log;
  EXPECT_FALSE(Has(log, "other filter ran")) << log;
  EXPECT_TRUE(Has(log, "[ExceptionFilter] exception code 0xc0000005")) << log;
  EXPECT_FALSE(Has(log, "skip exception")) << log;
  EXPECT_FALSE(Has(log, "still running after the fault")) << log;
  // The walker's lines are errors of StackWalkerToLog::OnOutput; the frames name functions.
  EXPECT_TRUE(Has(log, "[StackWalkerToLog::OnOutput] ")) << log;
  EXPECT_TRUE(Has(log, "HelperCrashInnermost")) << log;
  EXPECT_TRUE(Has(log, "HelperCrashMiddle")) << log;
  EXPECT_TRUE(Has(log, "utils_helper.cpp:")) << log;

  ExpectDump(dir);
}

TEST(CrashFilter, ADbgHelpBesideTheExeIsNotLoaded) {
  TempDir dir;
  std::wstring exe = test::CopyHelper(dir.path());
  // Not an image: taken by the normal search order (the exe's folder first), it would fail the
  // load and no dump would be written. A planted working DLL would run in the elevated client.
  ASSERT_TRUE(test::WriteFileBytes(dir / L"dbghelp.dll", "not a dll"));

  ChildResult r = test::RunChild(exe, L"crash");
  ExpectFatalEnd(r);
  std::string log = ReadOnlyLog(dir);
  EXPECT_TRUE(Has(log, "[ExceptionFilter] exception code 0xc0000005")) << log;
  EXPECT_FALSE(Has(log, "LoadLibrary dbghelp.dll failed")) << log;
  ExpectDump(dir);
  EXPECT_TRUE(Has(log, "HelperCrashInnermost")) << log;
}

// A crash while the loader lock is held (in a DLL's start-up code, say): the report may be cut
// short, but the process ends instead of waiting for ever.
TEST(CrashFilter, CrashHoldingTheLoaderLockStillEndsTheProcess) {
  TempDir dir;
  ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"crash-loader-locked");
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut);
  EXPECT_NE(r.exitCode, 0u);
  EXPECT_NE(r.exitCode, 4u) << "the helper could not take the loader lock";
  std::string log = ReadOnlyLog(dir);
  EXPECT_TRUE(Has(log, "[ExceptionFilter] exception code 0xc0000005")) << log;
  EXPECT_FALSE(Has(log, "still running after the fault")) << log;
}

TEST(CrashFilter, StackOverflowIsReportedFromAThreadWithItsOwnStack) {
  TempDir dir;
  ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"overflow");
  ExpectFatalEnd(r);
  std::string log = ReadOnlyLog(dir);
  EXPECT_TRUE(Has(log, "[ExceptionFilter] exception code 0xc00000fd")) << log;
  EXPECT_FALSE(Has(log, "still running after the overflow")) << log;
  // The walker ran (it starts in the stack probe, which has no unwind data to go on from).
  EXPECT_TRUE(Has(log, "[StackWalkerToLog::OnOutput] symbols: ")) << log.substr(0, 4000);
  ExpectDump(dir);
}

TEST(CrashFilter, BreakpointIsSkippedAndTheProgramContinues) {
  TempDir dir;
  ChildResult r = test::RunChild(test::CopyHelper(dir.path()), L"int3");
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_TRUE(r.boxTexts.empty());

  std::string log = ReadOnlyLog(dir);
  std::vector<std::string> lines = test::ReadLines(dir / L"log\\" +
      test::ListFiles(dir / L"log", L"*.log").at(0));
  int code = FindLine(lines, "[ExceptionFilter] exception code 0x80000003");
  int skip = FindLine(lines, "[ExceptionFilter] skip exception 0x80000003");
  int after = FindLine(lines, "continued after the breakpoint");
  ASSERT_GE(code, 0) << log;
  ASSERT_GE(skip, 0) << log;
  ASSERT_GE(after, 0) << log;
  EXPECT_EQ(lines[code].substr(0, 3), "[I]");
  EXPECT_EQ(lines[skip].substr(0, 3), "[W]");
  EXPECT_EQ(skip, code + 1);
  EXPECT_EQ(after, skip + 1);
  EXPECT_FALSE(test::IsFile(dir / L"log\\exception.dmp"));
}

}  // namespace
