// Loading through the model reader and the whole pipeline on tiny networks.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "logic/ocr/db_net.h"
#include "logic/ocr/model_key.h"
#include "logic/ocr/my_encrypted_data_reader.h"
#include "logic/ocr/ocr_lite.h"
#include "logic/ocr/ocr_lite_caller.h"
#include "test_files.h"
#include "tiny_models.h"

namespace {

using ocr_test::ScrambleWithModelKey;
using ocr_test::WriteFile;
using ocr_test::WriteText;

// A fresh, writable copy on each call, so a callee that alters the vector it is given leaves
// kModelKey and the other tests' keys as they were.
std::vector<unsigned> ModelKey() { return {std::begin(kModelKey), std::end(kModelKey)}; }

// Paths of one set of files on disk, not their contents.
struct Files {
  std::string det, rec, keys;
};

// The files are written by the first call and kept in a function-local static, so later calls only
// return the paths. The tests share them, so none may write to these names again.
const Files& TinyFiles() {
  static const Files files = [] {
    Files f;
    f.det = WriteFile("tiny_det.enc", ScrambleWithModelKey(ocr_test::TinyDetModel()));
    f.rec = WriteFile("tiny_rec.enc", ScrambleWithModelKey(ocr_test::TinyRecModel()));
    std::string keys;
    // Keys k0 to k3999, one per line. The all_present case of InitModelsResults looks for
    // size(4000) in the log, so the two numbers must change together.
    for (int i = 0; i < 4000; ++i) keys += "k" + std::to_string(i) + "\n";
    f.keys = WriteText("tiny_keys.txt", keys);
    return f;
  }();
  return files;
}

// Collects the log lines of one test.
class LogCapture {
 public:
  // The old default logger is saved in the initialiser list, before the body replaces it.
  LogCapture() : previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    // Level name, then message: "txt file not found" logged as a warning comes out as "warning txt
    // file not found", the form the load cases search for.
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    // A new spdlog logger starts at info, which would drop debug lines before they reach the sink.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  // The sink refers to the stream member. The destructor body runs before members are destroyed,
  // so the default logger no longer points at this sink when the stream goes.
  ~LogCapture() { spdlog::set_default_logger(previous); }
  std::string text() const { return stream.str(); }

 private:
  std::ostringstream stream;
  std::shared_ptr<spdlog::logger> previous;
};

TEST(ModelLoading, ScrambledStreamLoadsThroughTheReader) {
  const std::vector<unsigned char> plain = ocr_test::TinyDetModel();
  const std::string path = WriteFile("load_det.enc", ScrambleWithModelKey(plain));
  std::vector<unsigned> key = ModelKey();
  {
    MyEncryptedDataReader reader(path.c_str(), key);
    // Sixteen bytes more than the file holds, so the read must return the count it really
    // delivered and not the count asked for.
    std::vector<unsigned char> got(plain.size() + 16);
    EXPECT_EQ(reader.read(got.data(), got.size()), plain.size());
    got.resize(plain.size());
    EXPECT_EQ(got, plain);
  }
  ncnn::Net net;
  // A new reader, because the one above has already been read to its end.
  MyEncryptedDataReader reader(path.c_str(), key);
  ASSERT_EQ(net.load_param_bin(reader), 0);
  // Param and weights lie one after the other in a single stream: load_model goes on where
  // load_param_bin stopped, so these two calls can't be swapped or given separate readers.
  ASSERT_EQ(net.load_model(reader), 0);
  ASSERT_EQ(net.input_indexes().size(), 1u);
  ASSERT_EQ(net.output_indexes().size(), 1u);
  // Read back with a wrong key, the same file is rejected.
  std::vector<unsigned> wrong = {kReaderPermutation[1]};
  ncnn::Net other;
  MyEncryptedDataReader bad(path.c_str(), wrong);
  EXPECT_NE(other.load_param_bin(bad), 0);
}

// The detector feeds blob 0, not the input layer's blob: with a network whose output is blob 0,
// the fed matrix comes back as the map itself. A white frame's first channel normalises to
// about 2.25, above the threshold everywhere, so it reads as one box; run through the network
// (blob 0 being its input) the same frame holds no text.
TEST(ModelLoading, DetectorFeedsBlobZero) {
  const cv::Mat white(64, 192, CV_8UC3, cv::Scalar(255, 255, 255));
  // Source and target sizes are equal and both ratios are 1, so scaling plays no part in the
  // number of boxes.
  const ScaleParam s{192, 64, 192, 64, 1.f, 1.f};
  struct Case {
    const char* name;
    ocr_test::Blobs blobs;
    size_t boxes;
  };
  // With blob 0 as input, the white frame's 2.25 is multiplied by the weight -2 to give -4.5, and
  // the sigmoid turns that into about 0.01, far under both 0.4 and 0.6: no box. With blob 0 as
  // output, the 2.25 itself is taken as the map and one box covers the frame.
  const Case cases[] = {
      {"input_is_blob_0", {0, 1, 2}, 0},
      {"output_is_blob_0", {1, 2, 0}, 1},
  };
  // These models are written without ScrambleWithModelKey, so they are read with an empty key.
  std::vector<unsigned> key;
  for (const Case& c : cases) {
    const std::string path =
        WriteFile(std::string("blobs_") + c.name + ".bin", ocr_test::ConvSigmoidModel(
                                                                {-2.f, 0.f, 0.f}, 0.f, c.blobs));
    DbNet db;
    MyEncryptedDataReader reader(path.c_str(), key);
    ASSERT_EQ(db.net.load_param_bin(reader), 0) << c.name;
    ASSERT_EQ(db.net.load_model(reader), 0) << c.name;
    testing::internal::CaptureStdout();
    const std::vector<TextBox> boxes = db.getTextBoxes(white, s, 0.6f, 0.4f, 2.2f);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.size(), c.boxes) << c.name;
  }
}

