// The Translator's queue and worker with the real OCR engine and its models (resource\models
// beside the test executable), frames rendered with GDI, and the service stand-in translating.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logic/translator.h"
#include "support/log_file.h"
#include "config/config_manager.h"
#include "logic/translate_env.h"
#include "support/stand_in.h"
#include "utils/kr_env.h"
#include "utils/kr_string.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 48;

// A white band with black text, as a capture delivers it: B, G, R, rows top-down, no gaps.
std::string RenderFrame(const std::wstring& text, int left = 12) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HFONT font = CreateFontW(-30, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                           DEFAULT_PITCH, L"Arial");
  std::string frame;
  if (dc != nullptr && bitmap != nullptr && font != nullptr) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all = {0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT band = {left, 0, kWidth, kHeight};
    DrawTextW(dc, text.c_str(), -1, &band, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    GdiFlush();
    const int stride = (kWidth * 3 + 3) & ~3;  // DIB rows are padded to 4 bytes
    const char* src = static_cast<const char*>(bits);
    for (int y = 0; y < kHeight; ++y) frame.append(src + y * stride, kWidth * 3);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
  }
  if (font != nullptr) DeleteObject(font);
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (dc != nullptr) DeleteDC(dc);
  return frame;
}

// 400 * 48 * 3 = 57600 bytes of 0xFF, a white frame of the same size as a rendered one.
std::string BlankFrame() { return std::string(kWidth * kHeight * 3, '\xFF'); }

// A task as the test queued it, or as its report showed it.
struct Queued {
  int id = 0;
  int srcLang = 0;
  int dstLang = 0;
  std::string image;
  RECT rect = {0, 0, 0, 0};
};

struct Report {
  int id = 0;
  bool success = false;
  bool unchanged = false;
  Queued task;
  std::vector<TranslatorResult> lines;
};

// Keeps every report; while held, the worker stays inside its report call.
class Recorder : public ITranslatorCallback {
 public:
  void OnTranslatorResult(int id, bool success, const bool& unchanged,
                          const TranslatorSource& task,
                          const std::vector<TranslatorResult>& lines) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Queued seen = {task.id, task.srcLang, task.dstLang, task.frame.pixels, task.frame.rect};
    reports_.push_back({id, success, unchanged, seen, lines});
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
  }

  // Has to be called before the report it is meant to catch; a worker already past its wait is not
  // stopped.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    // The worker and the test thread wait on the same condition variable for different things, so
    // waking just one could wake the wrong one.
    changed_.notify_all();
  }
  // The reports so far once there are n of them; gives up after a long while so that a
  // broken worker fails the test instead of hanging it.
  std::vector<Report> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The result may hold fewer than n reports after a time-out, so callers check its size before
    // they index it.
    changed_.wait_for(lock, std::chrono::minutes(3), [&] { return reports_.size() >= n; });
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  bool held_ = false;
};

void ExpectSameTask(const Queued& got, const Queued& queued) {
  EXPECT_EQ(got.id, queued.id);
  EXPECT_EQ(got.srcLang, queued.srcLang);
  EXPECT_EQ(got.dstLang, queued.dstLang);
  EXPECT_TRUE(got.image == queued.image) << "image bytes differ";
  EXPECT_EQ(got.rect.left, queued.rect.left);
  EXPECT_EQ(got.rect.top, queued.rect.top);
  EXPECT_EQ(got.rect.right, queued.rect.right);
  EXPECT_EQ(got.rect.bottom, queued.rect.bottom);
}

// Where `needle` starts in the log, or npos.
std::size_t At(const std::string& log, const std::string& needle) { return log.find(needle); }

class TranslatorWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring det = kr::ExeDir() + L"\\resource\\models\\det.enc";
    ASSERT_NE(GetFileAttributesW(det.c_str()), INVALID_FILE_ATTRIBUTES)
        << "no OCR models beside the test executable: build the models target";
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    mark_ = test::LogFile::Instance().Mark();
  }
  void TearDown() override {
    // The order matters: a worker still held in its report could not leave its thread, and Uninit
    // waits for that thread to end.
    recorder_.Release();
    translator_.Uninit();
    EXPECT_EQ(Log().find(test::kAppSecret),
              std::string::npos)
        << "the secret reached the log";
  }
  std::string Log() { return test::LogFile::Instance().Since(mark_); }

  Queued Task(int id, int src, int dst, const std::string& image,
              RECT rect = {0, 0, kWidth, kHeight}) {
    return Queued{id, src, dst, image, rect};
  }
  // The translator gets a frame of its own, moved in.
  bool Do(const Queued& t) {
    return translator_.Do(t.id, t.srcLang, t.dstLang, Frame(t.image, t.rect));
  }

  // Declared before translator_, so it is destroyed after it and the callback pointer stays valid
  // for as long as the translator lives.
  Recorder recorder_;
  Translator translator_;
  std::size_t mark_ = 0;
};

