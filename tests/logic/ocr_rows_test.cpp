// The engine's model table against the model files the build makes: every source language
// with a row builds an engine from bin/resource/models, the others none.

#include <gtest/gtest.h>

#include "logic/ocr/ocr_lite_caller.h"
#include "logic/translator.h"

namespace {

TEST(OcrModelRows, EveryLanguageWithARowBuildsItsEngine) {
  Translator translator;
  // settings codes: 0 chs, 1 cht, 2 eng, 3 fre, 4 jap, 5 kor, 6 por, 7 rus, 8 spa, 9 tha
  const struct {
    int lang;
    bool engine;
  } cases[] = {{0, true}, {1, true}, {2, true},  {3, true}, {4, true},
               {5, true}, {6, false}, {7, true}, {8, false}, {9, true}};
  for (const auto& c : cases) {
    OcrLiteCaller* engine = translator.OCRCreate(c.lang);
    EXPECT_EQ(engine != nullptr, c.engine) << "source language " << c.lang;
    delete engine;
  }
}

}  // namespace