TEST(ModelLoading, InitModelsResults) {
  const Files& f = TinyFiles();
  // The failure cases rely on these two names not existing in the temporary directory, so no test
  // may create them.
  const std::string missing = (ocr_test::TempDir() / "missing.enc").string();
  const std::string noKeys = (ocr_test::TempDir() / "missing_keys.txt").string();
  struct Case {
    const char* name;
    std::string det, rec, keys;
    bool ok;
    const char* stdoutHas;
    const char* logHas;
  };
  const std::vector<Case> cases = {
      {"all_present", f.det, f.rec, f.keys, true, "Init Models Success!\n", "info keys size(4000)"},
      {"det_missing", missing, f.rec, f.keys, false, "--- Init DbNet ---\n# -1  -1", ""},
      {"rec_missing", f.det, missing, f.keys, false, "--- Init CrnnNet ---\n# -1  -1", ""},
      {"keys_missing", f.det, f.rec, noKeys, false, "--- Init CrnnNet ---\n",
       "warning txt file not found"},
  };
  for (const Case& c : cases) {
    // One capture per case, made before initModels runs, so a line logged by an earlier case can't
    // satisfy this one.
    LogCapture log;
    std::vector<unsigned> key = ModelKey();
    OcrLiteCaller ocr;
    testing::internal::CaptureStdout();
    const bool ok = ocr.initModels(c.det.c_str(), c.rec.c_str(), c.keys.c_str(), key, "cn");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << c.name;
    // rfind with position 0 can match only at the very start, which makes this a prefix test. It
    // holds for failed loads too, as both headings come before the detector file is tried.
    EXPECT_EQ(out.rfind("=====Init Models=====\n--- Init DbNet ---\n", 0), 0u) << c.name << out;
    EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << c.name << ": " << out;
    // Checked in both directions: a load that fails must not print the success line.
    EXPECT_EQ(out.find("Init Models Success!") != std::string::npos, c.ok) << c.name;
    EXPECT_NE(log.text().find(c.logHas), std::string::npos) << c.name << ": " << log.text();
  }
}

// A white B, G, R frame with dark bars.
std::vector<unsigned char> Frame(int w, int h, const std::vector<cv::Rect>& bars,
                                 cv::Scalar color = cv::Scalar(0, 0, 0)) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const cv::Rect& r : bars) cv::rectangle(img, r, color, cv::FILLED);
  // The pixels are copied out because img frees them on return. A newly created Mat has no gaps
  // between rows, so one range covers it: 800 x 100 x 3 = 240000 bytes.
  return std::vector<unsigned char>(img.data, img.data + img.total() * 3);
}

// GoogleTest builds a new fixture for each test, so each starts with an engine that has no stored
// text. If SetUp's assertion fails, the test body is not run.
class TinyPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    const Files& f = TinyFiles();
    std::vector<unsigned> key = ModelKey();
    testing::internal::CaptureStdout();
    ok = ocr.initModels(f.det.c_str(), f.rec.c_str(), f.keys.c_str(), key, "cn");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
  }
  // The frame is taken by value because detect gets a writable pointer: a caller can pass the same
  // const frame twice and be sure that both calls start from equal pixels. GoogleTest allows one
  // stdout capture at a time, so callers must not have one open.
  OcrResult Detect(std::vector<unsigned char> frame, int w, int h, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    OcrResult r = ocr.detect(frame.data(), w, h, 0, 64, 0.6f, 0.4f, 2.2f);
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
  }
  OcrLiteCaller ocr;
  bool ok = false;
};