TEST_F(TranslatorWorker, HoldsThreeWaitingTasksBesideTheOneInWork) {
  recorder_.Hold();
  translator_.Init(&recorder_);
  std::vector<Queued> queued;
  for (int id = 1; id <= 4; ++id) queued.push_back(Task(id, 2, 0, BlankFrame()));
  ASSERT_TRUE(Do(queued[0]));
  ASSERT_EQ(recorder_.WaitFor(1).size(), 1u);  // task 1 is in work, held in its report

  for (int i = 1; i < 4; ++i) EXPECT_TRUE(Do(queued[i])) << "task " << queued[i].id;
  EXPECT_FALSE(Do(Task(5, 2, 0, BlankFrame())));
  // A refused frame stays with the caller, whole.
  Frame refused(RenderFrame(L"HELLO"), RECT{0, 0, kWidth, kHeight});
  const std::string pixels = refused.pixels;
  EXPECT_FALSE(translator_.Do(6, 2, 0, std::move(refused)));
  EXPECT_TRUE(refused.pixels == pixels) << "a refused frame was taken";
  EXPECT_EQ(refused.Width(), kWidth);
  EXPECT_EQ(test::CountOf(Log(), "[Translator::Do] translate queue full"), 2) << Log();

  recorder_.Release();
  std::vector<Report> reports = recorder_.WaitFor(4);
  ASSERT_EQ(reports.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].id, queued[i].id);
    EXPECT_TRUE(reports[i].success);
    EXPECT_FALSE(reports[i].unchanged);
    EXPECT_TRUE(reports[i].lines.empty());
    ExpectSameTask(reports[i].task, queued[i]);
  }
  // The queue has room again.
  EXPECT_TRUE(Do(Task(7, 2, 0, BlankFrame())));
  reports = recorder_.WaitFor(5);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[4].id, 7);
  EXPECT_TRUE(test::TranslateRequests().empty()) << "frames without text are not translated";
}

TEST_F(TranslatorWorker, ReportsEveryFrameInOrderWithItsOutcome) {
  translator_.Init(&recorder_);
  const RECT rect = {100, 200, 100 + kWidth, 200 + kHeight};  // a region off the origin
  const std::vector<Queued> queued = {
      Task(21, 2, 0, RenderFrame(L"HELLO WORLD"), rect),
      Task(22, 2, 0, RenderFrame(L"HELLO WORLD"), rect),  // same text: unchanged
      Task(23, 2, 0, BlankFrame(), rect),                  // no text
      Task(24, 2, 4, RenderFrame(L"GOOD MORNING"), rect),
  };
  ASSERT_TRUE(Do(queued[0]));
  ASSERT_TRUE(Do(queued[1]));
  ASSERT_TRUE(Do(queued[2]));
  recorder_.WaitFor(1);
  ASSERT_TRUE(Do(queued[3]));
  std::vector<Report> reports = recorder_.WaitFor(4);
  ASSERT_EQ(reports.size(), 4u) << Log();
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(queued[i].id);
    EXPECT_EQ(reports[i].id, queued[i].id);
    EXPECT_TRUE(reports[i].success);
    ExpectSameTask(reports[i].task, queued[i]);
  }
  const struct {
    bool unchanged;
    const char* words[2];  // expected in the recognised text; null = no line
    const char* prefix;    // the stand-in's translation starts with it
  } expected[] = {
      {false, {"HELLO", "WORLD"}, "zh-CHS:"},
      {true, {nullptr, nullptr}, nullptr},
      {false, {nullptr, nullptr}, nullptr},
      {false, {"GOOD", "MORNING"}, "ja:"},
  };
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(queued[i].id);
    EXPECT_EQ(reports[i].unchanged, expected[i].unchanged);
    if (expected[i].words[0] == nullptr) {
      EXPECT_TRUE(reports[i].lines.empty());
      continue;
    }
    ASSERT_EQ(reports[i].lines.size(), 1u);
    const TranslatorResult& line = reports[i].lines[0];
    for (const char* word : expected[i].words) {
      EXPECT_NE(line.text.find(word), std::string::npos) << line.text;
    }
    EXPECT_EQ(line.srcLang, queued[i].srcLang);
    EXPECT_EQ(line.dstLang, queued[i].dstLang);
    EXPECT_FALSE(line.vertical);
    EXPECT_EQ(line.box.left, 0);
    EXPECT_EQ(line.box.top, 0);
    EXPECT_EQ(line.box.right, kWidth);
    EXPECT_EQ(line.box.bottom, kHeight);
    EXPECT_EQ(line.translation, kr::ToUnicodeW(expected[i].prefix + line.text));
    sent.push_back(line.text);
  }
  // One request per translated frame, carrying its text and a final line feed.
  nlohmann::json requests = test::TranslateRequests();
  ASSERT_EQ(requests.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::string body = requests[i].value("body", "");
    std::string q = body.substr(0, body.find('&'));
    EXPECT_EQ(q.substr(q.size() - 3), "%0A") << q;
  }
}

