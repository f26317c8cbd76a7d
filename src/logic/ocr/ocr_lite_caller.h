#pragma once
// The OCR engine's public face: recognise one captured frame and say whether its text is new.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

class OcrLite;

struct OcrResult {
  // 1 when the frame's text is judged the same as the text reported before
  int unchanged = 0;
  // UTF-8, characters and lines concatenated without separators
  std::string text;
};

// One recognised line.
struct TextBlock {
  // top-left, top-right, bottom-right, bottom-left, in frame pixels without the border
  std::vector<cv::Point> boxPoints;
  float boxScore = 0.f;
  std::string text;
  std::vector<float> charScores;
  double recognizeTime = 0.0;  // ms
};

class OcrLiteCaller {
 public:
  OcrLiteCaller();
  ~OcrLiteCaller();

  // OpenMP thread count of the calling thread, which is the one that later calls detect.
  void setNumThread(int n);
  // lang "en" selects ASCII-only decoding.
  bool initModels(const char* detPath, const char* recPath, const char* keysPath,
                  std::vector<unsigned>& key, const char* lang);
  // pixels: width * height * 3 bytes, rows top-down, no gap; bytes used in stored order.
  OcrResult detect(unsigned char* pixels, int width, int height, int border, int targetSize,
                   float minBoxScore, float pixelThreshold, float expandRatio);
  // Forgets the stored text: the next frame's text counts as new.
  void resetChange();

  std::shared_ptr<OcrLite> engine;
};
