// The real client translating a window of this test: a stored token signs in, "launch" is
// clicked for real, the floating button starts (through the region selector), pauses and
// resumes; the stand-in's request log shows each sentence translated once, and the subtitle
// window shows the stand-in's translation, compared pixel by pixel with a subtitle window of
// this process showing the expected text.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/live_client.h"
#include "live/live_util.h"
#include "logic/translate_env.h"
#include "startup/client_run.h"
#include "support/screenshot.h"
#include "support/stand_in.h"
#include "ui/result_subtitle_place.h"
#include "ui/ui_input.h"
#include "utils/kr_string.h"

namespace {

using live::LiveClient;

const std::vector<std::wstring> kSentences = {
    L"THE QUICK BROWN FOX", L"LIVE SUBTITLES WORK", L"PLEASE MIND THE GAP",
    L"GOOD MORNING WORLD",
};

std::string Letters(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

// The stand-in's translation of one recognised line (tools/service: "<to>:" + line).
std::wstring Translation(const std::string& q) {
  std::string line = q.substr(0, q.find('\n'));
  return kr::ToUnicodeW("zh-CHS:" + line);
}

size_t CountLogged(const test::ClientRun& run, const std::string& text) {
  size_t n = 0;
  for (const test::LogLine& l : run.LogLines()) n += l.text.find(text) != std::string::npos;
  return n;
}

bool Logged(const test::ClientRun& run, const std::string& text) {
  return CountLogged(run, text) > 0;
}

// The last lines of the client's log, for a failure message.
std::string LogTail(const test::ClientRun& run) {
  const std::vector<test::LogLine> lines = run.LogLines();
  std::string out;
  for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
    out += lines[i].level;
    out += " [" + lines[i].function + "] " + lines[i].text + "\n";
  }
  for (const std::string& fault : run.Faults()) out += "fault: " + fault + "\n";
  return out;
}

class ClientLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessDPIAware();
    SetEnvironmentVariableA("ZAVORA_API_BASE", test::StandIn::ApiBase(test::Server::kHttp).c_str());
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttp));
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
  }
  void TearDown() override { SetEnvironmentVariableA("ZAVORA_API_BASE", nullptr); }

  // Shows the sentence and waits for one new translation request; its text.
  std::string ShowAndWaitForRequest(live::SentenceWindow& window, const std::wstring& sentence,
                                    size_t requestsBefore) {
    window.Show(sentence);
    std::vector<std::string> texts;
    test::PumpUntil(
        [&] {
          texts = live::TranslateTexts();
          return texts.size() > requestsBefore;
        },
        30000);
    return texts.size() > requestsBefore ? texts[requestsBefore] : std::string();
  }
};