// In a frame 100 high, kTop fills rows 12 to 25 and kBottom rows 70 to 83. The 44 white rows
// between keep them two separate lines.
const cv::Rect kTop(100, 12, 400, 14);
const cv::Rect kBottom(200, 70, 400, 14);

TEST_F(TinyPipeline, ProgressLinesOfOneFrame) {
  std::string out;
  Detect(Frame(800, 100, {kTop}), 800, 100, &out);
  // The expected text is cut where a time is printed, since those digits vary from run to run. The
  // height 100 goes to 96, hence the ratio 0.960000.
  const char* const expected[] = {
      "=====Start detect=====ScaleParam(sw:800,sh:100,dw:800,dh:96,1.000000,0.960000)"
      "---------- step: dbNet getTextBoxes ----------start resize cvmat\n"
      "start trans to ncnn mat\nstart dbnet infer\nTextBoxesSize(1)dbNetTime(",
      "ms)---------- step: crnnNet getTextLine ----------=====End detect=====FullDetectTime(",
  };
  size_t at = 0;
  for (const char* part : expected) {
    // Each search starts from the previous match, so the parts must also appear in this order.
    at = out.find(part, at);
    ASSERT_NE(at, std::string::npos) << "missing: " << part << "\nin: " << out;
  }
  // The total time closes the output, with no newline after it.
  EXPECT_EQ(out.substr(out.size() - 3), "ms)");
}

// Lines are joined with one space for the languages written with spaces, else directly; the
// change decision still sees only the characters.
TEST(TinyPipelineLang, LinesJoinedPerLanguage) {
  const Files& f = TinyFiles();
  auto topFrame = Frame(800, 100, {kTop});
  auto bottomFrame = Frame(800, 100, {kBottom});
  auto bothFrame = Frame(800, 100, {kTop, kBottom});
  struct Case {
    const char* lang;
    const char* separator;
  };
  const Case cases[] = {{"cn", ""}, {"ja", ""}, {"th", ""}, {"fr", " "}, {"kr", " "}, {"ru", " "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    std::vector<unsigned> key = ModelKey();
    // Two engines on the same files: single reads the one-bar frames to give the expected halves,
    // so that the two-bar frame is the first that ocr sees and its change result owes nothing to
    // them.
    OcrLiteCaller single, ocr;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(single.initModels(f.det.c_str(), f.rec.c_str(), f.keys.c_str(), key, c.lang));
    ASSERT_TRUE(ocr.initModels(f.det.c_str(), f.rec.c_str(), f.keys.c_str(), key, c.lang));
    const std::string top =
        single.detect(topFrame.data(), 800, 100, 0, 64, 0.6f, 0.4f, 2.2f).text;
    const std::string bottom =
        single.detect(bottomFrame.data(), 800, 100, 0, 64, 0.6f, 0.4f, 2.2f).text;
    const OcrResult both = ocr.detect(bothFrame.data(), 800, 100, 0, 64, 0.6f, 0.4f, 2.2f);
    const OcrResult again = ocr.detect(bothFrame.data(), 800, 100, 0, 64, 0.6f, 0.4f, 2.2f);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(both.unchanged, 0);
    EXPECT_EQ(both.text, top + c.separator + bottom);
    // The stored characters hold no separator: the same frame again is unchanged.
    size_t stored = 0;
    // Bytes are summed rather than entries counted, since one key such as "k12" is several bytes
    // long. A stored space would make the sum one larger than the two halves.
    for (const std::string& ch : ocr.engine->lastChars) stored += ch.size();
    EXPECT_EQ(stored, top.size() + bottom.size());
    EXPECT_EQ(again.unchanged, 1);
    EXPECT_EQ(again.text, both.text);
  }
}

TEST_F(TinyPipeline, FrameSequenceAndChangeDecision) {
  const auto two = Frame(800, 100, {kTop, kBottom});
  OcrResult first = Detect(two, 800, 100);
  EXPECT_EQ(first.unchanged, 0);
  ASSERT_FALSE(first.text.empty());
  EXPECT_EQ(ocr.engine->lastScore, 0.f);  // the first frame keeps the score at 0
  OcrResult again = Detect(two, 800, 100);
  EXPECT_EQ(again.unchanged, 1);
  EXPECT_EQ(again.text, first.text);
  // A white frame: no characters, so G = 0 and the frame is new with empty text.
  OcrResult blank = Detect(Frame(800, 100, {}), 800, 100);
  EXPECT_EQ(blank.unchanged, 0);
  EXPECT_EQ(blank.text, "");
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(ocr.engine->lastScore));
  // The comparison is with the frame just before, here the blank one, so text seen two frames
  // earlier counts as new again.
  OcrResult back = Detect(two, 800, 100);
  EXPECT_EQ(back.unchanged, 0);
  EXPECT_EQ(back.text, first.text);
}

