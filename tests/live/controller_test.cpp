// The controller of live translation in this process, with its real capture thread and worker:
// translation is started through the region selector by real input, and what the controller
// does meanwhile is read from its log, its counters and its windows.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "config/config_manager.h"
#include "live/live_util.h"
#include "support/log_capture.h"
#include "ui/result_subtitle_wnd.h"
#include "ui/result_wnd.h"
#include "ui/ui_input.h"

namespace {

const wchar_t kSelectorClass[] = L"zavora_main_region_wnd";
const wchar_t kSubtitleClass[] = L"zavora_result_subtitle_wnd";
// A plain window of this test: the capture reads it, the recogniser finds no text in it.
const RECT kPlain = {300, 300, 700, 380};
// Too thin to be read: frames of it are refused before the worker sees them.
const RECT kThin = {100, 600, 1100, 603};

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

ResultSubTitileWnd* Subtitle() {
  HWND h = FindWindowW(kSubtitleClass, nullptr);
  return h ? test::WindowObject<ResultSubTitileWnd>(h) : nullptr;
}

std::wstring SubtitleText() {
  ResultSubTitileWnd* s = Subtitle();
  if (!s || !s->TextControl()) return L"";
  return s->TextControl()->GetText().GetData();
}

class ControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetProcessDPIAware();
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
    {
      ConfigManager* config = ConfigManager::Instance();
      auto lock = config->Lock();
      config->conf().shortcut().translate("");
      config->conf().shortcut().region("");
      config->conf().lang().src("eng");
      config->conf().lang().dst("chs");
    }
    // As at start-up: the window's creation starts the translation worker.
    ASSERT_NE(ResultWnd::Instance()->Create(nullptr, L"result", WS_POPUP, WS_EX_TOOLWINDOW),
              nullptr);
  }
  static void TearDownTestSuite() { ResultWnd::Instance()->Uninit(); }

  void SetUp() override {
    backdrop_ = std::make_unique<test::Backdrop>(
        kPlain, [](HDC dc, const RECT& rc) { test::FillColor(dc, rc, RGB(240, 240, 240)); });
    result_ = ResultWnd::Instance();
    result_->Begin();
    test::Pump(100);
  }
  void TearDown() override {
    result_->End();
    test::Pump(100);
    SetEnvironmentVariableA("ZAVORA_TEST_FAULT", nullptr);
  }

  // Marks `region` in the selector that `open` opens, by a real drag, and confirms with Enter.
  static void SelectWhenShown(RECT region) {
    test::WhenShown(kSelectorClass, [region](HWND) {
      test::Pump(200);
      test::SlowDrag(POINT{region.left, region.top}, POINT{region.right, region.bottom});
      test::Pump(100);
      test::PressKeys({VK_RETURN});
    });
  }
  bool StartTranslating(RECT region) {
    SelectWhenShown(region);
    return result_->Toggle();
  }

  ResultWnd* result_ = nullptr;
  std::unique_ptr<test::Backdrop> backdrop_;
};

// Toggle from inside the selector's modal loop (a hotkey or a click that reaches it) would stop
// translation under the open selector.
TEST_F(ControllerTest, ToggleIsIgnoredWhileTheSelectorIsOpen) {
  ASSERT_TRUE(StartTranslating(kPlain));
  ASSERT_NE(Subtitle(), nullptr);
  test::LogCapture log;
  bool toggled = false;
  test::WhenShown(kSelectorClass, [&](HWND) {
    toggled = result_->Toggle();
    test::PressKeys({VK_ESCAPE});
  });
  EXPECT_FALSE(result_->Region()) << "cancelled";
  EXPECT_TRUE(toggled) << "Toggle reports the state it left alone";
  EXPECT_TRUE(result_->IsTranslating());
  EXPECT_NE(Subtitle(), nullptr) << "the subtitle was closed under the selector";
  EXPECT_TRUE(log.Contains("region selector is open, toggle ignored"));
}

