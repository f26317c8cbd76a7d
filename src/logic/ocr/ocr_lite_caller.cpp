/*
 * Passes model loading and detection on to one OcrLite held by a shared pointer, so copies of the
 * caller share its models and stored text.
 */
#include "logic/ocr/ocr_lite_caller.h"

#include <omp.h>

#include "logic/ocr/ocr_lite.h"

OcrLiteCaller::OcrLiteCaller() : engine(std::make_shared<OcrLite>()) {}

OcrLiteCaller::~OcrLiteCaller() = default;

void OcrLiteCaller::setNumThread(int n) { omp_set_num_threads(n); }

bool OcrLiteCaller::initModels(const char* detPath, const char* recPath, const char* keysPath,
                               std::vector<unsigned>& key, const char* lang) {
  return engine->initModels(detPath, recPath, keysPath, key, lang);
}

OcrResult OcrLiteCaller::detect(unsigned char* pixels, int width, int height, int border,
                                int targetSize, float minBoxScore, float pixelThreshold,
                                float expandRatio) {
  return engine->detect(pixels, width, height, border, targetSize, minBoxScore, pixelThreshold,
                        expandRatio);
}

void OcrLiteCaller::resetChange() {
  // With lastChars empty, decideChange stores the next frame and returns 0, and detectImage then
  // replaces lastLineEnds too, so that needs no clearing here.
  engine->lastChars.clear();
  engine->lastScore = 0.f;
}
