// The engine on the real models, over subtitle bands rendered from Debian's fonts at build time.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "logic/languages.h"
#include "logic/ocr/crnn_net.h"
#include "logic/ocr/image_file.h"
#include "logic/ocr/model_key.h"
#include "logic/ocr/ocr_lite_caller.h"
#include "bands_dir.h"

namespace {

using ocr_test::BandsDir;
using ocr_test::FindDir;

std::string ModelsDir() {
  return FindDir("ZAVORA_OCR_MODELS", "resource/models", OCR_MODELS_DIR, "det.enc");
}

struct Band {
  std::string file, lang, text;
};

std::vector<Band> Manifest() {
  std::vector<Band> bands;
  std::ifstream f(BandsDir() + "/manifest.tsv", std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream row(line);
    Band b;
    std::string lines;
    if (std::getline(row, b.file, '\t') && std::getline(row, b.lang, '\t') &&
        std::getline(row, b.text, '\t')) {
      bands.push_back(b);
    }
  }
  return bands;
}

// UTF-8 to code points, by default without spaces: the recognisers do not all emit word gaps.
std::vector<char32_t> CodePoints(const std::string& s, bool keepSpaces = false) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (keepSpaces || cp != U' ') out.push_back(cp);
  }
  return out;
}

int Distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

class Engine {
 public:
  explicit Engine(const std::string& code) {
    const Language* files = LanguageByCode(code);
    if (!files || !files->ocrFolder) return;
    const std::string dir = ModelsDir();
    const std::string det = dir + "/det.enc";
    const std::string rec = dir + "/" + files->ocrFolder + "/rec.enc";
    const std::string keys = dir + "/" + files->ocrFolder + "/keys.txt";
    std::vector<unsigned> key(std::begin(kModelKey), std::end(kModelKey));
    // Two threads: ctest runs suites side by side on a machine that others share too.
    ocr.setNumThread(2);
    testing::internal::CaptureStdout();
    loaded = ocr.initModels(det.c_str(), rec.c_str(), keys.c_str(), key, files->ocrTag);
    testing::internal::GetCapturedStdout();
  }
  OcrResult Read(const std::string& file) {
    BgrImage image;
    if (!Load(file, image)) return {};
    return Read(image);
  }
  OcrResult Read(BgrImage& image) {
    testing::internal::CaptureStdout();
    OcrResult r = ocr.detect(image.pixels.data(), image.width, image.height, 0, 64, 0.6f, 0.4f,
                             2.2f);
    testing::internal::GetCapturedStdout();
    return r;
  }
  static bool Load(const std::string& file, BgrImage& image) {
    std::string error;
    if (LoadBgrImage(BandsDir() + "/" + file, image, error)) return true;
    ADD_FAILURE() << error;
    return false;
  }
  OcrLiteCaller ocr;
  bool loaded = false;
};

// Highest character error rate accepted per language on the rendered bands, at the common
// heights and at those whose detection scale truncates in single precision, and on interface
// text for both Chinese scripts. Traditional Chinese read by the simplified recogniser, which
// lacks many of its forms, came to 17 %.
const std::map<std::string, double> kMaxCer = {
    {"chs", 0.05}, {"cht", 0.03}, {"eng", 0.05}, {"fre", 0.05}, {"jap", 0.05}, {"kor", 0.05},
};

// The same counting the spaces, for the recognisers that emit word spaces. The Korean one
// does not between Hangul words: the original network misses them too, given the input it
// was trained with (tools/models/conformance/word_spaces.py).
const std::map<std::string, double> kMaxCerWithSpaces = {{"eng", 0.05}, {"fre", 0.05}};

class RealModels : public ::testing::TestWithParam<std::string> {};