// While the selector is open nothing is grabbed, and after a cancel the capture goes on.
TEST_F(ControllerTest, NothingIsGrabbedWhileTheSelectorIsOpen) {
  ASSERT_TRUE(StartTranslating(kPlain));
  ASSERT_TRUE(test::PumpUntil([&] { return result_->LastCaptureId() > 0; }, 5000));
  test::LogCapture log;
  int idsWhileOpen = -1;
  test::WhenShown(kSelectorClass, [&](HWND) {
    const int before = result_->LastCaptureId();
    test::Pump(2000);  // four frames' time
    idsWhileOpen = result_->LastCaptureId() - before;
    test::PressKeys({VK_ESCAPE});
  });
  EXPECT_FALSE(result_->Region());
  EXPECT_EQ(idsWhileOpen, 0) << "frames were grabbed under the open selector";
  EXPECT_TRUE(log.Contains("capture paused"));
  EXPECT_TRUE(log.Contains("capture resumed"));
  const int after = result_->LastCaptureId();
  EXPECT_TRUE(test::PumpUntil([&] { return result_->LastCaptureId() > after; }, 5000))
      << "no frame after the selector closed";
}

// Between two frames the capture thread sleeps on its event: two passes of its loop per frame,
// not one per millisecond.
TEST_F(ControllerTest, TheCaptureThreadSleepsBetweenFrames) {
  ASSERT_TRUE(StartTranslating(kPlain));
  test::Pump(600);
  const int passes = result_->CapturePasses();
  const int ids = result_->LastCaptureId();
  test::Pump(3000);
  const int frames = result_->LastCaptureId() - ids;
  EXPECT_GE(frames, 2);
  EXPECT_LE(result_->CapturePasses() - passes, 2 * frames + 4)
      << frames << " frames";
}

// A grab that fails every frame (a locked screen) says so once, with the failed step, not per
// frame.
TEST_F(ControllerTest, AGrabFailingEveryFrameIsLoggedOnce) {
  test::LogCapture log;
  SetEnvironmentVariableA("ZAVORA_TEST_FAULT", "grab");
  ASSERT_TRUE(StartTranslating(kPlain));
  const int passes = result_->CapturePasses();
  ASSERT_TRUE(test::PumpUntil([&] { return result_->CapturePasses() - passes >= 12; }, 10000))
      << "the capture thread does not run";
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Capture failed"), 1u) << text;
  EXPECT_EQ(Count(text, "BitBlt failed"), 1u) << text;
  EXPECT_TRUE(log.Contains("Capture failed (1 in a row): BitBlt failed, last error 5")) << text;
  // The grab works again: frames follow.
  SetEnvironmentVariableA("ZAVORA_TEST_FAULT", nullptr);
  const int ids = result_->LastCaptureId();
  EXPECT_TRUE(test::PumpUntil([&] { return result_->LastCaptureId() > ids; }, 5000));
}

// A result of a frame grabbed before translation started (of the previous run, perhaps of
// another region) is not shown; one of a later frame is.
TEST_F(ControllerTest, AResultOfAFrameFromBeforeTheStartIsDropped) {
  const int before = result_->LastCaptureId();
  // A thin region: its frames never reach the worker, so only the reports below arrive.
  ASSERT_TRUE(StartTranslating(kThin));
  ASSERT_NE(Subtitle(), nullptr);
  test::LogCapture log;
  auto report = [&](int id, const std::wstring& text) {
    TranslatorSource task;
    task.id = id;
    TranslatorResult line;
    line.translation = text;
    // On this thread the send is a direct call of the window procedure.
    result_->OnTranslatorResult(id, true, false, task, {line});
  };
  report(before, L"OLD FRAME");
  EXPECT_TRUE(log.Contains("is from before the start, drop result"));
  EXPECT_NE(SubtitleText(), L"OLD FRAME");
  report(result_->LastCaptureId() + 1, L"NEW FRAME");
  EXPECT_EQ(SubtitleText(), L"NEW FRAME");
}

// A frame whose text holds arrives without lines twice a second: said the first time and then
// once per kCaptureFailLogEvery in a row, with the count.
TEST_F(ControllerTest, ReportsWithoutLinesAreLoggedOnceThenEveryNth) {
  test::Pump(1000);  // frames of earlier tests still queued reach the worker's report first
  TranslatorSource task;
  TranslatorResult line;
  line.translation = L"text";
  // A report with lines ends a run of empty ones (while not translating it is dropped).
  result_->OnTranslatorResult(0, true, false, task, {line});
  test::LogCapture log;
  for (int i = 0; i < 2 * kCaptureFailLogEvery + 1; ++i) {
    task.id = i + 1;
    result_->OnTranslatorResult(task.id, true, true, task, {});
  }
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "empty ("), 3u) << text;
  EXPECT_TRUE(log.Contains("empty (1 in a row)"));
  EXPECT_TRUE(log.Contains("empty (121 in a row)"));
  EXPECT_TRUE(log.Contains("empty (241 in a row)"));
}

}  // namespace
