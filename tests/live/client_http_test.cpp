// The real client's translation requests against the stand-in: a reply far beyond the cap fails
// with bounded memory and the next sentence is translated; consecutive translations go over one
// connection; quitting while a translation is held ends the process at once.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live/live_client.h"
#include "live/live_util.h"
#include "logic/translate_env.h"
#include "startup/client_run.h"
#include "support/stand_in.h"
#include "utils/kr_string.h"

namespace {

using live::LiveClient;

constexpr SIZE_T kMiB = 1024 * 1024;

// The stand-in's translation of one recognised line (tools/service: "<to>:" + line).
std::wstring Translation(const std::string& q) {
  return kr::ToUnicodeW("zh-CHS:" + q.substr(0, q.find('\n')));
}

bool Logged(const test::ClientRun& run, const std::string& text) {
  for (const test::LogLine& l : run.LogLines()) {
    if (l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Milliseconds of the day at which the client logged the first line holding `text`; -1 when
// none did. A line starts "[I][12/31/26 06:30:12.345][...".
long long LoggedAtMs(const test::ClientRun& run, const std::string& text) {
  std::vector<std::wstring> files = run.LogFiles();
  if (files.size() != 1) return -1;
  const std::string bytes = test::ReadFileBytes(files[0]);
  const size_t at = bytes.find(text);
  if (at == std::string::npos) return -1;
  const size_t begin = bytes.rfind('\n', at) == std::string::npos ? 0 : bytes.rfind('\n', at) + 1;
  const size_t stamp = bytes.find(' ', begin);
  int h = 0, m = 0, sec = 0, ms = 0;
  if (stamp == std::string::npos ||
      std::sscanf(bytes.c_str() + stamp + 1, "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4) {
    return -1;
  }
  return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
}

// Private bytes of the client now and at their peak.
bool ClientMemory(DWORD pid, PROCESS_MEMORY_COUNTERS& counters) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return false;
  bool ok = GetProcessMemoryInfo(process, &counters, sizeof counters) != 0;
  CloseHandle(process);
  return ok;
}

// The connection numbers of the stand-in's translation requests, oldest first.
std::vector<int> ApiConnections() {
  std::vector<int> numbers;
  for (const auto& r : test::StandIn::RequestsTo(test::Server::kHttps, "/api")) {
    numbers.push_back(r.value("connection", -1));
  }
  return numbers;
}

class ClientHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessDPIAware();
    SetEnvironmentVariableA("ZAVORA_API_BASE",
                            test::StandIn::ApiBase(test::Server::kHttp).c_str());
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttp));
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }

  // Signs in, starts live translation over the sentence window; false when a step fails.
  bool StartTranslating() {
    if (!client_.Start("http-token-" + std::to_string(GetCurrentProcessId()))) return false;
    if (!client_.Launch()) return false;
    if (!client_.PressUntilSelector([&] { client_.ClickFloat(); })) return false;
    if (!client_.SelectRegion()) return false;
    return test::PumpUntil([&] { return client_.Subtitle() != nullptr; }, 10000);
  }

  // Shows the sentence and waits for request number `index` (from 0); its text, "" for none.
  std::string ShowAndWaitForRequest(const std::wstring& sentence, size_t index) {
    window_.Show(sentence);
    std::vector<std::string> texts;
    test::PumpUntil(
        [&] {
          texts = live::TranslateTexts();
          return texts.size() > index;
        },
        30000);
    return texts.size() > index ? texts[index] : std::string();
  }

  live::SentenceWindow window_;
  LiveClient client_;
};