TEST_F(ClientLiveTest, TranslatesEachNewSentenceOncePausesResumesAndEnds) {
  live::SentenceWindow window;
  window.Show(kSentences[0]);
  LiveClient client;
  ASSERT_TRUE(client.Start("live-token-" + std::to_string(GetCurrentProcessId())));
  ASSERT_TRUE(client.Launch()) << "no floating button after clicking launch";
  EXPECT_FALSE(IsWindowVisible(client.Main())) << "the main window hides";

  // The first click starts translation: the selector first.
  ASSERT_TRUE(client.PressUntilSelector([&] { client.ClickFloat(); }))
      << "the selector did not open";
  ASSERT_TRUE(client.SelectRegion()) << "the selector did not close";
  ASSERT_TRUE(test::PumpUntil([&] { return client.Subtitle() != nullptr; }, 10000));

  size_t requests = 0;
  for (size_t i = 0; i < kSentences.size(); ++i) {
    SCOPED_TRACE(i);
    std::string q = ShowAndWaitForRequest(window, kSentences[i], requests);
    ASSERT_FALSE(q.empty()) << "no translation request for the sentence";
    ++requests;
    EXPECT_EQ(Letters(q), Letters(kr::ToUtf8(kSentences[i]))) << q;
    EXPECT_TRUE(client.WaitSubtitleShows(Translation(q), 10000))
        << "the subtitle does not show the translation of " << q;
    // Frames of the same text follow every 500 ms; none is sent again, and the log says so
    // once, not per frame.
    const size_t empties = CountLogged(client.Run(), "empty (");
    live::Wait(1600);
    EXPECT_EQ(live::TranslateTexts().size(), requests) << "an unchanged frame was re-sent";
    EXPECT_LE(CountLogged(client.Run(), "empty (") - empties, 1u) << "logged per frame";
    if (i == 1) {
      test::Capture(test::Desktop()).Save(L"live_scene.bmp");
    }
  }

  // A click pauses: the subtitle goes, and new text is not translated.
  client.ClickFloat();
  EXPECT_TRUE(test::PumpUntil([&] { return client.Subtitle() == nullptr; }, 5000));
  window.Show(L"NOT WHILE PAUSED");
  live::Wait(2500);
  EXPECT_EQ(live::TranslateTexts().size(), requests) << "translated while paused";

  // A second click resumes (through the selector again): the text shown now is translated.
  ASSERT_TRUE(client.PressUntilSelector([&] { client.ClickFloat(); }));
  ASSERT_TRUE(client.SelectRegion());
  std::string q = ShowAndWaitForRequest(window, L"NOT WHILE PAUSED", requests);
  ASSERT_FALSE(q.empty()) << "nothing translated after resuming";
  ++requests;
  EXPECT_EQ(Letters(q), "NOTWHILEPAUSED");
  EXPECT_TRUE(client.WaitSubtitleShows(Translation(q), 10000));

  // Paused and resumed on the same text: shown again, not left blank as "unchanged".
  client.ClickFloat();
  ASSERT_TRUE(test::PumpUntil([&] { return client.Subtitle() == nullptr; }, 5000));
  ASSERT_TRUE(client.PressUntilSelector([&] { client.ClickFloat(); }));
  ASSERT_TRUE(client.SelectRegion());
  q = ShowAndWaitForRequest(window, L"NOT WHILE PAUSED", requests);
  ASSERT_FALSE(q.empty()) << "the same text after a resume was not translated again";
  ++requests;
  EXPECT_TRUE(client.WaitSubtitleShows(Translation(q), 10000));

  // A failed translation: the subtitle keeps the text it had, the log says so.
  nlohmann::json refuse = {{"path", "/api"}, {"preset", "error_code"}, {"times", 1}};
  ASSERT_TRUE(test::StandIn::AddScenario(test::Server::kHttps, refuse));
  const std::wstring shown = Translation(q);
  q = ShowAndWaitForRequest(window, L"THIS ONE FAILS", requests);
  ASSERT_FALSE(q.empty());
  ++requests;
  EXPECT_TRUE(test::PumpUntil([&] { return Logged(client.Run(), "translate failed"); }, 10000));
  live::Wait(300);
  EXPECT_TRUE(client.SubtitleShows(shown)) << "a failed translation changed the subtitle";

  // The region hotkey opens the selector; Esc closes it and translation goes on.
  test::PressKeys({VK_CONTROL, VK_MENU, 'R'});
  ASSERT_TRUE(client.WaitSelector(true)) << "the region hotkey did not open the selector";
  test::PressKeys({VK_ESCAPE});
  ASSERT_TRUE(client.WaitSelector(false));
  EXPECT_NE(client.Subtitle(), nullptr);

  // A new region over the subtitle while translating: the subtitle moves off it, and what is
  // read there is the sentence alone (the translation is forgotten, so it is sent again), not
  // the subtitle's own text.
  RECT old = {};
  ASSERT_TRUE(GetWindowRect(client.Subtitle(), &old));
  const RECT wider = {live::kSentenceRect.left, old.top - 20, live::kSentenceRect.right,
                      live::kSentenceRect.bottom};
  ASSERT_TRUE(SubtitleOverlaps(old, wider)) << "the new region must cover the old place";
  ASSERT_TRUE(client.PressUntilSelector([] { test::PressKeys({VK_CONTROL, VK_MENU, 'R'}); }))
      << "the region hotkey did not open the selector";
  ASSERT_TRUE(client.SelectRegion(wider));
  // The client places it once its selector has returned.
  const char* placed = "region changed while translating, subtitle placed again";
  ASSERT_TRUE(test::PumpUntil([&] { return Logged(client.Run(), placed); }, 5000));
  RECT moved = {};
  ASSERT_TRUE(GetWindowRect(client.Subtitle(), &moved));
  EXPECT_FALSE(SubtitleOverlaps(moved, wider))
      << "subtitle " << moved.left << "," << moved.top << "," << moved.right << ","
      << moved.bottom << " on the new region";
  EXPECT_EQ(moved.bottom, wider.top) << "placed above the new region";
  q = ShowAndWaitForRequest(window, L"THIS ONE FAILS", requests);
  ASSERT_FALSE(q.empty()) << "the text of the new region was not translated";
  ++requests;
  EXPECT_EQ(Letters(q), "THISONEFAILS") << "the client read more than the sentence; its log ends:\n"
                                        << LogTail(client.Run());
  EXPECT_TRUE(client.WaitSubtitleShows(Translation(q), 10000));
  test::Capture(test::Desktop()).Save(L"live_region_changed.bmp");
  ASSERT_TRUE(GetWindowRect(client.Subtitle(), &moved));
  EXPECT_FALSE(SubtitleOverlaps(moved, wider)) << "a later text put the subtitle on the region";
  live::Wait(1600);
  EXPECT_EQ(live::TranslateTexts().size(), requests) << "an unchanged frame was re-sent";

  // The translate shortcut pauses, as a click on the button does.
  test::PressKeys({VK_CONTROL, VK_MENU, 'T'});
  EXPECT_TRUE(test::PumpUntil([&] { return client.Subtitle() == nullptr; }, 5000))
      << "the translate hotkey did not pause";
  EXPECT_NE(client.Float(), nullptr);
  // And starts again (through the selector).
  test::PressKeys({VK_CONTROL, VK_MENU, 'T'});
  ASSERT_TRUE(client.SelectRegion()) << "the translate hotkey did not start again";
  EXPECT_TRUE(test::PumpUntil([&] { return client.Subtitle() != nullptr; }, 5000));

  // Showing the main window ends live translation: button and subtitle close.
  ShowWindow(client.Main(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(test::PumpUntil(
      [&] { return client.Float() == nullptr && client.Subtitle() == nullptr; }, 5000));

  // A crash at exit (the process's static destruction) shows only in the exit code; the
  // client's crash report is in its log.
  DWORD code = 1;
  ASSERT_TRUE(client.Quit(&code));
  // tests/live/exit_loop.sh counts the clean exits by this line.
  std::printf("client exit code 0x%08lX\n", static_cast<unsigned long>(code));
  EXPECT_EQ(code, 0u) << "the client did not exit cleanly; its log ends:\n" << LogTail(client.Run());
  EXPECT_TRUE(Logged(client.Run(), "capture thread out"));
}

}  // namespace