// A held text arrives as the same pixels twice a second: the repeat of an unchanged or empty
// frame is reported as that frame was, without the recogniser reading it again; other pixels,
// another size or a reset read it anew.
TEST_F(TranslatorWorker, RepeatedPixelsAreNotReadAgain) {
  translator_.Init(&recorder_);
  const RECT rect = {0, 0, kWidth, kHeight};
  const std::string hello = RenderFrame(L"HELLO WORLD");
  std::string moved = hello;
  moved[moved.size() / 2] = static_cast<char>(moved[moved.size() / 2] ^ 0x40);
  struct Step {
    std::string image;
    RECT rect;
    bool reset;  // Reset before this frame
    int read;    // frames read once it is reported
    bool unchanged;
    size_t lines;
  };
  const Step steps[] = {
      {hello, rect, false, 1, false, 1},
      {hello, rect, false, 2, true, 0},   // same text, read: unchanged
      {hello, rect, false, 2, true, 0},   // same pixels: not read
      {hello, rect, false, 2, true, 0},
      {moved, rect, false, 3, true, 0},   // one pixel differs: read
      {BlankFrame(), rect, false, 4, false, 0},
      {BlankFrame(), rect, false, 4, false, 0},  // the empty frame repeated: not read
      {BlankFrame(), RECT{0, 0, kHeight, kWidth}, false, 5, false, 0},  // same bytes, turned
      {BlankFrame(), rect, true, 6, false, 0},  // after a reset
  };
  int id = 40;
  size_t n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(id);
    if (step.reset) translator_.Reset();
    ASSERT_TRUE(Do(Task(id++, 2, 0, step.image, step.rect)));
    std::vector<Report> reports = recorder_.WaitFor(++n);
    ASSERT_EQ(reports.size(), n) << Log();
    EXPECT_TRUE(reports.back().success);
    EXPECT_EQ(reports.back().unchanged, step.unchanged);
    EXPECT_EQ(reports.back().lines.size(), step.lines);
    EXPECT_EQ(translator_.FramesRead(), step.read);
  }
}

TEST_F(TranslatorWorker, ReportsAFailedTranslationWithItsLinesUntranslated) {
  test::AddApiScenario({{"preset", "http_500"}});
  translator_.Init(&recorder_);
  ASSERT_TRUE(Do(Task(31, 2, 0, RenderFrame(L"HELLO WORLD"))));
  std::vector<Report> reports = recorder_.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, 31);
  EXPECT_FALSE(reports[0].success);
  EXPECT_FALSE(reports[0].unchanged);
  ASSERT_EQ(reports[0].lines.size(), 1u);
  EXPECT_NE(reports[0].lines[0].text.find("HELLO"), std::string::npos);
  EXPECT_TRUE(reports[0].lines[0].translation.empty());
  const std::string log = Log();
  const std::size_t status = At(log,
                                "[TranslationClient::TranslateOnceYoudao] translate request "
                                "failed response code 500");
  const std::size_t once =
      At(log, "[TranslationClient::TranslateYoudao] TranslateOnceYoudao failed for \"");
  const std::size_t task = At(log, "[Translator::TaskTh] Translate failed");
  ASSERT_NE(status, std::string::npos) << log;
  ASSERT_NE(once, std::string::npos) << log;
  ASSERT_NE(task, std::string::npos) << log;
  EXPECT_LT(status, once);
  EXPECT_LT(once, task);
}

