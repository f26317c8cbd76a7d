// A process killed in the middle of a Flush leaves a complete settings document: the old one or
// the new one. The test program starts a copy of itself that flushes in a loop and kills it.
// A writer that truncates the file and then serialises into it fails here in the first round.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config_manager.h"
#include "test_files.h"

namespace {

constexpr wchar_t kLoopDirVar[] = L"ZAVORA_FLUSH_LOOP_DIR";
// Large values make each write long enough for a kill to land inside it.
constexpr size_t kValueBytes = 256 << 10;
constexpr DWORD kChildLimitMs = 30000;

// In the child: flush two alternating documents until killed (or the time limit).
class FlushLoop : public ::testing::Environment {
 public:
  void SetUp() override {
    wchar_t dir[MAX_PATH] = {};
    if (GetEnvironmentVariableW(kLoopDirVar, dir, MAX_PATH) == 0) return;
    ConfigManager store;
    store.SetFolder(dir);
    const std::string a(kValueBytes, 'a');
    const std::string b(kValueBytes, 'b');
    ULONGLONG start = GetTickCount64();
    for (int i = 0; GetTickCount64() - start < kChildLimitMs; ++i) {
      store.conf().engine(i % 2 == 0 ? a : b);
      store.conf().region().left(i);
      store.Flush();
      if (i == 0) test::WriteFileBytes(std::wstring(dir) + L"\\ready", "1");
    }
    ExitProcess(0);
  }
};

::testing::Environment* const kLoop = ::testing::AddGlobalTestEnvironment(new FlushLoop);

TEST(FlushKill, KilledDuringFlushLeavesACompleteDocument) {
  test::ScratchDir dir;
  wchar_t exe[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(kLoopDirVar, dir.path().c_str()));

  // The largest write count a kill landed after: the kills must not all hit the first write.
  int maxLeft = -1;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    DeleteFileW(dir.File(L"ready").c_str());
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=FlushKill.*";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    while (!test::FileExists(dir.File(L"ready")) &&
           WaitForSingleObject(pi.hProcess, 5) == WAIT_TIMEOUT) {
    }
    Sleep(5 + (round * 97) % 600);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the child ended before it was killed";
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    std::istringstream in(test::ReadFileBytes(dir.File(L"zavora.xml")));
    std::unique_ptr<Zavora> doc;
    try {
      doc = ParseZavora(in, xml_schema::flags::dont_validate, xml_schema::properties());
    } catch (const xml_schema::exception& e) {
      FAIL() << "not a complete document after the kill: " << e.what();
    }
    const std::string& engine = doc->conf().engine();
    ASSERT_EQ(engine.size(), kValueBytes);
    char c = engine[0];
    ASSERT_TRUE(c == 'a' || c == 'b');
    EXPECT_EQ(engine.find_first_not_of(c), std::string::npos);
    EXPECT_EQ(doc->conf().region().left() % 2 == 0, c == 'a');
    maxLeft = std::max(maxLeft, doc->conf().region().left());
  }
  SetEnvironmentVariableW(kLoopDirVar, nullptr);
  // Under load the last rounds may all land on the first write; one later kill must not.
  EXPECT_GE(maxLeft, 1);
}

}  // namespace