TEST_P(RealModels, RenderedBandsAreRead) {
  const std::string lang = GetParam();
  Engine engine(lang);
  ASSERT_TRUE(engine.loaded) << "models not loadable from " << ModelsDir();
  const std::vector<Band> bands = Manifest();
  ASSERT_FALSE(bands.empty()) << "no bands in " << BandsDir();
  int errors = 0, errorsWithSpaces = 0;
  size_t total = 0, totalWithSpaces = 0;
  int count = 0, truncating = 0;
  for (const Band& b : bands) {
    if (b.lang != lang) continue;
    ++count;
    if (b.file.find("-h") != std::string::npos) ++truncating;
    OcrResult r = engine.Read(b.file);
    // Every band holds a different sentence: each one is new text.
    EXPECT_EQ(r.unchanged, 0) << b.file;
    const auto want = CodePoints(b.text);
    const int d = Distance(CodePoints(r.text), want);
    errors += d;
    total += want.size();
    const auto wantSpaced = CodePoints(b.text, true);
    errorsWithSpaces += Distance(CodePoints(r.text, true), wantSpaced);
    totalWithSpaces += wantSpaced.size();
    std::printf("%s\t%d/%zu\t%s\t%s\n", b.file.c_str(), d, want.size(), b.text.c_str(),
                r.text.c_str());
    if (lang == "eng") {
      for (char c : r.text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << b.file << ": " << r.text;
    }
  }
  ASSERT_GT(count, 0);
  // Bands at heights where a single-precision scale falls short of the target side.
  EXPECT_GT(truncating, 0);
  const double cer = static_cast<double>(errors) / static_cast<double>(total);
  const double cerWithSpaces =
      static_cast<double>(errorsWithSpaces) / static_cast<double>(totalWithSpaces);
  std::printf("CER %s: %.4f (%d errors in %zu characters, %d bands); with spaces %.4f\n",
              lang.c_str(), cer, errors, total, count, cerWithSpaces);
  RecordProperty("cer", std::to_string(cer));
  EXPECT_LE(cer, kMaxCer.at(lang));
  if (kMaxCerWithSpaces.count(lang)) EXPECT_LE(cerWithSpaces, kMaxCerWithSpaces.at(lang));
}

INSTANTIATE_TEST_SUITE_P(Languages, RealModels,
                         ::testing::Values("chs", "cht", "eng", "fre", "jap", "kor"));

// The band centred in a larger frame filled with its own edge pixels, as when a user draws the
// region generously around a subtitle.
BgrImage Padded(BgrImage& band, int width, int height) {
  const cv::Mat src(band.height, band.width, CV_8UC3, band.pixels.data());
  const int top = (height - band.height) / 2;
  const int left = (width - band.width) / 2;
  cv::Mat out;
  cv::copyMakeBorder(src, out, top, height - band.height - top, left,
                     width - band.width - left, cv::BORDER_REPLICATE);
  BgrImage padded;
  padded.width = out.cols;
  padded.height = out.rows;
  padded.pixels.assign(out.data, out.data + out.total() * 3);
  return padded;
}

class PaddedBands : public ::testing::TestWithParam<std::string> {};

TEST_P(PaddedBands, ReadLikeTheBand) {
  const std::string lang = GetParam();
  Engine engine(lang);
  ASSERT_TRUE(engine.loaded) << "models not loadable from " << ModelsDir();
  // 0: the band's own side
  const struct {
    int width, height;
  } sizes[] = {{0, 120}, {0, 240}, {0, 480}, {0, 720}, {1600, 0}, {1600, 720}};
  struct Tally {
    int errors = 0;
    size_t chars = 0;
    int alone = 0;  // errors of the same bands read alone
  };
  std::map<std::string, Tally> bySize;
  int count = 0;
  for (const Band& b : Manifest()) {
    if (b.lang != lang || b.file.find("-h") != std::string::npos) continue;
    BgrImage band;
    if (!Engine::Load(b.file, band)) continue;
    ++count;
    const auto want = CodePoints(b.text);
    engine.ocr.resetChange();
    const int bandErrors = Distance(CodePoints(engine.Read(band).text), want);
    bySize["alone"].errors += bandErrors;
    bySize["alone"].alone += bandErrors;
    bySize["alone"].chars += want.size();
    for (const auto& size : sizes) {
      const int w = size.width ? size.width : band.width;
      const int h = size.height ? size.height : band.height;
      if (w < band.width || h < band.height || (w == band.width && h == band.height)) continue;
      BgrImage padded = Padded(band, w, h);
      engine.ocr.resetChange();
      const OcrResult r = engine.Read(padded);
      const int d = Distance(CodePoints(r.text), want);
      const std::string name = "in " + (size.width ? std::to_string(w) : "W") + "x" +
                               (size.height ? std::to_string(h) : "H");
      bySize[name].errors += d;
      bySize[name].alone += bandErrors;
      bySize[name].chars += want.size();
      // A band whose box comes out a pixel taller may lose one more character to the
      // recogniser; lost text costs the whole line.
      EXPECT_LE(d, bandErrors + 2) << b.file << " in " << w << "x" << h << ": " << r.text;
    }
  }
  ASSERT_GT(count, 0);
  for (const auto& [name, t] : bySize) {
    std::printf("CER %s band %s: %.4f (%d errors in %zu characters; alone %d)\n", lang.c_str(),
                name.c_str(), static_cast<double>(t.errors) / static_cast<double>(t.chars),
                t.errors, t.chars, t.alone);
    // Over the language's bands, each padding reads within one character of the bands alone.
    EXPECT_LE(t.errors, t.alone + 1) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PaddedBands,
                         ::testing::Values("chs", "cht", "eng", "fre", "jap", "kor"));

TEST(RealModelFrames, ChangeDecisionOverASequence) {
  Engine engine("chs");
  ASSERT_TRUE(engine.loaded);
  OcrResult first = engine.Read("chs_04.bmp");  // two lines
  EXPECT_EQ(first.unchanged, 0);
  ASSERT_GE(CodePoints(first.text).size(), 10u);
  EXPECT_EQ(first.text.find('\n'), std::string::npos);
  OcrResult same = engine.Read("chs_04.bmp");
  EXPECT_EQ(same.unchanged, 1);
  EXPECT_EQ(same.text, first.text);
  OcrResult other = engine.Read("chs_05.bmp");
  EXPECT_EQ(other.unchanged, 0);
  EXPECT_NE(other.text, first.text);
  OcrResult empty = engine.Read("empty.bmp");
  EXPECT_EQ(empty.unchanged, 0);
  EXPECT_EQ(empty.text, "");
  OcrResult back = engine.Read("chs_05.bmp");
  EXPECT_EQ(back.unchanged, 0);
  EXPECT_EQ(back.text, other.text);
}

TEST(RealModelFrames, EnginesKeepSeparateStoredTexts) {
  Engine zh("chs");
  Engine en("eng");
  ASSERT_TRUE(zh.loaded);
  ASSERT_TRUE(en.loaded);
  OcrResult z1 = zh.Read("chs_00.bmp");
  OcrResult e1 = en.Read("eng_00.bmp");
  OcrResult z2 = zh.Read("chs_00.bmp");
  EXPECT_EQ(z1.unchanged, 0);
  EXPECT_EQ(e1.unchanged, 0);
  EXPECT_EQ(z2.unchanged, 1);
  EXPECT_EQ(z2.text, z1.text);
  OcrResult e2 = en.Read("eng_00.bmp");
  EXPECT_EQ(e2.unchanged, 1);
  EXPECT_EQ(e2.text, e1.text);
}

// Two-line bands: the last word of the first line and the first of the second stay apart in
// the languages written with spaces, and run together in those written without.
TEST(RealModelFrames, LinesOfAFrameJoinedPerLanguage) {
  struct Case {
    const char* lang;
    const char* file;
    const char* join;
  };
  const Case cases[] = {
      {"eng", "eng_04.bmp", "carefully, this"}, {"eng", "eng_05.bmp", "nine, so"},
      {"fre", "fre_07.bmp", "lundi, viens"},    {"kor", "kor_07.bmp", "마 다"},
      {"chs", "chs_04.bmp", "一下我一"},        {"jap", "jap_07.bmp", "ないできっと"},
  };
  for (const Case& c : cases) {
    Engine engine(c.lang);
    ASSERT_TRUE(engine.loaded) << c.lang;
    const OcrResult r = engine.Read(c.file);
    EXPECT_NE(r.text.find(c.join), std::string::npos) << c.file << ": " << r.text;
    // The same frame again is unchanged and keeps its joined text.
    const OcrResult again = engine.Read(c.file);
    EXPECT_EQ(again.unchanged, 1) << c.file;
    EXPECT_EQ(again.text, r.text) << c.file;
  }
}

TEST(RealModelFrames, FirstFrameOfANewEngineIsNewEvenWhenEmpty) {
  Engine engine("kor");
  ASSERT_TRUE(engine.loaded);
  OcrResult r = engine.Read("empty.bmp");
  EXPECT_EQ(r.unchanged, 0);
  EXPECT_EQ(r.text, "");
}

TEST(RealModelLines, LinesReadAtOnceAsOneByOne) {
  // The lines of a frame run side by side on the pool's threads: each reads exactly as it does
  // alone (scores bit for bit), in its own place, an empty crop among them included.
  const Language* files = LanguageByCode("chs");
  ASSERT_NE(files, nullptr);
  const std::string dir = ModelsDir() + "/" + files->ocrFolder;
  std::vector<unsigned> key(std::begin(kModelKey), std::end(kModelKey));
  CrnnNet crnn;
  testing::internal::CaptureStdout();
  const bool loaded =
      crnn.initModelFromPath((dir + "/rec.enc").c_str(), (dir + "/keys.txt").c_str(), key, false);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  crnn.net.opt.num_threads = 4;
  std::vector<BgrImage> images;
  for (const Band& b : Manifest()) {
    if (b.lang != "chs" || images.size() == 6) continue;
    BgrImage image;
    std::string error;
    ASSERT_TRUE(LoadBgrImage(BandsDir() + "/" + b.file, image, error)) << error;
    images.push_back(std::move(image));
  }
  ASSERT_EQ(images.size(), 6u);
  std::vector<cv::Mat> crops;
  for (BgrImage& image : images) {
    // Lines of different widths, as a frame's boxes are.
    cv::Mat whole(image.height, image.width, CV_8UC3, image.pixels.data());
    crops.push_back(whole(cv::Rect(0, 0, image.width - 40 * static_cast<int>(crops.size()), image.height)));
    if (crops.size() == 3) crops.push_back(cv::Mat());
  }
  const std::vector<TextLine> together = crnn.getTextLines(crops);
  ASSERT_EQ(together.size(), crops.size());
  for (size_t i = 0; i < crops.size(); ++i) {
    const TextLine alone = crnn.getTextLine(crops[i]);
    EXPECT_EQ(together[i].chars, alone.chars) << "line " << i;
    EXPECT_EQ(together[i].charScores, alone.charScores) << "line " << i;
    EXPECT_EQ(alone.chars.empty(), crops[i].empty()) << "line " << i;
  }
}

}  // namespace