TEST_F(ClientHttpTest, AHugeReplyFailsWithBoundedMemoryAndTheNextSentenceIsTranslated) {
  window_.Show(L"THE QUICK BROWN FOX");
  ASSERT_TRUE(StartTranslating());
  std::string q = ShowAndWaitForRequest(L"THE QUICK BROWN FOX", 0);
  ASSERT_FALSE(q.empty());
  ASSERT_TRUE(client_.WaitSubtitleShows(Translation(q), 10000));
  q = ShowAndWaitForRequest(L"LIVE SUBTITLES WORK", 1);
  ASSERT_FALSE(q.empty());
  ASSERT_TRUE(client_.WaitSubtitleShows(Translation(q), 10000));
  const std::wstring shown = Translation(q);

  PROCESS_MEMORY_COUNTERS before = {};
  ASSERT_TRUE(ClientMemory(client_.Run().ProcessId(), before));
  // 64 MiB, sixteen times the cap: held whole it would show in the peak.
  ASSERT_TRUE(test::StandIn::AddScenario(
      test::Server::kHttps, {{"path", "/api"}, {"body_size", 64 * 1024 * 1024}, {"times", 1}}));
  q = ShowAndWaitForRequest(L"PLEASE MIND THE GAP", 2);
  ASSERT_FALSE(q.empty());
  EXPECT_TRUE(test::PumpUntil([&] { return Logged(client_.Run(), "reply too large"); }, 20000))
      << "the huge reply was not refused";
  EXPECT_TRUE(test::PumpUntil([&] { return Logged(client_.Run(), "Translate failed"); }, 5000));
  PROCESS_MEMORY_COUNTERS after = {};
  ASSERT_TRUE(ClientMemory(client_.Run().ProcessId(), after));
  EXPECT_LT(after.PeakPagefileUsage, before.PeakPagefileUsage + 32 * kMiB)
      << "peak private bytes " << before.PeakPagefileUsage / kMiB << " -> "
      << after.PeakPagefileUsage / kMiB << " MiB";
  EXPECT_TRUE(client_.SubtitleShows(shown)) << "the failed translation changed the subtitle";

  // The next sentence is translated as usual, and the one after it over the same connection.
  q = ShowAndWaitForRequest(L"GOOD MORNING WORLD", 3);
  ASSERT_FALSE(q.empty());
  EXPECT_TRUE(client_.WaitSubtitleShows(Translation(q), 10000));
  q = ShowAndWaitForRequest(L"NOT WHILE PAUSED", 4);
  ASSERT_FALSE(q.empty());
  EXPECT_TRUE(client_.WaitSubtitleShows(Translation(q), 10000));

  // One connection for consecutive translations; the refused reply closed the first one.
  const std::vector<int> connections = ApiConnections();
  ASSERT_EQ(connections.size(), 5u);
  EXPECT_EQ(connections[1], connections[0]);
  EXPECT_EQ(connections[2], connections[0]);
  EXPECT_NE(connections[3], connections[0]);
  EXPECT_EQ(connections[4], connections[3]);

  DWORD code = 1;
  ASSERT_TRUE(client_.Quit(&code));
  EXPECT_EQ(code, 0u);
}

TEST_F(ClientHttpTest, QuittingDuringAHeldTranslationEndsTheProcessAtOnce) {
  window_.Show(L"THE QUICK BROWN FOX");
  ASSERT_TRUE(StartTranslating());
  // Far beyond the 3 s time-out: only ending the transfer lets the worker go.
  ASSERT_TRUE(test::StandIn::AddScenario(test::Server::kHttps,
                                         {{"path", "/api"}, {"delay_ms", 20000}, {"times", 1}}));
  ASSERT_FALSE(ShowAndWaitForRequest(L"THE QUICK BROWN FOX", 0).empty());
  DWORD code = 1;
  ASSERT_TRUE(client_.Quit(&code));
  // By the client's own clock, from the end of its message loop to its last log line: the
  // process's teardown under Wine on a loaded machine is no part of it.
  const long long loopEnd = LoggedAtMs(client_.Run(), "msg loop end");
  const long long lastLine = LoggedAtMs(client_.Run(), "log uninit ok");
  ASSERT_GE(loopEnd, 0);
  ASSERT_GE(lastLine, 0);
  // Well under the request's 3 s time-out, which a shut-down that waited for the transfer
  // would take at least; a loaded machine stretches the rest of shut-down to a second or two.
  EXPECT_LT(lastLine - loopEnd, 2500) << "shut-down took " << lastLine - loopEnd << " ms";
  EXPECT_TRUE(Logged(client_.Run(), "request cancelled"));
}

}  // namespace