// Index 6 is accepted for translation but has no recognition model, so the task fails before a
// request could be made. The worker has to survive that and serve the next task.
TEST_F(TranslatorWorker, ALanguageWithoutModelFailsAndTheNextTaskWorks) {
  translator_.Init(&recorder_);
  ASSERT_TRUE(Do(Task(41, 6, 0, RenderFrame(L"HELLO WORLD"))));
  std::vector<Report> reports = recorder_.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, 41);
  EXPECT_FALSE(reports[0].success);
  EXPECT_FALSE(reports[0].unchanged);
  EXPECT_TRUE(reports[0].lines.empty());
  std::string log = Log();
  const char* inOrder[] = {
      "[Translator::OCRCreate] src lang 6 is not supported",
      "[Translator::OCROnnx] OCRCreate failed", "[Translator::OCR] OCROnnx failed",
      "[Translator::TaskTh] OCR failed for task id 41",
  };
  std::size_t from = 0;
  for (const char* text : inOrder) {
    // Searching from the previous hit makes the order of the entries part of the check.
    std::size_t at = log.find(text, from);
    ASSERT_NE(at, std::string::npos) << text << "\n" << log;
    from = at;
  }

  ASSERT_TRUE(Do(Task(42, 2, 0, RenderFrame(L"HELLO WORLD"))));
  reports = recorder_.WaitFor(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].id, 42);
  EXPECT_TRUE(reports[1].success);
  ASSERT_EQ(reports[1].lines.size(), 1u);
  EXPECT_NE(reports[1].lines[0].translation.find(L"zh-CHS:"), std::wstring::npos);
}

// The server's paragraph_parse flag, as "/config/get" delivers it.
void SetParagraphParse(bool on) {
  // trans_config is a string that itself holds JSON, so the object is dumped once here and again
  // as part of the reply.
  nlohmann::json trans = {{"precise_ocr", "0"}, {"vertical_ocr", "0"}, {"paragraph_parse", on}};
  nlohmann::json reply = {{"code", 0},
                          {"msg", ""},
                          {"data", {{"config", {{"trans_config", trans.dump()}}}}}};
  // ConfigManager is one instance for the whole program, so a test that turns the flag on has to
  // turn it off again.
  ConfigManager::Instance()->ParseConfig(reply.dump());
}

// The OCR step gives one line per frame; grouping hands a single line back as it is.
TEST_F(TranslatorWorker, GroupingKeepsTheFramesSingleLine) {
  SetParagraphParse(true);
  ASSERT_TRUE(ConfigManager::Instance()->GetParagraphParse());
  translator_.Init(&recorder_);  // the worker reads the flag when it starts
  ASSERT_TRUE(Do(Task(51, 2, 0, RenderFrame(L"HELLO WORLD"))));
  std::vector<Report> reports = recorder_.WaitFor(1);
  translator_.Uninit();
  // Reset before the assertions below, because a failed ASSERT_ would leave the test at once and
  // the flag would stay on for later tests.
  SetParagraphParse(false);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].success);
  ASSERT_EQ(reports[0].lines.size(), 1u);
  const TranslatorResult& line = reports[0].lines[0];
  EXPECT_NE(line.text.find("HELLO"), std::string::npos) << line.text;
  EXPECT_EQ(line.box.right, kWidth);
  EXPECT_EQ(line.box.bottom, kHeight);
  EXPECT_EQ(line.translation, kr::ToUnicodeW("zh-CHS:" + line.text));
}

// A new engine has no stored text, so the first frame it sees is new even when an earlier
// engine saw the same text: "unchanged" tells whether the engine was kept or built anew.
TEST_F(TranslatorWorker, BuildsTheEngineAnewOnlyWhenTheLanguageChanges) {
  translator_.Init(&recorder_);
  const std::string frame = RenderFrame(L"HELLO WORLD");
  const struct {
    int srcLang;
    bool success;
    bool unchanged;
    const char* why;
  } steps[] = {
      {0, true, false, "first engine"},
      {0, true, true, "same language: kept"},
      {1, true, false, "another language"},
      {1, true, true, "kept"},
      {0, true, false, "back to 0: built anew"},
      {2, true, false, "another language"},
      {6, false, false, "no model: the engine of 2 is gone and none is built"},
      {2, true, false, "built anew after the failed build"},
      {2, true, true, "kept"},
  };
  int id = 100;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    ++id;
    ASSERT_TRUE(Do(Task(id, step.srcLang, 2, frame)));
    std::vector<Report> reports = recorder_.WaitFor(static_cast<std::size_t>(id - 100));
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(id - 100));
    const Report& r = reports.back();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.success, step.success);
    EXPECT_EQ(r.unchanged, step.unchanged);
    EXPECT_EQ(r.lines.size(), step.success && !step.unchanged ? 1u : 0u);
  }
}

// The engine goes with the worker: left to the Translator's destructor, a Translator that lives
// as long as the process (the result window's) frees it in the static destruction at exit.
TEST_F(TranslatorWorker, StoppingReleasesTheEngine) {
  translator_.Init(&recorder_);
  ASSERT_TRUE(Do(Task(61, 2, 0, RenderFrame(L"HELLO WORLD"))));
  const std::vector<Report> reports = recorder_.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].lines.size(), 1u) << "the engine read the frame";
  translator_.Uninit();
  EXPECT_FALSE(translator_.HasEngine());
}