TEST_F(TinyPipeline, StoredBytesKeepTheirOrder) {
  // Detection sees the first stored byte only: dark in byte 0 is text, dark in byte 2 is not.
  OcrResult firstByte = Detect(Frame(800, 100, {kTop}, cv::Scalar(0, 255, 255)), 800, 100);
  EXPECT_FALSE(firstByte.text.empty());
  // A second engine, so that this result is a first frame and does not depend on the text stored
  // just above.
  OcrLiteCaller other;
  std::vector<unsigned> key = ModelKey();
  const Files& f = TinyFiles();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(other.initModels(f.det.c_str(), f.rec.c_str(), f.keys.c_str(), key, "cn"));
  auto lastByteFrame = Frame(800, 100, {kTop}, cv::Scalar(255, 255, 0));
  OcrResult lastByte =
      other.detect(lastByteFrame.data(), 800, 100, 0, 64, 0.6f, 0.4f, 2.2f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lastByte.unchanged, 0);
  EXPECT_EQ(lastByte.text, "");
}

TEST_F(TinyPipeline, TallBoxIsTurnedAndDropped) {
  // 12 wide and 160 high. The bar is as dark as those that do give text, so its shape is what
  // leaves the result empty.
  OcrResult tall = Detect(Frame(300, 200, {cv::Rect(100, 20, 12, 160)}), 300, 200);
  EXPECT_EQ(tall.unchanged, 0);
  EXPECT_EQ(tall.text, "");
}

// The detector looks again at twice the scale only at a small frame whose boxes are all low
// in its input, or which has none; the boxes of that look are the ones read.
TEST_F(TinyPipeline, CloserLookAtSmallTextInSmallFrames) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<cv::Rect> bars;
    // Width and height of the detector's input for each look, in the order they are run.
    std::vector<cv::Size> inputs;
  };
  // 200 x 21 brought to height 64 is 609.5 wide, and 608 is the multiple of 32 below it; the
  // second look doubles both sides. At that scale the 2-pixel bar is about 6 high and the 13-pixel
  // one about 40, so only the thin one calls for another look. In the 800 x 60 band a 4-pixel bar
  // stays about 4 high, yet the frame is not small and one look is enough.
  const std::vector<Case> cases = {
      {"thin bar, small frame", 200, 21, {cv::Rect(20, 9, 150, 2)}, {{608, 64}, {1216, 128}}},
      {"no text, small frame", 200, 21, {}, {{608, 64}, {1216, 128}}},
      {"thick bar, small frame", 200, 21, {cv::Rect(20, 4, 150, 13)}, {{608, 64}}},
      {"thin bar, subtitle band", 800, 60, {cv::Rect(100, 28, 600, 4)}, {{832, 64}}},
  };
  for (const Case& c : cases) {
    std::string out;
    Detect(Frame(c.w, c.h, c.bars), c.w, c.h, &out);
    const OcrStageTimes& t = ocr.engine->lastTimes;
    EXPECT_EQ(t.detSizes, c.inputs) << c.name;
    size_t looks = 0;
    for (size_t at = out.find("start dbnet infer"); at != std::string::npos;
         at = out.find("start dbnet infer", at + 1)) {
      ++looks;
    }
    // The recorded sizes are checked against the inferences actually announced in the output.
    EXPECT_EQ(looks, c.inputs.size()) << c.name;
    // each bar is read as one line, from the look that was kept
    EXPECT_EQ(t.cropSizes.size(), c.bars.size()) << c.name;
  }
}

// The same frame goes to both engines: if the stored text were shared, the second would report it
// as unchanged.
TEST_F(TinyPipeline, EnginesKeepSeparateStoredTexts) {
  OcrResult a = Detect(Frame(800, 100, {kTop, kBottom}), 800, 100);
  ASSERT_FALSE(a.text.empty());
  OcrLiteCaller other;
  std::vector<unsigned> key = ModelKey();
  const Files& f = TinyFiles();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(other.initModels(f.det.c_str(), f.rec.c_str(), f.keys.c_str(), key, "cn"));
  auto frame = Frame(800, 100, {kTop, kBottom});
  OcrResult b = other.detect(frame.data(), 800, 100, 0, 64, 0.6f, 0.4f, 2.2f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.unchanged, 0);  // new engine: first frame, whatever the other one stored
  EXPECT_EQ(b.text, a.text);
}

}  // namespace