// A static one-character text is translated once: the later frames, moved so that their
// pixels differ and the engine has to decide, are unchanged.
TEST_F(TranslatorWorker, OneCharacterTextIsTranslatedOnce) {
  translator_.Init(&recorder_);
  const struct {
    int srcLang;
    const wchar_t* text;
  } cases[] = {{2, L"A"}, {0, L"\x662F"}};  // 是
  int id = 200;
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.srcLang);
    const int first = id + 1;
    for (int left : {12, 60, 12, 150}) {
      ++id;
      ASSERT_TRUE(Do(Task(id, c.srcLang, 4, RenderFrame(c.text, left))));
      ASSERT_EQ(recorder_.WaitFor(static_cast<std::size_t>(id - 200)).size(),
                static_cast<std::size_t>(id - 200));
    }
    const std::vector<Report> reports = recorder_.WaitFor(static_cast<std::size_t>(id - 200));
    for (int i = first; i <= id; ++i) {
      const Report& r = reports[static_cast<std::size_t>(i - 201)];
      EXPECT_TRUE(r.success) << i;
      EXPECT_EQ(r.unchanged, i != first) << i;
      EXPECT_EQ(r.lines.size(), i == first ? 1u : 0u) << i;
    }
    const Report& read = reports[static_cast<std::size_t>(first - 201)];
    ASSERT_EQ(read.lines.size(), 1u);
    EXPECT_EQ(kr::ToUnicodeW(read.lines[0].text), c.text);
    ++requests;
    EXPECT_EQ(test::TranslateRequests().size(), requests) << Log();
  }
}

// Traditional Chinese has a recogniser of its own: 覽 and 項 are not in the simplified one's
// key list, which read this line as "目".
TEST_F(TranslatorWorker, TraditionalChineseIsReadWithItsOwnRecogniser) {
  translator_.Init(&recorder_);
  const std::wstring text = L"\x700F\x89BD\x9805\x76EE";  // 瀏覽項目
  ASSERT_TRUE(Do(Task(301, 1, 2, RenderFrame(text))));
  const std::vector<Report> reports = recorder_.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].lines.size(), 1u);
  EXPECT_EQ(kr::ToUnicodeW(reports[0].lines[0].text), text);
}

// Uninit has to return after the worker has ended, since the log is read right behind it and must
// already hold the "out" line. A worker stopped right after its start still writes both lines.
TEST(TranslatorLifecycle, StartsAndStopsOnce) {
  struct Case {
    const char* note;
    int inits;
    bool waitUntilIdle;  // stop only after the worker is waiting for tasks
    int threadLines;     // "task thread in" and "task thread out" lines each
  };
  const Case cases[] = {
      {"stop without start does nothing", 0, false, 0},
      {"stop right after the start", 1, false, 1},
      {"stop while the worker waits for tasks", 1, true, 1},
      {"a second start changes nothing", 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::size_t mark = test::LogFile::Instance().Mark();
    // Declared before the translator, so that it outlives it.
    Recorder recorder;
    Translator translator;
    for (int i = 0; i < c.inits; ++i) translator.Init(&recorder);
    if (c.waitUntilIdle) {
      // Polls for the worker's first line, up to 2000 times with 5 ms pauses, about 10 seconds.
      // Running out is not reported here; the count of "in" lines below would then fail.
      for (int i = 0; i < 2000 && test::CountOf(test::LogFile::Instance().Since(mark),
                                                 "task thread in") == 0;
           ++i) {
        Sleep(5);
      }
    }
    translator.Uninit();
    translator.Uninit();  // a second stop finds no callback and does nothing
    const std::string log = test::LogFile::Instance().Since(mark);
    EXPECT_EQ(test::CountOf(log, "[Translator::TaskTh] task thread in"), c.threadLines) << log;
    EXPECT_EQ(test::CountOf(log, "[Translator::TaskTh] task thread out"), c.threadLines) << log;
    // Two calls of Init give one warning and still one pair of thread lines, so the second call
    // starts no further worker.
    EXPECT_EQ(test::CountOf(log, "[Translator::Init] translator is already inited"),
              c.inits > 1 ? c.inits - 1 : 0)
        << log;
    // Waiting for 0 reports returns at once; no task was queued, so there must be none.
    EXPECT_TRUE(recorder.WaitFor(0).empty());
  }
}

}  // namespace
